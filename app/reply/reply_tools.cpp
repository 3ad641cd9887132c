#include "reply/reply_tools.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/async.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"

namespace feed {

namespace {

const AppTokens& tokensOf(const PaintEnv& env) {
  return env.tokens ? *env.tokens : AppTokens::of(nullptr);
}

QColor faded(QColor c, qreal alpha) {
  c.setAlphaF(c.alphaF() * alpha);
  return c;
}

void paintIcon(QPainter& p, const QString& name, QPointF centre, qreal size, const QColor& color) {
  const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
  LucideIcon::paint(p, box, LucideIcon::pathOf(name), color, 1.75);
}

// Runs a tool's action; a throwing action is logged, never let out of an
// event handler or a detached task.
void runGuarded(const std::function<void()>& action) {
  try {
    if (action) action();
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
}

}  // namespace

// ---- Tool bar -------------------------------------------------------------------

int replyBarSlots(int count, qreal width) {
  const int n = std::max(0, count);
  if (!std::isfinite(width)) return n;
  const qreal slots = std::floor(std::max<qreal>(0, width) / ReplyActionBarBlock::kButton);
  return int(std::clamp<qreal>(slots, 1, qreal(n) + 1));
}

ReplyActionBarBlock::ReplyActionBarBlock(std::vector<ToolEntry> actions, bool end)
    : _actions(std::move(actions)), _end(end) {
  _keys.reserve(_actions.size());
  _presses.reserve(_actions.size());
  for (std::size_t i = 0; i < _actions.size(); ++i) {
    _presses.push_back(std::make_shared<const std::function<void()>>(_actions[i].action));
    QString key = QStringLiteral("tool-") + _actions[i].icon;
    if (std::find(_keys.begin(), _keys.end(), key) != _keys.end()) key += u'-' + QString::number(i);
    _keys.push_back(std::move(key));
  }
}

QString ReplyActionBarBlock::buttonKey(int index) const {
  if (index >= 0 && index < _shown) return _keys[std::size_t(index)];
  if (_more && index == _shown) return QStringLiteral("tool-more");
  return {};
}

QSizeF ReplyActionBarBlock::layout(qreal width) {
  const int n = int(_actions.size());
  // The feed gives a huge width for "unbounded".
  const bool bounded = std::isfinite(width) && width < 1e5;
  const int slots = replyBarSlots(n, bounded ? width : qInf());
  _more = slots < n;
  _shown = _more ? slots - 1 : n;
  const int buttons = _shown + (_more ? 1 : 0);
  const qreal row = buttons * kButton;
  const qreal w = bounded ? std::max(width, row) : row;
  const qreal x0 = _end ? w - row : 0;
  _rects.clear();
  for (int i = 0; i < buttons; ++i) _rects.emplace_back(x0 + i * kButton, 0, kButton, kButton);
  return {buttons ? w : 0, buttons ? kButton : 0};
}

void ReplyActionBarBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const AppTokens& t = tokensOf(env);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (std::size_t i = 0; i < _rects.size(); ++i) {
    const QRectF r = _rects[i];
    const QString key = buttonKey(int(i));
    // The pointer itself decides the hover: keys repeat across rows.
    if (env.mouseIn(r)) {
      const qreal d = 36;
      const QRectF circle(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
      p.setPen(Qt::NoPen);
      p.setBrush(env.pressedKey == key ? t.pressed : t.hover);
      p.drawEllipse(circle.translated(at));
    }
    const bool more = int(i) == _shown;
    paintIcon(p, more ? QStringLiteral("ellipsis") : _actions[i].icon, r.center() + at, kIcon, t.text3);
    // Each button is a stop of the message's keyboard walk.
    if (!env.accessible) continue;
    if (const auto hit = hitTest(r.center())) {
      AccessibleNode node;
      node.key = key;
      node.name = hit->tooltip;
      node.pressAt = hit->press;
      env.noteAccessible(std::move(node), r);
    }
  }
  p.restore();
}

std::optional<Hit> ReplyActionBarBlock::hitTest(QPointF point) const {
  for (std::size_t i = 0; i < _rects.size(); ++i) {
    if (!_rects[i].contains(point)) continue;
    Hit hit;
    hit.key = buttonKey(int(i));
    hit.rect = _rects[i];
    if (int(i) == _shown) {
      hit.tooltip = QStringLiteral("Ещё действия");
      std::weak_ptr<const Block> weak = weak_from_this();
      hit.press = [weak](QPoint, QRect anchor) {
        if (auto self = weak.lock()) static_cast<const ReplyActionBarBlock*>(self.get())->_openMore(anchor);
      };
    } else {
      hit.tooltip = _actions[i].label;
      hit.press = [action = _presses[i]](QPoint, QRect) { runGuarded(*action); };
    }
    return hit;
  }
  return std::nullopt;
}

void ReplyActionBarBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  _viewport = rect ? viewport : nullptr;
}

namespace {

QCoro::Task<> moreMenu(std::weak_ptr<const Block> weak, QPointer<QWidget> context, QRect anchor,
                       QList<MacMenuItem<int>> items) {
  std::optional<int> picked;
  try {
    // Just under the button, as a menu opened below a control.
    const QPointF at(anchor.left(), anchor.top() + anchor.height() + 4);
    auto menu = showMacMenu<int>(context.data(), at, std::move(items));
    picked = co_await std::move(menu);
  } catch (...) {
    platform::logDropped(std::current_exception());
  }
  if (!picked) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  const auto& actions = static_cast<const ReplyActionBarBlock*>(self.get())->actions();
  if (*picked < 0 || std::size_t(*picked) >= actions.size()) co_return;
  const std::function<void()> action = actions[std::size_t(*picked)].action;
  runGuarded(action);
}

}  // namespace

void ReplyActionBarBlock::_openMore(QRect anchor) const {
  QList<MacMenuItem<int>> items;
  for (std::size_t i = std::size_t(_shown); i < _actions.size(); ++i) {
    MacMenuItem<int> item;
    item.label = _actions[i].label;
    item.icon = _actions[i].icon;
    item.value = int(i);
    items.push_back(std::move(item));
  }
  if (items.isEmpty()) return;
  QPointer<QWidget> context = _viewport;
  if (!context) context = QApplication::widgetAt(anchor.center());
  if (!context) context = QApplication::activeWindow();
  moreMenu(weak_from_this(), context, anchor, std::move(items));
}

// ---- Hover tools --------------------------------------------------------------

HoverToolsBlock::HoverToolsBlock(BlockPtr child, BlockPtr tools, bool alignEnd)
    : _child(std::move(child)), _tools(std::move(tools)), _end(alignEnd) {
  if (_child) adopt(*_child);
  if (_tools) adopt(*_tools);
}

QSizeF HoverToolsBlock::layout(qreal width) {
  const QSizeF c = _child ? _child->size(width) : QSizeF();
  const QSizeF t = _tools ? _tools->size(width) : QSizeF();
  const qreal w = std::min(width, std::max(c.width(), t.width()));
  _childRect = QRectF(_end ? w - c.width() : 0, 0, c.width(), c.height());
  _toolsRect = QRectF(_end ? w - t.width() : 0, c.height(), t.width(), t.height());
  return {w, c.height() + t.height()};
}

void HoverToolsBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  // The keyboard focus shows the tools as the pointer does.
  _hovered = env.mouseIn(QRectF(QPointF(), lastSize())) || env.focused;
  if (_child) _child->paint(p, at + _childRect.topLeft(), env.shifted(_childRect.topLeft()));
  if (_tools && _hovered) _tools->paint(p, at + _toolsRect.topLeft(), env.shifted(_toolsRect.topLeft()));
}

