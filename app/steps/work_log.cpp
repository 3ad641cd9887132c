#include "steps/work_log.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/failures.h"
#include "core/wiring.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "state/app_state.h"
#include "state/live_face.h"
#include "steps/steps.h"
#include "ui/tokens/app_text_scale.h"

namespace steps {

namespace {

QString textOf(const Json& action, const char* key) { return jsonString(action, key).value_or(QString()); }

qreal lineHeight(const TextStyle& s) { return s.size * s.height.value_or(1.4); }

BlockPtr chevron(bool open, const AppTokens& t) {
  return icon(open ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"), 15, t.text3);
}

// A shrink-wrapped line tapped as one target.
BlockPtr tapLine(BlockPtr line, const QString& key, const QString& tip, std::function<void()> press) {
  return std::make_shared<feed::PressBlock>(std::move(line), key, tip, [press](QPoint, QRect) {
    if (press) press();
  }, 8);
}

// The plan card kept at `key` across rebuilds; none wired or no plan: none.
struct PlanCardState : StepViewState {
  BlockPtr card;
};

BlockPtr planCard(AppState* app, const StepEnv& env, const QString& text, bool card, const QString& key) {
  const PlanCards* plans = app ? core::findFace<PlanCards>(app->wiring().get()) : nullptr;
  if (!plans || !plans->make) return nullptr;
  auto state = env.states->get<PlanCardState>(key);
  state->card = plans->make(text, card, state->card);
  return state->card;
}

}  // namespace

ShimmerLine::ShimmerLine(QString text, TextStyle style, QColor color, bool moving)
    : feed::TextBlock(std::move(text), std::move(style), std::move(color), 1), _moving(moving) {
  setSingleLine(true);
  if (!_moving) return;
  _timer = std::make_unique<QTimer>();
  _timer->setInterval(50);
  QObject::connect(_timer.get(), &QTimer::timeout, [this] { markDirty(false); });
  _timer->start();
}

ShimmerLine::~ShimmerLine() = default;

void ShimmerLine::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  feed::TextBlock::paint(p, at, env);
  if (!_moving || env.reducedMotion || !env.tokens) return;
  const QSizeF size = lastSize();
  if (size.isEmpty()) return;
  // A light band sweeps across every 1.6 s.
  const qreal phase = qreal(QDateTime::currentMSecsSinceEpoch() % 1600) / 1600;
  const qreal band = std::max<qreal>(40, size.width() * 0.3);
  const qreal x = at.x() - band + phase * (size.width() + 2 * band);
  QLinearGradient g(QPointF(x, 0), QPointF(x + band, 0));
  QColor glow = env.tokens->bg;
  glow.setAlphaF(0);
  g.setColorAt(0, glow);
  glow.setAlphaF(0.65);
  g.setColorAt(0.5, glow);
  glow.setAlphaF(0);
  g.setColorAt(1, glow);
  p.save();
  p.setClipRect(QRectF(at, size), Qt::IntersectClip);
  p.fillRect(QRectF(at, size), g);
  p.restore();
}

TextStyle thoughtStyle() {
  TextStyle s = AppText::body();
  s.size = 14;
  s.height = 22.0 / 14.0;
  return AppTextScale::apply(s, AppTextScale::instance().effective());
}

// ---- ClampBlock ------------------------------------------------------------------

ClampBlock::ClampBlock(BlockPtr child, qreal maxHeight, bool showEnd, qreal fade, std::function<void(bool)> onClamped)
    : _child(std::move(child)), _max(maxHeight), _fade(fade), _end(showEnd), _onClamped(std::move(onClamped)) {
  adopt(*_child);
}

QSizeF ClampBlock::layout(qreal width) {
  const QSizeF inner = _child->size(width);
  const bool was = _clamped;
  _clamped = inner.height() > _max + 0.5;
  _shift = _clamped && _end ? inner.height() - _max : 0;
  // Told after the layout, never during it.
  if (_onClamped && (was != _clamped || !_told)) {
    _told = true;
    const bool now = _clamped;
    QTimer::singleShot(0, [f = _onClamped, now] { f(now); });
  }
  return {inner.width(), _clamped ? _max : inner.height()};
}

void ClampBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const QSizeF size = lastSize();
  p.save();
  p.setClipRect(QRectF(at, size), Qt::IntersectClip);
  _child->paint(p, at + QPointF(0, -_shift), env.shifted(QPointF(0, -_shift)));
  if (_clamped && env.tokens) {
    QColor clear = env.tokens->bg;
    clear.setAlphaF(0);
    const qreal fade = std::min(_fade, size.height());
    QRectF band = _end ? QRectF(at, QSizeF(size.width(), fade))
                       : QRectF(QPointF(at.x(), at.y() + size.height() - fade), QSizeF(size.width(), fade));
    QLinearGradient g(band.topLeft(), band.bottomLeft());
    g.setColorAt(_end ? 1 : 0, clear);
    g.setColorAt(_end ? 0 : 1, env.tokens->bg);
    p.fillRect(band, g);
  }
  p.restore();
}

