#pragma once

// The profile section (who is signed in where, the account actions, signing
// out) and the password change dialog it and the security page open.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "settings/step_dialog.h"
#include "state/session_face.h"

class Api;
class AppTextField;
class KitLabel;
namespace platform {
class Prefs;
}

namespace settings {

class ChangePasswordDialog : public StepDialog {
  Q_OBJECT
 public:
  ChangePasswordDialog(std::shared_ptr<Api> api, std::function<void(bool)> done, QWidget* parent = nullptr);

  void submit();
  KitLabel* rulesLabel() const { return _rules; }

 private:
  static QCoro::Task<> _change(QPointer<ChangePasswordDialog> self, QString current, QString next);
  void rebuild() override;

  std::shared_ptr<Api> _api;
  std::function<void(bool)> _done;
  AppTextField* _current;
  AppTextField* _new;
  AppTextField* _repeat;
  KitLabel* _rules;
};

// True when the password was changed, false for "Отмена", none when dismissed.
QCoro::Task<std::optional<bool>> showChangePasswordDialog(QWidget* context, std::shared_ptr<Api> api);

class ProfileSection : public QWidget {
  Q_OBJECT
 public:
  // The consent withdrawn here is the one kept in `prefs`.
  ProfileSection(SessionFace session, platform::Prefs& prefs, std::function<void()> signOut,
                 QWidget* parent = nullptr);

  // The name shown: display name, else user name, else "?".
  static QString shownName(const Json& me);

 private:
  static QCoro::Task<> _changePassword(QPointer<ProfileSection> self);
  static QCoro::Task<> _withdraw(QPointer<ProfileSection> self);

  SessionFace _session;
  platform::Prefs& _prefs;
  std::function<void()> _signOut;
};

}  // namespace settings
