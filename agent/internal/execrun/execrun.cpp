#include "internal/execrun/execrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "internal/logx/logx.h"
#include "internal/proc/proc.h"
#include "internal/seatbelt/seatbelt.h"
#include "internal/util/fs.h"

namespace execrun {

namespace {

constexpr int64_t kTailBytes = 65536;
constexpr int64_t kPendingCap = 262144;
constexpr size_t kReadBytes = 65536;
constexpr auto kFlushEvery = std::chrono::milliseconds(100);
// How long the readers may go on after the command ended: a grandchild that
// inherited the pipes can hold them open for ever.
constexpr auto kReaderGrace = std::chrono::seconds(2);
// Beyond any time limit the core allows; keeps the deadline from overflowing.
constexpr auto kLongestTimeout = std::chrono::hours(24 * 366);

constexpr const char* kKeys[2] = {"out", "err"};

constexpr std::string_view kSandboxNote =
    "команда упёрлась в песочницу: запись вне рабочей папки (кроме /tmp и кэшей сборки) и чтение "
    "секретов (~/.ssh, ключи, браузерные профили, .env вне папки) запрещены. Работайте внутри "
    "рабочей папки.";

util::Result<void> MakePipe(util::UniqueFd& r, util::UniqueFd& w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  r.reset(fds[0]);
  w.reset(fds[1]);
  return util::Ok();
}

}  // namespace

struct Run::State {
  std::chrono::milliseconds timeout;
  Sender send;
  std::shared_ptr<jobs::Store> jobs;  // kept alive while a detached run goes on
  info::EnvList env;

  // Everything below is guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  stream::Tail tails[2] = {stream::Tail(kTailBytes), stream::Tail(kTailBytes)};
  stream::Tail combined{kTailBytes};
  stream::Pending pending[2] = {stream::Pending(kPendingCap), stream::Pending(kPendingCap)};
  std::optional<stream::Throttle> throttle;
  proc::Cmd cmd;
  pid_t pid = 0;
  bool started = false;
  bool exited = false;  // the process ended and waits to be reaped
  bool reaped = false;
  util::UniqueFd pipes[2];
  // Readable once the readers must stop; never read, so it wakes them all.
  util::UniqueFd wakeR, wakeW;
  int64_t startedAt = 0;
  std::optional<int> exitCode;
  bool timedOut = false, cancelled = false, answered = false;
  std::string job;
  util::UniqueFd log;
  bool done = false, detached = false, over = false;
  int readersLeft = 0;
  bool stopFlush = false;

