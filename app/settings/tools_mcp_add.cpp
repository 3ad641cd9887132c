#include "settings/tools_mcp_add.h"

#include <QRegularExpression>
#include <QUrl>

namespace settings {

QStringList splitArgs(const QString& text) {
  QStringList out;
  QString word;
  bool begun = false;
  QChar quote;  // null: outside quotes
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\\' && quote != u'\'' && i + 1 < text.size()) {
      word += text[++i];
      begun = true;
    } else if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      else
        word += c;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
      begun = true;
    } else if (c.isSpace()) {
      if (begun) out << word;
      word.clear();
      begun = false;
    } else {
      word += c;
      begun = true;
    }
  }
  if (begun) out << word;
  return out;
}

Json parseEnv(const QString& text) {
  Json out = Json::object();
  for (const QString& line : text.split(u'\n')) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString name = line.left(eq).trimmed();
    if (name.isEmpty()) continue;
    out[jsonKey(name)] = jsonValue(line.mid(eq + 1).trimmed());
  }
  return out;
}

std::optional<QString> mcpNameError(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  static const QRegularExpression kName(QStringLiteral("^[a-z0-9-]{1,32}$"));
  if (!kName.match(name).hasMatch()) return QStringLiteral("Строчные латинские буквы, цифры и «-», до 32 знаков");
  if (name == QLatin1String("kavri") || name == QLatin1String("zai-search")) return QStringLiteral("Это название занято");
  return std::nullopt;
}

std::optional<QString> mcpUrlError(const QString& url) {
  if (url.isEmpty()) return std::nullopt;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().toLower() != QLatin1String("https") || parsed.host().isEmpty())
    return QStringLiteral("Нужен адрес https://…");
  if (!parsed.userInfo().isEmpty()) return QStringLiteral("Адрес без имени и пароля: ключ выберите ниже");
  return std::nullopt;
}

}  // namespace settings
