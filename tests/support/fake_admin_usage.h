#pragma once

// The administrators' usage statistics of the fake server, summed from call
// rows at each request:
//   GET /v1/admin/usage?days=N&scope=S     {"totals","models" (each with its "users"),
//                                          "users" (each with its "models"),"scopes","scope"}
//   GET /v1/admin/users/{id}/usage?days=N&scope=all
//                                          {"totals" (with "share_percent"),"models"}
// N is 0 (all time) or a count of days back; S is shared, personal, sponsored
// or all; anything else answers 400 "invalid_days" / "invalid_scope". Only
// administrators are served (403 "admin_required"). Each route takes the
// knobs of RouteGates, a delay before its answer (setDelay) and a fixed
// answer (setAnswer) for hostile tests. Thread-safe.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "route_gates.h"

namespace vtest {

class FakeAdmin;

class FakeAdminUsage : public RouteGates {
 public:
  static constexpr const char* kOverview = "GET /v1/admin/usage";
  static constexpr const char* kUser = "GET /v1/admin/users/*/usage";

  explicit FakeAdminUsage(FakeAuth& auth);
  ~FakeAdminUsage();

  void setAdmins(std::set<std::string> logins);
  // The people the rows name: user records with "id", "username",
  // "display_name", "role", "active".
  void setUsers(FakeJson users);
  // One row per user, model, scope and day: {"user_id","model","provider",
  // "label","scope","days_ago","input","output","cached","calls",
  // "cost_paid_usd","cost_estimated_usd"}.
  void setRows(FakeJson rows);
  // The answer of a route from now on, whatever the request; none: summed.
  void setAnswer(const std::string& route, std::optional<FakeJson> body);
  // The route's answers wait this long before their status line.
  void setDelay(const std::string& route, std::chrono::milliseconds delay);

  int requests(const std::string& route) const;
  // The raw queries the route got, in order.
  std::vector<std::string> queries(const std::string& route) const;
  // The users' ids asked of the user route, in order (decoded).
  std::vector<std::string> askedUsers() const;

 private:
  Reply handle(const std::string& route, const RecordedRequest& req);
  FakeJson overview(int days, const std::string& scope) const;      // under _mu
  FakeJson userUsage(const std::string& id, int days) const;       // under _mu
  FakeJson person(const std::string& id) const;                    // under _mu

  mutable std::mutex _mu;
  std::set<std::string> _admins;
  FakeJson _users = FakeJson::array(), _rows = FakeJson::array();
  std::map<std::string, FakeJson> _answers;
  std::map<std::string, std::chrono::milliseconds> _delays;
  std::map<std::string, std::vector<std::string>> _queries;
  std::vector<std::string> _askedUsers;
};

// Sixty days of calls by the local server's accounts on nine models of six
// providers, over shared accounts and personal keys, and a guest of a paired
// server on sponsored turns; anna is the administrator.
void seedDemoAdminUsage(FakeAdminUsage& usage, const FakeAdmin& admin);

}  // namespace vtest
