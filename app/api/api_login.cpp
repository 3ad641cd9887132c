// Sign-in: password, the code step, and passkey approval by QR code.

#include "core/js_text.h"
#include "api/api.h"
#include "api/human_error.h"
#include "core/failures.h"

namespace {

const QString kLoginPath = QStringLiteral("/v1/auth/login");
const QString kTotpPath = QStringLiteral("/v1/auth/login/totp");
const QString kQrRefreshPath = QStringLiteral("/v1/auth/login/passkey/qr-refresh");
const QString kQrPollPath = QStringLiteral("/v1/auth/login/passkey/qr-poll");
constexpr std::chrono::seconds kSignInLimit{45};


Json parseBody(const QByteArray& body) {
  return jsonParse(body);
}

[[noreturn]] void throwAnswer(const Api::Answer& answer) {
  const QByteArray utf8 = decodeBody(answer.body, answer.headers).toUtf8();
  throw ApiError(answer.status, Api::errorDetail(utf8, answer.status), Api::errorExtra(utf8));
}

// A matrix cell is dark when it is 1, true or "1".
bool darkCell(const Json& cell) {
  if (cell.is_boolean()) return cell.get<bool>();
  if (cell.is_number()) return cell == Json(1);
  return cell.is_string() && cell.get<std::string>() == "1";
}

}  // namespace

PasskeyQr PasskeyQr::fromJson(const Json& answer) {
  PasskeyQr qr;
  const auto id = jsonString(answer, "qr_id");
  const auto token = jsonString(answer, "initiator_token");
  qr.link = jsonString(answer, "qr_url").value_or(QString());
  if (jsonPresent(answer, "qr_svg") && !jsonString(answer, "qr_svg")) throw FormatError("qr");
  qint64 size = 0;
  if (const Json* matrix = jsonFind(answer, "qr_matrix")) {
    if (matrix->is_object()) {
      const auto side = jsonWhole(*matrix, "size");
      const auto modules = jsonString(*matrix, "modules");
      if (side && modules) {
        size = *side;
        qr.modules = *modules;
      }
    } else if (matrix->is_array() && !matrix->empty()) {
      bool rows = true;
      QString modules;
      for (const Json& row : *matrix) {
        if (!row.is_array()) {
          rows = false;
          break;
        }
        for (const Json& cell : row) modules += darkCell(cell) ? u'1' : u'0';
      }
      if (rows) {
        size = qint64(matrix->size());
        qr.modules = modules;
      }
    }
  }
  if (!id || !token || size <= 0 || size > 10000 || qr.modules.size() != size * size)
    throw FormatError("qr");
  qr.qrId = *id;
  qr.initiatorToken = *token;
  qr.size = int(size);
  return qr;
}

PasskeyChallenge PasskeyChallenge::fromJson(const Json& answer) {
  bool rp = jsonString(answer, "rp_id").has_value();
  if (!rp && !jsonPresent(answer, "rp_id")) {
    if (const Json* key = jsonFind(answer, "publicKey")) rp = jsonString(*key, "rpId").has_value();
  }
  const Json* qr = jsonFind(answer, "qr");
  if (!rp || !qr || !qr->is_object()) throw FormatError("passkey");
  PasskeyChallenge challenge;
  challenge.qr = PasskeyQr::fromJson(*qr);
  return challenge;
}

std::optional<SecondFactor> parseSecondFactor(const Json& answer) {
  if (const Json* kind = jsonFind(answer, "second_factor")) {
    const auto ticket = jsonNonEmpty(answer, "ticket");
    const std::string k = kind->is_string() ? kind->get<std::string>() : std::string();
    if ((k != "totp" && k != "passkey") || !ticket) throw FormatError("second factor");
    SecondFactor factor{*ticket, std::nullopt};
    if (k == "passkey") factor.passkey = PasskeyChallenge::fromJson(answer);
    return factor;
  }
  if (jsonString(answer, "access_token") &&
      (jsonString(answer, "refresh_token") || jsonTrue(answer, "cookie")))
    return std::nullopt;
  throw FormatError("login reply");
}

QString passkeyError(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    static const std::pair<const char*, const char16_t*> kTexts[] = {
        {"totp_required", u"Введите код из приложения-аутентификатора"},
        {"totp_invalid", u"Неверный код из приложения-аутентификатора"},
        {"invalid_ticket", u"Время на подтверждение истекло. Войдите снова"},
        {"too_many_attempts", u"Слишком много попыток. Подождите немного"},
    };
    for (const auto& [code, text] : kTexts)
      if (e->message == QLatin1String(code)) return QString::fromUtf16(text);
  }
  return humanError(error);
}

quint64 Api::_startSignIn() {
  ++_authGen;
  _closed = false;
  _loggingOut.forget();
  _renewing.forget();
  renewOffline = false;
  accessToken.reset();
  return _authGen;
}

