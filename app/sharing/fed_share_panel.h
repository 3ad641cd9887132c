#pragma once

// Sharing one chat or project with users of paired servers: find by
// handle, invite, one-use invite links, and the outgoing shares.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "platform/task_set.h"
#include "state/federation.h"
#include "state/federation_face.h"

class AppTextField;
class QVBoxLayout;

namespace sharing {

class FedSharePanel : public QWidget {
  Q_OBJECT
 public:
  // For a project `threadId` is empty and `projectId` given.
  FedSharePanel(FederationFace state, QString threadId, std::optional<QString> projectId = std::nullopt,
                QWidget* parent = nullptr);

  bool isProject() const { return _projectId.has_value(); }
  QString targetId() const { return _projectId.value_or(_threadId); }

  QCoro::Task<> load();
  QCoro::Task<> find();
  QCoro::Task<> invite();
  QCoro::Task<> makeLink();
  QCoro::Task<> revokeLink(QString inviteId);
  QCoro::Task<> close(FedOutShare share);
  QCoro::Task<> changeRole(FedOutShare share);
  QCoro::Task<> setAiOwn(QString shareId, bool value);
  void copyLink();
  void setRole(const QString& role) { _role = role; }
  void setDays(int days) { _days = days; }
  void setLinkRole(const QString& role) { _linkRole = role; }

  bool loading() const { return _loading; }
  bool busy() const { return _busy; }
  const std::vector<FedOutShare>& shares() const { return _shares; }
  const std::vector<FedInvite>& invites() const { return _invites; }
  const std::optional<FedProfile>& found() const { return _found; }
  const std::optional<FedInvite>& link() const { return _link; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& findError() const { return _findError; }
  AppTextField* handleField() const { return _handle; }

 private:
  void _rebuild();
  QWidget* _shareRow(const FedOutShare& share, QWidget* box);
  void _edited();
  // Runs the started request as the one action, then reloads.
  QCoro::Task<bool> _act(QCoro::Task<> request);
  QString _errorOf(std::exception_ptr e) const;

  FederationFace _state;
  QString _threadId;
  std::optional<QString> _projectId;
  std::vector<FedOutShare> _shares;
  std::vector<FedInvite> _invites;
  bool _loading = true, _busy = false, _acceptsInvites = true, _copied = false;
  std::optional<QString> _error, _findError;
  std::optional<FedProfile> _found;
  QString _role = QStringLiteral("editor"), _linkRole = QStringLiteral("editor");
  int _days = 7;
  std::optional<FedInvite> _link;
  AppTextField* _handle = nullptr;
  QWidget* _top = nullptr;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
  // Kept across reloads, by share id.
  std::map<QString, QPointer<QWidget>> _sponsors;
  platform::TaskSet _tasks;  // the panel's loads; they are aborted with it
};

}  // namespace sharing
