#include "assistant/activity_journal.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/assistant_info.h"
#include "api/assistant_records.h"
#include "core/exact_decimal.h"
#include "core/failures.h"

namespace assistant {

namespace {

using assistant_read::integerOrNone;
using assistant_read::listOf;
using assistant_read::textOrNone;

QString textOr(const Json& obj, const char* key, const QString& fallback = QString()) {
  const Json* v = jsonFind(obj, key);
  if (!v || v->is_null()) return fallback;
  return jsonTextForm(*v);
}

qint64 int0(const Json& obj, const char* key) { return integerOrNone(obj, key).value_or(0); }

double real0(const Json& obj, const char* key) {
  const Json* v = jsonFind(obj, key);
  if (!v || v->is_null()) return 0;
  if (!v->is_number()) throw AssistantTypeError(std::string("not a number: ") + key);
  return v->get<double>();
}

}  // namespace

// ---- Records -------------------------------------------------------------------------

ActivityAction ActivityAction::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  ActivityAction a;
  a.tool = textOr(v, "tool");
  a.arg = textOr(v, "arg");
  a.status = textOr(v, "status");
  a.error = textOr(v, "error");
  a.asked = jsonTrue(v, "asked");
  a.decidedBy = textOrNone(v, "decided_by");
  a.verdict = textOrNone(v, "verdict");
  a.why = textOr(v, "why");
  (void)textOr(v, "at");
  return a;
}

QString ActivityAction::decisionText() const {
  if (!asked && !decidedBy) return {};
  if (verdict == u"pending") return QStringLiteral("ждёт вашего ответа");
  const QString by = decidedBy.value_or(QString());
  if (by == u"owner")
    return verdict == u"declined" ? QStringLiteral("вы отклонили") : QStringLiteral("вы разрешили");
  if (by == u"timeout") return QStringLiteral("не ответили вовремя");
  if (by == u"rule") return QStringLiteral("по правилу");
  if (by == u"guardian")
    return why.isEmpty() ? QStringLiteral("страж разрешил по вашей просьбе") : QStringLiteral("страж разрешил: ") + why;
  return {};
}

ActivityEntry ActivityEntry::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  ActivityEntry e;
  e.kind = textOr(v, "kind", QStringLiteral("chat"));
  e.at = textOr(v, "at");
  e.title = textOr(v, "title");
  e.status = textOr(v, "status");
  e.actions = listOf<ActivityAction>(v, "actions");
  e.costUsd = real0(v, "cost_usd");
  e.tokens = int0(v, "input_tokens") + int0(v, "output_tokens");
  return e;
}

ActivityDay ActivityDay::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  ActivityDay d;
  d.day = textOr(v, "day");
  d.entries = listOf<ActivityEntry>(v, "entries");
  return d;
}

Json ActivitySummary::usage() const { return assistantMapAt(_raw, "usage"); }
qint64 ActivitySummary::tokens() const {
  const Json u = usage();
  return int0(u, "input_tokens") + int0(u, "output_tokens");
}
double ActivitySummary::costUsd() const { return real0(usage(), "cost_usd"); }
Json ActivitySummary::actions() const { return assistantMapAt(_raw, "actions"); }
qint64 ActivitySummary::actionsTotal() const { return int0(actions(), "total"); }
Json ActivitySummary::approvals() const { return assistantMapAt(_raw, "approvals"); }
qint64 ActivitySummary::asked() const { return int0(approvals(), "asked"); }
qint64 ActivitySummary::allowed() const { return int0(approvals(), "allowed"); }
qint64 ActivitySummary::declined() const { return int0(approvals(), "declined"); }
Json ActivitySummary::tasks() const { return assistantMapAt(_raw, "tasks"); }
qint64 ActivitySummary::tasksTotal() const { return int0(tasks(), "total"); }
qint64 ActivitySummary::tasksDone() const { return int0(tasks(), "done"); }
qint64 ActivitySummary::tasksFailed() const { return int0(tasks(), "failed"); }
qint64 ActivitySummary::tasksWaited() const { return int0(tasks(), "waited_owner"); }

Activity Activity::fromJson(const Json& raw) {
  const Json v = assistantMap(raw);
  (void)int0(v, "days");
  Activity a;
  a.summary = ActivitySummary(assistantMapAt(v, "summary"));
  a.feed = listOf<ActivityDay>(v, "feed");
  // The summary is read lazily; a mistyped count fails the load, not the view.
  const ActivitySummary& s = a.summary;
  (void)(s.tokens() + s.actionsTotal() + s.asked() + s.allowed() + s.declined() + s.tasksTotal() + s.tasksDone() +
         s.tasksFailed() + s.tasksWaited() + qint64(s.costUsd()));
  return a;
}

QCoro::Task<std::optional<Activity>> loadActivity(std::shared_ptr<Api> api, int days) {
  std::exception_ptr failure;
  try {
    const Json answer = co_await api->call(QStringLiteral("GET"),
                                           QStringLiteral("/v1/assistant/journal?days=") + QString::number(days));
    if (!answer.is_object()) co_return std::nullopt;
    co_return Activity::fromJson(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  const auto e = failureAs<ApiError>(failure);
  if (e && e->status == 404) co_return std::nullopt;
  std::rethrow_exception(failure);
}

// ---- Short forms -----------------------------------------------------------------------

QString fixedText(double x, int decimals) {
  if (std::isnan(x)) return QStringLiteral("NaN");
  if (std::isinf(x)) return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  const auto digits = exactScaledDigits(x, decimals);
  if (!digits) return QString::number(x, 'g', 17);
  QString d = *digits;
  if (d.size() <= decimals) d = QString(decimals + 1 - d.size(), u'0') + d;
  QString out = decimals > 0 ? d.left(d.size() - decimals) + u'.' + d.right(decimals) : d;
  const bool zero = std::all_of(d.cbegin(), d.cend(), [](QChar c) { return c == u'0'; });
  return x < 0 && !zero ? u'-' + out : out;
}

QString tokensText(qint64 n) {
  if (n >= 1000000) return fixedText(double(n) / 1e6, 1) + QStringLiteral(" млн");
  if (n >= 1000) return fixedText(double(n) / 1e3, 1) + QStringLiteral(" тыс.");
  return QString::number(n);
}

QString usdText(double x) {
  if (x <= 0) return {};
  if (x >= 0.01) return u'$' + fixedText(x, 2);
  if (std::isnan(x)) return QStringLiteral("$NaN");
  return u'$' + fixedText(x, 4);
}

// ---- Days and times --------------------------------------------------------------------

QString dayTitle(const QString& day, QDate today) {
  static const char* const kMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                        "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  // A date alone; QDate would also read the UTC date off a date and time.
  QDate date = day.size() == 10 ? QDate::fromString(day, Qt::ISODate) : QDate();
  if (!date.isValid()) {
    const QDateTime dt = QDateTime::fromString(day, Qt::ISODateWithMs);
    if (!dt.isValid()) return day;
    date = dt.toLocalTime().date();
  }
  const QString title = QString::number(date.day()) + u' ' + QString::fromUtf8(kMonths[date.month() - 1]);
  const qint64 ago = date.daysTo(today);
  if (ago == 0) return QStringLiteral("Сегодня, ") + title;
  if (ago == 1) return QStringLiteral("Вчера, ") + title;
  return title;
}

QString dayTitle(const QString& day) { return dayTitle(day, QDate::currentDate()); }

QString hourMinute(const QString& iso) {
  if (iso.isEmpty()) return {};
  QDateTime dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!dt.isValid()) return {};
  return dt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

}  // namespace assistant
