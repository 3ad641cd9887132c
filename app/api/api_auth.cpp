// Sign-in tokens: the stored refresh marker, renewal one at a time, sign-out.

#include "api/api.h"
#include "core/async_timeout.h"
#include "api/human_error.h"
#include "platform/secrets.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.api")

namespace {

QString refreshKey(const QString& server) { return QStringLiteral("refresh.") + server; }
QString revealKey(const QString& server) { return QStringLiteral("reveal.") + server; }
QString cookieKey(const QString& server) { return QStringLiteral("cookie.") + server; }

}  // namespace

QString Api::_extractRefreshMarker(const Json& answer) {
  if (answer.is_object()) {
    auto token = answer.find("refresh_token");
    if (token != answer.end() && token->is_string())
      return QString::fromStdString(token->get<std::string>());
    auto cookie = answer.find("cookie");
    if (cookie != answer.end() && cookie->is_boolean() && cookie->get<bool>())
      return QString::fromLatin1(kCookieMarker);
  }
  throw FormatError("login reply");
}

QCoro::Task<> Api::_saveRefresh(std::optional<QString> marker) {
  if (lendAccess) co_return;
  co_await _secrets->write(refreshKey(server), std::move(marker));
}

QCoro::Task<std::optional<QString>> Api::_refreshToken() {
  if (lendAccess) co_return std::nullopt;
  co_return co_await _secrets->read(refreshKey(server));
}

QCoro::Task<bool> Api::hasSession() {
  if (lendAccess) co_return true;
  auto token = co_await _refreshToken();
  co_return token.has_value();
}

bool Api::_refusedSession(const Answer& answer) {
  if (answer.status == 401) return true;
  if (answer.status != 422) return false;
  const Json j = jsonParseOrDiscarded(answer.body);
  if (!j.is_object()) return false;
  auto detail = j.find("detail");
  if (detail == j.end() || !detail->is_array()) return false;
  for (const Json& item : *detail) {
    if (!item.is_object()) continue;
    auto loc = item.find("loc");
    if (loc == item.end() || !loc->is_array()) continue;
    for (const Json& part : *loc)
      if (part.is_string() && part.get<std::string>() == "refresh_token") return true;
  }
  return false;
}

// Cookie mode: the server keeps the refresh token in a cookie of its own. The
// cookies it sets on auth answers live in the secure store with the marker.
QCoro::Task<> Api::_keepCookies(const net::HttpHeaders& headers) {
  if (lendAccess) co_return;
  std::optional<Json> jar;
  for (const auto& [name, value] : headers) {
    if (name != "set-cookie") continue;
    if (!jar) {
      auto stored = co_await _secrets->read(cookieKey(server));
      jar = stored ? jsonParseOrDiscarded(*stored) : Json::object();
      if (!jar->is_object()) jar = Json::object();
    }
    const QList<QByteArray> attrs = value.split(';');
    const QByteArray pair = attrs.value(0).trimmed();
    const qsizetype eq = pair.indexOf('=');
    if (eq <= 0) continue;
    const std::string cname = pair.left(eq).trimmed().toStdString();
    const std::string cvalue = pair.mid(eq + 1).trimmed().toStdString();
    bool expired = cvalue.empty();
    for (const QByteArray& a : attrs.mid(1)) {
      const QByteArray t = a.trimmed().toLower();
      if (t.startsWith("max-age=") && t.mid(8).toLongLong() <= 0) expired = true;
    }
    if (expired)
      jar->erase(cname);
    else
      (*jar)[cname] = cvalue;
  }
  if (!jar) co_return;
  std::optional<QString> text;
  if (!jar->empty()) text = QString::fromStdString(jar->dump());
  try {
    co_await _secrets->write(cookieKey(server), text);
  } catch (...) {
    // the marker stays; the next auth answer sets the cookie again
    logDropped(lcArea(), "keeping the session cookie");
  }
}

QCoro::Task<std::optional<QString>> Api::_cookieHeader() {
  if (lendAccess) co_return std::nullopt;
  auto stored = co_await _secrets->read(cookieKey(server));
  if (!stored) co_return std::nullopt;
  const Json jar = jsonParseOrDiscarded(*stored);
  if (!jar.is_object() || jar.empty()) co_return std::nullopt;
  QStringList parts;
  for (auto it = jar.begin(); it != jar.end(); ++it)
    if (it.value().is_string())
      parts << QString::fromStdString(it.key() + "=" + it.value().get<std::string>());
  if (parts.isEmpty()) co_return std::nullopt;
  co_return parts.join(QStringLiteral("; "));
}

