#include "chat/drawer/app_drawer.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>

#include "ui/kit/focus_keeper.h"
#include "ui/kit/keyboard.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr quint64 kVelocityWindowMs = 100;
constexpr quint64 kVelocityRestMs = 40;
constexpr int kFrameMs = 16;

QPainterPath rightRounded(const QRectF& r, qreal radius) {
  const qreal k = std::min({radius, r.width() / 2, r.height() / 2});
  QPainterPath path;
  path.moveTo(r.topLeft());
  path.lineTo(r.right() - k, r.top());
  path.quadTo(r.topRight(), QPointF(r.right(), r.top() + k));
  path.lineTo(r.right(), r.bottom() - k);
  path.quadTo(r.bottomRight(), QPointF(r.right() - k, r.bottom()));
  path.lineTo(r.bottomLeft());
  path.closeSubpath();
  return path;
}

}  // namespace

// ---- controller

bool AppDrawerController::isOpen() const { return _state && _state->isOpen(); }
bool AppDrawerController::openedByDrag() const { return _state && _state->openedByDrag(); }
void AppDrawerController::open() {
  if (_state) _state->open(false);
}
void AppDrawerController::close() {
  if (_state) _state->close();
}

// ---- state

AppDrawerState::AppDrawerState(AppDrawer* drawer) : QObject(drawer), _drawer(drawer) {
  _timer.setInterval(kFrameMs);
  connect(&_timer, &QTimer::timeout, this, &AppDrawerState::_frame);
}

AppDrawerState::~AppDrawerState() { detach(); }

void AppDrawerState::attach(AppDrawerController* controller) {
  if (controller == _controller) return;
  detach();
  _controller = controller;
  if (controller) {
    if (controller->_state && controller->_state != this) controller->_state->_controller = nullptr;
    controller->_state = this;
  }
}

void AppDrawerState::detach() {
  if (_controller && _controller->_state == this) _controller->_state = nullptr;
  _controller = nullptr;
}

qreal AppDrawerState::curved() const {
  static const QEasingCurve forward = curves::sheetOpen();
  static const QEasingCurve reverse = curves::emphasizedAccelerate();
  if (_value <= 0) return 0;
  if (_value >= 1) return 1;
  const bool rev = _curveReverse.value_or(reversing());
  return (rev ? reverse : forward).valueForProgress(_value);
}

void AppDrawerState::open(bool byDrag) {
  _set(true, byDrag, true);
  _runTo(1);
}

void AppDrawerState::close() {
  _set(false, false);
  _runTo(0);
}

// The one place the flags change: store, show or hide the layers, then tell the controller.
void AppDrawerState::_set(bool open, bool byDrag, std::optional<bool> showing) {
  const bool changed = open != _open || byDrag != _byDrag;
  _open = open;
  _byDrag = byDrag;
  const bool show = showing.value_or(_showing);
  if (show != _showing && _drawer) {
    _showing = show;
    _drawer->_showingChanged(show);
  }
  if (changed && _controller) Q_EMIT _controller->changed();
}

void AppDrawerState::_runTo(qreal target) {
  if (!_target && _value == target) return;
  const bool rev = target < _value;
  _lastReverse = rev;
  if (!_curveReverse) _curveReverse = rev;
  const auto base = rev ? kReverse : kForward;
  const auto d = _drawer ? AppMotion::d(_drawer, base) : base;
  _from = _value;
  _target = target;
  _elapsedMs = 0;
  _durationMs = qreal(d.count()) * std::abs(target - _value);
  if (_durationMs <= 0) {
    _setValue(target);
    _rest();
    return;
  }
  // A run in flight shows the panel even when it started from rest.
  if (!_showing) _set(_open, _byDrag, true);
  if (!_manual) {
    _clock.start();
    _timer.start();
  }
}

void AppDrawerState::_frame() {
  const qreal now = qreal(_clock.elapsed());
  _step(now - _elapsedMs);
}

void AppDrawerState::advance(std::chrono::milliseconds ms) {
  if (_target) _step(qreal(ms.count()));
}

void AppDrawerState::setManualTime(bool manual) {
  _manual = manual;
  if (manual) {
    _timer.stop();
  } else if (_target) {
    _clock.start();
    _elapsedMs = 0;
    _from = _value;
    _timer.start();
  }
}

void AppDrawerState::_step(qreal elapsedMs) {
  if (!_target) return;
  _elapsedMs += std::max<qreal>(0, elapsedMs);
  const qreal p = std::clamp(_elapsedMs / _durationMs, 0.0, 1.0);
  if (p >= 1) {
    _setValue(*_target);
    _rest();
    return;
  }
  _setValue(_from + (*_target - _from) * p);
}

void AppDrawerState::_setValue(qreal v) {
  if (v == _value) return;
  _value = v;
  Q_EMIT ticked();
}

