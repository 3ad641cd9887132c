#include "internal/agent/timers.h"
#include "internal/cdp/cdp.h"
#include "internal/proc/proc.h"

namespace cdp {

Manager::Manager(agent::Timers& timers) : timers_(timers) {
  Launch = [this](const Context& ctx) { return launchReal(ctx); };
}

Manager::~Manager() {
  *alive_ = false;
  Close();
}

util::Result<Session> Manager::launchReal(const Context& ctx) {
  std::string program = Program;
  if (program.empty()) {
    const Found f = FindHere();
    if (!f.Ok) return util::Error(std::string(kNoBrowser));
    program = f.Path;
  }
  auto p = Start(ctx, program, StateDir, {}, LinkURL.empty() ? std::vector<std::pair<IP, uint16_t>>{}
                                                             : Endpoints(LinkURL, SystemResolver));
  if (!p) return p.error();
  auto d = Attach(ctx, p->C);
  if (!d) {
    p->C->Close();
    p->Kill();
    return d.error();
  }
  Session s;
  s.D = *d;
  s.Pid = p->Pid;
  s.Stop = [client = p->C, proc = *p] {
    const Context ctx = Context{}.WithTimeout(std::chrono::seconds(3));
    (void)client->Call(ctx, "", "Browser.close");
    client->Close();
    (void)proc.WaitExit(std::chrono::seconds(3));
    // The browser's helpers outlive its main process: the group goes too.
    proc.Kill();
  };
  return s;
}

void Manager::touchLocked() {
  last_ = timers_.now();
  if (timer_) timers_.Cancel(timer_);
  std::weak_ptr<bool> alive = alive_;
  timer_ = timers_.After(kIdle, [this, alive] {
    if (auto a = alive.lock(); a && *a) idle();
  });
}

void Manager::touch() {
  std::lock_guard lock(mu);
  touchLocked();
}

void Manager::idle() {
  std::lock_guard lock(mu);
  if (cur && timers_.now() - last_ >= kIdle) dropLocked();
}

void Manager::StopDownloads() {
  std::shared_ptr<Driver> d;
  {
    std::lock_guard lock(liveMu_);
    d = live_;
  }
  if (d) (void)d->setDownloads(Context{}.WithTimeout(std::chrono::seconds(3)), "");
}

void Manager::dropLocked() {
  if (timer_) timers_.Cancel(timer_);
  timer_ = 0;
  pid_ = 0;
  {
    std::lock_guard lock(liveMu_);
    live_.reset();
  }
  if (cur) {
    auto s = std::move(*cur);
    cur.reset();
    if (s.Stop) s.Stop();
  }
}

void Manager::Abort() {
  const pid_t pid = pid_.load();
  if (pid > 4) proc::KillGroup(pid, true);
}

void Manager::Close() {
  std::lock_guard lock(mu);
  dropLocked();
}

std::optional<Session> Manager::current() {
  std::lock_guard lock(mu);
  if (cur && cur->D && cur->D->C && cur->D->C->Closed()) dropLocked();
  return cur;
}

util::Result<Session> Manager::open(const Context& ctx) {
  std::lock_guard lock(mu);
  if (cur && cur->D && cur->D->C && cur->D->C->Closed()) dropLocked();
  touchLocked();
  if (!cur) {
    auto s = Launch(ctx);
    if (!s) return s.error();
    cur = std::move(*s);
    pid_ = cur->Pid;
    std::lock_guard live(liveMu_);
    live_ = cur->D;
  }
  touchLocked();
  return *cur;
}

}  // namespace cdp
