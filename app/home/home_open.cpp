// Opening chats and projects by id and from notifications; the input-request
// modal loop; the sidebar unfolded to the open chat; search and the
// assistant's row.

#include <QTimer>
#include <QCoroTimer>

#include "agentask/user_input.h"
#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "platform/next_paint.h"
#include "state/app_state.h"
#include "state/project_tree.h"
#include "state/session_companions.h"
#include "home/home.h"
#include "home/sidebar_column.h"
#include "home/sidebar_list.h"
#include "sharing/fed_incoming.h"
#include "sharing/shared_copy.h"
#include "ui/kit/sheet.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.home")

namespace home {

namespace {

int statusOf(std::exception_ptr error) {
  if (const auto e = failureAs<ApiError>(error)) {
    return e->status;
  }
  return 0;
}

const Json* rowWithId(const Json& list, const QString& id) {
  if (!list.is_array()) return nullptr;
  for (const auto& r : list)
    if (jsonString(r, "id") == id) return &r;
  return nullptr;
}

std::vector<Json> rows(const Json& list) {
  std::vector<Json> out;
  if (list.is_array())
    for (const auto& r : list)
      if (r.is_object()) out.push_back(r);
  return out;
}

}  // namespace

// ---- Opening a notified chat ----------------------------------------------------

void HomeState::_openReminded(const QString& chatId) {
  if (!isSafeId(chatId)) {
    qCInfo(lcArea) << "not a chat id to open," << chatId.size() << "characters";
    return;
  }
  platform::outliving([&] { return _openRemindedTask(chatId); });
}

void HomeState::_openSharedLink(const QString& link) {
  AppState* s = appState();
  if (!s) return;
  qCInfo(lcArea) << "opening a shared link," << link.size() << "characters";
  QPointer<HomeState> self(this);
  // An invite of another server goes into the join dialog, which the user sends.
  if (const auto invite = sharing::fedJoinLinkOf(link)) {
    platform::outliving([&] {
      return sharing::showFedJoin(
          self.data(), *s,
          [self](QString id) -> QCoro::Task<> {
            if (self) self->_openThreadById(id);
            co_return;
          },
          *invite);
    });
    return;
  }
  platform::outliving([&] { return sharing::openSharedLink(self.data(), SessionFace(*s), link); });
}

bool HomeState::_isInputForTargetThread(const Json& request, const QString& chatId) const {
  const auto thread = jsonString(request, "thread_id");
  if (!thread) return false;
  if (*thread == chatId) return true;
  AppState* s = appState();
  if (!s) return false;
  const AssistantHub* hub = s->assistantIfMade();
  if (!hub || !hub->isThread(chatId)) return false;
  if (const Json* row = rowWithId(s->threads(), *thread))
    if (hub->isTasksProject(jsonString(*row, "project_id"))) return true;
  return false;
}

QCoro::Task<> HomeState::_openRemindedTask(QString chatId) {
  QPointer<HomeState> self(this);
  const quint64 gen = ++_navGen;
  _notifiedThreadId = chatId;
  AppState* s = appState();
  if (!s) co_return;
  QPointer<AppState> state(s);
  auto releaseInputs = [&](bool keepModal) {
    for (const auto& r : state->pendingInputs()) {
      auto id = jsonString(r, "id");
      if (!id || !_isInputForTargetThread(r, chatId)) continue;
      if (keepModal && _modalInputId == id) continue;
      _shownInputs.remove(*id);
    }
  };
  releaseInputs(false);
  Json row;
  if (const Json* known = rowWithId(s->threads(), chatId)) {
    row = *known;
  } else {
    try {
      auto fetch = _fetchNotifiedThread(chatId, gen);
      row = co_await std::move(fetch);
    } catch (...) {
      auto error = std::current_exception();
      if (!self || !_mounted || _navGen != gen || !state) co_return;
      const int status = statusOf(error);
      if (status == 400 || status == 403 || status == 404 || status == 410 || status == 422)
        state->say(QStringLiteral("Чат не найден или недоступен этому аккаунту"), FailureKind::other);
      else
        state->say(QStringLiteral("Не удалось открыть чат: ") + humanError(error), error);
      co_return;
    }
  }
  if (!self || !_mounted || _navGen != gen || !state) co_return;
  _toFront();
  _openThread(row, true);
  const quint64 opened = _navGen;
  _maybeShowInputModal();
  // The chat paints what it keeps before the waiting inputs are asked again.
  auto painted = platform::nextPaint(this);
  co_await std::move(painted);
  if (!self || !_mounted || _navGen != opened || !state) co_return;
  try {
    auto check = state->checkPendingInputs();
    co_await std::move(check);
  } catch (...) {
    logDropped(lcArea(), "checkPendingInputs");
  }
  if (!self || !_mounted || _navGen != opened || !state) co_return;
  releaseInputs(true);
  bool waitingHere = false;
  for (const auto& r : state->pendingInputs()) {
    auto id = jsonString(r, "id");
    if (id && !_shownInputs.contains(*id) && _isInputForTargetThread(r, chatId)) waitingHere = true;
  }
  const bool modalHere = _modalThreadId && _isInputForTargetThread(Json{{"thread_id", _modalThreadId->toStdString()}}, chatId);
  if (_inputModalActive && waitingHere && !modalHere) {
    ++_inputModalGen;
    if (_modalInputId) _shownInputs.remove(*_modalInputId);
    if (_inputModalOpen)
      if (QWidget* w = window())
        for (auto* host : w->findChildren<AppModalHost*>(Qt::FindDirectChildrenOnly))
          if (!host->closing()) {
            host->dismiss();
            break;
          }
    co_return;
  }
  _maybeShowInputModal();
}

QCoro::Task<Json> HomeState::_fetchNotifiedThread(QString id, quint64 gen) {
  QPointer<HomeState> self(this);
  AppState* s = appState();
  if (!s) throw ApiError(0, QStringLiteral("cancelled"));
  auto api = s->api;
  static constexpr std::chrono::milliseconds kWaits[2]{std::chrono::milliseconds(700), std::chrono::seconds(2)};
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    try {
      auto get = api->call(QStringLiteral("GET"), QStringLiteral("/v1/threads/") + pathSegment(id));
      Json answer = co_await std::move(get);
      if (!answer.is_object()) throw ApiError(502, QStringLiteral("bad_answer"));
      co_return answer;
    } catch (...) {
      failure = std::current_exception();
    }
    const int status = statusOf(failure);
    if (status == 400 || status == 401 || status == 403 || status == 404 || status == 410 || status == 422)
      std::rethrow_exception(failure);
    if (attempt >= 2 || !self || !_mounted || _navGen != gen) std::rethrow_exception(failure);
    if (fetchWait) {
      auto wait = fetchWait(kWaits[attempt]);
      co_await std::move(wait);
    } else {
      co_await QCoro::sleepFor(kWaits[attempt]);
    }
    if (!self || !_mounted || _navGen != gen) std::rethrow_exception(failure);
  }
}

