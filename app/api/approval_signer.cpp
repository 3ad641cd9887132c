#include "api/approval_signer.h"

#include "api/api.h"
#include "api/human_error.h"
#include "core/sha256.h"
#include "core/url_path.h"
#include "platform/method_channel.h"
#include "platform/secrets.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.api")

namespace {

const QString kChannel = QStringLiteral("kavri/approval");

Json nameArg(const QString& name) {
  Json arg = Json::object();
  arg["name"] = name.toStdString();
  return arg;
}

}  // namespace

QCoro::Task<QString> NativeDeviceKey::create(QString name) {
  auto task =
      platform::MethodChannels::instance().call(kChannel, QStringLiteral("create"), nameArg(name));
  const Json answer = co_await std::move(task);
  if (!answer.is_string() || answer.get_ref<const std::string&>().empty())
    throw FormatError("public key");
  co_return QString::fromStdString(answer.get<std::string>());
}

QCoro::Task<> NativeDeviceKey::remove(QString name) {
  try {
    auto task = platform::MethodChannels::instance().call(kChannel, QStringLiteral("delete"),
                                                          nameArg(name));
    co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "removing a device key");
  }
}

QCoro::Task<QString> NativeDeviceKey::sign(QString name, QString message, QString reason) {
  Json arg = nameArg(name);
  arg["message"] = message.toStdString();
  arg["reason"] = reason.toStdString();
  std::optional<bool> cancelled;
  Json answer;
  try {
    auto task =
        platform::MethodChannels::instance().call(kChannel, QStringLiteral("sign"), std::move(arg));
    answer = co_await std::move(task);
  } catch (const platform::PlatformError& e) {
    cancelled = e.code == QLatin1String("invalidated") || e.code == QLatin1String("no_key");
  }
  if (cancelled) throw ApprovalCancelled(*cancelled);
  if (!answer.is_string()) throw FormatError("signature");
  co_return QString::fromStdString(answer.get<std::string>());
}

ApprovalSigner::ApprovalSigner(std::shared_ptr<Api> api, QString accountId,
                               std::shared_ptr<NativeDeviceKey> key)
    : _api(std::move(api)), _accountId(std::move(accountId)), _key(std::move(key)) {}

QString ApprovalSigner::_slot() const {
  return QStringLiteral("approval.") + _api->server + u'.' + _accountId;
}

QString ApprovalSigner::_name() const {
  Sha256 hash;
  hash.addData((_api->server + u'\n' + _accountId).toUtf8());
  return QString::fromLatin1(hash.hexResult().left(16));
}

QCoro::Task<std::optional<QString>> ApprovalSigner::keyId() {
  auto task = _api->secrets()->read(_slot());
  std::optional<QString> id = co_await std::move(task);
  if (id && id->isEmpty()) id.reset();
  co_return id;
}

QCoro::Task<> ApprovalSigner::enroll(QString password, QString deviceName) {
  if (_accountId.isEmpty()) throw ApprovalNoAccount();
  std::shared_ptr<Api> api = _api;
  std::shared_ptr<NativeDeviceKey> key = _key;
  const QString name = _name();
  const QString slot = _slot();
  auto create = key->create(name);
  const QString publicKey = co_await std::move(create);
  std::exception_ptr failed;
  try {
    Json body = Json::object();
    body["password"] = password.toStdString();
    body["public_key"] = publicKey.toStdString();
    body["device"] = deviceName.toStdString();
    auto post =
        api->call(QStringLiteral("POST"), QStringLiteral("/v1/approvals/keys"), std::move(body));
    const Json answer = co_await std::move(post);
    const std::optional<QString> id = jsonNonEmpty(answer, "id");
    if (!id) throw FormatError("approval key id");
    auto keep = api->secrets()->write(slot, *id);
    co_await std::move(keep);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    auto undo = key->remove(name);
    co_await std::move(undo);
    std::rethrow_exception(failed);
  }
}

