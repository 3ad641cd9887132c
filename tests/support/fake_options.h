#pragma once

// The chat-option side of the fake server beyond chat patches (which are
// FakeChanges'): a chat's tool switches (PUT /v1/threads/<id>/tools) and
// the end of its administrator mode (POST /v1/threads/<id>/admin-auto/off,
// which clears the row's "admin_auto_until"). Every route takes the knobs
// of RouteGates.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeOptions : public RouteGates {
 public:
  static constexpr const char* kTools = "PUT /v1/threads/*/tools";
  static constexpr const char* kAdminAutoOff = "POST /v1/threads/*/admin-auto/off";

  FakeOptions(FakeServer& server, FakeAuth& auth, FakeChats& chats);
  ~FakeOptions();
  FakeOptions(const FakeOptions&) = delete;
  FakeOptions& operator=(const FakeOptions&) = delete;

  // The chat's switches so far: {"mcp": {...}, "skills": {...}}.
  FakeJson toolsOf(const std::string& chat) const;
  // Tool switches answer this status ({"detail": detail}) and change
  // nothing, until called with 0.
  void refuseTools(int status, const std::string& detail = "forbidden");
  // What a switch answers (the chat's tools as GET /v1/chat-tools lists
  // them); none: the chat's switches. A null switch drops the chat's own.
  void answerWith(std::function<FakeJson(const std::string& chat)> answerOf);

 private:
  Reply tools(const RecordedRequest& req);
  Reply adminAutoOff(const RecordedRequest& req);

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::map<std::string, FakeJson> _tools;
  std::function<FakeJson(const std::string&)> _answerOf;
};

}  // namespace vtest
