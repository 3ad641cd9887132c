#pragma once

// A chat of the demo account whose replies hold tables of every width and a
// long reply with sections.

#include <chrono>

#include "fake_chats.h"

namespace vtest {

struct DemoTablesChat {
  static constexpr const char* id = "c-tables";
  static constexpr const char* title = "Таблицы в ответах";
};

FakeChat demoTablesChat(std::chrono::system_clock::time_point last);
// Adds the chat and its row to the demo account.
void seedDemoTables(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
