#pragma once

// A believable account for trying the app by hand against the local server:
// the user "anna" (password "secret", TOTP code 123456) with her chats,
// projects, models and machines. Times are set back from now, so the lists
// read as recent.

#include <chrono>

#include "fake_auth.h"
#include "fake_chats.h"
#include "fake_limits.h"

namespace vtest {

struct DemoAccount {
  static constexpr const char* login = "anna";
  static constexpr const char* password = "secret";
  static constexpr const char* displayName = "Анна Смирнова";
};

struct DemoOptions {
  int manyChats = 0;     // further chats, for trying long lists
  bool paged = false;    // the account reads its chat lists page by page
  bool longChat = true;  // the chat of DemoLongChat
};

// A chat of 10,000 messages over the last months, for trying long feeds:
// replies of every length (code, links, lists), pictures (one alone, two as
// an album), a PDF, a picture whose download fails, a quoted reply, and the
// per-turn records (models, routing, spent, sources, contexts, times).
struct DemoLongChat {
  static constexpr const char* id = "c-long";
  static constexpr const char* title = "Большая переписка";
  static constexpr int messages = 10000;
  static constexpr const char* brokenPicture = "c-long-img-broken";
};
// Its newest reply comes at `last`.
FakeChat demoLongChat(std::chrono::system_clock::time_point last);
// A time as the server writes it: "2026-12-20T05:57:00Z".
std::string isoUtc(std::chrono::system_clock::time_point t);
// The bytes of the seeded attachments; the broken picture answers 500.
void seedDemoAttachments(FakeLimits& limits);

void seedDemo(FakeAuth& auth, FakeChats& chats,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void seedDemo(FakeAuth& auth, FakeChats& chats, const DemoOptions& options,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
