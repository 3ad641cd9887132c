#pragma once

// Knobs a fake-server side puts on its routes (named "METHOD /path/*"): a
// route can answer with a status instead of being handled, and a request
// can be held before it is handled or after (its answer waits) until the
// test lets it go. Thread-safe; handlers call `failure`, `enter` and
// `finish`.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class RouteGates {
 public:
  RouteGates() = default;
  ~RouteGates() { releaseAll(); }
  RouteGates(const RouteGates&) = delete;
  RouteGates& operator=(const RouteGates&) = delete;

  // The route answers with this status and {"detail": detail}, changing
  // nothing; for the next `times` requests, or for all when negative. An
  // empty detail answers "{}".
  void failRoute(const std::string& route, int status, const std::string& detail = "failed", int times = -1);
  void clearFailure(const std::string& route);
  // The next request of the route is handled at once but its answer waits
  // until release; further requests pass.
  void holdNext(const std::string& route);
  // The next request of the route waits before it is handled.
  void holdNextBefore(const std::string& route);
  // Lets the held requests of the route go; when none has come yet, the
  // next one that would be held passes instead.
  void release(const std::string& route);
  // Lets every held request go and holds nothing more (before the server stops).
  void releaseAll();
  // How many requests of the route are held now (before or after handling).
  int held(const std::string& route) const;

 protected:
  // Serves the route "METHOD /path" to signed-in users through the knobs.
  void serve(FakeAuth& auth, const std::string& route, std::function<Reply(const RecordedRequest&)> handle);
  // The same, handing the signed-in user to the handler.
  void serve(FakeAuth& auth, const std::string& route, FakeAuth::UserHandler handle);
  std::optional<Reply> failure(const std::string& route);
  // Call first in a handler: waits when the request is to be held before.
  void enter(const std::string& route);
  Reply finish(const std::string& route, Reply reply);

 private:
  void wait(std::unique_lock<std::mutex>& lock, const std::string& route);

  mutable std::mutex _mu;
  std::condition_variable _cv;
  struct Failure {
    int status;
    std::string detail;
    int times;
  };
  std::map<std::string, Failure> _failures;
  std::map<std::string, int> _holdNext, _holdBefore;  // requests still to hold
  std::map<std::string, int> _held;                   // requests waiting now
  std::map<std::string, int> _releases;               // release generation per route
  bool _open = true;
};

}  // namespace vtest
