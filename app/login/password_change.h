#pragma once

// The forced password change: an account created with a temporary password
// picks its own before it may use the app.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Api;
class AppButton;
class AppTextField;
class KitLabel;

// The rules line of a new password; the server's "password_policy" text is
// "Пароль слишком простой. " followed by exactly this.
QString passwordRulesText();
// The whole password-policy message, as humanError gives it.
QString passwordPolicyMessage();

class PasswordChangeScreen : public QWidget {
  Q_OBJECT
 public:
  PasswordChangeScreen(std::shared_ptr<Api> api, std::function<void()> onChanged,
                       std::function<void()> onSignOut, QWidget* parent = nullptr);

  bool busy() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }

  AppTextField* currentField() const { return _current; }
  AppTextField* newField() const { return _new; }
  AppTextField* repeatField() const { return _repeat; }
  KitLabel* rulesLabel() const { return _rules; }
  KitLabel* errorLabel() const { return _errorLine; }
  AppButton* saveButton() const { return _saveButton; }
  AppButton* signOutButton() const { return _signOutButton; }

  // The "Сменить пароль" button and Enter in the repeat field.
  void save();

 private:
  // A refusal's text and the field it is about.
  struct Refusal {
    QString text;
    AppTextField* field;
  };

  QCoro::Task<> _save();
  // The local checks, in order; the first failing one.
  std::optional<Refusal> _check() const;
  // The field a refusal of the server is about.
  AppTextField* _fieldOf(const std::exception_ptr& failed) const;
  void _setBusy(bool busy);
  std::function<void()> _signOutAction();
  void _setError(std::optional<QString> error);

  std::shared_ptr<Api> _api;
  std::function<void()> _onChanged, _onSignOut;
  bool _busy = false;
  std::optional<QString> _error;

  AppTextField* _current = nullptr;
  AppTextField* _new = nullptr;
  AppTextField* _repeat = nullptr;
  KitLabel* _rules = nullptr;
  KitLabel* _errorLine = nullptr;
  AppButton* _saveButton = nullptr;
  AppButton* _signOutButton = nullptr;
};
