#pragma once

// Demo chats of the agent's work log and its auto line: a finished reply
// with thoughts, a note, three tool calls (one failed) in 95 s and its plan, a chat
// whose next turn is scheduled while its autopilot and admin mode run, and
// a chat whose autopilot finished its plan.

#include <chrono>

#include "fake_chats.h"

namespace vtest {

struct DemoWorkLogChat {
  static constexpr const char* id = "c-work-log";
  static constexpr const char* title = "Ход работы агента";
  static constexpr const char* turn = "c-work-log-t1";
};
struct DemoAutoChats {
  static constexpr const char* running = "c-auto-running";
  static constexpr const char* runningTitle = "Агент продолжит сам";
  static constexpr const char* done = "c-auto-done";
  static constexpr const char* doneTitle = "План доведён до конца";
};

void seedDemoWorkLog(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
