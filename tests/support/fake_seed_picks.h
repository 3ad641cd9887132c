#pragma once

// The demo chat of shopping and study cards: product picks with specs in two
// currencies (one without a price), a review digest, a parcel waiting with its
// pickup code, a five-question quiz and a deck of twelve flash cards.

#include <chrono>
#include <string>

#include "fake_chats.h"

namespace vtest {

struct DemoPicksChat {
  static constexpr const char* id = "c-picks";
  static constexpr const char* title = "Покупки и тесты";
};
// Its times are written back from `now`.
std::string demoPicksReply(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void seedDemoPicks(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
