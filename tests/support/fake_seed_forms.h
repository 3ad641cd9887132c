#pragma once

// A chat of the demo account whose last reply asks three questions, holds a
// form of every field type, a grouped checklist and a letter to copy (agent
// mode on), and whose older reply shows a form already sent.

#include <chrono>
#include <string>

#include "fake_chats.h"

namespace vtest {

class FakeRich;

struct DemoFormsChat {
  static constexpr const char* id = "c-forms";
  static constexpr const char* title = "Вопросы и формы";
};

std::string demoFormsReply();
std::string demoFormsOlderReply();
// The block key the older reply's form is stored under (sent, with its values).
std::string demoFormsOlderKey();
void seedDemoForms(FakeChats& chats, FakeRich& rich,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
