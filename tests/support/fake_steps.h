#pragma once

// Outputs and rollbacks of agent steps on the fake server: GET
// /v1/actions/<id>/output answers the stored {output, diff} (404 for an
// unknown id), POST /v1/actions/<id>/rollback previews ({"dry_run": true}),
// rolls back (no body) or undoes ({"to": "undo"}) and answers the counts.
// Knobs: counts as any JSON (hostile values), a preview answered like a
// rollback (a server that ignores "dry_run"), refusals with a detail
// ("turn_in_progress", "read_only"). Thread-safe.
//
// seedDemoSteps adds the chat "Агент за работой": a finished turn with a
// coloured command, a failed build of 61 output lines, a new 120-line file,
// two edits of one file (the second too big to show).

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "fake_auth.h"
#include "fake_chats.h"

namespace vtest {

class FakeSteps {
 public:
  using J = nlohmann::ordered_json;
  explicit FakeSteps(FakeAuth& auth);

  // The answer of the output route for that id (any JSON; raw text with setRawOutput).
  void setOutput(const std::string& id, J answer);
  void setRawOutput(const std::string& id, std::string body);
  void failOutput(const std::string& id, int status);
  // The counts every rollback call of that id answers, as they stand.
  void setCounts(const std::string& id, J restored, J removed);
  // Previews answered as rollbacks: no "dry_run", and the folder rolled back.
  void ignoreDryRun(bool ignore);
  // Rollback calls of that id ("" for all) answer `status` with {"detail": detail}.
  void refuse(const std::string& id, std::string detail, int status = 409);

  struct Calls {
    int outputs = 0, previews = 0, rollbacks = 0, undos = 0;
  };
  Calls calls(const std::string& id) const;

 private:
  mutable std::mutex _mu;
  std::map<std::string, std::string> _outputs;  // raw bodies
  std::map<std::string, int> _outputStatus;
  std::map<std::string, std::pair<J, J>> _counts;
  std::map<std::string, std::pair<int, std::string>> _refusals;
  std::map<std::string, Calls> _calls;
  bool _ignoreDryRun = false;
};

struct DemoStepsChat {
  static constexpr const char* id = "c-agent-work";
  static constexpr const char* title = "Агент за работой";
  static constexpr const char* turn = "c-agent-work-t1";
};
void seedDemoSteps(FakeChats& chats, FakeSteps& steps,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
