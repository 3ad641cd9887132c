#pragma once

// Own keys of the live voice on the fake server:
//   GET|PUT|DELETE /v1/integrations/gemini-key  the key state {"available", "connected",
//                                               "server_key", "key_hint"}; PUT {"key"} checks
//                                               the key's shape (422 "invalid_key")
//   GET|PUT|DELETE /v1/integrations/xai         the same for xAI, with "subscription"
//   POST   /v1/integrations/xai/subscription    starts a device-code sign-in: "device_code",
//                                               "user_code", "verification_uri(_complete)",
//                                               "expires_in", "interval"
//   GET    /v1/integrations/xai/subscription    the sign-in's "state": "pending" (with the
//                                               grant's "authorization_pending" or
//                                               "slow_down" and a longer "interval") for
//                                               `pendingPolls` polls, then the outcome:
//                                               "connected" with "status", "expired"
//                                               ("expired_token") or "declined"
//                                               ("access_denied"); "idle" before any start
//   DELETE /v1/integrations/xai/subscription    forgets the subscription
// `connected()` is the assistant record's "connected" part for both keys, and
// `providers()` its live providers. Thread-safe; routes take RouteGates' knobs.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeLiveKeys : public RouteGates {
 public:
  using J = nlohmann::ordered_json;

  FakeLiveKeys(FakeServer& server, FakeAuth& auth);
  ~FakeLiveKeys();

  // The outcome after the pending polls: "connected", "expired" or "declined".
  void setOutcome(std::string outcome, int pendingPolls = 2, J interval = 5);
  void setServerKey(const std::string& provider, bool on);
  // The route ("METHOD /path") answers this body with 200 until cleared by a null.
  void answerWith(const std::string& route, J body);
  // {"gemini_key": {...}, "xai": {...}} as the assistant record carries them.
  J connected() const;
  J providers() const;
  std::vector<J> bodies() const;
  int polls() const;

 private:
  struct Key {
    bool serverKey = false;
    std::string hint;
  };
  J geminiState() const;  // under _mu
  J xaiState() const;     // under _mu

  std::string _base;
  mutable std::mutex _mu;
  Key _gemini, _xai;
  bool _subscribed = false;
  std::string _subHint;
  std::string _outcome = "connected";
  int _pendingPolls = 2;
  J _interval = 5;
  bool _started = false;
  int _polls = 0;
  int _serial = 0;
  std::vector<J> _bodies;
  std::map<std::string, J> _answers;
};

}  // namespace vtest
