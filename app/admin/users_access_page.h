#pragma once

// The administrators' section "Пользователи и доступы": the accounts of the
// server in groups with a search, the creation of an account with its
// temporary password, the usage tab, and the profile page of each account.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "admin/user_profile_page.h"
#include "core/json.h"
#include "state/session_face.h"

class AppSearchField;
class QVBoxLayout;

namespace admin {

class AdminUsageOverview;

struct NewAccountRequest {
  QString username, displayName;
  bool ostrel = false;
  Json body() const;
};

class UsersAccessPage : public QWidget {
  Q_OBJECT
 public:
  explicit UsersAccessPage(SessionFace session, QWidget* parent = nullptr);

  enum class Section { users, stats };

  const std::optional<QList<Json>>& users() const { return _users; }
  std::optional<QString> error() const { return _error; }
  bool creating() const { return _creating; }
  AppSearchField* search() const { return _search; }

  QCoro::Task<> load();
  QCoro::Task<> create();
  QCoro::Task<> openProfile(Json user, UserProfileTab initialTab = UserProfileTab::account);
  QCoro::Task<> openUserFromStats(Json entry);
  void setSection(Section section);

  // The new account dialog; none when it was closed without a request.
  static QCoro::Task<std::optional<NewAccountRequest>> askNewAccount(QWidget* context);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _refresh();
  void _refreshList();
  QWidget* _userRow(const Json& user);
  bool _wide() const;

  SessionFace _session;
  bool _admin;
  Section _section = Section::users;
  std::optional<QList<Json>> _users;
  std::optional<QString> _error;
  bool _creating = false;
  bool _showDisabled = false;
  bool _wasWide = true;

  QWidget* _head = nullptr;
  QWidget* _top = nullptr;
  QWidget* _searchBox = nullptr;
  AppSearchField* _search = nullptr;
  QWidget* _list = nullptr;
  QPointer<AdminUsageOverview> _stats;
};

}  // namespace admin
