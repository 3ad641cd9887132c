// The changing operations write, put and edit, opening a file, and run.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/bridge/files.h"
#include "internal/bridge/ops.h"
#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/stream/stream.h"
#include "internal/util/base64.h"
#include "internal/util/fs.h"

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStdoutTail = 200000;
constexpr size_t kStderrTail = 50000;
constexpr auto kPipeWait = std::chrono::seconds(10);
constexpr int64_t kRunDefault = 120, kRunMax = 1800;

const std::string* Text(const Json& req, std::string_view key) {
  if (!req.is_object()) return nullptr;
  const auto it = req.find(key);
  return it != req.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

util::Result<Json> Store(const paths::Root& root, const std::string& rel, std::string_view data) {
  if (rel == ".") return paths::Refused("not a file path");
  if (auto r = paths::WriteFileAtomic(root, rel, data, 0644); !r) return r.error();
  return Json{{"written", data.size()}};
}

// Occurrences of `old` (not empty) in `text`, without overlaps.
size_t Count(std::string_view text, std::string_view old) {
  size_t n = 0;
  for (size_t at = text.find(old); at != std::string_view::npos;
       at = text.find(old, at + old.size()))
    ++n;
  return n;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to,
                       size_t most = std::string::npos) {
  std::string out;
  size_t at = 0;
  for (size_t done = 0; done < most; ++done) {
    const size_t hit = text.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// A pipe whose ends are closed in every other child.
util::Result<std::pair<util::UniqueFd, util::UniqueFd>> Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  return std::pair{util::UniqueFd(fds[0]), util::UniqueFd(fds[1])};
}

// A descriptor that becomes readable when the process ends; -1 where the
// system has none.
int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Whether the child has ended, leaving it unreaped.
bool Ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno != EINTR;  // ECHILD: nothing left to wait for
  return info.si_pid == pid;
}

// Reads what the pipe holds into the tail; closes it at its end.
void Drain(util::UniqueFd& fd, stream::Tail& tail) {
  char buf[65536];
  for (int round = 0; round < 16; ++round) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      tail.Add(std::string_view(buf, static_cast<size_t>(n)));
      if (static_cast<size_t>(n) < sizeof buf) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    fd.reset();
    return;
  }
}

}  // namespace

bool Running::Kill(const std::string& id, bool remember) {
  std::shared_ptr<Entry> e;
  {
    std::lock_guard lock(mu_);
    const auto it = procs_.find(id);
    if (it == procs_.end()) {
      if (remember) cancelled_.insert(id);
      return false;
    }
    e = it->second;
  }
  std::lock_guard lock(e->mu);
  if (!e->gone && e->pid > 0) proc::KillGroup(e->pid, true);
  return true;
}

void Running::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  cancelled_.erase(id);
}

void Running::Add(const std::string& id, pid_t pid) {
  auto e = std::make_shared<Entry>();
  e->pid = pid;
  std::lock_guard lock(mu_);
  // Cancelled before it got here: killed before anyone else can see it.
  if (cancelled_.contains(id)) proc::KillGroup(pid, true);
  procs_[id] = std::move(e);
}

void Running::Remove(const std::string& id) {
  std::shared_ptr<Entry> e;
  {
    std::lock_guard lock(mu_);
    const auto it = procs_.find(id);
    if (it == procs_.end()) return;
    e = std::move(it->second);
    procs_.erase(it);
  }
  std::lock_guard lock(e->mu);  // a Kill under way finishes first
  e->gone = true;
}

void Running::Ended(const std::string& id) {
  std::shared_ptr<Entry> e;
  {
    std::lock_guard lock(mu_);
    const auto it = procs_.find(id);
    if (it == procs_.end()) return;
    e = it->second;
  }
  std::lock_guard lock(e->mu);
  e->gone = true;
}

void Running::Reap(pid_t pid, Clock::duration wait) {
  std::lock_guard lock(rmu_);
  reap_.emplace_back(pid, Clock::now() + wait);
  if (!reaper_.joinable()) reaper_ = std::jthread([this](std::stop_token st) { reapLoop(st); });
  rcv_.notify_all();
}

size_t Running::Reaping() {
  std::lock_guard lock(rmu_);
  const auto now = Clock::now();
  return static_cast<size_t>(
      std::count_if(reap_.begin(), reap_.end(), [&](const auto& p) { return now < p.second; }));
}

void Running::reapLoop(std::stop_token stop) {
  std::unique_lock lock(rmu_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    // A program past its wait is let go but still reaped when it ends, so
    // that it never lingers as a zombie.
    std::erase_if(reap_, [&](const auto& p) {
      int status = 0;
      const pid_t r = ::waitpid(p.first, &status, WNOHANG);
      return r == p.first || (r < 0 && errno != EINTR);
    });
    const bool waiting =
        std::any_of(reap_.begin(), reap_.end(), [&](const auto& p) { return now < p.second; });
    if (reap_.empty()) {
      rcv_.wait(lock, stop, [&] { return !reap_.empty(); });
    } else {
      const auto tick = waiting ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
      rcv_.wait_for(lock, stop, tick, [] { return false; });
    }
  }
}

util::Result<Json> Write(const paths::Root& root, const std::string& rel, const Json& req) {
  const std::string* content = Text(req, "content");
  if (!content) return paths::Refused("KeyError: 'content'");
  return Store(root, rel, *content);
}

util::Result<Json> Put(const paths::Root& root, const std::string& rel, const Json& req) {
  const std::string* content = Text(req, "content");
  if (!content) return paths::Refused("KeyError: 'content'");
  auto data = util::Base64Decode(*content, util::B64::kStd);
  if (!data) return paths::Refused("bad base64");
  return Store(root, rel, *data);
}