QCoro::Task<Api::Answer> Api::_authPost(QString path, Json body, std::chrono::milliseconds limit,
                                        net::HttpHeaders headers) {
  net::HttpRequest request;
  request.method = "POST";
  _aim(request, path);
  request.headers.emplace_back("Content-Type", "application/json");
  for (auto& h : headers) request.headers.push_back(std::move(h));
  if (auto cookie = co_await _cookieHeader()) request.headers.emplace_back("Cookie", cookie->toUtf8());
  request.body = QByteArray::fromStdString(body.dump());
  Answer answer = co_await _send(std::move(request), limit);
  co_await _keepCookies(answer.headers);
  co_return answer;
}

QCoro::Task<Renewed> Api::renew() {
  if (_closed) co_return Renewed::none;
  const quint64 gen = _authGen;
  std::function<QCoro::Task<Renewed>()> start = [this, gen] { return _renewTask(gen); };
  co_return co_await _renewing.run(std::move(start));
}

QCoro::Task<Renewed> Api::_renewTask(quint64 gen) {
  renewOffline = false;
  try {
    if (lendAccess) co_return co_await _renewChild(gen);
    co_return co_await _renewMain(gen);
  } catch (...) {
    logDropped(lcArea(), "renewing the session");
    if (!_stale(gen)) renewOffline = true;
  }
  co_return Renewed::offline;
}

QCoro::Task<Renewed> Api::_renewMain(quint64 gen) {
  std::optional<QString> token = co_await _refreshToken();
  // Another instance on this data folder may have renewed with the stored
  // token meanwhile: a refusal of it is only a lost session once the store
  // holds no newer one.
  for (int round = 0;; ++round) {
    if (_stale(gen) || !token) co_return Renewed::none;
    platform::Secrets& secrets = *_secrets;
    // In cookie mode the marker stays; the cookie jar is what renews.
    const bool cookieMode = *token == QLatin1String(kCookieMarker);
    std::optional<QString> sentJar;
    if (cookieMode) sentJar = co_await secrets.read(cookieKey(server));
    const Renewed outcome = co_await _renewWith(gen, *token);
    if (outcome != Renewed::refused) co_return outcome;
    std::optional<QString> stored = co_await secrets.reread(refreshKey(server));
    bool newer = stored && *stored != *token;
    if (stored && !newer && cookieMode) newer = co_await secrets.reread(cookieKey(server)) != sentJar;
    if (_stale(gen)) co_return Renewed::none;
    if (newer && round < 2) {
      qCInfo(lcArea()) << "the stored session was renewed by another instance; taking it";
      token = std::move(stored);
      continue;
    }
    // Only the refused token is deleted, never a newer one of another instance.
    if (stored && !newer) co_await _saveRefresh(std::nullopt);
    if (!_stale(gen)) accessToken.reset();
    co_return Renewed::refused;
  }
}

QCoro::Task<Renewed> Api::_renewWith(quint64 gen, QString token) {
  const bool cookieMode = token == QLatin1String(kCookieMarker);
  co_await deviceProof->ensureLoaded();
  if (_stale(gen)) co_return Renewed::none;

  Json body = Json::object();
  if (!cookieMode) body["refresh_token"] = token.toStdString();
  const Json meta = DeviceProof::clientMeta();
  for (const char* key : {"platform", "os_version", "device"}) body[key] = meta[key];
  if (auto v = DeviceProof::effectiveAppVersion()) body["app_version"] = v->toStdString();
  body["app_build"] = appinfo::kBuild;
  if (deviceProof->persisted) body["device_pubkey"] = deviceProof->publicKey().toStdString();

  const QString path = QStringLiteral("/v1/auth/refresh");
  auto headersNow = [&] {
    net::HttpHeaders h;
    if (deviceProof->hasSeed()) {
      const QString signedToken = cookieMode ? QStringLiteral("cookie") : token;
      h.emplace_back("X-Device-Proof", deviceProof->signRequest("POST", path, signedToken).toUtf8());
    }
    return h;
  };
  net::HttpHeaders proof = headersNow();
  Answer answer = co_await _authPost(path, body, std::chrono::seconds(20), std::move(proof));
  if (_stale(gen)) co_return Renewed::none;
  deviceProof->updateFromHeaders(answer.headers);
  if (answer.status == 401 && errorDetail(answer.body, 401) == QLatin1String("device_clock_skew")) {
    _syncServerTime(answer.headers, errorExtra(answer.body));
    proof = headersNow();
    answer = co_await _authPost(path, body, std::chrono::seconds(20), std::move(proof));
    if (_stale(gen)) co_return Renewed::none;
    deviceProof->updateFromHeaders(answer.headers);
  }
  if (answer.status == 200) {
    const Json reply =
        jsonParse(answer.body);
    if (!reply.is_object()) throw FormatError("refresh reply");
    auto access = reply.find("access_token");
    if (access == reply.end() || !access->is_string()) throw FormatError("refresh reply");
    const QString fresh = QString::fromStdString(access->get<std::string>());
    co_await _saveRefresh(_extractRefreshMarker(reply));
    if (_stale(gen)) co_return Renewed::none;
    accessToken = fresh;
    co_return Renewed::yes;
  }
  if (_refusedSession(answer)) co_return Renewed::refused;
  renewOffline = true;
  co_return Renewed::offline;
}

