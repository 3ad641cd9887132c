#pragma once

// The offline cache of one signed-in user on one server: JSON values and byte
// blobs kept under short safe names, one file each, in one folder per
// (server, user). Everything is best effort: no operation throws, a write that
// fails leaves the old entry, and an entry that is missing, damaged or
// unreadable reads as absent. Encoding, decoding and file work run on worker
// threads; results come back on the event loop.
//
//   auto shelf = FileShelf::of(api.server(), userId);
//   shelf->write("lists", lists);               // need not be awaited
//   Json kept = co_await shelf->read("lists");  // null when absent

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

class FileShelf : public std::enable_shared_from_this<FileShelf> {
 public:
  // Blobs of 1 byte up to this size are kept.
  static constexpr qsizetype kMaxBlobBytes = 12 * 1024 * 1024;

  // Limits of prune().
  static constexpr int kKeptChats = 250;
  static constexpr int kKeptBlobs = 400;
  static constexpr qint64 kKeptBlobBytes = 150LL * 1024 * 1024;
  static constexpr int kKeptTiles = 250;
  static constexpr qint64 kKeptTileBytes = 24LL * 1024 * 1024;
  static constexpr int kStaleNewSeconds = 600;

  // The per-user folder that holds the root "offline" of the app's shelves:
  // the platform's app data folder. Read on the event loop only.
  static QString platformSupportDir();

  // Runs on a worker thread with the path of each written temporary file
  // just before it is flushed to disk (tests delay some writes with it).
  using SyncHook = std::function<void(const QString& temp)>;

  // A new open shelf for the pair under supportDir; creates nothing on disk.
  // With an empty supportDir the shelf keeps nothing.
  static std::shared_ptr<FileShelf> of(const QString& server, const QString& userId,
                                       const QString& supportDir = platformSupportDir(),
                                       SyncHook beforeSync = {});

  // 1 to 120 characters, each an ASCII letter, digit, '.', '_' or '-'. Other
  // names keep nothing and read as absent.
  static bool safeName(const QString& name);

  FileShelf(const FileShelf&) = delete;
  FileShelf& operator=(const FileShelf&) = delete;
  ~FileShelf();

  // The shelf's folder; empty when the support folder could not be found.
  QString folder() const { return _folder; }
  bool closed() const { return _closed; }

  // Replaces the value kept under name (null deletes it), after every earlier
  // write of that name. Finishes when this write is done; at once when closed.
  QCoro::Task<> write(QString name, Json value);
  // The value kept under name, or null, once the writes of that name queued
  // before the call are done. Reading a chat record ("chat-" + id) marks it
  // as used.
  QCoro::Task<Json> read(QString name);
  // Keeps a blob of 1 to kMaxBlobBytes bytes, after every earlier blob of
  // that name; other sizes are dropped.
  QCoro::Task<> putBytes(QString name, QByteArray bytes);
  // The blob kept under name, or none, once the blobs of that name queued
  // before the call are written; marks it as used.
  QCoro::Task<std::optional<QByteArray>> bytes(QString name);
  // Finishes when every value and blob write queued before the call, of any
  // name, is done.
  QCoro::Task<> flush();
  // Finishes when every write queued on every open shelf before the call is
  // done (the app awaits it before it exits).
  static QCoro::Task<> flushAll();
  // Runs the event loop until flushAll() finishes or the limit passes; for
  // the end of main, once the app's own loop has returned.
  static void finishWrites(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Deletes stray ".new" files older than kStaleNewSeconds and the least
  // recently used chat records, blobs and tiles beyond the limits above.
  QCoro::Task<> prune();
  // Closes the shelf, waits for its writes, then deletes its folder.
  QCoro::Task<> clear();
  // Closes every open shelf, waiting for each, then deletes the root folder
  // of all servers and users under supportDir.
  static QCoro::Task<> wipeAll(QString supportDir = platformSupportDir());

 private:
  // A pending write that any number of coroutines may await.
  struct Step {
    struct Wait {
      Step* step;
      bool await_ready() const noexcept { return step->done; }
      void await_suspend(std::coroutine_handle<> h) { step->waiters.push_back(h); }
      void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }
    void finish();

    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
  };
  using StepPtr = std::shared_ptr<Step>;

  FileShelf(QString folder, SyncHook beforeSync);

  static QString _root(const QString& supportDir);
  static std::map<FileShelf*, std::weak_ptr<FileShelf>>& _open();
  static QCoro::Task<> _chain(std::shared_ptr<FileShelf> self, StepPtr before, StepPtr step,
                              QString name, Json value);
  static QCoro::Task<> _track(std::shared_ptr<FileShelf> self, StepPtr before, StepPtr step,
                              QString name, QByteArray bytes);
  static QCoro::Task<> _awaitAll(std::vector<StepPtr> steps);

  QCoro::Task<> _write(QString name, Json value);
  QCoro::Task<> _put(QString name, QByteArray bytes);
  std::optional<QString> _file(const QString& name, const char* ext) const;
  QCoro::Task<> _close();
  std::vector<StepPtr> _pending() const;

  const QString _folder;
  const SyncHook _beforeSync;
  std::map<QString, StepPtr> _chains;  // the last queued write of each name
  std::map<QString, StepPtr> _blobChains;  // the last queued blob write of each name
  StepPtr _pruning;  // a prune in progress, which flushes and closes wait for
  bool _closed = false;
};
