// A chat record the server answered a change with takes its place in the
// open chat, the chat rows and the attention list.

#include "state/app_state.h"

void AppState::_landed(const QString& chatId, const Json& record) {
  _syncAttentionRow(record);
  if (threadPaging()) threadLists().observe(record);
  if (currentThreadId() == chatId) currentThread = record;
  Json rows = (*_threads);
  bool found = false;
  for (auto& row : rows) {
    if (!row.is_object() || jsonString(row, "id") != chatId) continue;
    if (record.is_object())
      for (const auto& [key, value] : record.items()) row[key] = value;
    found = true;
    break;
  }
  if (found) setThreads(std::move(rows));
  notifyListeners();
}
