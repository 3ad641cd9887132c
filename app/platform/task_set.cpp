#include "platform/task_set.h"

#include <algorithm>

namespace platform {

void AbortTrigger::fire() {
  if (_fired) return;
  _fired = true;
  auto listeners = std::move(_listeners);
  _listeners.clear();
  for (auto& [id, fn] : listeners) fn();
}

int AbortTrigger::listen(std::function<void()> fn) {
  const int id = _nextId++;
  _listeners.emplace_back(id, std::move(fn));
  return id;
}

void AbortTrigger::unlisten(int id) {
  std::erase_if(_listeners, [id](const auto& l) { return l.first == id; });
}

void TaskSet::Core::remove(const AbortTrigger* abort) {
  std::erase_if(running, [abort](const auto& a) { return a.get() == abort; });
}

void TaskSet::clear() {
  auto running = std::move(_core->running);
  _core->running.clear();
  for (auto& abort : running) abort->fire();
}

void TaskSet::ended(std::exception_ptr error, const AbortTrigger& abort) {
  if (!abort.fired()) {
    logDropped(error);
    return;
  }
  // The owner went or cleared the set: the failure is its aborted requests.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qCDebug(lcTasks) << "task ended by its owner:" << e.what();
  } catch (...) {
    qCDebug(lcTasks) << "task ended by its owner";
  }
}

}  // namespace platform