QCoro::Task<Api::Answer> Api::_signInPost(quint64 gen, QString path, Json body,
                                          net::HttpHeaders headers) {
  _requireAuth(gen);
  const std::chrono::milliseconds limit = kSignInLimit;
  auto posting = _timed(_authPost(path, std::move(body), limit, std::move(headers)));
  const Answer answer = co_await std::move(posting);
  _requireAuth(gen);
  deviceProof->updateFromHeaders(answer.headers);
  co_return answer;
}

QCoro::Task<> Api::_takeTokens(quint64 gen, Json answer) {
  const auto access = jsonString(answer, "access_token");
  if (!access) throw FormatError("login reply");
  co_await _saveRefresh(_extractRefreshMarker(answer));
  _requireAuth(gen);
  accessToken = *access;
}

QCoro::Task<std::optional<SecondFactor>> Api::login(QString username, QString password) {
  const quint64 gen = _startSignIn();
  co_await deviceProof->ensureLoaded();
  _requireAuth(gen);
  const QString name = jsTrim(username);
  Json body = Json::object();
  body["username"] = name.toStdString();
  body["password"] = password.toStdString();
  const Json meta = DeviceProof::clientMeta();
  for (const char* key : {"device", "platform", "os_version"}) body[key] = meta[key];
  if (auto v = DeviceProof::effectiveAppVersion()) body["app_version"] = v->toStdString();
  body["app_build"] = appinfo::kBuild;
  const bool stored = deviceProof->persisted;
  if (stored) body["device_pubkey"] = deviceProof->publicKey().toStdString();
  auto proof = [&] {
    net::HttpHeaders h;
    if (stored)
      h.emplace_back("X-Device-Proof",
                     deviceProof->signRequest("POST", kLoginPath, name.toLower()).toUtf8());
    return h;
  };

  net::HttpHeaders headers = proof();
  Answer answer = co_await _signInPost(gen, kLoginPath, body, std::move(headers));
  if (answer.status == 401 && errorDetail(answer.body, 401) == QLatin1String("device_clock_skew")) {
    _syncServerTime(answer.headers, errorExtra(answer.body));
    headers = proof();
    answer = co_await _signInPost(gen, kLoginPath, body, std::move(headers));
  }
  if (answer.status != 200) throwAnswer(answer);
  const Json reply = parseBody(answer.body);
  std::optional<SecondFactor> factor = parseSecondFactor(reply);
  if (factor) co_return factor;
  co_await _takeTokens(gen, reply);
  co_return std::nullopt;
}

QCoro::Task<> Api::loginTotp(QString ticket, QString code, bool recovery) {
  const quint64 gen = _startSignIn();
  co_await deviceProof->ensureLoaded();
  _requireAuth(gen);
  Json body = Json::object();
  body["ticket"] = ticket.toStdString();
  body[recovery ? "recovery_code" : "code"] = code.toStdString();
  net::HttpHeaders none;
  const Answer answer = co_await _signInPost(gen, kTotpPath, std::move(body), std::move(none));
  if (answer.status != 200) throwAnswer(answer);
  co_await _takeTokens(gen, parseBody(answer.body));
}

net::HttpHeaders Api::_ticketProof(const QString& path, const QString& ticket) {
  if (!deviceProof->hasSeed()) deviceProof->ensureSyncSeed();
  net::HttpHeaders h;
  h.emplace_back("X-Device-Proof", deviceProof->signRequest("POST", path, ticket).toUtf8());
  return h;
}

QCoro::Task<PasskeyQr> Api::passkeyQrRefresh(QString ticket) {
  const quint64 gen = _authGen;
  co_await deviceProof->ensureLoaded();
  _requireAuth(gen);
  Json body = Json::object();
  body["ticket"] = ticket.toStdString();
  net::HttpHeaders proof = _ticketProof(kQrRefreshPath, ticket);
  const Answer answer = co_await _signInPost(gen, kQrRefreshPath, std::move(body), std::move(proof));
  if (answer.status != 200) throwAnswer(answer);
  co_return PasskeyQr::fromJson(parseBody(answer.body));
}

QCoro::Task<PasskeyPoll> Api::passkeyQrPoll(QString ticket, QString qrId, QString initiatorToken) {
  const quint64 gen = _authGen;
  co_await deviceProof->ensureLoaded();
  _requireAuth(gen);
  Json body = Json::object();
  body["ticket"] = ticket.toStdString();
  body["qr_id"] = qrId.toStdString();
  body["initiator_token"] = initiatorToken.toStdString();
  net::HttpHeaders proof = _ticketProof(kQrPollPath, ticket);
  const Answer answer = co_await _signInPost(gen, kQrPollPath, std::move(body), std::move(proof));
  if (answer.status != 200) throwAnswer(answer);
  const Json reply = parseBody(answer.body);
  PasskeyPoll poll;
  if (const Json* status = jsonFind(reply, "status")) poll.status = jsonTextForm(*status);
  poll.expiresIn = jsonWhole(reply, "expires_in");
  if (poll.status == QLatin1String("approved")) co_await _takeTokens(gen, reply);
  co_return poll;
}
