#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "avatar/avatar_model.h"
#include "avatar/avatar_shared.h"
#include "ui/kit/kit_accessible.h"

// A speech level 0..1 that the avatar follows; none while no level is known.
class AvatarLevel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  std::optional<double> value() const { return _value; }
  void set(std::optional<double> v) {
    _value = v;
    Q_EMIT changed();
  }

 Q_SIGNALS:
  void changed();

 private:
  std::optional<double> _value;
};

// The assistant as an animated character in a square of `size` logical pixels. It steps its
// model every 16 ms while it can be seen and motion is allowed (an idle avatar at rest holds
// its pose without frames until its next blink or glance); it freezes in its pose while
// the app is hidden or suspended, its window minimised or the view hidden, and shows the
// mood's resting pose while motion is reduced. Without a kind of its own it paints the
// current assistant kind.
class AssistantAvatar : public QWidget, public KitAccessible {
  Q_OBJECT
 public:
  explicit AssistantAvatar(qreal size, QWidget* parent = nullptr);
  ~AssistantAvatar() override;

  void setSize(qreal size);
  void setMood(AvatarMood mood);
  // None: follow the current assistant kind.
  void setKind(std::optional<QString> kind);
  // A level to follow (none: no level); the avatar does not own it.
  void setLevel(AvatarLevel* level);
  // Picks up a change of the current assistant kind.
  void syncKind();
  // The solid colour the avatar stands on, which it then paints itself: its
  // frames repaint it alone, not the views below it. None, or a colour that
  // is not opaque: it is see-through.
  void setBackdrop(std::optional<QColor> colour);

  qreal side() const { return _size; }
  AvatarMood mood() const { return _mood; }
  const QString& paintedKind() const { return _paintedKind; }
  const AvatarModel& model() const { return *_model; }
  const avatar::AvatarPainter& painter() const { return *_painter; }
  bool running() const { return _ticker.isActive(); }
  // The interval the ticker runs at.
  int frameMs() const { return _ticker.interval(); }

  // The clock the frames read: time since the ticker started (tests drive their own).
  void setClock(std::function<std::chrono::microseconds()> clock);
  // One frame now, as the ticker runs it.
  void frame();

  QSize sizeHint() const override;
  KitSemantics semantics() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _tick(std::chrono::microseconds elapsed);
  void _syncTicker(bool snap = false);
  // The app, the window or the view cannot be seen.
  bool _paused() const;
  void _watchWindow();
  void _syncMotion();
  void _makePainter();
  const QObject* _repaint() const;
  // The interval to the next frame: longer while the avatar rests.
  int _nextFrameMs() const;
  // What the avatar shows changed: its next paint draws a new frame.
  void _changed();
  // Draws the frame into _frame when it is stale.
  void _render();

  std::unique_ptr<AvatarModel> _model;
  std::unique_ptr<avatar::AvatarPainter> _painter;
  qreal _size = 0;
  AvatarMood _mood = AvatarMood::idle;
  std::optional<QString> _kind;
  QString _paintedKind;
  QPointer<AvatarLevel> _level;
  QTimer _ticker;
  QElapsedTimer _started;
  std::function<std::chrono::microseconds()> _clock;
  std::chrono::microseconds _clockBase{0};
  std::chrono::microseconds _lastElapsed{0};
  int _restMs = 0;  // the rest the ticker now waits out, 0 for a frame
  mutable int _lateMs = 0;  // how far past its blink or glance the rest ends
  mutable bool _rests = false;  // the next frame ends a rest
  bool _animationsOff = false;
  QPointer<QWidget> _window;
  std::optional<QColor> _backdrop;
  QImage _frame;  // the last frame painted
  bool _frameStale = true;
  bool _inFrame = false;  // a tick is stepping the model
};
