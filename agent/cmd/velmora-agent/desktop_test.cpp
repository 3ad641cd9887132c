// The program started from the desktop: zenity dialogs on a private X
// server, answered with xdotool as a person would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/config/credentials.h"
#include "internal/info/env.h"
#include "internal/lock/lock.h"
#include "internal/proc/proc.h"
#include "internal/testutil/link_server.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/strings.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "kv_enrolment_token_0042";

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Slurp(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class Desktop {
 public:
  explicit Desktop(const testutil::TempDir& home) : home_(home) {}
  ~Desktop() {
    if (xvfb_.Pid() > 0) {
      ::kill(xvfb_.Pid(), SIGTERM);
      (void)xvfb_.Wait();
    }
  }

  // The process id an X lock file names, or 0.
  static pid_t LockPid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return in ? pid_t(pid) : 0;
  }

  // An X server on the first free display from :57.
  bool Start() {
    for (int n = 57; n < 120; ++n) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(sock) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      // -noreset: between two dialogs no client is left, and a server that
      // resets then turns the next dialog away ("cannot open display").
      xvfb_.Args = {"Xvfb", display_, "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
      if (!xvfb_.Start()) return false;
      // Another server may take the number between the check and the start:
      // the display is ours only when its lock names our server.
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const auto end = std::chrono::steady_clock::now() + 20s;
      bool lost = false;
      while (!(std::filesystem::exists(sock) && LockPid(lock) == xvfb_.Pid())) {
        int st = 0;
        if (::waitpid(xvfb_.Pid(), &st, WNOHANG) == xvfb_.Pid()) {
          lost = true;
          break;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
      }
      if (!lost) return true;
      xvfb_ = proc::Cmd{};
    }
    return false;
  }

  // The environment of a person's session on that display, in a fresh home.
  info::EnvList Env() const {
    info::EnvList env;
    for (const std::string& e : info::Environ()) {
      if (e.starts_with("XDG_") || e.starts_with("DBUS_") || e.starts_with("VELMORA_") ||
          e.starts_with("DISPLAY=") || e.starts_with("WAYLAND_"))
        continue;
      env.push_back(e);
    }
    env = info::Setenv(env, "HOME", home_.path());
    env = info::Setenv(env, "NO_AT_BRIDGE", "1");
    return info::Setenv(env, "DISPLAY", display_);
  }

  // A tool's output; empty when it fails.
  std::string Tool(std::vector<std::string> args) const {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "";
    proc::Cmd cmd;
    cmd.Args = std::move(args);
    cmd.Env = Env();
    cmd.Stdout = fds[1];
    if (!cmd.Start()) {
      ::close(fds[0]);
      ::close(fds[1]);
      return "";
    }
    ::close(fds[1]);
    std::string out = Slurp(fds[0]);
    ::close(fds[0]);
    if (!cmd.Wait() || proc::ExitCode(cmd) != 0) return "";
    return out;
  }

  // A shown dialog window of another zenity than `old` (X reuses window ids
  // from one client to the next, so the process tells them apart).
  struct Win {
    std::string id, pid;
  };
  // Waits while `program` runs (a busy machine can take long to show a
  // dialog); the bound only keeps a stuck run inside the suite's limit.
  Win Window(const Win& old, pid_t program) const {
    const auto end = std::chrono::steady_clock::now() + 240s;
    while (Running(program) && std::chrono::steady_clock::now() < end) {
      std::istringstream ids(
          Tool({"xdotool", "search", "--onlyvisible", "--name", "^Velmora Agent$"}));
      for (std::string id; ids >> id;) {
        const std::string pid(util::TrimSpace(Tool({"xdotool", "getwindowpid", id})));
        if (!pid.empty() && pid != old.pid) return {id, pid};
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  // Whether a started process still runs (not ended, not a zombie).
  static bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  void Shot(const std::string& name) const {
    const std::string dir = VELMORA_ARTIFACTS_DIR;
    std::filesystem::create_directories(dir);
    // Let the window draw itself before it is taken.
    std::this_thread::sleep_for(300ms);
    Tool({"import", "-window", "root", dir + "/" + name + ".png"});
  }

  void Answer(const std::string& window, const std::string& text) const {
    // Without a window manager the focus is given by hand, and taken only
    // once the window is up.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      Tool({"xdotool", "windowfocus", "--sync", window});
      if (std::string(util::TrimSpace(Tool({"xdotool", "getwindowfocus"}))) == window) break;
      std::this_thread::sleep_for(50ms);
    }
    if (!text.empty()) {
      Tool({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
      Tool({"xdotool", "type", "--delay", "15", text});
    }
    Tool({"xdotool", "key", "Return"});
  }

 private:
  const testutil::TempDir& home_;
  std::string display_;
  proc::Cmd xvfb_;
};

TEST(DesktopMode, FirstStartAsksForAddressAndTokenAndInstalls) {
  for (const char* tool : {"zenity", "Xvfb", "xdotool", "import"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " missing";
  }
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Desktop desk(home);
  ASSERT_TRUE(desk.Start());

  proc::Cmd agent;
  agent.Args = {VELMORA_AGENT_EXE};  // no arguments and no terminal: the desktop mode
  agent.Env = desk.Env();
  const int err_fd =
      ::open((home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  agent.Stderr = err_fd;
  ASSERT_TRUE(agent.Start());
  ::close(err_fd);
  // On an early return the program and its dialog go too.
  struct Reap {
    proc::Cmd& cmd;
    ~Reap() {
      if (!cmd.Status()) {
        proc::KillGroup(cmd.Pid(), true);
        (void)cmd.Wait();
      }
    }
  } reap{agent};

  const Desktop::Win address = desk.Window({}, agent.Pid());
  ASSERT_FALSE(address.id.empty()) << "no address dialog; the agent said: " << ReadAll(home / "stderr.txt");
  desk.Shot("desktop-address");
  desk.Answer(address.id, server.Address());

  const Desktop::Win token = desk.Window(address, agent.Pid());
  ASSERT_FALSE(token.id.empty()) << "no token dialog; the agent said: " << ReadAll(home / "stderr.txt");
  desk.Shot("desktop-token");
  desk.Answer(token.id, std::string("  ") + kToken + " ");  // blanks around are dropped

  const Desktop::Win done = desk.Window(token, agent.Pid());
  ASSERT_FALSE(done.id.empty()) << "no final dialog; the agent said: " << ReadAll(home / "stderr.txt");
  desk.Shot("desktop-done");
  EXPECT_TRUE(std::filesystem::exists(home / ".config/autostart/velmora-agent.desktop"));
  EXPECT_TRUE(config::HasCredentials(home / ".config/velmora-agent/token"));
  auto c0 = server.Conn(0, 10s);
  ASSERT_TRUE(c0);
  desk.Answer(done.id, "");
  ASSERT_TRUE(agent.Wait());
  EXPECT_EQ(proc::ExitCode(agent), 0);

  // A later start shows the status with its buttons; Enter is "Готово".
  proc::Cmd again;
  again.Args = {VELMORA_AGENT_EXE};
  again.Env = desk.Env();
  const int again_err =
      ::open((home / "stderr-again.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  again.Stderr = again_err;
  ASSERT_TRUE(again.Start());
  ::close(again_err);
  struct Reap again_reap {
    again
  };
  const Desktop::Win status = desk.Window(done, again.Pid());
  ASSERT_FALSE(status.id.empty()) << "no status dialog; the agent said: " << ReadAll(home / "stderr-again.txt");
  desk.Shot("desktop-status");
  // The report speaks the dialog's language and sends nobody to a terminal.
  std::string shown = ReadAll("/proc/" + status.pid + "/cmdline");
  std::replace(shown.begin(), shown.end(), '\0', '\n');
  EXPECT_NE(shown.find("\n--text=Velmora Agent "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nАгент работает"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nСвязь с сервером есть с "), std::string::npos) << shown;
  for (const char* english : {"Service:", "Link:", "Grants:", "velmora-agent ", "Permissions"}) {
    EXPECT_EQ(shown.find(english), std::string::npos) << english << " in " << shown;
  }
  desk.Answer(status.id, "");
  ASSERT_TRUE(again.Wait());
  EXPECT_EQ(proc::ExitCode(again), 0);

  // Removed again, with the agent it started.
  const pid_t pid = lock::Holder(home / ".local/state/velmora-agent/agent.lock");
  proc::Cmd un;
  un.Args = {VELMORA_AGENT_EXE, "uninstall", "--purge"};
  un.Env = desk.Env();
  ASSERT_TRUE(un.Start());
  ASSERT_TRUE(un.Wait());
  EXPECT_EQ(proc::ExitCode(un), 0);
  if (pid > 0) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (proc::GroupAlive(pid) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(proc::GroupAlive(pid));
  }
}

}  // namespace
