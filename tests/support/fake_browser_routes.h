#pragma once

// The browser routes the assistant recorded, on the fake server:
//   GET    /v1/browser/routes        {"routes": [...]} as set (any JSON value)
//   DELETE /v1/browser/routes/<id>   drops the route; an unknown id answers 404
// Every route takes the knobs of RouteGates, so a test (or the switch of the
// feature) can make it 404 or hold an answer. Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeBrowserRoutes : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kRoutes = "GET /v1/browser/routes";
  static constexpr const char* kDelete = "DELETE /v1/browser/routes/*";

  explicit FakeBrowserRoutes(FakeAuth& auth);
  ~FakeBrowserRoutes();
  FakeBrowserRoutes(const FakeBrowserRoutes&) = delete;
  FakeBrowserRoutes& operator=(const FakeBrowserRoutes&) = delete;

  // The list served under "routes"; entries are kept as they stand.
  void setRoutes(J routes);
  J routes() const;
  // The raw ids of the deletions asked for, in order.
  std::vector<std::string> deleted() const;

  // Routes of a few sites: one that never ran, one with failures and a
  // repair, one with parameters.
  void seedDemo();

 private:
  mutable std::mutex _mu;
  J _routes = J::array();
  std::vector<std::string> _deleted;
};

}  // namespace vtest
