#pragma once

// The two-factor codes dialog: turning the authenticator codes on (password,
// shared key, first code, recovery codes shown once) and off (password and a
// code or a recovery code). Nothing of it is kept after it closes.

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/task_set.h"
#include "settings/step_dialog.h"

class Api;
class AppTextField;

namespace settings {

// The text of a failed two-factor call.
QString totpError(std::exception_ptr error);

class TotpDialog : public StepDialog {
  Q_OBJECT
 public:
  enum class Step { loading, off, secret, codes, on, disable };

  TotpDialog(std::shared_ptr<Api> api, std::function<void()> close, QWidget* parent = nullptr);

  Step step() const { return _step; }
  bool useRecovery() const { return _useRecovery; }
  AppTextField* passwordField() const { return _password; }
  AppTextField* codeField() const { return _code; }

 private:
  using Action = std::function<QCoro::Task<>(QPointer<TotpDialog>)>;
  static QCoro::Task<> _load(QPointer<TotpDialog> self);
  void _run(Action action);
  static QCoro::Task<> _setup(QPointer<TotpDialog> self);
  static QCoro::Task<> _confirm(QPointer<TotpDialog> self);
  static QCoro::Task<> _disable(QPointer<TotpDialog> self);
  QWidget* _copyable(const QString& label, const QString& value, const QString& key);
  void _submitPassword();
  void _submitCode();
  void rebuild() override;

  std::shared_ptr<Api> _api;
  std::function<void()> _close;
  AppTextField* _password;
  AppTextField* _code;
  QString _codeLabel = QStringLiteral("Код из приложения");
  Step _step = Step::loading;
  Step _shown = Step::loading;  // the step the focus was last placed for
  bool _useRecovery = false;
  std::optional<QString> _secret, _otpauthUri;
  qint64 _codesLeft = 0;
  QStringList _recoveryCodes;
  platform::TaskSet _tasks;  // the dialog's loads; they are aborted with it
};

QCoro::Task<> showTotpSettings(QWidget* context, std::shared_ptr<Api> api);

}  // namespace settings
