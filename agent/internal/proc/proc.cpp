#include "internal/proc/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "internal/util/base64.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

extern char** environ;

namespace proc {

namespace {

constexpr std::string_view kPowerShellPreamble =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; $OutputEncoding = "
    "[System.Text.Encoding]::UTF8; $ProgressPreference = 'SilentlyContinue'\n";

// UTF-16 little-endian of a UTF-8 text (invalid bytes become U+FFFD).
std::string Utf16LE(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  const auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    const util::Rune d = util::DecodeRune(s, i);
    i += d.width;
    if (d.r >= 0x10000) {
      const uint32_t v = d.r - 0x10000;
      unit(0xD800 | (v >> 10));
      unit(0xDC00 | (v & 0x3FF));
    } else {
      unit(d.r);
    }
  }
  return out;
}

// The state letter and process group of /proc/<pid>/stat.
struct StatLine {
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

std::optional<StatLine> ReadStat(pid_t pid) {
  auto data = util::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!data) return std::nullopt;
  // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
  const size_t close = data->rfind(')');
  if (close == std::string::npos || close + 2 >= data->size()) return std::nullopt;
  StatLine st;
  long ppid = 0, pgrp = 0;
  if (std::sscanf(data->c_str() + close + 2, "%c %ld %ld", &st.state, &ppid, &pgrp) != 3)
    return std::nullopt;
  st.ppid = static_cast<pid_t>(ppid);
  st.pgrp = static_cast<pid_t>(pgrp);
  return st;
}

// Every process of the system with its stat line.
std::map<pid_t, StatLine> AllProcesses() {
  std::map<pid_t, StatLine> all;
  DIR* dir = ::opendir("/proc");
  if (!dir) return all;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto st = ReadStat(static_cast<pid_t>(pid))) all[static_cast<pid_t>(pid)] = *st;
  }
  ::closedir(dir);
  return all;
}

bool Running(char state) { return state != 0 && state != 'Z' && state != 'X'; }

}  // namespace

std::vector<std::string> PowerShellArgv(std::string_view script) {
  std::string text(kPowerShellPreamble);
  text += script;
  return {"powershell.exe",   "-NoLogo",
          "-NoProfile",       "-NonInteractive",
          "-ExecutionPolicy", "Bypass",
          "-EncodedCommand",  util::Base64Encode(Utf16LE(text), util::B64::kStd)};
}

std::vector<std::string> ShellArgv(std::string_view command) {
  const char* shell = ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh";
  return {shell, "-c", std::string(command)};
}

util::Result<void> Cmd::Start() {
  if (Args.empty()) return util::Error("exec: no command");
  if (pid_ != 0) return util::Error("exec: already started");

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  const int fds[3] = {Stdin, Stdout, Stderr};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Copies above every target first, so that no mapping overwrites the
  // source of another.
  std::vector<int> high;
  for (const auto& [from, to] : Extra) {
    const int h = ::fcntl(from, F_DUPFD_CLOEXEC, 256);
    if (h < 0) {
      for (int fd : high) ::close(fd);
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return util::SysError("exec", "dup", errno);
    }
    high.push_back(h);
    posix_spawn_file_actions_adddup2(&actions, h, to);
  }
  if (!Dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, Dir.c_str());

  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  if (NewSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (NewGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (std::string& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (Env) {
    for (std::string& e : *Env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  const int err =
      ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), Env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int fd : high) ::close(fd);
  if (err != 0) return util::SysError("exec", util::Quote(Args[0]), err);
  pid_ = pid;
  return util::Ok();
}

util::Result<void> Cmd::Wait() {
  if (pid_ == 0) return util::Error("exec: not started");
  if (status_) return util::Error("exec: Wait was already called");
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) == pid_) break;
    if (errno != EINTR) return util::SysError("wait", "", errno);
  }
  status_ = status;
  return util::Ok();
}

void Detach(Cmd& cmd) { cmd.NewSession = true; }

void KillGroup(pid_t pid, bool force) {
  if (pid < 5) return;
  const int sig = force ? SIGKILL : SIGTERM;
  // The tree by parent links, taken before any signal changes it.
  std::set<pid_t> tree{pid};
  const auto all = AllProcesses();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [p, st] : all) {
      if (!tree.contains(p) && tree.contains(st.ppid)) grew = tree.insert(p).second || grew;
    }
  }
  ::kill(-pid, sig);  // the process group, when the process leads one
  for (pid_t p : tree) ::kill(p, sig);
}

void KillMarked(std::string_view entry) {
  if (entry.find('=') == std::string_view::npos) return;
  const pid_t self = ::getpid();
  for (const auto& [pid, st] : AllProcesses()) {
    if (pid < 5 || pid == self || !Running(st.state)) continue;
    auto env = util::ReadFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    if (!env) continue;
    for (size_t at = 0; at < env->size();) {
      size_t end = env->find('\0', at);
      if (end == std::string::npos) end = env->size();
      if (std::string_view(*env).substr(at, end - at) == entry) {
        ::kill(pid, SIGKILL);
        break;
      }
      at = end + 1;
    }
  }
}

bool GroupAlive(pid_t pid) {
  if (pid <= 4) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH && ::kill(-pid, 0) != 0 && errno == ESRCH) return false;
  if (auto st = ReadStat(pid); st && Running(st->state)) return true;
  for (const auto& [p, st] : AllProcesses()) {
    if (st.pgrp == pid && Running(st.state)) return true;
  }
  return false;
}

std::optional<std::chrono::system_clock::time_point> BootTime() {
  // "btime" of /proc/stat is fixed for the life of the system; the uptime
  // clock is the fallback.
  if (auto data = util::ReadFile("/proc/stat")) {
    const size_t at = data->find("\nbtime ");
    if (at != std::string::npos) {
      const long long secs = std::atoll(data->c_str() + at + 7);
      if (secs > 0) return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
    }
  }
  timespec up{};
  if (::clock_gettime(CLOCK_BOOTTIME, &up) != 0 || (up.tv_sec == 0 && up.tv_nsec == 0))
    return std::nullopt;
  return std::chrono::system_clock::now() -
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::seconds(up.tv_sec) + std::chrono::nanoseconds(up.tv_nsec));
}

int ExitCode(const Cmd& cmd) {
  const auto status = cmd.Status();
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

std::pair<int, std::string> Output(std::vector<std::string> args,
                                   std::optional<std::vector<std::string>> env, size_t limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, ""};
  util::UniqueFd rd(fds[0]), wr(fds[1]);
  Cmd cmd;
  cmd.Args = std::move(args);
  cmd.Env = std::move(env);
  cmd.Stdout = wr.get();
  if (!cmd.Start()) return {-1, ""};
  wr.reset();
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(rd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < limit) out.append(buf, std::min(static_cast<size_t>(n), limit - out.size()));
  }
  if (!cmd.Wait()) return {-1, out};
  return {ExitCode(cmd), out};
}

}  // namespace proc
