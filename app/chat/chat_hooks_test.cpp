// The stand-ins of screens not built yet tell the user so instead of doing nothing.

#include "chat/chat_hooks.h"

#include <gtest/gtest.h>

#include "state/app_state_test_fixture.h"

namespace {

class NotBuiltYetTest : public apptest::AppStateTest {};

TEST_F(NotBuiltYetTest, EachStandInSaysWhatIsNotThereYet) {
  AppState& s = makeState();
  PanelsNotBuiltYet panels;
  const struct {
    std::function<void()> ask;
    const char* said;
  } cases[] = {
      {[&] { panels.openTerminal(nullptr, s, false); }, "Терминал — пока нет в этой версии"},
      {[&] { panels.openChatTasksSheet(nullptr, s); }, "Саммари задач чата — пока нет в этой версии"},
  };
  for (const auto& c : cases) {
    s.say(QStringLiteral("прежнее"));
    c.ask();
    EXPECT_EQ(s.notice, QString::fromUtf8(c.said));
    EXPECT_FALSE(s.noticeBad);
  }
}

}  // namespace
