#pragma once

// What a message row offers around its bubble: the bar of tool buttons under
// it (with a "more" menu for what does not fit), the hover wrapper that shows
// the bar only under the mouse, the pull-to-reply wrapper with its gesture
// logic, and the delivery mark of the user's messages.

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "ui/blocks/feed_block.h"

namespace feed {

// ---- Tool bar -------------------------------------------------------------------

// One tool of a message: a lucide icon name, the label (tooltip and menu row)
// and what it does.
struct ToolEntry {
  QString icon;
  QString label;
  std::function<void()> action;
};


// How many buttons a bar of `count` tools shows in `width` (not finite: all),
// the last of them "more" when fewer than `count` fit. At least one.
int replyBarSlots(int count, qreal width);

// The tools as a row of 48 px icon buttons; those that do not fit the width go
// into the menu of a last "more" button. The bar takes the width it is given
// (a finite one) and puts its buttons at its start or, with `end`, its end.
// Hit keys: "tool-<icon>" ("tool-<icon>-<index>" for an icon used again) and
// "tool-more".
class ReplyActionBarBlock : public Block {
 public:
  static constexpr qreal kButton = 48;
  static constexpr qreal kIcon = 18;

  ReplyActionBarBlock(std::vector<ToolEntry> actions, bool end = false);

  static QString rowKey() { return QStringLiteral("reply-action-row"); }
  const std::vector<ToolEntry>& actions() const { return _actions; }
  bool end() const { return _end; }
  // After a layout: the tools shown as buttons, and whether a "more" follows.
  int shownCount() const { return _shown; }
  bool hasMore() const { return _more; }
  // The button rectangles of the last layout, "more" last, in block coordinates.
  const std::vector<QRectF>& buttonRects() const { return _rects; }
  QString buttonKey(int index) const;

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  // Remembers the viewport the row is shown on: the menu opens over its window.
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _openMore(QRect anchor) const;

  std::vector<ToolEntry> _actions;
  bool _end;
  std::vector<QString> _keys;
  // The actions shared with the presses that hit tests hand out, so that a
  // hit (each paint makes one per button) copies no captures.
  std::vector<std::shared_ptr<const std::function<void()>>> _presses;
  std::vector<QRectF> _rects;
  int _shown = 0;
  bool _more = false;
  QPointer<QWidget> _viewport;
};

// ---- Hover tools --------------------------------------------------------------

// The child with the tools under it, both aligned to the start or the end. The
// tools are painted and take hits only while the pointer is over the block;
// hidden, they keep their space. The pointer is the one of the last paint: the
// feed repaints a row whenever the pointer enters or leaves it.
class HoverToolsBlock : public Block {
 public:
  HoverToolsBlock(BlockPtr child, BlockPtr tools, bool alignEnd);

  Block* child() const { return _child.get(); }
  Block* tools() const { return _tools.get(); }
  bool hovered() const { return _hovered; }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _child ? _child->plainText() : QString(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  BlockPtr _child, _tools;
  bool _end;
  QRectF _childRect, _toolsRect;
  mutable bool _hovered = false;
};

// ---- Pull to reply ------------------------------------------------------------

// A trackpad scroll's shift of the row: minus its horizontal part when that is
// at least 4 px and not smaller than the vertical one; none otherwise. The
// delta is a scroll delta (positive x scrolls towards the right), the opposite
// sign of Qt's pixelDelta.
std::optional<qreal> trackpadReplyNudge(QPointF scrollDelta);

enum class PointerKind { mouse, touch, pen };

// Whether a touch drag on a row becomes a pull: only leftward horizontal
// drags start one, a row already pulled may be pushed back, vertical drags and
// mouse pointers are left to the feed.
class LeftOnlyDrag {
 public:
  enum class Decision { undecided, accepted, rejected };
  static constexpr qreal kDefaultSlop = 18;

  // True while the row is shifted: rightward drags may then be accepted.
  std::function<bool()> isActive;

  static bool tracks(PointerKind kind) { return kind != PointerKind::mouse; }
  // 1 px for a mouse; else the device's slop, 18 px without one.
  static qreal slopFor(PointerKind kind, std::optional<qreal> deviceSlop = {});
  // 6 px when the slop is 12 px or more, else half of it.
  static qreal rightLimitFor(qreal slop);

  // A new pointer: resets the sums. A mouse is not tracked (false).
  bool addPointer(PointerKind kind, std::optional<qreal> deviceSlop = {});
  // Tracking ended (up or cancel): resets the sums.
  void stop();
  // A move of the tracked pointer; decides at most once per pointer.
  Decision move(QPointF delta);

  bool tracking() const { return _tracking; }
  Decision decision() const { return _decision; }
  bool decided() const { return _decision != Decision::undecided; }
  qreal slop() const { return _slop; }
  QPointF pending() const { return {_dx, _dy}; }

 private:
  void _reset();

  bool _tracking = false;
  qreal _slop = kDefaultSlop;
  qreal _dx = 0, _dy = 0;
  Decision _decision = Decision::undecided;
};

// The pull of one row: its offset (−68..0), the armed state past −50, one
// reply per pull, the spring back over 200 ms and the end of a trackpad pull
// 180 ms after its last scroll. Time comes from `clock` (milliseconds of a
// monotonic clock); `advance` brings the spring and the trackpad end up to it.
class SwipeState {
 public:
  static constexpr qreal kMaxPull = 68;
  static constexpr qreal kThreshold = 50;
  static constexpr qint64 kBackMs = 200;
  static constexpr qint64 kTrackpadEndMs = 180;

