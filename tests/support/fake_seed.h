#pragma once

// A believable account for trying the app by hand against the local server:
// the user "anna" (password "secret", TOTP code 123456) with her chats,
// projects, models and machines. Times are set back from now, so the lists
// read as recent.

#include <chrono>

#include "fake_auth.h"
#include "fake_chats.h"

namespace vtest {

struct DemoAccount {
  static constexpr const char* login = "anna";
  static constexpr const char* password = "secret";
  static constexpr const char* displayName = "Анна Смирнова";
};

struct DemoOptions {
  int manyChats = 0;   // further chats, for trying long lists
  bool paged = false;  // the account reads its chat lists page by page
};

void seedDemo(FakeAuth& auth, FakeChats& chats,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void seedDemo(FakeAuth& auth, FakeChats& chats, const DemoOptions& options,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
