#pragma once

// A chat of the demo account whose replies hold every markdown construct the
// reply view draws, and a long reply streamed in small pieces on request.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_chats.h"
#include "fake_server.h"

namespace vtest {

struct DemoMarkdownChat {
  static constexpr const char* id = "c-markdown";
  static constexpr const char* title = "Разметка в ответах";
  // A message holding this (any case) in the chat gets the long reply.
  static constexpr const char* trigger = "длинный ответ";
};

// Its newest reply comes at `last`.
FakeChat demoMarkdownChat(std::chrono::system_clock::time_point last);
// A chat of questions and the replies to them (a done turn each), a minute
// apart, the newest reply at `last`.
FakeChat questionsChat(const std::string& id, const std::vector<std::pair<std::string, std::string>>& pairs,
                       std::chrono::system_clock::time_point last);
// Adds the chat and its row to the demo account.
void seedDemoMarkdown(FakeChats& chats, std::chrono::system_clock::time_point now);

// About 20,000 characters of markdown: sections with every construct.
std::string demoLongMarkdown();
// The text in pieces of 20 to 40 UTF-16 units, never inside a surrogate pair.
std::vector<std::string> markdownPieces(const std::string& text);

struct MarkdownStream {
  std::string text;
  std::vector<SseEvent> deltas;     // "delta" events, a short pause before each
  std::chrono::milliseconds lasts;  // about how long they take
};
// The long reply when `message` asks for it in the markdown chat; else none.
std::optional<MarkdownStream> demoMarkdownStream(const std::string& chat, const std::string& message);

}  // namespace vtest
