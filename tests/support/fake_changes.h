#pragma once

// The change side of the fake server: read and unread marks, chat patches
// and deletes, project notification modes and project patches. It changes
// the rows FakeChats holds. A chat patch lays its body over the row, and
// its options land as the server keeps them: {"agent": bool} (off also
// ends the autopilot), {"autopilot_hours": h} sets "autopilot_on" and
// "autopilot_until" (now + h hours) or clears both for 0, and
// {"executor": id} sets "executor_id" (null for "server"). Each route can be made to answer with a status
// (an older server's 404 or 405) or to hold its answer until the test lets
// it go, so the order in which answers arrive is the test's to choose.

#include <chrono>
#include <functional>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeChanges : public RouteGates {
 public:
  // The routes, for the knobs below.
  static constexpr const char* kRead = "POST /v1/threads/*/read";
  static constexpr const char* kUnread = "POST /v1/threads/*/unread";
  static constexpr const char* kPatchThread = "PATCH /v1/threads/*";
  static constexpr const char* kDeleteThread = "DELETE /v1/threads/*";
  static constexpr const char* kProjectNotify = "PUT /v1/projects/*/notify";
  static constexpr const char* kPatchProject = "PATCH /v1/projects/*";

  FakeChanges(FakeServer& server, FakeAuth& auth, FakeChats& chats);
  // The time the autopilot's window starts from; tests set their own.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  ~FakeChanges();
  FakeChanges(const FakeChanges&) = delete;
  FakeChanges& operator=(const FakeChanges&) = delete;

 private:
  FakeChats& _chats;
};

}  // namespace vtest
