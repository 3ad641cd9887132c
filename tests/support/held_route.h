#pragma once

// A route that holds its first request until the client hangs up (closes the
// connection), for tests that close a screen while its load is in flight.
// Later requests get `reply` at once. The checks do not wait: spin the event
// loop around them.
//
//   vtest::HeldRoute held(server, "GET", "/v1/things");
//   open();  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
//   delete screen;
//   EXPECT_TRUE(eventually([&] { return held.hungUp(); }));

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "fake_server.h"

namespace vtest {

class HeldRoute {
 public:
  // `holds`: which request of the route is held (the first one it takes);
  // the others get `reply` at once.
  using Holds = std::function<bool(const RecordedRequest&)>;
  HeldRoute(FakeServer& server, const std::string& method, const std::string& path, Reply reply = {},
            Holds holds = {})
      : _state(std::make_shared<State>()) {
    server.route(method, path,
                 [&server, st = _state, reply = std::move(reply), holds = std::move(holds)](const RecordedRequest& req) {
      if ((holds && !holds(req)) || st->arrived.exchange(true)) return reply;
      st->hungUp = server.waitForHangUp(req, std::chrono::seconds(30));
      return reply;
    });
  }

  // The held request reached the route.
  bool arrived() const { return _state->arrived; }
  // Its client closed the connection before it was answered.
  bool hungUp() const { return _state->hungUp; }

 private:
  struct State {
    std::atomic<bool> arrived{false};
    std::atomic<bool> hungUp{false};
  };
  std::shared_ptr<State> _state;
};

}  // namespace vtest
