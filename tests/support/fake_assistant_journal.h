#pragma once

// The assistant's journal and self-check on the fake server:
//   GET  /v1/assistant/journal?days=N  a seeded journal of 7 or 30 days
//   GET  /v1/assistant/doctor          the self-check report
//   POST /v1/assistant/doctor/fix      repairs the named fixes (or all)
//   PUT  /v1/assistant/location       a position, answered with a zone (the clock's: FakeClockGeo)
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
  // The "zone" the location answers with (null leaves it out).
  void setLocationZone(J zone);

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
  J _revisions = J::array();
};

}  // namespace vtest