  std::thread exitWatch, readers[2], flusher, waiter;
};

Run::Run(std::string id, std::string command, std::string cwd, std::chrono::milliseconds timeout,
         Sender send, std::shared_ptr<jobs::Store> jobs, info::EnvList env)
    : ID(std::move(id)),
      Command(std::move(command)),
      Cwd(std::move(cwd)),
      s_(std::make_unique<State>()) {
  s_->timeout = timeout;
  s_->send = std::move(send);
  s_->jobs = jobs;
  s_->env = std::move(env);
}

Run::~Run() {
  // The waiter holds the run until it ends, so it may be the one letting go.
  if (s_->waiter.joinable()) {
    if (s_->waiter.get_id() == std::this_thread::get_id()) {
      s_->waiter.detach();
    } else {
      s_->waiter.join();
    }
  }
}

std::shared_ptr<Run> Run::New(std::string id, std::string command, std::string cwd,
                              std::chrono::milliseconds timeout, Sender send, std::shared_ptr<jobs::Store> jobs,
                              info::EnvList env) {
  return std::shared_ptr<Run>(new Run(std::move(id), std::move(command), std::move(cwd), timeout,
                                      std::move(send), jobs, std::move(env)));
}

std::vector<std::string> Argv(const std::string& command) { return proc::ShellArgv(command); }

util::Result<void> Run::Start() {
  State& s = *s_;
  util::UniqueFd outR, outW, errR, errW, wakeR, wakeW;
  if (auto r = MakePipe(outR, outW); !r) return r;
  if (auto r = MakePipe(errR, errW); !r) return r;
  if (auto r = MakePipe(wakeR, wakeW); !r) return r;

  std::vector<std::string> args = Argv(Command);
  if (!Sandbox.empty()) args.insert(args.begin(), {"/usr/bin/sandbox-exec", "-p", Sandbox});

  std::lock_guard lock(s.mu);
  if (s.cmd.Pid() != 0) return util::Error("exec: already started");
  s.cmd.Args = std::move(args);
  s.cmd.Env = s.env;
  s.cmd.Dir = Cwd;
  s.cmd.Stdout = outW.get();
  s.cmd.Stderr = errW.get();
  s.cmd.NewGroup = true;
  auto started = s.cmd.Start();
  outW.reset();
  errW.reset();
  if (!started) {
    s.cmd = proc::Cmd();
    return started.error();
  }
  s.pid = s.cmd.Pid();
  s.pipes[0] = std::move(outR);
  s.pipes[1] = std::move(errR);
  s.wakeR = std::move(wakeR);
  s.wakeW = std::move(wakeW);
  s.startedAt = static_cast<int64_t>(std::time(nullptr));
  s.throttle.emplace(Clock);
  s.readersLeft = 2;
  s.started = true;
  try {
    s.exitWatch = std::thread([this] { WatchExit(); });
    s.readers[0] = std::thread([this] { Read(0); });
    s.readers[1] = std::thread([this] { Read(1); });
    s.flusher = std::thread([this] { FlushLoop(); });
    s.waiter = std::thread([self = shared_from_this()]() mutable {
      self->Waiter();
      self.reset();
    });
  } catch (const std::system_error& e) {
    Abort();
    return util::Error(std::string("exec: ") + e.what());
  }
  return util::Ok();
}

// Undoes a start whose threads could not all be made. Called with mu held.
void Run::Abort() {
  State& s = *s_;
  proc::KillGroup(s.pid, true);
  s.stopFlush = true;
  (void)util::WriteAll(s.wakeW.get(), "x");
  s.cv.notify_all();
  s.mu.unlock();
  for (std::thread* t : {&s.exitWatch, &s.readers[0], &s.readers[1], &s.flusher}) {
    if (t->joinable()) t->join();
  }
  s.mu.lock();
  if (!s.reaped) (void)s.cmd.Wait();
  s.reaped = true;
  for (util::UniqueFd* fd : {&s.pipes[0], &s.pipes[1], &s.wakeR, &s.wakeW}) fd->reset();
  s.started = false;
}

void Run::WatchExit() {
  State& s = *s_;
  // Waits without reaping, so that the process id stays ours while a cancel
  // or the time limit may still signal it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(s.mu);
  s.exited = true;
  s.cv.notify_all();
}

void Run::Read(int key) {
  State& s = *s_;
  const int fd = s.pipes[key].get();
  std::string buf(kReadBytes, '\0');
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {s.wakeR.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    const std::string_view bytes(buf.data(), static_cast<size_t>(got));
    std::lock_guard lock(s.mu);
    s.tails[key].Add(bytes);
    s.combined.Add(bytes);
    if (!s.job.empty()) {
      if (s.log && util::WriteAll(s.log.get(), bytes) != 0) {
        logx::Warn("job %s: the log cannot be written; its output is dropped", s.job);
        s.log.reset();
      }
    } else {
      s.pending[key].Add(bytes);
    }
  }
  std::lock_guard lock(s.mu);
  --s.readersLeft;
  s.cv.notify_all();
}

void Run::FlushLoop() {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (s.cv.wait_for(lock, kFlushEvery, [&] { return s.stopFlush; })) break;
    const bool due = s.job.empty() && s.throttle->Due(s.pending[0].Len() + s.pending[1].Len());
    if (!due) continue;
    lock.unlock();
    (void)SendChunk(false);
    lock.lock();
  }
}

bool Run::SendChunk(bool final) {
  State& s = *s_;
  std::string out, err;
  {
    std::lock_guard lock(s.mu);
    // A detached run's output goes to its job alone.
    if (!s.job.empty()) return true;
    if (s.pending[0].Len() > 0 || s.pending[1].Len() > 0 || final) {
      out = s.pending[0].Take(final);
      err = s.pending[1].Take(final);
      s.throttle->Sent();
    }
  }
  if (out.empty() && err.empty()) return true;
  Json msg = Json::object();
  msg["id"] = ID;
  msg["chunk"] = Json::object();
  msg["chunk"]["out"] = std::move(out);
  msg["chunk"]["err"] = std::move(err);
  return s.send && s.send(msg);
}