QCoro::Task<> ApprovalSigner::remove(QString password, QString keyId) {
  std::shared_ptr<Api> api = _api;
  Json body = Json::object();
  body["password"] = password.toStdString();
  const QString path =
      QStringLiteral("/v1/approvals/keys/") + pathSegment(keyId) + QStringLiteral("/remove");
  auto post = api->call(QStringLiteral("POST"), path, std::move(body));
  co_await std::move(post);
  auto kept = this->keyId();
  const std::optional<QString> mine = co_await std::move(kept);
  if (mine && *mine == keyId) {
    auto forget = forgetHere();
    co_await std::move(forget);
  }
}

QCoro::Task<std::optional<Json>> ApprovalSigner::approve(QString challengePath, QString reason) {
  std::shared_ptr<Api> api = _api;
  auto kept = keyId();
  const std::optional<QString> id = co_await std::move(kept);
  if (!id) co_return std::nullopt;
  auto post = api->call(QStringLiteral("POST"), challengePath);
  const Json challenge = co_await std::move(post);
  const std::optional<QString> challengeId = jsonNonEmpty(challenge, "id");
  const std::optional<QString> message = jsonString(challenge, "message");
  if (!challengeId || !message) throw FormatError("approval challenge");
  std::exception_ptr failed;
  bool reset = false;
  QString signature;
  try {
    auto sign = _key->sign(_name(), *message, reason);
    signature = co_await std::move(sign);
  } catch (const ApprovalCancelled& e) {
    reset = e.reset;
    failed = std::current_exception();
  }
  if (failed) {
    if (reset) {
      auto forget = forgetHere();
      co_await std::move(forget);
    }
    std::rethrow_exception(failed);
  }
  Json out = Json::object();
  out["challenge_id"] = challengeId->toStdString();
  out["key_id"] = id->toStdString();
  out["signature"] = signature.toStdString();
  co_return out;
}

QCoro::Task<> ApprovalSigner::forgetHere() {
  std::shared_ptr<NativeDeviceKey> key = _key;
  const QString name = _name();
  auto clear = _api->secrets()->write(_slot(), std::nullopt);
  co_await std::move(clear);
  auto drop = key->remove(name);
  co_await std::move(drop);
}

QString approvalError(std::exception_ptr error) {
  if (!error) return humanError(error);
  if (const auto e = failureAs<ApprovalCancelled>(error)) {
    return e->reset ? QStringLiteral(
                         "Отпечатки на устройстве изменились, ключ подтверждения сброшен. "
                         "Добавьте устройство заново.")
                   : QStringLiteral("Подтверждение отменено");
  } else if (failureAs<ApprovalNoAccount>(error)) {
    return QStringLiteral("Аккаунт ещё загружается. Попробуйте через пару секунд.");
  } else if (const auto e = failureAs<ApiError>(error)) {
    static const std::pair<const char*, const char*> kTable[] = {
        {"approval_required",
         "Нужно подтверждение отпечатком. Добавьте это устройство в Настройки → Аккаунт."},
        {"approval_expired", "Время на подтверждение вышло. Нажмите ещё раз."},
        {"approval_stale", "Ветка изменилась после запроса. Нажмите ещё раз."},
        {"approval_key_unknown", "Это устройство убрано из подтверждений. Добавьте его заново."},
        {"approval_signature", "Подпись не принята. Нажмите ещё раз."},
        {"approval_invalid", "Подпись не принята. Нажмите ещё раз."},
        {"approval_used", "Подпись не принята. Нажмите ещё раз."},
        {"wrong_password", "Неверный пароль"},
        {"too_many_attempts", "Слишком много неверных попыток. Подождите 10 минут."},
        {"too_many_keys", "Уже 10 устройств. Уберите лишнее."},
    };
    for (const auto& [code, text] : kTable)
      if (e->message == QLatin1String(code)) return QString::fromUtf8(text);
  }
  return humanError(error);
}
