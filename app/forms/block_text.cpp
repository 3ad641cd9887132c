#include "forms/block_text.h"

#include "core/js_text.h"

namespace forms {

QString headOf(const QString& text, qsizetype n) {
  if (n <= 0) return {};
  if (text.size() <= n) return text;
  if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
  return text.left(n);
}

std::optional<QString> cutText(const QString& text, qsizetype n) {
  const QString t = jsTrim(text);
  if (t.isEmpty()) return std::nullopt;
  if (t.size() <= n) return t;
  return headOf(t, n - 1) + QChar(0x2026);
}

std::optional<QString> textOf(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> cutValue(const Json* value, qsizetype n) {
  const auto text = textOf(value);
  return text ? cutText(*text, n) : std::nullopt;
}

QString oneBlank(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool blank = false;
  for (QChar c : text) {
    if (jsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.isEmpty()) out += QLatin1Char(' ');
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace forms
