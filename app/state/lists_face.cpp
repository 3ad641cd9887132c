#include "state/lists_face.h"

#include "state/app_state.h"

namespace {

const Json& noRows() {
  static const Json none = Json::array();
  return none;
}

const Json& nothing() {
  static const Json none;
  return none;
}

}  // namespace

bool ListsFace::sameSession(const ListsFace& other) const { return _state == other._state; }

const Json& ListsFace::threads() const { return _state ? _state->threads() : noRows(); }

std::shared_ptr<const Json> ListsFace::threadsShared() const {
  return _state ? _state->threadsShared() : nullptr;
}

const Json& ListsFace::projects() const { return _state ? _state->projects() : noRows(); }

const Json& ListsFace::archivedThreads() const {
  return _state ? _state->archivedThreads : noRows();
}

const Json& ListsFace::archivedProjects() const {
  return _state ? _state->archivedProjects : noRows();
}

const Json& ListsFace::attentionThreads() const {
  return _state ? _state->attentionThreads : noRows();
}

bool ListsFace::listsReady() const { return _state && _state->listsReady; }

bool ListsFace::archiveLoading() const { return _state && _state->archiveLoading; }

std::optional<QString> ListsFace::archiveError() const {
  return _state ? _state->archiveError : std::nullopt;
}

bool ListsFace::threadPaging() const { return _state && _state->threadPaging(); }

ThreadLists* ListsFace::threadLists() const { return _state ? &_state->threadLists() : nullptr; }

const QSet<QString>& ListsFace::foldedSections() const {
  static const QSet<QString> none;
  return _state ? _state->sidebarCollapsed : none;
}

Json ListsFace::threadRows(const QString& scope) const {
  return _state ? _state->threadRows(scope) : Json::array();
}

bool ListsFace::projectRunning(const Json& project) const {
  return _state && _state->projectRunning(project);
}

bool ListsFace::projectUnread(const Json& project) const {
  return _state && _state->projectUnread(project);
}

bool ListsFace::hasAnyUnread() const { return _state && _state->hasAnyUnread(); }

QCoro::Task<> ListsFace::refreshLists() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->refreshLists();
}

QCoro::Task<> ListsFace::loadProjects() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadProjects();
}

QCoro::Task<> ListsFace::loadArchived() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadArchived();
}

QCoro::Task<> ListsFace::loadThreads() const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->loadThreads();
}

const Json& ListsFace::openChat() const { return _state ? _state->currentThread : nothing(); }

std::optional<QString> ListsFace::openChatId() const {
  return _state ? _state->currentThreadId() : std::nullopt;
}

std::optional<QString> ListsFace::openProjectId() const {
  return _state ? _state->projectId() : std::nullopt;
}

bool ListsFace::replyFollowed() const {
  return _state && (!_state->liveTurn.is_null() || _state->sending());
}

QCoro::Task<> ListsFace::openThread(Json chat, std::optional<QString> at, bool notified) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->openThread(std::move(chat), std::move(at), notified);
}

void ListsFace::newChat(std::optional<QString> projectId) const {
  if (_state) _state->newChat(std::move(projectId));
}

void ListsFace::replaceOpenChat(Json chat) const {
  if (!_state) return;
  _state->currentThread = std::move(chat);
  _state->notifyListeners();
}

int ListsFace::adoptWaiting(const std::optional<QString>& text, bool send) const {
  return _state ? _state->adoptWaiting(text, send) : 0;
}

const AssistantHub* ListsFace::assistant() const {
  return _state ? _state->assistantIfMade() : nullptr;
}

bool ListsFace::isRunning(const Json& row) const { return _state && _state->isRunning(row); }

bool ListsFace::isUnread(const Json& row) const { return _state && _state->isThreadUnread(row); }

QString ListsFace::threadNotifyMode(const Json* row) const {
  return _state ? _state->threadNotifyMode(row) : QString();
}

QString ListsFace::projectNotifyMode(const Json* project) const {
  return _state ? _state->projectNotifyMode(project) : QString();
}

std::optional<QString> ListsFace::projectExecutor(const QString& projectId) const {
  return _state ? _state->projectExecutor(projectId) : std::nullopt;
}

const Json& ListsFace::machines() const { return _state ? _state->machines() : nothing(); }

const Json* ListsFace::machine(const QString& id) const {
  return _state ? _state->machine(id) : nullptr;
}

QCoro::Task<> ListsFace::patchThread(Json row, Json fields, QString success) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->patchThread(std::move(row), std::move(fields), std::move(success));
}

QCoro::Task<> ListsFace::deleteThread(Json row) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->deleteThread(std::move(row));
}

QCoro::Task<> ListsFace::markThreadRead(Json row) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->markThreadRead(std::move(row));
}

QCoro::Task<bool> ListsFace::markThreadUnread(Json row, bool leave) const {
  QPointer<AppState> st = _state;
  if (!st) co_return false;
  co_return co_await st->markThreadUnread(std::move(row), leave);
}

QCoro::Task<> ListsFace::setThreadNotifyMode(QString mode, Json row) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->setThreadNotifyMode(std::move(mode), std::move(row));
}

QCoro::Task<> ListsFace::setProjectNotifyMode(QString projectId, QString mode) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->setProjectNotifyMode(std::move(projectId), std::move(mode));
}

QCoro::Task<> ListsFace::setProjectLook(Json project, std::optional<QString> icon,
                                        QString color) const {
  QPointer<AppState> st = _state;
  if (!st) co_return;
  co_await st->setProjectLook(std::move(project), std::move(icon), std::move(color));
}

void ListsFace::applyLocalProjectNotifyMode(const QString& projectId, const QString& mode) const {
  if (_state) _state->applyLocalProjectNotifyMode(projectId, mode);
}

void ListsFace::removeClosedChat(const QString& chatId, bool tell) const {
  if (_state) _state->removeClosedChat(chatId, tell);
}

bool ListsFace::hasTasksOverviewCache() const { return _state && _state->hasTasksOverviewCache(); }

TasksOverview ListsFace::tasksOverview() const {
  return _state ? _state->effectiveTasksOverview() : TasksOverview();
}

QCoro::Task<std::optional<TasksOverview>> ListsFace::fetchTasksOverview(bool force) const {
  QPointer<AppState> st = _state;
  if (!st) co_return std::nullopt;
  co_return co_await st->fetchTasksOverview(force);
}

void ListsFace::prefetchTasksOverview() const {
  if (_state) _state->prefetchTasksOverview();
}


QObject* ListsFace::keeper() const { return _state.data(); }

QDateTime ListsFace::now() const {
  return _state ? _state->clock() : QDateTime::currentDateTimeUtc();
}

QString ListsFace::newId() { return AppState::newId(); }
