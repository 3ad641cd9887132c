#pragma once

// The preference store: small typed values under opaque text keys.
//
// The API is synchronous: the whole store lives in memory, reads never touch
// the disk, and a change is saved in the background. Keys are kept exactly
// as given ("kavri.outbox.https://host:443/x.42" is one key, not a path).
//
//   platform::Prefs& prefs = sessionPrefs(state);  // or the store handed down
//   if (!prefs.setString("kavri.server", url)) { /* not saved */ }
//   auto mode = prefs.getString("kavri.entry_mode").value_or("auto");

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/json.h"
#include "platform/async.h"

namespace platform {

class Prefs {
 public:
  virtual ~Prefs() = default;

  // None when the key is absent or holds a value of another type.
  virtual std::optional<bool> getBool(const QString& key) const = 0;
  virtual std::optional<qint64> getInt(const QString& key) const = 0;
  // Any number, whole or with a fraction.
  virtual std::optional<double> getNumber(const QString& key) const = 0;
  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<QStringList> getStringList(const QString& key) const = 0;

  // False when the change is refused; the store then keeps the value it had.
  // A store that saves in the background takes every change and tells
  // through flush() whether it reached the disk. Removing an absent key
  // succeeds.
  virtual bool setBool(const QString& key, bool value) = 0;
  virtual bool setInt(const QString& key, qint64 value) = 0;
  // Kept as a real number: 1.0 stays 1.0.
  virtual bool setNumber(const QString& key, double value) = 0;
  virtual bool setString(const QString& key, const QString& value) = 0;
  virtual bool setStringList(const QString& key, const QStringList& value) = 0;
  virtual bool remove(const QString& key) = 0;

  virtual bool contains(const QString& key) const = 0;
  // Every key, in the order they were first set.
  virtual QStringList keys() const = 0;
  QStringList keys(const QString& prefix) const;

  // Ends once every change made before the call is saved; false when the
  // last save failed (the next change or flush tries again).
  virtual QCoro::Task<bool> flush();

  // prefs.json in the app's data folder.
  static QString defaultPath();

  // How the start opens the file store.
  struct Opening {
    QString path = defaultPath();
    // How long the first view waits for the file.
    std::chrono::milliseconds limit{5000};
    // Ends when the wait is over; replaces the timer of `limit` (tests).
    std::function<QCoro::Task<>()> until;
    // Runs on the disk worker just before the file is read (tests).
    std::function<void()> beforeRead;
  };
  // The file store, made at once, and the wait for its file.
  struct Opened;
  // Makes the file store at once and reads its file on the disk worker, so
  // the UI thread never waits on the disk. The wait ends once the values are
  // in (true) or when `limit` is over (false): the store then answers as an
  // empty one until the file is read, and changes made meanwhile are laid
  // over the file's values, never written in place of them.
  static Opened open(Opening how);
};

// Keeps the values as one JSON object, each with its JSON type (boolean,
// integer, string, array of strings). Subclasses decide where it is saved.
class JsonPrefs : public Prefs {
 public:
  std::optional<bool> getBool(const QString& key) const override;
  std::optional<qint64> getInt(const QString& key) const override;
  std::optional<double> getNumber(const QString& key) const override;
  std::optional<QString> getString(const QString& key) const override;
  std::optional<QStringList> getStringList(const QString& key) const override;

  bool setBool(const QString& key, bool value) override;
  bool setInt(const QString& key, qint64 value) override;
  bool setNumber(const QString& key, double value) override;
  bool setString(const QString& key, const QString& value) override;
  bool setStringList(const QString& key, const QStringList& value) override;
  bool remove(const QString& key) override;

  bool contains(const QString& key) const override;
  QStringList keys() const override;
  using Prefs::keys;

 protected:
  explicit JsonPrefs(Json values = Json::object());
  // Saves the whole next state; false leaves the store as it was.
  virtual bool commit(const Json& next) = 0;
  const Json& values() const { return _values; }
  // Takes values that are already saved.
  void replaceValues(Json values);

 private:
  const Json* find(const QString& key) const;
  bool put(const QString& key, Json value);

  Json _values;
};

// Lives only as long as the process.
class MemoryPrefs final : public JsonPrefs {
 public:
  MemoryPrefs() = default;
  explicit MemoryPrefs(Json values) : JsonPrefs(std::move(values)) {}

 protected:
  bool commit(const Json&) override { return true; }
};

// One JSON file, read once when made. Changes are saved on the disk worker
// (Worker::disk()), coalesced: a burst of changes is one atomic rewrite. A
// file that cannot be read or parsed is moved aside as
// "<name>.damaged-YYYYMMDD-HHMMSS" and the store starts empty.
class FilePrefs final : public JsonPrefs {
 public:
  using Clock = std::function<QDateTime()>;
  // clock names the moved-aside file (local time now when empty).
  explicit FilePrefs(QString path = Prefs::defaultPath(), Clock clock = {});
  // Waits for its queued save.
  ~FilePrefs() override;
  const QString& path() const { return _path; }
  // Where an unreadable file was moved when this store opened; empty if none.
  const QString& damagedPath() const { return _damagedPath; }
  // False while the file is still being read (Prefs::open).
  bool loaded() const { return _loaded; }
  // Ends once the file's values are in.
  QCoro::Task<> whenLoaded();

  QCoro::Task<bool> flush() override;
  // Before the file is read, also removes the key from it.
  bool remove(const QString& key) override;

 protected:
  bool commit(const Json& next) override;

 private:
  struct Disk;
  friend class Prefs;
  FilePrefs(QString path, std::pair<Json, QString> loaded);
  // Empty until read(): the file is read later, on the disk worker.
  struct Unread {};
  FilePrefs(QString path, Unread);
  // Reads the file on the disk worker, then takes its values (UI thread).
  static QCoro::Task<> read(std::weak_ptr<FilePrefs> self, std::shared_ptr<Disk> disk,
                            std::function<void()> beforeRead);
  void takeRead();
  bool _loaded = true;

  QString _path;
  QString _damagedPath;
  std::shared_ptr<Disk> _disk;
  std::shared_ptr<Completion> _reading;  // set while the file is read later
};

struct Prefs::Opened {
  std::shared_ptr<FilePrefs> store;
  QCoro::Task<bool> read;
};

}  // namespace platform
