#pragma once

// The assistant's activity journal: days of entries (chat turns or tasks)
// with the tool actions inside each, and its summary. Counts and costs are
// strict: a value of another type fails the read with AssistantTypeError.

#include <QCoroTask>
#include <QDate>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

class Api;

namespace assistant {

struct ActivityAction {
  QString tool{}, arg{}, status{}, error{};
  bool asked = false;
  std::optional<QString> decidedBy{}, verdict{};
  QString why{};

  // Who decided, in words; empty when nobody was asked.
  QString decisionText() const;
  static ActivityAction fromJson(const Json& v);
};

struct ActivityEntry {
  QString kind = QStringLiteral("chat");
  QString at, title, status;
  std::vector<ActivityAction> actions;
  double costUsd = 0;
  qint64 tokens = 0;

  bool isTask() const { return kind == u"task"; }
  static ActivityEntry fromJson(const Json& v);
};

struct ActivityDay {
  QString day;
  std::vector<ActivityEntry> entries;
  static ActivityDay fromJson(const Json& v);
};

// Reads the summary map on every access; missing levels read as 0.
class ActivitySummary {
 public:
  explicit ActivitySummary(Json raw = Json::object()) : _raw(std::move(raw)) {}
  const Json& raw() const { return _raw; }
  Json usage() const;
  qint64 tokens() const;
  double costUsd() const;
  Json actions() const;
  qint64 actionsTotal() const;
  Json approvals() const;
  qint64 asked() const;
  qint64 allowed() const;
  qint64 declined() const;
  Json tasks() const;
  qint64 tasksTotal() const;
  qint64 tasksDone() const;
  qint64 tasksFailed() const;
  qint64 tasksWaited() const;

 private:
  Json _raw;
};

struct Activity {
  ActivitySummary summary;
  std::vector<ActivityDay> feed;
  static Activity fromJson(const Json& v);
};

// GET the journal of the last `days` days; none for a 404 or an answer that
// is not an object.
QCoro::Task<std::optional<Activity>> loadActivity(std::shared_ptr<Api> api, int days);

// "1.3 млн", "1.5 тыс.", "999".
QString tokensText(qint64 count);
// "" for 0 or less, "$0.01" from a cent up, "$0.0042" below.
QString usdText(double amount);
// x with `decimals` digits after a point, rounded as JavaScript's toFixed.
QString fixedText(double x, int decimals);

// "5 марта", with "Сегодня, " or "Вчера, " against `today`; a text that is
// not a date comes back unchanged.
QString dayTitle(const QString& day, QDate today);
QString dayTitle(const QString& day);
// Local "HH:MM" of an ISO time; "" when it does not parse.
QString hourMinute(const QString& iso);

}  // namespace assistant
