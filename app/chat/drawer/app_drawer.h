#pragma once

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class AppDrawer;
class AppDrawerState;
class QMouseEvent;

// Opens and closes the drawer it is attached to and tells when the open or the opened-by-drag
// flag changes. Without an attached drawer it reads closed and does nothing.
class AppDrawerController : public QObject {
  Q_OBJECT
 public:
  explicit AppDrawerController(QObject* parent = nullptr) : QObject(parent) {}

  bool isOpen() const;
  bool openedByDrag() const;
  void open();
  void close();
  AppDrawerState* state() const { return _state; }

 Q_SIGNALS:
  void changed();

 private:
  friend class AppDrawerState;
  QPointer<AppDrawerState> _state;
};

// The drawer's flags and its slide animation: a value 0..1 that runs forward over 300 ms and back
// over 180 ms, read through a curve per direction.
class AppDrawerState : public QObject {
  Q_OBJECT
 public:
  static constexpr qreal kFlingVelocity = 700;  // px/s
  static constexpr std::chrono::milliseconds kForward{300}, kReverse{180};

  explicit AppDrawerState(AppDrawer* drawer);
  ~AppDrawerState() override;

  void open(bool byDrag = false);
  void close();

  bool isOpen() const { return _open; }
  bool openedByDrag() const { return _byDrag; }
  bool showing() const { return _showing; }
  bool dragging() const { return _dragging; }
  // The linear value and the curved one the scrim and the panel follow.
  qreal value() const { return _value; }
  qreal curved() const;
  bool animating() const { return _target.has_value(); }
  // At rest at 0: not running and the value is 0.
  bool dismissed() const { return !_target && _value == 0; }
  bool reversing() const { return _target && *_target < _value; }
  AppDrawer* drawer() const { return _drawer; }

  // Gestures of the edge strip, the scrim and the panel; dx in px, vx in px/s.
  void startDragGesture() { _dragging = true; }
  void dragBy(qreal dx);
  void endDragGesture(qreal vx);
  void cancelDragGesture();

  // Tests drive the animation: with manual time on, frames come only from advance().
  void setManualTime(bool manual);
  void advance(std::chrono::milliseconds ms);

  void attach(AppDrawerController* controller);
  void detach();
  AppDrawerController* controller() const { return _controller; }

 Q_SIGNALS:
  void ticked();  // the value moved; the drawer relays it out

 private:
  void _set(bool open, bool byDrag, std::optional<bool> showing = std::nullopt);
  void _runTo(qreal target);
  void _frame();
  void _step(qreal elapsedMs);
  void _setValue(qreal v);
  void _rest();
  void _end(qreal vx);

  AppDrawer* _drawer;
  QPointer<AppDrawerController> _controller;
  bool _showing = false, _open = false, _byDrag = false, _dragging = false;
  qreal _value = 0;
  std::optional<qreal> _target;
  qreal _from = 0;
  qreal _durationMs = 0;  // of the run in flight, scaled by the distance
  qreal _elapsedMs = 0;
  std::optional<bool> _curveReverse;  // locked at the first run after rest
  bool _lastReverse = false;
  bool _manual = false;
  QTimer _timer;
  QElapsedTimer _clock;
};

// The narrow-screen drawer: the main content fills it, a panel slides in from the left over a
// scrim. Edge swipes (24 px strip), drags on the scrim and the panel follow the pointer; a
// release settles by fling speed or by how far open it is. The main and panel widgets are only
// borrowed: take them back with takeMain()/takePanel().
class AppDrawer : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxPanelWidth = 340;
  static constexpr int kEdgeWidth = 24;
  static constexpr qreal kPanelShare = 0.88;
  static constexpr int kPanelRadius = 28;

  explicit AppDrawer(AppDrawerController* controller, QWidget* parent = nullptr);
  ~AppDrawer() override;

  void setController(AppDrawerController* controller);
  AppDrawerController* controller() const { return _controller; }
  AppDrawerState* state() const { return _state; }

  void setMain(QWidget* main);
  void setPanel(QWidget* panel);
  QWidget* main() const { return _main; }
  QWidget* panel() const { return _panelContent; }
  // Give the widget back, parentless and hidden; null when none was set.
  QWidget* takeMain();
  QWidget* takePanel();

  // min(340, 0.88 × the window width), never below 0.
  qreal panelWidth() const { return _panelWidth; }
  // The sliding panel frame ("drawer-panel"), the scrim ("drawer-scrim"), the edge strip.
  QWidget* panelFrame() const { return _panel; }
  QWidget* scrim() const { return _scrim; }
  QWidget* edge() const { return _edge; }

  // The state's showing flag changed or the value moved: place and show the layers.
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class AppDrawerState;
  class Tracker;
  void _showingChanged(bool showing);
  bool _track(QWidget* w, QMouseEvent* e);
  void _fence(bool on);

  QPointer<AppDrawerController> _controller;
  AppDrawerState* _state;
  QPointer<QWidget> _main, _panelContent;
  QWidget* _edge;
  QWidget* _scrim;
  QWidget* _panel;
  qreal _panelWidth = kMaxPanelWidth;
  Tracker* _tracker;
  QList<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> _fenced;
};
