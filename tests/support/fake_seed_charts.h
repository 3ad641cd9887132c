#pragma once

// A chat of the demo account whose replies hold a chart of every type: a
// combo with a right axis, stacked horizontal bars, thirty bars, a time axis,
// a donut of shares, candles and a waterfall, and a body no chart reads.

#include <chrono>
#include <optional>
#include <string>

#include "fake_chats.h"
#include "fake_seed_markdown.h"

namespace vtest {

struct DemoChartsChat {
  static constexpr const char* id = "c-charts";
  static constexpr const char* title = "Графики в ответах";
};

FakeChat demoChartsChat(std::chrono::system_clock::time_point last);
// Any question in the charts chat: a reply whose chart body arrives slowly,
// so its placeholder shows while the fence is open.
std::optional<MarkdownStream> demoChartsStream(const std::string& chat);

// Adds the chat and its row to the demo account.
void seedDemoCharts(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
