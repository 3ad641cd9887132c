#include "voice/disk_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/failures.h"
#include "core/link_target.h"
#include "core/sha256.h"
#include "net/http_client.h"
#include "platform/async.h"

VELMORA_LOG_AREA("velmora.voice")

namespace voice {

namespace {

constexpr qint64 kPartAgeSecs = 15 * 60;

bool isPrivateFolder(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return false;
  return true;
}

QString partName(const QString& file) {
  return file + u'.' + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) + QStringLiteral(".part");
}

// Moves the finished file over the final name (replacing an older one).
bool moveInto(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::rename(from.toStdString(), to.toStdString(), ec);
  if (ec) {
    QFile::remove(from);
    return false;
  }
  return true;
}

// A plain file of the folder, not a link.
bool isPlainFile(const QFileInfo& info) { return info.isFile() && !info.isSymLink(); }

void touch(const QString& path) {
  QFile file(path);
  if (file.open(QIODevice::ReadWrite)) file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

void emptyFolder(const QString& folder) {
  const QFileInfo info(folder);
  if (!info.exists() || info.isSymLink()) return;
  QDir dir(folder);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    std::error_code ec;
    std::filesystem::remove_all(entry.absoluteFilePath().toStdString(), ec);
    if (ec) qCDebug(lcArea) << "cache entry not removed:" << entry.fileName();
  }
}

struct Noted {
  QString path;
  qint64 size;
  QDateTime time;
};

// Ends after `delay`, or sooner when `over` is set by the caller.
QCoro::Task<> pauseFor(std::chrono::milliseconds delay, std::shared_ptr<platform::Latch> over) {
  QTimer::singleShot(delay, [over] { over->set(); });
  co_await over->wait();
}

bool sameServer(const QUrl& a, const QUrl& b) {
  if (!a.isValid() || !b.isValid() || a.host().isEmpty()) return false;
  const QString scheme = a.scheme().toLower();
  if (scheme != b.scheme().toLower()) return false;
  const int fallback = scheme == QStringLiteral("https") ? 443 : 80;
  return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(fallback) == b.port(fallback);
}

}  // namespace

bool preparePrivateFolder(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray local = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(local.constData(), &st) != 0) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) return false;
    if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return isPrivateFolder(local);
}

QString cacheName(const QString& key) {
  Sha256 hash;
  hash.addData(key.toUtf8());
  return QString::fromLatin1(hash.hexResult());
}

// ---- Audio ------------------------------------------------------------------------------------

struct DiskAudioCache::Flight {
  platform::SingleFlight<std::optional<QByteArray>> flight;
};

DiskAudioCache::DiskAudioCache(QString folder) : _folder(std::move(folder)) {}
DiskAudioCache::~DiskAudioCache() = default;

QString DiskAudioCache::fileOf(const QString& key) const {
  return _folder + u'/' + cacheName(key) + QStringLiteral(".bin");
}

bool DiskAudioCache::_ready() { return preparePrivateFolder(_folder); }

QCoro::Task<std::optional<QByteArray>> DiskAudioCache::getOrFetch(QString key, Fetch fetch) {
  if (key.isEmpty()) {
    auto direct = fetch();
    co_return co_await std::move(direct);
  }
  auto cached = co_await readCachedBytes(key);
  if (cached) co_return cached;
  std::shared_ptr<Flight> flight;
  if (auto it = _running.find(key); it != _running.end()) {
    flight = it->second;
  } else {
    flight = std::make_shared<Flight>();
    _running[key] = flight;
  }
  std::function<QCoro::Task<std::optional<QByteArray>>()> start = [this, key, fetch] {
    return _fetchAndStore(key, fetch);
  };
  std::optional<QByteArray> out;
  std::exception_ptr error;
  try {
    out = co_await flight->flight.run(std::move(start));
  } catch (...) {
    error = std::current_exception();
  }
  if (auto it = _running.find(key); it != _running.end() && it->second == flight) _running.erase(it);
  if (error) std::rethrow_exception(error);
  co_return out;
}

