#include "chat/live_clock.h"

#include <algorithm>

#include "feed/reply_labels.h"
#include "state/activity.h"
#include "state/live_turn.h"
#include "steps/live_status.h"
#include "steps/work_log.h"
#include "ui/tokens/app_text_scale.h"

void LiveActions::_follow(const LiveTurn& live) {
  if (_of == &live && _revision == live.actions.revision()) return;
  _of = &live;
  _revision = live.actions.revision();
  _sorted.clear();
  _sorted.reserve(live.actions.size());
  for (const auto& [id, action] : live.actions) _sorted.push_back(action);
  // Without an integer "seq" an action sorts as 0.
  std::vector<std::pair<qint64, std::size_t>> order;
  order.reserve(_sorted.size());
  for (std::size_t i = 0; i < _sorted.size(); ++i) order.emplace_back(jsonInteger(_sorted[i], "seq").value_or(0), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> sorted;
  sorted.reserve(_sorted.size());
  for (const auto& [seq, i] : order) sorted.push_back(std::move(_sorted[i]));
  _sorted = std::move(sorted);
  _live = liveAction(_sorted);
  _helpers = busyHelpers(_sorted);
}

const std::vector<Json>& LiveActions::sorted(const LiveTurn& live) {
  _follow(live);
  return _sorted;
}

const Json* LiveActions::live(const LiveTurn& turn) {
  _follow(turn);
  return _live;
}

int LiveActions::helpers(const LiveTurn& live) {
  _follow(live);
  return _helpers;
}

namespace {

bool waits(const Json* action) {
  const Json* status = action ? jsonFind(*action, "status") : nullptr;
  return status && status->is_string() && status->get_ref<const std::string&>() == "waiting";
}

}  // namespace

LiveClock::LiveClock(std::shared_ptr<const LiveTurn> live, QString modelLabel, std::function<QDateTime()> now,
                     std::shared_ptr<LiveActions> actions)
    : _live(std::move(live)), _model(std::move(modelLabel)), _now(std::move(now)), _actions(std::move(actions)) {
  if (!_now) _now = &QDateTime::currentDateTimeUtc;
  if (!_actions) _actions = std::make_shared<LiveActions>();
  _shown = _face(_utcNow());
  setMake([this] { return _make(); });
}

QString LiveClock::span(std::chrono::seconds duration) {
  const qint64 s = std::max<qint64>(0, duration.count());
  const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  if (s < 60) return QString::number(s) + QStringLiteral(" с");
  if (s < 3600) return QString::number(s / 60) + u':' + two(s % 60);
  return QString::number(s / 3600) + u':' + two(s / 60 % 60) + u':' + two(s % 60);
}

QString LiveClock::_status(const QDateTime& now) const {
  const LiveTurn& live = *_live;
  if (live.ended)
    return live.staleSince ? QStringLiteral("Ответ завершён · нет связи, обновлю историю…")
                           : QStringLiteral("Ответ завершён · обновляю историю…");
  const std::vector<Json>& actions = _actions->sorted(live);
  // The newest thought's heading shows only while nothing else is told: no
  // running or waiting action and no text yet.
  std::optional<QString> thought;
  if (live.text.isEmpty() && !_actions->live(live) && !live.steps.empty()) {
    std::vector<ActivityStep> steps;
    steps.reserve(live.steps.size());
    for (const auto& [n, step] : live.steps) steps.push_back(step);
    thought = liveThought(steps, qint64(actions.size()));
  }
  return liveWhat(actions, live.text, live.lastEventAt, live.staleSince, live.model, now, live.phase, thought,
                  _actions->live(live));
}

QString LiveClock::_figures(const QDateTime& now) const {
  const LiveTurn& live = *_live;
  const std::vector<Json>& actions = _actions->sorted(live);
  QStringList parts;
  if (!_model.isEmpty()) parts << _model;
  if (live.tokens && *live.tokens >= 1) parts << tokensShort(double(*live.tokens)) + QStringLiteral(" ток.");
  else if (!live.text.isEmpty()) parts << tokensShort(double(roughTokens(live.text))) + QStringLiteral(" ток.");
  if (const Json* action = _actions->live(live); action && !waits(action)) {
    const QDateTime seen = live.actionSeenAt.value(jsonString(*action, "id").value_or(QString()));
    const qint64 secs = seen.isValid() ? seen.secsTo(now) : 0;
    parts << span(std::chrono::seconds(secs));
  }
  if (!actions.empty()) parts << QStringLiteral("действий: ") + QString::number(actions.size());
  if (const int helpers = _actions->helpers(live); helpers > 0)
    parts << QStringLiteral("помощников за работой: ") + QString::number(helpers);
  return parts.join(QStringLiteral(" · "));
}

// The turn's moments are in UTC: one conversion of the clock's time spares
// a local-time lookup in each span measured from it.
QDateTime LiveClock::_utcNow() const { return _now().toUTC(); }

LiveClock::Face LiveClock::_face(const QDateTime& now) const {
  Face f;
  f.status = _status(now);
  f.figures = _figures(now);
  f.pause = waits(_actions->live(*_live));
  f.shimmer = !_live->ended && !f.pause;
  const AppTokens& t = steps::stepTokens();
  f.theme = &t;
  f.ink = quint64(t.text3.rgba()) << 32 | t.accent.rgba();
  f.scale = AppTextScale::instance().effective();
  return f;
}

void LiveClock::refresh(std::shared_ptr<const LiveTurn> live, QString modelLabel) {
  _live = std::move(live);
  _model = std::move(modelLabel);
  refresh();
}

void LiveClock::refresh() {
  Face face = _face(_utcNow());
  if (face == _shown) return;
  _shown = std::move(face);
  rebuild();
}

feed::BlockPtr LiveClock::_make() const {
  const AppTokens& t = steps::stepTokens();
  auto row = std::make_shared<steps::LineRow>(0);
  row->add(_shown.pause ? steps::icon(QStringLiteral("circle-pause"), 14, t.text3) : steps::spinner(12, t.accent, 1.5));
  row->add(steps::gap(9));
  row->add(std::make_shared<steps::ShimmerLine>(_shown.status, AppText::body(), t.text3, _shown.shimmer), true);
  if (!_shown.figures.isEmpty()) {
    row->add(steps::gap(6));
    TextStyle small = steps::caption();
    small.size = 11;
    row->add(steps::text(_shown.figures, small, t.text3, 1));
  }
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(0, 4, 0, 0);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(row, look);
}
