#pragma once

// The clock's location on the fake server:
//   PUT /v1/clock/geo {"lat", "lon"}  -> {"ok": true, "zone": <zone>} (a null zone is left out);
//                                        422 "bad_position" without numbers "lat" and "lon"
// Every body is kept. `onZone` hears each zone answered (the notice settings
// take it as the account's zone). Thread-safe; the route takes the knobs of
// RouteGates.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeClockGeo : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kRoute = "PUT /v1/clock/geo";

  explicit FakeClockGeo(FakeAuth& auth, std::function<void(const std::string& zone)> onZone = {});
  ~FakeClockGeo();

  void setZone(J zone);
  std::vector<J> puts() const;

 private:
  std::function<void(const std::string&)> _onZone;
  mutable std::mutex _mu;
  J _zone = "Europe/Berlin";
  std::vector<J> _puts;
};

}  // namespace vtest
