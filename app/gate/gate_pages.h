#pragma once

// The gate's own small pages: the busy mark, the no-connection page and the
// home view that stays empty until the home shell exists.

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "gate/gate.h"

class AppButton;
class KitLabel;

// The spinning app mark, centred.
class BusyPage : public QWidget {
  Q_OBJECT
 public:
  explicit BusyPage(QWidget* parent = nullptr);
};

// Shown while the server cannot be reached; its retry yields whether it
// got through.
class NoServerScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStillOfflineMs = 4000;

  NoServerScreen(QString server, std::function<QCoro::Task<bool>()> retry, QWidget* parent = nullptr);

  bool stillOfflineShown() const;
  void retry();

 private:
  QCoro::Task<> _retry();

  std::function<QCoro::Task<bool>()> _retryAction;
  AppButton* _button = nullptr;
  KitLabel* _still = nullptr;
  QTimer _hide;
  bool _busy = false;
};

// The signed-in home until the home shell is built: who is signed in, the
// way out and the chat screen. Once shown it runs the session's notices and tells the state
// when the app goes to the background and comes back.
class HomeStandIn : public QWidget {
  Q_OBJECT
 public:
  HomeStandIn(SessionParts parts, std::function<void()> signOut, QWidget* parent = nullptr);
  ~HomeStandIn() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _lifecycle(Qt::ApplicationState appState);

  std::function<void()> _signOut;
  QPointer<AppState> _state;
  QWidget* _chat = nullptr;
  bool _active = true;
};
