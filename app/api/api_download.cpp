// Ranged downloads: into memory on the shared media client, and into a file
// that replaces the target only once all of it has come.

#include <fcntl.h>
#include <unistd.h>

#include <QCoroTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "api/api.h"
#include "api/human_error.h"
#include "core/sha256.h"

// ---------------------------------------------------------------------------
// Stop signal

namespace {

struct Wake {
  bool done = false;
  std::coroutine_handle<> waiter;
  void finish() {
    done = true;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

struct WakeWait {
  Wake* st;
  bool await_ready() const { return st->done; }
  void await_suspend(std::coroutine_handle<> h) { st->waiter = h; }
  void await_resume() const {}
};

}  // namespace

QCoro::Task<> StopSignal::wait(std::chrono::milliseconds d) const {
  if (fired()) throw DownloadStopped();
  auto st = std::make_shared<Wake>();
  std::weak_ptr<Wake> weak = st;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [weak] { detail::wakeLater(weak); });
  std::function<void()> onStop = [weak] { detail::wakeLater(weak); };
  const int id = listen(std::move(onStop));
  timer.start(d);
  co_await WakeWait{st.get()};
  unlisten(id);
  if (fired()) throw DownloadStopped();
}

namespace {

// ---------------------------------------------------------------------------
// File sink

// Writes the pieces of a download into a temporary file beside the target
// and hashes them, each on a worker thread, while the event loop fetches the
// next piece. One piece is handed over at a time; the target is replaced
// only by replaceTarget(), and a sink that goes without it leaves no file.
class FileSink {
 public:
  explicit FileSink(const QString& target) : _target(QFile::encodeName(target)) {
    for (int attempt = 0; attempt < 8 && _sh->fd < 0; ++attempt) {
      _temp =
          _target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".part";
      _sh->fd = ::open(_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (_sh->fd < 0 && errno != EEXIST) break;
    }
    if (_sh->fd < 0) fail("cannot create a file beside " + target.toStdString());
    _sh->temp = _temp;
  }

  // Nothing waits here: the last of the sink and its workers to let go
  // closes and removes the temporary file.
  ~FileSink() = default;

  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  QCoro::Task<> write(QByteArray piece) {
    co_await idle();
    if (piece.isEmpty()) co_return;
    _sh->pending.store(2, std::memory_order_release);
    auto sh = _sh;
    QThreadPool::globalInstance()->start([sh, piece] {
      sh->hash.addData(piece);
      done(sh);
    });
    QThreadPool::globalInstance()->start([sh, piece] {
      for (qsizetype at = 0; at < piece.size() && sh->error.empty();) {
        const ssize_t n = ::write(sh->fd, piece.constData() + at, size_t(piece.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
          sh->error = std::strerror(errno);
        else
          at += n;
      }
      done(sh);
    });
  }

  // Back to an empty file and a fresh hash.
  QCoro::Task<> restart() {
    co_await idle();
    if (::ftruncate(_sh->fd, 0) != 0 || ::lseek(_sh->fd, 0, SEEK_SET) != 0)
      fail(std::strerror(errno));
    _sh->hash = Sha256();
  }

  // Completes once no piece is being written, whatever became of it.
  QCoro::Task<> settle() {
    while (_sh->pending.load(std::memory_order_acquire) != 0) co_await IdleWait{_sh.get()};
  }

  // Closes the file; completes with the lower-case hex SHA-256 of it.
  QCoro::Task<QString> finish() {
    co_await idle();
    const int fd = std::exchange(_sh->fd, -1);
    if (::close(fd) != 0) fail(std::strerror(errno));
    co_return QString::fromLatin1(_sh->hash.hexResult());
  }

  void replaceTarget() {
    std::error_code ec;
    std::filesystem::rename(_temp.constData(), _target.constData(), ec);
    if (ec) fail(ec.message());
    _sh->replaced = true;
  }

 private:
  // Touched by the workers only while `pending` is above 0.
  struct Shared {
    int fd = -1;
    Sha256 hash;
    std::string error;
    std::atomic<int> pending{0};
    std::coroutine_handle<> waiter;  // loop thread only
    QByteArray temp;
    bool replaced = false;
    ~Shared() {
      if (fd >= 0) ::close(fd);
      if (!replaced && !temp.isEmpty()) ::unlink(temp.constData());
    }
  };

  struct IdleWait {
    Shared* sh;
    bool await_ready() const { return sh->pending.load(std::memory_order_acquire) == 0; }
    void await_suspend(std::coroutine_handle<> h) { sh->waiter = h; }
    void await_resume() const {}
  };

  static void done(const std::shared_ptr<Shared>& sh) {
    if (sh->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [sh] {
          if (auto h = std::exchange(sh->waiter, {})) h.resume();
        },
        Qt::QueuedConnection);
  }

  // A wake left over from an earlier piece may come first: look again.
  QCoro::Task<> idle() {
    while (_sh->pending.load(std::memory_order_acquire) != 0) co_await IdleWait{_sh.get()};
    if (!_sh->error.empty()) fail(_sh->error);
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw FileError(QFile::decodeName(_target).toStdString() + ": " + why);
  }

  std::shared_ptr<Shared> _sh = std::make_shared<Shared>();
  QByteArray _target;
  QByteArray _temp;
};

// ---------------------------------------------------------------------------
// Answers of ranged requests

QByteArray headerOf(const net::HttpHeaders& headers, const char* name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

struct ContentRange {
  std::optional<qint64> first;  // the number after "bytes "
  std::optional<qint64> total;  // the integer after the last "/"
};

ContentRange contentRangeOf(const net::HttpHeaders& headers) {
  const QByteArray value = headerOf(headers, "content-range").trimmed();
  ContentRange out;
  bool ok = false;
  if (value.startsWith("bytes ")) {
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qint64 first = spec.left(dash < 0 ? spec.size() : dash).toLongLong(&ok);
    if (ok && first >= 0) out.first = first;
  }
  const qsizetype slash = value.lastIndexOf('/');
  if (slash >= 0) {
    const qint64 total = value.mid(slash + 1).trimmed().toLongLong(&ok);
    if (ok && total >= 0) out.total = total;
  }
  return out;
}

// The validator of a download: the etag of a partial answer, else its
// last-modified time, else none.
std::optional<QByteArray> validatorOf(const net::HttpHeaders& headers) {
  for (const char* name : {"etag", "last-modified"}) {
    const QByteArray v = headerOf(headers, name);
    if (!v.isEmpty()) return v;
  }
  return std::nullopt;
}

}  // namespace

// One use of the shared media client; released without drop unless said.
class Api::MediaUse {
 public:
  explicit MediaUse(Api* api) : _api(api), _client(api->_acquireMediaClient()) {}
  ~MediaUse() { release(false); }
  MediaUse(const MediaUse&) = delete;
  MediaUse& operator=(const MediaUse&) = delete;

  const std::shared_ptr<net::HttpTransport>& client() const { return _client; }
  void release(bool drop) {
    if (std::exchange(_held, false)) _api->_releaseMediaClient(_client, drop);
  }

 private:
  Api* _api;
  std::shared_ptr<net::HttpTransport> _client;
  bool _held = true;
};

namespace {

// What a file download needs of its Api, bound to one path and one sign-in.
struct FileDownload {
  std::function<QCoro::Task<Api::Answer>(qint64 from, qint64 to,
                                         std::optional<QByteArray> validator,
                                         std::shared_ptr<net::HttpTransport> client)>
      range;
  // After a 401: returns when the piece should go again (renewing through
  // the stop signal, if any), else fails with 401 "unauthenticated".
  std::function<QCoro::Task<>(QByteArray text, net::HttpHeaders headers, Api::Retry401* state)>
      again401;
  std::function<void()> check;  // ApiError (401, "session_closed") when stale
  PieceClient::Factory newClient;
  std::function<void(const net::HttpHeaders&)> sawHeaders;
  std::chrono::milliseconds retryUnit;
};

QCoro::Task<> retryPause(std::chrono::milliseconds d, const std::optional<StopSignal>& stopped) {
  if (stopped) {
    co_await stopped->wait(d);
  } else {
    co_await QCoro::sleepFor(d);
  }
}

QCoro::Task<QString> fillSink(FileDownload& api, FileSink& sink, const Progress& onProgress,
                              const std::function<bool()>& stop,
                              const std::optional<StopSignal>& stopped) {
  PieceSize piece(80000, 2000000);
  PieceClient pieces(api.newClient);
  qint64 written = 0;
  std::optional<qint64> total;
  std::optional<QByteArray> validator;
  int failures = 0;
  Api::Retry401 retry;
  for (;;) {
    api.check();
    if (stop && stop()) throw DownloadStopped();
    const qint64 asked = piece.size;
    Api::Answer answer;
    std::exception_ptr error;
    try {
      answer = co_await api.range(written, written + asked - 1, validator, pieces.get());
    } catch (const DownloadStopped&) {
      throw;
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      pieces.reset();
      api.check();
      piece.failed();
      if (++failures > 6) std::rethrow_exception(pieceGivenUp(error));
      co_await retryPause(api.retryUnit * failures, stopped);
      continue;
    }
    api.check();
    api.sawHeaders(answer.headers);
    const int status = answer.status;

    if (status == 401) {
      pieces.reset();
      auto again = api.again401(Api::lenientUtf8(answer.body), answer.headers, &retry);
      co_await std::move(again);
      continue;
    }

    if (status == 416 && written > 0) {
      const auto range = contentRangeOf(answer.headers);
      if (range.total && *range.total < written) {
        co_await sink.restart();
        api.check();
        written = 0;
        failures = 0;
        total.reset();
        continue;
      }
      total = written;
      break;
    }

    if (status == 200) {
      if (written > 0) {
        co_await sink.restart();
        api.check();
        written = 0;
        failures = 0;
        total.reset();
      }
      written += answer.body.size();
      co_await sink.write(std::move(answer.body));
      break;
    }

    if (status == 206) {
      const auto range = contentRangeOf(answer.headers);
      if (range.first != written) throw ApiError(416, QStringLiteral("bad_range"));
      if (!total) {
        total = range.total;
        validator = validatorOf(answer.headers);
      }
      const qint64 got = answer.body.size();
      if (got > 0) {
        failures = 0;
        piece.passed();
        co_await sink.write(std::move(answer.body));
        written += got;
        if (total && *total > 0 && onProgress) onProgress(double(written) / double(*total));
        if ((!total && got >= asked) || (total && written < *total)) continue;
        break;
      }
      if (!total) break;
      pieces.reset();
      api.check();
      piece.failed();
      if (++failures > 6) throw ApiError(416, QStringLiteral("incomplete"));
      co_await retryPause(api.retryUnit * failures, stopped);
      continue;
    }

    throw ApiError(status, QStringLiteral("http_") + QString::number(status));
  }

  if (total && *total != written) throw ApiError(416, QStringLiteral("incomplete"));
  const QString hash = co_await sink.finish();
  api.check();
  sink.replaceTarget();
  co_return hash;
}

QCoro::Task<QString> apiDownloadTo(FileDownload api, QString file, Progress onProgress,
                                   std::function<bool()> stop, std::optional<StopSignal> stopped) {
  api.check();
  FileSink sink(file);
  std::exception_ptr error;
  QString hash;
  try {
    hash = co_await fillSink(api, sink, onProgress, stop, stopped);
  } catch (...) {
    error = std::current_exception();
  }
  // A failed download ends once its last piece is off the disk workers.
  if (error) {
    co_await sink.settle();
    std::rethrow_exception(error);
  }
  co_return hash;
}

}  // namespace

// ---------------------------------------------------------------------------
// Piece requests and the media client

QCoro::Task<Api::Answer> Api::_range(QString path, qint64 from, qint64 to,
                                     std::optional<QByteArray> validator,
                                     std::shared_ptr<net::HttpTransport> client,
                                     std::optional<StopSignal> stopped) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  net::HttpRequest request = _transferRequest(QStringLiteral("GET"), path);
  request.headers.emplace_back("Range",
                               "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(to));
  if (validator) request.headers.emplace_back("If-Range", *validator);
  // The signal also aborts the request, so a stopped piece ends at once.
  if (stopped) request.abort = stopped->trigger();
  auto fetching = _fetch(std::move(client), std::move(request), answerLimit);
  Answer answer;
  if (stopped) {
    answer = co_await stopped->orStop(std::move(fetching));
  } else {
    answer = co_await std::move(fetching);
  }
  _requireAuth(gen);
  co_return answer;
}

std::shared_ptr<net::HttpTransport> Api::_acquireMediaClient() {
  if (!_mediaClient) _mediaClient = pieceClient();
  ++_mediaUses[_mediaClient];
  return _mediaClient;
}

void Api::_releaseMediaClient(const std::shared_ptr<net::HttpTransport>& client, bool drop) {
  if (drop && client == _mediaClient) _mediaClient.reset();
  auto it = _mediaUses.find(client);
  if (it == _mediaUses.end()) return;
  if (--it->second > 0) return;
  _mediaUses.erase(it);
  if (client != _mediaClient) client->close();
}

void Api::_resetMediaClient() {
  auto old = std::exchange(_mediaClient, nullptr);
  if (old && !_mediaUses.count(old)) old->close();
}

// ---------------------------------------------------------------------------
// Downloads

QCoro::Task<QByteArray> Api::downloadBytes(QString path) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  PieceSize piece(80000, 1280000);
  QByteArray buffer;
  std::optional<qint64> total;
  std::optional<QByteArray> validator;
  int failures = 0;
  Api::Retry401 retry;
  for (;;) {
    _requireAuth(gen);
    MediaUse use(this);
    const int n = failures + 1;
    const qint64 asked = piece.size;
    Answer answer;
    std::exception_ptr error;
    try {
      answer =
          co_await _range(path, buffer.size(), buffer.size() + asked - 1, validator, use.client());
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      _requireAuth(gen);
      piece.failed();
      if (n > 6) {
        use.release(true);
        std::rethrow_exception(pieceGivenUp(error));
      }
      co_await QCoro::sleepFor(retryUnit * n);
      use.release(true);
      failures = n;
      continue;
    }
    _requireAuth(gen);
    deviceProof->updateFromHeaders(answer.headers);
    const int status = answer.status;

    if (status == 401) {
      use.release(true);
      const QByteArray text = lenientUtf8(answer.body);
      co_await _retryAfter401(text, answer.headers, gen, &retry);
      continue;
    }
    if (status == 416 && !buffer.isEmpty()) break;
    if (status == 200) co_return answer.body;
    if (status == 206) {
      const auto range = contentRangeOf(answer.headers);
      if (range.first != buffer.size()) throw ApiError(416, QStringLiteral("bad_range"));
      if (!total) {
        total = range.total;
        validator = validatorOf(answer.headers);
      }
      if (!answer.body.isEmpty()) {
        use.release(false);
        buffer.append(answer.body);
        piece.passed();
        if ((!total && answer.body.size() < asked) || (total && buffer.size() >= *total)) break;
        failures = 0;
        continue;
      }
      if (!total) break;
      _requireAuth(gen);
      piece.failed();
      if (n > 6) {
        use.release(true);
        throw ApiError(416, QStringLiteral("incomplete"));
      }
      co_await QCoro::sleepFor(retryUnit * n);
      use.release(true);
      failures = n;
      continue;
    }
    throw ApiError(status, errorDetail(lenientUtf8(answer.body), status));
  }
  if (total && *total != buffer.size()) throw ApiError(416, QStringLiteral("incomplete"));
  co_return buffer;
}

QCoro::Task<QString> Api::downloadTo(QString path, QString file, Progress onProgress,
                                     std::function<bool()> stop,
                                     std::optional<StopSignal> stopped) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  FileDownload hooks;
  hooks.range = [this, path, stopped](qint64 from, qint64 to, std::optional<QByteArray> validator,
                                      std::shared_ptr<net::HttpTransport> client) {
    return _range(path, from, to, std::move(validator), std::move(client), stopped);
  };
  hooks.again401 = [this, gen, stopped](QByteArray text, net::HttpHeaders headers,
                                        Retry401* state) -> QCoro::Task<> {
    std::function<QCoro::Task<bool>()> renew = [this, gen, stopped] {
      auto renewing = _refreshFor(gen);
      return stopped ? stopped->orStop(std::move(renewing)) : std::move(renewing);
    };
    return _retryAfter401(std::move(text), std::move(headers), gen, state, std::move(renew));
  };
  hooks.check = [this, gen] { _requireAuth(gen); };
  hooks.newClient = pieceClient;
  hooks.sawHeaders = [this](const net::HttpHeaders& h) { deviceProof->updateFromHeaders(h); };
  hooks.retryUnit = retryUnit;
  co_return co_await apiDownloadTo(std::move(hooks), std::move(file), std::move(onProgress),
                                   std::move(stop), std::move(stopped));
}