QCoro::Task<std::optional<QByteArray>> DiskAudioCache::_fetchAndStore(QString key, Fetch fetch) {
  auto fetching = fetch();
  std::optional<QByteArray> bytes = co_await std::move(fetching);
  if (!bytes || bytes->isEmpty()) co_return std::nullopt;
  if (bytes->size() < kSmallest) co_return bytes;
  if (_ready()) {
    const QString file = fileOf(key);
    const QString part = partName(file);
    QFile out(part);
    if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && out.write(*bytes) == bytes->size() && out.flush()) {
      out.close();
      if (moveInto(part, file)) prune();
    } else {
      out.close();
      QFile::remove(part);
      qCDebug(lcArea) << "audio not stored:" << out.errorString();
    }
  }
  co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> DiskAudioCache::readCachedBytes(QString key) {
  if (key.isEmpty() || !_ready()) co_return std::nullopt;
  const QString path = fileOf(key);
  const QFileInfo info(path);
  if (!info.exists()) co_return std::nullopt;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (!isPlainFile(info) || info.size() < kSmallest ||
      info.lastModified().secsTo(now) > kLifetime.count()) {
    QFile::remove(path);
    co_return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  QByteArray bytes = file.readAll();
  file.close();
  if (bytes.size() < kSmallest) {
    QFile::remove(path);
    co_return std::nullopt;
  }
  touch(path);
  co_return bytes;
}

QCoro::Task<> DiskAudioCache::prefetch(QString key, Fetch fetch) {
  if (key.isEmpty()) co_return;
  try {
    co_await getOrFetch(key, std::move(fetch));
  } catch (...) {
    logDropped(lcArea(), "audio prefetch");
  }
}

QCoro::Task<> DiskAudioCache::clearAll() {
  _running.clear();
  emptyFolder(_folder);
  co_return;
}

void DiskAudioCache::prune() {
  if (!_ready()) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::vector<Noted> noted;
  qint64 total = 0;
  for (const QFileInfo& entry : QDir(_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!isPlainFile(entry)) continue;
    const qint64 age = entry.lastModified().secsTo(now);
    if (entry.fileName().endsWith(QStringLiteral(".part"))) {
      if (age > kPartAgeSecs) QFile::remove(entry.absoluteFilePath());
    } else if (entry.size() >= kSmallest && age <= kLifetime.count()) {
      noted.push_back({entry.absoluteFilePath(), entry.size(), entry.lastModified()});
      total += entry.size();
    } else {
      QFile::remove(entry.absoluteFilePath());
    }
  }
  if (total <= kSizeCap) return;
  std::stable_sort(noted.begin(), noted.end(), [](const Noted& a, const Noted& b) { return a.time < b.time; });
  for (const Noted& n : noted) {
    if (total <= kSizeCap) break;
    if (QFile::remove(n.path)) total -= n.size;
  }
}

// ---- Video ------------------------------------------------------------------------------------

struct DiskVideoCache::Flight {
  platform::SingleFlight<std::optional<QString>> flight;
};

DiskVideoCache::DiskVideoCache(QString folder) : _folder(std::move(folder)) {}
DiskVideoCache::~DiskVideoCache() = default;

QString DiskVideoCache::fileOf(const QString& key) const {
  return _folder + u'/' + cacheName(key) + QStringLiteral(".mp4");
}

bool DiskVideoCache::_ready() { return preparePrivateFolder(_folder); }

QCoro::Task<CachedVideoSource> DiskVideoCache::resolve(QString key, QUrl address, Headers headers) {
  if (!key.isEmpty()) {
    const QString path = fileOf(key);
    const QFileInfo info(path);
    if (_ready() && isPlainFile(info) && info.size() > 0) {
      _warm.insert(key);
      touch(path);
      co_return CachedVideoSource{QUrl::fromLocalFile(path), true, {}, path};
    }
    prefetch(key, address, headers);  // runs on by itself
  }
  co_return CachedVideoSource{address, false, std::move(headers), std::nullopt};
}

QCoro::Task<> DiskVideoCache::prefetch(QString key, QUrl address, Headers headers) {
  if (key.isEmpty() || !_ready()) co_return;
  const QString file = fileOf(key);
  const QFileInfo info(file);
  if (isPlainFile(info) && info.size() > 0) {
    _warm.insert(key);
    co_return;
  }
  std::shared_ptr<Flight> flight;
  if (auto it = _running.find(key); it != _running.end()) {
    flight = it->second;
  } else {
    flight = std::make_shared<Flight>();
    _running[key] = flight;
  }
  std::function<QCoro::Task<std::optional<QString>>()> start = [this, key, file, address, headers] {
    return _downloadToDisk(key, file, address, headers);
  };
  try {
    co_await flight->flight.run(std::move(start));
  } catch (...) {
    logDropped(lcArea(), "video download");
  }
  if (auto it = _running.find(key); it != _running.end() && it->second == flight) _running.erase(it);
}

QCoro::Task<std::optional<QString>> DiskVideoCache::_downloadToDisk(QString key, QString file, QUrl address,
                                                                    Headers headers) {
  std::shared_ptr<net::HttpTransport> client = transport ? transport() : nullptr;
  const bool own = !client;
  if (own) client = std::make_shared<net::HttpClient>();
  const QString part = partName(file);
  QFile out(part);
  auto cleanup = [&] {
    if (out.isOpen()) out.close();
    QFile::remove(part);
    if (own) client->close(true);
  };
  try {
    net::HttpRequest request;
    request.url = address;
    request.followRedirects = false;
    // The session's headers (its token) go to its own server only.
    if (server && sameServer(address, server()))
      for (const auto& [name, value] : headers) request.headers.emplace_back(name, value);
    auto abort = std::make_shared<net::AbortTrigger>();
    request.abort = abort;
    auto answered = std::make_shared<bool>(false);
    auto over = std::make_shared<platform::Latch>();
    auto waiting = wait ? wait(kResponseWait) : pauseFor(kResponseWait, over);
    [](QCoro::Task<> w, std::shared_ptr<bool> answered, std::shared_ptr<net::AbortTrigger> abort) -> QCoro::Task<> {
      co_await std::move(w);
      if (!*answered) abort->fire();
    }(std::move(waiting), answered, abort);
    auto sending = client->send(std::move(request));
    std::shared_ptr<net::HttpResponse> response;
    try {
      response = co_await std::move(sending);
    } catch (...) {
      over->set();  // the watchdog ends with the request, not a minute later
      throw;
    }
    *answered = true;
    over->set();
    const int status = response->status();
    if (status < 200 || status >= 300) {
      cleanup();
      co_return std::nullopt;
    }
    bool declaredOk = false;
    const qint64 declared = response->header("content-length").toLongLong(&declaredOk);
    if (declaredOk && declared > kSizeCap) {
      response->abort();
      cleanup();
      co_return std::nullopt;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      cleanup();
      co_return std::nullopt;
    }
    qint64 count = 0;
    while (true) {
      auto reading = response->read();
      std::optional<QByteArray> chunk = co_await std::move(reading);
      if (!chunk) break;
      count += chunk->size();
      if (count > kSizeCap || out.write(*chunk) != chunk->size()) {
        response->abort();
        cleanup();
        co_return std::nullopt;
      }
    }
    const bool flushed = out.flush();
    out.close();
    if (!flushed || count == 0 || (declaredOk && declared > 0 && declared != count)) {
      cleanup();
      co_return std::nullopt;
    }
    if (!moveInto(part, file)) {
      cleanup();
      co_return std::nullopt;
    }
    if (own) client->close();
    _warm.insert(key);
    prune();
    co_return file;
  } catch (const net::HttpError& e) {
    qCDebug(lcArea) << "video download failed:" << e.message();
  }
  cleanup();
  co_return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> DiskVideoCache::readCachedBytes(QString key) {
  if (key.isEmpty() || !_ready()) co_return std::nullopt;
  const QString path = fileOf(key);
  const QFileInfo info(path);
  if (!isPlainFile(info) || info.size() <= 0) co_return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  _warm.insert(key);
  co_return file.readAll();
}

QCoro::Task<> DiskVideoCache::clear() {
  _warm.clear();
  _running.clear();
  emptyFolder(_folder);
  co_return;
}

void DiskVideoCache::prune() {
  if (!_ready()) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::vector<Noted> noted;
  qint64 total = 0;
  for (const QFileInfo& entry : QDir(_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!isPlainFile(entry)) continue;
    if (entry.fileName().endsWith(QStringLiteral(".part"))) {
      if (entry.lastModified().secsTo(now) > kPartAgeSecs) QFile::remove(entry.absoluteFilePath());
      continue;
    }
    noted.push_back({entry.absoluteFilePath(), entry.size(), entry.lastModified()});
    total += entry.size();
  }
  qsizetype count = qsizetype(noted.size());
  if (count <= kFileCap && total <= kSizeCap) return;
  std::stable_sort(noted.begin(), noted.end(), [](const Noted& a, const Noted& b) { return a.time < b.time; });
  for (const Noted& n : noted) {
    if (count <= kFileCap && total <= kSizeCap) break;
    if (QFile::remove(n.path)) {
      --count;
      total -= n.size;
    }
  }
}

QString VideoCache::projectKey(const QString& projectId, const QString& path, const std::optional<QString>& chatId) {
  const ProjectFileRef ref = splitFileRoot(path).value_or(ProjectFileRef{});
  return QStringLiteral("proj-") + projectId + u'-' + chatId.value_or(QString()) + u'-' + ref.root + u'-' + ref.path;
}

// ---- The app's caches -------------------------------------------------------------------------

namespace {

QString& cacheRoot() {
  static QString root;
  return root;
}

QString userCacheFolder(const QString& name) {
  QString base = cacheRoot();
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache/velmora");
  return base + u'/' + name;
}

std::unique_ptr<DiskAudioCache>& audioHolder() {
  static auto* held = new std::unique_ptr<DiskAudioCache>;
  return *held;
}

std::unique_ptr<DiskVideoCache>& videoHolder() {
  static auto* held = new std::unique_ptr<DiskVideoCache>;
  return *held;
}

}  // namespace

DiskAudioCache& platformAudioCache() {
  auto& held = audioHolder();
  if (!held) held = std::make_unique<DiskAudioCache>(userCacheFolder(QStringLiteral("audio")));
  return *held;
}

DiskVideoCache& platformVideoCache() {
  auto& held = videoHolder();
  if (!held) held = std::make_unique<DiskVideoCache>(userCacheFolder(QStringLiteral("video")));
  return *held;
}

void setMediaCacheRoot(const QString& root) {
  cacheRoot() = root;
  audioHolder().reset();
  videoHolder().reset();
}

QCoro::Task<> clearMediaCaches() {
  co_await platformAudioCache().clearAll();
  co_await platformVideoCache().clear();
}

}  // namespace voice