std::optional<Hit> HoverToolsBlock::hitTest(QPointF point) const {
  std::vector<BlockPtr> blocks{_child};
  std::vector<QRectF> rects{_childRect};
  if (_hovered && _tools) {
    blocks.push_back(_tools);
    rects.push_back(_toolsRect);
  }
  return hitAmong(blocks, rects, point);
}

void HoverToolsBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (_child) _child->place(viewport, rect ? std::optional(_childRect.translated(rect->topLeft())) : std::nullopt);
  if (_tools) _tools->place(viewport, rect ? std::optional(_toolsRect.translated(rect->topLeft())) : std::nullopt);
}

// ---- Pull to reply ------------------------------------------------------------

std::optional<qreal> trackpadReplyNudge(QPointF scrollDelta) {
  const qreal x = scrollDelta.x(), y = scrollDelta.y();
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (std::abs(x) >= 4 && std::abs(x) >= std::abs(y)) return -x;
  return std::nullopt;
}

qreal LeftOnlyDrag::slopFor(PointerKind kind, std::optional<qreal> deviceSlop) {
  if (kind == PointerKind::mouse) return 1;
  if (deviceSlop && std::isfinite(*deviceSlop) && *deviceSlop > 0) return *deviceSlop;
  return kDefaultSlop;
}

