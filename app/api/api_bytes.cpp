// Byte calls in one request each (recorded speech up, synthesised speech and
// capped downloads down) and the headers of players and sockets that open
// their own connections.

#include "api/api.h"
#include "core/async_timeout.h"
#include "core/url_path.h"

namespace {

bool is2xx(int status) { return status >= 200 && status <= 299; }

}  // namespace

QCoro::Task<Json> Api::callBytes(QString path, QByteArray bytes, QString contentType) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  Retry401 retry;
  Answer answer;
  for (;;) {
    _requireAuth(gen);
    net::HttpRequest request = _transferRequest(QStringLiteral("POST"), path);
    request.headers.emplace_back("Content-Type", contentType.toUtf8());
    request.body = bytes;
    auto sending = _timed(_fetch(client, std::move(request), answerLimit));
    answer = co_await std::move(sending);
    _requireAuth(gen);
    deviceProof->updateFromHeaders(answer.headers);
    if (answer.status != 401) break;
    const QByteArray text = decodeBody(answer.body, answer.headers).toUtf8();
    const bool again = co_await _again401(text, answer.headers, gen, &retry);
    if (!again) break;
  }
  _requireAuth(gen);
  if (is2xx(answer.status)) {
    const QByteArray text = lenientUtf8(answer.body);
    if (text.isEmpty()) co_return Json();
    co_return jsonParse(text);
  }
  const QByteArray text = decodeBody(answer.body, answer.headers).toUtf8();
  throw ApiError(answer.status, errorDetail(text, answer.status), errorExtra(text));
}

QCoro::Task<QByteArray> Api::postOctets(QString path, QByteArray payload, qint64 limit) {
  const quint64 gen = authGeneration();
  _requireAuth(gen);
  Retry401 retry;
  for (;;) {
    net::HttpRequest request = _transferRequest(QStringLiteral("POST"), path);
    // The bytes go as they are: the server reads the body, not its type.
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.body = payload;
    std::shared_ptr<net::HttpTransport> transport = client;
    auto sending = transport->send(std::move(request));
    std::shared_ptr<net::HttpResponse> res = co_await std::move(sending);
    _requireAuth(gen);
    deviceProof->updateFromHeaders(res->headers());
    const int status = res->status();
    if (status < 200 || status > 299) {
      auto reading = _readAnswer(*res, answerLimit);
      const QByteArray raw = co_await std::move(reading);
      _requireAuth(gen);
      const QByteArray text = decodeBody(raw, res->headers()).toUtf8();
      if (status == 401) {
        auto retrying = _again401(text, res->headers(), gen, &retry);
        const bool again = co_await std::move(retrying);
        if (again) continue;
      }
      throw ApiError(status, errorDetail(text, status), errorExtra(text));
    }
    auto reading = _readAnswer(*res, limit);
    QByteArray body = co_await std::move(reading);
    _requireAuth(gen);
    co_return body;
  }
}

QCoro::Task<std::shared_ptr<net::HttpResponse>> Api::_bytesHead(quint64 gen, QByteArray method,
                                                                QString path, QByteArray body,
                                                                bool json, PieceClient& client) {
  _requireAuth(gen);
  Retry401 retry;
  while (!_stale(gen)) {
    client.reset();  // each attempt on a client of its own
    net::HttpRequest request;
    request.method = method;
    _aim(request, path);
    request.followRedirects = false;
    request.headers = _headersFor(QString::fromLatin1(method), path, json);
    request.body = body;
    auto sending = client.get()->send(std::move(request));
    auto res = co_await withTimeout(std::move(sending), transferTimeout);
    _requireAuth(gen);
    deviceProof->updateFromHeaders(res->headers());
    if (res->status() != 401) co_return res;
    auto reading = _readAnswer(*res, answerLimit);
    const QByteArray raw = co_await withTimeout(std::move(reading), transferTimeout);
    _requireAuth(gen);
    const QByteArray text = decodeBody(raw, res->headers()).toUtf8();
    co_await _retryAfter401(text, res->headers(), gen, &retry);
  }
  throw ApiError(401, QStringLiteral("session_closed"));
}

