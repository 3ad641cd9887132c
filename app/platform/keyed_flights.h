#pragma once

// One pending answer per key, shared by every caller; it leaves the map when
// it ends, so a failure is tried again by the next caller.

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async.h"

namespace platform {

template <class T>
class KeyedFlights {
 public:
  QCoro::Task<T> join(QString key, std::function<QCoro::Task<T>()> start) {
    std::shared_ptr<Flight> flight = _map->value(key);
    if (!flight) {
      flight = std::make_shared<Flight>();
      _map->insert(key, flight);
      // Shared by every caller: no one caller's owner may abort it.
      TaskScope shared(nullptr);
      quietly(drive(start(), flight, _map, key));
    }
    co_await flight->done.wait();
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
  };
  using Map = QHash<QString, std::shared_ptr<Flight>>;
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
