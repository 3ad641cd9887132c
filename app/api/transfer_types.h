#pragma once

// Small types of raw calls, resumable uploads and ranged downloads: the
// adaptive piece size, the cancel token of uploads, the stop token of long
// downloads, the streamed body that reports progress and the source of a
// streamed upload.

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/async_timeout.h"
#include "core/json.h"
#include "net/http_client.h"

using Progress = std::function<void(double fraction)>;

// A copy of a JSON map; anything else is a JSON type error.
inline Json jsonMap(const Json& j) {
  if (!j.is_object())
    throw Json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(),
                                   &j);
  return j;
}

// The size of the next piece of a transfer: doubles while pieces go through,
// halves when one fails, and a failure also lowers the ceiling for good.
struct PieceSize {
  PieceSize(qint64 min, qint64 max)
      : min(min), max(max), size(std::clamp<qint64>(262144, min, max)) {}

  void passed() { size = std::min(max, size * 2); }
  void failed() {
    const qint64 n = std::max(size / 2, min);
    if (size > min) max = n;
    size = n;
  }

  qint64 min;
  qint64 max;
  qint64 size;
};

// The error the HTTP client raises for a request whose abort trigger fired.
inline net::HttpError requestAborted(const QUrl& uri) {
  return net::HttpError(net::HttpErrorKind::Aborted, QStringLiteral("aborted"), uri, true);
}

inline bool isRequestAborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::HttpError& e) {
    return e.kind() == net::HttpErrorKind::Aborted;
  } catch (...) {
    // Any other failure is no abort; the caller keeps it.
    return false;
  }
}

// The error a transfer ends with after a piece failed too often: a timeout
// becomes ApiError (408, "timeout"), an ApiError stays, anything else becomes
// ApiError (0, "piece: " and its text).
std::exception_ptr pieceGivenUp(const std::exception_ptr& last);

// Cancels an upload once. Copies share one token; its trigger aborts every
// piece request and progress body made for it, also one in flight.
class UploadCancel {
 public:
  bool cancelled() const { return _done->fired(); }
  void cancel() const { _done->fire(); }
  // Throws the request-aborted error for uri once cancelled.
  void check(const QUrl& uri) const {
    if (cancelled()) throw requestAborted(uri);
  }
  const std::shared_ptr<net::AbortTrigger>& trigger() const { return _done; }

 private:
  std::shared_ptr<net::AbortTrigger> _done = std::make_shared<net::AbortTrigger>();
};

// A download broken off by its owner.
struct DownloadStopped : std::exception {
  const char* what() const noexcept override { return "download stopped"; }
};

// Stops long downloads once. Copies share one signal; `say` calls every
// listener once and empties the set first, so listeners may add or remove
// listeners. Its trigger also aborts the piece request in flight.
class StopSignal {
 public:
  bool fired() const { return _t->fired(); }
  void say() const { _t->fire(); }
  int listen(std::function<void()> fn) const { return _t->listen(std::move(fn)); }
  void unlisten(int id) const { _t->unlisten(id); }
  const std::shared_ptr<net::AbortTrigger>& trigger() const { return _t; }

  // The task's outcome, unless the signal fires first: then DownloadStopped.
  // A task that fails once the signal has fired counts as stopped too.
  template <typename T>
  QCoro::Task<T> orStop(QCoro::Task<T> task) const;
  // Completes after d, or fails with DownloadStopped as soon as the signal
  // fires (at once when it has fired already).
  QCoro::Task<> wait(std::chrono::milliseconds d) const;

 private:
  std::shared_ptr<net::AbortTrigger> _t = std::make_shared<net::AbortTrigger>();
};

namespace detail {
// Resumes a waiting coroutine from the event loop, never from inside `say`.
template <typename State>
void wakeLater(std::weak_ptr<State> weak) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        if (auto s = weak.lock(); s && !s->done) s->finish();
      },
      Qt::QueuedConnection);
}
}  // namespace detail

template <typename T>
QCoro::Task<T> StopSignal::orStop(QCoro::Task<T> task) const {
  if (fired()) throw DownloadStopped();
  auto st = std::make_shared<::detail::TimedState<T>>();
  ::detail::driveTimed<T>(std::move(task), st);
  if (!st->done) {
    std::weak_ptr<::detail::TimedState<T>> weak = st;
    std::function<void()> onStop = [weak] { detail::wakeLater(weak); };
    const int id = listen(std::move(onStop));
    co_await ::detail::TimedWait<T>{st.get()};
    unlisten(id);
  }
  if (!st->value && (!st->error || fired())) throw DownloadStopped();
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->value);
}

// A body sent from memory in slices of 65,536 bytes, reporting the share the
// connection has taken after each slice (1.0 last; once for an empty body).
struct BytesWithProgress {
  QByteArray body;
  Progress onProgress;
  UploadCancel cancel;

  // Feeds the body while it lives; reports nothing once gone.
  class Feed {
   public:
    Feed() = default;
    Feed(Feed&&) = default;
    Feed& operator=(Feed&&) = default;
    ~Feed();
    // The answer has come: reports what the connection took since the last
    // look, then stops.
    void settle();

    struct State;

   private:
    friend struct BytesWithProgress;
    std::shared_ptr<State> _st;
  };

  // Makes the request's streamed body, its length and its abort trigger.
  Feed finalize(net::HttpRequest& request) const;
};

// A source of bytes read as a stream of chunks.
using ByteChunks = QCoro::AsyncGenerator<QByteArray>;
// The chunks covering [start, end) of the source.
using OpenRange = std::function<ByteChunks(qint64 start, qint64 end)>;
// The bytes of [start, end) of the source, whole.
using ReadPiece = std::function<QCoro::Task<QByteArray>(qint64 start, qint64 end)>;

// Ranges of a file on disk, read when asked; throws FileError.
OpenRange fileRanges(QString path);

// A client made on first use; reset closes and forgets it, so the next use
// makes a new one. Closed when it goes.
class PieceClient {
 public:
  using Factory = std::function<std::shared_ptr<net::HttpTransport>()>;
  explicit PieceClient(Factory factory) : _factory(std::move(factory)) {}
  ~PieceClient() { reset(); }
  PieceClient(const PieceClient&) = delete;
  PieceClient& operator=(const PieceClient&) = delete;

  std::shared_ptr<net::HttpTransport> get() {
    if (!_client) _client = _factory();
    return _client;
  }
  void reset() {
    if (auto c = std::exchange(_client, nullptr)) c->close(true);
  }

 private:
  Factory _factory;
  std::shared_ptr<net::HttpTransport> _client;
};
