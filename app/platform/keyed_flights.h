#pragma once

// One pending answer per key, shared by every caller; it leaves the map when
// it ends, so a failure is tried again by the next caller. The shared work
// runs under an abort trigger of its own, fired once every caller that waits
// on it under a task's trigger has been aborted (a caller outside any task
// keeps it going): nothing is left running for owners that are gone.

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async.h"
#include "platform/task_scope.h"

namespace platform {

template <class T>
class KeyedFlights {
 public:
  QCoro::Task<T> join(QString key, std::function<QCoro::Task<T>()> start) {
    std::shared_ptr<Flight> flight = _map->value(key);
    if (!flight) {
      flight = std::make_shared<Flight>();
      _map->insert(key, flight);
      // Shared by every caller: only all of them together may abort it.
      TaskScope shared(flight->abort);
      quietly(drive(start(), flight, _map, key));
    }
    const std::shared_ptr<AbortTrigger> scope = TaskScope::current();
    int listener = 0;
    if (!scope) {
      ++flight->kept;
    } else if (!flight->done.isSet()) {
      ++flight->callers;
      std::weak_ptr<Flight> weak = flight;
      std::weak_ptr<Map> owner = _map;
      listener = scope->listen([weak, owner, key] { leave(weak, owner, key); });
      if (scope->fired()) leave(flight, _map, key);
    }
    co_await flight->done.wait();
    if (scope && listener) scope->unlisten(listener);
    if (flight->error) std::rethrow_exception(flight->error);
    co_return T(*flight->value);  // a copy: others share the flight
  }
  bool contains(const QString& key) const { return _map->contains(key); }
  int size() const { return int(_map->size()); }

 private:
  struct Flight {
    Latch done;
    std::optional<T> value;
    std::exception_ptr error;
    std::shared_ptr<AbortTrigger> abort = std::make_shared<AbortTrigger>();
    int callers = 0;  // waiting under a task's trigger, not yet aborted
    int kept = 0;     // waiting outside any task
  };
  using Map = QHash<QString, std::shared_ptr<Flight>>;

  // A caller's task was aborted; the last one aborts the shared work, and a
  // new caller starts afresh.
  static void leave(const std::weak_ptr<Flight>& weak, const std::weak_ptr<Map>& owner, const QString& key) {
    const auto flight = weak.lock();
    if (!flight || flight->done.isSet() || --flight->callers > 0 || flight->kept > 0) return;
    if (auto m = owner.lock(); m && m->value(key) == flight) m->remove(key);
    flight->abort->fire();
  }
  // Holds the map weakly, so a flight may end after its owner.
  static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Flight> flight, std::weak_ptr<Map> owner,
                             QString key) {
    try {
      flight->value.emplace(co_await std::move(task));
    } catch (...) {
      flight->error = std::current_exception();
    }
    if (auto m = owner.lock(); m && m->value(key) == flight) m->remove(key);
    flight->done.set();
  }
  std::shared_ptr<Map> _map = std::make_shared<Map>();
};

}  // namespace platform
