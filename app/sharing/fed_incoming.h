#pragma once

// The guest's side: the sheet "Другие серверы", the invitations from other
// servers, and joining a chat of another server by its invite link.

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "platform/task_set.h"
#include "state/federation.h"
#include "state/federation_face.h"

class AppTextField;
class QVBoxLayout;

namespace sharing {

// Opens a chat by id.
using OpenChat = std::function<QCoro::Task<>(QString chatId)>;

class FedIncomingList : public QWidget {
  Q_OBJECT
 public:
  FedIncomingList(FederationFace state, OpenChat onOpen, QWidget* parent = nullptr);

  QCoro::Task<> load();
  QCoro::Task<> accept(FedIncoming invitation);
  QCoro::Task<> decline(FedIncoming invitation);

  const std::optional<std::vector<FedIncoming>>& invitations() const { return _items; }
  const std::optional<QString>& error() const { return _error; }
  bool busy(const QString& id) const { return _busy.contains(id); }

 private:
  void _rebuild();

  FederationFace _state;
  OpenChat _onOpen;
  std::optional<std::vector<FedIncoming>> _items;
  std::optional<QString> _error;
  QSet<QString> _busy;
  QVBoxLayout* _column = nullptr;
  QWidget* _content = nullptr;
  platform::TaskSet _tasks;  // the list's load; it is aborted with it
};

class FedJoinDialog : public QWidget {
  Q_OBJECT
 public:
  FedJoinDialog(FederationFace state, OpenChat onOpen, QWidget* parent = nullptr);

  QCoro::Task<> join();
  AppTextField* field() const { return _field; }
  bool busy() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }
  // Closes the dialog before the chat opens.
  std::function<void()> close;
  std::function<void()> onState;

 private:
  void _refresh();

  FederationFace _state;
  OpenChat _onOpen;
  AppTextField* _field = nullptr;
  QWidget* _errorLabel = nullptr;
  bool _busy = false;
  std::optional<QString> _error;
};

QCoro::Task<> showFedMenu(QPointer<QWidget> context, FederationFace state, OpenChat onOpen);
QCoro::Task<> showFedIncoming(QPointer<QWidget> context, FederationFace state, OpenChat onOpen);
// `link`, when given, stands in the field; nothing is sent before "Открыть чат".
QCoro::Task<> showFedJoin(QPointer<QWidget> context, FederationFace state, OpenChat onOpen, QString link = {});

// An invite link of another server ("http(s)://<host>[/<base>]/fed/join/<token>",
// the token 1 to 128 letters, digits, "-" and "_"; a trailing "/" and a
// fragment are dropped, a query or user info refuse it), at most 2048
// characters; none for anything else.
std::optional<QString> fedJoinLinkOf(const QString& text);

}  // namespace sharing
