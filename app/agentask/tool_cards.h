#pragma once

// The cards under a "tool_request" action (an administrator allows a package
// for all agents), a waiting "vault_request" (the user enters a secret that
// goes to the vault, then the action is allowed) and a waiting
// "ask_user_input" (the code or answer the agent waits for).

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "core/json.h"
#include "platform/async.h"
#include "platform/task_set.h"
#include "state/live_face.h"

class AppButton;
class AppTextField;
class KitLabel;

namespace agentask {

// The package a tool request names ("… пакет: NAME" at the end); empty when none.
QString toolRequestPackage(const QString& summary);

struct KeyAsk {
  QString name, kind, note;
};
// The key a vault request asks for, read from its summary.
KeyAsk keyAskOf(const QString& summary);
// "пароль", "SSH-ключ", "файл с доступом" or "токен".
QString keyKindWord(const QString& kind);

class ToolRequestCard : public QWidget {
  Q_OBJECT
 public:
  ToolRequestCard(LiveFace state, QString summary, QWidget* parent = nullptr);

  const QString& name() const { return _name; }
  const std::optional<QString>& status() const { return _status; }
  // The shown caption; empty while buttons or nothing show.
  QString caption() const;
  AppButton* allowButton() const { return _allow; }
  AppButton* declineButton() const { return _decline; }
  // The first load; tests await it.
  QCoro::Task<> loaded();
  QCoro::Task<> decide(bool allow);

 private:
  QCoro::Task<> _load();
  void _show();

  LiveFace _state;
  QString _name;
  std::optional<QString> _status;
  std::shared_ptr<platform::Completion> _loading;
  KitLabel* _caption = nullptr;
  AppButton* _allow = nullptr;
  AppButton* _decline = nullptr;
  platform::TaskSet _tasks;  // its load; aborted with it
};

class KeyCard : public QWidget {
  Q_OBJECT
 public:
  KeyCard(LiveFace state, Json action, QWidget* parent = nullptr);

  const KeyAsk& ask() const { return _ask; }
  AppTextField* field() const { return _field; }
  AppButton* saveButton() const { return _save; }
  AppButton* laterButton() const { return _later; }
  KitLabel* title() const { return _title; }
  bool busy() const { return _busy; }
  std::optional<QString> error() const { return _error; }
  QCoro::Task<> save();

 private:
  void _sync();

  LiveFace _state;
  Json _action;
  KeyAsk _ask;
  bool _busy = false;
  std::optional<QString> _error;
  KitLabel* _title = nullptr;
  AppTextField* _field = nullptr;
  AppButton* _save = nullptr;
  AppButton* _later = nullptr;
  KitLabel* _errorLabel = nullptr;
};

class InputCard : public QWidget {
  Q_OBJECT
 public:
  InputCard(LiveFace state, Json action, QWidget* parent = nullptr);

  // None when the request is addressed to another user.
  AppTextField* field() const { return _field; }
  AppButton* sendButton() const { return _send; }
  AppButton* cancelButton() const { return _cancel; }
  AppButton* openButton() const { return _open; }
  bool busy() const { return _busy; }
  bool canSubmit() const;
  QCoro::Task<> submit();
  QCoro::Task<> cancel();

 private:
  QCoro::Task<> _answer(bool allow, std::optional<QString> value);
  void _sync();

  LiveFace _state;
  Json _action;
  bool _busy = false;
  std::optional<QString> _error;
  AppTextField* _field = nullptr;
  AppButton* _send = nullptr;
  AppButton* _cancel = nullptr;
  AppButton* _open = nullptr;
};

}  // namespace agentask
