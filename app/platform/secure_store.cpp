#include "platform/secure_store.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <unistd.h>
#include <cerrno>

#include "core/json.h"
#include "platform/atomic_file.h"
#include "platform/worker.h"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcStore, "velmora.securestore")

using Kind = SecureStoreError::Kind;
using Entries = std::map<QString, QString>;

// Runs a keychain job to its end; false when it did not end within limit
// (a negative limit waits for ever). The caller keeps the job.
QCoro::Task<bool> runJob(QKeychain::Job* job, std::chrono::milliseconds limit) {
  job->setAutoDelete(false);
  // Connected before the job starts, so its end cannot be missed.
  auto finished = qCoro(job, &QKeychain::Job::finished, limit);
  job->start();
  auto result = co_await std::move(finished);
  co_return result.has_value();
}

SecureStoreError jobError(const QKeychain::Job& job) {
  switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return SecureStoreError(Kind::Unavailable, job.errorString());
    default:
      return SecureStoreError(Kind::Failed, job.errorString());
  }
}

constexpr auto kNoLimit = std::chrono::milliseconds(-1);

}  // namespace

SecureStoreError::SecureStoreError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), _kind(kind), _message(message) {}

// --- MemorySecureStore
// QCoro 0.8 moves from an lvalue handed to co_return, so members go out as
// copies.

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
  auto it = _entries.find(key);
  if (it == _entries.end()) co_return std::nullopt;
  co_return QString(it->second);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value) {
  _entries[key] = value;
  co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key) {
  _entries.erase(key);
  co_return;
}

QCoro::Task<Entries> MemorySecureStore::readAll() { co_return Entries(_entries); }

// --- FileSecureStore

FileSecureStore::FileSecureStore(QString path) : _path(std::move(path)) {}

QString FileSecureStore::defaultPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
      .filePath(QStringLiteral("secure/store.json"));
}

namespace {

// The store's file is small; anything far larger is not ours.
constexpr qsizetype kMaxStoreBytes = 4 * 1024 * 1024;

// On the disk worker.
Entries loadEntries(const QString& path) {
  auto bytes = readWholeFile(path);
  if (!bytes) throw SecureStoreError(Kind::Unavailable, QStringLiteral("cannot read ") + path);
  Entries out;
  if (bytes->isEmpty()) return out;
  Json parsed = bytes->size() <= kMaxStoreBytes ? jsonParseOrDiscarded(*bytes) : Json();
  if (!parsed.is_object()) {
    qCWarning(lcStore) << "unreadable store file, taken as empty:" << path;
    return out;
  }
  for (const auto& [k, v] : parsed.items()) {
    if (v.is_string()) {
      out.emplace(QString::fromStdString(k),
                  QString::fromStdString(v.get_ref<const std::string&>()));
    } else {
      qCWarning(lcStore) << "store file entry that is not a text skipped:" << k.c_str();
    }
  }
  return out;
}

// On the disk worker.
void saveEntries(const QString& path, const Entries& entries) {
  if (!makePrivateDir(QFileInfo(path).absolutePath())) {
    throw SecureStoreError(Kind::Unavailable, QStringLiteral("cannot make the folder of ") + path);
  }
  Json obj = Json::object();
  for (const auto& [k, v] : entries) obj[k.toStdString()] = v.toStdString();
  const std::string text = obj.dump(1, ' ', false, Json::error_handler_t::replace);
  if (!writeFileAtomic(path, QByteArray::fromStdString(text), 0600)) {
    throw SecureStoreError(Kind::Failed, QStringLiteral("cannot write ") + path);
  }
}

}  // namespace

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key) {
  std::function<std::optional<QString>()> job = [path = _path, key] () -> std::optional<QString> {
    auto entries = loadEntries(path);
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  };
  co_return co_await Worker::disk().run<std::optional<QString>>(std::move(job));
}

QCoro::Task<> FileSecureStore::write(QString key, QString value) {
  std::function<void()> job = [path = _path, key, value] {
    auto entries = loadEntries(path);
    auto it = entries.find(key);
    if (it != entries.end() && it->second == value) return;
    entries[key] = value;
    saveEntries(path, entries);
  };
  co_await Worker::disk().run(std::move(job));
}

QCoro::Task<> FileSecureStore::remove(QString key) {
  std::function<void()> job = [path = _path, key] {
    auto entries = loadEntries(path);
    if (entries.erase(key) == 0) return;
    saveEntries(path, entries);
  };
  co_await Worker::disk().run(std::move(job));
}

