// Read and unread marks: the local read overlay, the marks and the questions
// the screens ask about unread chats.

#include <limits>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "state/app_state.h"
#include "state/project_tree.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

struct MarkAnswer {
  Json answer;
  std::exception_ptr failure;
};

// Sends a read or unread mark of a chat: the answer, or the failure.
QCoro::Task<MarkAnswer> sendMark(std::shared_ptr<Api> api, QString chatId, QString which) {
  MarkAnswer out;
  try {
    auto call = api->call(QStringLiteral("POST"),
                          QStringLiteral("/v1/threads/") + pathSegment(chatId) + u'/' + which);
    out.answer = co_await std::move(call);
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

}  // namespace

void AppState::_forgetAttention(const QString& id) {
  bool found = false;
  for (const auto& row : attentionThreads)
    if (jsonString(row, "id") == id) found = true;
  if (!found) return;
  Json next = Json::array();
  for (const auto& row : attentionThreads)
    if (jsonString(row, "id") != id) next.push_back(row);
  attentionThreads = std::move(next);
}

void AppState::_syncAttentionRow(const Json& row) {
  auto id = jsonNonEmpty(row, "id");
  if (!id) return;
  if (jsonTrue(row, "archived")) {
    _forgetAttention(*id);
    return;
  }
  bool found = false;
  Json next = Json::array();
  for (const auto& entry : attentionThreads) {
    if (jsonString(entry, "id") == id && row.is_object()) {
      Json merged = entry;
      for (auto it = row.begin(); it != row.end(); ++it) merged[it.key()] = it.value();
      next.push_back(std::move(merged));
      found = true;
    } else {
      next.push_back(entry);
    }
  }
  if (found) attentionThreads = std::move(next);
}

bool AppState::isThreadUnread(const Json& row) const {
  return project_tree::isRowUnread(
      row, [this](const Json& r) { return isRunning(r); }, currentThreadId());
}

bool AppState::assistantUnread() const {
  const AssistantHub* hub = assistantIfMade();
  if (!hub || !hub->enabled()) return false;
  auto id = hub->threadId();
  if (!id) return false;
  for (const auto& row : (*_threads))
    if (jsonString(row, "id") == id)
      return project_tree::isRowUnread(
          row, [](const Json&) { return false; }, currentThreadId());
  if (currentThreadId() == id) return jsonTrue(currentThread, "unread") && jsonTrue(currentThread, "marked_unread");
  return hub->threadUnread().value_or(false);
}

namespace {


bool isErrorStatus(std::exception_ptr error, std::initializer_list<int> statuses) {
  if (const auto e = failureAs<ApiError>(error)) {
    for (int s : statuses)
      if (e->status == s) return true;
  }
  return false;
}

}  // namespace

void AppState::_applyLocalReadState(const QString& id, bool markedUnread, bool unread,
                                    const Json& fromServer, const Json& seed) {
  if (disposed) return;
  const Json* base = nullptr;
  if (fromServer.is_object()) base = &fromServer;
  if (!base) base = jsonRowWithId((*_threads), id);
  if (!base) base = jsonRowWithId(attentionThreads, id);
  if (!base && currentThreadId() == id) base = &currentThread;
  if (!base && seed.is_object()) base = &seed;
  if (!base) return;

  const bool badgeBefore = jsonTrue(*base, "unread") && !isRunning(*base);
  Json row = *base;
  row["unread"] = unread;
  row["marked_unread"] = markedUnread;
  const bool badgeAfter = unread && !isRunning(row);

  if (currentThreadId() == id) currentThread = row;

  const bool inAttention = !jsonTrue(row, "archived") && (unread || isRunning(row));
  {
    Json next = Json::array();
    bool placed = false;
    for (const auto& entry : attentionThreads) {
      if (jsonString(entry, "id") == id) {
        if (inAttention && !placed) next.push_back(row);
        placed = true;
      } else {
        next.push_back(entry);
      }
    }
    if (inAttention && !placed) next.insert(next.begin(), row);
    attentionThreads = std::move(next);
  }

  if (threadPaging()) {
    threadLists().observe(row);  // rebuilds the chat list
  } else {
    Json next = (*_threads);
    bool found = false;
    for (auto& r : next)
      if (jsonString(r, "id") == id) {
        r = row;
        found = true;
      }
    if (!found && inAttention) next.insert(next.begin(), row);
    if (found || inAttention) setThreads(std::move(next));
  }

  auto projectId = jsonNonEmpty(row, "project_id");
  if (projectId && badgeBefore != badgeAfter) {
    ++projectReadRevisions[*projectId];
    Json projectsNext = _projects;
    bool changedProject = false;
    for (auto& p : projectsNext) {
      if (jsonString(p, "id") != projectId) continue;
      if (auto count = jsonInteger(p, "unread_count")) {
        qint64 n = *count;
        if (badgeAfter)
          n = n < std::numeric_limits<qint64>::max() ? n + 1 : n;
        else
          n = n > 0 ? n - 1 : 0;
        p["unread_count"] = n;
        p["unread"] = n > 0;
      } else if (badgeAfter) {
        p["unread"] = true;
      } else {
        bool any = false;
        for (const auto& r : (*_threads))
          if (jsonString(r, "project_id") == projectId && !jsonTrue(r, "archived") &&
              isThreadUnread(r))
            any = true;
        p["unread"] = any;
      }
      changedProject = true;
      break;
    }
    if (changedProject) setProjects(std::move(projectsNext));
  }

  if (_assistant && _assistant->isThread(id)) _assistant->setLocalThreadUnread(unread, markedUnread);

  _keepLists();
  notifyListeners();
}

QCoro::Task<> AppState::markThreadRead(Json row) {
  if (disposed) co_return;
  auto id = jsonNonEmpty(row, "id");
  if (!id || jsonTrue(row, "local")) co_return;
  const QString chatId = *id;
  const quint64 token = ++readRevisions[chatId];
  const bool wasUnread = jsonTrue(row, "unread");
  const bool wasMarked = jsonTrue(row, "marked_unread");
  _applyLocalReadState(chatId, false, false, Json(), row);

  QPointer<AppState> self(this);
  auto sending = sendMark(api, chatId, QStringLiteral("read"));
  auto [answer, failure] = co_await std::move(sending);
  if (!self || disposed || readRevisions.value(chatId) != token) co_return;
  if (failure) {
    _applyLocalReadState(chatId, wasMarked, wasUnread, Json(), row);
    say(QStringLiteral("Не получилось. ") + humanError(failure), failure);
    co_return;
  }
  if (answer.is_object() && jsonString(answer, "id") == chatId)
    _applyLocalReadState(chatId, jsonTrue(answer, "marked_unread"), jsonTrue(answer, "unread"),
                         answer);
  try {
    co_await loadProjects();
  } catch (...) {
    logDropped(lcArea(), "loadProjects");
  }
}

QCoro::Task<bool> AppState::markThreadUnread(Json row, bool leave) {
  if (disposed) co_return false;
  auto id = jsonNonEmpty(row, "id");
  if (!id) co_return false;
  if (jsonTrue(row, "local")) {
    say(QStringLiteral("Чат ещё не отправлен"));
    co_return false;
  }
  const QString chatId = *id;
  const quint64 token = ++readRevisions[chatId];
  const bool wasOpen = currentThreadId() == chatId;
  const bool wasUnread = jsonTrue(row, "unread");
  const bool wasMarked = jsonTrue(row, "marked_unread");
  _applyLocalReadState(chatId, true, true, Json(), row);

  QPointer<AppState> self(this);
  auto sending = sendMark(api, chatId, QStringLiteral("unread"));
  auto [answer, failure] = co_await std::move(sending);
  const bool current = self && !disposed && readRevisions.value(chatId) == token;
  if (!failure) {
    if (!current) co_return true;
    if (leave && wasOpen && currentThreadId() == chatId) newChat();
    if (answer.is_object() && jsonString(answer, "id") == chatId) {
      // Here a flag counts unless it is exactly false.
      const Json& body = answer;
      auto flag = [&body](const char* key) {
        const Json* v = jsonFind(body, key);
        return !(v && v->is_boolean() && !v->get<bool>());
      };
      _applyLocalReadState(chatId, flag("marked_unread"), flag("unread"), answer);
    }
    try {
      co_await loadProjects();
    } catch (...) {
      logDropped(lcArea(), "loadProjects");
    }
    if (!self || disposed) co_return true;
    say(QStringLiteral("Чат отмечен непрочитанным"));
    co_return true;
  }
  if (!current) co_return false;
  _applyLocalReadState(chatId, wasMarked, wasUnread, Json(), row);
  try {
    co_await loadProjects();
  } catch (...) {
    logDropped(lcArea(), "loadProjects");
  }
  if (!self || disposed) co_return false;
  if (isErrorStatus(failure, {404, 405}))
    say(QStringLiteral("Сервер ещё не обновлён для отметки «Не прочитано»"), FailureKind::other);
  else
    say(QStringLiteral("Не получилось. ") + humanError(failure), failure);
  co_return false;
}
