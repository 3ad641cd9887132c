#pragma once

// The server's sign-in to provider accounts on the fake server:
//   GET    /v1/admin/login/<p>            the sign-in's state; each poll of a device
//                                         flow, or of a handed-in code being checked,
//                                         counts towards "done"
//   POST   /v1/admin/login/<p>            starts: a code flow answers "waiting_code"
//                                         with a link to a local consent page that shows
//                                         the code; a device flow "waiting_device" with
//                                         a link and a "user_code"
//   POST   /v1/admin/login/<p>/code       {"code"}: the right code is checked
//                                         ("pending") for `checkPolls` polls, then done;
//                                         a wrong one gets "bad_code" once, then
//                                         "failed" with "bad_code"
//   DELETE /v1/admin/login/<p>            forgets the sign-in running
//   POST   /v1/admin/login/<p>/challenge  an approval challenge {"id", "message"}
//   GET    /v1/admin/gemini, POST /v1/admin/gemini/login, POST /v1/admin/gemini/code
//                                         the older Gemini paths and answers
//                                         ("connected", "error", no "state" when idle)
// Second accounts ("claude2", "gemini2") carry their sign-in node's "node" record.
// Pages: GET /fake/login/<p>/consent (the code to paste), /fake/login/<p>/device.
// Routes take RouteGates' knobs by "METHOD /v1/admin/login/*" (and "/*/code",
// "/*/challenge") and "METHOD /v1/admin/gemini...". Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeProviderLogin : public RouteGates {
 public:
  using J = nlohmann::ordered_json;

  struct Flow {
    bool device = false;
    int pendingPolls = 2;  // device flow: polls before done
    int checkPolls = 1;    // code flow: polls of "pending" before done
  };

  FakeProviderLogin(FakeServer& server, FakeAuth& auth);
  ~FakeProviderLogin();

  // The flow of a provider; a code flow unless set.
  void setFlow(const std::string& provider, Flow flow);
  // The node record second accounts carry.
  void setNode(const std::string& provider, J node);
  // Only the older Gemini paths: "/v1/admin/login/gemini" answers a bare 404.
  void setLegacyGemini(bool on);
  // Every "/v1/admin/login/..." answers 404 "login_off".
  void setLoginOff(bool on);
  // A start without "approval" is refused with 403 "approval_required".
  void setApprovalRequired(bool on);
  // The code the consent page shows.
  static std::string codeOf(const std::string& provider);

  // Provider ids whose sign-in completed, in order.
  std::vector<std::string> done() const;
  int cancels(const std::string& provider) const;
  std::vector<J> startBodies() const;
  // Told when a sign-in completes (the models' state follows).
  std::function<void(const std::string& provider)> onDone;

 private:
  struct Session {
    std::string state = "idle";
    std::string url, userCode, error;
    bool pending = false;
    int polls = 0, wrongCodes = 0;
  };
  J answerOf(const std::string& provider, const Session& s) const;  // under _mu
  J status(const std::string& provider);
  J start(const std::string& provider, const J& body, int& httpStatus);
  J code(const std::string& provider, const J& body);
  void finish(const std::string& provider, Session& s);  // under _mu; onDone told after

  std::string _base;
  mutable std::mutex _mu;
  std::map<std::string, Flow> _flows;
  std::map<std::string, J> _nodes;
  std::map<std::string, Session> _sessions;
  std::map<std::string, int> _cancels;
  std::vector<std::string> _done, _toTell;
  std::vector<J> _startBodies;
  bool _legacyGemini = false, _loginOff = false, _approvalRequired = false;
  int _serial = 0;
};

// Believable flows: Kimi by device code, Qwen by a code to paste, the second Google and Claude
// accounts by a link to copy with a reachable, current node.
void seedDemoProviderLogin(FakeProviderLogin& login);

}  // namespace vtest
