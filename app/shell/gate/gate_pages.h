#pragma once

// The gate's own small pages: the busy mark and the no-connection page.

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "shell/gate/gate.h"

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