util::Result<Json> Edit(const paths::Root& root, const std::string& rel, const Json& req) {
  auto file = paths::ReadFile(root, rel, kMaxWholeFile);
  if (!file) {
    if (file.error().Is(paths::Errc::kRefused) &&
        file.error().message() == "not a file, or larger than the limit")
      return paths::Refused("not a file, or larger than 20 MB");
    return file.error();
  }
  const std::string* oldp = Text(req, "old");
  const std::string* newp = Text(req, "new");
  if (!oldp || !newp) return paths::Refused("KeyError: 'old'/'new'");
  std::string old = *oldp, repl = *newp;
  if (old.empty()) return paths::Refused("old text not found");

  size_t n = Count(*file, old);
  if (n == 0 && file->find("\r\n") != std::string::npos && old.find('\n') != std::string::npos &&
      old.find('\r') == std::string::npos) {
    old = ReplaceAll(old, "\n", "\r\n");
    repl = ReplaceAll(ReplaceAll(repl, "\r\n", "\n"), "\n", "\r\n");
    n = Count(*file, old);
  }
  if (n == 0) return paths::Refused("old text not found");
  const bool all = Truthy(req, "all");
  if (n > 1 && !all) return paths::Refused("old text found " + std::to_string(n) + " times");

  const size_t done = all ? n : 1;
  // The new text can multiply the file; it stays within the whole-file limit.
  const double size = static_cast<double>(file->size()) +
                      static_cast<double>(done) *
                          (static_cast<double>(repl.size()) - static_cast<double>(old.size()));
  if (size > static_cast<double>(kMaxWholeFile))
    return paths::Refused("the edited file would be larger than 20 MB");
  const std::string out = ReplaceAll(*file, old, repl, done);
  if (auto r = paths::WriteFileAtomic(root, rel, out, 0644); !r) return r.error();
  return Json{{"replaced", done}};
}

util::Result<Json> Open(const std::string& target, Running& running) {
  proc::Cmd cmd;
  cmd.Args = {running.Opener, target};
  cmd.Env = info::FilterAgentEnv(info::Environ());
  proc::Detach(cmd);
  if (auto r = cmd.Start(); !r) return r.error();
  running.Reap(cmd.Pid(), running.OpenWait);
  return Json{{"opened", true}};
}

util::Result<Json> Run(const std::string& folder, const std::string& target, const Json& req,
                       Running& running) {
  const std::string* command = Text(req, "command");
  if (!command) return paths::Refused("KeyError: 'command'");
  auto limit = Int(req, "timeout", kRunDefault);
  if (!limit) return limit.error();
  const auto timeout = std::chrono::seconds(std::clamp<int64_t>(*limit, 1, kRunMax));

  struct ::stat st {};
  const bool inTarget = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);

  auto out = Pipe();
  if (!out) return out.error();
  auto err = Pipe();
  if (!err) return err.error();
  proc::Cmd cmd;
  cmd.Args = proc::ShellArgv(*command);
  cmd.Env = info::FilterAgentEnv(info::Environ());
  cmd.Dir = inTarget ? target : folder;
  cmd.Stdout = out->second.get();
  cmd.Stderr = err->second.get();
  cmd.NewGroup = true;
  const auto started = Clock::now();
  if (auto r = cmd.Start(); !r) return r.error();
  out->second.reset();
  err->second.reset();
  util::UniqueFd outR = std::move(out->first), errR = std::move(err->first);
  for (int fd : {outR.get(), errR.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const pid_t pid = cmd.Pid();

  const std::string* idp = Text(req, "id");
  const std::string id = idp ? *idp : "";
  const bool registered = !id.empty();
  if (registered) {
    if (running.OnRegister) running.OnRegister(id, pid, false);
    running.Add(id, pid);
    if (running.OnRegister) running.OnRegister(id, pid, true);
  }
  const util::UniqueFd pidfd(PidFd(pid));

  stream::Tail outTail(kStdoutTail), errTail(kStderrTail);
  bool exited = false, timedOut = false;
  Clock::time_point pipesBy{};
  for (;;) {
    if (!exited && Ended(pid)) {
      // Never signalled again before the reap, so a late Kill cannot reach a reused id.
      if (registered) running.Ended(id);
      (void)cmd.Wait();
      exited = true;
      pipesBy = Clock::now() + kPipeWait;
    }
    const auto now = Clock::now();
    if (!exited && !timedOut && now >= started + timeout) {
      proc::KillGroup(pid, true);
      timedOut = true;
    }
    if (exited && ((!outR && !errR) || now >= pipesBy)) break;

    pollfd fds[3];
    nfds_t nfds = 0;
    for (int fd : {outR.get(), errR.get()})
      if (fd >= 0) fds[nfds++] = {fd, POLLIN, 0};
    if (!exited && pidfd) fds[nfds++] = {pidfd.get(), POLLIN, 0};
    auto wait = exited ? pipesBy - now
                       : (timedOut ? std::chrono::milliseconds(50) : started + timeout - now);
    if (!exited && !pidfd) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(50));
    const int ms = static_cast<int>(
        std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 0, 1000));
    if (::poll(fds, nfds, ms) < 0 && errno != EINTR && errno != EAGAIN) {
      if (!exited) {
        proc::KillGroup(pid, true);
        if (registered) running.Ended(id);
        (void)cmd.Wait();
      }
      break;
    }
    if (outR) Drain(outR, outTail);
    if (errR) Drain(errR, errTail);
  }
  if (registered) running.Remove(id);
  return Json{{"exit", proc::ExitCode(cmd)},
              {"end", timedOut ? "timeout" : "exited"},
              {"stdout", stream::Valid(outTail.Data)},
              {"stderr", stream::Valid(errTail.Data)}};
}

}  // namespace bridge
