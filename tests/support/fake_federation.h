#pragma once

// The federation side of the fake server: GET /v1/federation/status, the
// open invitations (GET /v1/federation/incoming) and the sponsorship of a
// mirror chat (GET /v1/federation/mirrors/<chat>/sponsor), what the user's
// sponsored guests spent this month (GET /v1/federation/sponsor/usage), with the knobs of
// RouteGates (a route answering 409 "federation_unavailable", say). It can
// also refuse sponsored turns: messages posted to a chat with a "host:"
// model answer a refusal such as "sponsor_budget" with the remaining budget;
// that adds a check to the server's gates. Needs a signed-in user.
// Thread-safe.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeFederation : public RouteGates {
 public:
  static constexpr const char* kStatus = "GET /v1/federation/status";
  static constexpr const char* kIncoming = "GET /v1/federation/incoming";
  static constexpr const char* kSponsor = "GET /v1/federation/mirrors/*/sponsor";
  static constexpr const char* kSponsorUsage = "GET /v1/federation/sponsor/usage";

  FakeFederation(FakeServer& server, FakeAuth& auth);
  ~FakeFederation();

  // Answers as they stand (any JSON value); by default the status is
  // {"enabled": false}, no invitations, a chat without a sponsorship 404 and
  // no sponsored guests ({"items": []}).
  void setStatus(nlohmann::ordered_json status);
  void setIncoming(nlohmann::ordered_json items);
  void setSponsor(const std::string& chat, nlohmann::ordered_json answer);
  void setSponsorUsage(nlohmann::ordered_json answer);
  // The next `times` posts of host-model messages to the chat (all when
  // negative) answer `status` with {"detail": detail} and, when given,
  // "remaining". Other messages pass to their route.
  void refuseHostTurns(const std::string& chat, int status, const std::string& detail,
                       std::optional<nlohmann::ordered_json> remaining = std::nullopt, int times = -1);

 private:
  struct Refusal {
    int status;
    std::string detail;
    std::optional<nlohmann::ordered_json> remaining;
    int times;
  };
  std::optional<Reply> refused(const RecordedRequest& req);

  FakeServer& _server;
  mutable std::mutex _mu;
  nlohmann::ordered_json _status = {{"enabled", false}};
  nlohmann::ordered_json _incoming = nlohmann::ordered_json::array();
  std::map<std::string, nlohmann::ordered_json> _sponsors;
  nlohmann::ordered_json _sponsorUsage = {{"items", nlohmann::ordered_json::array()}};
  std::map<std::string, Refusal> _refusals;
  int _gate = 0;  // the server's gate number; 0: none yet
};

}  // namespace vtest
