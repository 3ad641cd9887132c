// Event streams: server-sent events on a client of their own, opened with
// auth (one clock resync, one renewal) and bounded by a silence limit.

#include <stdexcept>

#include "api/api.h"
#include "core/async_timeout.h"
#include "api/human_error.h"
#include "net/sse_reader.h"
#include "core/url_path.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.api")

namespace {

using Record = std::optional<Api::EventRecord>;

constexpr std::chrono::milliseconds kErrorBodyLimit{45000};

ApiError sessionClosed() { return ApiError(401, QStringLiteral("session_closed")); }

}  // namespace

// ---------------------------------------------------------------------------
// The subscription

Api::EventStream::EventStream(std::shared_ptr<Source> source) : _state(std::make_shared<State>()) {
  _state->source = std::move(source);
}

Api::EventStream& Api::EventStream::operator=(EventStream&& other) noexcept {
  if (this != &other) {
    cancel();
    _state = std::move(other._state);
  }
  return *this;
}

Api::EventStream::~EventStream() { cancel(); }

void Api::EventStream::cancel() {
  if (!_state || _state->ended) return;
  _state->ended = true;
  _state->source->cancel();
}

QCoro::Task<Record> Api::EventStream::next() {
  auto st = _state;  // the stream object may be gone before the record comes
  return pull(std::move(st));
}

Record Api::EventStream::take() {
  if (!_state || _state->ended || _state->busy) return std::nullopt;
  try {
    return _state->source->take();
  } catch (...) {
    _state->ended = true;
    _state->source->cancel();
    throw;
  }
}

QCoro::Task<Record> Api::EventStream::pull(std::shared_ptr<State> st) {
  if (!st || st->ended) co_return std::nullopt;
  if (st->busy) throw std::logic_error("EventStream::next() while another next() waits");
  Record record;
  std::exception_ptr error;
  // Records at hand go without the sources' own coroutines.
  try {
    record = st->source->take();
  } catch (...) {
    error = std::current_exception();
  }
  if (!record && !error) {
    st->busy = true;
    try {
      record = co_await st->source->next();
    } catch (...) {
      error = std::current_exception();
    }
    st->busy = false;
    if (st->ended) co_return std::nullopt;  // cancelled meanwhile
  }
  if (error || !record) {
    st->ended = true;
    st->source->cancel();
    if (error) std::rethrow_exception(error);
  }
  co_return record;
}

// ---------------------------------------------------------------------------
// One request and its framed body (_openSseStream)

class Api::OpenedSse : public Api::EventStream::Source {
 public:
  OpenedSse(Api* api, std::shared_ptr<net::HttpTransport> client, QString path)
      : _api(api),
        _anchor(api->_streamAnchor),
        _client(std::move(client)),
        _path(std::move(path)),
        _silence(api->streamSilence),
        _framer([this](QString&& name, std::optional<Json>&& data) {
          _ready.emplace(EventRecord{std::move(name), std::move(data)});
        }) {}
  ~OpenedSse() override { stop(); }

  QCoro::Task<Record> next() override;
  Record take() override;
  void cancel() override {
    _cancelled = true;
    stop();
  }

 private:
  QCoro::Task<> open();
  // The Api is there, open, and still of the stream's sign-in.
  bool current() const { return !_anchor.expired() && _api->_currentAuth(_gen); }
  void stop() {
    _abort->fire();
    if (_res) _res->abort();
  }

  Api* _api;
  std::weak_ptr<bool> _anchor;
  std::shared_ptr<net::HttpTransport> _client;
  QString _path;
  std::chrono::milliseconds _silence;
  quint64 _gen = 0;
  std::shared_ptr<net::AbortTrigger> _abort = std::make_shared<net::AbortTrigger>();
  std::shared_ptr<net::HttpResponse> _res;
  Record _ready;  // the record frameNext() just made
  net::SseFramer _framer;
  bool _started = false;
  bool _bodyEnded = false;
  bool _cancelled = false;
};

QCoro::Task<> Api::OpenedSse::open() {
  if (_anchor.expired()) throw sessionClosed();
  _gen = _api->_authGen;
  if (!current()) throw sessionClosed();
  bool clockResynced = false;
  bool renewed = false;
  for (;;) {
    if (!current()) throw sessionClosed();
    Api* api = _api;
    // A child window signs with its server's stored key, as calls do.
    if (api->lendAccess && api->accessToken && !api->deviceProof->hasSeed()) {
      auto proof = api->deviceProof;
      co_await proof->ensureLoaded();
      if (_cancelled) co_return;
      if (!current()) throw sessionClosed();
    }
    net::HttpRequest request;
    request.method = "GET";
    api->_aim(request, _path);
    request.headers = api->_headersFor(QStringLiteral("GET"), _path);
    request.followRedirects = false;
    request.abort = _abort;
    auto sending = _client->send(std::move(request));
    std::shared_ptr<net::HttpResponse> res;
    try {
      res = co_await withTimeout(std::move(sending), _silence);
    } catch (const TimeoutError&) {
      _abort->fire();  // the late answer is not waited for
      throw;
    }
    if (_cancelled) co_return;
    if (!current()) throw sessionClosed();
    api->deviceProof->updateFromHeaders(res->headers());
    const int status = res->status();
    if (status == 200) {
      _res = std::move(res);
      co_return;
    }
    // Any other answer than 401 fails unread.
    if (status != 401) throw ApiError(status, QStringLiteral("stream_") + QString::number(status));
    auto reading = Api::_readAnswer(*res, api->answerLimit);
    const QByteArray body = co_await withTimeout(std::move(reading), kErrorBodyLimit);
    if (_cancelled) co_return;
    if (!current()) throw sessionClosed();
    if (!clockResynced && Api::errorDetail(body, 401) == QLatin1String("device_clock_skew")) {
      api->_syncServerTime(res->headers(), Api::errorExtra(body));
      clockResynced = true;
      continue;
    }
    if (!renewed) {
      const bool ok = co_await api->_refreshFor(_gen);
      if (_cancelled) co_return;
      if (ok) {
        renewed = true;
        continue;
      }
    }
    throw ApiError(401, QStringLiteral("stream_401"));
  }
}

