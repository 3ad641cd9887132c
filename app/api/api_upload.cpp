// Raw calls, the body that reports progress, and resumable uploads in pieces.

#include <QCoroTimer>
#include <QFile>
#include <QTimer>

#include "api/api.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "core/failures.h"

namespace {

constexpr qsizetype kSlice = 65536;
// Rounds in a row that leave an upload no further than it already was.
constexpr int kUploadStalls = 4;

bool isTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::HttpError& e) {
    return e.kind() == net::HttpErrorKind::TotalTimeout ||
           e.kind() == net::HttpErrorKind::ConnectTimeout;
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    // Any other failure is no timeout; the caller keeps it.
    return false;
  }
}

QCoro::Task<QByteArray> sliceOf(QByteArray bytes, qint64 start, qint64 end) {
  co_return bytes.mid(start, end - start);
}

// Gathers the chunks of one range; the stream goes (is cancelled) with it.
QCoro::Task<QByteArray> gather(ByteChunks chunks) {
  QByteArray all;
  for (auto it = co_await chunks.begin(); it != chunks.end(); co_await ++it) all.append(*it);
  co_return all;
}

ByteChunks readFileRange(QString path, qint64 start, qint64 end) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FileError("cannot open " + path.toStdString());
  if (!file.seek(start)) throw FileError("cannot seek in " + path.toStdString());
  for (qint64 at = start; at < end;) {
    QByteArray chunk = file.read(std::min<qint64>(kSlice, end - at));
    if (chunk.isEmpty()) throw FileError("cannot read " + path.toStdString());
    at += chunk.size();
    co_yield chunk;
  }
}

}  // namespace

std::exception_ptr pieceGivenUp(const std::exception_ptr& last) {
  if (isTimeout(last)) return std::make_exception_ptr(ApiError(408, QStringLiteral("timeout")));
  try {
    std::rethrow_exception(last);
  } catch (const ApiError&) {
    return last;
  } catch (const std::exception& e) {
    return std::make_exception_ptr(
        ApiError(0, QStringLiteral("piece: ") + QString::fromUtf8(e.what())));
  } catch (...) {
    // An unknown failure goes on to the caller as an ApiError.
    return std::make_exception_ptr(ApiError(0, QStringLiteral("piece: unknown error")));
  }
}

OpenRange fileRanges(QString path) {
  return [path](qint64 start, qint64 end) { return readFileRange(path, start, end); };
}

// ---------------------------------------------------------------------------
// Progress body

struct BytesWithProgress::Feed::State {
  QByteArray body;
  Progress onProgress;
  UploadCancel cancel;
  std::shared_ptr<net::RequestBody> stream = std::make_shared<net::RequestBody>();
  qsizetype handed = 0;    // bytes written into the stream
  qsizetype reported = 0;  // `handed` as last reported
  bool active = true;
  // The stream tells nobody when the connection takes a slice: look often.
  QTimer look;

  void stop() {
    active = false;
    look.stop();
  }

  void pump() {
    if (!active) return;
    if (cancel.cancelled()) return stop();  // the trigger aborts the request
    if (body.isEmpty()) {
      if (onProgress) onProgress(1.0);
      stream->finish();
      return stop();
    }
    if (handed > reported && stream->queuedBytes() == 0) {
      reported = handed;
      if (onProgress) onProgress(double(handed) / double(body.size()));
    }
    if (reported < handed) return;
    if (handed == body.size()) return stop();
    const qsizetype n = std::min(kSlice, body.size() - handed);
    stream->write(body.mid(handed, n));
    handed += n;
    if (handed == body.size()) stream->finish();
  }
};

BytesWithProgress::Feed::~Feed() {
  if (_st) _st->stop();
}

void BytesWithProgress::Feed::settle() {
  if (!_st) return;
  _st->pump();
  _st->stop();
}

BytesWithProgress::Feed BytesWithProgress::finalize(net::HttpRequest& request) const {
  auto st = std::make_shared<Feed::State>();
  st->body = body;
  st->onProgress = onProgress;
  st->cancel = cancel;
  request.stream = st->stream;
  request.contentLength = body.size();
  request.abort = cancel.trigger();
  QObject::connect(&st->look, &QTimer::timeout, [raw = st.get()] { raw->pump(); });
  st->look.start(1);
  st->pump();
  Feed feed;
  feed._st = std::move(st);
  return feed;
}