QCoro::Task<std::optional<QByteArray>> Api::_readCapped(quint64 gen, net::HttpResponse& res,
                                                        qint64 limit) {
  QByteArray all;
  for (;;) {
    auto reading = res.read();
    auto chunk = co_await withTimeout(std::move(reading), transferTimeout);
    if (!chunk) break;
    _requireAuth(gen);
    all.append(*chunk);
    if (all.size() > limit) co_return std::nullopt;
  }
  co_return all;
}

QCoro::Task<QByteArray> Api::postBytes(Json request) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  PieceClient pieces(pieceClient);
  const QByteArray payload = QByteArray::fromStdString(request.dump());
  auto res = co_await _bytesHead(gen, "POST", QStringLiteral("/v1/tts"), payload, true, pieces);
  if (!is2xx(res->status())) {
    auto reading = _readAnswer(*res, answerLimit);
    const QByteArray raw = co_await withTimeout(std::move(reading), transferTimeout);
    const QByteArray text = decodeBody(raw, res->headers()).toUtf8();
    throw ApiError(res->status(), errorDetail(text, res->status()));
  }
  auto audio = co_await _readCapped(gen, *res, kSpeechLimit);
  if (!audio) throw ApiError(413, QStringLiteral("too_big"));
  _requireAuth(gen);
  co_return std::move(*audio);
}

QCoro::Task<std::optional<QByteArray>> Api::downloadUpTo(QString path, qint64 limit) {
  const quint64 gen = _authGen;
  _requireAuth(gen);
  PieceClient pieces(pieceClient);
  const QByteArray noBody;
  auto head = _bytesHead(gen, "GET", path, noBody, false, pieces);
  auto res = co_await std::move(head);
  if (!is2xx(res->status())) throw ApiError(res->status(), QStringLiteral("download failed"));
  bool known = false;
  const qint64 declared = res->header("content-length").toLongLong(&known);
  if (known && declared > limit) co_return std::nullopt;
  auto bytes = co_await _readCapped(gen, *res, limit);
  if (!bytes) co_return std::nullopt;
  _requireAuth(gen);
  co_return bytes;
}

net::HttpHeaders Api::mediaHeaders() {
  if (!accessToken) return {};
  if (!deviceProof->hasSeed()) deviceProof->ensureSyncSeed();
  net::HttpHeaders h;
  h.emplace_back("Authorization", ("Bearer " + *accessToken).toUtf8());
  h.emplace_back("X-Device-Proof", deviceProof->signMedia(*accessToken).toUtf8());
  if (auto v = DeviceProof::effectiveAppVersion())
    h.emplace_back("X-Kavri-App-Version", v->toUtf8());
  h.emplace_back("X-App-Build", QByteArray::number(appinfo::kBuild));
  return h;
}

Api::SocketTarget Api::socketTarget(const QString& path) {
  const QByteArray wire = wirePath(path.startsWith(u'/') ? path : QStringLiteral("/") + path);
  const QUrl base(server);
  QByteArray url = base.scheme() == QLatin1String("http") ? "ws://" : "wss://";
  url += base.authority(QUrl::FullyEncoded).toUtf8() + wire;
  SocketTarget target{std::move(url), {}};
  if (!accessToken) return target;
  if (!deviceProof->hasSeed()) deviceProof->ensureSyncSeed();
  // The proof signs the path without its query, as the server reads it.
  const qsizetype query = wire.indexOf('?');
  const QString signedPath = QString::fromLatin1(query < 0 ? wire : wire.left(query));
  net::HttpHeaders& h = target.headers;
  h.emplace_back("Authorization", ("Bearer " + *accessToken).toUtf8());
  h.emplace_back("X-Device-Proof", deviceProof->signRequest(QStringLiteral("GET"), signedPath, *accessToken).toUtf8());
  if (auto v = DeviceProof::effectiveAppVersion())
    h.emplace_back("X-Kavri-App-Version", v->toUtf8());
  h.emplace_back("X-App-Build", QByteArray::number(appinfo::kBuild));
  return target;
}
