#include "platform/prefs.h"

#include "core/failures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "core/json.h"
#include "platform/atomic_file.h"
#include "platform/disk_saves.h"
#include "platform/worker.h"

namespace platform {

namespace {

std::string keyText(const QString& key) { return key.toStdString(); }

Q_LOGGING_CATEGORY(lcPrefs, "velmora.prefs")

// A preference file is a few kilobytes; anything far larger is not ours.
constexpr qsizetype kMaxFileBytes = 16 * 1024 * 1024;

// A free name beside path for a file that could not be read.
QString damagedName(const QString& path, const QDateTime& when) {
  const QString base =
      path + QStringLiteral(".damaged-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString name = base;
  for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) {
    name = base + QLatin1Char('-') + QString::number(n);
  }
  return name;
}

// The stored values, and where an unreadable file was moved.
std::pair<Json, QString> loadFile(const QString& path, const FilePrefs::Clock& clock) {
  auto bytes = readWholeFile(path);
  if (bytes && bytes->isEmpty()) {
    // Nothing to keep aside, but a file cut to nothing lost every value.
    if (QFileInfo::exists(path)) qCWarning(lcPrefs) << "preferences file empty; starting empty:" << path;
    return {Json::object(), QString()};
  }
  if (bytes && bytes->size() <= kMaxFileBytes) {
    Json parsed = jsonParseOrDiscarded(*bytes);
    if (parsed.is_object()) return {std::move(parsed), QString()};
  }
  // Kept aside, so the first change cannot overwrite what may still be
  // mended by hand.
  const QString aside = damagedName(path, clock ? clock() : QDateTime::currentDateTime());
  std::error_code ec;
  std::filesystem::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData(),
                          ec);
  if (ec) {
    qCWarning(lcPrefs) << "preferences file unreadable and not moved aside:" << path
                       << QString::fromStdString(ec.message());
    return {Json::object(), QString()};
  }
  qCWarning(lcPrefs) << "preferences file unreadable, kept as" << aside << "; starting empty";
  return {Json::object(), aside};
}

}  // namespace

QStringList Prefs::keys(const QString& prefix) const {
  QStringList out;
  for (const auto& k : keys()) {
    if (k.startsWith(prefix)) out.push_back(k);
  }
  return out;
}

QString Prefs::defaultPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
      .filePath(QStringLiteral("prefs.json"));
}

JsonPrefs::JsonPrefs(Json values) : _values(std::move(values)) {
  if (!_values.is_object()) _values = Json::object();
}

void JsonPrefs::replaceValues(Json values) {
  _values = values.is_object() ? std::move(values) : Json::object();
}

const Json* JsonPrefs::find(const QString& key) const {
  auto it = _values.find(keyText(key));
  return it == _values.end() ? nullptr : &*it;
}

bool JsonPrefs::put(const QString& key, Json value) {
  const std::string k = keyText(key);
  auto it = _values.find(k);
  // Compared as written, so 1.0 is not taken for 1.
  if (it != _values.end() && it->dump() == value.dump()) return true;
  Json next = _values;
  next[k] = std::move(value);
  if (!commit(next)) return false;
  _values = std::move(next);
  return true;
}

