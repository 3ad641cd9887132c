#pragma once

// The form "Новый MCP-сервер": a server reached by address (with a typed
// token) or started by a command on one of the user's machines; it can have
// the service try the connection first, store it, and sign a server in
// through the browser.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "api/tools_api.h"
#include "core/clock.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "settings/tools_mcp_oauth.h"
#include "settings_kit/key_picker.h"
#include "settings_kit/tools_common.h"

class Api;
class AppButton;
class AppChip;
class AppSegmented;
class AppTextField;
class KitLabel;
class QVBoxLayout;

namespace settings {

class McpAddForm : public FooterForm {
  Q_OBJECT
 public:
  // `done` gets the stored server record, or null for nothing.
  McpAddForm(std::shared_ptr<Api> api, Json machines, std::function<void(Json)> done, QWidget* parent = nullptr,
             core::Clock& clock = core::systemClock());
  ~McpAddForm() override;

  AppTextField* nameField() const { return _name; }
  AppTextField* urlField() const { return _url; }
  AppTextField* commandField() const { return _command; }
  AppTextField* argsField() const { return _args; }
  AppTextField* envField() const { return _env; }
  TokenInput* tokenInput() const { return _token; }
  AppButton* checkButton() const { return _checkButton; }
  AppButton* addButton() const { return _addButton; }
  AppButton* signInButton() const { return _signInButton; }
  QWidget* resultBox() const { return _resultBox; }

  void setCommandMode(bool on);
  void chooseMachine(const QString& id);
  void setScope(const QString& scope);
  void setVault(bool on);
  void setKey(std::optional<QString> key);
  void setInChats(const QString& how);
  // The status pill of the last check's result.
  std::optional<McpStatus> resultStatus() const { return _resultStatus(); }

  // The request body and the typed token that goes apart from it.
  Json body() const;
  std::optional<QString> secret() const;
  const Json& checkResult() const { return _result; }
  const std::optional<QString>& generalError() const { return _error; }
  std::optional<QString> nameError() const;
  std::optional<QString> urlError() const;
  bool signingIn() const { return _signingIn; }
  SignInWatch& watch() { return _watch; }
  // Where the sign-in page opens.
  OpenUrl openUrl = openInSystemBrowser;

  QCoro::Task<> check();
  QCoro::Task<> save();
  QCoro::Task<> signIn();
  void cancel();

 private:
  bool _valid();
  std::optional<McpStatus> _resultStatus() const;
  void _keepCheck(Json& stored) const;
  void _fail(std::exception_ptr error, const QString& fallback);
  void _clearErrors();
  void _sync();
  void _syncResult();
  void _revealResult();
  QString _machineId() const;

  std::shared_ptr<Api> _api;
  core::Clock& _clock;
  Json _machines;
  std::function<void(Json)> _done;
  bool _commandMode = false, _touched = false, _vault = false;
  std::optional<QString> _key;
  bool _saving = false, _checking = false, _signingIn = false;
  QString _machine, _scope = QStringLiteral("all"), _inChats = QStringLiteral("ask");
  Json _result, _stored;
  std::optional<QString> _nameError, _urlError, _tokenError, _error;

  AppTextField *_name, *_url, *_command, *_args, *_env;
  TokenInput* _token;
  KitLabel* _nameNote;
  KitLabel* _chatsNote;
  KitLabel* _errorLine;
  AppSegmented *_how, *_scopeSwitch, *_chatsSwitch;
  QWidget* _addressBox;
  QWidget* _commandBox;
  QList<AppChip*> _chips;
  QWidget* _resultBox;
  QVBoxLayout* _resultColumn;
  AppButton* _checkButton;
  AppButton* _addButton;
  AppButton* _signInButton = nullptr;
  SignInWatch _watch;
  platform::TaskSet _tasks;
};

// Opens the form in the small form window; the stored record or none.
QCoro::Task<std::optional<Json>> addMcpServer(QWidget* context, std::shared_ptr<Api> api, Json machines);

}  // namespace settings
