#pragma once

// The administrators' usage statistics: the server's usage over a period for
// one funding scope, by models or by users (AdminUsageOverview, the
// «Статистика» tab of the users page), and one user's usage by model
// (UserUsageSection, on the profile). Both load GET answers of the admin
// usage routes, number their loads and show only the newest; the pure texts
// they share are below. Uses the kit, the settings page parts, the picker's
// provider tile and token texts, and the billing money text.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "core/json.h"
#include "platform/task_set.h"
#include "state/session_face.h"

class AppSearchField;
class QVBoxLayout;

namespace admin {

enum class AdminUsageScope { shared, personal, sponsored, all };
enum class AdminUsageSlice { models, users };

// The scope's wire word: "shared", "personal", "sponsored", "all".
QString scopeWord(AdminUsageScope scope);

// ---- Texts ----------------------------------------------------------------

// A share in percent: "33,3 %", "50 %", "100 %" for 99.96; NaN and infinities as 0.
QString formatSharePercent(double share);
// A number, or a text that spells a finite one; 0 for anything else.
double usageNumber(const Json* value);
double usageNumber(const Json& record, const char* key);
// The same cut to a whole number toward zero.
qint64 usageCount(const Json& record, const char* key);
// "<$0,01" below a cent, else the billing dollar text.
QString usageCostText(double amount);
// "Оплачено $1,20", "Оценка по подписке ≈$3,00", or the plain cost; none when 0.
QStringList usageMoneyParts(const Json& record);
// "Анна · @anna", "Анна", "@anna", "Пользователь".
QString usageUserLine(const Json& user);
// "личные ключи", "общие и личные ключи", "гости других серверов"; none else.
std::optional<QString> usageFundingNote(const Json& model);
// "вход 1,2 тыс · выход 300 · кэш 50 · 3 вызова · всего по модели 2 млн · Оплачено $1,00".
QString usageDetailsLine(double cached, double calls, double input, double output, const Json& record,
                         std::optional<double> modelTotalTokens = std::nullopt);
// "за 24 часа", "за 7 дней", "за 30 дней", "за всё время".
QString usagePeriodText(int days);
// The lines of the other scopes under the summary; empty for `all` or without "scopes".
QString usageOtherScopeLine(const Json& answer, AdminUsageScope scope);
// The answer reports a sponsored scope, or it is the chosen one.
bool usageHasSponsoredScope(const Json& answer, AdminUsageScope scope);

// A record with the entries of its list that the query keeps ("models" of a
// user, "users" of a model).
using UsageEntry = std::pair<Json, QList<Json>>;
// The users slice for a query already trimmed and lower-cased; every user
// whole for an empty one.
QList<UsageEntry> usageUsersSlice(const QList<Json>& users, const QString& query);
// The models slice the same way.
QList<UsageEntry> usageModelsSlice(const QList<Json>& models, const QString& query);

// ---- Views ----------------------------------------------------------------

// What a usage view holds between loads.
struct UsageLoadState {
  std::optional<Json> answer;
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
