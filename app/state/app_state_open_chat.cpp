// The open chat in the form the lists need it; the open-chat work grows here.

#include "api/api.h"
#include "api/api_error.h"
#include "core/url_path.h"
#include "state/app_state.h"

std::optional<QString> AppState::currentThreadId() const { return jsonString(currentThread, "id"); }

bool AppState::_stillOpen(const QString& id, quint64 gen) const {
  return openGen == gen && currentThreadId() == id;
}

bool AppState::isRunning(const Json& row) const {
  if (jsonTrue(row, "running")) return true;
  auto id = jsonString(row, "id");
  if (!id || currentThreadId() != id) return false;
  return !liveTurn.is_null() || sending();
}

const Json* AppState::machine(const QString& id) const {
  for (const auto& row : _machines)
    if (jsonString(row, "id") == id) return &row;
  return nullptr;
}

void AppState::newChat() {
  if (draftFlush) draftFlush();
  _resetChatLoads();
  currentThread = Json();
  liveTurn = Json();
  messages = Json::array();
  showingKept = messagesFailed = loadingMessages = false;
  ++messagesRevision;
  composerKey = QStringLiteral("new:");
  notice.clear();
  noticeBad = false;
  notifyListeners();
}

QCoro::Task<> AppState::loadMessages() {
  if (disposed) co_return;
  const std::optional<QString> id = currentThreadId();
  if (!id) co_return;
  QPointer<AppState> self(this);
  const quint64 gen = openGen;
  const quint64 load = ++loadGen;
  ++olderGen;
  loadingOlder = false;
  olderError.reset();
  auto current = [&] {
    return self && !disposed && openGen == gen && loadGen == load && currentThreadId() == id;
  };
  auto apply = [&](Json shown) {
    messages = std::move(shown);
    loadingMessages = showingKept = messagesFailed = false;
    ++messagesRevision;
  };

  auto a = api;
  const QString base = QStringLiteral("/v1/threads/") + pathSegment(*id);
  if (chatBundleSupported()) {
    Json answer;
    bool bundle = true;
    try {
      auto get = a->call(QStringLiteral("GET"),
                         base + QStringLiteral("/bundle?before=%1&limit=%2")
                                    .arg(ChatBundles::kNoWindow)
                                    .arg(ChatBundles::kPageMessages));
      answer = co_await std::move(get);
    } catch (const ApiError& e) {
      if (e.status != 404) throw;
      bundle = false;
    }
    if (!current()) co_return;
    const Json* mark = jsonFind(answer, "bundle");
    if (bundle && answer.is_object() && mark && mark->is_number() && jsonWhole(*mark) == 1) {
      if (auto next = jsonWhole(answer, "next_seq")) currentThread["next_seq"] = *next;
      if (auto at = jsonNonEmpty(answer, "updated_at")) currentThread["updated_at"] = jsonValue(*at);
      Json shown = Json::array();
      if (const Json* list = jsonFind(answer, "messages"); list && list->is_array())
        for (const auto& m : *list)
          if (m.is_object()) shown.push_back(m);
      if (auto from = jsonWhole(answer, "window_from"))
        windowFrom = *from;
      else
        windowFrom = shown.empty() ? ChatBundles::kNoWindow : jsonInteger(shown.front(), "seq").value_or(0);
      moreOlder = jsonTrue(answer, "more_older");
      ChatParts parts = ChatBundles::_parseBundleParts(answer);
      sourcesByTurn = std::move(parts.sources);
      recordedByTurn = std::move(parts.recorded);
      actionsByTurn = std::move(parts.actions);
      actionCounts = std::move(parts.actionTotals);
      stepsByTurn = std::move(parts.steps);
      spentByTurn = std::move(parts.usage);
      contextsByTurn = std::move(parts.contexts);
      routeMetaByTurn = std::move(parts.routeMeta);
      effortsByTurn = std::move(parts.efforts);
      tookByTurn = std::move(parts.durationsMs);
      apply(std::move(shown));
      _linkUp(true);
      notifyListeners();
      co_return;
    }
  }

  auto get = a->call(QStringLiteral("GET"), base + QStringLiteral("/messages?before=%1&limit=%2")
                                                       .arg(ChatBundles::kNoWindow)
                                                       .arg(ChatBundles::kPageMessages));
  Json page = co_await std::move(get);
  if (!current()) co_return;
  windowFrom = ChatBundles::pageWindowStart(page);
  moreOlder = page.size() >= std::size_t(ChatBundles::kPageMessages);
  apply(std::move(page));
  _linkUp(true);
  notifyListeners();
}

void AppState::ensureThreadLive() {}

QCoro::Task<> AppState::checkPendingInputs() { co_return; }

void AppState::retryUploadsNow() {}
