#include "internal/pty/pty.h"

#include "internal/proc/proc.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace pty {
namespace {

using namespace std::chrono_literals;

// Everything the session prints until its end.
std::string Drain(Session& s) {
  std::string out;
  char buf[4096];
  while (true) {
    auto n = s.Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// Reads until `want` shows up or the output ends.
bool ReadUntil(Session& s, const std::string& want, std::string& out) {
  char buf[4096];
  while (out.find(want) == std::string::npos) {
    auto n = s.Read(buf, sizeof buf);
    if (!n || *n == 0) return false;
    out.append(buf, *n);
  }
  return true;
}

TEST(Pty, SizesNamesAndEnvironment) {
  struct {
    int c, r, wc, wr;
  } sizes[] = {{9, 2, 80, 24}, {0, 0, 80, 24}, {501, 201, 80, 24},
               {10, 3, 10, 3}, {500, 200, 500, 200}, {-4, -1, 80, 24}};
  for (const auto& s : sizes) EXPECT_EQ(Clamp(s.c, s.r), std::make_pair(s.wc, s.wr));
  EXPECT_EQ(ShellName({}), "");
  EXPECT_EQ(ShellName({"/usr/bin/Bash"}), "bash");
  EXPECT_EQ(ShellName({"C:\\Windows\\System32\\Cmd.EXE"}), "cmd");
  EXPECT_EQ(ShellName({std::string(60, 'z')}).size(), 40u);
  EXPECT_EQ(Env({"A=1", "TERM=dumb", "COLUMNS=132", "LINES=9", "COLORTERM=x", "B=2"}),
            (info::EnvList{"A=1", "B=2", "TERM=xterm-256color", "COLORTERM=truecolor"}));
  EXPECT_EQ(UserShell({"SHELL=/bin/sh"}), std::vector<std::string>{"/bin/sh"});
  EXPECT_EQ(UserShell({"SHELL=/no/such/shell"}).size(), 1u);
}

TEST(Pty, ShellOutputEndsWithItsExitCode) {
  auto s = Start({"/bin/sh", "-c", "printf hello; exit 7"}, {"PATH=/usr/bin:/bin"}, "/", 0, 0);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)->Note(), "");
  EXPECT_EQ((*s)->Name(), "sh");
  EXPECT_EQ(Drain(**s), "hello");
  EXPECT_EQ((*s)->Wait(), 7);
  (*s)->Resize(100, 30);  // after the end: nothing
  (*s)->Close();
  (*s)->Close();
}

TEST(Pty, ResizeReachesTheShell) {
  auto s = Start({"/bin/sh", "-c", "read x; stty size"}, {"PATH=/usr/bin:/bin"}, "/", 90, 30);
  ASSERT_TRUE(s);
  (*s)->Resize(120, 40);
  ASSERT_TRUE((*s)->Write("\r"));
  std::string out;
  EXPECT_TRUE(ReadUntil(**s, "40 120", out)) << out;
  EXPECT_EQ((*s)->Wait(), 0);
}

TEST(Pty, CloseEndsTheWholeSession) {
  auto s = Start({"/bin/sh", "-c", "sleep 600 & sleep 600"}, {"PATH=/usr/bin:/bin"}, "/", 0, 0);
  ASSERT_TRUE(s);
  const pid_t pid = (*s)->Pid();
  (*s)->Close();
  EXPECT_NE((*s)->Wait(), 0);
  // Nothing of its process group is left (zombies waiting for a reaper aside).
  // A killed process takes a moment to be gone.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (proc::GroupAlive(pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(proc::GroupAlive(pid));
}

TEST(Pty, AShellThatReadsNothingNeverBlocksTheWriter) {
  auto s = Start({"/bin/sh", "-c", "sleep 600"}, {"PATH=/usr/bin:/bin"}, "/", 0, 0);
  ASSERT_TRUE(s);
  const std::string block(65536, 'x');
  bool refused = false;
  for (int i = 0; i < 64 && !refused; ++i) refused = !(*s)->Write(block);
  EXPECT_TRUE(refused) << "the queue has a bound";
  (*s)->Close();
}

TEST(Pty, PipesWorkInLineModeWithANote) {
  auto s = StartPipes({"/bin/sh"}, {"PATH=/usr/bin:/bin"}, "/");
  ASSERT_TRUE(s);
  EXPECT_NE((*s)->Note(), "");
  (*s)->Resize(120, 40);
  ASSERT_TRUE((*s)->Write("echo hi-there\rexit 3\r"));
  EXPECT_EQ(Drain(**s), "hi-there\r\n");  // Enter became a line end
  EXPECT_EQ((*s)->Wait(), 3);
}

}  // namespace
}  // namespace pty
