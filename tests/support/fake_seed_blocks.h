#pragma once

// The demo chat of rich blocks: finished replies holding chart, weather,
// next, places, python and html fences, and the reply streamed slowly for a
// message holding «блоки» (any chat), so the placeholders can be watched.

#include <QDate>
#include <chrono>
#include <string>

#include "fake_chats.h"

namespace vtest {

struct DemoBlocksChat {
  static constexpr const char* id = "c-blocks";
  static constexpr const char* title = "Блоки в ответах";
  static constexpr const char* trigger = "блоки";
};

// The reply with the fences, as it is stored and as it streams, written on `today`.
std::string demoBlocksReply(QDate today = QDate::currentDate());
// The message asks for the streamed blocks reply.
bool asksForBlocks(const std::string& message);
void seedDemoBlocks(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