std::optional<feed::Hit> ClampBlock::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  auto hit = _child->hitTest(point + QPointF(0, _shift));
  if (hit) hit->rect.translate(0, -_shift);
  return hit;
}

// ---- Rail ---------------------------------------------------------------------------

Rail::Rail(BlockPtr icon, bool above, bool below, BlockPtr child, qreal iconTop)
    : _icon(std::move(icon)), _child(std::move(child)), _above(above), _below(below), _iconTop(iconTop) {
  adopt(*_child);
  if (_icon) adopt(*_icon);
}

QSizeF Rail::layout(qreal width) {
  const QSizeF inner = _child->size(std::max<qreal>(0, width - 26));
  qreal height = inner.height();
  if (_icon) {
    _icon->size(18);
    height = std::max(height, _iconTop + 22);
  }
  return {width, height};
}

void Rail::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const qreal h = lastSize().height();
  const QColor line = env.tokens ? env.tokens->border : QColor(Qt::lightGray);
  const auto stroke = [&](qreal from, qreal to) {
    if (to > from) p.fillRect(QRectF(at.x() + 10.25, at.y() + from, 1.5, to - from), line);
  };
  if (!_icon) {
    stroke(_above ? 0 : 6, _below ? h : h - 6);
  } else {
    if (_above) stroke(0, _iconTop + 3);
    if (_below) stroke(_iconTop + 19, h);
  }
  WrapperBlock::paint(p, at, env);
  if (_icon) {
    const QSizeF s = _icon->lastSize();
    const QPointF where(at.x() + 2 + (18 - s.width()) / 2, at.y() + _iconTop + (22 - s.height()) / 2);
    _icon->paint(p, where, env.shifted(where - at));
  }
}

std::optional<feed::Hit> Rail::hitTest(QPointF point) const { return WrapperBlock::hitTest(point); }

namespace {

// A thought's compact sheet: muted body text, no inner paragraph spacing,
// bold and headings at weight 600 in the secondary colour.
md::StyleSheet thoughtSheet() {
  const AppTokens& t = stepTokens();
  md::StyleSheet sheet;
  const TextStyle body = thoughtStyle();
  sheet.styles.insert(QStringLiteral("p"), body);
  sheet.styles.insert(QStringLiteral("li"), body);
  sheet.styles.insert(QStringLiteral("blockquote"), body);
  for (const char* h : {"h1", "h2", "h3", "h4"}) {
    TextStyle head = AppText::weight(body, 600);
    head.color = t.text2;
    sheet.styles.insert(QString::fromLatin1(h), head);
  }
  TextStyle code = AppText::code();
  code.size = 12.5;
  sheet.styles.insert(QStringLiteral("code"), AppTextScale::apply(code, AppTextScale::instance().effective()));
  sheet.text = t.text3;
  sheet.muted = t.text3;
  sheet.link = t.text3;
  sheet.codeBackground = t.card;
  sheet.codeBlockBackground = t.card;
  sheet.blockSpacing = 6;
  sheet.headingSpacing = 6;
  sheet.radius = 8;
  return sheet;
}

BlockPtr thoughtBody(const QString& text) {
  rich::MarkdownParams params;
  params.text = text;
  params.scope = QStringLiteral("thought");
  params.key = QStringLiteral("thought-text");
  params.styleSheet = thoughtSheet();
  params.tokens = &AppTokens::of(nullptr);
  params.textScale = AppTextScale::instance().effective();
  // Pictures of a thought are not loaded.
  params.imageBuilder = [](const QString&, const QString&, const QString& alt) -> BlockPtr {
    const QString shown = alt.isEmpty() ? QStringLiteral("[картинка]") : u'[' + alt + u']';
    return steps::text(shown, caption(), stepTokens().text3);
  };
  return std::make_shared<rich::SharedMarkdownBody>(std::move(params));
}

}  // namespace

