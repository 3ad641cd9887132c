#pragma once

// Project creation on the fake server: POST /v1/projects adds a row to the
// project list FakeChats serves (GET, PATCH and the notify route work on it
// too). The route takes the knobs of RouteGates.

#include <mutex>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeProjects : public RouteGates {
 public:
  static constexpr const char* kCreate = "POST /v1/projects";

  FakeProjects(FakeAuth& auth, FakeChats& chats);
  ~FakeProjects();
  FakeProjects(const FakeProjects&) = delete;
  FakeProjects& operator=(const FakeProjects&) = delete;

  // The created record gets this "notify_mode" whatever the body asked
  // (a server that keeps its default); none: the body's.
  void storeNotifyMode(std::optional<std::string> mode);

 private:
  FakeChats& _chats;
  std::mutex _mu;
  std::optional<std::string> _notifyMode;
  int _made = 0;
};

}  // namespace vtest
