#pragma once

// Disk caches of downloaded media: audio bytes filled by a caller's fetch,
// and videos downloaded here and handed to views as a file or the network
// address. Both live in folders of the user's own (0700, refused when a link
// or someone else's), write through ".part" files renamed when complete,
// share one running fetch per key and prune themselves by size.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace net {
class HttpTransport;
}

namespace voice {

// Makes `path` (with its parents) 0700 when missing. False when it is a link,
// not a folder, not the user's, or open to others.
bool preparePrivateFolder(const QString& path);

// The lower-case hexadecimal SHA-256 of the key's UTF-8 bytes.
QString cacheName(const QString& key);

class DiskAudioCache {
 public:
  using Fetch = std::function<QCoro::Task<std::optional<QByteArray>>()>;
  static constexpr qint64 kSizeCap = 262144000;
  static constexpr qint64 kSmallest = 65;
  static constexpr std::chrono::seconds kLifetime{604800};

  explicit DiskAudioCache(QString folder);
  ~DiskAudioCache();

  // The cached bytes, else the fetch's (stored when 65 bytes or more); a
  // failing fetch fails every caller that joined it.
  QCoro::Task<std::optional<QByteArray>> getOrFetch(QString key, Fetch fetch);
  QCoro::Task<std::optional<QByteArray>> readCachedBytes(QString key);
  QCoro::Task<> prefetch(QString key, Fetch fetch);
  QCoro::Task<> clearAll();

  QString folder() const { return _folder; }
  QString fileOf(const QString& key) const;
  // One prune pass (stores start one themselves).
  void prune();

 private:
  struct Flight;
  QCoro::Task<std::optional<QByteArray>> _fetchAndStore(QString key, Fetch fetch);
  bool _ready();

  QString _folder;
  std::optional<bool> _usable;
  std::map<QString, std::shared_ptr<Flight>> _running;
};

// What a video view plays.
struct CachedVideoSource {
  QUrl uri;
  bool isFile = false;
  std::map<QByteArray, QByteArray> headers;
  std::optional<QString> path;
};

class DiskVideoCache {
 public:
  using Headers = std::map<QByteArray, QByteArray>;
  // Ends when the response wait is over (tests drive it).
  using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
  static constexpr qint64 kSizeCap = 262144000;
  static constexpr int kFileCap = 40;
  static constexpr std::chrono::milliseconds kResponseWait{60000};

  explicit DiskVideoCache(QString folder);
  ~DiskVideoCache();

  // The session's server: headers go only to addresses of its scheme, host
  // and port. Unset: headers go nowhere.
  std::function<QUrl()> server;
  // The client downloads go through; none: a client of its own per download.
  std::function<std::shared_ptr<net::HttpTransport>()> transport;
  Wait wait;

  QCoro::Task<CachedVideoSource> resolve(QString key, QUrl address, Headers headers);
  QCoro::Task<> prefetch(QString key, QUrl address, Headers headers);
  bool isWarm(const QString& key) const { return _warm.count(key) > 0; }
  QCoro::Task<std::optional<QByteArray>> readCachedBytes(QString key);
  QCoro::Task<> clear();

  QString folder() const { return _folder; }
  QString fileOf(const QString& key) const;
  void prune();

 private:
  struct Flight;
  QCoro::Task<std::optional<QString>> _downloadToDisk(QString key, QString file, QUrl address, Headers headers);
  bool _ready();

  QString _folder;
  std::optional<bool> _usable;
  std::set<QString> _warm;
  std::map<QString, std::shared_ptr<Flight>> _running;
};

namespace VideoCache {
// "proj-<project>-<chat>-<root>-<rest>" of a project file.
QString projectKey(const QString& projectId, const QString& path, const std::optional<QString>& chatId);
}

// The app's caches under the user's cache folder, made on first use.
DiskAudioCache& platformAudioCache();
DiskVideoCache& platformVideoCache();
// Puts the app's caches under `root` from now on (tests); empty: the
// user's cache folder.
void setMediaCacheRoot(const QString& root);
// Empties both (sign-out).
QCoro::Task<> clearMediaCaches();

}  // namespace voice
