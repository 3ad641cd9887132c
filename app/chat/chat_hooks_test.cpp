// The chat's panels open what the session's wiring holds; an unwired one is a
// soft check, not a quiet stand-in.

#include "chat/chat_hooks.h"

#include <gtest/gtest.h>

#include <vector>

#include "chat/chat_state.h"
#include "chat/chat_test_hooks.h"
#include "core/failures.h"
#include "reply/reply_registry.h"
#include "state/app_state_test_fixture.h"
#include "terminal/terminal_entry.h"

namespace {

class ChatPanelsTest : public apptest::AppStateTest {};

std::vector<QString> failedChecks;
void recordCheck(const char* expr, const char*, int) { failedChecks.push_back(QString::fromLatin1(expr)); }
void failTheTest(const char* expr, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "check failed: " << expr;
}

int tasksOpened = 0;
void openTasks(QWidget*, AppState&) { ++tasksOpened; }

TEST_F(ChatPanelsTest, OpensTheWiredTerminalAndTaskSummary) {
  std::vector<bool> terminals;
  wiring->fill<terminal::TerminalEntry>().open = [&](QWidget*, LiveFace, bool sandbox) {
    terminals.push_back(sandbox);
  };
  wiring->fill<rich::ReplyRegistry>().extras.openChatTasks = &openTasks;
  AppState& s = makeState();
  ChatPanels panels;
  tasksOpened = 0;
  panels.openTerminal(nullptr, s, true);
  panels.openTerminal(nullptr, s, false);
  panels.openChatTasksSheet(nullptr, s);
  EXPECT_EQ(terminals, (std::vector<bool>{true, false}));
  EXPECT_EQ(tasksOpened, 1);
  EXPECT_TRUE(s.notice.isEmpty()) << "nothing says a screen is missing";
}

TEST_F(ChatPanelsTest, AnUnwiredPanelIsASoftCheck) {
  wiring->fill<rich::ReplyRegistry>();
  AppState& s = makeState();
  ChatPanels panels;
  failedChecks.clear();
  setSoftCheckHandler(recordCheck);
  panels.openTerminal(nullptr, s, false);
  panels.openChatTasksSheet(nullptr, s);
  setSoftCheckHandler(failTheTest);
  EXPECT_EQ(failedChecks, (std::vector<QString>{"the face is wired: terminal.entry", "open", "open"}));
  EXPECT_TRUE(s.notice.isEmpty());
}

// A chat screen is made only with every hook, from the wiring's chat screen parts.
TEST_F(ChatPanelsTest, AChatScreenWithoutTheWiringsHooksIsFatal) {
  AppState& s = makeState();
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(makeChatPage(Chat{.state = &s}, nullptr), "needs the chat screen parts of the state's wiring");
  ChatHooks partial = chattest::testHooks();
  partial.sharing.reset();
  partial.live.reset();
  EXPECT_DEATH(ChatState(Chat{.state = &s}, partial), "missing: sharing live");
  GTEST_FLAG_SET(death_test_style, style);
  chattest::fillChatScreenParts(*wiring);
  const ChatPage made = makeChatPage(Chat{.state = &s}, nullptr);
  EXPECT_EQ(made.page, made.screen);
  EXPECT_EQ(made.screen->hooks().missing(), QStringList());
  delete made.page;
}

}  // namespace