  std::function<void()> onReply;
  // The tick when the pull becomes long enough; nothing on desktop.
  std::function<void()> haptic;
  // The offset or the armed state changed.
  std::function<void()> changed;
  // Empty: a steady clock of the process.
  std::function<qint64()> clock;

  qreal offset() const { return _offset; }
  qreal startOffset() const { return _startOffset; }
  bool armed() const { return _armed; }
  bool fired() const { return _fired; }
  bool springing() const { return _backFrom.has_value(); }
  bool trackpadPending() const { return _trackpadEnd.has_value(); }
  // Something still moves with time: the caller should call `advance` again.
  bool needsFrames() const { return springing() || trackpadPending(); }

  // A drag begins: the spring stops where it is.
  void dragStart();
  void nudge(qreal dx);
  void dragEnd();
  void fire();
  // One trackpad scroll (a scroll delta, see trackpadReplyNudge); true when it
  // moved the row.
  bool trackpad(QPointF scrollDelta);
  void advance();
  // Back to rest at once, timers dropped, nothing fired.
  void reset();

 private:
  qint64 _now() const;
  void _set(qreal offset, bool armed);

  qreal _offset = 0;
  qreal _startOffset = 0;
  bool _armed = false;
  bool _fired = false;
  std::optional<qint64> _backFrom;
  std::optional<qint64> _trackpadEnd;
};

// A child that can be pulled to the left to reply. The reply indicator grows
// at the right edge behind it while it is shifted more than 2 px.
//
// The feed view feeds it the events of the row under the pointer:
//   - touch points (QTouchEvent, one point): touchBegin / touchMove / touchEnd
//     in any fixed coordinates (only differences count); touchMove says
//     whether the pull took the pointer, after which the view should neither
//     scroll nor select; rejected, the view goes on as usual;
//   - trackpad scrolls: a QWheelEvent with a pixel delta from a touchpad
//     device (or with a scroll phase) goes to trackpadScroll with its
//     pixelDelta; true means it was used and the feed should not scroll.
// Mouse drags are never taken (touchBegin with PointerKind::mouse is ignored).
class SwipeBlock : public Block {
 public:
  static constexpr qreal kCircle = 34;
  static constexpr qreal kCircleIcon = 17;
  static constexpr qreal kEdge = 8;

  SwipeBlock(BlockPtr child, std::function<void()> onReply, bool enabled = true);

  // Asks for a call of `frame` at the next display frame; empty: a 16 ms timer.
  std::function<void()> wantFrame;

  Block* child() const { return _child.get(); }
  SwipeState& state() { return _state; }
  const SwipeState& state() const { return _state; }
  bool enabled() const { return _enabled; }
  // While disabled the child is shown as it is and the gesture is off; a pull
  // in progress is dropped.
  void setDisabled(bool disabled);
  bool disabled() const { return _disabled; }
  bool active() const { return _enabled && !_disabled; }

  bool touchBegin(QPointF point, PointerKind kind = PointerKind::touch,
                  std::optional<qreal> deviceSlop = {});
  LeftOnlyDrag::Decision touchMove(QPointF point);
  void touchEnd();
  void touchCancel() { touchEnd(); }
  bool trackpadScroll(QPointF pixelDelta);
  // Moves the spring and the trackpad end on to the clock's time.
  void frame();

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _child ? _child->plainText() : QString(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _schedule();
  void _paintIndicator(QPainter& p, const QRectF& box, const PaintEnv& env) const;

  BlockPtr _child;
  bool _enabled;
  bool _disabled = false;
  SwipeState _state;
  LeftOnlyDrag _drag;
  std::optional<QPointF> _last;  // the tracked touch point
  bool _dragging = false;
  bool _frameAsked = false;
};

// ---- Delivery mark ------------------------------------------------------------

enum class SentState { sending, accepted, taken, failed };

// "Отправляется", "Доставлено", "Взято в работу", "Не отправилось".
QString sentStateLabel(SentState state);
QString sentStateIcon(SentState state);

// The state of a stored own message: sending while its "sending" is true, else
// accepted while the session's taken flag of its id is false, else taken.
SentState sentStateOf(const Json& message, const QHash<QString, bool>& takenFlags);

// The time (may be empty) and the state's icon, 3 px apart, of minimal width;
// the state's label is the tooltip. `onAccent` draws it on the accent bubble.
class SentMarkBlock : public Block {
 public:
  SentMarkBlock(QString time, SentState state, bool onAccent = false,
                QString key = QStringLiteral("sent-mark"));

  const QString& time() const { return _time; }
  SentState state() const { return _state; }
  bool onAccent() const { return _onAccent; }
  QString label() const { return sentStateLabel(_state); }
  qreal iconSize() const;
  // The icon's and the time's colours for a token set.
  QColor iconColor(const AppTokens& t) const;
  QColor timeColor(const AppTokens& t) const;

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override;
  std::optional<Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _time;
  SentState _state;
  bool _onAccent;
  QString _key;
  qreal _timeWidth = 0;
};

}  // namespace feed