qreal LeftOnlyDrag::rightLimitFor(qreal slop) { return slop >= 12 ? 6 : slop / 2; }

void LeftOnlyDrag::_reset() {
  _dx = _dy = 0;
  _decision = Decision::undecided;
}

bool LeftOnlyDrag::addPointer(PointerKind kind, std::optional<qreal> deviceSlop) {
  _reset();
  _tracking = tracks(kind);
  _slop = slopFor(kind, deviceSlop);
  return _tracking;
}

void LeftOnlyDrag::stop() {
  _tracking = false;
  _reset();
}

LeftOnlyDrag::Decision LeftOnlyDrag::move(QPointF delta) {
  if (!_tracking || decided()) return _decision;
  if (!std::isfinite(delta.x()) || !std::isfinite(delta.y())) return _decision;
  _dx += delta.x();
  _dy += delta.y();
  if (!std::isfinite(_dx) || !std::isfinite(_dy)) return _decision = Decision::rejected;
  const bool active = isActive && isActive();
  // A move to the right does not start a pull.
  if (!active && _dx > rightLimitFor(_slop)) return _decision = Decision::rejected;
  // Vertical scrolling wins.
  if (std::abs(_dy) > _slop && std::abs(_dy) > std::abs(_dx)) return _decision = Decision::rejected;
  if (_dx < -_slop && -_dx > std::abs(_dy)) return _decision = Decision::accepted;
  // A row already pulled can be pushed back.
  if (active && _dx > _slop && _dx > std::abs(_dy)) return _decision = Decision::accepted;
  return _decision;
}

