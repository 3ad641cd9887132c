#pragma once

// The pin list of the fake server:
//   GET /v1/rich/pins   {"pins": [{"thread_id", "message_id", "block", "kind", "code", "title"}]}
// A pin is a block state "pin<key>" kept by FakeRich; the blocks that may be
// pinned are made known here with their fence kind and body (a real server
// reads them from the message). `status` other than 200 answers that status
// (404: a server without the list). Needs a signed-in user. Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_rich.h"

namespace vtest {

class FakePins {
 public:
  FakePins(FakeAuth& auth, FakeRich& rich);
  void known(const std::string& chat, const std::string& message, const std::string& key, const std::string& kind,
             const std::string& code);
  // Listed as it stands, whether pinned or not (bad entries, unknown kinds).
  void extra(FakeJson entry);
  void status(int status);

 private:
  struct Block {
    std::string chat, message, key, kind, code;
  };
  FakeRich& _rich;
  mutable std::mutex _mu;
  std::vector<Block> _blocks;
  std::vector<FakeJson> _extra;
  int _status = 200;
};

}  // namespace vtest