// The run ended: at rest at 0 everything hides.
void AppDrawerState::_rest() {
  _target.reset();
  _timer.stop();
  _curveReverse.reset();
  if (_value <= 0) {
    _set(false, false, false);
  } else if (!_showing) {
    _set(_open, _byDrag, true);
  }
  Q_EMIT ticked();
}

void AppDrawerState::dragBy(qreal dx) {
  const qreal w = _drawer ? _drawer->panelWidth() : 0;
  if (w <= 0) return;
  // The finger holds the value: any run stops.
  _target.reset();
  _timer.stop();
  const qreal v = std::clamp(_value + dx / w, 0.0, 1.0);
  _setValue(v);
  // Held between the ends, the value reads through the curve of the last run's direction.
  if (v <= 0 || v >= 1) {
    _curveReverse.reset();
  } else if (!_curveReverse) {
    _curveReverse = _lastReverse;
  }
  _set(v > 0, v > 0, v > 0);
  Q_EMIT ticked();
}

void AppDrawerState::endDragGesture(qreal vx) {
  if (!_dragging) return;
  _dragging = false;
  _end(vx);
}

void AppDrawerState::cancelDragGesture() {
  if (!_dragging) return;
  _dragging = false;
  if (_value > 0.5) {
    open(true);
  } else {
    close();
  }
}

void AppDrawerState::_end(qreal vx) {
  if (std::abs(vx) > kFlingVelocity) {
    if (vx > 0) {
      open(true);
    } else {
      close();
    }
    return;
  }
  if (_value > 0.5) {
    open(true);
  } else {
    close();
  }
}

// ---- gesture tracking

// Follows one pointer from a press: it becomes a horizontal drag once it has moved past the slop
// more sideways than up or down; it keeps the samples that give the release speed.
class AppDrawer::Tracker {
 public:
  enum class Mode { idle, pending, dragging };
  Mode mode = Mode::idle;
  QPointer<QWidget> receiver;  // got the press; told to let go when the drag is taken
  QPointF start;
  qreal lastX = 0;
  bool scrim = false;
  bool letGo = false;  // the drawer's own release to the press receiver is passing
  // The last event looked at, to know its later passes through the parents.
  bool seen = false, seenResult = false;
  QEvent::Type seenType = QEvent::None;
  quint64 seenMs = 0;
  QPointF seenAt;

  struct Sample {
    quint64 ms;
    qreal x;
  };
  QList<Sample> samples;

  void begin(QWidget* w, QPointF global, quint64 ms, bool onScrim) {
    mode = Mode::pending;
    receiver = w;
    start = global;
    lastX = global.x();
    scrim = onScrim;
    samples = {{ms, global.x()}};
  }
  void sample(qreal x, quint64 ms) {
    if (samples.isEmpty() || samples.back().x != x || samples.back().ms != ms) samples.append({ms, x});
    while (samples.size() > 2 && samples.back().ms - samples[1].ms > kVelocityWindowMs)
      samples.removeFirst();
  }
  qreal velocity(quint64 now) const {
    if (samples.size() < 2) return 0;
    const Sample& last = samples.back();
    if (now > last.ms && now - last.ms > kVelocityRestMs) return 0;
    const Sample* first = &last;
    for (const Sample& s : samples) {
      if (last.ms - s.ms <= kVelocityWindowMs) {
        first = &s;
        break;
      }
    }
    if (last.ms <= first->ms) return 0;
    return (last.x - first->x) * 1000.0 / qreal(last.ms - first->ms);
  }
  void reset() {
    mode = Mode::idle;
    receiver = nullptr;
    samples.clear();
  }
};

namespace {

int slop() { return std::max(1, QApplication::startDragDistance()); }

// The dimming layer: its opacity follows the panel; a tap closes, drags move the panel. It also
// paints the panel's shadow, which falls outside the panel's own area.
class DrawerScrim : public QWidget, public KitAccessible {
 public:
  DrawerScrim(AppDrawer* drawer) : QWidget(drawer), _drawer(drawer) {
    setObjectName(QStringLiteral("drawer-scrim"));
    setAttribute(Qt::WA_NoSystemBackground);
  }

  KitSemantics semantics() const override {
    KitSemantics s;
    s.role = QAccessible::Button;
    s.name = QStringLiteral("Закрыть список чатов");
    QPointer<AppDrawer> d(_drawer);
    s.actions.append({QAccessibleActionInterface::pressAction(), [d] {
                        if (d) d->state()->close();
                      }});
    return s;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    const qreal k = std::clamp(_drawer->state()->curved(), 0.0, 1.0);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = t.scrim;
    c.setAlphaF(c.alphaF() * k);
    p.fillRect(rect(), c);
    if (QWidget* panel = _drawer->panelFrame(); panel && panel->isVisible()) {
      paintShadows(p, QRectF(panel->geometry()), AppDrawer::kPanelRadius, t.shadowLg);
    }
  }
  // Every hit stops here; the drawer's filter has acted on it already.
  void mousePressEvent(QMouseEvent*) override {}
  void mouseMoveEvent(QMouseEvent*) override {}
  void mouseReleaseEvent(QMouseEvent*) override {}
  void mouseDoubleClickEvent(QMouseEvent*) override {}

