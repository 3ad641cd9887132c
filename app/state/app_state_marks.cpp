// Read and unread marks: the local read overlay, the marks and the questions
// the screens ask about unread chats.

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "state/app_state.h"
#include "state/project_tree.h"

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
  for (const auto& row : _threads)
    if (jsonString(row, "id") == id)
      return project_tree::isRowUnread(
          row, [](const Json&) { return false; }, currentThreadId());
  if (currentThreadId() == id) return jsonTrue(currentThread, "unread") && jsonTrue(currentThread, "marked_unread");
  return hub->threadUnread().value_or(false);
}
