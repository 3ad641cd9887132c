#pragma once

// A chat of the demo account with five tasks: done (links, next steps), one
// asked by voice, one waiting for the user, one failed and one running. Its
// replies are long enough for a summary and end with follow-up suggestions;
// the task history and the stored summaries are served by FakeTasks.

#include <chrono>

#include "fake_chats.h"

namespace vtest {

class FakeTasks;

struct DemoTasksChat {
  static constexpr const char* id = "c-tasks";
  static constexpr const char* title = "Итоги задач";
};

void seedDemoTasks(FakeChats& chats, FakeTasks& tasks,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
