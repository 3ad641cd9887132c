// The grant environment's defaults and small methods, and the live runner
// of outside commands.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "internal/grants/grants.h"
#include "internal/logx/logx.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

extern char** environ;

namespace grants {

namespace {

constexpr std::string_view kDefaultSudoers = "/etc/sudoers.d/velmora-agent";
constexpr size_t kClipBytes = 300;

std::string SelfExe() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string UserName(uid_t uid) {
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found || !pw.pw_name) return {};
  return pw.pw_name;
}

// Why a wait status is a failure, as Go's exec prints it; empty for exit 0.
std::string StatusText(int status, bool timedOut) {
  if (timedOut) return "signal: killed (time limit)";
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "signal: " + std::string(::strsignal(WTERMSIG(status)));
  return "unknown exit";
}

// A spawned child: its own process group, so that a kill reaches its children.
struct Child {
  pid_t pid = -1;
  bool waited = false;
  int status = 0;

  void Kill() const {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  void Reap() {
    if (pid <= 0 || waited) return;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    waited = true;
  }
  ~Child() {
    if (pid > 0 && !waited) {
      Kill();
      Reap();
    }
  }
};

util::Result<void> Spawn(const Cmd& cmd, int in, int out, bool group, Child& child) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.Name.c_str()));
  for (const std::string& a : cmd.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, cmd.Name.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return util::Error(util::Format("exec: %q: %s", cmd.Name, std::strerror(rc)));
  child.pid = pid;
  return util::Ok();
}

Ran Fail(const Cmd& cmd, const std::string& why, std::string output) {
  Ran r;
  r.Output = std::move(output);
  r.Err = util::Error(cmd.String() + ": " + why + ": " + Clip(r.Output));
  return r;
}

}  // namespace

std::string Cmd::String() const {
  std::string s = Name;
  for (const std::string& a : Args) s += " " + a;
  return std::string(util::TrimSpace(s));
}

std::string Clip(std::string_view text) {
  if (text.size() <= kClipBytes) return std::string(text);
  return std::string(text.substr(0, kClipBytes)) + "…";
}

Ran ExecRunner(std::stop_token stop, const Cmd& cmd) {
  using clock = std::chrono::steady_clock;
  const bool limited = cmd.Timeout.count() > 0;
  const auto end = clock::now() + cmd.Timeout;
  Child child;
  if (cmd.Inherit) {
    // The person at the terminal answers the program: same process group,
    // so that the terminal's keys reach it.
    if (auto r = Spawn(cmd, -1, -1, false, child); !r) return Ran{{}, r.error()};
    child.Reap();
    const std::string why = StatusText(child.status, false);
    if (why.empty()) return {};
    return Ran{{}, util::Error(cmd.String() + ": " + why)};
  }

  int outPipe[2], inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return Fail(cmd, std::strerror(errno), {});
  util::UniqueFd outRd(outPipe[0]), outWr(outPipe[1]);
  util::UniqueFd inRd, inWr;
  if (!cmd.Stdin.empty()) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return Fail(cmd, std::strerror(errno), {});
    inRd.reset(inPipe[0]);
    inWr.reset(inPipe[1]);
  }
  util::UniqueFd null;
  int in = inRd.get();
  if (in < 0) {
    null.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    in = null.get();
  }
  if (auto r = Spawn(cmd, in, outWr.get(), true, child); !r) return Fail(cmd, r.error().message(), {});
  outWr.reset();
  inRd.reset();
  null.reset();
  if (inWr) ::fcntl(inWr.get(), F_SETFL, O_NONBLOCK);

  std::string output;
  size_t fed = 0;
  bool timedOut = false, stopped = false;
  char buf[16384];
  while (outRd) {
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    int wait = 200;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
      if (left.count() <= 0) {
        timedOut = true;
        break;
      }
      wait = static_cast<int>(std::min<int64_t>(left.count(), wait));
    }
    pollfd fds[2] = {{outRd.get(), POLLIN, 0}, {inWr ? inWr.get() : -1, POLLOUT, 0}};
    const int n = ::poll(fds, inWr ? 2 : 1, wait);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (inWr && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::write(inWr.get(), cmd.Stdin.data() + fed, cmd.Stdin.size() - fed);
      if (w > 0) fed += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) inWr.reset();
      if (fed >= cmd.Stdin.size()) inWr.reset();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t r = ::read(outRd.get(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        outRd.reset();
        break;
      }
      // Past the cap the output is drained and dropped.
      if (output.size() < kMaxOutputBytes)
        output.append(buf, std::min(static_cast<size_t>(r), kMaxOutputBytes - output.size()));
    }
  }
  inWr.reset();
  if (timedOut || stopped) child.Kill();
  child.Reap();
  std::string trimmed(util::TrimSpace(output));
  if (stopped) return Fail(cmd, "context canceled", std::move(trimmed));
  const std::string why = StatusText(child.status, timedOut);
  if (why.empty()) return Ran{std::move(trimmed), std::nullopt};
  return Fail(cmd, why, std::move(trimmed));
}

