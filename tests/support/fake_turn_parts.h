#pragma once

// A turn's full actions and steps: GET /v1/turns/<id>/actions and /steps.
// Needs a signed-in user. Thread-safe.

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_auth.h"
#include "fake_server.h"

namespace vtest {

class FakeTurnParts {
 public:
  explicit FakeTurnParts(FakeAuth& auth);
  ~FakeTurnParts();

  // The answers for a turn; a turn without one answers 404.
  void setActions(const std::string& turn, nlohmann::ordered_json list);
  void setSteps(const std::string& turn, nlohmann::ordered_json list);
  // Every request answers this status (0: the set answers).
  void failWith(int status);
  // Answers wait until release (or the end of this object).
  void hold();
  void release();
  // Requests that reached one turn's "actions" or "steps".
  int hits(const std::string& turn, const std::string& kind) const;

 private:
  Reply answer(const RecordedRequest& req, const std::string& kind);

  mutable std::mutex _mu;
  std::condition_variable _released;
  bool _held = false;
  int _status = 0;
  std::map<std::string, nlohmann::ordered_json> _actions, _steps;
  std::map<std::string, int> _hits;
};

}  // namespace vtest
