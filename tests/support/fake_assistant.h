#pragma once

// The personal assistant's working side on the fake server:
//   GET  /v1/assistant/tasks, /v1/assistant/tasks/progress  the scripted tasks
//   GET  /v1/assistant/approvals   the approvals whose action still waits
//   GET  /v1/actions/<id>/request  the request behind an approval
//   POST /v1/assistant/stop_all    stops every running or waiting task, pauses 2 h
//   POST /v1/assistant/tasks/<id>/stop, /reject   one task
//   POST /v1/assistant/skills/<id>/approve, /decline   a proposed revision;
//        a revision decided once answers 409 "revision_gone" after
//   GET  /v1/assistant/monitors, DELETE /v1/assistant/monitors/<id>   the watches
//   POST /v1/assistant/check, /v1/assistant/digest   counted runs on demand
//   GET  /v1/assistant/items, /v1/assistant/runs   what came in and the runs
//   POST /v1/assistant/items/<id>/feedback   a grade {"level", "rule"}: the item answered
// Decisions go through FakeActions (POST /v1/actions/<id>/decision, 409
// "not_waiting" once decided). Any route's answer can be fixed whole
// (hostile answers). Thread-safe.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_actions.h"
#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeAssistant : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kTasks = "GET /v1/assistant/tasks";
  static constexpr const char* kProgress = "GET /v1/assistant/tasks/progress";
  static constexpr const char* kApprovals = "GET /v1/assistant/approvals";
  static constexpr const char* kRequest = "GET /v1/actions/*/request";
  static constexpr const char* kStopAll = "POST /v1/assistant/stop_all";
  static constexpr const char* kStopTask = "POST /v1/assistant/tasks/*/stop";
  static constexpr const char* kRejectTask = "POST /v1/assistant/tasks/*/reject";
  static constexpr const char* kApproveSkill = "POST /v1/assistant/skills/*/approve";
  static constexpr const char* kDeclineSkill = "POST /v1/assistant/skills/*/decline";
  static constexpr const char* kMonitors = "GET /v1/assistant/monitors";
  static constexpr const char* kDeleteMonitor = "DELETE /v1/assistant/monitors/*";
  static constexpr const char* kCheck = "POST /v1/assistant/check";
  static constexpr const char* kDigest = "POST /v1/assistant/digest";
  static constexpr const char* kItems = "GET /v1/assistant/items";
  static constexpr const char* kRuns = "GET /v1/assistant/runs";
  static constexpr const char* kFeedback = "POST /v1/assistant/items/*/feedback";

  // One skill decision as received.
  struct SkillDecision {
    std::string skillId, action, revisionId;  // action: "approve" or "decline"
    std::optional<std::string> content;
  };

  FakeAssistant(FakeAuth& auth, FakeActions& actions);
  ~FakeAssistant();
  FakeAssistant(const FakeAssistant&) = delete;
  FakeAssistant& operator=(const FakeAssistant&) = delete;

  // The task list ("tasks") and the progress items ("items") as served.
  void setTasks(J tasks);
  void setProgress(J items);
  J tasks() const;
  // A waiting approval: its card ("id", "task_title", "tool", "what",
  // "brief", "summary", "machine") and the request behind it. Its action
  // waits in FakeActions until decided.
  void addApproval(J card, J request);
  // A new waiting approval of a demo command; gives its id.
  std::string addDemoApproval();
  // Any route ("METHOD /path") answers with this status and raw body.
  void answerWith(const std::string& route, int status, std::string body);
  int stopAllCount() const;
  // The task ids stopped and rejected, in order.
  std::vector<std::string> stoppedTasks() const;
  std::vector<std::string> rejectedTasks() const;
  std::vector<SkillDecision> skillDecisions() const;
  // Asked about each new decision first: an answer (status, body) it gives
  // is sent as it stands, and a 200 records the decision.
  using SkillJudge = std::function<std::optional<std::pair<int, J>>(const SkillDecision&)>;
  void judgeSkills(SkillJudge judge);
  // The watches, the items and the runs as served.
  void setMonitors(J monitors);
  J monitors() const;
  void setItems(J items);
  void setRuns(J runs);
  int checkCount() const;
  int digestCount() const;
  // Each grade as received: {"id", "level", "rule"}.
  std::vector<J> feedback() const;

 private:
  FakeAuth& _auth;
  FakeActions& _actions;
  mutable std::mutex _mu;
  J _tasks = J::array();
  J _progress = J::array();
  std::vector<J> _cards;
  std::map<std::string, J> _requests;
  int _stops = 0;
  int _made = 0;
  std::vector<std::string> _stopped, _rejected;
  std::vector<SkillDecision> _decisions;
  SkillJudge _judge;
  J _monitors = J::array();
  J _items = J::array();
  J _runs = J::array();
  int _checks = 0, _digests = 0;
  std::vector<J> _feedback;
};

class FakeHome;
class FakeChats;
// The demo assistant chat "Помощник" with its tasks (fake_assistant_seed.cpp).
void seedDemoAssistant(FakeHome& home, FakeChats& chats, FakeAssistant& assistant);
// Every settings key of the demo assistant, its machines and MCP sources,
// monitors, items of every level and runs.
void seedDemoAssistantSettings(FakeHome& home, FakeAssistant& assistant);
// The demo assistant's character: VELMORA_FAKE_AVATAR (a short name) or the cat.
std::string demoAvatarKind();
// The terminal line "/approve" adds a waiting approval; true when it was that line.
bool assistantLine(FakeAssistant& assistant, const std::string& line);

}  // namespace vtest
