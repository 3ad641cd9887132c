#pragma once

// The administrators' routes of the fake server:
//   GET  /v1/admin/users                    the accounts (a list of user records)
//   POST /v1/admin/users                    {"username","display_name","apps"} →
//                                           {"user", "temporary_password"}; 409 "username_taken",
//                                           400 "invalid_username"
//   GET  /v1/admin/users/{id}/policy        {"user","policy","models","providers","tool_groups",
//                                           "resources","grants" (this user's)}
//   PUT  /v1/admin/users/{id}/policy        {"models_restricted","allowed_models","disabled_tools"}
//                                           → the policy answer; 400 "invalid_policy"
//   PATCH /v1/admin/users/{id}              "apps", "active", "display_name", "service" → {"user"};
//                                           a change of apps or active ends the user's sessions
//   PUT  /v1/admin/users/{id}/assistant     {"allowed"} → {"user"}
//   POST /v1/admin/users/{id}/revoke-sessions, …/reset-passkeys → {"user"}
//   POST /v1/admin/users/{id}/password      → {"user", "temporary_password"}
//   GET  /v1/sharing                        {"resources", "grants" (of everyone)}
//   POST /v1/sharing                        {"recipient_id","kind","resource_id","tools","accept_risk"}
//                                           → the grant; 404 "resource_not_found",
//                                           400 "accept_risk_required" for "mcp" and "device"
//   PATCH /v1/sharing/{id}                  {"tools"} → the grant; DELETE /v1/sharing/{id} → {}
// Only administrators (setAdmins) are served; anyone else gets 403
// "admin_required". An unknown user or grant answers 404 "not_found". Ids in
// paths are percent-decoded. Each route takes the knobs of RouteGates by its
// name, and setAnswer replaces a route's answer with any JSON (lists, null)
// for hostile tests. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeAdmin : public RouteGates {
 public:
  static constexpr const char* kUsers = "GET /v1/admin/users";
  static constexpr const char* kCreate = "POST /v1/admin/users";
  static constexpr const char* kPolicy = "GET /v1/admin/users/*/policy";
  static constexpr const char* kPutPolicy = "PUT /v1/admin/users/*/policy";
  static constexpr const char* kPatch = "PATCH /v1/admin/users/*";
  static constexpr const char* kAssistant = "PUT /v1/admin/users/*/assistant";
  static constexpr const char* kRevoke = "POST /v1/admin/users/*/revoke-sessions";
  static constexpr const char* kResetPasskeys = "POST /v1/admin/users/*/reset-passkeys";
  static constexpr const char* kPassword = "POST /v1/admin/users/*/password";
  static constexpr const char* kSharing = "GET /v1/sharing";
  static constexpr const char* kGrant = "POST /v1/sharing";
  static constexpr const char* kGrantPatch = "PATCH /v1/sharing/*";
  static constexpr const char* kGrantDelete = "DELETE /v1/sharing/*";

  explicit FakeAdmin(FakeAuth& auth);
  ~FakeAdmin();

  // Session logins that are served.
  void setAdmins(std::set<std::string> logins);
  void setUsers(FakeJson list);
  void setPolicy(const std::string& userId, FakeJson policy);
  // The catalogue every policy answer carries.
  void setModels(FakeJson models);
  void setProviders(FakeJson providers);
  void setToolGroups(FakeJson groups);
  void setResources(FakeJson resources);
  void setGrants(FakeJson grants);
  // The answer of a route from now on, whatever the request; none: handled.
  void setAnswer(const std::string& route, std::optional<FakeJson> body);

  FakeJson users() const;
  FakeJson user(const std::string& id) const;
  FakeJson policy(const std::string& userId) const;
  FakeJson grants() const;
  // The temporary password the last creation or reset gave.
  std::string lastPassword() const;
  int requests(const std::string& route) const;

 private:
  Reply handle(const std::string& route, const RecordedRequest& req);
  Reply handleLocked(const std::string& route, const std::string& id, const FakeJson& body);
  FakeJson policyAnswer(const std::string& id) const;  // under _mu
  FakeJson* findUser(const std::string& id);            // under _mu
  std::string newPassword();                            // under _mu

  mutable std::mutex _mu;
  std::set<std::string> _admins;
  FakeJson _users = FakeJson::array();
  std::map<std::string, FakeJson> _policies;
  FakeJson _models = FakeJson::array(), _providers = FakeJson::array(), _groups = FakeJson::array();
  FakeJson _resources = FakeJson::array(), _grants = FakeJson::array();
  std::map<std::string, FakeJson> _answers;
  std::map<std::string, int> _requests;
  std::string _lastPassword;
  int _next = 1;
};

// The local server's administration: anna becomes an administrator over
// seven accounts (one disabled, one service account, one on a temporary
// password whose phone gets no notices, one with passkeys), 40 models of 8
// providers with 2 routers, 5 tool groups, 2 MCP servers, a skill, 2
// machines and a grant whose MCP server is gone.
void seedDemoAdmin(FakeAdmin& admin, FakeChats& chats);

}  // namespace vtest