PermAPI LivePerms() {
  PermAPI p;
  p.Forget = [](const std::string& name) { perms::Forget(name); };
  p.List = [] { return perms::List(); };
  p.Open = [](const std::string&) {};
  p.Request = [](const std::string& name) { return perms::Request(name); };
  return p;
}

std::string BundleOf(std::string_view exe) {
  constexpr std::string_view kMark = ".app/Contents/MacOS/";
  const size_t at = exe.find(kMark);
  if (at == std::string_view::npos) return {};
  return std::string(exe.substr(0, at + 4));
}

Env NewEnv(const config::Paths& paths) {
  Env env;
  env.OS = "linux";
  env.Euid = static_cast<int64_t>(::geteuid());
  env.User = UserName(::geteuid());
  env.Paths = paths;
  env.Exe = SelfExe();
  env.Bundle = BundleOf(env.Exe);
  env.Elevated = ::geteuid() == 0;
  env.Run = ExecRunner;
  env.Perms = LivePerms();
  env.SudoersPath = std::string(kDefaultSudoers);
  env.TempDir = std::filesystem::temp_directory_path().string();
  env.Log = [](const std::string& line) { logx::Info("%s", line); };
  // A copy of what the check needs: the record itself is copied freely.
  env.HasScreen = [os = env.OS, user = env.User, run = env.Run] {
    Env e;
    e.OS = os;
    e.User = user;
    e.Run = run;
    return e.screenPresent();
  };
  return env;
}

std::chrono::milliseconds Env::poll() const {
  return Poll.count() > 0 ? Poll : std::chrono::milliseconds(2000);
}

void Env::sleep(std::chrono::milliseconds d) const {
  if (Sleep) {
    Sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

int64_t Env::now() const { return Now ? Now() : static_cast<int64_t>(std::time(nullptr)); }

void Env::notify(const std::string& text) const {
  if (Notify) {
    Notify(text);
  } else {
    logf("notice: %s", text);
  }
}

Ran Env::run(std::stop_token stop, const Cmd& cmd) const {
  if (!Run) return Ran{{}, util::Error(cmd.String() + ": no runner")};
  return Run(std::move(stop), cmd);
}

bool Env::sudoOK(std::stop_token stop) const {
  return run(std::move(stop), Cmd{"sudo", {"-n", "true"}, "", false, std::chrono::seconds(10)}).ok();
}

std::string Env::sudoers() const {
  return SudoersPath.empty() ? std::string(kDefaultSudoers) : SudoersPath;
}

std::string Env::bundleOrExe() const { return Bundle.empty() ? Exe : Bundle; }

std::string Env::state(const std::string& name) const {
  if (name == "files" || name == "terminal" || name == "browser") return "granted";
  const auto applied = [&](const std::string& n) {
    const auto it = Applied.find(n);
    return it != Applied.end() && it->second;
  };
  if (name == "network") return applied("network") ? "granted" : "not_determined";
  std::string s = "unknown";
  if (Perms && Perms->List) {
    for (const perms::Perm& p : Perms->List()) {
      if (p.Name == name) s = p.State;
    }
  }
  if (s == "unknown" && applied(name)) return "granted";
  return s;
}

bool Env::screenPresent() const {
  if (OS != "darwin") return true;
  // Not tied to a caller: the check is short and ends on its own.
  const Ran r = run(std::stop_token(), Cmd{"/usr/bin/stat", {"-f", "%Su", "/dev/console"}, "",
                                          false, std::chrono::seconds(5)});
  return r.ok() && util::TrimSpace(r.Output) == User;
}

bool Env::adminGranted(std::stop_token stop) const {
  if (OS == "windows") return Elevated;
  if (OS == "darwin") return sudoOK(std::move(stop));
  if (Euid == 0) return true;
  const auto it = Applied.find("admin");
  if (it == Applied.end() || !it->second) return false;
  return sudoOK(std::move(stop));
}

}  // namespace grants
