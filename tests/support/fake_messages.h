#pragma once

// One message of a chat: POST /v1/threads/<chat>/messages/<id>/hide takes
// it out of the chat's answers (its owner's call: a chat shared with the
// signed-in user answers 403 "forbidden"; an unknown chat or message 404;
// a message hidden before answers as the first time). The edit of a message
// is FakeSending's. The route takes the knobs of RouteGates: force a 403
// with failRoute(kHide, 403, "forbidden"). Needs a signed-in user.
// Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "route_gates.h"

namespace vtest {

class FakeMessages : public RouteGates {
 public:
  static constexpr const char* kHide = "POST /v1/threads/*/messages/*/hide";

  FakeMessages(FakeAuth& auth, FakeChats& chats);
  ~FakeMessages();

  // The ids hidden in the chat, in order.
  std::vector<std::string> hidden(const std::string& chat) const;

 private:
  Reply hide(const RecordedRequest& req);

  FakeChats& _chats;
  mutable std::mutex _mu;
  std::map<std::string, std::vector<std::string>> _hidden;
};

}  // namespace vtest
