#include "api/task_summary_api.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

#include "api/api.h"
#include "api/api_error.h"
#include "core/errors.h"
#include "core/js_text.h"
#include "core/link_target.h"
#include "core/server_time.h"
#include "core/server_words.h"
#include "core/url_path.h"

namespace {

const Json& emptyObject() {
  static const Json none = Json::object();
  return none;
}

// A JSON string, trimmed; anything else is "".
QString textOf(const Json& v, const char* key) {
  const Json* t = jsonFind(v, key);
  return t && t->is_string() ? jsTrim(QString::fromStdString(t->get<std::string>())) : QString();
}

// A text that is not empty, else none.
std::optional<QString> optStr(const Json& v, const char* key) {
  QString t = textOf(v, key);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// The first `most` non-empty trimmed strings of a list.
QStringList texts(const Json& v, const char* key, int most) {
  QStringList out;
  const Json* list = jsonFind(v, key);
  if (!list || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (out.size() >= most) break;
    if (!item.is_string()) continue;
    const QString t = jsTrim(QString::fromStdString(item.get<std::string>()));
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// The objects of a list.
std::vector<const Json*> maps(const Json& v, const char* key) {
  std::vector<const Json*> out;
  const Json* list = jsonFind(v, key);
  if (!list || !list->is_array()) return out;
  for (const Json& item : *list)
    if (item.is_object()) out.push_back(&item);
  return out;
}

const Json& mapOf(const Json& v, const char* key) {
  const Json* m = jsonFind(v, key);
  return m && m->is_object() ? *m : emptyObject();
}

// A JSON integer, or a string holding one; none otherwise (fractions too).
std::optional<qint64> count(const Json& v, const char* key) {
  const Json* c = jsonFind(v, key);
  if (!c) return std::nullopt;
  if (c->is_number_integer()) return jsonWhole(*c);
  if (c->is_string()) {
    bool ok = false;
    const qint64 n = jsTrim(QString::fromStdString(c->get<std::string>())).toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

std::optional<QDateTime> time(const Json& v, const char* key) {
  const Json* t = jsonFind(v, key);
  return t ? parseServerTime(*t) : std::nullopt;
}

// At least 1, at most the largest int.
int turnCountOf(const Json& item) {
  const qint64 n = count(item, "turn_count").value_or(1);
  if (n < 1) return 1;
  return int(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

const QStringList& statuses() {
  static const QStringList all{QStringLiteral("done"), QStringLiteral("running"), QStringLiteral("waiting"),
                               QStringLiteral("stopped"), QStringLiteral("failed")};
  return all;
}

std::vector<OverviewTaskItem> itemsOf(const Json& body, const char* key) {
  std::vector<OverviewTaskItem> out;
  const Json* list = jsonFind(body, key);
  if (!list || !list->is_array()) return out;
  for (const Json& v : *list)
    if (v.is_object()) out.push_back(OverviewTaskItem::fromJson(v));
  return out;
}

QString lastSegment(const QString& path) { return path.section(u'/', -1); }

std::vector<SummaryLink> linksOf(const Json& facts) {
  std::vector<SummaryLink> out;
  QSet<QString> seen;
  auto add = [&](const QString& kind, const QString& title, const Json* url) {
    if (!url || !url->is_string()) return;
    const QString u = QString::fromStdString(url->get<std::string>());
    if (u.isEmpty() || seen.contains(u)) return;
    if (kind != QLatin1String("file") && !u.startsWith(QLatin1String("https://")) &&
        !u.startsWith(QLatin1String("http://")))
      return;
    seen.insert(u);
    out.push_back({kind, title, u});
  };
  for (const Json* mr : maps(facts, "mrs")) {
    const Json* n = jsonFind(*mr, "n");
    add(QStringLiteral("mr"), QStringLiteral("MR !") + (n ? jsonTextForm(*n) : QStringLiteral("null")),
        jsonFind(*mr, "url"));
  }
  for (const Json* p : maps(facts, "pipelines")) {
    const Json* n = jsonFind(*p, "n");
    add(QStringLiteral("pipeline"), QStringLiteral("Конвейер #") + (n ? jsonTextForm(*n) : QStringLiteral("null")),
        jsonFind(*p, "url"));
  }
  auto addText = [&](const QString& kind, const QString& title, const QString& url) {
    const Json j = url.toStdString();
    add(kind, title, &j);
  };
  for (const QString& r : texts(facts, "releases", 5)) addText(QStringLiteral("release"), QStringLiteral("Выпуск"), r);
  for (const QString& c : texts(facts, "created", 12)) {
    if (projectFileRefOf(c))
      addText(QStringLiteral("file"), lastSegment(c), c);
    else
      addText(QStringLiteral("doc"),
              c.contains(QLatin1String("spreadsheets")) ? QStringLiteral("Таблица Google")
                                                        : QStringLiteral("Документ Google"),
              c);
  }
  for (const QString& l : texts(facts, "links", 12)) {
    if (projectFileRefOf(l)) {
      addText(QStringLiteral("file"), lastSegment(l), l);
    } else {
      const QUrl url(l);
      const QString host = url.isValid() ? url.host() : QString();
      addText(QStringLiteral("web"), host.isEmpty() ? l : host, l);
    }
  }
  return out;
}

QString errorLine(const Json& e) {
  const Json* tool = jsonFind(e, "tool");
  const Json* what = jsonFind(e, "text");
  if (tool && tool->is_null()) tool = nullptr;
  if (what && what->is_null()) what = nullptr;
  return (tool ? jsonTextForm(*tool) : QStringLiteral("Действие")) + QStringLiteral(": ") +
         (what ? jsonTextForm(*what) : QStringLiteral("ошибка"));
}

QString bullets(const QStringList& items, const QString& mark) {
  QStringList lines;
  for (const QString& i : items) lines << mark + i;
  return lines.join(u'\n');
}

// The server's path of a message's summary; ids as path segments.
QString summaryPath(const QString& chatId, const QString& messageId) {
  return QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/messages/") +
         pathSegment(messageId) + QStringLiteral("/summary");
}

}  // namespace

QString normSummaryText(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString t = jsTrim(text);
  t.replace(blanks, QStringLiteral(" "));
  while (t.endsWith(u'.')) t.chop(1);
  return jsTrim(t).toLower();
}

bool sameSummaryText(const QString& a, const QString& b) { return normSummaryText(a) == normSummaryText(b); }

bool isVoicePlaceholder(const QString& text) {
  const QString n = normSummaryText(text);
  return n == normSummaryText(serverwords::kVoiceMarker.toString()) ||
         n == normSummaryText(serverwords::kFilesMarker.toString());
}

TaskSummary TaskSummary::fromJson(const Json& envelope) {
  TaskSummary s;
  const Json& body = mapOf(envelope, "summary");
  const Json& facts = mapOf(body, "facts");
  s.title = optStr(body, "title").value_or(QStringLiteral("Итог задачи"));
  s.task = textOf(body, "task");
  s.current = textOf(body, "current");
  s.remaining = texts(body, "remaining", 6);
  for (const Json* e : maps(facts, "errors")) {
    if (s.errors.size() >= 6) break;
    s.errors << errorLine(*e);
  }
  s.done = texts(body, "done", 8);
  s.result = textOf(body, "result");
  s.brief = textOf(body, "brief");
  s.problems = texts(body, "problems", 6);
  s.next = texts(body, "next", 3);
  if (const Json* line = jsonFind(facts, "line"); line && line->is_string())
    s.line = QString::fromStdString(line->get<std::string>());
  s.partial = jsonTrue(body, "partial");
  const Json* model = jsonFind(body, "model");
  s.byModel = s.namesModel = model && model->is_string();
  s.cached = envelope.is_object() && jsonTrue(envelope, "cached");
  s.links = linksOf(facts);
  s.createdAt = envelope.is_object() ? time(envelope, "created_at") : std::nullopt;
  s.fromVoice = jsonTrue(body, "from_voice") || (envelope.is_object() && jsonTrue(envelope, "from_voice"));
  s.promptText = optStr(body, "prompt_text").value_or(envelope.is_object() ? textOf(envelope, "prompt_text") : QString());
  return s;
}

QString TaskSummary::asText() const {
  const QString cleanTask = isVoicePlaceholder(task) ? QString() : task;
  const QString cleanPrompt = isVoicePlaceholder(promptText) ? QString() : promptText;
  QString out = title;
  auto piece = [&out](const QString& head, const QString& body) {
    out += QStringLiteral("\n\n") + head + u'\n' + body;
  };
  const QString request = !cleanTask.isEmpty()     ? cleanTask
                          : !cleanPrompt.isEmpty() ? cleanPrompt
                          : !task.isEmpty()        ? task
                                                   : promptText;
  if (!request.isEmpty()) piece(QStringLiteral("Задача:"), request);
  if (fromVoice && !cleanPrompt.isEmpty() && !cleanTask.isEmpty() && !sameSummaryText(cleanPrompt, cleanTask))
    piece(QStringLiteral("Расшифровка голосового:"), cleanPrompt);
  if (!brief.isEmpty()) piece(QStringLiteral("Кратко:"), brief);
  if (!done.isEmpty()) piece(QStringLiteral("Сделано:"), bullets(done, QStringLiteral("✓ ")));
  if (!current.isEmpty()) piece(QStringLiteral("Сейчас:"), current);
  if (!remaining.isEmpty()) piece(QStringLiteral("Осталось:"), bullets(remaining, QStringLiteral("• ")));
  if (!result.isEmpty() || !links.empty()) {
    out += QStringLiteral("\n\nРезультат:");
    if (!result.isEmpty()) out += u'\n' + result;
    for (const SummaryLink& l : links)
      if (!result.contains(l.url)) out += u'\n' + l.title + QStringLiteral(": ") + l.url;
  }
  if (!problems.isEmpty()) piece(QStringLiteral("Проблемы:"), bullets(problems, QStringLiteral("• ")));
  if (!next.isEmpty()) piece(QStringLiteral("Дальше:"), bullets(next, QStringLiteral("• ")));
  if (!line.isEmpty()) out += QStringLiteral("\n\nДействия этого ответа: ") + line;
  if (!byModel) out += QStringLiteral("\nУпрощённый итог: быстрая модель недоступна.");
  return out;
}

ChatTaskEntry ChatTaskEntry::fromJson(const Json& v) {
  ChatTaskEntry e;
  e.summary = TaskSummary::fromJson(v);
  e.rootMessageId = textOf(v, "root_message_id");
  e.lastMessageId = optStr(v, "last_message_id");
  e.rootSeq = count(v, "root_seq").value_or(0);
  const QString status = textOf(v, "status");
  e.status = statuses().contains(status) ? status : QStringLiteral("done");
  e.promptText = textOf(v, "prompt_text");
  if (e.promptText.isEmpty()) e.promptText = e.summary.promptText;
  e.fromVoice = jsonTrue(v, "from_voice") || e.summary.fromVoice;
  e.turnCount = turnCountOf(v);
  e.startedAt = time(v, "started_at");
  e.finishedAt = time(v, "finished_at");
  e.updatedAt = time(v, "updated_at");
  return e;
}

ChatTaskHistory ChatTaskHistory::fromJson(const Json& body) {
  ChatTaskHistory h;
  for (const Json* t : maps(body, "tasks")) h.tasks.push_back(ChatTaskEntry::fromJson(*t));
  const bool ordered = std::any_of(h.tasks.begin(), h.tasks.end(), [](const ChatTaskEntry& e) { return e.rootSeq > 0; });
  if (ordered)
    std::stable_sort(h.tasks.begin(), h.tasks.end(),
                     [](const ChatTaskEntry& a, const ChatTaskEntry& b) { return a.rootSeq > b.rootSeq; });
  h.focusedRootId = optStr(body, "focused_root_id");
  return h;
}

OverviewPlanStep OverviewPlanStep::fromJson(const Json& v) {
  static const QStringList known{QStringLiteral("done"), QStringLiteral("active"), QStringLiteral("pending"),
                                 QStringLiteral("skipped")};
  OverviewPlanStep step;
  step.text = textOf(v, "text");
  const QString status = textOf(v, "status");
  if (known.contains(status)) step.status = status;
  return step;
}

OverviewPlan OverviewPlan::fromJson(const Json& v) {
  OverviewPlan plan;
  plan.title = textOf(v, "title");
  int done = 0;
  for (const Json* s : maps(v, "steps")) {
    OverviewPlanStep step = OverviewPlanStep::fromJson(*s);
    if (step.text.isEmpty()) continue;
    if (step.status == QLatin1String("done")) ++done;
    plan.steps.push_back(std::move(step));
  }
  const qint64 kept = qint64(plan.steps.size());
  const qint64 total = std::max(count(v, "total_count").value_or(kept), kept);
  plan.totalCount = int(std::min<qint64>(total, std::numeric_limits<int>::max()));
  if (plan.totalCount > 0)
    plan.doneCount = int(std::clamp<qint64>(count(v, "done_count").value_or(done), 0, plan.totalCount));
  return plan;
}

TaskSummary TaskSummary::titled(const QString& title) {
  TaskSummary s;
  s.title = title;
  return s;
}

std::optional<OverviewLiveAction> OverviewLiveAction::fromJson(const Json& v) {
  if (!v.is_object() || v.empty()) return std::nullopt;
  OverviewLiveAction a;
  a.tool = textOf(v, "tool");
  a.summary = textOf(v, "summary");
  a.status = jsonString(v, "status") == QLatin1String("waiting") ? QStringLiteral("waiting")
                                                                 : QStringLiteral("running");
  return a;
}

OverviewTaskItem OverviewTaskItem::fromJson(const Json& v) {
  OverviewTaskItem item;
  item.id = textOf(v, "thread_id");
  item.isAssistant = jsonTrue(v, "is_assistant");
  item.threadTitle = textOf(v, "thread_title");
  if (item.threadTitle.isEmpty() && item.isAssistant) item.threadTitle = QStringLiteral("Помощник");
  item.projectId = optStr(v, "project_id");
  item.projectTitle = optStr(v, "project_title");
  item.projectPath = optStr(v, "project_path");
  item.threadRunning = jsonTrue(v, "thread_running");
  item.threadUnread = jsonTrue(v, "thread_unread");
  item.markedUnread = jsonTrue(v, "marked_unread");
  item.rootMessageId = textOf(v, "root_message_id");
  item.lastMessageId = optStr(v, "last_message_id");

  const Json* nested = jsonFind(v, "summary");
  item.summary = TaskSummary::fromJson(nested && jsonIsMap(*nested, "summary") ? *nested : v);

  const QString status = textOf(v, "status");
  if (statuses().contains(status))
    item.status = status;
  else
    item.status = item.threadRunning ? QStringLiteral("running") : QStringLiteral("done");
  item.promptText = optStr(v, "prompt_text").value_or(item.summary.promptText);
  item.fromVoice = jsonTrue(v, "from_voice") || item.summary.fromVoice;
  item.turnCount = turnCountOf(v);
  item.state = optStr(v, "state").value_or(QStringLiteral("ready"));
  item.startedAt = time(v, "started_at");
  item.finishedAt = time(v, "finished_at");
  item.updatedAt = time(v, "updated_at");
  if (const Json* plan = jsonFind(v, "plan"); plan && plan->is_object()) {
    const OverviewPlan read = OverviewPlan::fromJson(*plan);
    if (!read.steps.empty() || !read.title.isEmpty()) item.plan = *plan;
  }
  if (const Json* live = jsonFind(v, "live_action")) {
    item.liveAction = OverviewLiveAction::fromJson(*live);
    if (item.liveAction && item.liveAction->tool.isEmpty() && item.liveAction->summary.isEmpty())
      item.liveAction.reset();
  }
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

QCoro::Task<std::optional<TaskSummary>> TaskSummaryApi::ready(QString chatId, QString messageId) {
  std::shared_ptr<Api> api = _api;
  Json body;
  try {
    auto call = api->call(QStringLiteral("GET"), summaryPath(chatId, messageId));
    body = co_await std::move(call);
  } catch (const ApiError& e) {
    if (e.status == 404) co_return std::nullopt;
    throw;
  }
  if (!body.is_object()) throw FormatError("task summary: not an object");
  co_return TaskSummary::fromJson(body);
}

QCoro::Task<TaskSummary> TaskSummaryApi::make(QString chatId, QString messageId, bool partial, bool refresh) {
  std::shared_ptr<Api> api = _api;
  Json ask = Json::object();
  if (refresh) ask["refresh"] = true;
  if (partial) ask["partial"] = true;
  auto call = api->call(QStringLiteral("POST"), summaryPath(chatId, messageId), ask);
  const Json body = co_await std::move(call);
  if (!body.is_object()) throw FormatError("task summary: not an object");
  co_return TaskSummary::fromJson(body);
}

QCoro::Task<std::optional<ChatTaskHistory>> TaskSummaryApi::listTasks(QString chatId, QString focusMessageId) {
  std::shared_ptr<Api> api = _api;
  QString path = QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/tasks?limit=50");
  if (!focusMessageId.isEmpty()) path += QStringLiteral("&focus_message_id=") + queryComponent(focusMessageId);
  Json body;
  try {
    auto call = api->call(QStringLiteral("GET"), path);
    body = co_await std::move(call);
  } catch (const ApiError& e) {
    if (e.status == 404 || e.status == 405 || e.status == 501) co_return std::nullopt;
    throw;
  }
  if (!body.is_object() || !jsonIsList(body, "tasks")) co_return std::nullopt;
  co_return ChatTaskHistory::fromJson(body);
}
