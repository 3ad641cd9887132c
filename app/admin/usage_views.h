#pragma once

// The administrators' usage statistics: the server's usage over a period for
// one funding scope, by models or by users (AdminUsageOverview, the
// «Статистика» tab of the users page), and one user's usage by model
// (UserUsageSection, on the profile). Both load GET answers of the admin
// usage routes, number their loads and show only the newest; their texts are
// in usage_texts.h. Uses the kit, the settings page parts, the picker's
// provider tile and token texts, and the billing money text.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "admin/usage_texts.h"
#include "core/json.h"
#include "platform/task_set.h"
#include "state/session_face.h"

class AppSearchField;
class QVBoxLayout;

namespace admin {

// ---- Views ----------------------------------------------------------------

// What a usage view holds between loads.
struct UsageLoadState {
  std::optional<Json> answer;
  int answerDays = 30;  // the period the answer covers, which a newer choice may not yet
  bool loading = true, refreshing = false, unavailable = false;
  std::optional<QString> error;
};

// The server's usage over a period; `openUser` gets a copy of a tapped user entry.
class AdminUsageOverview : public QWidget {
  Q_OBJECT
 public:
  AdminUsageOverview(SessionFace session, std::function<void(const Json&)> openUser, QWidget* parent = nullptr);
  ~AdminUsageOverview() override;

  int days() const { return _days; }
  AdminUsageScope scope() const { return _scope; }
  AdminUsageSlice slice() const { return _slice; }
  const UsageLoadState& state() const { return _st; }
  AppSearchField* search() const { return _search; }
  // The path the current period and scope load.
  QString path() const;

  QCoro::Task<> load(bool refresh = false);
  void selectDays(int days);
  void selectScope(AdminUsageScope scope);
  void selectSlice(AdminUsageSlice slice);

 private:
  void _start(bool refresh);
  void _rebuild();
  void _rebuildSlice();
  QWidget* _userCard(const UsageEntry& user);
  QWidget* _modelCard(const UsageEntry& model);
  QWidget* _userModelRow(const Json& entry);
  QWidget* _modelUserRow(const QString& modelId, const Json& entry);
  QString _query() const;

  SessionFace _session;
  std::function<void(const Json&)> _openUser;
  int _days = 30;
  AdminUsageScope _scope = AdminUsageScope::shared;
  AdminUsageSlice _slice = AdminUsageSlice::models;
  UsageLoadState _st;
  AdminUsageScope _answerScope = AdminUsageScope::shared;
  quint64 _generation = 0;
  QVBoxLayout* _head = nullptr;
  QVBoxLayout* _content = nullptr;
  QWidget* _searchBox = nullptr;
  AppSearchField* _search = nullptr;
  QVBoxLayout* _sliceColumn = nullptr;
  platform::TaskSet _tasks;
};

// One user's usage by model over a period, always of every scope.
class UserUsageSection : public QWidget {
  Q_OBJECT
 public:
  UserUsageSection(SessionFace session, const QString& userId, QWidget* parent = nullptr);
  ~UserUsageSection() override;

  const QString& userId() const { return _userId; }
  int days() const { return _days; }
  const UsageLoadState& state() const { return _st; }
  QString path() const;

  // Another user: drops the answer and loads from the skeleton.
  void setUserId(const QString& userId);
  QCoro::Task<> load(bool refresh = false);
  void selectDays(int days);

 private:
  void _start(bool refresh);
  void _rebuild();
  QWidget* _modelRow(const Json& entry);

  SessionFace _session;
  QString _userId;
  int _days = 30;
  UsageLoadState _st;
  quint64 _generation = 0;
  QVBoxLayout* _column = nullptr;
  platform::TaskSet _tasks;
};

}  // namespace admin
