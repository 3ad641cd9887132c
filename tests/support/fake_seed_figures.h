#pragma once

// A chat of the demo account whose replies hold key figures, a summary
// screen (tabs, a table, a section, badges, actions and a picture the chat
// has not seen, so it asks first), a quote with four ranges and candles, a
// Shanghai quote and a twelve-entry timeline.

#include <chrono>
#include <string>

#include "fake_chats.h"
#include "fake_link_preview.h"

namespace vtest {

struct DemoFiguresChat {
  static constexpr const char* id = "c-figures";
  static constexpr const char* title = "Сводки и котировки";
  static constexpr const char* picture = "https://images.example.org/reports/warehouse.png";
};

FakeChat demoFiguresChat(std::chrono::system_clock::time_point last);

// Adds the chat and its row; the picture is served only after consent.
void seedDemoFigures(FakeChats& chats, FakeLinkPreview& pictures,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
