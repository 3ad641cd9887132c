// The chat's panels open what the session's wiring holds; an unwired one is a
// soft check, not a quiet stand-in.

#include "chat/chat_hooks.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