 private:
  AppDrawer* _drawer;
};

// The panel: the borrowed content on the sidebar surface, clipped to a rectangle whose right
// corners are rounded.
class DrawerPanel : public QWidget {
 public:
  explicit DrawerPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("drawer-panel"));
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPointer<QWidget> content;

 protected:
  void resizeEvent(QResizeEvent*) override {
    const QPainterPath path = rightRounded(QRectF(rect()), AppDrawer::kPanelRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    if (content) content->setGeometry(rect());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), AppTokens::of(this).sidebar);
  }
};

}  // namespace

// ---- drawer

AppDrawer::AppDrawer(AppDrawerController* controller, QWidget* parent)
    : QWidget(parent), _state(new AppDrawerState(this)), _tracker(new Tracker) {
  _edge = new QWidget(this);
  _edge->setObjectName(QStringLiteral("drawer-edge"));
  _edge->setAttribute(Qt::WA_TransparentForMouseEvents);
  _scrim = new DrawerScrim(this);
  _scrim->hide();
  _panel = new DrawerPanel(this);
  _panel->hide();
  connect(_state, &AppDrawerState::ticked, this, &AppDrawer::relayout);
  setController(controller);
  qApp->installEventFilter(this);
}

AppDrawer::~AppDrawer() {
  qApp->removeEventFilter(this);
  _fence(false);
  _state->detach();
  delete _tracker;
}

void AppDrawer::setController(AppDrawerController* controller) {
  _controller = controller;
  _state->attach(controller);
}

void AppDrawer::setMain(QWidget* main) {
  if (main == _main) return;
  if (_main) takeMain();
  _main = main;
  if (!main) return;
  main->setParent(this);
  main->setGeometry(rect());
  main->lower();
  main->show();
  if (_state->showing()) _fence(true);
  relayout();
}

void AppDrawer::setPanel(QWidget* panel) {
  if (panel == _panelContent) return;
  if (_panelContent) takePanel();
  _panelContent = panel;
  static_cast<DrawerPanel*>(_panel)->content = panel;
  if (!panel) return;
  panel->setParent(_panel);
  panel->setGeometry(_panel->rect());
  panel->show();
}

QWidget* AppDrawer::takeMain() {
  QWidget* w = _main;
  if (!w) return nullptr;
  _fence(false);
  _main = nullptr;
  w->hide();
  w->setParent(nullptr);
  return w;
}

QWidget* AppDrawer::takePanel() {
  QWidget* w = _panelContent;
  if (!w) return nullptr;
  _panelContent = nullptr;
  static_cast<DrawerPanel*>(_panel)->content = nullptr;
  w->hide();
  w->setParent(nullptr);
  return w;
}

void AppDrawer::resizeEvent(QResizeEvent*) { relayout(); }

void AppDrawer::relayout() {
  const QWidget* win = window();
  _panelWidth = std::max(0.0, std::min<qreal>(kMaxPanelWidth, kPanelShare * win->width()));
  if (_main) _main->setGeometry(rect());
  _edge->setGeometry(0, 0, kEdgeWidth, height());
  const bool overlay = _state->showing() && !_state->dismissed();
  const qreal t = _state->curved();
  if (overlay) {
    _scrim->setGeometry(rect());
    const int w = int(std::round(_panelWidth));
    const int x = int(std::round(-_panelWidth * (1 - t)));
    _panel->setGeometry(x, 0, w, height());
    if (!_scrim->isVisible()) _scrim->show();
    if (!_panel->isVisible()) _panel->show();
    _scrim->raise();
    _panel->raise();
    _scrim->update();
  } else {
    _scrim->hide();
    _panel->hide();
  }
}

void AppDrawer::_showingChanged(bool showing) {
  _fence(showing);
  relayout();
  // The focus goes into the panel as it shows, and home (the composer) as it goes.
  QWidget* f = QApplication::focusWidget();
  if (showing) {
    if (!f || !_panel->isAncestorOf(f)) {
      const QList<QWidget*> stops = tabStopsIn(_panel);
      if (!stops.isEmpty()) stops.first()->setFocus(handBackFocusReason());
    }
  } else if (!f || _panel->isAncestorOf(f) || !isTabStop(f)) {
    if (QWidget* home = focusHomeIn(window())) home->setFocus(handBackFocusReason());
  }
}

