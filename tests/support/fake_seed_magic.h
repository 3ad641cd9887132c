#pragma once

// The demo chat of a reply's formats and extras: a checklist to pin, a tall
// reply holding a form (two long-picture parts and the personal-data
// question), a reply with audio, video and PDF attachments, and a
// regenerated last reply with three versions. Serves the versions of its
// replies:
//   GET  /v1/threads/C/messages/M/versions         {"versions": [{"id", "current"}]}
//   POST /v1/threads/C/messages/M/versions/V/use   makes V current (the text follows)
// Thread-safe.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_limits.h"
#include "fake_pins.h"

namespace vtest {

struct DemoMagicChat {
  static constexpr const char* id = "c-magic";
  static constexpr const char* title = "Форматы и действия";
};

class FakeVersions {
 public:
  FakeVersions(FakeAuth& auth, FakeChats& chats);
  // The message's versions (texts, oldest first); `current` is shown.
  void put(const std::string& chat, const std::string& message, std::vector<std::string> texts, int current);
  // A regeneration replaced reply `earlier` (its text shown) by `message`:
  // the new reply's versions are the earlier ones and its own text, last and current.
  void carry(const std::string& chat, const std::string& earlier, const std::string& earlierText,
             const std::string& message, const std::string& text);

 private:
  struct Entry {
    std::vector<std::string> texts;
    int current = 0;
  };
  FakeChats& _chats;
  std::mutex _mu;
  std::map<std::pair<std::string, std::string>, Entry> _entries;
};

void seedDemoMagic(FakeChats& chats, FakeLimits& limits, FakeVersions& versions, FakePins& pins);

}  // namespace vtest