qint64 SwipeState::_now() const {
  if (clock) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SwipeState::_set(qreal offset, bool armed) {
  if (offset == _offset && armed == _armed) return;
  _offset = offset;
  _armed = armed;
  if (changed) changed();
}

void SwipeState::dragStart() { _backFrom.reset(); }

void SwipeState::nudge(qreal dx) {
  if (!std::isfinite(dx)) return;
  const qreal next = std::clamp(_offset + dx, -kMaxPull, 0.0);
  const bool armedNow = next <= -kThreshold;
  if (armedNow && !_armed && haptic) haptic();
  _set(next, armedNow);
}

void SwipeState::dragEnd() {
  const bool fire = _armed || _offset <= -kThreshold;
  _trackpadEnd.reset();
  _startOffset = _offset;
  if (_offset != 0)
    _backFrom = _now();
  else
    _backFrom.reset();
  _set(_offset, false);
  if (fire) this->fire();
  _fired = false;
}

void SwipeState::fire() {
  if (_fired) return;
  _fired = true;
  if (onReply) onReply();
}

bool SwipeState::trackpad(QPointF scrollDelta) {
  const std::optional<qreal> d = trackpadReplyNudge(scrollDelta);
  if (!d || *d >= 0) return false;
  _backFrom.reset();
  nudge(*d);
  if (_offset <= -kThreshold) fire();
  _trackpadEnd = _now() + kTrackpadEndMs;
  return true;
}

void SwipeState::advance() {
  const qint64 now = _now();
  if (_trackpadEnd && now >= *_trackpadEnd) {
    const qint64 end = *_trackpadEnd;
    dragEnd();
    // The spring starts when the pull ended, not when this frame came.
    if (_backFrom) _backFrom = end;
  }
  if (!_backFrom) return;
  const qreal t = std::clamp(qreal(now - *_backFrom) / qreal(kBackMs), 0.0, 1.0);
  if (t >= 1) {
    _backFrom.reset();
    _set(0, _armed);
    return;
  }
  // Ease-out cubic: 1 − (1 − t)³ of the way home.
  const qreal rest = (1 - t) * (1 - t) * (1 - t);
  _set(_startOffset * rest, _armed);
}

void SwipeState::reset() {
  _backFrom.reset();
  _trackpadEnd.reset();
  _fired = false;
  _startOffset = 0;
  _set(0, false);
}

SwipeBlock::SwipeBlock(BlockPtr child, std::function<void()> onReply, bool enabled)
    : _child(std::move(child)), _enabled(enabled) {
  if (_child) adopt(*_child);
  _state.onReply = [reply = std::move(onReply)] {
    try {
      if (reply) reply();
    } catch (...) {
      platform::logDropped(std::current_exception());
    }
  };
  _state.changed = [this] { markDirty(false); };
  _drag.isActive = [this] { return _state.offset() < 0; };
}

void SwipeBlock::setDisabled(bool disabled) {
  if (disabled == _disabled) return;
  _disabled = disabled;
  if (disabled) {
    _drag.stop();
    _last.reset();
    _dragging = false;
    _state.reset();
  }
  markDirty(false);
}

bool SwipeBlock::touchBegin(QPointF point, PointerKind kind, std::optional<qreal> deviceSlop) {
  if (!active()) return false;
  auto keep = weak_from_this().lock();  // a reply may drop the row
  if (_dragging) {
    _dragging = false;
    _state.dragEnd();
  }
  _last.reset();
  if (!_drag.addPointer(kind, deviceSlop)) return false;
  _last = point;
  return true;
}

LeftOnlyDrag::Decision SwipeBlock::touchMove(QPointF point) {
  if (!active() || !_last) return LeftOnlyDrag::Decision::rejected;
  const QPointF delta = point - *_last;
  _last = point;
  if (_dragging) {
    _state.nudge(delta.x());
    return LeftOnlyDrag::Decision::accepted;
  }
  const LeftOnlyDrag::Decision d = _drag.move(delta);
  if (d == LeftOnlyDrag::Decision::accepted) {
    _dragging = true;
    _state.dragStart();
    // The row jumps under the finger: the slop it crossed counts.
    _state.nudge(_drag.pending().x());
  } else if (d == LeftOnlyDrag::Decision::rejected) {
    _last.reset();
  }
  return d;
}

void SwipeBlock::touchEnd() {
  auto keep = weak_from_this().lock();
  _drag.stop();
  _last.reset();
  if (!std::exchange(_dragging, false)) return;
  _state.dragEnd();
  _schedule();
}

bool SwipeBlock::trackpadScroll(QPointF pixelDelta) {
  if (!active() || _dragging) return false;
  auto keep = weak_from_this().lock();
  // Qt's pixel delta follows the fingers; a scroll delta is its opposite.
  const bool used = _state.trackpad(-pixelDelta);
  if (used) _schedule();
  return used;
}

void SwipeBlock::frame() {
  _frameAsked = false;
  auto keep = weak_from_this().lock();
  _state.advance();
  _schedule();
}

void SwipeBlock::_schedule() {
  if (!_state.needsFrames() || _frameAsked) return;
  _frameAsked = true;
  if (wantFrame) {
    wantFrame();
    return;
  }
  std::weak_ptr<Block> weak = weak_from_this();
  QTimer::singleShot(16, [weak] {
    if (auto self = weak.lock()) static_cast<SwipeBlock*>(self.get())->frame();
  });
}

QSizeF SwipeBlock::layout(qreal width) { return _child ? _child->size(width) : QSizeF(); }

void SwipeBlock::_paintIndicator(QPainter& p, const QRectF& box, const PaintEnv& env) const {
  const qreal offset = _state.offset();
  if (!(offset < -2)) return;
  const AppTokens& t = tokensOf(env);
  const qreal progress = std::clamp(-offset / SwipeState::kThreshold, 0.0, 1.0);
  const bool armed = _state.armed();
  const qreal scale = 0.72 + 0.28 * progress;
  const QPointF centre(box.right() - kEdge - kCircle / 2, box.center().y());
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(p.opacity() * progress);
  p.translate(centre);
  p.scale(scale, scale);
  const QRectF circle(-kCircle / 2, -kCircle / 2, kCircle, kCircle);
  p.setPen(QPen(armed ? t.accent : t.border, 0.5));
  p.setBrush(armed ? t.accent : t.bg);
  p.drawEllipse(circle.adjusted(0.25, 0.25, -0.25, -0.25));
  paintIcon(p, QStringLiteral("undo-2"), QPointF(), kCircleIcon, armed ? QColor(Qt::white) : t.text2);
  p.restore();
}

void SwipeBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (!_child) return;
  if (!active()) {
    _child->paint(p, at, env);
    return;
  }
  _paintIndicator(p, QRectF(at, lastSize()), env);
  const QPointF shift(_state.offset(), 0);
  _child->paint(p, at + shift, env.shifted(shift));
}

