#pragma once

// The phone account of the fake server, per user:
//   GET    /v1/integrations/phone                 the phone state
//   PUT    /v1/integrations/phone                 saves the form; answers the state with
//                                                 "check_result"; 422 "invalid_<key>" for a
//                                                 bad field (ws_url not wss://, stun not
//                                                 stun:host:port, caller_number not digits,
//                                                 max_minutes outside 1..30, an unknown
//                                                 voice_provider, a new account without a password)
//   DELETE /v1/integrations/phone                 forgets the account
//   POST   /v1/integrations/phone/check           {"ok", "code", "text", "state"}; "busy" during a call
//   GET    /v1/integrations/phone/calls?limit=N   {"items": [...]}, newest first
//   GET    /v1/integrations/phone/calls/{id}      a call with "task" and "transcript"
//   POST   /v1/integrations/phone/calls/{id}/hangup  ends the call in progress
// A password holding "wrong" fails the check with "auth". The terminal line
// "/call NUMBER" begins a call, "/call end" ends it. Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"
#include "route_gates.h"

namespace vtest {

class FakePhone : public RouteGates {
 public:
  struct Account {
    FakeJson state = FakeJson::object();  // without "active_call"
    std::string password;
    FakeJson calls = FakeJson::array();   // newest first, with detail
    FakeJson active;                      // null or the call in progress
    int next = 1;
  };

  explicit FakePhone(FakeAuth& auth);
  ~FakePhone();

  void set(const std::string& user, Account account);
  Account get(const std::string& user) const;
  // Begins a call to `number` for every user with an account; false when none has one.
  bool beginCall(const std::string& number);
  // Ends the calls in progress; how many ended.
  int endCalls(const std::string& cause = "local_bye");
  // "/call NUMBER" and "/call end"; false for any other line.
  bool line(const std::string& line, const std::function<void(const std::string&)>& say);

 private:
  Reply handle(const std::string& what, const RecordedRequest& req, const std::string& user);
  FakeJson stateOf(const Account& a) const;
  void end(Account& a, const std::string& cause);

  mutable std::mutex _mu;
  std::map<std::string, Account> _accounts;
};

// A configured, checked account with calls: one answered with a transcript,
// one not answered, one failed.
void seedDemoPhone(FakePhone& phone, const std::string& user);

}  // namespace vtest
