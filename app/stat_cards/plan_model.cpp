#include <QRegularExpression>
#include <algorithm>

#include "core/js_text.h"
#include "core/json.h"
#include "stat_cards/plan_card.h"

namespace stat_cards {

namespace {

QString stateWord(const QString& status) {
  if (status == QLatin1String("done")) return QStringLiteral("готово");
  if (status == QLatin1String("active")) return QStringLiteral("сейчас");
  if (status == QLatin1String("skipped")) return QStringLiteral("пропущено");
  return QStringLiteral("впереди");
}

}  // namespace

QString planClip(const QString& text, int n) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  QString s = jsTrim(QString(text).replace(space, QStringLiteral(" ")));
  const QList<uint> points = s.toUcs4();
  if (points.size() > n) s = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
  return s;
}

int PlanData::done() const {
  return int(std::count_if(steps.begin(), steps.end(), [](const PlanStep& s) { return s.finished(); }));
}

bool PlanData::complete() const { return !steps.empty() && done() == int(steps.size()); }

QString PlanData::summary() const {
  return QStringLiteral("План · %1 из %2").arg(done()).arg(steps.size()) + (complete() ? QStringLiteral(" ✓") : QString());
}

QString PlanData::description() const {
  QStringList parts;
  for (const PlanStep& s : steps) parts << stateWord(s.status) + QStringLiteral(": ") + s.text;
  return summary() + QStringLiteral(". ") + parts.join(QStringLiteral("; "));
}

std::optional<PlanData> parsePlan(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const Json doc = jsonParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const Json* steps = jsonFind(doc, "steps");
  if (!steps || !steps->is_array()) return std::nullopt;
  static const QStringList statuses{QStringLiteral("pending"), QStringLiteral("active"), QStringLiteral("done"),
                                    QStringLiteral("skipped")};
  PlanData plan;
  for (const Json& e : *steps) {
    if (!e.is_object()) continue;
    const Json* t = jsonFind(e, "text");
    if (!t || !t->is_string()) continue;
    const QString stepText = planClip(QString::fromStdString(t->get<std::string>()), 120);
    if (stepText.isEmpty()) continue;
    const QString status = jsonText(e, "status");
    plan.steps.push_back({stepText, statuses.contains(status) ? status : QStringLiteral("pending")});
    if (plan.steps.size() == 20) break;
  }
  if (plan.steps.empty()) return std::nullopt;
  if (const Json* title = jsonFind(doc, "title"); title && title->is_string())
    plan.title = planClip(QString::fromStdString(title->get<std::string>()), 80);
  return plan;
}

}  // namespace stat_cards
