#include "chat/live_clock.h"

#include <algorithm>

#include "feed/reply_labels.h"
#include "state/activity.h"
#include "state/live_turn.h"
#include "steps/live_status.h"
#include "steps/work_log.h"

namespace {

std::vector<Json> sortedActions(const LiveTurn& live) {
  std::vector<Json> out;
  out.reserve(live.actions.size());
  for (const auto& [id, action] : live.actions) out.push_back(action);
  // Without an integer "seq" an action sorts as 0.
  const auto seq = [](const Json& a) { return jsonInteger(a, "seq").value_or(0); };
  std::stable_sort(out.begin(), out.end(), [&](const Json& a, const Json& b) { return seq(a) < seq(b); });
  return out;
}

}  // namespace

LiveClock::LiveClock(std::shared_ptr<const LiveTurn> live, QString modelLabel, std::function<QDateTime()> now)
    : _live(std::move(live)), _model(std::move(modelLabel)), _now(std::move(now)) {
  if (!_now) _now = [] { return QDateTime::currentDateTime(); };
  setMake([this] { return _make(); });
}

QString LiveClock::span(std::chrono::seconds duration) {
  const qint64 s = std::max<qint64>(0, duration.count());
  const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  if (s < 60) return QString::number(s) + QStringLiteral(" с");
  if (s < 3600) return QString::number(s / 60) + u':' + two(s % 60);
  return QString::number(s / 3600) + u':' + two(s / 60 % 60) + u':' + two(s % 60);
}

bool LiveClock::paused() const {
  const std::vector<Json> actions = sortedActions(*_live);
  const Json* action = liveAction(actions);
  return action && jsonString(*action, "status") == u"waiting";
}

QString LiveClock::status() const { return _status(sortedActions(*_live)); }

QString LiveClock::_status(const std::vector<Json>& actions) const {
  const LiveTurn& live = *_live;
  if (live.ended)
    return live.staleSince ? QStringLiteral("Ответ завершён · нет связи, обновлю историю…")
                           : QStringLiteral("Ответ завершён · обновляю историю…");
  std::vector<ActivityStep> steps;
  steps.reserve(live.steps.size());
  for (const auto& [n, step] : live.steps) steps.push_back(step);
  return liveWhat(actions, live.text, live.lastEventAt, live.staleSince, live.model, _now(), live.phase,
                  liveThought(steps, qint64(actions.size())));
}

QString LiveClock::figures() const { return _figures(sortedActions(*_live)); }

QString LiveClock::_figures(const std::vector<Json>& actions) const {
  const LiveTurn& live = *_live;
  QStringList parts;
  if (!_model.isEmpty()) parts << _model;
  if (live.tokens && *live.tokens >= 1) parts << tokensShort(double(*live.tokens)) + QStringLiteral(" ток.");
  else if (!live.text.isEmpty()) parts << tokensShort(double(roughTokens(live.text))) + QStringLiteral(" ток.");
  if (const Json* action = liveAction(actions); action && jsonString(*action, "status") != u"waiting") {
    const QDateTime seen = live.actionSeenAt.value(jsonString(*action, "id").value_or(QString()));
    const qint64 secs = seen.isValid() ? seen.secsTo(_now()) : 0;
    parts << span(std::chrono::seconds(secs));
  }
  if (!actions.empty()) parts << QStringLiteral("действий: ") + QString::number(actions.size());
  if (const int helpers = busyHelpers(actions); helpers > 0)
    parts << QStringLiteral("помощников за работой: ") + QString::number(helpers);
  return parts.join(QStringLiteral(" · "));
}

feed::BlockPtr LiveClock::_make() const {
  const AppTokens& t = steps::stepTokens();
  const std::vector<Json> actions = sortedActions(*_live);
  const Json* action = liveAction(actions);
  const bool pause = action && jsonString(*action, "status") == u"waiting";
  auto row = std::make_shared<steps::LineRow>(0);
  row->add(pause ? steps::icon(QStringLiteral("circle-pause"), 14, t.text3) : steps::spinner(12, t.accent, 1.5));
  row->add(steps::gap(9));
  row->add(std::make_shared<steps::ShimmerLine>(_status(actions), AppText::body(), t.text3, !_live->ended && !pause), true);
  if (const QString meta = _figures(actions); !meta.isEmpty()) {
    row->add(steps::gap(6));
    TextStyle small = steps::caption();
    small.size = 11;
    row->add(steps::text(meta, small, t.text3, 1));
  }
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(0, 4, 0, 0);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(row, look);
}