void Run::Waiter() {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  const auto limit = std::clamp<std::chrono::milliseconds>(
      s.timeout, std::chrono::milliseconds(0),
      std::chrono::duration_cast<std::chrono::milliseconds>(kLongestTimeout));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!s.cv.wait_until(lock, deadline, [&] { return s.exited; })) {
    s.timedOut = true;
    proc::KillGroup(s.pid, true);
    s.cv.wait(lock, [&] { return s.exited; });
  }
  lock.unlock();
  s.exitWatch.join();
  lock.lock();
  (void)s.cmd.Wait();
  s.reaped = true;

  s.cv.wait_for(lock, kReaderGrace, [&] { return s.readersLeft == 0; });
  (void)util::WriteAll(s.wakeW.get(), "x");
  lock.unlock();
  s.readers[0].join();
  s.readers[1].join();
  lock.lock();
  for (util::UniqueFd* fd : {&s.pipes[0], &s.pipes[1], &s.wakeR, &s.wakeW}) fd->reset();

  s.stopFlush = true;
  s.cv.notify_all();
  lock.unlock();
  s.flusher.join();
  lock.lock();

  if (!s.timedOut && !s.cancelled) s.exitCode = proc::ExitCode(s.cmd);
  if (!s.job.empty()) s.log.reset();
  s.done = true;
  s.cv.notify_all();
  const std::string job = s.job;
  const std::optional<int> code = s.exitCode;
  lock.unlock();

  if (!job.empty()) s.jobs->Finish(job, code);
  lock.lock();
  s.over = true;
  s.cv.notify_all();
}

void Run::Cancel() {
  State& s = *s_;
  std::lock_guard lock(s.mu);
  if (!s.started || s.done) return;
  s.cancelled = true;
  if (s.reaped) {
    // The leader is gone; its id now names only what is left of its group.
    ::kill(-s.pid, SIGKILL);
  } else {
    proc::KillGroup(s.pid, true);
  }
}

std::optional<Json> Run::Outcome() {
  State& s = *s_;
  {
    std::unique_lock lock(s.mu);
    // Only a request cancelled before its start has a run that never started.
    if (!s.started) return Json{{"id", ID}, {"ok", false}, {"error", "cancelled"}};
    s.cv.wait(lock, [&] { return s.done || s.detached; });
    if (s.detached) return std::nullopt;
  }
  (void)SendChunk(true);

  std::lock_guard lock(s.mu);
  if (s.cancelled) return Json{{"id", ID}, {"ok", false}, {"error", "cancelled"}};
  Json rec = Json::object();
  rec["id"] = ID;
  rec["ok"] = true;
  rec["exit_code"] = s.exitCode ? Json(*s.exitCode) : Json(nullptr);
  const std::string out = s.tails[0].Text();
  const std::string err = s.tails[1].Text();
  rec["out"] = out;
  rec["err"] = err;
  rec["truncated"] = s.tails[0].Truncated || s.tails[1].Truncated;
  rec["timed_out"] = s.timedOut;
  if (!Sandbox.empty()) {
    rec["sandbox"] = "seatbelt";
    if (s.exitCode && *s.exitCode != 0 && seatbelt::Hit(out, err))
      rec["sandbox_note"] = kSandboxNote;
  }
  return rec;
}

bool Run::Deliver(const Json& record) {
  State& s = *s_;
  // Held across the send, so that a detach cannot come in between.
  std::lock_guard lock(s.mu);
  if (!s.job.empty() || !s.send) return false;
  if (!s.send(record)) return false;
  s.answered = true;
  return true;
}

void Run::Detach() {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  if (!s.job.empty() || s.answered || !s.started || s.jobs == nullptr) return;
  const std::string id = jobs::ExecJobID(ID);
  const std::string log = s.combined.Data;
  if (auto r = s.jobs->AdoptScoped(id, Command, Cwd, s.pid, s.startedAt, log, Scope); !r) {
    logx::Warn("%s cannot continue as job %s: %s", ID.substr(0, 12), id, r.error().message());
    return;
  }
  s.job = id;
  const bool ended = s.done;
  if (!ended) {
    s.jobs->Own(id);
    if (auto path = s.jobs->Path(id, "log")) {
      s.log.reset(::open(path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
      if (!s.log) logx::Warn("job %s: the log cannot be opened; its output is dropped", id);
    }
  }
  const std::optional<int> code = s.exitCode;
  lock.unlock();
  if (ended) s.jobs->Finish(id, code);
  lock.lock();
  s.detached = true;
  s.cv.notify_all();
}

std::string Run::Job() {
  std::lock_guard lock(s_->mu);
  return s_->job;
}

void Run::Wait() {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  if (!s.started) return;
  s.cv.wait(lock, [&] { return s.over; });
}

}  // namespace execrun
