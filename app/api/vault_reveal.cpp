#include "api/vault_reveal.h"

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/secrets.h"
#include "core/failures.h"

QCoro::Task<bool> DeviceBiometrics::available() { co_return false; }

QCoro::Task<bool> DeviceBiometrics::confirm(QString) { co_return false; }

VaultReveal::VaultReveal(std::shared_ptr<Api> api, std::shared_ptr<DeviceBiometrics> biometrics)
    : _api(std::move(api)), _biometrics(std::move(biometrics)) {}

QString VaultReveal::_slot() const { return QStringLiteral("reveal.") + _api->server; }

QCoro::Task<QString> VaultReveal::_reveal(QString id, Json body) {
  std::shared_ptr<Api> api = _api;
  const QString path = QStringLiteral("/v1/vault/") + pathSegment(id) + QStringLiteral("/reveal");
  auto task = api->call(QStringLiteral("POST"), path, std::move(body));
  const Json answer = co_await std::move(task);
  const std::optional<QString> value = jsonString(answer, "value");
  if (!value) throw FormatError("value");
  co_return *value;
}

QCoro::Task<QString> VaultReveal::byPassword(QString id, QString password, bool remember,
                                             std::optional<QString> code) {
  std::shared_ptr<Api> api = _api;
  std::optional<QString> totp;
  if (code) {
    const QString trimmed = jsTrim(*code);
    if (!trimmed.isEmpty()) totp = trimmed;
  }
  Json body = Json::object();
  body["password"] = password.toStdString();
  if (totp) body["totp_code"] = totp->toStdString();
  if (remember) {
    auto issue = api->call(QStringLiteral("POST"), QStringLiteral("/v1/vault/reveal-key"), body);
    const Json issued = co_await std::move(issue);
    const std::optional<QString> issuedKey = jsonNonEmpty(issued, "reveal_key");
    if (!issuedKey) throw FormatError("reveal key");
    const QString key = *issuedKey;
    auto keep = api->secrets()->write(_slot(), key);
    co_await std::move(keep);
    Json byKey = Json::object();
    byKey["reveal_key"] = key.toStdString();
    auto reveal = _reveal(id, std::move(byKey));
    co_return co_await std::move(reveal);
  }
  auto reveal = _reveal(id, std::move(body));
  co_return co_await std::move(reveal);
}

QCoro::Task<std::optional<QString>> VaultReveal::byBiometrics(QString id, QString name) {
  std::shared_ptr<Api> api = _api;
  std::shared_ptr<DeviceBiometrics> biometrics = _biometrics;
  const QString slot = _slot();
  const std::shared_ptr<platform::Secrets> secrets = api->secrets();
  auto read = secrets->read(slot);
  const std::optional<QString> key = co_await std::move(read);
  if (!key) co_return std::nullopt;
  auto canTask = biometrics->available();
  if (!co_await std::move(canTask)) co_return std::nullopt;
  auto confirmTask = biometrics->confirm(QStringLiteral("Показать «") + name + QStringLiteral("»"));
  if (!co_await std::move(confirmTask)) co_return std::nullopt;
  Json body = Json::object();
  body["reveal_key"] = key->toStdString();
  bool refused = false;
  try {
    auto reveal = _reveal(id, std::move(body));
    QString value = co_await std::move(reveal);
    co_return value;
  } catch (const ApiError& e) {
    if (e.status != 403) throw;
    refused = true;
  }
  if (refused) {
    auto forget = secrets->write(slot, std::nullopt);
    co_await std::move(forget);
  }
  co_return std::nullopt;
}

// The server's own words for a value it cannot decrypt; its message is then
// the text to show.
constexpr char16_t kUndecryptable[] = u"не расшифровывается";

QString revealError(std::exception_ptr error) {
  if (!error) return QStringLiteral("Не получилось показать значение. ") + humanError(error);
  if (const auto e = failureAs<ApiError>(error)) {
    static const std::pair<const char*, const char*> kTable[] = {
        {"wrong_password", "Неверный пароль"},
        {"totp_required", "Введите код из приложения-аутентификатора."},
        {"totp_invalid", "Неверный код из приложения"},
        {"too_many_attempts", "Слишком много неверных попыток. Подождите 10 минут."},
        {"no_value", "У этой записи нет значения"},
        {"not_found", "Запись не найдена"},
        {"passkey_stepup_required", "Подтвердите ключом Passkey"},
    };
    for (const auto& [code, text] : kTable)
      if (e->message == QLatin1String(code)) return QString::fromUtf8(text);
    if (e->message.contains(QStringView(kUndecryptable))) return e->message;
  }
  return QStringLiteral("Не получилось показать значение. ") + humanError(error);
}
