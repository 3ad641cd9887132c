#pragma once

// Showing one stored vault value: after device verification with a kept
// reveal key, or after the account password (with its one-time code and,
// when the server asks, a passkey approval on the phone). The value stays on
// screen for a minute, and a copy leaves the clipboard a minute later.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "api/api.h"
#include "api/vault_reveal.h"
#include "platform/task_set.h"
#include "ui/kit/kit_label.h"

class AppButton;
class AppCheckbox;
class AppDialog;
class AppModalHost;
class AppTextField;
class PasskeyConfirmPanel;
class PasskeyPoller;
class QTimer;

// Copies a text in a form the system clipboard forgets by itself; whether it
// did. This platform has no such form: always false.
QCoro::Task<bool> copyExpiringText(QString text);

// One-shot waits of the reveal flow; tests replace them with ones they drive.
class RevealTimers {
 public:
  using Id = quint64;
  virtual ~RevealTimers() = default;
  // Calls `fire` once, `delay` from now, unless cancelled first.
  virtual Id after(std::chrono::milliseconds delay, std::function<void()> fire);
  virtual void cancel(Id id);
  // Real timers, living as long as the application.
  static std::shared_ptr<RevealTimers> system();

 private:
  std::map<Id, QPointer<QTimer>> _timers;
  Id _next = 1;
};

// What the flow takes from its surroundings; empty members take the defaults.
struct RevealHooks {
  std::shared_ptr<DeviceBiometrics> biometrics{};  // the platform's
  std::shared_ptr<RevealTimers> timers{};          // RevealTimers::system()
  std::function<QCoro::Task<bool>(QString)> copyExpiring{};  // copyExpiringText
  // The calling screen's snack-bar host; without one a failure shows nothing.
  std::function<void(const QString&)> snack{};
  std::chrono::milliseconds pollInterval{2000};
};

// The flow: device verification first, else the password dialog; then the
// value dialog. Completes when it is over.
QCoro::Task<> revealVaultValue(QWidget* context, std::shared_ptr<Api> api, QString id,
                               QString name, RevealHooks hooks = {});

// An entry name for a title: line breaks and runs of blanks become one
// blank, and a long name is cut with an ellipsis.
QString revealTitleName(const QString& name);

// The password dialog's page: the password view, or the passkey view while a
// QR code is set. Closes its host with the value (a QString) or with nothing.
class RevealPasswordPage : public QWidget {
  Q_OBJECT
 public:
  RevealPasswordPage(AppModalHost* host, std::shared_ptr<Api> api, QString id, QString name,
                     RevealHooks hooks);
  ~RevealPasswordPage() override;

  // Submit ("Показать", Enter); nothing with an empty password or while busy.
  void submit();
  // Asks the server for a passkey QR code ("Новый QR-код").
  void stepup();
  PasskeyPoller& poller();

  bool busy() const { return _busy; }
  bool codeShown() const { return _codeShown; }
  bool deviceAvailable() const { return _device; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<PasskeyQr>& qr() const { return _qr; }
  const std::optional<QString>& status() const { return _status; }
  // The dialog on show now.
  AppDialog* shown() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  RevealPasswordPage(AppModalHost* host, std::shared_ptr<Api> api, QString id, QString name,
                     RevealHooks hooks, int);
  bool _open() const;
  void _sync();
  void _rebuildPasskey();
  static QCoro::Task<> _checkDevice(QPointer<RevealPasswordPage> self);
  static QCoro::Task<> _go(QPointer<RevealPasswordPage> self);
  static QCoro::Task<> _stepup(QPointer<RevealPasswordPage> self);
  static QCoro::Task<> _poll(QPointer<RevealPasswordPage> self);

  QPointer<AppModalHost> _host;
  std::shared_ptr<Api> _api;
  std::shared_ptr<VaultReveal> _reveal;
  std::shared_ptr<DeviceBiometrics> _biometrics;
  QString _id, _name;
  std::chrono::milliseconds _interval;
  std::unique_ptr<PasskeyPoller> _poller;

  bool _codeShown = false;
  bool _device = false;
  bool _keep = true;
  bool _busy = false;
  std::optional<QString> _error;
  std::optional<PasskeyQr> _qr;
  std::optional<QString> _status;

  AppDialog* _passwordView = nullptr;
  AppTextField* _password = nullptr;
  AppTextField* _code = nullptr;
  QWidget* _codeRow = nullptr;
  QWidget* _keepRow = nullptr;
  AppCheckbox* _keepBox = nullptr;
  KitLabel* _keepLabel = nullptr;
  AppButton* _cancel = nullptr;
  AppButton* _show = nullptr;
  AppDialog* _passkeyView = nullptr;
  PasskeyConfirmPanel* _panel = nullptr;
  platform::TaskSet _tasks;  // its device check; it is aborted with the page
};

// The value dialog's state: closes its host 60 s after opening; each copy
// empties the clipboard 60 s later while it still holds the value.
class RevealValueState : public QObject {
  Q_OBJECT
 public:
  RevealValueState(AppModalHost* host, QString value, RevealHooks hooks);
  ~RevealValueState() override;

  void copy();
  bool copied() const { return _copied; }
  void setCaption(KitLabel* caption) { _caption = caption; }

 private:
  static QCoro::Task<> _copy(QPointer<RevealValueState> self, QString value, RevealHooks hooks);

  QPointer<AppModalHost> _host;
  QString _value;
  RevealHooks _hooks;
  RevealTimers::Id _autoClose = 0;
  bool _copied = false;
  QPointer<KitLabel> _caption;
};

// The value dialog: the entry name, the value in a scrolling box, "Скопировать"
// and "Закрыть".
AppDialog* makeRevealValueDialog(AppModalHost* host, const QString& name, const QString& value,
                                 RevealHooks hooks);
