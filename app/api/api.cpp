#include "api/api.h"

#include <QStringDecoder>

#include "net/entry_route.h"
#include "platform/secrets.h"
#include "api/human_error.h"
#include "api/rich_features.h"
#include "core/url_path.h"

std::shared_ptr<net::HttpTransport> createDefaultHttpClient() {
  return net::EntryRoute::instance().client();
}

std::shared_ptr<net::HttpTransport> createDefaultStreamClient() {
  return net::EntryRoute::instance().client();
}

QString decodeBody(const QByteArray& body, const net::HttpHeaders& headers) {
  QByteArray charset;
  for (const auto& [name, value] : headers) {
    if (name != "content-type") continue;
    for (const QByteArray& part : value.split(';')) {
      const QByteArray p = part.trimmed();
      if (p.toLower().startsWith("charset=")) charset = p.mid(8).trimmed().replace('"', "");
    }
    break;
  }
  if (!charset.isEmpty()) {
    QStringDecoder decoder(charset.constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromUtf8(body);
}

struct Api::Made {
  std::vector<std::weak_ptr<net::HttpTransport>> clients;
  bool closed = false;

  std::shared_ptr<net::HttpTransport> add(std::shared_ptr<net::HttpTransport> c) {
    if (!c) return c;
    if (closed) {
      c->close(true);
      return c;
    }
    std::erase_if(clients, [](const std::weak_ptr<net::HttpTransport>& w) { return w.expired(); });
    clients.push_back(c);
    return c;
  }

  static HttpClientFactory owning(std::shared_ptr<Made> made, HttpClientFactory make) {
    return [made = std::move(made), make = std::move(make)] { return made->add(make()); };
  }

  void closeAll() {
    closed = true;
    // Resumed requests may make or drop clients meanwhile.
    for (const auto& w : std::exchange(clients, {}))
      if (auto c = w.lock()) c->close(true);
  }
};

Api::Api(const QString& serverAddress, std::shared_ptr<platform::Secrets> secrets, ApiOptions options)
    : server(platform::canonicalServerUrl(serverAddress)), _secrets(std::move(secrets)) {
  if (!_secrets) qFatal("an Api needs the secrets of its session");
  _made = std::make_shared<Made>();
  client = options.client ? options.client : _made->add(createDefaultHttpClient());
  pieceClient = Made::owning(_made, options.pieceClient ? options.pieceClient
                                                        : HttpClientFactory(createDefaultHttpClient));
  streamClient = Made::owning(_made, options.streamClient ? options.streamClient
                                                          : HttpClientFactory(createDefaultStreamClient));
  _ownsStream = !options.stream;
  stream = options.stream ? options.stream : streamClient();
  deviceProof = options.deviceProof ? options.deviceProof : std::make_shared<DeviceProof>(server, _secrets->store());
  if (options.streamSilence) streamSilence = *options.streamSilence;
}

Api::~Api() { close(); }

void Api::close() {
  _closed = true;
  ++_authGen;
  _made->closeAll();
}

QUrl Api::_uri(const QString& path) const { return QUrl(server + path); }

void Api::_aim(net::HttpRequest& request, const QString& path) const {
  // Requests often go to the path of the one before: the parsed address is kept.
  if (_aimed.url.isEmpty() || path != _aimed.path || server != _aimed.server) {
    _aimed.url = _uri(path);
    // The server's own path, if it has one, comes first.
    const qsizetype slash = server.indexOf(u'/', server.indexOf(QLatin1String("//")) + 2);
    _aimed.target = (slash < 0 ? QByteArray() : wirePath(server.mid(slash))) + wirePath(path);
    _aimed.server = server;
    _aimed.path = path;
  }
  request.url = _aimed.url;
  request.target = _aimed.target;
}

net::HttpRequest Api::_transferRequest(const QString& method, const QString& path) {
  net::HttpRequest request;
  request.method = method.toUtf8();
  _aim(request, path);
  request.followRedirects = false;
  request.totalTimeout = transferTimeout;
  request.headers = _headersFor(method, path);
  return request;
}

void Api::_requireAuth(quint64 generation) const {
  if (_closed || _authGen != generation) throw ApiError(401, QStringLiteral("session_closed"));
}

net::HttpHeaders Api::_headersFor(const QString& method, const QString& path, bool json) {
  static const QByteArray build = QByteArray::number(appinfo::kBuild);
  net::HttpHeaders h;
  h.reserve(7);
  const bool token = accessToken.has_value();
  if (token && !deviceProof->hasSeed()) deviceProof->ensureSyncSeed();
  if (token) {
    if (*accessToken != _bearerFor || _bearer.isEmpty()) {
      _bearerFor = *accessToken;
      _bearer = ("Bearer " + *accessToken).toUtf8();
    }
    h.emplace_back(QByteArrayLiteral("Authorization"), _bearer);
  }
  if (token && deviceProof->hasSeed()) {
    const qsizetype query = path.indexOf(u'?');
    const QStringView bare = query < 0 ? QStringView(path) : QStringView(path).left(query);
    h.emplace_back(QByteArrayLiteral("X-Device-Proof"),
                   deviceProof->requestProof(method, bare, *accessToken));
  }
  if (json) h.emplace_back(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
  h.emplace_back(QByteArrayLiteral("X-KAVRI-Clock"), DeviceProof::clockHeaderValue());
  h.emplace_back(QByteArrayLiteral("X-KAVRI-Rich"), richFeaturesHeader());
  if (token) {
    if (const QByteArray& v = DeviceProof::appVersionHeader(); !v.isEmpty())
      h.emplace_back(QByteArrayLiteral("X-Kavri-App-Version"), v);
    h.emplace_back(QByteArrayLiteral("X-App-Build"), build);
  }
  return h;
}

QString Api::errorDetail(const QByteArray& body, int status) {
  const Json j = jsonParseOrDiscarded(body);
  if (j.is_object()) {
    auto it = j.find("detail");
    if (it != j.end() && it->is_string()) return QString::fromStdString(it->get<std::string>());
  }
  return QStringLiteral("http_") + QString::number(status);
}

std::optional<Json> Api::errorExtra(const QByteArray& body) {
  Json j = jsonParseOrDiscarded(body);
  if (j.is_object()) return j;
  return std::nullopt;
}

void Api::_syncServerTime(const net::HttpHeaders& headers, const std::optional<Json>& body) {
  deviceProof->updateFromHeaders(headers);
  if (!body || !body->is_object()) return;
  auto it = body->find("server_time");
  if (it == body->end()) return;
  if (it->is_number()) {
    if (auto v = jsonWhole(*it)) deviceProof->updateServerTime(*v);
  } else if (it->is_string()) {
    bool ok = false;
    const qint64 v = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) deviceProof->updateServerTime(v);
  }
}

QCoro::Task<Api::Answer> Api::_send(net::HttpRequest request, std::chrono::milliseconds limit) {
  request.followRedirects = false;
  request.totalTimeout = limit;
  auto fetching = _fetch(client, std::move(request), answerLimit);
  co_return co_await std::move(fetching);
}

QCoro::Task<bool> Api::_again401(QByteArray text, net::HttpHeaders headers, quint64 gen,
                                 Retry401* state, bool mayRenew,
                                 std::function<QCoro::Task<bool>()> renew) {
  if (!state->skewRetried && errorDetail(text, 401) == QLatin1String("device_clock_skew")) {
    _syncServerTime(headers, errorExtra(text));
    state->skewRetried = true;
    co_return true;
  }
  if (!mayRenew || state->renewed) co_return false;
  if (state->sentKnown && accessToken && state->sentWith != accessToken) {
    state->renewed = true;
    co_return true;
  }
  bool fresh = false;
  if (renew) {
    auto renewing = renew();
    fresh = co_await std::move(renewing);
  } else {
    fresh = co_await _refreshFor(gen);
  }
  state->renewed = true;
  co_return fresh;
}

QCoro::Task<QByteArray> Api::_readAnswer(net::HttpResponse& res, qint64 limit) {
  bool known = false;
  const qint64 declared = res.header("content-length").toLongLong(&known);
  if (known && declared > limit) throw FormatError("answer over the size limit");
  QByteArray all;
  // What the server declares is only a hint: room for at most one piece.
  constexpr qint64 kAhead = 1024 * 1024;
  if (known && declared > 0) all.reserve(qsizetype(std::min(declared, kAhead)));
  while (auto chunk = co_await res.read()) {
    if (chunk->size() > limit - all.size()) throw FormatError("answer over the size limit");
    all.append(*chunk);
  }
  co_return all;
}

QCoro::Task<Json> Api::call(QString method, QString path, std::optional<Json> body,
                             std::shared_ptr<net::AbortTrigger> abort) {
  const Presence here(*this);
  const quint64 gen = _authGen;
  _requireAuth(gen);
  const bool json = body.has_value();
  const QByteArray payload = json ? QByteArray::fromStdString(body->dump()) : QByteArray();
  const QByteArray verb = method.toUtf8();
  Retry401 retry;
  Answer answer;
  for (;;) {
    _requireAuth(gen);
    // A child window signs with its server's stored key, not a fresh one the
    // server never saw.
    if (lendAccess && accessToken && !deviceProof->hasSeed()) {
      auto loading = deviceProof->ensureLoaded();
      co_await std::move(loading);
      here.require();
      _requireAuth(gen);
    }
    net::HttpRequest request;
    request.method = verb;
    _aim(request, path);
    request.headers = _headersFor(method, path, json);
    if (json) request.body = payload;
    request.followRedirects = false;
    request.totalTimeout = callTimeout;
    request.abort = abort;
    retry.sentWith = accessToken;
    retry.sentKnown = true;
    try {
      auto fetching = _fetch(client, std::move(request), answerLimit);
      answer = co_await std::move(fetching);
    } catch (const net::HttpError& e) {
      // A closed or released Api ends its calls as a closed session.
      here.require();
      _requireAuth(gen);
      if (e.kind() == net::HttpErrorKind::TotalTimeout) throw ApiError(408, QStringLiteral("timeout"));
      throw;
    }
    here.require();
    _requireAuth(gen);
    deviceProof->updateFromHeaders(answer.headers);
    if (answer.status != 401) break;
    const QByteArray utf8 = decodeBody(answer.body, answer.headers).toUtf8();
    const bool again = co_await _again401(utf8, answer.headers, gen, &retry,
                                          path != QLatin1String("/v1/auth/login"));
    here.require();
    if (!again) break;
  }
  _requireAuth(gen);
  if (answer.status == 401 && !renewOffline && onSessionLost) onSessionLost();
  if (answer.status >= 200 && answer.status <= 299) {
    if (answer.body.isEmpty()) co_return Json();
    co_return jsonParse(answer.body);
  }
  const QByteArray utf8 = decodeBody(answer.body, answer.headers).toUtf8();
  const QString message = errorDetail(utf8, answer.status);
  if (answer.status == 403 && message == QLatin1String("share_inactive") && onShareClosed)
    onShareClosed(path);
  throw ApiError(answer.status, message, errorExtra(utf8));
}