QCoro::Task<Entries> FileSecureStore::readAll() {
  std::function<Entries()> job = [path = _path] { return loadEntries(path); };
  co_return co_await Worker::disk().run<Entries>(std::move(job));
}

QCoro::Task<> FileSecureStore::discard() {
  std::function<void()> job = [path = _path] {
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
      throw SecureStoreError(Kind::Failed, QStringLiteral("cannot delete ") + path);
    }
  };
  co_await Worker::disk().run(std::move(job));
}

// --- KeychainStore

KeychainStore::KeychainStore(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainStore::readEntry(QString key) {
  QKeychain::ReadPasswordJob job(_service);
  job.setKey(key);
  co_await runJob(&job, kNoLimit);
  if (job.error() == QKeychain::NoError) co_return job.textData();
  if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
  throw jobError(job);
}

QCoro::Task<> KeychainStore::writeEntry(QString key, QString value) {
  QKeychain::WritePasswordJob job(_service);
  job.setKey(key);
  job.setTextData(value);
  co_await runJob(&job, kNoLimit);
  if (job.error() != QKeychain::NoError) throw jobError(job);
}

QCoro::Task<> KeychainStore::removeEntry(QString key) {
  QKeychain::DeletePasswordJob job(_service);
  job.setKey(key);
  co_await runJob(&job, kNoLimit);
  if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
    throw jobError(job);
  }
}

QCoro::Task<QStringList> KeychainStore::index() {
  if (_index) co_return QStringList(*_index);
  auto text = co_await readEntry(QString::fromLatin1(kIndexKey));
  QStringList keys;
  if (text) {
    const std::string utf8 = text->toStdString();
    Json parsed = jsonParseOrDiscarded(utf8);
    if (parsed.is_array()) {
      for (const auto& k : parsed) {
        if (k.is_string()) keys.push_back(QString::fromStdString(k.get_ref<const std::string&>()));
      }
    }
  }
  _index = keys;
  co_return keys;
}

QCoro::Task<> KeychainStore::updateIndex(QString key, bool present) {
  auto guard = co_await _indexLock.lock();
  QStringList keys = co_await index();
  if (keys.contains(key) == present) co_return;
  if (present) {
    keys.push_back(key);
  } else {
    keys.removeAll(key);
  }
  Json arr = Json::array();
  for (const auto& k : keys) arr.push_back(k.toStdString());
  co_await writeEntry(QString::fromLatin1(kIndexKey), QString::fromStdString(arr.dump()));
  _index = keys;
}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key) {
  co_return co_await readEntry(key);
}

QCoro::Task<> KeychainStore::write(QString key, QString value) {
  if (key == QLatin1String(kIndexKey)) {
    throw SecureStoreError(Kind::Failed, QStringLiteral("reserved key"));
  }
  co_await writeEntry(key, value);
  co_await updateIndex(key, true);
}

QCoro::Task<> KeychainStore::remove(QString key) {
  if (key == QLatin1String(kIndexKey)) co_return;
  co_await removeEntry(key);
  co_await updateIndex(key, false);
}

QCoro::Task<Entries> KeychainStore::readAll() {
  QStringList keys;
  {
    auto guard = co_await _indexLock.lock();
    keys = co_await index();
  }
  Entries out;
  for (const auto& k : keys) {
    if (auto v = co_await readEntry(k)) out.emplace(k, *v);
  }
  co_return out;
}

// --- ReadOnlySecureStore

QCoro::Task<std::optional<QString>> ReadOnlySecureStore::read(QString key) {
  co_return co_await _inner->read(std::move(key));
}

QCoro::Task<> ReadOnlySecureStore::write(QString, QString) { co_return; }

QCoro::Task<> ReadOnlySecureStore::remove(QString) { co_return; }

QCoro::Task<Entries> ReadOnlySecureStore::readAll() { co_return co_await _inner->readAll(); }

// --- choosing

namespace {

// Bus names a keychain service that QtKeychain can use goes by.
const char* const kKeychainBusNames[] = {"org.freedesktop.secrets", "org.kde.kwalletd6",
                                         "org.kde.kwalletd5", "org.kde.kwalletd"};

// Without an address or the per-user socket there is no session bus; asking
// for one then could start a bus of its own.
bool sessionBusConfigured() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The bus's running (ListNames) or startable (ListActivatableNames) names.
QCoro::Task<QStringList> busNames(QDBusConnection bus, QString method) {
  const auto call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), method);
  QDBusPendingCallWatcher watcher(bus.asyncCall(call));
  if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  QDBusPendingReply<QStringList> reply = watcher;
  if (reply.isError()) co_return QStringList();
  co_return reply.value();
}

}  // namespace