// While the panel shows, nothing in the main content takes keyboard focus.
void AppDrawer::_fence(bool on) {
  if (on) {
    if (!_fenced.isEmpty() || !_main) return;
    QList<QWidget*> all = _main->findChildren<QWidget*>();
    all.prepend(_main);
    for (QWidget* w : all) {
      if (w->focusPolicy() == Qt::NoFocus) continue;
      _fenced.append({QPointer<QWidget>(w), w->focusPolicy()});
      w->setFocusPolicy(Qt::NoFocus);
    }
    if (QWidget* f = QApplication::focusWidget(); f && (f == _main || _main->isAncestorOf(f)))
      f->clearFocus();
  } else {
    for (auto& [w, policy] : _fenced)
      if (w) w->setFocusPolicy(policy);
    _fenced.clear();
  }
}

// Presses at the left edge of the main content and anywhere in the panel start a possible drag;
// the press still reaches its widget, which is told to let go once the drag is taken. An event
// that travels up to parents passes here once per level: only its first pass counts.
bool AppDrawer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease)
    return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || (w != this && !isAncestorOf(w))) return false;
  auto* e = static_cast<QMouseEvent*>(event);
  Tracker& tr = *_tracker;
  if (tr.letGo) return false;
  const QPointF g = e->globalPosition();
  const bool again = tr.seen && tr.seenType == type && tr.seenMs == e->timestamp() && tr.seenAt == g;
  if (again) return tr.seenResult;
  tr.seen = true;
  tr.seenType = type;
  tr.seenMs = e->timestamp();
  tr.seenAt = g;
  tr.seenResult = _track(w, e);
  return tr.seenResult;
}

bool AppDrawer::_track(QWidget* w, QMouseEvent* e) {
  Tracker& tr = *_tracker;
  const QEvent::Type type = e->type();
  const QPointF g = e->globalPosition();
  const bool onScrim = w == _scrim;

  if (type == QEvent::MouseButtonPress) {
    if (e->button() != Qt::LeftButton) return false;
    if (onScrim) {
      tr.begin(w, g, e->timestamp(), true);
      return true;
    }
    const bool inPanel = _state->showing() && (w == _panel || _panel->isAncestorOf(w));
    const QPointF local = mapFromGlobal(g);
    const bool atEdge = !_state->showing() && local.x() >= 0 && local.x() < kEdgeWidth;
    if (inPanel || atEdge) {
      tr.begin(w, g, e->timestamp(), false);
    } else {
      tr.reset();
    }
    return false;
  }

  if (tr.mode == Tracker::Mode::idle) return false;

  if (type == QEvent::MouseMove) {
    if (!(e->buttons() & Qt::LeftButton)) {
      const bool scrim = tr.scrim;
      if (tr.mode == Tracker::Mode::dragging) _state->cancelDragGesture();
      tr.reset();
      return scrim;
    }
    tr.sample(g.x(), e->timestamp());
    if (tr.mode == Tracker::Mode::pending) {
      const QPointF d = g - tr.start;
      if (std::abs(d.x()) >= slop() && std::abs(d.x()) > std::abs(d.y())) {
        tr.mode = Tracker::Mode::dragging;
        if (!tr.scrim && tr.receiver) {
          // The press belongs to the drawer now: the widget under it lets go without a click.
          QPointer<QWidget> r = tr.receiver;
          const QPointF far(-1e6, -1e6);
          QMouseEvent up(QEvent::MouseButtonRelease, far, r->mapToGlobal(far), Qt::LeftButton,
                         Qt::NoButton, e->modifiers());
          tr.letGo = true;
          QApplication::sendEvent(r, &up);
          tr.letGo = false;
        }
        _state->startDragGesture();
        _state->dragBy(d.x());
        tr.lastX = g.x();
        return true;
      }
      if (std::abs(d.y()) >= slop() && std::abs(d.y()) >= std::abs(d.x())) {
        // Up or down: not the drawer's gesture, and no longer a tap on the scrim.
        const bool scrim = tr.scrim;
        tr.reset();
        return scrim;
      }
      return tr.scrim;
    }
    _state->dragBy(g.x() - tr.lastX);
    tr.lastX = g.x();
    return true;
  }

  // Release.
  if (e->button() != Qt::LeftButton) return tr.scrim;
  const Tracker::Mode mode = tr.mode;
  const bool scrim = tr.scrim;
  tr.sample(g.x(), e->timestamp());
  const qreal vx = tr.velocity(e->timestamp());
  const qreal dx = g.x() - tr.lastX;
  tr.reset();
  if (mode == Tracker::Mode::dragging) {
    if (dx != 0) _state->dragBy(dx);
    _state->endDragGesture(vx);
    return true;
  }
  if (scrim) _state->close();  // a tap
  return scrim;
}
