#include "composer/model_choice.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/js_text.h"
#include "state/app_state.h"

namespace {

constexpr int kOneLineChars = 512;

int effortRank(const QString& e) {
  static const QStringList order{QStringLiteral("off"),    QStringLiteral("none"),   QStringLiteral("minimal"),
                                 QStringLiteral("low"),    QStringLiteral("on"),     QStringLiteral("medium"),
                                 QStringLiteral("high"),   QStringLiteral("xhigh"),  QStringLiteral("max"),
                                 QStringLiteral("ultra")};
  const int i = int(order.indexOf(e));
  return i < 0 ? int(order.size()) : i;
}

}  // namespace

QStringList sortedEfforts(const Json& model) {
  QStringList out;
  const Json* list = jsonFind(model, "efforts");
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (!e.is_string()) continue;
    const QString text = QString::fromStdString(e.get<std::string>());
    if (text.isEmpty() || out.contains(text)) continue;
    out << text;
    if (out.size() >= 64) break;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const QString& a, const QString& b) { return effortRank(a) < effortRank(b); });
  return out;
}

std::optional<EffortChoice> effortChoiceOf(const Json& model, const std::optional<QString>& current) {
  if (!model.is_object()) return std::nullopt;
  EffortChoice c;
  c.efforts = sortedEfforts(model);
  if (c.efforts.size() < 2) return std::nullopt;
  if (current && c.efforts.contains(*current)) {
    c.selected = *current;
  } else if (auto d = jsonString(model, "default_effort"); d && c.efforts.contains(*d)) {
    c.selected = *d;
  } else {
    c.selected = c.efforts.at(c.efforts.size() / 2);
  }
  return c;
}

std::optional<EffortChoice> effortChoice(const AppState& state) {
  return effortChoiceOf(state.currentModel(), state.currentEffort());
}

QString shortModel(const QString& label) {
  static const QString sep = QStringLiteral(" · ");
  const int at = int(label.indexOf(sep));
  if (at <= 0) return label;
  const QString provider = jsTrim(label.left(at));
  const QString model = jsTrim(label.mid(at + sep.size()));
  if (model.isEmpty()) return label;
  if (model.startsWith(provider, Qt::CaseInsensitive)) return model;
  return provider + QLatin1Char(' ') + model;
}

std::optional<QString> pictureHint(const Json& model, const Json& models, const QStringList& attachmentNames) {
  const Json* vision = jsonFind(model, "vision");
  if (!vision || !vision->is_boolean() || vision->get<bool>()) return std::nullopt;
  static const QRegularExpression picture(QStringLiteral("\\.(png|jpe?g|webp|gif|heic|bmp)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  bool any = false;
  for (const QString& name : attachmentNames)
    if (picture.match(name).hasMatch()) any = true;
  if (!any) return std::nullopt;
  if (models.is_array())
    for (const Json& m : models) {
      const Json* v = jsonFind(m, "vision");
      if (!v || !v->is_boolean() || !v->get<bool>()) continue;
      if (const Json* h = jsonFind(m, "hidden"); h && h->is_boolean() && h->get<bool>()) continue;
      if (auto label = jsonNonEmpty(m, "label"))
        return QStringLiteral("Эта модель не видит картинки — их разглядит ") + shortModel(*label);
    }
  return QStringLiteral("Эта модель не видит картинки");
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