QCoro::Task<Record> Api::OpenedSse::next() {
  if (!_started) {
    _started = true;
    co_await open();
    if (_cancelled) co_return std::nullopt;
  }
  for (;;) {
    if (Record record = take()) co_return record;
    if (_cancelled || _bodyEnded) co_return std::nullopt;
    auto reading = _res->read();
    std::optional<QByteArray> chunk;
    try {
      chunk = co_await withTimeout(std::move(reading), _silence);
    } catch (const TimeoutError&) {
      stop();  // the late read ends with the abort
      throw;
    }
    if (_cancelled) co_return std::nullopt;
    if (!chunk) {
      // What is left of an unfinished block is dropped.
      _bodyEnded = true;
      _framer.finish();
      continue;
    }
    if (!current()) throw sessionClosed();
    _framer.push(*chunk);
  }
}

Record Api::OpenedSse::take() {
  if (!_res || _cancelled || !_framer.frameNext()) return std::nullopt;
  // Nothing received before a sign-out reaches the caller after it.
  if (!current()) throw sessionClosed();
  Record record(std::move(_ready));
  _ready.reset();
  return record;
}

// ---------------------------------------------------------------------------
// A stream on the current stream client, counted per client (_sseStream)

class Api::CountedSse : public Api::EventStream::Source {
 public:
  CountedSse(Api* api, QString path)
      : _api(api), _anchor(api->_streamAnchor), _path(std::move(path)) {}
  ~CountedSse() override { release(); }

  QCoro::Task<Record> next() override;
  Record take() override;
  void cancel() override {
    _cancelled = true;
    _inner.cancel();
    release();
  }

 private:
  void failed(bool serverError);
  void replaceClient();
  void release();

  Api* _api;
  std::weak_ptr<bool> _anchor;
  QString _path;
  std::shared_ptr<net::HttpTransport> _client;
  EventStream _inner;
  bool _started = false;
  bool _counted = false;
  bool _cancelled = false;
};

QCoro::Task<Record> Api::CountedSse::next() {
  if (!_started) {
    _started = true;
    if (_anchor.expired()) throw sessionClosed();
    _client = _api->stream;
    ++_api->_streamUses[_client];
    _counted = true;
    _inner = _api->_openSseStream(_client, _path);
  }
  Record record;
  std::exception_ptr error;
  bool serverError = false;
  try {
    record = co_await _inner.next();
  } catch (const ApiError&) {
    error = std::current_exception();
    serverError = true;
  } catch (...) {
    error = std::current_exception();
  }
  if (_cancelled) co_return std::nullopt;
  if (error) {
    failed(serverError);
    std::rethrow_exception(error);
  }
  if (!record) release();
  co_return record;
}

Record Api::CountedSse::take() {
  if (!_started || _cancelled) return std::nullopt;
  try {
    return _inner.take();
  } catch (const ApiError&) {
    failed(true);
    throw;
  } catch (...) {
    failed(false);
    throw;
  }
}

void Api::CountedSse::failed(bool serverError) {
  // Trouble below the HTTP level: later streams get a fresh client.
  if (!serverError) replaceClient();
  release();
}

void Api::CountedSse::replaceClient() {
  if (_anchor.expired() || !_api->_ownsStream || _api->stream != _client) return;
  try {
    if (auto fresh = _api->streamClient()) _api->stream = std::move(fresh);
  } catch (...) {
    // no new client: the old one stays current
    logDropped(lcArea(), "streamClient");
  }
}

void Api::CountedSse::release() {
  if (!_counted) return;
  _counted = false;
  if (_anchor.expired()) return;
  auto it = _api->_streamUses.find(_client);
  if (it == _api->_streamUses.end() || --it->second > 0) return;
  _api->_streamUses.erase(it);
  if (_api->stream == _client) return;
  try {
    _client->close();
  } catch (...) {
    // a failed close changes nothing for the Api
    logDropped(lcArea(), "closing a stream client");
  }
}

// ---------------------------------------------------------------------------

Api::EventStream Api::_openSseStream(std::shared_ptr<net::HttpTransport> client,
                                     const QString& path) {
  return EventStream(std::make_shared<OpenedSse>(this, std::move(client), path));
}

Api::EventStream Api::_sseStream(const QString& path) {
  return EventStream(std::make_shared<CountedSse>(this, path));
}

Api::EventStream Api::turnEvents(const QString& turnId) {
  return _sseStream(QStringLiteral("/v1/turns/") + pathSegment(turnId) + QStringLiteral("/stream"));
}

Api::EventStream Api::threadLiveEvents(const QString& threadId) {
  return _sseStream(QStringLiteral("/v1/threads/") + pathSegment(threadId) +
                    QStringLiteral("/live"));
}
