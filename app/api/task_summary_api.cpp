#include "api/task_summary_api.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "api/api.h"
#include "api/api_error.h"
#include "core/server_time.h"

namespace {

QString text(const Json& v, const char* key) { return jsonString(v, key).value_or(QString()); }

QStringList texts(const Json& v, const char* key, int most) {
  QStringList out;
  const Json* list = jsonFind(v, key);
  if (!list || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (out.size() >= most) break;
    if (item.is_string()) out << QString::fromStdString(item.get<std::string>());
  }
  return out;
}

std::optional<QDateTime> time(const Json& v, const char* key) {
  const Json* t = jsonFind(v, key);
  return t ? parseServerTime(*t) : std::nullopt;
}

bool empty(const Json& v) {
  return v.is_null() || ((v.is_object() || v.is_array() || v.is_string()) && v.empty());
}

// An integer, or a text holding a number; at least 1.
int turnCountOf(const Json& item) {
  const Json* v = jsonFind(item, "turn_count");
  if (!v) return 1;
  std::optional<double> n;
  if (v->is_number_integer()) {
    if (auto whole = jsonWhole(*v)) n = double(*whole);
  } else if (v->is_number_float()) {
    n = v->get<double>();
  } else if (v->is_string()) {
    bool ok = false;
    const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
    if (ok) n = d;
  }
  if (!n || !std::isfinite(*n)) return 1;
  const double whole = std::trunc(*n);
  if (whole < 1) return 1;
  if (whole > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return int(whole);
}

std::vector<OverviewTaskItem> itemsOf(const Json& body, const char* key) {
  std::vector<OverviewTaskItem> out;
  const Json* list = jsonFind(body, key);
  if (!list || !list->is_array()) return out;
  for (const Json& v : *list)
    if (v.is_object()) out.push_back(OverviewTaskItem::fromJson(v));
  return out;
}

}  // namespace

TaskSummary TaskSummary::fromJson(const Json& envelope) {
  TaskSummary s;
  static const Json none = Json::object();
  const Json* inner = jsonFind(envelope, "summary");
  const Json& body = inner && inner->is_object() ? *inner : none;
  s.title = text(body, "title");
  s.task = text(body, "task");
  s.current = text(body, "current");
  s.done = texts(body, "done", 8);
  s.result = text(body, "result");
  s.brief = text(body, "brief");
  s.problems = texts(body, "problems", 6);
  if (const Json* facts = jsonFind(envelope, "facts")) s.line = text(*facts, "line");
  s.promptText = text(envelope, "prompt_text");
  s.createdAt = time(envelope, "created_at");
  s.fromVoice = jsonTrue(envelope, "from_voice");
  s.namesModel = jsonString(envelope, "model").has_value();
  return s;
}

TaskSummary TaskSummary::titled(const QString& title) {
  TaskSummary s;
  s.title = title;
  return s;
}

std::optional<OverviewLiveAction> OverviewLiveAction::fromJson(const Json& v) {
  if (!v.is_object() || v.empty()) return std::nullopt;
  OverviewLiveAction a;
  a.tool = text(v, "tool");
  a.summary = text(v, "summary");
  a.status = jsonString(v, "status") == QLatin1String("waiting") ? QStringLiteral("waiting")
                                                                 : QStringLiteral("running");
  return a;
}

OverviewTaskItem OverviewTaskItem::fromJson(const Json& v) {
  OverviewTaskItem item;
  item.id = text(v, "thread_id");
  item.isAssistant = jsonTrue(v, "is_assistant");
  item.threadTitle = text(v, "thread_title");
  if (item.threadTitle.isEmpty() && item.isAssistant) item.threadTitle = QStringLiteral("Помощник");
  item.projectId = jsonString(v, "project_id");
  item.projectTitle = jsonString(v, "project_title");
  item.projectPath = jsonString(v, "project_path");
  item.threadRunning = jsonTrue(v, "thread_running");
  item.threadUnread = jsonTrue(v, "thread_unread");
  item.markedUnread = jsonTrue(v, "marked_unread");
  item.rootMessageId = text(v, "root_message_id");
  item.lastMessageId = jsonString(v, "last_message_id");

  const Json* nested = jsonFind(v, "summary");
  item.summary = TaskSummary::fromJson(nested && jsonIsMap(*nested, "summary") ? *nested : v);

  static const QStringList statuses{QStringLiteral("done"), QStringLiteral("running"),
                                    QStringLiteral("waiting"), QStringLiteral("stopped"),
                                    QStringLiteral("failed")};
  const QString status = text(v, "status");
  if (statuses.contains(status))
    item.status = status;
  else
    item.status = item.threadRunning ? QStringLiteral("running") : QStringLiteral("done");
  item.promptText = jsonNonEmpty(v, "prompt_text").value_or(item.summary.promptText);
  item.fromVoice = jsonTrue(v, "from_voice") || item.summary.fromVoice;
  item.turnCount = turnCountOf(v);
  item.state = jsonString(v, "state").value_or(QStringLiteral("ready"));
  item.startedAt = time(v, "started_at");
  item.finishedAt = time(v, "finished_at");
  item.updatedAt = time(v, "updated_at");
  if (const Json* plan = jsonFind(v, "plan"); plan && !empty(*plan)) item.plan = *plan;
  if (const Json* live = jsonFind(v, "live_action")) item.liveAction = OverviewLiveAction::fromJson(*live);
  return item;
}

OverviewTaskItem OverviewTaskItem::copyWith(bool running, bool unread, const Changes& c) const {
  OverviewTaskItem out = *this;
  out.threadRunning = running;
  out.threadUnread = unread;
  if (c.threadTitle) out.threadTitle = *c.threadTitle;
  if (c.projectId) out.projectId = c.projectId;
  if (c.projectTitle) out.projectTitle = c.projectTitle;
  if (c.projectPath) out.projectPath = c.projectPath;
  if (c.markedUnread) out.markedUnread = *c.markedUnread;
  if (c.status) out.status = *c.status;
  if (c.updatedAt) out.updatedAt = c.updatedAt;
  if (c.finishedAt) out.finishedAt = c.finishedAt;
  if (c.clearProject) out.projectId = out.projectTitle = out.projectPath = std::nullopt;
  if (c.clearLiveAction) out.liveAction.reset();
  return out;
}

std::optional<TasksOverview> TasksOverview::fromJson(const Json& body) {
  if (!body.is_object() || !(jsonIsList(body, "running") || jsonIsList(body, "unread"))) return std::nullopt;
  TasksOverview o;
  o.running = itemsOf(body, "running");
  o.unread = itemsOf(body, "unread");
  return o;
}

QCoro::Task<std::optional<TasksOverview>> TaskSummaryApi::listOverview() {
  std::shared_ptr<Api> api = _api;
  Json body;
  try {
    auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/tasks/overview?limit=100"));
    body = co_await std::move(call);
  } catch (const ApiError& e) {
    if (e.status == 404 || e.status == 405 || e.status == 501) co_return std::nullopt;
    throw;
  } catch (const JsonFormatError&) {
    co_return std::nullopt;  // a body that is not JSON at all
  }
  co_return TasksOverview::fromJson(body);
}
