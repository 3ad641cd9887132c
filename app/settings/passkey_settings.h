#pragma once

// The passkeys dialog: the account's keys listed, added through a phone (a
// QR code, then the six-digit code the phone shows), renamed and removed,
// with a step-up approval by an existing key where the server asks for one.

#include <QCoroTask>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/api.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings/step_dialog.h"

class AppTextField;
class PasskeyPoller;

namespace settings {

class PasskeyDialog : public StepDialog {
  Q_OBJECT
 public:
  enum class Mode { list, rename, remove, password, qr };
  enum class QrKind { reg, stepup };
  using Action = std::function<QCoro::Task<>(QPointer<PasskeyDialog>)>;

  PasskeyDialog(std::shared_ptr<Api> api, std::chrono::milliseconds interval, std::function<void()> close,
                QWidget* parent = nullptr);
  ~PasskeyDialog() override;

  PasskeyPoller& poller();
  Mode mode() const { return _mode; }
  QrKind qrKind() const { return _qrKind; }
  bool loading() const { return _loading; }
  const std::optional<QString>& qrStatus() const { return _qrStatus; }
  const std::optional<PasskeyQr>& qr() const { return _qr; }
  const Json& keys() const { return _keys; }
  std::optional<qint64> attemptsLeft() const { return _attemptsLeft; }
  const std::optional<QString>& phoneIp() const { return _phoneIp; }
  AppTextField* codeField() const { return _phoneCode; }

 private:
  static QCoro::Task<> _load(QPointer<PasskeyDialog> self);
  void _run(Action action);
  void _addPressed();
  static QCoro::Task<> _register(QPointer<PasskeyDialog> self);
  static QCoro::Task<> _startStepup(QPointer<PasskeyDialog> self, Action pending);
  void _showQr(const Json& answer, QrKind kind);
  static QCoro::Task<> _poll(QPointer<PasskeyDialog> self);
  static QCoro::Task<> _afterStepup(QPointer<PasskeyDialog> self, Action action);
  static QCoro::Task<> _newQr(QPointer<PasskeyDialog> self);
  static QCoro::Task<> _confirmCode(QPointer<PasskeyDialog> self);
  static QCoro::Task<> _delete(QPointer<PasskeyDialog> self, Json key);
  static QCoro::Task<> _rename(QPointer<PasskeyDialog> self);
  void _toList();
  QString _name() const;
  bool _asksPassword() const;
  QWidget* _keyRow(const Json& key);
  void rebuild() override;

  std::shared_ptr<Api> _api;
  std::chrono::milliseconds _interval;
  std::function<void()> _close;
  AppTextField* _nameField;
  AppTextField* _renameField;
  AppTextField* _password;
  AppTextField* _totp;
  AppTextField* _phoneCode;
  AppTextField* _focusNext = nullptr;  // takes the typing once busy ends
  std::unique_ptr<PasskeyPoller> _poller;
  Mode _mode = Mode::list;
  QrKind _qrKind = QrKind::reg;
  bool _loading = true;
  bool _keysExist = false;
  bool _steppedUp = false;
  bool _needsTotp = false;
  bool _needsPassword = false;
  std::optional<QString> _qrStatus;
  std::optional<QString> _phoneIp;
  std::optional<qint64> _attemptsLeft;
  Json _keys = Json::array();
  std::optional<Json> _selected;
  std::optional<PasskeyQr> _qr;
  Action _pending;
  platform::TaskSet _tasks;  // the dialog's loads; they are aborted with it
};

QCoro::Task<> showPasskeySettings(QWidget* context, std::shared_ptr<Api> api);

}  // namespace settings
