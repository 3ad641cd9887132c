#pragma once

// The change side of the fake server: read and unread marks, chat patches
// and deletes, project notification modes and project patches. It changes
// the rows FakeChats holds. Each route can be made to answer with a status
// (an older server's 404 or 405) or to hold its answer until the test lets
// it go, so the order in which answers arrive is the test's to choose.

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
  ~FakeChanges();
  FakeChanges(const FakeChanges&) = delete;
  FakeChanges& operator=(const FakeChanges&) = delete;

 private:
  FakeChats& _chats;
};

}  // namespace vtest
