#include "model_picker/model_choice.h"

#include <algorithm>

#include "core/file_names.h"
#include "state/models_face.h"

namespace {

constexpr int kMaxEfforts = 64;

double effortRank(const QString& e) {
  static const QStringList order{QStringLiteral("off"),    QStringLiteral("none"),   QStringLiteral("minimal"),
                                 QStringLiteral("low"),    QStringLiteral("on"),     QStringLiteral("medium"),
                                 QStringLiteral("high"),   QStringLiteral("xhigh"),  QStringLiteral("max"),
                                 QStringLiteral("ultra")};
  const int i = int(order.indexOf(e));
  return i < 0 ? 5.5 : double(i);
}

}  // namespace

QStringList sortEfforts(const QStringList& names) {
  QStringList out;
  for (const QString& n : names) {
    if (n.isEmpty() || out.contains(n)) continue;
    out << n;
    if (out.size() >= kMaxEfforts) break;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const QString& a, const QString& b) { return effortRank(a) < effortRank(b); });
  return out;
}

QStringList sortedEfforts(const Json& model) {
  QStringList raw;
  const Json* list = jsonFind(model, "efforts");
  if (!list || !list->is_array()) return raw;
  for (const Json& e : *list) {
    if (!e.is_string()) continue;
    raw << QString::fromStdString(e.get<std::string>());
    if (raw.size() >= 4 * kMaxEfforts) break;
  }
  return sortEfforts(raw);
}

std::optional<EffortChoice> effortChoiceOf(const Json& model, const std::optional<QString>& current) {
  if (!model.is_object()) return std::nullopt;
  EffortChoice c;
  c.efforts = sortedEfforts(model);
  if (c.efforts.size() < 2) return std::nullopt;
  const std::optional<QString> preferred = jsonString(model, "default_effort");
  if (current && c.efforts.contains(*current))
    c.selected = *current;
  else if (preferred && c.efforts.contains(*preferred))
    c.selected = *preferred;
  else
    c.selected = c.efforts.at((c.efforts.size() - 1) / 2);
  return c;
}

std::optional<EffortChoice> effortChoice(const ModelsFace& state) {
  return effortChoiceOf(state.currentModel(), state.currentEffort());
}

std::optional<QString> pictureHint(const Json& model, const Json& models, const QStringList& attachmentNames) {
  if (!model.is_object()) return std::nullopt;
  const Json* vision = jsonFind(model, "vision");
  if (!vision || !vision->is_boolean() || vision->get<bool>()) return std::nullopt;
  if (std::none_of(attachmentNames.begin(), attachmentNames.end(), isPictureName)) return std::nullopt;
  const Json* provider = jsonFind(model, "provider");
  const Json* other = nullptr;
  if (models.is_array() && provider)
    for (const Json& m : models) {
      if (!m.is_object()) continue;
      const Json* p = jsonFind(m, "provider");
      if (!p || *p != *provider) continue;
      const Json* v = jsonFind(m, "vision");
      if (v && v->is_boolean() && !v->get<bool>()) continue;
      other = &m;
      break;
    }
  const QString own = shortModel(jsonString(model, "label").value_or(QString()));
  if (!other) return own + QStringLiteral(" не видит картинки — их опишет Velmora");
  return own + QStringLiteral(" не видит картинки — выберите ") +
         shortModel(jsonString(*other, "label").value_or(QString()));
}
