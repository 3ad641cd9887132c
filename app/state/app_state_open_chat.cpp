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

QCoro::Task<> AppState::loadMessages() { co_return; }

void AppState::ensureThreadLive() {}

QCoro::Task<> AppState::checkPendingInputs() { co_return; }

void AppState::retryUploadsNow() {}
