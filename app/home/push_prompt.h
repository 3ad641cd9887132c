#pragma once

// The strip that asks for push notifications where a platform needs that.
// It checks whether to ask when it starts, when its registrar is replaced or
// changes status, when the app returns to the foreground and when the
// notifier reports a failure; while nothing is to be asked it is empty and
// takes no space. The desktop never asks (no decision given answers false),
// so here it stays empty unless a test hands it a decision.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/push.h"
#include "platform/task_set.h"
class AppButton;

class PushPrompt : public QWidget {
  Q_OBJECT
 public:
  // Whether to ask for the registrar (none possible); empty: never, as on
  // the desktop.
  using Asks = std::function<QCoro::Task<bool>(PushRegistrar*)>;

  explicit PushPrompt(PushRegistrar* registrar, QWidget* parent = nullptr, Asks asks = {});
  ~PushPrompt() override;

  void setRegistrar(PushRegistrar* registrar);
  PushRegistrar* registrar() const { return _registrar; }
  bool shown() const { return _shown; }
  quint64 checkGeneration() const { return _gen; }

  // Replaces the decision; the next check uses it.
  void setAsks(Asks asks) { _asks = std::move(asks); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<> _check();
  QCoro::Task<> _enable();
  void _setShown(bool shown);

  QPointer<PushRegistrar> _registrar;
  Asks _asks;
  QMetaObject::Connection _statusLink;
  QMetaObject::Connection _lifecycleLink;
  QMetaObject::Connection _failureLink;
  QWidget* _strip = nullptr;
  AppButton* _enableButton = nullptr;
  bool _shown = false;
  bool _disposed = false;
  bool _declined = false;  // "Не сейчас" for this run
  quint64 _gen = 0;
  platform::TaskSet _tasks;  // its status checks; they are aborted with it
};
