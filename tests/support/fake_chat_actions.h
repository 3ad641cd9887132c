#pragma once

// The chat menu's own side of the fake server: a chat's automatic title, the
// Telegram link and a chat's Telegram topic, the Google sign-in links, and
// the two ways a share ends (every share of a chat, or one share). It
// changes the rows FakeChats holds. Every route goes through RouteGates, so
// a test can make it fail or hold its answer.
//
//   vtest::FakeChatActions actions(server, auth, chats);
//   actions.setLinked(true);
//   actions.holdNext(vtest::FakeChatActions::kTelegram);

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeChatActions : public RouteGates {
 public:
  static constexpr const char* kAutoTitle = "POST /v1/threads/*/auto-title";
  static constexpr const char* kTelegram = "GET /v1/telegram";
  static constexpr const char* kTopic = "GET /v1/telegram/topic/*";
  static constexpr const char* kGoogle = "POST /v1/google/connect";
  static constexpr const char* kIntegration = "POST /v1/integrations/*/connect";
  static constexpr const char* kRevokeAll = "DELETE /v1/collab/shares";
  static constexpr const char* kLeave = "DELETE /v1/collab/shares/*";

  FakeChatActions(FakeServer& server, FakeAuth& auth, FakeChats& chats);
  ~FakeChatActions();
  FakeChatActions(const FakeChatActions&) = delete;
  FakeChatActions& operator=(const FakeChatActions&) = delete;

  // The title the automatic title gives ("Подобранное название" by default).
  void setAutoTitle(const std::string& title);
  // GET /v1/telegram answers {"linked": linked}.
  void setLinked(bool linked);
  // The route answers this body as it is (hostile answers), in place of its
  // own; null goes back to the route's own answer.
  void setBody(const std::string& route, FakeJson body);

 private:
  std::optional<FakeJson> body(const std::string& route) const;

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::string _title = "Подобранное название";
  bool _linked = false;
  std::map<std::string, FakeJson> _bodies;
};

}  // namespace vtest
