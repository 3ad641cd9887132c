#include "internal/pty/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/proc/proc.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace pty {

namespace {

using namespace std::chrono_literals;

// Every process of the session `sid` (field 6 of /proc/<pid>/stat).
std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    auto stat = util::ReadFile("/proc/" + std::string(e->d_name) + "/stat", 4096);
    if (!stat) continue;
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    // state ppid pgrp session
    std::vector<std::string> f;
    for (const char ch : std::string_view(*stat).substr(close + 1)) {
      if (ch == ' ') {
        f.emplace_back();
      } else if (!f.empty()) {
        f.back() += ch;
      }
      if (f.size() > 5) break;
    }
    // state, ppid, pgrp, session
    if (f.size() < 4) continue;
    if (std::strtol(f[3].c_str(), nullptr, 10) == sid) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

void SignalSession(pid_t sid, int sig) {
  if (sid < 5) return;
  for (const pid_t p : SessionMembers(sid)) ::kill(p, sig);
}

int CodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The program's path on the environment's PATH; the name itself when it
// holds a "/".
std::string Find(const std::string& name, const info::EnvList& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = info::Getenv(env, "PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      const std::string cand = dir + "/" + name;
      if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    start = end + 1;
  }
  return {};
}

// The parts of a session that do not depend on how the shell is attached:
// the exit watcher, the input writer and its queue, and the ending.
class Base : public Session {
 public:
  ~Base() override = default;

  std::string Name() const override { return name_; }
  pid_t Pid() const override { return pid_; }

  int Wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return code_;
  }

  util::Result<size_t> Write(std::string_view bytes) override {
    std::string data = Translate(bytes);
    std::lock_guard lock(mu_);
    if (closing_ || done_) return util::SysError(EPIPE);
    if (queued_ + data.size() > kMaxQueued) return util::Error("input queue full");
    queued_ += data.size();
    queue_.push_back(std::move(data));
    cv_.notify_all();
    return bytes.size();
  }

  void Close() override {
    std::call_once(once_, [&] {
      {
        std::lock_guard lock(mu_);
        closing_ = true;
        cv_.notify_all();
      }
      SignalSession(pid_, SIGHUP);
      proc::KillGroup(pid_, false);
      {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 1s, [&] { return done_; });
      }
      SignalSession(pid_, SIGKILL);
      proc::KillGroup(pid_, true);
      if (watcher_.joinable()) watcher_.join();
      if (writer_.joinable()) writer_.join();
      Closed();
    });
  }

 protected:
  // What a write becomes on its way to the shell.
  virtual std::string Translate(std::string_view bytes) { return std::string(bytes); }
  // Called once the shell and both tasks are gone.
  virtual void Closed() = 0;

  // Starts the watcher of `pid` and the writer into `in` (non-blocking).
  void Begin(pid_t pid, int in, std::string name) {
    pid_ = pid;
    in_ = in;
    name_ = std::move(name);
    watcher_ = std::thread([this] {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(pid_, &status, 0);
      } while (r < 0 && errno == EINTR);
      std::lock_guard lock(mu_);
      code_ = r == pid_ ? CodeOf(status) : -1;
      done_ = true;
      cv_.notify_all();
      Ended();
    });
    writer_ = std::thread([this] { WriteLoop(); });
  }
  // Called under the lock when the shell has exited.
  virtual void Ended() {}

  bool Done() {
    std::lock_guard lock(mu_);
    return done_ || closing_;
  }
  bool Exited() {
    std::lock_guard lock(mu_);
    return done_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool closing_ = false;

 private:
  void WriteLoop() {
    while (true) {
      std::string chunk;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || done_ || closing_; });
        if (done_ || closing_) return;
        chunk = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= chunk.size();
      }
      std::string_view rest = chunk;
      while (!rest.empty()) {
        const ssize_t n = ::write(in_, rest.data(), rest.size());
        if (n > 0) {
          rest.remove_prefix(static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;  // the shell's side is gone
        pollfd p{in_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        if (Done()) return;
      }
    }
  }

  pid_t pid_ = 0;
  int in_ = -1;
  std::string name_;
  int code_ = -1;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  std::once_flag once_;
  std::thread watcher_, writer_;
};

// Reads a non-blocking descriptor until the shell has exited and nothing is
// left; EIO (the terminal's other side closed) is the end too.
util::Result<size_t> ReadUntilEnd(int fd, char* buf, size_t n, const std::function<bool()>& over) {
  while (true) {
    const bool last = over();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, last ? 0 : 100);
    if (ready > 0) {
      const ssize_t r = ::read(fd, buf, n);
      if (r > 0) return static_cast<size_t>(r);
      if (r == 0 || errno == EIO) return size_t{0};
      if (errno == EINTR || errno == EAGAIN) continue;
      return util::SysError("read", "", errno);
    }
    if (ready < 0 && errno != EINTR) return util::SysError("poll", "", errno);
    if (last) return size_t{0};
  }
}

class PtySession final : public Base {
 public:
  PtySession(util::UniqueFd master) : master_(std::move(master)) {}
  ~PtySession() override { Close(); }

  void Start(pid_t pid, std::string name) { Begin(pid, master_.get(), std::move(name)); }

  std::string Note() const override { return {}; }

  util::Result<size_t> Read(char* buf, size_t n) override {
    return ReadUntilEnd(master_.get(), buf, n, [this] { return Done(); });
  }

  void Resize(int cols, int rows) override {
    std::lock_guard lock(mu_);
    if (done_ || closing_) return;
    const auto [c, r] = Clamp(cols, rows);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(c);
    ws.ws_row = static_cast<unsigned short>(r);
    ::ioctl(master_.get(), TIOCSWINSZ, &ws);
  }

