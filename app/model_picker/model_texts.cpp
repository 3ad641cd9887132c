#include <algorithm>

#include "model_picker/model_choice.h"

namespace {

constexpr int kOneLineChars = 512;

}  // namespace

QString shortModel(const QString& label) {
  static const QString sep = QStringLiteral(" · ");
  const int at = int(label.indexOf(sep));
  if (at <= 0) return label;
  const QString provider = label.left(at);
  const QString model = label.mid(at + sep.size());
  if (model.startsWith(provider, Qt::CaseInsensitive)) return model;
  return provider + QLatin1Char(' ') + model;
}

QString oneLineLabel(const QString& label) {
  QString out;
  out.reserve(std::min<qsizetype>(label.size(), kOneLineChars) + 1);
  for (qsizetype i = 0; i < label.size() && out.size() < kOneLineChars; ++i) {
    const QChar c = label[i];
    const char16_t u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < label.size() && label[i + 1].isLowSurrogate()) {
      out += c;
      out += label[++i];
    } else if (c.isSurrogate()) {
      out += QChar(QChar::ReplacementCharacter);
    } else if (u == '\n' || u == '\r' || u == '\t' || u == 0x0B || u == 0x0C || u == 0x85 ||
               u == 0x2028 || u == 0x2029) {
      out += u' ';
    } else if (u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0x202A && u <= 0x202E) ||
               (u >= 0x2066 && u <= 0x2069)) {
      // Other controls and direction overrides are dropped.
    } else {
      out += c;
    }
  }
  return out;
}
