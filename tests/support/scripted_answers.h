#pragma once

// A fake route's script of answers and the JSON bodies of the requests it
// has seen. Thread-safe.

#include <deque>
#include <mutex>
#include <vector>

#include "fake_server.h"

namespace vtest {

template <class Answer>
class ScriptedAnswers {
 public:
  void script(Answer answer) {
    std::lock_guard lock(_mu);
    _script.push_back(answer);
  }
  std::vector<FakeJson> requests() const {
    std::lock_guard lock(_mu);
    return _requests;
  }
  int requestCount() const {
    std::lock_guard lock(_mu);
    return int(_requests.size());
  }

  // Keeps body (null when it is not JSON) and takes the next scripted
  // answer, the default one when none is left.
  Answer take(const FakeJson& body) {
    std::lock_guard lock(_mu);
    _requests.push_back(body.is_discarded() ? FakeJson() : body);
    Answer next;
    if (!_script.empty()) {
      next = _script.front();
      _script.pop_front();
    }
    return next;
  }

 private:
  mutable std::mutex _mu;
  std::deque<Answer> _script;
  std::vector<FakeJson> _requests;
};

}  // namespace vtest
