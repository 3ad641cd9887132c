#include "api/phone_api.h"

#include <QHash>
#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "core/errors.h"
#include "core/js_text.h"
#include "core/url_path.h"

namespace {

QCoro::Task<Json> objectCall(std::shared_ptr<Api> api, QString method, QString path,
                             std::optional<Json> body = std::nullopt) {
  if (!api) throw FormatError("phone: no client");
  auto call = api->call(std::move(method), std::move(path), std::move(body));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw FormatError("phone: an answer that is not an object");
  co_return answer;
}

QString callPath(const QString& id) { return PhoneApi::path() + QStringLiteral("/calls/") + pathSegment(id); }

}  // namespace

Json phoneSaveBody(const PhoneSettings& s) {
  Json b = Json::object();
  b["ws_url"] = jsonValue(s.wsUrl);
  b["domain"] = jsonValue(s.domain);
  b["login"] = jsonValue(s.login);
  b["auth_user"] = jsonValue(s.authUser);
  if (!s.password.isEmpty()) b["password"] = jsonValue(s.password);
  b["caller_number"] = jsonValue(s.callerNumber);
  b["stun"] = jsonValue(s.stun);
  b["enabled"] = s.enabled;
  b["max_minutes"] = s.maxMinutes;
  b["voice_provider"] = jsonValue(s.voiceProvider);
  return b;
}

QCoro::Task<Json> PhoneApi::phoneState() const { return objectCall(_api, QStringLiteral("GET"), path()); }

QCoro::Task<Json> PhoneApi::phoneSave(PhoneSettings settings) const {
  return objectCall(_api, QStringLiteral("PUT"), path(), phoneSaveBody(settings));
}

QCoro::Task<Json> PhoneApi::phoneCheck() const {
  return objectCall(_api, QStringLiteral("POST"), path() + QStringLiteral("/check"));
}

QCoro::Task<QList<Json>> PhoneApi::phoneCalls() const {
  auto get = objectCall(_api, QStringLiteral("GET"), path() + QStringLiteral("/calls?limit=20"));
  const Json answer = co_await std::move(get);
  co_return phoneCallItems(answer);
}

QCoro::Task<Json> PhoneApi::phoneCall(QString id) const {
  return objectCall(_api, QStringLiteral("GET"), callPath(id));
}

QCoro::Task<bool> PhoneApi::phoneHangup(QString id) const {
  std::shared_ptr<Api> api = _api;
  if (!api) throw FormatError("phone: no client");
  auto post = api->call(QStringLiteral("POST"), callPath(id) + QStringLiteral("/hangup"));
  const Json answer = co_await std::move(post);
  co_return phoneHangupDone(answer);
}

QCoro::Task<Json> PhoneApi::phoneDisconnect() const { return objectCall(_api, QStringLiteral("DELETE"), path()); }

QList<Json> phoneCallItems(const Json& answer) {
  QList<Json> out;
  if (const Json* items = jsonFind(answer, "items"); items && items->is_array())
    for (const Json& item : *items)
      if (item.is_object()) out << item;
  return out;
}

bool phoneHangupDone(const Json& answer) {
  if (!answer.is_object()) return true;
  const Json* ok = jsonFind(answer, "ok");
  return !(ok && ok->is_boolean() && !ok->get<bool>());
}

QStringList phoneVoiceProviders() {
  return {QStringLiteral("xai"), QStringLiteral("gemini"), QStringLiteral("openai"), QStringLiteral("auto")};
}

QString phoneVoiceProviderLabel(const QString& value) {
  if (value == QLatin1String("gemini")) return QStringLiteral("Gemini 4 Live");
  if (value == QLatin1String("openai")) return QStringLiteral("ChatGPT Realtime");
  if (value == QLatin1String("auto")) return QStringLiteral("Как у помощника");
  return QStringLiteral("Grok Voice");
}

QString phoneVoiceProviderNote(const QString& value) {
  if (value == QLatin1String("gemini")) return QStringLiteral("Быстрый отклик, резерв — ChatGPT Realtime");
  if (value == QLatin1String("openai")) return QStringLiteral("По подписке ChatGPT, резерв — Gemini 4 Live");
  if (value == QLatin1String("auto")) return QStringLiteral("Тот же порядок моделей, что в живом разговоре");
  if (value == QLatin1String("xai")) return QStringLiteral("Лучшее выполнение задач, резерв — Gemini 4 Live");
  return {};
}

QString normalizePhoneVoiceProvider(const Json& value) {
  if (!value.is_string()) return QStringLiteral("xai");
  const QString v = jsTrim(jsonQString(value));
  return phoneVoiceProviders().contains(v) ? v : QStringLiteral("xai");
}

QString phoneCheckText(const QString& code, const QString& text) {
  static const QHash<QString, QString> texts = {
      {QStringLiteral("ok"), QStringLiteral("АТС приняла регистрацию")},
      {QStringLiteral("auth"), QStringLiteral("Неверный логин или пароль")},
      {QStringLiteral("network"), QStringLiteral("Не удалось подключиться к серверу АТС")},
      {QStringLiteral("timeout"), QStringLiteral("АТС не ответила вовремя")},
      {QStringLiteral("rejected"), QStringLiteral("АТС отклонила регистрацию")},
      {QStringLiteral("busy"), QStringLiteral("Идёт звонок — проверить можно после него")},
      {QStringLiteral("not_configured"), QStringLiteral("Телефония не настроена")},
      {QStringLiteral("unavailable"), QStringLiteral("Телефония на сервере не запущена")},
  };
  if (auto it = texts.find(code); it != texts.end()) return *it;
  const QString own = jsTrim(text);
  return own.isEmpty() ? QStringLiteral("Проверка не прошла") : own;
}

