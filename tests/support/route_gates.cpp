#include "route_gates.h"

#include "fake_reply.h"

namespace vtest {

void RouteGates::serve(FakeAuth& auth, const std::string& route,
                       std::function<Reply(const RecordedRequest&)> handle) {
  const auto space = route.find(' ');
  auth.protectedRoute(route.substr(0, space), route.substr(space + 1),
                      [this, route, handle](const RecordedRequest& req, const std::string&) {
                        enter(route);
                        if (auto f = failure(route)) return finish(route, *f);
                        return finish(route, handle(req));
                      });
}

void RouteGates::serve(FakeAuth& auth, const std::string& route, FakeAuth::UserHandler handle) {
  const auto space = route.find(' ');
  auth.protectedRoute(route.substr(0, space), route.substr(space + 1),
                      [this, route, handle](const RecordedRequest& req, const std::string& user) {
                        enter(route);
                        if (auto f = failure(route)) return finish(route, *f);
                        return finish(route, handle(req, user));
                      });
}

std::optional<Reply> RouteGates::failure(const std::string& route) {
  std::lock_guard lock(_mu);
  auto it = _failures.find(route);
  if (it == _failures.end()) return std::nullopt;
  // No detail: a bare answer, as a server without the route gives.
  Reply reply = it->second.detail.empty() ? jsonReply(it->second.status, nlohmann::ordered_json::object())
                                          : jsonReply(it->second.status, {{"detail", it->second.detail}});
  if (it->second.times > 0 && --it->second.times == 0) _failures.erase(it);
  return reply;
}

void RouteGates::wait(std::unique_lock<std::mutex>& lock, const std::string& route) {
  ++_held[route];
  const int generation = _releases[route];
  _cv.notify_all();
  _cv.wait(lock, [&] { return !_open || _releases[route] != generation; });
  --_held[route];
}

void RouteGates::enter(const std::string& route) {
  std::unique_lock lock(_mu);
  auto& pending = _holdBefore[route];
  if (!_open || pending == 0) return;
  --pending;
  wait(lock, route);
}

Reply RouteGates::finish(const std::string& route, Reply reply) {
  std::unique_lock lock(_mu);
  auto& pending = _holdNext[route];
  if (!_open || pending == 0) return reply;
  --pending;
  wait(lock, route);
  return reply;
}

void RouteGates::failRoute(const std::string& route, int status, const std::string& detail, int times) {
  std::lock_guard lock(_mu);
  if (times == 0) return;
  _failures[route] = {status, detail, times};
}

void RouteGates::clearFailure(const std::string& route) {
  std::lock_guard lock(_mu);
  _failures.erase(route);
}

void RouteGates::holdNext(const std::string& route) {
  std::lock_guard lock(_mu);
  ++_holdNext[route];
}

void RouteGates::holdNextBefore(const std::string& route) {
  std::lock_guard lock(_mu);
  ++_holdBefore[route];
}

void RouteGates::release(const std::string& route) {
  {
    std::lock_guard lock(_mu);
    ++_releases[route];
    // None has come yet: the one to be held next is let go ahead.
    if (_held[route] == 0) {
      if (_holdBefore[route] > 0)
        --_holdBefore[route];
      else if (_holdNext[route] > 0)
        --_holdNext[route];
    }
  }
  _cv.notify_all();
}

void RouteGates::releaseAll() {
  {
    std::lock_guard lock(_mu);
    _open = false;
  }
  _cv.notify_all();
}

int RouteGates::held(const std::string& route) const {
  std::lock_guard lock(_mu);
  auto it = _held.find(route);
  return it == _held.end() ? 0 : it->second;
}

}  // namespace vtest
