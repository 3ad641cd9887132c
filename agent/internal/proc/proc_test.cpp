#include "internal/proc/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "internal/util/base64.h"
#include "internal/util/strings.h"

namespace proc {
namespace {

// UTF-8 of UTF-16LE bytes.
std::string FromUtf16LE(const std::string& b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const char32_t lo =
          static_cast<unsigned char>(b[i + 2]) | (static_cast<unsigned char>(b[i + 3]) << 8);
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    util::AppendRune(out, u);
  }
  return out;
}

TEST(PowerShellArgv, EncodesTheScriptWithThePreamble) {
  const std::string script = "Write-Output \"$env:VELMORA_TEXT\" 'кавычки' $x 😀";
  const auto argv = PowerShellArgv(script);
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
            (std::vector<std::string>{"powershell.exe", "-NoLogo", "-NoProfile", "-NonInteractive",
                                      "-ExecutionPolicy", "Bypass", "-EncodedCommand"}));
  auto bytes = util::Base64Decode(argv[7], util::B64::kStd);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(FromUtf16LE(*bytes),
            "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; $OutputEncoding = "
            "[System.Text.Encoding]::UTF8; $ProgressPreference = 'SilentlyContinue'\n" +
                script);
}

TEST(Cmd, ExitCodes) {
  Cmd ok;
  ok.Args = ShellArgv("exit 3");
  EXPECT_EQ(ExitCode(ok), -1);  // not started
  ASSERT_TRUE(ok.Start());
  ASSERT_TRUE(ok.Wait());
  EXPECT_EQ(ExitCode(ok), 3);

  Cmd killed;
  killed.Args = {"sleep", "30"};
  ASSERT_TRUE(killed.Start());
  ::kill(killed.Pid(), SIGKILL);
  ASSERT_TRUE(killed.Wait());
  EXPECT_EQ(ExitCode(killed), -1);

  Cmd missing;
  missing.Args = {"velmora-no-such-program"};
  auto r = missing.Start();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(std::errc::no_such_file_or_directory)) << r.error().message();
}

TEST(Cmd, EnvironmentFolderAndOutput) {
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  Cmd c;
  c.Args = {"/bin/sh", "-c", "printf '%s|%s' \"$A\" \"$(pwd)\""};
  c.Env = std::vector<std::string>{"A=1 2"};
  c.Dir = "/tmp";
  c.Stdout = pipefd[1];
  ASSERT_TRUE(c.Start());
  ::close(pipefd[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(pipefd[0]);
  ASSERT_TRUE(c.Wait());
  EXPECT_EQ(out, "1 2|/tmp");
}

// Waits up to ten seconds for the condition.
template <class F>
bool Eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

TEST(KillGroup, EndsADetachedTree) {
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  Cmd c;
  // A child in a session of its own, with a grandchild that leaves its group.
  c.Args = ShellArgv("sleep 60 & setsid sleep 60 & echo $!; wait");
  c.Stdout = pipefd[1];
  Detach(c);
  ASSERT_TRUE(c.Start());
  ::close(pipefd[1]);
  char buf[32] = {};
  ASSERT_GT(::read(pipefd[0], buf, sizeof buf - 1), 0);
  ::close(pipefd[0]);
  const pid_t escaped = std::atoi(buf);
  ASSERT_GT(escaped, 0);
  EXPECT_EQ(::getpgid(c.Pid()), c.Pid());  // leads its own group
  EXPECT_EQ(::getsid(c.Pid()), c.Pid());
  EXPECT_TRUE(GroupAlive(c.Pid()));

  KillGroup(c.Pid(), true);
  ASSERT_TRUE(c.Wait());
  EXPECT_EQ(ExitCode(c), -1);
  EXPECT_TRUE(Eventually([&] { return !GroupAlive(c.Pid()); }));
  // A zombie until the system reaps it, but no longer running.
  EXPECT_TRUE(Eventually([&] { return !GroupAlive(escaped); }));
}

TEST(KillGroup, SmallIdsAndGentleEnd) {
  KillGroup(4, true);  // never touches system processes
  KillGroup(0, true);
  EXPECT_FALSE(GroupAlive(4));
  EXPECT_FALSE(GroupAlive(1));

  Cmd c;
  c.Args = {"sleep", "60"};
  Detach(c);
  ASSERT_TRUE(c.Start());
  KillGroup(c.Pid(), false);
  ASSERT_TRUE(c.Wait());
  ASSERT_TRUE(c.Status());
  EXPECT_TRUE(WIFSIGNALED(*c.Status()));
  EXPECT_EQ(WTERMSIG(*c.Status()), SIGTERM);
  EXPECT_FALSE(GroupAlive(c.Pid()));
}

TEST(BootTime, IsKnownAndInThePast) {
  const auto boot = BootTime();
  ASSERT_TRUE(boot);
  EXPECT_LT(*boot, std::chrono::system_clock::now());
  EXPECT_EQ(*BootTime(), *boot);  // stable between calls
}

}  // namespace
}  // namespace proc