QCoro::Task<Renewed> Api::_renewChild(quint64 gen) {
  auto lend = lendAccess;
  auto lent = lend(accessToken);
  LendRecord record = co_await withTimeout(std::move(lent), std::chrono::seconds(45));
  if (_stale(gen)) co_return Renewed::none;
  if (record.how == Renewed::yes && record.access) {
    accessToken = record.access;
    co_return Renewed::yes;
  }
  if (record.how == Renewed::none || record.how == Renewed::refused) co_return record.how;
  renewOffline = true;
  co_return Renewed::offline;
}

QCoro::Task<bool> Api::refresh() { co_return (co_await renew()) == Renewed::yes; }

QCoro::Task<bool> Api::_refreshFor(quint64 generation) {
  _requireAuth(generation);
  const bool ok = co_await refresh();
  _requireAuth(generation);
  if (ok || !renewOffline) co_return ok;
  throw ApiError(503, QStringLiteral("offline"));
}

QCoro::Task<> Api::forgetAuth() {
  ++_authGen;
  _closed = true;
  _renewing.forget();
  accessToken.reset();
  renewOffline = false;
  onSessionLost = nullptr;
  _resetMediaClient();
  if (lendAccess) co_return;
  // Held here: the deletions run on even if the session goes meanwhile.
  const std::shared_ptr<platform::Secrets> secrets = _secrets;
  // Both deletions are queued at once; the store runs them in order.
  auto refreshGone = secrets->write(refreshKey(server), std::nullopt);
  auto revealGone = secrets->write(revealKey(server), std::nullopt);
  auto cookieGone = secrets->write(cookieKey(server), std::nullopt);
  std::exception_ptr first;
  for (auto* task : {&refreshGone, &revealGone, &cookieGone}) {
    try {
      co_await std::move(*task);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

QCoro::Task<> Api::logout() {
  if (lendAccess) {
    co_await forgetAuth();
    co_return;
  }
  std::function<QCoro::Task<bool>()> start = [this] { return _logoutTask(); };
  co_await _loggingOut.run(std::move(start));
}

QCoro::Task<bool> Api::_logoutTask() {
  // The request is made now, while the token and the proof are still there.
  net::HttpRequest request;
  request.method = "POST";
  _aim(request, QStringLiteral("/v1/auth/logout"));
  request.headers = _headersFor(QStringLiteral("POST"), QStringLiteral("/v1/auth/logout"));
  if (auto cookie = co_await _cookieHeader()) request.headers.emplace_back("Cookie", cookie->toUtf8());
  auto told = [](Api* self, net::HttpRequest req) -> QCoro::Task<> {
    try {
      co_await self->_send(std::move(req), std::chrono::seconds(45));
    } catch (...) {
      // the local sign-out stands whatever the server says
      logDropped(lcArea(), "POST /v1/auth/logout");
    }
  };
  auto telling = told(this, std::move(request));
  std::exception_ptr failed;
  try {
    co_await forgetAuth();
  } catch (...) {
    failed = std::current_exception();
  }
  co_await std::move(telling);
  if (failed) std::rethrow_exception(failed);
  co_return true;
}

void Api::signedIn(const QString& access) {
  ++_authGen;
  _closed = false;
  renewOffline = false;
  _renewing.forget();
  _loggingOut.forget();
  accessToken = access;
}

QCoro::Task<> Api::changePassword(QString current, QString next) {
  std::optional<Json> body =
      Json{{"current_password", current.toStdString()}, {"new_password", next.toStdString()}};
  const QString method = QStringLiteral("POST");
  const QString path = QStringLiteral("/v1/auth/password");
  co_await call(method, path, std::move(body));
}