void HomeState::_openProjectNotified(const QString& projectId) {
  if (!isSafeId(projectId)) {
    qCInfo(lcArea) << "not a project id to open," << projectId.size() << "characters";
    return;
  }
  platform::outliving([&] { return _openProjectNotifiedTask(projectId); });
}

QCoro::Task<> HomeState::_openProjectNotifiedTask(QString id) {
  QPointer<HomeState> self(this);
  const quint64 gen = ++_navGen;
  const ListsFace lists = this->lists();
  if (!lists) co_return;
  try {
    auto load = lists.loadProjects();
    co_await std::move(load);
  } catch (...) {
    logDropped(lcArea(), "loadProjects");
  }
  if (!self || !_mounted || _navGen != gen || !lists) co_return;
  if (rowWithId(lists.projects(), id)) {
    _toFront();
    _openProjectPage(id);
  } else {
    lists.say(QStringLiteral("Проект недоступен или доступ закрыт"), FailureKind::other);
  }
}

void HomeState::_openNotifiedList() {
  if (!_mounted) return;
  ++_navGen;
  _toFront();
  _closeProjectPage();
  if (narrow()) {
    _openDrawerByMenu();
  } else if (AppState* s = appState(); s && s->sidebarHidden) {
    s->setSidebarCollapsed(false);
  }
}