// ---------------------------------------------------------------------------
// Shared helpers of the transfers

QCoro::Task<Api::Answer> Api::_fetch(std::shared_ptr<net::HttpTransport> client,
                                     net::HttpRequest request, qint64 limit) {
  auto res = co_await client->send(std::move(request));
  Answer out;
  out.status = res->status();
  out.headers = res->headers();
  out.body = co_await _readAnswer(*res, limit);
  co_return out;
}

QCoro::Task<Api::Answer> Api::_timed(QCoro::Task<Answer> sending) {
  try {
    co_return co_await std::move(sending);
  } catch (const net::HttpError& e) {
    if (e.kind() == net::HttpErrorKind::TotalTimeout) throw ApiError(408, QStringLiteral("timeout"));
    throw;
  }
}

QByteArray Api::lenientUtf8(const QByteArray& body) { return QString::fromUtf8(body).toUtf8(); }

// ---------------------------------------------------------------------------
// Raw calls

QCoro::Task<Api::Answer> Api::raw(QString method, QString path, std::optional<QByteArray> body,
                                  Progress onProgress, std::optional<UploadCancel> cancel) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  const QUrl url = _uri(path);
  Retry401 retry;
  for (;;) {
    _requireAuth(gen);
    if (cancel) cancel->check(url);
    net::HttpRequest request;
    request.method = method.toUtf8();
    _aim(request, path);
    request.followRedirects = false;
    request.headers = _headersFor(method, path);
    BytesWithProgress::Feed feed;
    if (cancel) request.abort = cancel->trigger();
    if (body) {
      request.headers.emplace_back("Content-Type", "application/octet-stream");
      request.totalTimeout = transferTimeout;
      if (onProgress) {
        BytesWithProgress progress{*body, onProgress, cancel.value_or(UploadCancel())};
        feed = progress.finalize(request);
      } else {
        request.body = *body;
      }
    }
    auto sending = _timed(_fetch(client, std::move(request), answerLimit));
    const Answer answer = co_await std::move(sending);
    feed.settle();
    _requireAuth(gen);
    deviceProof->updateFromHeaders(answer.headers);
    if (answer.status >= 200 && answer.status <= 299) co_return answer;
    const QByteArray text = lenientUtf8(answer.body);
    if (answer.status != 401) throw ApiError(answer.status, errorDetail(text, answer.status));
    co_await _retryAfter401(text, answer.headers, gen, &retry);
  }
}

// ---------------------------------------------------------------------------
// Resumable uploads

QCoro::Task<Json> Api::uploadBytesResumable(QString name, QByteArray bytes, UploadCancel cancel,
                                            Progress onProgress) {
  const qint64 length = bytes.size();
  ReadPiece read = [bytes](qint64 start, qint64 end) { return sliceOf(bytes, start, end); };
  co_return co_await _uploadChunked(std::move(name), length, std::move(read), std::move(cancel),
                                    std::move(onProgress));
}

QCoro::Task<Json> Api::uploadStreamResumable(QString name, qint64 length, OpenRange openRange,
                                             UploadCancel cancel, Progress onProgress) {
  ReadPiece read = [openRange](qint64 start, qint64 end) { return gather(openRange(start, end)); };
  co_return co_await _uploadChunked(std::move(name), length, std::move(read), std::move(cancel),
                                    std::move(onProgress));
}