// ---- ThoughtTile ------------------------------------------------------------------

ThoughtTile::ThoughtTile(ThoughtItem item, bool live, bool open, std::shared_ptr<State> state, int lines)
    : _item(std::move(item)), _live(live), _open(open), _lines(lines), _state(std::move(state)) {
  _state->redraw = redrawer();
  setMake([this] { return _make(); });
}

bool ThoughtTile::going() const { return _live && _item.going(); }

bool ThoughtTile::tappable() const { return !_open && (_state->overflows || _state->expanded); }

void ThoughtTile::toggle() {
  if (!tappable()) return;
  _state->expanded = !_state->expanded;
  rebuild();
}

BlockPtr ThoughtTile::_make() {
  const TextStyle style = thoughtStyle();
  QString text = thoughtMarkdown(_item.text());
  if (_item.partial()) text += QStringLiteral("…");
  BlockPtr shown = thoughtBody(text);
  if (!_open && !_state->expanded) {
    const qreal line = lineHeight(style);
    std::weak_ptr<State> weak = _state;
    shown = std::make_shared<ClampBlock>(shown, line * _lines + 6, going(), line * 1.4, [weak](bool cut) {
      auto s = weak.lock();
      if (!s || s->overflows == cut) return;
      s->overflows = cut;
      s->redraw();
    });
  }
  feed::BoxBlock::Look pad;
  pad.padding = QMarginsF(0, 3, 0, 3);
  pad.stretch = true;
  BlockPtr box = std::make_shared<feed::BoxBlock>(shown, pad);
  if (!tappable()) return box;
  auto self = whileAlive<ThoughtTile>([](ThoughtTile& tile) { tile.toggle(); });
  const QString label = _state->expanded ? QStringLiteral("Свернуть мысль") : QStringLiteral("Показать мысль целиком");
  auto press = std::make_shared<feed::PressBlock>(box, QStringLiteral("thought-tap"), label,
                                                  [self](QPoint, QRect) { self(); }, 8);
  press->setAccessible(thoughtHeading(_item.text()).value_or(QString()));
  return press;
}

// ---- StepGroup ----------------------------------------------------------------------

StepGroup::StepGroup(AppState* app, StepEnv env, std::vector<Json> actions, bool openAtFirst, bool live,
                     bool railAbove, bool railBelow, const QString& key)
    : _app(app), _env(std::move(env)), _actions(std::move(actions)), _live(live), _above(railAbove),
      _below(railBelow), _key(key) {
  _state = _env.states->get<State>(QStringLiteral("group-state-") + key);
  if (_state->openAtFirst != openAtFirst) {
    _state->openAtFirst = openAtFirst;
    _state->open = openAtFirst;
  }
  _state->redraw = redrawer();
  setMake([this] { return _make(); });
}

void StepGroup::toggle() {
  _state->open = !_state->open;
  rebuild();
}

BlockPtr StepGroup::_make() const {
  const AppTokens& t = stepTokens();
  const bool running =
      std::any_of(_actions.begin(), _actions.end(), [](const Json& a) { return textOf(a, "status") == u"running"; });
  const qint64 failures = std::count_if(_actions.begin(), _actions.end(), [](const Json& a) { return failed(a); });
  BlockPtr mark = running ? spinner(10, t.text4, 1.5)
                          : (failures == 0 ? icon(groupIcon(_actions), 14, t.text4)
                                           : icon(QStringLiteral("circle-alert"), 14, t.red));
  auto line = std::make_shared<LineRow>(0);
  const QString title = groupSummary(_actions);
  if (running && _live) line->add(std::make_shared<ShimmerLine>(title, AppText::label(), t.text3, true));
  else line->add(text(title, AppText::label(), t.text3, 2));
  if (!running && failures > 0)
    line->add(text(QStringLiteral(" · ") + QString::number(failures) + QStringLiteral(" с ошибкой"),
                   AppText::label(), t.red, 1));
  line->add(gap(2));
  line->add(chevron(_state->open, t));
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  auto self = whileAlive<StepGroup>([](StepGroup& g) { g.toggle(); });
  col->add(tapLine(line, QStringLiteral("group-tap-") + _key, {}, self), std::nullopt, feed::Cross::start);
  if (_state->open) col->add(std::make_shared<ActionsBlock>(_app, _env, _actions, _key));
  return std::make_shared<Rail>(mark, _above, _below, col, 2);
}