void HomeState::_openThreadById(const QString& chatId) {
  const ListsFace lists = this->lists();
  if (!lists || !_mounted) return;
  if (const Json* row = rowWithId(lists.threads(), chatId)) {
    _openThread(*row);
    return;
  }
  _openReminded(chatId);
}

void HomeState::_openThread(const Json& row, bool notified) {
  ++_navGen;
  _showChat();
  _runOpen(_openThreadTask(row, notified));
}

void HomeState::_runOpen(QCoro::Task<> open) {
  ++_opens;
  platform::outliving([&] { return _countedOpen(QPointer<HomeState>(this), std::move(open)); });
}

QCoro::Task<> HomeState::_countedOpen(QPointer<HomeState> self, QCoro::Task<> open) {
  std::exception_ptr failure;
  try {
    co_await std::move(open);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) --self->_opens;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> HomeState::_openThreadTask(Json row, bool notified) {
  AppState* s = appState();
  if (!s) co_return;
  QPointer<AppState> state(s);
  const auto id = jsonString(row, "id");
  if (!id) co_return;
  if (state->currentThreadId() != id) {
    auto open = state->openThread(row, std::nullopt, notified);
    co_await std::move(open);
    co_return;
  }
  if (state->isThreadUnread(state->currentThread.is_object() ? state->currentThread : row))
    platform::outliving([&] { return state->markThreadRead(state->currentThread.is_object() ? state->currentThread : row); });
  state->scrollToBottom();
  if (!notified) co_return;
  if (!state->liveTurn.is_null() || state->sending() || jsonTrue(row, "local")) co_return;
  if (state->assistant().isThread(id)) state->assistantOpenedByNotice = true;
  try {
    auto load = state->loadMessages(AppState::LoadOptions{.clearLive = false, .followLive = true});
    co_await std::move(load);
  } catch (...) {
    logDropped(lcArea(), "loadMessages");
  }
}

void HomeState::_toFront() {
  if (!_mounted) return;
  _closeProjectPage();
  QWidget* w = window();
  if (!w) return;
  const auto hosts = w->findChildren<AppModalHost*>(Qt::FindDirectChildrenOnly);
  for (int i = hosts.size() - 1; i >= 0; --i) {
    if (hosts[i]->objectName() == QLatin1String("velmora-decision")) break;
    if (!hosts[i]->closing()) hosts[i]->dismiss();
  }
}

// ---- The input-request modal loop ---------------------------------------------------

void HomeState::_maybeShowInputModal() {
  if (!_mounted || _inputModalActive) return;
  AppState* s = appState();
  if (!s) return;
  const Json waiting = s->pendingInputs();
  const Json* pick = nullptr;
  if (_notifiedThreadId)
    for (const auto& r : waiting) {
      auto id = jsonString(r, "id");
      if (id && !_shownInputs.contains(*id) && _isInputForTargetThread(r, *_notifiedThreadId)) {
        pick = &r;
        break;
      }
    }
  if (!pick)
    for (const auto& r : waiting) {
      auto id = jsonString(r, "id");
      if (id && !_shownInputs.contains(*id)) {
        pick = &r;
        break;
      }
    }
  if (!pick) return;
  const QString id = *jsonString(*pick, "id");
  _shownInputs.insert(id);
  _inputModalActive = true;
  const quint64 gen = ++_inputModalGen;
  _modalThreadId = jsonString(*pick, "thread_id");
  _modalInputId = id;
  _tasks.start([&] { return _inputModalTask(*pick, gen); });
}

QCoro::Task<> HomeState::_inputModalTask(Json request, quint64 gen) {
  QPointer<HomeState> self(this);
  // After the next frame.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  std::exception_ptr failure;
  bool show = self && _mounted && _inputModalGen == gen;
  AppState* s = show ? appState() : nullptr;
  if (show && s) {
    const QString id = jsonString(request, "id").value_or(QString());
    show = rowWithId(s->pendingInputs(), id) != nullptr;
  }
  if (show && s) {
    _inputModalOpen = true;
    try {
      QPointer<HomeState> home(this);
      auto dialog = agentask::showUserInputModal(this, request, *s, [home](QString chatId) {
        if (home) home->_openThreadById(chatId);
      });
      co_await std::move(dialog);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!self) co_return;
  _inputModalOpen = false;
  _inputModalActive = false;
  _modalThreadId.reset();
  _modalInputId.reset();
  if (_mounted) _maybeShowInputModal();
  if (failure) std::rethrow_exception(failure);
}

// ---- The sidebar unfolded to the open chat ---------------------------------------------

void HomeState::_revealOpen() {
  AppState* s = appState();
  if (!s) return;
  const std::optional<QString> open = s->currentThreadId();
  if (open == _revealedChatId) return;
  _revealedChatId = open;
  if (open && _pageProjectId && _mounted) _closeProjectPage();
  const auto project = s->currentThread.is_object() ? jsonString(s->currentThread, "project_id") : std::nullopt;
  if (!project || project->isEmpty() || !_mounted) {
    _scheduleSyncProjects();
    return;
  }
  bool added = false;
  for (const QString& id : project_tree::projectsToReveal(rows(s->projects()), *project))
    if (!_expanded.contains(id)) {
      _expanded.insert(id);
      added = true;
    }
  if (added) rebuild();
  _scheduleSyncProjects();
}

void HomeState::_compose() {
  auto text = ComposeIn::take();
  AppState* s = appState();
  if (!text || !_mounted || !s) return;
  s->newChat();
  _showChat();
  s->compose(*text);
}

// ---- Search ---------------------------------------------------------------------

QString HomeState::searchText() const { return _column ? _column->searchText() : QString(); }

void HomeState::_search(const QString& text) {
  const QString trimmed = jsTrim(text);
  if (trimmed.size() < 2) {
    if (_found) {
      _found.reset();
      rebuild();
    }
    return;
  }
  _tasks.start([&] { return _searchTask(text); });
}

QCoro::Task<> HomeState::_searchTask(QString text) {
  QPointer<HomeState> self(this);
  const ListsFace lists = this->lists();
  if (!lists) co_return;
  auto api = lists.api();
  Json answer;
  try {
    auto get = api->call(QStringLiteral("GET"), QStringLiteral("/v1/search?q=") + formComponent(jsTrim(text)));
    answer = co_await std::move(get);
  } catch (...) {
    logDropped(lcArea(), "GET /v1/search");
    co_return;
  }
  if (!self || !_mounted || searchText() != text) co_return;
  if (!answer.is_array()) co_return;
  Json hits = Json::array();
  for (const auto& h : answer)
    if (h.is_object()) hits.push_back(h);
  _found = std::move(hits);
  _foundTitles.clear();
  _followRenames();
  rebuild();
}

void HomeState::_followRenames() {
  const ListsFace lists = this->lists();
  if (!lists || !_found || !_found->is_array()) return;
  for (Json& hit : *_found) {
    const std::optional<QString> id = jsonString(hit, "thread_id");
    const Json* chat = id ? rowWithId(lists.threads(), *id) : nullptr;
    const std::optional<QString> title = chat ? jsonString(*chat, "title") : std::nullopt;
    if (!title) continue;
    auto known = _foundTitles.find(*id);
    if (known == _foundTitles.end()) {
      _foundTitles.insert(*id, *title);
    } else if (*known != *title) {
      hit["thread_title"] = title->toStdString();
      *known = *title;
    }
  }
}

bool HomeState::_searchKey(int key) {
  switch (key) {
    case Qt::Key_Down:
      if (!_list || !_list->isVisible()) return false;
      _list->focusFirst();
      return _list->hasFocus();
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The first hit that names a chat opens.
      if (!_found || !_found->is_array()) return false;
      for (const Json& hit : *_found)
        if (jsonString(hit, "thread_id")) {
          _openFound(hit);
          return true;
        }
      return true;
    case Qt::Key_Escape:
      if (!_found && searchText().isEmpty()) {
        _focusComposer();
        return true;
      }
      _clearSearch();
      leaveListUp();
      return true;
    default:
      return false;
  }
}

void HomeState::_clearSearch() {
  if (_column) _column->clearSearch();
  _found.reset();
  rebuild();
}

Json HomeState::chatOfFound(const Json& hit) {
  const ListsFace lists = this->lists();
  const auto chatId = jsonString(hit, "thread_id");
  if (!lists || !chatId || chatId->isEmpty()) return Json();
  if (const Json* known = rowWithId(lists.threads(), *chatId)) return *known;
  Json row = Json::object();
  row["id"] = chatId->toStdString();
  row["title"] = hit.contains("thread_title") ? hit["thread_title"] : Json();
  row["project_id"] = hit.contains("project_id") ? hit["project_id"] : Json();
  return row;
}

void HomeState::_openFound(const Json& hit) {
  AppState* s = appState();
  if (!s) return;
  const auto chatId = jsonString(hit, "thread_id");
  if (!chatId || chatId->isEmpty()) return;
  const bool titleMatch = jsonString(hit, "match") == QStringLiteral("title");
  const std::optional<QString> at = titleMatch ? std::nullopt : jsonString(hit, "id");
  const Json row = chatOfFound(hit);
  _showChat();
  if (s->currentThreadId() == chatId) {
    if (s->isThreadUnread(s->currentThread)) platform::outliving([&] { return s->markThreadRead(s->currentThread); });
    if (titleMatch || !at)
      s->scrollToBottom();
    else
      s->focusMessage(*at);
    return;
  }
  _runOpen(s->openThread(row, at));
}

// ---- The assistant's row -------------------------------------------------------------------

Json HomeState::_rowFor(const QString& id, const QString& title) const {
  AppState* s = appState();
  if (s)
    if (const Json* known = rowWithId(s->threads(), id)) return *known;
  Json row = Json::object();
  row["id"] = id.toStdString();
  row["title"] = title.toStdString();
  row["unread"] = s ? s->assistantUnread() : false;
  return row;
}

void HomeState::_openAssistant() {
  AppState* s = appState();
  if (!s) return;
  AssistantHub& hub = s->assistant();
  if (!hub.loaded() || !hub.enabled()) {
    _settings(false, QStringLiteral("assistant"));
    return;
  }
  if (auto id = hub.threadId(); id && !id->isEmpty()) {
    _openThread(_rowFor(*id, hub.name()));
    platform::outliving([&] { return _verifyAssistantThread(*id); });
    return;
  }
  platform::outliving([&] { return _openAssistantTask(); });
}

QCoro::Task<> HomeState::_openAssistantTask() {
  QPointer<HomeState> self(this);
  AppState* s = appState();
  if (!s) co_return;
  QPointer<AppState> state(s);
  try {
    auto make = state->assistant().thread();
    const QString id = co_await std::move(make);
    if (!self || !_mounted || !state) co_return;
    _openThread(_rowFor(id, state->assistant().name()));
  } catch (...) {
    if (state) state->say(AssistantHub::assistantError(std::current_exception()), failureKind(std::current_exception()));
  }
}

QCoro::Task<> HomeState::_verifyAssistantThread(QString id) {
  QPointer<HomeState> self(this);
  AppState* s = appState();
  if (!s) co_return;
  QPointer<AppState> state(s);
  try {
    auto make = state->assistant().thread();
    const QString now = co_await std::move(make);
    if (!self || !_mounted || !state) co_return;
    if (now != id && state->currentThreadId() == id) _openThread(_rowFor(now, state->assistant().name()));
  } catch (...) {
    auto error = std::current_exception();
    if (self && _mounted && state && AssistantHub::isAssistantDisabled(error))
      state->say(AssistantHub::assistantError(error), failureKind(error));
  }
}

}  // namespace home
