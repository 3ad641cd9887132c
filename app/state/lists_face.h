#pragma once

// What the sidebar, the project page, the project and chat dialogs, the task
// summary and the chat windows hold: the chat and project lists, the archive,
// the open chat, the marks and notify modes of rows, and what can be done to
// chats and projects from a list. Built on SessionFace: once the session is
// gone it reads empty and its actions do nothing.
//
//   ListsFace lists(state);              // from AppState& or AppState*
//   for (const Json& p : lists.projects()) ...
//   co_await lists.patchThread(chat, body, QStringLiteral("Чат закреплён"));

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "api/task_summary_api.h"
#include "core/json.h"
#include "state/session_face.h"

class AppState;
class AssistantHub;
class ThreadLists;
class QObject;

namespace platform {
class Prefs;
}

class ListsFace : public SessionFace {
 public:
  using SessionFace::SessionFace;

  // Both stand for the same session (or both for none).
  bool sameSession(const ListsFace& other) const;

  // ---- The lists
  // The chats and projects as the server last gave them; empty lists once gone.
  const Json& threads() const;
  // The chat list itself, kept alive by the holder; null once gone.
  std::shared_ptr<const Json> threadsShared() const;
  const Json& projects() const;
  const Json& archivedThreads() const;
  const Json& archivedProjects() const;
  // Chats asking for attention that the paged lists may not hold.
  const Json& attentionThreads() const;
  bool listsReady() const;
  bool archiveLoading() const;
  std::optional<QString> archiveError() const;
  // Whether the server pages the lists, and the pages by scope (null once gone).
  bool threadPaging() const;
  ThreadLists* threadLists() const;
  // The folded sections of the sidebar.
  const QSet<QString>& foldedSections() const;
  // The rows of one scope ("project:<id>", "top", "archive" ...) as the list shows them.
  Json threadRows(const QString& scope) const;
  // A project is marked running or unread for a chat of it (or of its own marks).
  bool projectRunning(const Json& project) const;
  bool projectUnread(const Json& project) const;
  // Something anywhere is unread.
  bool hasAnyUnread() const;
  QCoro::Task<> refreshLists() const;
  QCoro::Task<> loadProjects() const;
  QCoro::Task<> loadArchived() const;
  QCoro::Task<> loadThreads() const;

  // ---- The open chat
  // Null when none is open.
  const Json& openChat() const;
  std::optional<QString> openChatId() const;
  // The open (or new) chat's project.
  std::optional<QString> openProjectId() const;
  // True while a reply of the open chat is followed or a message goes out.
  bool replyFollowed() const;
  QCoro::Task<> openThread(Json chat, std::optional<QString> at = std::nullopt,
                           bool notified = false) const;
  void newChat(std::optional<QString> projectId = std::nullopt) const;
  // Puts the server's newer record of the open chat in place and tells the screens.
  void replaceOpenChat(Json chat) const;
  // Takes waiting text into the open chat (sending it when `send`); how many took.
  int adoptWaiting(const std::optional<QString>& text, bool send = true) const;
  // The assistant, when it was made.
  const AssistantHub* assistant() const;

  // ---- Rows
  bool isRunning(const Json& row) const;
  bool isUnread(const Json& row) const;
  QString threadNotifyMode(const Json* row = nullptr) const;
  QString projectNotifyMode(const Json* project) const;
  // The machine a project's new chats run on, if it set one.
  std::optional<QString> projectExecutor(const QString& projectId) const;
  // The machines a project can pick from, and one of them by id (null: not listed).
  const Json& machines() const;
  const Json* machine(const QString& id) const;

  QCoro::Task<> patchThread(Json row, Json fields, QString success) const;
  QCoro::Task<> deleteThread(Json row) const;
  QCoro::Task<> markThreadRead(Json row) const;
  // False when it could not be marked (the session gone included).
  QCoro::Task<bool> markThreadUnread(Json row, bool leave = false) const;
  QCoro::Task<> setThreadNotifyMode(QString mode, Json row = Json()) const;
  QCoro::Task<> setProjectNotifyMode(QString projectId, QString mode) const;
  // Shows a project's new mode at once, before the lists come back with it.
  void applyLocalProjectNotifyMode(const QString& projectId, const QString& mode) const;
  QCoro::Task<> setProjectLook(Json project, std::optional<QString> icon, QString color) const;
  // Drops a chat the user no longer reaches.
  void removeClosedChat(const QString& chatId, bool tell = true) const;

  // ---- The task summary
  bool hasTasksOverviewCache() const;
  TasksOverview tasksOverview() const;
  // Nothing once gone.
  QCoro::Task<std::optional<TasksOverview>> fetchTasksOverview(bool force = false) const;
  void prefetchTasksOverview() const;

  // ---- Around the lists
  // The object what a screen keeps for the session's length hangs on; null once gone.
  QObject* keeper() const;
  // The session's present time (UTC); the wall clock once gone.
  QDateTime now() const;
  // A fresh id for a record made here.
  static QString newId();
};
