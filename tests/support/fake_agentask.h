#pragma once

// What the cards and dialogs of a waiting agent call on the fake server:
//   GET  /v1/actions/<id>/request          the stored action record (404 unknown)
//   POST /v1/vault                         {"name","kind","value","note"} -> {"id"}
//   GET  /v1/toolbox                       {"requests": [{"name","status"}], "packages": [{"name"}]}
//   POST /v1/toolbox/requests/<name>/decision {"allow"} -> the request
//   GET  /v1/threads/<id>/permissions      the access document ({"revision", ...})
//   PUT  /v1/threads/<id>/permissions      stores the body, revision + 1
//   POST /v1/threads/<id>/permissions/revoke {"expected_revision"}; 409
//        "revision_conflict" for another revision
//   GET  /v1/browser/<chat>/frame          {"image" (Base64 JPEG of a drawn page),
//                                           "width","height","url","title"}; a new
//                                           picture after each input
//   POST /v1/browser/<chat>/input          records the body
//   POST /v1/browser/<chat>/handback       {"ok"}; ends the hand-off
// A chat without an open hand-off answers 409 "no_handoff"; a read-only one
// 409 "read_only". Every route needs a signed-in user and takes the knobs of
// RouteGates by its route name. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_notices.h"
#include "fake_server.h"
#include "route_gates.h"

namespace vtest {

class FakeActions;

class FakeAgentAsk : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kVault = "POST /v1/vault";
  // Where a saved entry goes besides this fake's own record (the account's
  // vault list, which the other routes read); unset: a made-up id only.
  FakeAuth::UserHandler vaultStore;
  static constexpr const char* kToolbox = "GET /v1/toolbox";
  static constexpr const char* kToolDecision = "POST /v1/toolbox/requests/*/decision";
  static constexpr const char* kAccess = "GET /v1/threads/*/permissions";
  static constexpr const char* kAccessSave = "PUT /v1/threads/*/permissions";
  static constexpr const char* kAccessRevoke = "POST /v1/threads/*/permissions/revoke";
  static constexpr const char* kFrame = "GET /v1/browser/*/frame";
  static constexpr const char* kInput = "POST /v1/browser/*/input";
  static constexpr const char* kHandback = "POST /v1/browser/*/handback";

  explicit FakeAgentAsk(FakeAuth& auth);
  ~FakeAgentAsk();

  void putAction(J action);
  // The toolbox answer as it stands (any JSON).
  void setToolbox(J body);
  J toolbox() const;
  // The access document of a chat as it stands (any JSON: a list too).
  void setAccess(const std::string& chat, J document);
  J access(const std::string& chat) const;

  // Hand-offs: open one for a chat (page of width x height; none: the answer
  // has no sizes), end it, or make it read-only.
  void openHandoff(const std::string& chat, std::optional<int> width = 1280, std::optional<int> height = 800);
  void endHandoff(const std::string& chat);
  void readOnly(const std::string& chat);
  // The frame answer of a chat instead of the drawn page (any JSON).
  void setFrameAnswer(const std::string& chat, std::optional<J> answer);
  // Pictures are drawn this wide (the page size stays as opened).
  void setPictureWidth(int width);
  // The owner's takeover relayed to a linked agent: given a browser request
  // ({"op": "browser", "action": "view" or an owner action, ...}) it gives
  // the agent's answer, or none when no agent answers: the frame and the
  // input then answer 503 "agent_unavailable". Without it the drawn page
  // stands in. Called without the fake's lock, on a server thread.
  std::function<std::optional<J>(J request)> agentBrowser;
  // Called with each hand-back taken (the chat, "Продолжай" or not), outside
  // the lock.
  std::function<void(const std::string& chat, bool ok)> onHandback;

  struct Browser {
    std::vector<J> inputs;
    std::vector<J> handbacks;
    int frames = 0;    // frame requests answered
    int version = 0;   // bumped by each input
  };
  Browser browser(const std::string& chat) const;
  std::vector<J> vaultSaves() const;
  std::vector<std::pair<std::string, J>> toolDecisions() const;
  int accessSaves() const;

 private:
  std::optional<Reply> handoffRefusal(const std::string& chat) const;
  Reply frame(const std::string& chat);
  // The agent's answers to a frame and to an input; none: no agent answered.
  std::optional<Reply> relayFrame();
  std::optional<Reply> relayInput(const J& input);

  mutable std::mutex _mu;
  std::map<std::string, J> _actions;
  J _toolbox;
  std::map<std::string, J> _access;
  int _accessSaves = 0;
  struct Handoff {
    bool open = false, readOnly = false;
    std::optional<int> width, height;
    std::optional<J> answer;
    Browser browser;
  };
  std::map<std::string, Handoff> _handoffs;
  int _pictureWidth = 0;
  std::vector<J> _vault;
  std::vector<std::pair<std::string, J>> _toolDecisions;
  int _next = 1;
};

// The JPEG of the fixture page: a header, two fields, a button, and a mark
// for the input count; `width` pixels wide at the page's ratio.
std::string fixturePageJpeg(int width, int height, int version, int quality = 60);

// A hand-back ends the chat's waiting "browser_handoff" actions, as the
// server's does: "done" after "Продолжай", "declined" after "Не могу".
void endHandoffsOnHandback(FakeChats& chats, FakeAgentAsk& ask);

// "Агент за работой" gains a waiting turn with an action of every card kind
// but the code request.
void seedAgentAsk(FakeChats& chats, FakeActions& actions, FakeAgentAsk& ask);
// The turn asks for an SMS code once the user first opens the chat (its read
// mark), with a card notice: a waiting input opens its dialog wherever the
// user is, so one seeded at start would open it at every start.
void askSmsCodeOnOpen(FakeServer& server, FakeChats& chats, FakeActions& actions, FakeAgentAsk& ask,
                      FakeNotices& notices);

}  // namespace vtest