std::optional<PhoneFieldError> phoneFieldError(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    if (e.status != 422) return std::nullopt;
    static const QList<std::pair<QString, QString>> fields = {
        {QStringLiteral("ws_url"), QStringLiteral("Адрес WebSocket: нужен wss://…")},
        {QStringLiteral("domain"), QStringLiteral("SIP-домен указан неверно")},
        {QStringLiteral("login"), QStringLiteral("Логин указан неверно")},
        {QStringLiteral("auth_user"), QStringLiteral("Логин авторизации указан неверно")},
        {QStringLiteral("password"), QStringLiteral("Пароль указан неверно или слишком длинный")},
        {QStringLiteral("caller_number"), QStringLiteral("Номер должен состоять из цифр, например 79250000000")},
        {QStringLiteral("stun"), QStringLiteral("STUN-сервер: формат stun:host:3478")},
        {QStringLiteral("max_minutes"), QStringLiteral("Длительность звонка — от 1 до 30 минут")},
        {QStringLiteral("voice_provider"), QStringLiteral("Голосовая модель указана неверно")},
    };
    const QString message = jsTrim(e.message);
    for (const auto& [key, text] : fields)
      if (message == QStringLiteral("invalid_") + key) return PhoneFieldError{key, text};
    return std::nullopt;
  } catch (const std::exception&) {
    // Only the server's refusals name a field.
    return std::nullopt;
  }
}

QString formatRuPhone(const QString& text) {
  QString digits;
  for (QChar c : text)
    if (c >= u'0' && c <= u'9') digits += c;
  if (digits.size() == 11 && (digits[0] == u'7' || digits[0] == u'8')) digits.remove(0, 1);
  else if (digits.size() != 10) return text;
  return QStringLiteral("+7 (") + digits.mid(0, 3) + QStringLiteral(") ") + digits.mid(3, 3) + u'-' + digits.mid(6, 2) +
         u'-' + digits.mid(8, 2);
}

QString phoneDuration(const Json& value) {
  // Rounded half away from zero; beyond a century of talk the count is held.
  double d = value.is_number() ? value.get<double>() : 0.0;
  if (!std::isfinite(d)) d = 0.0;
  d = std::clamp(d, -3.2e9, 3.2e9);
  const qint64 secs = qint64(std::round(d));
  if (secs < 60) return QString::number(secs) + QStringLiteral(" с");
  return QString::number(secs / 60) + QStringLiteral(" мин ") + QStringLiteral("%1").arg(secs % 60, 2, 10, QChar(u'0')) +
         QStringLiteral(" с");
}

QString phoneStatusText(const QString& status) {
  if (status == QLatin1String("calling")) return QStringLiteral("Набор номера");
  if (status == QLatin1String("ringing")) return QStringLiteral("Идут гудки");
  if (status == QLatin1String("talking")) return QStringLiteral("Разговор");
  if (status == QLatin1String("ended")) return QStringLiteral("Завершён");
  if (status == QLatin1String("failed")) return QStringLiteral("Не состоялся");
  return {};
}

QString phoneEndCauseText(const QString& cause, const QString& status) {
  static const QHash<QString, QString> texts = {
      {QStringLiteral("remote_bye"), QStringLiteral("Собеседник положил трубку")},
      {QStringLiteral("local_bye"), QStringLiteral("Агент завершил разговор")},
      {QStringLiteral("limit"), QStringLiteral("Достигнут лимит времени")},
      {QStringLiteral("silence"), QStringLiteral("Долгая тишина на линии")},
      {QStringLiteral("hold"), QStringLiteral("Долго играла музыка или сигнал (ожидание)")},
      {QStringLiteral("busy"), QStringLiteral("Занято")},
      {QStringLiteral("no_answer"), QStringLiteral("Не ответили")},
      {QStringLiteral("unreachable"), QStringLiteral("Абонент недоступен")},
      {QStringLiteral("cancelled"), QStringLiteral("Отменён")},
      {QStringLiteral("bad_number"), QStringLiteral("Номер не существует")},
      {QStringLiteral("forbidden"), QStringLiteral("АТС не разрешила звонок")},
      {QStringLiteral("declined"), QStringLiteral("Собеседник отклонил")},
      {QStringLiteral("unavailable"), QStringLiteral("АТС или оператор недоступны")},
      {QStringLiteral("rejected"), QStringLiteral("Отклонён АТС")},
      {QStringLiteral("network"), QStringLiteral("Обрыв связи с АТС")},
      {QStringLiteral("timeout"), QStringLiteral("АТС не ответила")},
      {QStringLiteral("media"), QStringLiteral("Не соединился звук")},
      {QStringLiteral("voice"), QStringLiteral("Голосовая модель недоступна")},
      {QStringLiteral("error"), QStringLiteral("Ошибка")},
  };
  if (auto it = texts.find(cause); it != texts.end()) return *it;
  return phoneStatusText(status);
}

QString phoneCallProviderLabel(const Json& value) {
  if (!value.is_string()) return {};
  const QString v = jsTrim(jsonQString(value));
  if (v == QLatin1String("gemini")) return QStringLiteral("Gemini 4 Live");
  if (v == QLatin1String("openai")) return QStringLiteral("ChatGPT");
  if (v == QLatin1String("xai")) return QStringLiteral("Grok");
  return {};
}
