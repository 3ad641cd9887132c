#pragma once

// The outbox of one session kept in a folder of its own, one file per
// message: "<seq>" orders them, the file name carries the message id. Each
// file is replaced atomically and flushed with its folder, so a crash keeps
// the old or the new record and a damaged file costs only its own message.
// Reads and writes run on the disk worker; a burst of saves is one pass
// that rewrites only the records that changed.
//
//   auto file = std::make_shared<OutboxFile>(OutboxFile::folderFor(prefsPath, server, userId));
//   auto loaded = co_await file->load();   // the items, and what was set aside
//   file->save(outbox.unsent);
//   bool onDisk = co_await file->flush();

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <list>
#include <memory>
#include <vector>

#include "core/json.h"

struct OutboxItem;

class OutboxFile {
 public:
  // The largest record read back. The composer has no cap on a message's
  // text; this is far past any text a person pastes (a record's JSON is at
  // most six bytes per character of it).
  static constexpr qint64 kMaxRecordBytes = 512LL * 1024 * 1024;

  explicit OutboxFile(QString dir);
  const QString& dir() const { return _dir; }

  struct Loaded {
    std::vector<Json> items;  // the stored items, in sending order
    QStringList damaged;      // ids (or file names) of records set aside
    QStringList aside;        // where they went
  };
  // Reads the folder once, before any save. A record that cannot be read
  // (too large, cut, not an item, a folder) is renamed
  // "<file>.damaged-<time>" and logged; the others still load.
  QCoro::Task<Loaded> load();
  // Makes the folder hold exactly these items, in this order.
  void save(const std::list<OutboxItem>& items);
  // Ends once every save before the call is on the disk; false when the last
  // one failed (the next save or flush tries again).
  QCoro::Task<bool> flush();
  // Ids of the last saved items that no file holds yet: the last write
  // failed before them. Read after flush().
  QSet<QString> notKept() const;
  // Keeps bytes that could not be read as items beside the records, as
  // "<label>.damaged-<time>".
  void keepAside(const QString& label, QByteArray bytes);

  // Where the outboxes of a preference file live: a folder beside it, so
  // that neither the file's size nor its damage reaches them, and signing
  // out, which clears the offline cache, can keep them.
  static QString rootFor(const QString& prefsPath);
  // One session's folder under rootFor.
  static QString folderFor(const QString& prefsPath, const QString& server, const QString& userId);
  // Deletes every outbox of the preference file (on the disk worker).
  static QCoro::Task<bool> removeAll(const QString& prefsPath);

  // A record's file name for a message id, and back (none for a name
  // that is not one).
  static QString fileName(const QString& id);
  static std::optional<QString> idOf(const QString& fileName);

 private:
  struct Disk;
  QString _dir;
  std::shared_ptr<Disk> _disk;
};