std::optional<bool> JsonPrefs::getBool(const QString& key) const {
  const Json* v = find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<qint64> JsonPrefs::getInt(const QString& key) const {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  // The parser reads non-negative integers as unsigned.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> JsonPrefs::getNumber(const QString& key) const {
  const Json* v = find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<QString> JsonPrefs::getString(const QString& key) const {
  const Json* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<QStringList> JsonPrefs::getStringList(const QString& key) const {
  const Json* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  QStringList out;
  out.reserve(static_cast<qsizetype>(v->size()));
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(QString::fromStdString(item.get_ref<const std::string&>()));
  }
  return out;
}

bool JsonPrefs::setBool(const QString& key, bool value) { return put(key, Json(value)); }

bool JsonPrefs::setInt(const QString& key, qint64 value) {
  return put(key, Json(static_cast<std::int64_t>(value)));
}

bool JsonPrefs::setNumber(const QString& key, double value) {
  if (!std::isfinite(value)) return false;
  return put(key, Json(value));
}

bool JsonPrefs::setString(const QString& key, const QString& value) {
  return put(key, Json(value.toStdString()));
}

bool JsonPrefs::setStringList(const QString& key, const QStringList& value) {
  Json arr = Json::array();
  for (const auto& s : value) arr.push_back(s.toStdString());
  return put(key, std::move(arr));
}

bool JsonPrefs::remove(const QString& key) {
  const std::string k = keyText(key);
  if (!_values.contains(k)) return true;
  Json next = _values;
  next.erase(k);
  if (!commit(next)) return false;
  _values = std::move(next);
  return true;
}

bool JsonPrefs::contains(const QString& key) const { return find(key) != nullptr; }

QStringList JsonPrefs::keys() const {
  QStringList out;
  out.reserve(static_cast<qsizetype>(_values.size()));
  for (const auto& [k, v] : _values.items()) out.push_back(QString::fromStdString(k));
  return out;
}

QCoro::Task<bool> Prefs::flush() { co_return true; }

// Shared with the jobs on the disk worker; every field under m.
struct FilePrefs::Disk : DiskSaves<FilePrefs::Disk, Json> {
  QString path;

  // A store opened before its file was read: the changes made meanwhile
  // (key → value, none for a removal), laid over the file once it is read.
  bool unread = false;              // the store has not taken the file's values
  std::optional<Json> read;         // the file's values, read but not taken yet
  QString readAside;                // where an unreadable file was moved
  std::map<std::string, std::optional<Json>> early;

  // Under m, after a change to `early`.
  static void changedEarly(const std::shared_ptr<Disk>& disk) {
    ++disk->changedGen;
    if (!disk->read) return;  // saved with the file's values once read
    restate(disk, disk->merged());
  }

  // Under m: the file's values with the early changes over them.
  Json merged() const {
    Json out = read ? *read : Json::object();
    for (const auto& [key, value] : early) {
      if (value)
        out[key] = *value;
      else
        out.erase(key);
    }
    return out;
  }

  // On the disk worker.
  bool write(const Json& state) {
    const std::string text = state.dump(2, ' ', false, Json::error_handler_t::replace);
    const bool ok = QDir().mkpath(QFileInfo(path).absolutePath()) &&
                    writeFileAtomic(path, QByteArray::fromStdString(text));
    if (!ok) qCWarning(lcPrefs) << "preferences not saved, kept for the next change:" << path;
    return ok;
  }
};

FilePrefs::FilePrefs(QString path, Clock clock)
    : FilePrefs(path, loadFile(path, clock)) {}

FilePrefs::FilePrefs(QString path, std::pair<Json, QString> loaded)
    : JsonPrefs(std::move(loaded.first)),
      _path(std::move(path)),
      _damagedPath(std::move(loaded.second)),
      _disk(std::make_shared<Disk>()) {
  _disk->path = _path;
}

FilePrefs::FilePrefs(QString path, Unread)
    : JsonPrefs(Json::object()), _path(std::move(path)), _disk(std::make_shared<Disk>()) {
  _disk->path = _path;
  _disk->unread = true;
  _loaded = false;
}

QCoro::Task<> FilePrefs::read(std::weak_ptr<FilePrefs> self, std::shared_ptr<Disk> disk,
                              std::function<void()> beforeRead) {
  std::function<void()> job = [disk, beforeRead = std::move(beforeRead)] {
    if (beforeRead) beforeRead();
    std::pair<Json, QString> loaded = loadFile(disk->path, {});
    bool save = false;
    {
      std::lock_guard lock(disk->m);
      disk->read = std::move(loaded.first);
      disk->readAside = std::move(loaded.second);
      if (!disk->early.empty()) {
        disk->unsaved = disk->merged();
        disk->unsavedGen = disk->changedGen;
        save = true;
      }
    }
    // Jobs run in order, so this save comes before any later one.
    if (save) disk->saveNow();
  };
  try {
    co_await Worker::disk().run(std::move(job));
  } catch (...) {
    logDropped(lcPrefs(), "reading the preferences");
  }
  if (auto store = self.lock()) store->takeRead();
}

void FilePrefs::takeRead() {
  Json values;
  {
    std::lock_guard lock(_disk->m);
    if (!_disk->unread || !_disk->read) return;
    values = _disk->merged();
    _damagedPath = _disk->readAside;
    _disk->unread = false;
    _disk->read.reset();
    _disk->early.clear();
  }
  replaceValues(std::move(values));
  _loaded = true;
}

bool FilePrefs::remove(const QString& key) {
  {
    std::lock_guard lock(_disk->m);
    // A key the unread file may hold: its removal waits for the file.
    if (_disk->unread && !values().contains(keyText(key))) {
      _disk->early[keyText(key)] = std::nullopt;
      Disk::changedEarly(_disk);
      return true;
    }
  }
  return JsonPrefs::remove(key);
}

QCoro::Task<> FilePrefs::whenLoaded() {
  if (_loaded || !_reading) co_return;
  auto reading = _reading;
  co_await reading->settle();
}

FilePrefs::~FilePrefs() {
  bool changed = false;
  {
    std::lock_guard lock(_disk->m);
    changed = _disk->changedGen != 0;
  }
  if (changed) Worker::disk().drain();
}

bool FilePrefs::commit(const Json& next) {
  std::lock_guard lock(_disk->m);
  if (_disk->unread) {
    // Kept as changes of single keys: the file's other values are not known yet.
    const Json& now = values();
    for (const auto& [key, value] : next.items())
      if (!now.contains(key) || now[key] != value) _disk->early[key] = value;
    for (const auto& [key, value] : now.items())
      if (!next.contains(key)) _disk->early[key] = std::nullopt;
    Disk::changedEarly(_disk);
    return true;
  }
  Disk::change(_disk, next);
  return true;
}

QCoro::Task<bool> FilePrefs::flush() { return Disk::flush(_disk); }

namespace {

Q_LOGGING_CATEGORY(lcStart, "velmora.prefs.start")

QCoro::Task<> after(std::chrono::milliseconds limit) {
  auto over = std::make_shared<Latch>();
  QTimer::singleShot(limit, [over] { over->set(); });
  co_await over->wait();
}

// Whichever ends first: the read or the wait.
QCoro::Task<bool> readOrWait(std::shared_ptr<Completion> reading, QString path,
                             std::function<QCoro::Task<>()> until, std::chrono::milliseconds limit) {
  if (reading->finished()) co_return true;
  auto first = std::make_shared<Latch>();
  auto watch = [](std::shared_ptr<Completion> c, std::shared_ptr<Latch> l) -> QCoro::Task<> {
    co_await c->settle();
    l->set();
  };
  watch(reading, first);
  watch(Completion::start(until ? until() : after(limit)), first);
  co_await first->wait();
  if (reading->finished()) co_return true;
  qCWarning(lcStart) << "preferences file still being read; going on without it:" << path;
  co_return false;
}

}  // namespace

Prefs::Opened Prefs::open(Opening how) {
  std::shared_ptr<FilePrefs> store(new FilePrefs(how.path, FilePrefs::Unread{}));
  store->_reading =
      Completion::start(FilePrefs::read(store, store->_disk, std::move(how.beforeRead)));
  QCoro::Task<bool> read = readOrWait(store->_reading, how.path, std::move(how.until), how.limit);
  return Opened{std::move(store), std::move(read)};
}

}  // namespace platform
