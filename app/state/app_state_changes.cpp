// Chat and project changes outside the read marks and notification modes:
// deleting a chat, a project's look, the visible project scopes, edits of
// chats that exist only here, and two small readers.

#include <QTimer>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

// Waits the delay on a single-shot timer that needs no living owner.
QCoro::Task<> pause(std::chrono::milliseconds delay) {
  auto latch = std::make_shared<platform::Latch>();
  QTimer::singleShot(delay, [latch] { latch->set(); });
  co_await latch->wait();
}

// Waits for a task and drops its failure.
QCoro::Task<> ignoringFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "a background task");
  }
}

}  // namespace

QCoro::Task<> AppState::deleteThread(Json row) {
  if (disposed) co_return;
  auto givenId = jsonNonEmpty(row, "id");
  if (!givenId) co_return;
  const QString id = *givenId;
  QPointer<AppState> self(this);
  auto a = api;
  auto flushRunning = [this] { return flushing && !flushing->finished(); };

  std::exception_ptr failure;
  try {
    // A flush that is sending one of the chat's messages may create the chat
    // on the server: let it end first, then look at the row again.
    for (;;) {
      const auto sending = outbox().sendingId;
      bool busyWithChat = false;
      if (sending && flushRunning())
        for (const auto& item : outbox().of(id))
          if (item.id == sending) busyWithChat = true;
      if (!busyWithChat) break;
      auto flush = flushing;
      co_await flush->settle();
      if (!self || disposed) co_return;
      for (const auto& r : (*_threads))
        if (jsonString(r, "id") == id) {
          row = r;
          break;
        }
    }

    const bool local = jsonTrue(row, "local");
    if (!local) {
      co_await a->call(QStringLiteral("DELETE"), QStringLiteral("/v1/threads/") + pathSegment(id));
      if (!self || disposed) co_return;
      if (flushRunning()) {
        auto flush = flushing;
        co_await flush->settle();
        if (!self || disposed) co_return;
      }
    }

    for (const auto& item : outbox().of(id)) takeFromOutbox(item.id, false);

    _forgetAttention(id);
    if (threadPaging()) threadLists().forget(id);

    if (local) {
      Json next = Json::array();
      for (const auto& r : (*_threads))
        if (jsonString(r, "id") != id) next.push_back(r);
      setThreads(std::move(next));
      _keepLists();
    }

    if (currentThreadId() == id) newChat();

    drafts.forget(id);
    media_session::forget(_wiring.get(), a, id);
    parkedAttachments.erase(id.toStdString());
    if (composerKey == id) composerAttachments = Json::array();

    _savePref(QStringLiteral("kavri.model.") + id, std::nullopt);
    _savePref(QStringLiteral("kavri.chatEffort.") + id, std::nullopt);
    _dropCachedChat(id);
    notifyListeners();

    std::vector<std::shared_ptr<platform::Completion>> loads{
        platform::Completion::start(ignoringFailure(loadProjects())),
        platform::Completion::start(loadThreads()), platform::Completion::start(loadArchived())};
    co_await platform::whenAll(std::move(loads));
    if (!self || disposed) co_return;
    say(QStringLiteral("Чат удалён навсегда"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self && !disposed)
    say(QStringLiteral("Не удалено. ") + humanError(failure), failure);
}

QCoro::Task<> AppState::setProjectLook(Json project, std::optional<QString> icon, QString color) {
  if (disposed) co_return;
  auto givenId = jsonNonEmpty(project, "id");
  if (!givenId) co_return;
  const QString id = *givenId;
  const ProjectLook look{icon, color};

  Json next = _projects;
  for (auto& p : next)
    if (jsonString(p, "id") == id) {
      if (icon)
        p["icon"] = icon->toStdString();
      else
        p.erase("icon");
      p["color"] = color.toStdString();
    }
  setProjects(std::move(next));
  pendingLooks.insert(id, look);
  notifyListeners();

  QPointer<AppState> self(this);
  auto waiting = pause(lookDelay);
  co_await std::move(waiting);
  if (!self || disposed || !pendingLooks.contains(id) || pendingLooks.value(id) != look) co_return;

  Json body = Json::object();
  body["icon"] = icon.value_or(QString()).toStdString();
  body["color"] = color.toStdString();
  auto a = api;
  std::exception_ptr failure;
  try {
    co_await a->call(QStringLiteral("PATCH"), QStringLiteral("/v1/projects/") + pathSegment(id), body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  const bool stillMine = pendingLooks.contains(id) && pendingLooks.value(id) == look;
  if (!stillMine) co_return;
  pendingLooks.remove(id);
  if (!failure) co_return;
  if (disposed) co_return;
  say(QStringLiteral("Иконка не сохранилась. ") + humanError(failure), failure);
  auto reload = ignoringFailure(loadProjects());
  co_await std::move(reload);
}

void AppState::showThreadProjects(const QStringList& projectIds) {
  if (disposed || !threadPaging()) return;
  QStringList wanted;
  for (const auto& id : projectIds) wanted << QStringLiteral("project:") + id;
  QStringList kept;
  for (const auto& scope : threadScopes)
    if (!scope.startsWith(QLatin1String("project:")) || wanted.contains(scope)) kept << scope;
  threadScopes = kept;
  for (const auto& scope : wanted) {
    if (threadScopes.contains(scope)) continue;
    threadScopes << scope;
    quietly(ignoringFailure(loadThreadScope(scope, false, true)));
  }
}

bool AppState::_changeLocal(const QString& id, const Json& changes) {
  bool local = currentThreadId() == id && jsonTrue(currentThread, "local");
  if (!local)
    for (const auto& r : (*_threads))
      if (jsonString(r, "id") == id && jsonTrue(r, "local")) local = true;
  if (!local || !changes.is_object()) return false;

  Json fields = changes;
  if (fields.contains("title")) fields["renamed"] = true;
  auto merge = [&fields](Json& target) {
    for (auto it = fields.begin(); it != fields.end(); ++it) target[it.key()] = it.value();
  };

  for (auto& item : outbox().unsent)
    if (item.thread == id && item.chat.is_object()) {
      merge(item.chat);
      break;
    }
  Json next = (*_threads);
  bool listed = false;
  for (auto& r : next)
    if (jsonString(r, "id") == id) {
      merge(r);
      listed = true;
    }
  if (listed) setThreads(std::move(next));
  if (currentThreadId() == id && jsonTrue(currentThread, "local")) merge(currentThread);

  outbox().touch();
  notifyListeners();
  return true;
}

std::optional<QString> AppState::projectExecutor(const QString& projectId) const {
  for (const auto& p : _projects) {
    if (jsonString(p, "id") != projectId) continue;
    auto executor = jsonString(p, "executor_id");
    if (executor && machine(*executor)) return executor;
    return std::nullopt;
  }
  return std::nullopt;
}

QString AppState::statusOf(const Json* record) {
  if (record)
    if (auto status = jsonString(*record, "status"))
      if (*status == QLatin1String("online") || *status == QLatin1String("silent") ||
          *status == QLatin1String("offline"))
        return *status;
  return record && jsonTrue(*record, "online") ? QStringLiteral("online") : QStringLiteral("offline");
}
