#include "agentask/card_block.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QHash>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "agentask/handoff_card.h"
#include "agentask/permission_card.h"
#include "agentask/tool_cards.h"

namespace agentask {

namespace {

QString toolOf(const Json& action) { return jsonString(action, "tool").value_or(QString()); }

// Tells the block when the widget's size wants to change.
class LayoutWatch : public QObject {
 public:
  explicit LayoutWatch(std::function<void()> changed) : _changed(std::move(changed)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest && _changed) _changed();
    return false;
  }

 private:
  std::function<void()> _changed;
};

// Quiet time before a widget rests: after the pointer or the focus leaves it
// (its hover fades out first), and between looks while it is still changing.
constexpr int kRestAfterLeave = 250;
constexpr int kRestPoll = 50;

// The rest timer of a widget block, and the pointer coming over its picture.
class RestWatch : public QObject {
 public:
  RestWatch(std::function<void(int)> restSoon, std::function<void(QPoint)> pointer)
      : _restSoon(std::move(restSoon)), _pointer(std::move(pointer)) {
    timer.setSingleShot(true);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Leave:
      case QEvent::FocusOut:
        if (watched != viewport) _restSoon(kRestAfterLeave);
        break;
      case QEvent::Enter:
        if (watched == viewport) _pointer(static_cast<QEnterEvent*>(event)->position().toPoint());
        break;
      case QEvent::MouseMove:
      case QEvent::MouseButtonPress:
        if (watched == viewport) _pointer(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
      default:
        break;
    }
    return false;
  }
  QTimer timer;
  QPointer<QObject> viewport;

 private:
  std::function<void(int)> _restSoon;
  std::function<void(QPoint)> _pointer;
};

bool focusWithin(const QWidget* w) {
  const QWidget* f = QApplication::focusWidget();
  return f && (f == w || w->isAncestorOf(f));
}

}  // namespace

bool hasCard(const Json& action) {
  const QString tool = toolOf(action);
  if (tool == QLatin1String("tool_request")) return true;
  return LiveFace::awaitingDecision(action);
}

QWidget* cardFor(LiveFace state, const Json& action) {
  const QString tool = toolOf(action);
  if (tool == QLatin1String("tool_request"))
    return new ToolRequestCard(state, jsonString(action, "summary").value_or(QString()));
  if (!LiveFace::awaitingDecision(action)) return nullptr;
  if (tool == QLatin1String("vault_request")) return new KeyCard(state, action);
  if (tool == QLatin1String("ask_user_input")) return new InputCard(state, action);
  if (tool == QLatin1String("browser_handoff")) return new HandoffCard(state, action);
  return new PermissionCard(state, action, actionKeys(action));
}

WidgetBlock::WidgetBlock(std::function<QWidget*()> make) : _makeWidget(std::move(make)) {}

WidgetBlock::~WidgetBlock() {
  if (_widget) _widget->deleteLater();
}

void WidgetBlock::_make() {
  if (_widget || !_makeWidget) return;
  QWidget* w = std::exchange(_makeWidget, nullptr)();
  if (!w) return;
  _widget = w;
  std::weak_ptr<feed::Block> weak = weak_from_this();
  _watch = std::make_unique<LayoutWatch>([weak] {
    auto b = std::static_pointer_cast<WidgetBlock>(weak.lock());
    if (!b) return;
    // The widget changed: its picture is old; the row moves only when its
    // height does.
    b->wake();
    QWidget* w = b->_widget;
    const qreal width = b->lastWidth();
    if (w && width > 0 && w->hasHeightForWidth() &&
        qreal(std::max(0, w->heightForWidth(std::max(1, int(width))))) == b->lastSize().height())
      return;
    b->markDirty();
  });
  w->installEventFilter(_watch.get());
  w->hide();
}

QSizeF WidgetBlock::layout(qreal width) {
  _make();
  if (!_widget) return {0, 0};
  // Laid out again: the widget changed, the picture is old.
  wake();
  const int w = std::max(1, int(width));
  int h = _widget->hasHeightForWidth() ? _widget->heightForWidth(w) : -1;
  if (h < 0) h = _widget->sizeHint().height();
  return {qreal(w), qreal(std::max(0, h))};
}

void WidgetBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (!_widget) return;
  if (!rect) {
    _placed.reset();
    _widget->hide();
    return;
  }
  if (_widget->parentWidget() != viewport) _widget->setParent(viewport);
  _viewport = viewport;
  const std::optional<QRect> was = std::exchange(_placed, rect->toAlignedRect());
  if (_resting && _stillTokens != &AppTokens::of(viewport)) wake();
  _widget->setGeometry(*_placed);
  if (_resting) return;
  _widget->show();
  if (!mayRest()) return;
  if (!_rest) {
    std::weak_ptr<feed::Block> weak = weak_from_this();
    _rest = std::make_unique<RestWatch>(
        [weak](int ms) {
          if (auto b = std::static_pointer_cast<WidgetBlock>(weak.lock())) b->_restSoon(ms);
        },
        [weak](QPoint at) {
          auto b = std::static_pointer_cast<WidgetBlock>(weak.lock());
          if (b && b->_resting && b->_placed && b->_placed->contains(at)) b->wake();
        });
    auto* watch = static_cast<RestWatch*>(_rest.get());
    QObject::connect(&watch->timer, &QTimer::timeout, watch, [weak] {
      auto b = std::static_pointer_cast<WidgetBlock>(weak.lock());
      if (!b || b->rest()) return;
      // Still changing by itself: look again a little later.
      const QWidget* w = b->_widget;
      if (w && w->isVisible() && !w->underMouse() && !focusWithin(w)) b->_restSoon(kRestPoll);
    });
    _widget->installEventFilter(watch);
  }
  auto* watch = static_cast<RestWatch*>(_rest.get());
  if (watch->viewport != viewport) {
    if (watch->viewport) watch->viewport->removeEventFilter(watch);
    watch->viewport = viewport;
    viewport->installEventFilter(watch);
  }
  // A widget standing still costs nothing to show; one that moves with the
  // feed repaints all its children at every step, so it rests.
  if (was && was->topLeft() != _placed->topLeft() && !watch->timer.isActive()) _restSoon(0);
}

void WidgetBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv&) const {
  if (!_resting || _still.isNull()) return;
  // At whole pixels, as the widget would sit.
  p.drawPixmap(QPointF(std::floor(at.x()), std::floor(at.y())), _still);
}

void WidgetBlock::_restSoon(int ms) {
  if (auto* watch = static_cast<RestWatch*>(_rest.get())) watch->timer.start(ms);
}

bool WidgetBlock::_canRest() const {
  return mayRest() && _widget && _viewport && _placed && _widget->isVisible() && !_widget->underMouse() &&
         !focusWithin(_widget) && !QAccessible::isActive() && settled();
}

bool WidgetBlock::rest() {
  if (_resting) return true;
  if (!_canRest()) return false;
  QPixmap still = _widget->grab();
  // The picture's paint may have started loads (a map's tiles): not yet.
  if (!settled()) return false;
  _still = std::move(still);
  _stillTokens = &AppTokens::of(_viewport);
  _resting = true;
  _widget->hide();
  // The picture stands where the widget was: only its own area is painted again.
  markRepaint(QRectF(QPointF(), lastSize()));
  return true;
}

void WidgetBlock::wake() {
  if (!_resting) return;
  _resting = false;
  _still = QPixmap();
  if (_widget && _placed) {
    _widget->setGeometry(*_placed);
    _widget->show();
    _restSoon(kRestAfterLeave);
  }
  markDirty(false);
}

feed::BlockPtr cardBlock(LiveFace state, const Json& action) {
  if (!hasCard(action)) return nullptr;
  // Each action keeps its card (and what was typed into it) across rebuilds
  // of its row while the card still shows.
  static QHash<QString, std::weak_ptr<feed::Block>> shown;
  const QString key = QString::number(quintptr(state.sessionKey()), 16) + u'/' + toolOf(action) +
                      u'-' + jsonTextForm(jsonFind(action, "id") ? action["id"] : Json());
  if (auto kept = shown.value(key).lock()) return kept;
  for (auto it = shown.begin(); it != shown.end();) it = it->expired() ? shown.erase(it) : std::next(it);
  auto block = std::make_shared<WidgetBlock>(
      [state, action]() -> QWidget* { return state ? cardFor(state, action) : nullptr; });
  shown.insert(key, block);
  return block;
}

}  // namespace agentask