// ---- The timeline -------------------------------------------------------------------

BlockPtr TimelineCache::take(const QString& key, const QByteArray& print, const std::function<BlockPtr()>& make) {
  auto it = _kept.find(key);
  BlockPtr block = it != _kept.end() && it->first == print ? it->second : make();
  _used.insert(key, {print, block});
  return block;
}

BlockPtr TimelineCache::takeWhole(const QString& key, const QByteArray& print, const std::function<BlockPtr()>& make) {
  const auto it = _kept.constFind(key);
  if (it == _kept.cend() || it->first != print) return take(key, print, make);
  _keepAll = true;
  return it->second;
}

void TimelineCache::sweep() {
  if (std::exchange(_keepAll, false)) {
    for (auto k = _used.cbegin(); k != _used.cend(); ++k) _kept.insert(k.key(), k.value());
  } else {
    _kept = std::move(_used);
  }
  _used.clear();
}

namespace {

// What of an action its row shows: identity, state, outcome and sizes.
QByteArray printOf(const std::vector<Json>& actions) {
  QByteArray out;
  for (const Json& a : actions) {
    for (const char* key : {"id", "tool", "status", "decision"}) {
      const Json* v = jsonFind(a, key);
      if (v && v->is_string()) out += QByteArray::fromStdString(v->get_ref<const std::string&>());
      out += ',';
    }
    for (const char* key : {"summary", "output"}) {
      const Json* v = jsonFind(a, key);
      out += QByteArray::number(v && v->is_string() ? qint64(v->get_ref<const std::string&>().size()) : -1) + ',';
    }
    for (const char* key : {"exit_code", "output_len", "secrets_used", "diff", "input_request"}) {
      const Json* v = jsonFind(a, key);
      if (v && !v->is_null()) out += QByteArray::number(qHash(QByteArray::fromStdString(v->dump())));
      out += ',';
    }
    out += '\n';
  }
  return out;
}

QByteArray printOf(const std::vector<ActivityStep>& steps) {
  QByteArray out;
  for (const ActivityStep& s : steps)
    out += QByteArray::number(s.n) + ',' + QByteArray::number(s.text.size()) + ',' + QByteArray::number(qHash(s.text)) +
           ',' + (s.secs ? '1' : '0') + ',' + QByteArray::number(s.textLen.value_or(-1)) + ';';
  return out;
}

}  // namespace

BlockPtr activityTimeline(AppState* app, const StepEnv& env, const std::vector<TimelineItem>& items,
                          const NoteBuilder& notes, const QString& prefix, bool live, TimelineCache* cache) {
  const ActivityView view = LiveFace(app).activityView();
  const bool lone = !live && items.size() == 1 && std::holds_alternative<ThoughtItem>(items.front());
  const auto railed = [&](std::size_t i) {
    return i < items.size() &&
           (std::holds_alternative<ThoughtItem>(items[i]) || std::holds_alternative<GroupItem>(items[i]));
  };
  const QByteArray mode = view.name().toLatin1() + (live ? "|live|" : "|done|");
  const auto kept = [&](const QString& key, const QByteArray& print, const std::function<BlockPtr()>& make) {
    return cache ? cache->take(key, mode + print, make) : make();
  };
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool above = i > 0 && railed(i - 1), below = railed(i + 1);
    const QByteArray rails = QByteArray(above ? "a" : "-") + (below ? "b" : "-");
    const TimelineItem& item = items[i];
    if (const auto* card = std::get_if<CardItem>(&item)) {
      const QString key = QStringLiteral("card-") + textOf(card->action, "id");
      col->add(kept(key, printOf(std::vector<Json>{card->action}), [&] {
        return std::make_shared<ActionsBlock>(app, env, std::vector<Json>{card->action}, key);
      }));
    } else if (const auto* group = std::get_if<GroupItem>(&item)) {
      const QString first = group->actions.empty() ? QString() : textOf(group->actions.front(), "id");
      const QString key = QStringLiteral("group-") + prefix + u'-' + first;
      col->add(kept(key, rails + printOf(group->actions), [&] {
        return std::make_shared<StepGroup>(app, env, group->actions, view == ActivityView::verbose, live, above,
                                           below, key);
      }));
    } else if (const auto* note = std::get_if<NoteItem>(&item)) {
      if (!notes) continue;
      const QString scope = prefix + u'|' + QString::number(note->step.n);
      if (BlockPtr b = kept(QStringLiteral("note-") + scope, printOf(std::vector<ActivityStep>{note->step}),
                            [&] { return notes(jsTrim(note->step.text), scope); }))
        col->add(b);
    } else if (const auto* thought = std::get_if<ThoughtItem>(&item)) {
      const qint64 n = thought->steps.empty() ? 0 : thought->steps.front().n;
      const QString key = QStringLiteral("thought-") + prefix + u'-' + QString::number(n);
      col->add(kept(key, rails + (lone ? "1" : "0") + printOf(thought->steps), [&]() -> BlockPtr {
        auto state = env.states->get<ThoughtTile::State>(key);
        auto tile = std::make_shared<ThoughtTile>(*thought, live, lone || view != ActivityView::normal, state);
        return std::make_shared<Rail>(nullptr, above, below, tile, 0);
      }));
    } else if (const auto* plan = std::get_if<PlanItem>(&item)) {
      if (BlockPtr b = planCard(app, env, plan->step.text, true, QStringLiteral("plan-") + prefix)) col->add(b);
    }
  }
  if (BlockPtr files = fileChangesFor(env, actionsOf(items), prefix)) col->add(files, 8);
  return col;
}

