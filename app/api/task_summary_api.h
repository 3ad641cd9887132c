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

// The summary of one chat task.
struct TaskSummary {
  QString title, task, current, result, brief;
  QStringList done;      // at most 8
  QStringList problems;  // at most 6
  QString line;          // "facts" → "line"
  QString promptText;
  std::optional<QDateTime> createdAt;
  bool fromVoice = false;
  bool namesModel = false;

  // From a summary envelope: "summary" {title, task, current, done, result,
  // brief, problems}, "facts", "prompt_text", "created_at", "from_voice",
  // "model". Anything missing or mistyped reads as empty.
  static TaskSummary fromJson(const Json& envelope);
  // Empty but for the title.
  static TaskSummary titled(const QString& title);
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

 private:
  std::shared_ptr<Api> _api;
};
