#include "browser/browser_engine.h"

#include <cmath>

#include "browser/web_engine.h"
#include "core/json.h"

namespace browser {

BrowserValue BrowserValue::copyWith(const Change& c) const {
  BrowserValue v = *this;
  if (c.url) v.url = *c.url;
  if (c.title) v.title = *c.title;
  if (c.loading) v.loading = *c.loading;
  if (c.canBack) v.canBack = *c.canBack;
  if (c.canForward) v.canForward = *c.canForward;
  if (c.error) v.error = *c.error;
  if (c.errorReason) v.errorReason = *c.errorReason;
  if (c.errorUrl) v.errorUrl = *c.errorUrl;
  if (c.clearError) v.error = v.errorReason = v.errorUrl = std::nullopt;
  return v;
}

void BrowserEngine::dispose() { _disposed = true; }

void BrowserEngine::_set(const BrowserValue& value) {
  if (_disposed) return;
  _value = value;
  Q_EMIT changed();
}

std::optional<QString> scriptResultText(const ScriptValue& result) {
  QString text;
  if (std::holds_alternative<std::monostate>(result)) return std::nullopt;
  if (const auto* s = std::get_if<QString>(&result)) {
    text = *s;
  } else if (const auto* d = std::get_if<double>(&result)) {
    text = (std::isfinite(*d) && *d == std::floor(*d) && std::fabs(*d) < 1e15) ? QString::number(qint64(*d))
                                                                              : QString::number(*d, 'g', 17);
  } else {
    text = std::get<bool>(result) ? QStringLiteral("true") : QStringLiteral("false");
  }
  if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"')) {
    const Json decoded = jsonParseOrDiscarded(text.toUtf8());
    if (decoded.is_string()) text = QString::fromStdString(decoded.get<std::string>());
  }
  if (text == QLatin1String("null")) return std::nullopt;
  return text;
}

QString describeLoadError(const QString& rawText, const std::optional<QString>& kind) {
  const QString raw = rawText.toUpper();
  auto has = [&raw](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (raw.contains(QLatin1String(w))) return true;
    return false;
  };
  auto is = [&kind](const char* word) { return kind && *kind == QLatin1String(word); };
  if (has({"INTERNET_DISCONNECTED", "NOT CONNECTED TO THE INTERNET", "OFFLINE"}))
    return QStringLiteral("Нет подключения к интернету");
  if (has({"CERT", "SSL", "SECURE CONNECTION"}) || is("failedSslHandshake"))
    return QStringLiteral("Проблема с сертификатом безопасности сайта: соединение небезопасно");
  if (has({"NAME_NOT_RESOLVED", "HOSTNAME", "HOST COULD NOT BE FOUND"}) || is("hostLookup"))
    return QStringLiteral("Адрес сайта не найден — проверьте, как он написан");
  if (has({"TIMED_OUT", "TIMED OUT"}) || is("timeout")) return QStringLiteral("Сайт слишком долго не отвечает");
  if (has({"CONNECTION_REFUSED", "CONNECTION_RESET", "CONNECTION_CLOSED"}) || is("connect"))
    return QStringLiteral("Не удалось подключиться к сайту: он недоступен или закрыт");
  if (has({"CONNECTION_LOST"}) || is("io")) return QStringLiteral("Соединение прервалось");
  if (is("redirectLoop") || has({"REDIRECT"})) return QStringLiteral("Слишком много перенаправлений");
  if (is("badUrl")) return QStringLiteral("Неверный адрес страницы");
  if (is("unsupportedScheme")) return QStringLiteral("Этот тип ссылок не поддерживается");
  if (is("webContentProcessTerminated")) return QStringLiteral("Страница закрылась из-за нехватки памяти — обновите её");
  return QStringLiteral("Неизвестная ошибка загрузки");
}

}  // namespace browser