QCoro::Task<Json> Api::_uploadChunked(QString name, qint64 length, ReadPiece readPiece,
                                      UploadCancel cancel, Progress onProgress) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  cancel.check(_uri(QStringLiteral("/v1/uploads")));
  const Json opened = co_await call(QStringLiteral("POST"),
                                    QStringLiteral("/v1/uploads?size=") + QString::number(length));
  _requireAuth(gen);
  const Json session = jsonMap(opened);
  auto idAt = session.find("id");
  if (idAt == session.end() || idAt->is_null()) throw FormatError("upload session");
  const QString id = idAt->is_string() ? QString::fromStdString(idAt->get<std::string>())
                                       : QString::fromStdString(idAt->dump());
  const QString base = QStringLiteral("/v1/uploads/") + pathSegment(id);

  PieceSize piece(80000, 900000);
  PieceClient pieces(pieceClient);
  qint64 offset = 0;
  // A server that keeps answering without taking the upload further gives
  // up after a few rounds.
  qint64 furthest = 0;
  int stalls = 0;
  bool first = true;
  while (offset < length) {
    if (offset > furthest) {
      furthest = offset;
      stalls = 0;
    } else if (!first && ++stalls > kUploadStalls) {
      throw ApiError(502, QStringLiteral("upload_failed"));
    }
    first = false;
    _requireAuth(gen);
    cancel.check(_uri(base));
    QByteArray bytes = co_await readPiece(offset, std::min(offset + piece.size, length));
    const qint64 start = offset;
    int failures = 0;
    for (;;) {
      std::exception_ptr error;
      qint64 received = 0;
      try {
        _requireAuth(gen);
        received = co_await _uploadPiece(id, start, bytes, cancel, pieces);
      } catch (...) {
        error = std::current_exception();
      }
      if (!error && (received < 0 || received > length))
        error = std::make_exception_ptr(FormatError("upload piece reply"));
      if (!error) {
        piece.passed();
        _requireAuth(gen);
        if (length >= 1 && onProgress) onProgress(double(received) / double(length));
        offset = received;
        break;
      }
      _requireAuth(gen);
      if (isRequestAborted(error)) std::rethrow_exception(error);
      std::optional<qint64> resumeAt;
      if (const auto e = failureAs<ApiError>(error)) {
        if (e->message.startsWith(QLatin1String("bad_offset:"))) {
          bool ok = false;
          const qint64 at = e->message.mid(11).trimmed().toLongLong(&ok);
          resumeAt = ok ? at : start;
          if (*resumeAt < 0 || *resumeAt > length) throw FormatError("upload offset");
        }
      }
      if (resumeAt) {
        offset = *resumeAt;
        break;
      }
      piece.failed();
      if (piece.size < bytes.size()) bytes.truncate(qsizetype(piece.size));
      if (++failures > 6) std::rethrow_exception(pieceGivenUp(error));
      if (uploadRetryWait) {
        auto wait = uploadRetryWait(retryUnit * failures);
        co_await std::move(wait);
      } else {
        co_await QCoro::sleepFor(retryUnit * failures);
      }
      cancel.check(_uri(base));
    }
  }
  pieces.reset();

  _requireAuth(gen);
  cancel.check(_uri(base + QStringLiteral("/finish")));
  const Json finished = co_await call(
      QStringLiteral("POST"), base + QStringLiteral("/finish?name=") + queryComponent(name));
  _requireAuth(gen);
  co_return jsonMap(finished);
}

QCoro::Task<qint64> Api::_uploadPiece(QString id, qint64 offset, QByteArray bytes,
                                      UploadCancel cancel, PieceClient& client) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  const QString path = QStringLiteral("/v1/uploads/") + pathSegment(id) +
                       QStringLiteral("?offset=") + QString::number(offset);
  Retry401 retry;
  try {
    while (!_stale(gen)) {
      net::HttpRequest request = _transferRequest(QStringLiteral("PUT"), path);
      request.abort = cancel.trigger();
      request.headers.emplace_back("Content-Type", "application/octet-stream");
      request.body = bytes;
      const Answer answer = co_await _fetch(client.get(), std::move(request), answerLimit);
      _requireAuth(gen);
      deviceProof->updateFromHeaders(answer.headers);
      const QByteArray text = lenientUtf8(answer.body);
      if (answer.status == 401) {
        client.reset();
        co_await _retryAfter401(text, answer.headers, gen, &retry);
        continue;
      }
      if (answer.status == 200) {
        const Json reply =
            jsonParse(answer.body);
        auto received = reply.is_object() ? reply.find("received") : reply.end();
        if (!reply.is_object() || received == reply.end() || !received->is_number_integer())
          throw FormatError("upload piece reply");
        co_return received->get<qint64>();
      }
      throw ApiError(answer.status, errorDetail(text, answer.status));
    }
  } catch (...) {
    client.reset();
    throw;
  }
  throw ApiError(401, QStringLiteral("session_closed"));
}

QCoro::Task<> Api::_retryAfter401(QByteArray text, net::HttpHeaders headers, quint64 gen,
                                  Retry401* state, std::function<QCoro::Task<bool>()> renew) {
  const bool again =
      co_await _again401(std::move(text), std::move(headers), gen, state, true, std::move(renew));
  if (!again) throw ApiError(401, QStringLiteral("unauthenticated"));
}
