#pragma once

// The demo chat of code and cards: a titled Python fence, a diff, 40 lines
// of JSON without a language, DOT and Mermaid diagrams, three events and a
// company dossier.

#include <chrono>
#include <string>

#include "fake_chats.h"

namespace vtest {

struct DemoCardsChat {
  static constexpr const char* id = "c-cards";
  static constexpr const char* title = "Код и карточки";
};

std::string demoCardsReply(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void seedDemoCards(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