std::optional<Hit> SwipeBlock::hitTest(QPointF point) const {
  if (!_child) return std::nullopt;
  const QPointF shift(active() ? _state.offset() : 0, 0);
  auto hit = _child->hitTest(point - shift);
  if (hit) hit->rect.translate(shift);
  return hit;
}

void SwipeBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!_child) return;
  const QPointF shift(active() ? _state.offset() : 0, 0);
  _child->place(viewport, rect ? std::optional(rect->translated(shift)) : std::nullopt);
}

// ---- Delivery mark ------------------------------------------------------------

namespace {

constexpr qreal kMarkGap = 3;

TextStyle markTimeStyle() {
  TextStyle s = AppText::caption();
  s.size = 11.5;
  return s;
}

}  // namespace

QString sentStateLabel(SentState state) {
  switch (state) {
    case SentState::sending:
      return QStringLiteral("Отправляется");
    case SentState::accepted:
      return QStringLiteral("Доставлено");
    case SentState::taken:
      return QStringLiteral("Взято в работу");
    case SentState::failed:
      return QStringLiteral("Не отправилось");
  }
  return {};
}

QString sentStateIcon(SentState state) {
  switch (state) {
    case SentState::sending:
      return QStringLiteral("clock");
    case SentState::accepted:
      return QStringLiteral("check");
    case SentState::taken:
      return QStringLiteral("check-check");
    case SentState::failed:
      return QStringLiteral("circle-alert");
  }
  return {};
}

SentState sentStateOf(const Json& message, const QHash<QString, bool>& takenFlags) {
  if (jsonTrue(message, "sending")) return SentState::sending;
  const Json* id = jsonFind(message, "id");
  const QString key = id && !id->is_null() ? jsonTextForm(*id) : QString();
  const auto it = takenFlags.constFind(key);
  if (it != takenFlags.constEnd() && !it.value()) return SentState::accepted;
  return SentState::taken;
}

SentMarkBlock::SentMarkBlock(QString time, SentState state, bool onAccent, QString key)
    : _time(std::move(time)), _state(state), _onAccent(onAccent), _key(std::move(key)) {}

qreal SentMarkBlock::iconSize() const { return _state == SentState::sending ? 13 : 14; }

QColor SentMarkBlock::timeColor(const AppTokens& t) const {
  return _onAccent ? faded(QColor(Qt::white), 0.78) : t.text3;
}

QColor SentMarkBlock::iconColor(const AppTokens& t) const {
  switch (_state) {
    case SentState::taken:
      return _onAccent ? QColor(Qt::white) : t.accent;
    case SentState::failed:
      return _onAccent ? QColor(Qt::white) : t.red;
    default:
      return timeColor(t);
  }
}

QSizeF SentMarkBlock::layout(qreal) {
  const TextStyle style = markTimeStyle();
  _timeWidth = _time.isEmpty() ? 0 : std::ceil(textWidth(_time, style));
  const qreal icon = iconSize();
  const qreal w = _time.isEmpty() ? icon : _timeWidth + kMarkGap + icon;
  const qreal h = std::max(_time.isEmpty() ? 0 : std::ceil(lineHeightOf(style)), icon);
  return {w, h};
}

void SentMarkBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const AppTokens& t = tokensOf(env);
  const QSizeF s = lastSize();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!_time.isEmpty())
    drawLine(p, _time, markTimeStyle(), QRectF(at.x(), at.y(), _timeWidth, s.height()),
             Qt::AlignLeft | Qt::AlignVCenter, timeColor(t));
  const qreal icon = iconSize();
  paintIcon(p, sentStateIcon(_state), QPointF(at.x() + s.width() - icon / 2, at.y() + s.height() / 2), icon,
            iconColor(t));
  p.restore();
}

std::optional<Hit> SentMarkBlock::hitTest(QPointF point) const {
  const QRectF r(QPointF(), lastSize());
  if (!r.contains(point)) return std::nullopt;
  Hit hit;
  hit.key = _key;
  hit.tooltip = label();
  hit.rect = r;
  hit.cursor = Qt::ArrowCursor;
  return hit;
}

}  // namespace feed
