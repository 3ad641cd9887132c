#include "api/tools_texts.h"

#include <QRegularExpression>
#include <QUrl>
#include <array>

#include "api/api_error.h"
#include "api/human_error.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/ru_plural.h"
#include "net/http_client.h"

namespace {

struct Code {
  const char* code;
  const char16_t* text;
  bool field;
};

constexpr std::array<Code, 11> kCodes{{
    {"name", u"Название: латиница, цифры и «-»", true},
    {"url", u"Нужен адрес https://…", true},
    {"transport", u"Такой вид подключения не поддерживается", false},
    {"token", u"Такой записи нет в «Ключах и паролях»", true},
    {"tool", u"Не получилось изменить инструмент", false},
    {"file", u"В источнике не найден навык (SKILL.md)", true},
    {"path", u"В этой папке нет такого навыка", false},
    {"token_value", u"Токен не принят", false},
    {"too_large", u"Файл слишком большой", false},
    {"soon", u"Это появится позже", false},
    {"invalid_body", u"Сервер не принял запрос", false},
}};

// A status whose wording the fallback replaces: none, time-out, server fault.
bool fallbackStatus(int status) { return status == 0 || status == 408 || (status >= 500 && status != 502 && status != 503); }

}  // namespace

ToolsFailure toolsFailure(std::exception_ptr error, std::optional<QString> fallback) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    static const QRegularExpression kField(QStringLiteral("^[a-z_]+$"));
    static const QRegularExpression kCyrillic(QStringLiteral("[а-яА-ЯёЁ]"));
    const QString& m = e.message;
    const qsizetype colon = m.indexOf(QStringLiteral(": "));
    if (colon > 0 && kField.match(m.left(colon)).hasMatch() && kCyrillic.match(m).hasMatch())
      return {m.left(colon), m.mid(colon + 2)};
    for (const Code& c : kCodes)
      if (m == QLatin1String(c.code))
        return {c.field ? std::optional<QString>(m) : std::nullopt, QString::fromUtf16(c.text)};
    if (fallback && fallbackStatus(e.status)) return {std::nullopt, *fallback};
    return {std::nullopt, humanError(error)};
  } catch (const net::HttpError&) {
  } catch (const FormatError&) {
  } catch (const JsonFormatError&) {
  } catch (...) {
    return {std::nullopt, humanError(error)};
  }
  // A lost link, a time-out or a broken answer.
  return {std::nullopt, fallback ? *fallback : humanError(error)};
}

QString toolsError(std::exception_ptr error) { return toolsFailure(std::move(error)).text; }

QString toolsWord(qint64 n) {
  return ruCount(n, QStringLiteral("инструмент"), QStringLiteral("инструмента"), QStringLiteral("инструментов"));
}

QString hostOf(const QString& text) {
  const QUrl url(text, QUrl::TolerantMode);
  return url.isValid() ? url.host() : QString();
}

QString tokenHint(const QString& url, bool mcp) {
  const QString host = hostOf(url.trimmed()).toLower();
  if (host.contains(QLatin1String("github"))) return QStringLiteral("fine-grained token с правом Contents: Read");
  if (!mcp) return QStringLiteral("Personal Access Token с правом read_repository (для MCP GitLab — api)");
  // Other MCP servers each name their own token.
  if (!host.contains(QLatin1String("gitlab"))) return QStringLiteral("Токен доступа, который выдал этот сервер");
  return QStringLiteral("Personal Access Token GitLab с правом api (для чтения репозитория — read_repository)");
}
