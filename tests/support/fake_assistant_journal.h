#pragma once

// The assistant's journal and self-check on the fake server:
//   GET  /v1/assistant/journal?days=N  a seeded journal of 7 or 30 days
//   GET  /v1/assistant/doctor          the self-check report
//   POST /v1/assistant/doctor/fix      repairs the named fixes (or all)
//   PUT  /v1/assistant/location, /v1/clock/geo  positions, answered with a zone
//   GET  /v1/assistant/portrait, /v1/assistant/notes/revisions; POST .../notes/rollback
// Any route's answer can be fixed whole (hostile answers). Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeAssistantJournal : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kJournal = "GET /v1/assistant/journal";
  static constexpr const char* kDoctor = "GET /v1/assistant/doctor";
  static constexpr const char* kDoctorFix = "POST /v1/assistant/doctor/fix";
  static constexpr const char* kLocation = "PUT /v1/assistant/location";
  static constexpr const char* kClockGeo = "PUT /v1/clock/geo";

  explicit FakeAssistantJournal(FakeAuth& auth);
  ~FakeAssistantJournal();
  FakeAssistantJournal(const FakeAssistantJournal&) = delete;
  FakeAssistantJournal& operator=(const FakeAssistantJournal&) = delete;

  // The journal served for `days` days (7 and 30 are seeded).
  void setJournal(int days, J journal);
  // The report's checks; a check with "fix" is repaired by that fix id.
  void setChecks(J checks);
  void answerWith(const std::string& route, int status, std::string body);
  // The "fixes" of each repair request; an empty list for "fix all".
  std::vector<J> fixRequests() const;
  // The "zone" each position route answers with (null leaves it out).
  void setZones(J locationZone, J clockZone);

  // A week (or a month) of tasks, chat turns and actions ending `today` (ISO date).
  static J seededJournal(int days, const std::string& today);

 private:
  J report() const;  // under _mu

  FakeAuth& _auth;
  mutable std::mutex _mu;
  J _week, _month;
  J _checks = J::array();
  std::vector<J> _fixes;
  J _locationZone = nullptr;
  J _clockZone = "Europe/Moscow";
};

}  // namespace vtest
