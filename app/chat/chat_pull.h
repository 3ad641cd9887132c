#pragma once

// Pull to refresh on the chat screen: the controller holding one pull (a
// drag of the header, or the feed pushed past its oldest end) and the round
// indicator drawn over the top of the feed.
//
//   pull->beginHeaderPull();
//   pull->updateHeaderPull(dy);
//   quietly(pull->endHeaderPull([state] { return state->refreshChat(); }));

#include <QCoroTask>
#include <QObject>
#include <QWidget>
#include <functional>

class ChatPullController : public QObject {
  Q_OBJECT

 public:
  static constexpr qreal kMaxDistance = 96;
  static constexpr qreal kHeaderShare = 0.7;  // of the header drag
  static constexpr qreal kHeaderArm = 56;
  static constexpr qreal kListArm = 64;  // also the indicator's progress scale
  static constexpr qreal kListShare = 0.75;  // of overscroll and backward scrolling
  static constexpr qreal kEdgeTolerance = 0.5;
  static constexpr qreal kRefreshingDistance = 44;

  using Reload = std::function<QCoro::Task<>()>;

  explicit ChatPullController(QObject* parent = nullptr) : QObject(parent) {}

  qreal distance() const { return _distance; }
  bool armed() const { return _armed; }
  bool refreshing() const { return _refreshing; }
  bool listPulling() const { return _listPulling; }
  bool headerPulling() const { return _headerPulling; }

  // The light tick when a pull becomes armed; counted, then `haptic` runs.
  std::function<void()> haptic;
  int hapticTicks() const { return _ticks; }

  void beginHeaderPull();
  void updateHeaderPull(qreal delta);  // downwards positive
  QCoro::Task<> endHeaderPull(Reload reload);

  void beginListPull();
  void updateListPull(qreal delta);
  void setFromList(qreal distance);
  QCoro::Task<> endListPull(Reload reload);

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> _release(Reload reload, qreal threshold);
  void _set(qreal distance, bool armed);
  void _tick();

  qreal _distance = 0;
  bool _armed = false;
  bool _refreshing = false;
  bool _listPulling = false;
  bool _headerPulling = false;
  int _ticks = 0;
};

// The indicator: a 38 px circle 8 px below the top of the feed, centred
// across, transparent for the mouse. It follows the controller and `busy`
// (the chat reloads for another reason).
class ChatPullRefresh : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kCircle = 38;
  static constexpr qreal kTop = 8;
  static constexpr qreal kIcon = 18;

  ChatPullRefresh(ChatPullController* controller, QWidget* feed);

  ChatPullController* controller() const { return _controller; }
  void setBusy(bool busy);
  bool busy() const { return _busy; }

  // What the indicator shows now.
  bool spinning() const;
  bool shown() const;   // false: nothing is drawn
  qreal progress() const;
  qreal shift() const;  // px below the resting place
  qreal opacity() const;
  qreal turn() const;   // of the icon, in full turns
  // The circle in the feed's coordinates (key "chat-pull-refresh").
  QRectF circleRect() const;
  static QString key() { return QStringLiteral("chat-pull-refresh"); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _follow();

  ChatPullController* _controller;
  bool _busy = false;
  qreal _phase = 0;
  class QTimer* _spin = nullptr;
};
