#include "api/login_api.h"

#include "api/api.h"
#include "api/api_error.h"
#include "core/errors.h"
#include "core/url_path.h"

struct LoginApi::Shared {
  std::shared_ptr<Api> api;
  QString provider;
  bool legacy = false;
};

namespace {

using Call = LoginApi::Call;

const QString kLegacy = QStringLiteral("/v1/admin/gemini");

QString methodOf(Call call) { return call == Call::status ? QStringLiteral("GET") : QStringLiteral("POST"); }

QString suffixOf(Call call) { return call == Call::code ? QStringLiteral("/code") : QString(); }

QString legacyPath(Call call) {
  switch (call) {
    case Call::status:
      return kLegacy;
    case Call::start:
      return kLegacy + QStringLiteral("/login");
    case Call::code:
      return kLegacy + QStringLiteral("/code");
  }
  return kLegacy;
}

Json objectOf(const Json& answer) {
  if (!answer.is_object()) throw FormatError("login: an answer that is not an object");
  return answer;
}

// Only "gemini" has older paths, and a server that turned the sign-in off says so.
bool movesToLegacy(const LoginApi::Shared& s, const ApiError& e) {
  return e.status == 404 && s.provider == QLatin1String("gemini") && !e.message.contains(QLatin1String("login_off"));
}

QCoro::Task<Json> run(std::shared_ptr<LoginApi::Shared> s, Call call, std::optional<Json> body) {
  if (!s->api) throw FormatError("login: no client");
  std::shared_ptr<Api> api = s->api;
  if (!s->legacy) {
    bool fallBack = false;
    try {
      auto current = api->call(methodOf(call), QStringLiteral("/v1/admin/login/") + pathSegment(s->provider) +
                                                   suffixOf(call), body);
      const Json answer = co_await std::move(current);
      co_return objectOf(answer);
    } catch (const ApiError& e) {
      if (!movesToLegacy(*s, e)) throw;
      fallBack = true;
    }
    if (fallBack) s->legacy = true;
  }
  auto older = api->call(methodOf(call), legacyPath(call), std::move(body));
  const Json answer = co_await std::move(older);
  co_return legacyLoginAnswer(objectOf(answer), call == Call::status);
}

QCoro::Task<> cancelCall(std::shared_ptr<LoginApi::Shared> s) {
  if (!s->api) co_return;
  std::shared_ptr<Api> api = s->api;
  try {
    auto del = api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/admin/login/") + pathSegment(s->provider));
    co_await std::move(del);
  } catch (const std::exception&) {
    // A cancel is a courtesy to the server: nothing waits for its outcome.
  }
}

}  // namespace

LoginApi::LoginApi(std::shared_ptr<Api> api, QString provider)
    : _s(std::make_shared<Shared>(Shared{std::move(api), std::move(provider), false})) {}

const QString& LoginApi::provider() const { return _s->provider; }

QString LoginApi::path() const { return QStringLiteral("/v1/admin/login/") + pathSegment(_s->provider); }

bool LoginApi::legacy() const { return _s->legacy; }

QCoro::Task<Json> LoginApi::status() const { return run(_s, Call::status, std::nullopt); }

QCoro::Task<Json> LoginApi::start(std::optional<Json> approval) const {
  Json body = Json::object();
  if (approval) body["approval"] = std::move(*approval);
  return run(_s, Call::start, std::move(body));
}

QCoro::Task<Json> LoginApi::code(QString code) const {
  Json body = Json::object();
  body["code"] = jsonValue(code);
  return run(_s, Call::code, std::move(body));
}

QCoro::Task<> LoginApi::cancel() const { return cancelCall(_s); }

Json legacyLoginAnswer(Json answer, bool status) {
  if (!answer.is_object()) return answer;
  const Json* state = jsonFind(answer, "state");
  if (!state) {
    if (status) answer["state"] = "idle";
    return answer;
  }
  if (*state == "connected") {
    answer["state"] = "done";
    answer["connected"] = true;
  } else if (*state == "error") {
    answer["state"] = "failed";
  }
  return answer;
}
