#pragma once

// The strip that asks for push notifications where a platform needs that.
// It checks whether to ask when it starts, when its registrar is replaced or
// changes status, when the app returns to the foreground and when the
// notifier reports a failure; while nothing is to be asked it is empty and
// takes no space. The desktop never asks (`asks` answers false), so here it
// stays empty unless a test replaces the decision.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/push.h"
class AppButton;

class PushPrompt : public QWidget {
  Q_OBJECT
 public:
  explicit PushPrompt(PushRegistrar* registrar, QWidget* parent = nullptr);
  ~PushPrompt() override;

  void setRegistrar(PushRegistrar* registrar);
  PushRegistrar* registrar() const { return _registrar; }
  bool shown() const { return _shown; }
  quint64 checkGeneration() const { return _gen; }

  // Whether to ask for the registrar (none possible); never on the desktop.
  static std::function<QCoro::Task<bool>(PushRegistrar*)> asks;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<> _check();
  QCoro::Task<> _enable();
  void _setShown(bool shown);

  QPointer<PushRegistrar> _registrar;
  QMetaObject::Connection _statusLink;
  QMetaObject::Connection _lifecycleLink;
  QMetaObject::Connection _failureLink;
  QWidget* _strip = nullptr;
  AppButton* _enableButton = nullptr;
  bool _shown = false;
  bool _disposed = false;
  bool _declined = false;  // "Не сейчас" for this run
  quint64 _gen = 0;
};
