// The markdown chat of the local server: its replies hold every construct the
// reply view draws, it opens through the app's own loading, and the long reply
// comes in small pieces that add up to the whole text.

#include <gtest/gtest.h>

#include <QString>

#include "fake_seed.h"
#include "fake_seed_markdown.h"
#include "state/app_state_test_fixture.h"

namespace {

using namespace apptest;
using vtest::DemoMarkdownChat;

class MarkdownSeed : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    vtest::seedDemo(*auth, *chats);
  }
};

}  // namespace

TEST_F(MarkdownSeed, RepliesHoldEveryConstructAndTheChatOpens) {
  EXPECT_EQ(chats->thread(DemoMarkdownChat::id).value("title", ""), DemoMarkdownChat::title);
  auto& state = makeState();
  runTask(state.start());
  runTask(state.openThread(chats->thread(DemoMarkdownChat::id)));
  ASSERT_EQ(state.messages.size(), 10u);

  std::string replies;
  for (std::size_t i = 0; i < state.messages.size(); ++i) {
    const auto& m = state.messages[i];
    EXPECT_EQ(m["seq"], i + 1);
    EXPECT_EQ(m["role"], i % 2 ? "assistant" : "user");
    if (i % 2) replies += m["text"].get<std::string>() + "\n";
  }
  for (const char* needle :
       {"# Заголовки", "\n## ", "\n### ", "\n- ", "\n  - ", "\n1. ", "\n- [x] ", "\n- [ ] ", "|----------------:|",
        "```python\n", "`fib(n)`", "](https://example.ru/details", "[1](https://ru.wikipedia.org/wiki/",
        "$x^2$", "\n$$\n", "\\(2\\pi r\\)", "\n\\[\n", "$5 and $10", "\n> ", "[^1]", "\n[^1]: ", "~~",
        "anna.smirnova@example.ru", " www.example.ru", DemoMarkdownChat::trigger})
    EXPECT_NE(replies.find(needle), std::string::npos) << needle;
  EXPECT_GT(state.messages[5]["text"].get<std::string>().size(), 6000u) << "the long code reply";
}

TEST(MarkdownSeedStream, LongReplyComesInSmallPieces) {
  const auto stream = vtest::demoMarkdownStream(DemoMarkdownChat::id, "Пришли ДЛИННЫЙ ОТВЕТ, пожалуйста");
  ASSERT_TRUE(stream);
  const QString text = QString::fromStdString(stream->text);
  EXPECT_GE(text.size(), 20000);
  EXPECT_LT(text.size(), 22000);
  for (const char* needle : {"\n## ", "| Показатель", "```python", "$$\n", "](https://ru.wikipedia.org/wiki/"})
    EXPECT_NE(stream->text.find(needle), std::string::npos) << needle;

  std::string joined;
  for (std::size_t i = 0; i < stream->deltas.size(); ++i) {
    const vtest::SseEvent& e = stream->deltas[i];
    ASSERT_EQ(e.event, "delta");
    const auto data = vtest::FakeJson::parse(e.data);
    const QString piece = QString::fromStdString(data["text"].get<std::string>());
    if (i + 1 < stream->deltas.size()) {
      EXPECT_GE(piece.size(), 20);
      EXPECT_LE(piece.size(), 41);  // one more to keep a surrogate pair whole
    }
    joined += data["text"].get<std::string>();
  }
  EXPECT_EQ(joined, stream->text);
  EXPECT_GT(stream->lasts.count(), 0);

  // A pair is never cut.
  const std::string emoji = std::string(19, 'a') + "\xF0\x9F\x98\x80" + std::string(40, 'b');
  std::string back;
  for (const auto& p : vtest::markdownPieces(emoji)) {
    EXPECT_FALSE(QString::fromStdString(p).back().isHighSurrogate());
    back += p;
  }
  EXPECT_EQ(back, emoji);

  EXPECT_FALSE(vtest::demoMarkdownStream("c1", "длинный ответ"));
  EXPECT_FALSE(vtest::demoMarkdownStream(DemoMarkdownChat::id, "короткий ответ"));
}