 protected:
  void Closed() override { master_.reset(); }

 private:
  util::UniqueFd master_;
};

class PipeSession final : public Base {
 public:
  PipeSession(util::UniqueFd in, util::UniqueFd out) : in_(std::move(in)), out_(std::move(out)) {}
  ~PipeSession() override { Close(); }

  void Start(pid_t pid, std::string name) { Begin(pid, in_.get(), std::move(name)); }

  std::string Note() const override {
    return "Псевдотерминал недоступен: простой режим оболочки без терминала "
           "(без цвета и полноэкранных программ).\r\n";
  }

  util::Result<size_t> Read(char* buf, size_t n) override {
    return ReadUntilEnd(out_.get(), buf, n, [this] { return Done(); });
  }

  void Resize(int, int) override {}

 protected:
  std::string Translate(std::string_view bytes) override {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
      out += c;
      if (c == '\r') out += '\n';
    }
    return out;
  }
  void Closed() override {
    in_.reset();
    out_.reset();
  }

 private:
  util::UniqueFd in_, out_;
};

// argv and envp as the exec call takes them, built before the fork.
struct ExecArgs {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  void Seal() {
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) {
      if (e.find('\0') == std::string::npos) envp.push_back(e.data());
    }
    envp.push_back(nullptr);
  }
};

}  // namespace

std::pair<int, int> Clamp(int cols, int rows) {
  if (cols < 10 || cols > 500) cols = 80;
  if (rows < 3 || rows > 200) rows = 24;
  return {cols, rows};
}

std::vector<std::string> UserShell(const info::EnvList& env) {
  std::string shell = info::Getenv(env, "SHELL");
  if (shell.empty() || ::access(shell.c_str(), X_OK) != 0) {
    shell.clear();
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_shell &&
        ::access(found->pw_shell, X_OK) == 0)
      shell = found->pw_shell;
  }
  if (shell.empty()) shell = "/bin/bash";
  return {shell};
}

std::string ShellName(const std::vector<std::string>& argv) {
  if (argv.empty()) return {};
  std::string name = argv[0];
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
    name = name.substr(slash + 1);
  name = util::ToLower(name);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name.size() > 40) name.resize(40);
  return name;
}

info::EnvList Env(const info::EnvList& env) {
  info::EnvList out;
  for (const std::string& e : env) {
    if (e.starts_with("TERM=") || e.starts_with("COLORTERM=") || e.starts_with("LINES=") ||
        e.starts_with("COLUMNS="))
      continue;
    out.push_back(e);
  }
  out.push_back("TERM=xterm-256color");
  out.push_back("COLORTERM=truecolor");
  return out;
}

util::Result<std::unique_ptr<Session>> Start(std::vector<std::string> argv, info::EnvList env,
                                             std::string dir, int cols, int rows) {
  if (argv.empty()) argv = UserShell(env);
  util::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return StartPipes(std::move(argv), std::move(env), std::move(dir));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return util::SysError("open a terminal", "", errno);
  char slave[128];
  if (::ptsname_r(master.get(), slave, sizeof slave) != 0)
    return util::SysError("open a terminal", "", errno);
  const auto [c, r] = Clamp(cols, rows);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(c);
  ws.ws_row = static_cast<unsigned short>(r);
  ::ioctl(master.get(), TIOCSWINSZ, &ws);

  const std::string path = Find(argv[0], env);
  if (path.empty()) return util::SysError("start", argv[0], ENOENT);
  ExecArgs x;
  x.args = argv;
  x.env = Env(env);
  x.Seal();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return util::SysError("fork", "", e);
  }
  if (pid == 0) {
    // Only calls that are safe after a fork from here on.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    int err = 0;
    if (::setsid() < 0) err = errno;
    int tty = err ? -1 : ::open(slave, O_RDWR);
    if (!err && tty < 0) err = errno;
    if (!err && ::ioctl(tty, TIOCSCTTY, 0) < 0) err = errno;
    if (!err && (::dup2(tty, 0) < 0 || ::dup2(tty, 1) < 0 || ::dup2(tty, 2) < 0)) err = errno;
    if (!err && !dir.empty() && ::chdir(dir.c_str()) < 0) err = errno;
    if (!err) {
      if (tty > 2) ::close(tty);
      ::execve(path.c_str(), x.argv.data(), x.envp.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int childErr = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == sizeof childErr) {
    int status;
    ::waitpid(pid, &status, 0);
    return util::SysError("start", path, childErr);
  }
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  auto s = std::make_unique<PtySession>(std::move(master));
  s->Start(pid, ShellName(argv));
  return std::unique_ptr<Session>(std::move(s));
}

util::Result<std::unique_ptr<Session>> StartPipes(std::vector<std::string> argv,
                                                  info::EnvList env, std::string dir) {
  if (argv.empty()) argv = UserShell(env);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return util::SysError("pipe", "", e);
  }
  util::UniqueFd inR(in[0]), inW(in[1]), outR(out[0]), outW(out[1]);
  proc::Cmd cmd;
  cmd.Args = argv;
  cmd.Env = Env(env);
  cmd.Dir = dir;
  cmd.Stdin = inR.get();
  cmd.Stdout = outW.get();
  cmd.Stderr = outW.get();
  cmd.NewSession = true;
  if (auto r = cmd.Start(); !r) return r.error();
  inR.reset();
  outW.reset();
  ::fcntl(inW.get(), F_SETFL, ::fcntl(inW.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(outR.get(), F_SETFL, ::fcntl(outR.get(), F_GETFL) | O_NONBLOCK);
  auto s = std::make_unique<PipeSession>(std::move(inW), std::move(outR));
  s->Start(cmd.Pid(), ShellName(argv));
  return std::unique_ptr<Session>(std::move(s));
}

}  // namespace pty
