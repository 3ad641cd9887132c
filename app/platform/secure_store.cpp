#include "platform/secure_store.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include "core/json.h"
#include "platform/atomic_file.h"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcStore, "velmora.securestore")

using Kind = SecureStoreError::Kind;
using Entries = std::map<QString, QString>;

std::shared_ptr<SecureStore>& current() {
  static std::shared_ptr<SecureStore> store;
  return store;
}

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

std::shared_ptr<SecureStore> SecureStore::instance() {
  auto& s = current();
  if (!s) s = std::make_shared<AutoSecureStore>();
  return s;
}

void SecureStore::setInstance(std::shared_ptr<SecureStore> store) { current() = std::move(store); }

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

Entries FileSecureStore::load() const {
  auto bytes = readWholeFile(_path);
  if (!bytes) throw SecureStoreError(Kind::Unavailable, QStringLiteral("cannot read ") + _path);
  Entries out;
  if (bytes->isEmpty()) return out;
  Json parsed = Json::parse(bytes->cbegin(), bytes->cend(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    qCWarning(lcStore) << "unreadable store file, taken as empty:" << _path;
    return out;
  }
  for (const auto& [k, v] : parsed.items()) {
    if (v.is_string()) {
      out.emplace(QString::fromStdString(k),
                  QString::fromStdString(v.get_ref<const std::string&>()));
    }
  }
  return out;
}

void FileSecureStore::save(const Entries& entries) const {
  if (!makePrivateDir(QFileInfo(_path).absolutePath())) {
    throw SecureStoreError(Kind::Unavailable, QStringLiteral("cannot make the folder of ") + _path);
  }
  Json obj = Json::object();
  for (const auto& [k, v] : entries) obj[k.toStdString()] = v.toStdString();
  const std::string text = obj.dump(1, ' ', false, Json::error_handler_t::replace);
  if (!writeFileAtomic(_path, QByteArray::fromStdString(text), 0600)) {
    throw SecureStoreError(Kind::Failed, QStringLiteral("cannot write ") + _path);
  }
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key) {
  auto entries = load();
  auto it = entries.find(key);
  if (it == entries.end()) co_return std::nullopt;
  co_return it->second;
}

QCoro::Task<> FileSecureStore::write(QString key, QString value) {
  auto entries = load();
  auto it = entries.find(key);
  if (it != entries.end() && it->second == value) co_return;
  entries[key] = value;
  save(entries);
}

QCoro::Task<> FileSecureStore::remove(QString key) {
  auto entries = load();
  if (entries.erase(key) == 0) co_return;
  save(entries);
}

QCoro::Task<Entries> FileSecureStore::readAll() { co_return load(); }

// --- KeychainStore

KeychainStore::KeychainStore(QString service) : _service(std::move(service)) {}

QCoro::Task<bool> KeychainStore::probe(QString service, std::chrono::milliseconds limit) {
  // Parented to the app: a job that never ends goes with it.
  auto* job = new QKeychain::ReadPasswordJob(service, QCoreApplication::instance());
  job->setKey(QString::fromLatin1(kIndexKey));
  const bool ended = co_await runJob(job, limit);
  if (!ended) {
    job->setAutoDelete(true);
    co_return false;
  }
  const auto error = job->error();
  delete job;
  co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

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
    Json parsed = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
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

QCoro::Task<std::shared_ptr<SecureStore>> chooseSecureStore(SecureStoreOptions options) {
  auto probe = options.probe;
  if (!probe) probe = &KeychainStore::probe;
  bool keychain = false;
  try {
    keychain = co_await probe(options.service, options.probeTimeout);
  } catch (const std::exception& e) {
    qCWarning(lcStore) << "keychain probe failed:" << e.what();
  }
  if (keychain) {
    qCInfo(lcStore) << "using the desktop keychain";
    co_return std::make_shared<KeychainStore>(options.service);
  }
  QString path = options.filePath.isEmpty() ? FileSecureStore::defaultPath() : options.filePath;
  qCInfo(lcStore) << "no keychain service answered; using" << path;
  co_return std::make_shared<FileSecureStore>(std::move(path));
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
