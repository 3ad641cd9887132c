#pragma once

// What the model picker and the composer's chips read: GET /v1/limits,
// /v1/billing, /v1/usage (?days=30) and the router facts GET /v1/<router>
// ("featherless", "orcarouter", "openrouter", "daduda"), answered with the
// body set per path (a missing one is 404); and attachment bytes,
// GET /v1/attachments/<id>. Every route takes the knobs of RouteGates,
// named "GET " + path. Needs a signed-in user. Thread-safe.

#include <map>
#include <mutex>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeLimits : public RouteGates {
 public:
  static constexpr const char* kLimits = "GET /v1/limits";
  static constexpr const char* kBilling = "GET /v1/billing";
  static constexpr const char* kUsage = "GET /v1/usage";
  static constexpr const char* kAttachment = "GET /v1/attachments/*";
  static std::string routerRoute(const std::string& router) { return "GET /v1/" + router; }

  explicit FakeLimits(FakeAuth& auth);
  ~FakeLimits();

  // The body a route answers with, as it stands (JSON or not).
  void answer(const std::string& route, std::string body);
  void putAttachment(const std::string& id, std::string bytes);

 private:
  Reply reply(const std::string& route, const RecordedRequest& req);

  mutable std::mutex _mu;
  std::map<std::string, std::string> _bodies;
  std::map<std::string, std::string> _attachments;
};

}  // namespace vtest
