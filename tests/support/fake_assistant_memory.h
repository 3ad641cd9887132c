#pragma once

// What the assistant learned, on the fake server:
//   GET    /v1/assistant/notes[?history=true]   the notes, limits, usage, last pass
//   POST   /v1/assistant/notes {"kind","text"}  a note (409 "notes_full",
//          422 "invalid_text" outside 3..300 characters, 422 "invalid_kind")
//   PUT    /v1/assistant/notes/<id> {"text"} or {"source":"owner"}; DELETE one
//   DELETE /v1/assistant/notes?kind=K           a whole kind
//   POST   /v1/assistant/learn                  a learning pass (sets learn_at)
//   GET    /v1/assistant/skills, /skills/<id>, /skills/bundled/<name>
//   PUT    /v1/assistant/skills/<id>, /skills/bundled/<name> {"enabled"}
//   DELETE /v1/assistant/skills/<id>; POST /skills/<id>/rollback {"revision_id"}
// Approvals and declines arrive through FakeAssistant's routes and change
// the skills here (409 "revision_gone", "skill_not_approved",
// "skill_refused"). Every route answers through RouteGates, so a test (or
// the switch of a feature) can make it 404. Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_assistant.h"
#include "fake_auth.h"
#include "route_gates.h"

namespace vtest {

class FakeAssistantMemory : public RouteGates {
 public:
  using J = nlohmann::ordered_json;
  static constexpr const char* kNotes = "GET /v1/assistant/notes";
  static constexpr const char* kAddNote = "POST /v1/assistant/notes";
  static constexpr const char* kEditNote = "PUT /v1/assistant/notes/*";
  static constexpr const char* kDeleteNote = "DELETE /v1/assistant/notes/*";
  static constexpr const char* kClearNotes = "DELETE /v1/assistant/notes";
  static constexpr const char* kLearn = "POST /v1/assistant/learn";
  static constexpr const char* kSkills = "GET /v1/assistant/skills";
  static constexpr const char* kSkill = "GET /v1/assistant/skills/*";
  static constexpr const char* kBundled = "GET /v1/assistant/skills/bundled/*";
  static constexpr const char* kSetSkill = "PUT /v1/assistant/skills/*";
  static constexpr const char* kSetBundled = "PUT /v1/assistant/skills/bundled/*";
  static constexpr const char* kDeleteSkill = "DELETE /v1/assistant/skills/*";
  static constexpr const char* kRollbackSkill = "POST /v1/assistant/skills/*/rollback";

  FakeAssistantMemory(FakeAuth& auth, FakeAssistant& assistant);
  ~FakeAssistantMemory();
  FakeAssistantMemory(const FakeAssistantMemory&) = delete;
  FakeAssistantMemory& operator=(const FakeAssistantMemory&) = delete;

  // Notes as served: each {"id","kind","text","origin","source","topic","until","was"}.
  void setNotes(J notes);
  J notes() const;
  // "limits" per kind (none: the client's defaults); usage is always counted.
  void setLimits(J limits);
  // Learned skills: {"id","name","description","enabled","content","proposed","revisions"};
  // built-in ones: {"name","description","enabled","content"}.
  void setLearned(J skills);
  void setBundled(J skills);
  J learned() const;
  J bundled() const;
  int learnCount() const;

  // Notes of two kinds with history, skills with a revision and a new-skill
  // proposal, built-in skills (one named with a blank and a slash).
  void seedDemo();

 private:
  J notesAnswer(bool history) const;  // under _mu
  J skillsAnswer() const;             // under _mu
  J* learnedSkill(const std::string& id);
  J* bundledSkill(const std::string& name);
  std::optional<std::pair<int, J>> decide(const FakeAssistant::SkillDecision& d);

  FakeAuth& _auth;
  FakeAssistant& _assistant;
  mutable std::mutex _mu;
  J _notes = J::array();
  J _limits = J::object();
  J _learned = J::array();
  J _bundled = J::array();
  std::string _learnAt;
  int _made = 0, _learns = 0;
};

}  // namespace vtest
