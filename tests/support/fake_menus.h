#pragma once

// The main window's menus' side of the fake server: leaving a chat or a
// project hosted on another server (POST /v1/threads/<id>/leave and
// /v1/projects/<id>/leave). Leaving drops the record, and a project's chats
// with it, from the lists FakeChats serves. The routes take the knobs of
// RouteGates.

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeMenus : public RouteGates {
 public:
  static constexpr const char* kLeaveChat = "POST /v1/threads/*/leave";
  static constexpr const char* kLeaveProject = "POST /v1/projects/*/leave";

  FakeMenus(FakeAuth& auth, FakeChats& chats);
  ~FakeMenus();
  FakeMenus(const FakeMenus&) = delete;
  FakeMenus& operator=(const FakeMenus&) = delete;

 private:
  FakeChats& _chats;
};

}  // namespace vtest
