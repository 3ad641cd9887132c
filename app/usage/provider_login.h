#pragma once

// The server's sign-in to a provider account, run by an administrator from
// the models page: the box that starts the sign-in (signed with this device's
// approval key when it holds one), opens or shows the provider's link, takes
// the code back or waits for a device code, and follows the sign-in until the
// server reports it done; and the dialog that holds it. Second accounts
// ("claude2", "gemini2") sign in on a node of their own, whose health the box
// shows, through a link meant for a private browser window.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/login_api.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/usage_face.h"

class ApiError;
class AppButton;
class AppTextField;
class KitLabel;
class QLabel;
class QVBoxLayout;
class SessionFace;

namespace models {

// Approves a challenge path with a reason shown in the device's prompt; none
// when this device holds no approval key.
using LoginApprove = std::function<QCoro::Task<std::optional<Json>>(QString challengePath, QString reason)>;

// What a sign-in reaches outside itself, replaced as a whole. Empty slots take
// the session's: an ApprovalSigner, the wiring's opener, 3 s, the system clock.
struct LoginHooks {
  std::function<LoginApprove(std::shared_ptr<Api> api, QString userId)> loginSigner;
  std::function<bool(const QString& link)> openLoginPage;
  std::chrono::milliseconds loginPollEvery{3000};
  core::Clock* clock = nullptr;
};

// The app's opener of sign-in pages (the user's preferred browser), reached
// through the session's wiring.
struct ProviderLoginLinks {
  static constexpr const char* kName = "usage.provider_login";
  std::function<bool(const QString& link)> openLoginPage;

  template <class V>
  void slots(V&& v) const {
    v("openLoginPage", openLoginPage);
  }
};

// `hooks` with its empty slots filled from the session.
LoginHooks loginHooks(const SessionFace& session, LoginHooks hooks = {});
// The approval step of an ApprovalSigner made for the client and user.
LoginApprove approvalSignerOf(std::shared_ptr<Api> api, QString userId);

// The message of a sign-in error code for a provider.
QString loginError(const QString& code, const QString& provider);
// The provider's sign-in site as the texts name it ("Google", "Anthropic", ...).
QString loginSite(const QString& provider);
// "Claude" for "claude2", "Google" for "gemini2".
QString secondAccountName(const QString& provider);
// The health line of a second account's sign-in node.
QString nodeLine(const QString& provider, const Json& node);
// The node is unreachable or outdated.
bool nodeInTrouble(const Json& node);

class ProviderLoginBox : public QWidget {
  Q_OBJECT
 public:
  struct Settings {
    std::shared_ptr<Api> api;
    QString userId;
    QString provider;
    QString login;  // the sign-in mode of the models data; "device" for a device code
    std::function<void()> onDone;
  };
  ProviderLoginBox(Settings settings, LoginHooks hooks, QWidget* parent = nullptr);
  // Stops the poll; a sign-in started and not finished is cancelled.
  ~ProviderLoginBox() override;

  bool busy() const { return _busy; }
  bool started() const { return _started; }
  bool finished() const { return _finished; }
  bool checking() const { return _checking; }
  bool polling() const { return _polling; }
  bool pollRuns() const { return _ticking; }
  bool copied() const { return _copied; }
  const std::optional<QString>& link() const { return _link; }
  const std::optional<QString>& userCode() const { return _userCode; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<Json>& node() const { return _node; }
  bool secondAccount() const;
  // The device-code flow: the mode says so, or the server sent a user code.
  bool deviceFlow() const;
  AppTextField* codeField() const { return _field; }
  const LoginApi& api() const { return _login; }

  void start();
  void send();
  void reopen();
  void copyLink();
  void copyUserCode();

 private:
  enum class Action { start, send };
  static QCoro::Task<> _run(QPointer<ProviderLoginBox> self, Action action);
  static QString _apiError(const ApiError& error);
  static QCoro::Task<> _start(QPointer<ProviderLoginBox> self);
  static QCoro::Task<> _send(QPointer<ProviderLoginBox> self);
  static QCoro::Task<> _learnNode(QPointer<ProviderLoginBox> self);
  static QCoro::Task<> _poll(QPointer<ProviderLoginBox> self);
  void _take(const Json& answer);
  void _startPoll();
  void _stopPoll();
  void _arm(quint64 gen);
  void _tick();
  void _finish();
  void _render();
  void _placeLinks(bool second);

  Settings _s;
  LoginHooks _hooks;
  LoginApi _login;
  bool _busy = false, _started = false, _finished = false, _checking = false, _polling = false, _copied = false;
  bool _ticking = false;
  quint64 _pollGen = 0;
  std::optional<QString> _link, _userCode, _error;
  std::optional<Json> _node;
  bool _refocus = false;
  std::optional<bool> _linksSecond;

  KitLabel* _nodeLabel;
  KitLabel* _instruction;
  AppButton* _open;
  QLabel* _userCodeLabel;
  AppButton* _copyCode;
  QWidget* _links;
  QVBoxLayout* _linksColumn;
  QLabel* _url;
  AppButton* _reopen;
  AppButton* _copyUrl;
  QWidget* _waiting;
  KitLabel* _caption;
  AppTextField* _field;
  QWidget* _checkingRow;
  AppButton* _sendButton;
  KitLabel* _errorLabel;
  platform::TaskSet _tasks;
};

// The sign-in dialog, "Вход в <provider>"; ends when it has closed. A sign-in
// that completes closes it, says "Вход выполнен" and runs `done`.
QCoro::Task<> showProviderLogin(QWidget* context, UsageFace face, QString provider, QString login,
                                std::function<void()> done, LoginHooks hooks = {});

}  // namespace models
