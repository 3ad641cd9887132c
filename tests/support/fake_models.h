#pragma once

// The model management side of the fake server: the user's catalogue under
// /v1/models/manage, per-model visibility under /v1/models/<id>/prefs (ids of
// up to four pieces) and the service-model roles under /v1/service-models.
// Updates change the kept answers as a server would. Thread-safe. Each route
// takes the knobs of RouteGates under "METHOD /v1/models/manage",
// "PUT /v1/models/*/prefs", "GET /v1/service-models" and "PUT /v1/service-models".

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeModels : public RouteGates {
 public:
  using FakeJson = nlohmann::ordered_json;

  // The routes; the prefs call counts for every model id.
  enum class Call { manage, update, prefs, serviceGet, serviceSet };

  FakeModels(FakeServer& server, FakeAuth& auth);

  // The management map: "providers" groups with their "models", and the
  // same models flat under "models". Starts as sample().
  void setManage(FakeJson answer);
  FakeJson manage() const;
  // The "state" of one provider group (a sign-in completed, say).
  void setProviderState(const std::string& id, const std::string& state);
  // The service-model answer: "roles", each with "key", "label", "choice",
  // optionally "providers", "chain", "last", "fallback", "failing_since" and
  // "failed". Starts as sampleService().
  void setService(FakeJson answer);
  FakeJson service() const;

  // The call answers this status with {"detail": detail}.
  void fail(Call call, int status, const std::string& detail = "failed");
  // The call answers 200 with this body as it stands.
  void answerRaw(Call call, std::string body);
  // Back to the normal answer.
  void clear(Call call);
  int hits(Call call) const;

  static FakeJson sample();
  static FakeJson sampleService();
  // The demo account's catalogue: every provider of the composer's models,
  // with states, superseded and new models and an own router connection.
  static FakeJson demoManage();
  // The demo account's service tasks: chains with unusable entries, a stand-in
  // and one failing task; times counted back from `now` (seconds since the epoch).
  static FakeJson demoService(long long now);

  // Told of every visibility change (model id, the new "visible").
  std::function<void(const std::string& id, const FakeJson& visible)> onVisible;

 private:
  struct Override {
    int status = 200;
    std::string body;
  };
  // An override of the call, counting it; none when it answers normally.
  std::optional<Reply> _intercept(Call call);
  Reply _update(const RecordedRequest& req);
  Reply _prefs(const RecordedRequest& req);
  Reply _serviceSet(const RecordedRequest& req);

  mutable std::mutex _mu;
  FakeJson _manage;
  FakeJson _service;
  std::map<Call, Override> _overrides;
  std::map<Call, int> _hits;
};

}  // namespace vtest
