#pragma once

// A demo chat whose reply cites web pages with numbered links, and whose turn
// fetched and searched more pages than it cited.

#include <chrono>

#include "fake_chats.h"

namespace vtest {

struct DemoSourcesChat {
  static constexpr const char* id = "c-web-sources";
  static constexpr const char* title = "Источники в ответе";
};
void seedDemoSources(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
