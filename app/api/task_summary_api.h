#pragma once

// The task overview client: which chats run now and which hold finished work
// the user has not read, across all projects, with each task's summary.
//
//   TaskSummaryApi tasks(api);
//   std::optional<TasksOverview> overview = co_await tasks.listOverview();

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

class Api;

// A link the work produced: "mr", "pipeline", "release", "doc", "file" or "web".
struct SummaryLink {
  QString kind, title, url;
  bool isFile() const { return kind == QLatin1String("file"); }
  bool operator==(const SummaryLink&) const = default;
};

// The summary of one chat task.
struct TaskSummary {
  QString title, task, current, result, brief;
  QStringList done;      // at most 8
  QStringList problems;  // at most 6
  QString line;          // "facts" → "line", as it stands
  QString promptText;
  std::optional<QDateTime> createdAt;
  bool fromVoice = false;
  bool namesModel = false;  // the same as byModel
  QStringList remaining;    // at most 6
  QStringList errors;       // "tool: text", at most 6
  QStringList next;         // suggested next requests, at most 3
  bool partial = false;     // the task still runs
  bool byModel = false;     // false: a simplified summary
  bool cached = false;
  std::vector<SummaryLink> links;

  // From a summary envelope: "summary" S {title, task, current, remaining,
  // done, result, brief, problems, next, partial, model, from_voice,
  // prompt_text, facts F {line, errors, mrs, pipelines, releases, created,
  // links}}, and the envelope's "cached", "created_at", "from_voice" and
  // "prompt_text". Anything missing or mistyped reads as empty.
  static TaskSummary fromJson(const Json& envelope);
  // Empty but for the title.
  static TaskSummary titled(const QString& title);
  // The summary as plain text for the clipboard.
  QString asText() const;
};

// Trimmed, blanks run together, trailing dots gone, lower case.
QString normSummaryText(const QString& text);
bool sameSummaryText(const QString& a, const QString& b);
// The request text of a message made only of a voice message or of attachments.
bool isVoicePlaceholder(const QString& text);

// One task of a chat; its element of the history answer is also its summary envelope.
struct ChatTaskEntry {
  QString rootMessageId;
  std::optional<QString> lastMessageId;
  qint64 rootSeq = 0;
  QString status = QStringLiteral("done");  // done, running, waiting, stopped, failed
  QString promptText;
  bool fromVoice = false;
  int turnCount = 1;
  std::optional<QDateTime> startedAt, finishedAt, updatedAt;
  TaskSummary summary;

  static ChatTaskEntry fromJson(const Json& v);
};

// The tasks of one chat, newest first.
struct ChatTaskHistory {
  std::vector<ChatTaskEntry> tasks;
  std::optional<QString> focusedRootId;

  // Entries in answer order, sorted by root_seq (high first, stable) when any has one.
  static ChatTaskHistory fromJson(const Json& body);
};

struct OverviewPlanStep {
  QString text;
  QString status = QStringLiteral("pending");  // done, active, pending, skipped
  static OverviewPlanStep fromJson(const Json& v);
};

struct OverviewPlan {
  QString title;
  std::vector<OverviewPlanStep> steps;  // none with an empty text
  int doneCount = 0, totalCount = 0;
  static OverviewPlan fromJson(const Json& v);
};

// The action a running task is at.
struct OverviewLiveAction {
  QString tool, summary;
  QString status;  // "waiting" or "running"

  // None for a value that is not a non-empty object.
  static std::optional<OverviewLiveAction> fromJson(const Json& v);
};

// What copyWith changes besides the two flags; unset members stay.
struct OverviewItemChanges {
  std::optional<QString> threadTitle, projectId, projectTitle, projectPath;
  std::optional<bool> markedUnread;
  std::optional<QString> status;
  std::optional<QDateTime> updatedAt, finishedAt;
  bool clearProject = false;  // project id, title and path become none
  bool clearLiveAction = false;
};

struct OverviewTaskItem {
  QString id;  // the chat id
  QString threadTitle;
  std::optional<QString> projectId, projectTitle, projectPath;
  bool isAssistant = false;
  bool threadRunning = false;
  bool threadUnread = false;
  bool markedUnread = false;
  QString rootMessageId;
  std::optional<QString> lastMessageId;
  QString status = QStringLiteral("done");  // done, running, waiting, stopped, failed
  QString promptText;
  bool fromVoice = false;
  int turnCount = 1;
  QString state = QStringLiteral("ready");
  std::optional<QDateTime> startedAt, finishedAt, updatedAt;
  Json plan;  // null when none
  std::optional<OverviewLiveAction> liveAction;
  TaskSummary summary;

  // Never throws; a value that is not an object gives an item without an id.
  static OverviewTaskItem fromJson(const Json& v);

  using Changes = OverviewItemChanges;
  OverviewTaskItem copyWith(bool running, bool unread, const Changes& changes = {}) const;
};

struct TasksOverview {
  std::vector<OverviewTaskItem> running;
  std::vector<OverviewTaskItem> unread;

  // None unless the value is an object holding a "running" or an "unread"
  // list; a key that is not a list gives an empty list, entries that are not
  // objects are skipped.
  static std::optional<TasksOverview> fromJson(const Json& body);
};

class TaskSummaryApi {
 public:
  explicit TaskSummaryApi(std::shared_ptr<Api> api) : _api(std::move(api)) {}

  // GET /v1/tasks/overview?limit=100. None when the server has no overview
  // (404, 405, 501) or the answer is not one; other failures are thrown.
  QCoro::Task<std::optional<TasksOverview>> listOverview();

  // GET the stored summary of the message's task; none on 404. An answer that
  // is not an object, and every other failure, is thrown.
  QCoro::Task<std::optional<TaskSummary>> ready(QString chatId, QString messageId);
  // POST: the server writes (or with `refresh` rewrites) the summary; `partial`
  // asks for an interim one of a running task. Failures are thrown.
  QCoro::Task<TaskSummary> make(QString chatId, QString messageId, bool partial = false, bool refresh = false);
  // GET the chat's tasks (at most 50), the server picking the one of
  // `focusMessageId`. None when the server lacks them (404, 405, 501) or the
  // answer holds no "tasks" list; other failures are thrown.
  QCoro::Task<std::optional<ChatTaskHistory>> listTasks(QString chatId, QString focusMessageId = {});

 private:
  std::shared_ptr<Api> _api;
};
