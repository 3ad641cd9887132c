// The per-user view settings (sidebar, sections, work logs), the access
// level of the open chat or of the chat about to be made, the chat menus'
// patches and the read-outs about machines.

#include <QPointer>
#include <algorithm>

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/prefs.h"
#include "state/app_state.h"
#include "core/failures.h"
#include "state/session_prefs.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

QCoro::Task<> ignoringFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    logDropped(lcArea(), "a background task");
  }
}

const QString kFull = QStringLiteral("full");
const QString kLimited = QStringLiteral("limited");

}  // namespace

// ---- View settings ---------------------------------------------------------------

void AppState::setSidebarCollapsed(bool hidden) {
  if (hidden == sidebarHidden) return;
  sidebarHidden = hidden;
  sessionPrefs(*this).setBool(QStringLiteral("kavri.sidebar.hidden"), hidden);
  notifyListeners();
}

void AppState::toggleSection(const QString& key) {
  if (!sidebarCollapsed.remove(key)) sidebarCollapsed.insert(key);
  QStringList kept;
  for (const QString& k : sidebarCollapsed)
    if (!k.startsWith(QLatin1String("day."))) kept << k;
  std::sort(kept.begin(), kept.end());
  sessionPrefs(*this).setStringList(QStringLiteral("kavri.sidebar.collapsed"), kept);
  notifyListeners();
}

void AppState::setActivityView(ActivityView view) {
  activityView = view;
  notifyListeners();
  _savePref(QStringLiteral("kavri.activity_view"), view.name());
}

void AppState::toggleActivity(const QString& turnId) {
  if (!openActivities.remove(turnId)) {
    openActivities.insert(turnId);
    // The expanded log shows every step and action.
    quietly(loadTurnSteps(turnId));
    quietly(loadTurnActions(turnId));
  }
  notifyListeners();
}

// ---- Access ----------------------------------------------------------------------

QString AppState::access() const {
  if (!currentThread.is_null()) return jsonString(currentThread, "access") == kFull ? kFull : kLimited;
  if (newAccess) return *newAccess;
  return projectAccess(projectId());
}

QString AppState::projectAccess(const std::optional<QString>& id) const {
  if (id)
    if (const Json* p = jsonRowWithId(_projects, *id); p && jsonString(*p, "default_access") == kFull) return kFull;
  return kLimited;
}

QCoro::Task<> AppState::setAccess(QString level) {
  if (disposed || (level != kFull && level != kLimited)) co_return;
  if (currentThread.is_null()) {
    newAccess = level;
    if (level == kFull) newAgent = true;
    notifyListeners();
  } else {
    const auto chatId = currentThreadId();
    if (!chatId) co_return;
    QPointer<AppState> self(this);
    auto a = api;
    try {
      auto patch = a->call(QStringLiteral("PATCH"), QStringLiteral("/v1/threads/") + pathSegment(*chatId),
                           Json{{"access", jsonKey(level)}});
      Json answer = co_await std::move(patch);
      if (!self || disposed) co_return;
      if (!answer.is_object()) throw FormatError("chat");
      _landed(*chatId, answer);
    } catch (...) {
      if (self && !disposed)
        say(QStringLiteral("Уровень доступа не изменён. ") + humanError(std::current_exception()),
            std::current_exception());
      co_return;
    }
  }
  say(level == kFull ? QStringLiteral("Полный доступ: агент работает без подтверждений — ключи, команды и выпуск сам.")
                     : QStringLiteral("Ограниченный доступ: действия с ключами и командами снова подтверждаете вы."));
}

// ---- Chat patches ----------------------------------------------------------------

QCoro::Task<> AppState::patchThread(Json row, Json fields, QString success) {
  if (disposed || !fields.is_object()) co_return;
  const auto givenId = jsonNonEmpty(row, "id");
  if (!givenId) co_return;
  const QString id = *givenId;

  if (jsonTrue(row, "local")) {
    // Its first message is still in the outbox.
    if (fields.contains("archived")) {
      say(QStringLiteral("Чат ещё не отправлен — в архив его можно убрать, когда появится связь"));
      co_return;
    }
    if (_changeLocal(id, fields)) say(success);
    co_return;
  }

  QPointer<AppState> self(this);
  auto a = api;
  try {
    auto patch = a->call(QStringLiteral("PATCH"), QStringLiteral("/v1/threads/") + pathSegment(id), fields);
    Json answer = co_await std::move(patch);
    if (!self || disposed) co_return;
    if (!answer.is_object()) throw FormatError("chat");
    _syncAttentionRow(answer);
    if (threadPaging()) threadLists().observe(answer);
    if (currentThreadId() == id) currentThread = answer;
    if (jsonTrue(fields, "archived")) {
      _forgetAttention(id);
      _dropCachedChat(id);
      if (currentThreadId() == id) newChat();
    }
    std::vector<std::shared_ptr<platform::Completion>> loads{platform::Completion::start(loadThreads())};
    if (fields.contains("archived") || fields.contains("project_id"))
      loads.push_back(platform::Completion::start(ignoringFailure(loadProjects())));
    if (fields.contains("archived")) loads.push_back(platform::Completion::start(loadArchived()));
    auto reload = platform::whenAll(std::move(loads));
    co_await std::move(reload);
    if (!self || disposed) co_return;
    if (jsonTrue(fields, "archived")) {
      // Archived by a slip: the notice takes it back.
      sayUndoable(success, [self, answer] {
        if (self) quietly(self->patchThread(answer, Json{{"archived", false}}, QStringLiteral("Чат возвращён")));
      });
    } else {
      say(success);
    }
  } catch (...) {
    // Nothing was changed before the server answered: nothing to undo.
    if (!self || disposed) co_return;
    say(QStringLiteral("Не получилось. ") + humanError(std::current_exception()),
        std::current_exception());
    quietly(ignoringFailure(loadThreads()));
  }
}

// ---- Machines ----------------------------------------------------------------------

QString AppState::serverLabel() const {
  const QString name = jsTrim(jsonString(_serverMachine, "name").value_or(QString()));
  return name.isEmpty() ? QStringLiteral("Основной сервер") : QStringLiteral("Основной сервер · ") + name;
}

QString AppState::machineStatus(const std::optional<QString>& id) const {
  if (id) return statusOf(machine(*id));
  // No server entry known yet: taken as online.
  if (!_serverMachine.is_object()) return QStringLiteral("online");
  return statusOf(&_serverMachine);
}