QCoro::Task<bool> DesktopKeychain::present() {
  if (!sessionBusConfigured()) co_return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return false;
  QStringList names = co_await busNames(bus, QStringLiteral("ListNames"));
  names += co_await busNames(bus, QStringLiteral("ListActivatableNames"));
  bool listed = false;
  for (const char* name : kKeychainBusNames) listed = listed || names.contains(QLatin1String(name));
  if (!listed) co_return false;
  // Waited for as long as it takes: only "no backend" means there is none.
  QKeychain::ReadPasswordJob job(_service);
  job.setKey(QString::fromLatin1(KeychainStore::kIndexKey));
  co_await runJob(&job, kNoLimit);
  const auto error = job.error();
  if (error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented) {
    qCInfo(lcStore) << "the keychain has no backend:" << job.errorString();
    co_return false;
  }
  co_return true;
}

std::shared_ptr<SecureStore> DesktopKeychain::store() {
  return std::make_shared<KeychainStore>(_service);
}

QCoro::Task<std::shared_ptr<SecureStore>> chooseSecureStore(SecureStoreOptions options) {
  std::shared_ptr<Keychain> keychain = options.keychain;
  if (!keychain) keychain = std::make_shared<DesktopKeychain>();
  const QString path = options.filePath.isEmpty() ? FileSecureStore::defaultPath() : options.filePath;
  auto file = std::make_shared<FileSecureStore>(path);
  bool present = false;
  try {
    present = co_await keychain->present();
  } catch (const std::exception& e) {
    qCWarning(lcStore) << "keychain look-up failed:" << e.what();
  } catch (...) {
    qCWarning(lcStore) << "keychain look-up failed";
  }
  if (!present) {
    qCInfo(lcStore) << "no keychain service; using" << path;
    co_return file;
  }
  std::shared_ptr<SecureStore> store = keychain->store();
  if (!options.moveFileEntries) co_return store;

  Entries kept;
  try {
    kept = co_await file->readAll();
  } catch (const std::exception& e) {
    qCWarning(lcStore) << "store file not read, left in place:" << e.what();
  }
  if (!kept.empty()) {
    try {
      // The file's entries are newer: they were written while no keychain was there.
      for (const auto& [key, value] : kept) co_await store->write(key, value);
    } catch (const std::exception& e) {
      qCWarning(lcStore) << "entries not moved into the keychain; using" << path
                         << "for now:" << e.what();
      co_return file;
    }
    try {
      co_await file->discard();
      qCInfo(lcStore) << "moved" << kept.size() << "entries from" << path << "into the keychain";
    } catch (const std::exception& e) {
      qCWarning(lcStore) << "moved store file not deleted:" << e.what();
    }
  }
  qCInfo(lcStore) << "using the desktop keychain";
  co_return store;
}

QCoro::Task<std::shared_ptr<SecureStore>> AutoSecureStore::chosen() {
  if (_chosen) co_return std::shared_ptr<SecureStore>(_chosen);
  // Named first: g++ 12 mishandles a capturing lambda inside co_await.
  std::function<QCoro::Task<std::shared_ptr<SecureStore>>()> start = [this] {
    return chooseSecureStore(_options);
  };
  auto store = co_await _choosing.run(std::move(start));
  _chosen = store;
  co_return store;
}

void AutoSecureStore::prepare() {
  auto wait = [](AutoSecureStore* self) -> QCoro::Task<> { co_await self->chosen(); };
  quietly(wait(this));
}

QCoro::Task<std::optional<QString>> AutoSecureStore::read(QString key) {
  auto store = co_await chosen();
  co_return co_await store->read(std::move(key));
}

QCoro::Task<> AutoSecureStore::write(QString key, QString value) {
  auto store = co_await chosen();
  co_await store->write(std::move(key), std::move(value));
}

QCoro::Task<> AutoSecureStore::remove(QString key) {
  auto store = co_await chosen();
  co_await store->remove(std::move(key));
}

QCoro::Task<Entries> AutoSecureStore::readAll() {
  auto store = co_await chosen();
  co_return co_await store->readAll();
}

}  // namespace platform