// ---- The header ----------------------------------------------------------------------

BlockPtr activityHeader(AppState* app, const StepEnv& env, const QString& turnId, const Json& actions,
                        const std::vector<ActivityStep>& steps, const NoteBuilder& notes,
                        std::optional<std::chrono::milliseconds> duration) {
  const LiveFace live(app);
  if (!live) return nullptr;
  const AppTokens& t = stepTokens();
  std::vector<Json> list;
  if (actions.is_array())
    for (const Json& a : actions)
      if (a.is_object()) list.push_back(a);
  const bool cut = live.actionsCut(turnId);
  qint64 total = qint64(list.size());
  qint64 failures = std::count_if(list.begin(), list.end(), [](const Json& a) { return failed(a); });
  if (cut) std::tie(failures, total) = live.actionCount(turnId);
  const std::optional<QString> heading = ::activityHeader(total, steps, duration);
  BlockPtr plan;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (it->isPlan()) {
      plan = planCard(app, env, it->text, false, QStringLiteral("plan-") + turnId);
      break;
    }
  if (!heading) return plan;
  const bool waiting =
      std::any_of(list.begin(), list.end(), [](const Json& a) { return textOf(a, "status") == u"waiting"; });
  const bool open =
      waiting || live.activityOpen(turnId) || live.activityView() == ActivityView::verbose;
  const bool partial = std::any_of(steps.begin(), steps.end(), [](const ActivityStep& s) { return s.partial(); });
  const bool loading = partial || cut;
  if (open && loading) {
    QTimer::singleShot(0, [live, turnId, partial, cut] {
      if (!live) return;
      if (partial) platform::quietly(live.loadTurnSteps(turnId));
      if (cut) platform::quietly(live.loadTurnActions(turnId));
    });
  }
  auto line = std::make_shared<LineRow>(0);
  line->add(text(*heading, AppText::label(), t.text3, 1));
  if (failures > 0)
    line->add(text(QStringLiteral(" · ") + QString::number(failures) + QStringLiteral(" с ошибкой"),
                   AppText::label(), t.red, 1));
  line->add(gap(2));
  line->add(chevron(open, t));
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  col->add(tapLine(line, QStringLiteral("activity-") + turnId, {},
                   [live, turnId] { live.toggleActivity(turnId); }),
           std::nullopt, feed::Cross::start);
  // The plan stands above the line and its log.
  const auto withPlan = [&plan](BlockPtr log) -> BlockPtr {
    if (!plan) return log;
    auto both = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    both->add(plan);
    both->add(std::move(log));
    return both;
  };
  if (!open) return withPlan(col);
  if (loading) {
    feed::BoxBlock::Look indent;
    indent.padding = QMarginsF(26, 0, 0, 0);
    col->add(std::make_shared<feed::BoxBlock>(text(QStringLiteral("Загружаю ход работы…"), caption(), t.text3), indent));
  }
  std::vector<ActivityStep> shown;
  for (const ActivityStep& s : steps)
    if (!s.isPlan()) shown.push_back(s);
  Json actionList = Json::array();
  for (const Json& a : list) actionList.push_back(a);
  col->add(activityTimeline(app, env, buildTimeline(shown, actionList), notes, turnId, false));
  return withPlan(col);
}

}  // namespace steps
