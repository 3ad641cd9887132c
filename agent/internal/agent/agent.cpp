#include "internal/agent/agent.h"

#include "internal/info/machine.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <random>
#include <thread>

#include "internal/agent/protocol.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/version/version.h"

namespace agent {

namespace {

class SessionCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "session"; }
  std::string message(int c) const override {
    switch (static_cast<SessionErrc>(c)) {
      case SessionErrc::kRevoked:
        return "device revoked and wiped";
      case SessionErrc::kClockSkew:
        return "server reported clock skew";
      case SessionErrc::kFoldersChanged:
        return "the folders changed: a new hello";
      case SessionErrc::kNoWelcome:
        return "TimeoutError: no welcome from the server";
      case SessionErrc::kBadWelcome:
        return "ConnectionError: expected welcome";
      case SessionErrc::kBadRevoke:
        return "ConnectionError: invalid revoke_wipe";
      case SessionErrc::kServerKey:
        return "ConnectionError: the welcome names another server key";
    }
    return "session error";
  }
};

// A uniform real in [0, 1) from 53 random bits.
double Random01() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return static_cast<double>(gen() >> 11) * 0x1.0p-53;
}

}  // namespace

const std::error_category& SessionCategory() {
  static const SessionCategoryImpl category;
  return category;
}

Duration BackoffDelay(int64_t n, bool refused, double x) {
  if (n < 0) n = 0;
  const int exp = static_cast<int>(std::min<int64_t>(n, 20));
  const double unit = refused ? 15e9 : 1e9;
  const double cap = refused ? 600e9 : 60e9;
  const double base = std::min(cap, std::ldexp(unit, exp));
  if (!(x >= 0)) x = 0;  // NaN too
  if (x > 1) x = 1;
  return Duration(static_cast<int64_t>(base * (0.5 + 0.5 * x)));
}

Agent::Agent(config::Runtime c, Settings s)
    : Cfg(std::move(c)),
      settings(std::move(s)),
      Delay(settings.delay ? settings.delay : BackoffDelay) {
  for (const auto& [pool, count] : {std::pair<std::string, int64_t>{"quick", Cfg.Quick},
                                    std::pair<std::string, int64_t>{"long", Cfg.Long}}) {
    const int64_t n = count < 1 ? 8 : count;
    slots[pool] = n;
    pools[pool] = std::make_unique<Semaphore>(static_cast<int>(n));
    inflight[pool] = 0;
  }
  for (const config::Folder& f : Cfg.Folders) folders[f.Alias] = f.Path;
  folderList = Cfg.Folders;
  (void)loadCredentials();
  loadGrants();
  if (!Cfg.JobsDir.empty()) {
    if (auto store = jobs::Store::New(Cfg.JobsDir)) {
      jobStore = std::move(*store);
      jobStore->Rescan();
    } else {
      logx::Error("the job store cannot be opened: %v", store.error());
    }
  }
  if (!Cfg.StateDir.empty()) {
    store = std::make_unique<checkpoint::Store>(util::JoinPath({Cfg.StateDir, "checkpoints"}));
    store->Guarded = Cfg.Own();
    char exe[PATH_MAX];
    if (const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1); n > 0)
      store->Guarded.emplace_back(exe, static_cast<size_t>(n));
  }
  registerOps();
}

Agent::~Agent() {
  // Terminals end with their shells; every request task holds a reference
  // to the agent until it ends.
  closeAllTerminals();
  tasks.Wait();
  // The manager's idle timer lives on `timers`, which goes before it.
  closeBrowser();
  {
    std::lock_guard lock(browserMu);
    browser.reset();
  }
  stopStatus();
}

config::Credentials Agent::credentials() {
  std::shared_lock lock(credMu);
  return cred;
}

void Agent::setCredentials(config::Credentials c) {
  std::unique_lock lock(credMu);
  cred = std::move(c);
}

util::Result<config::Credentials> Agent::loadCredentials() {
  if (Cfg.TokenFile.empty()) return util::SysError("open", "", ENOENT);
  auto c = config::LoadOrMigrateCredentials(Cfg.TokenFile);
  if (!c) return c.error();
  setCredentials(*c);
  return c;
}

std::string Agent::configDir() const {
  if (!Cfg.ConfigDir.empty()) return Cfg.ConfigDir;
  if (!Cfg.TokenFile.empty()) return util::Dir(Cfg.TokenFile);
  return {};
}

std::pair<std::vector<std::string>, bool> Agent::Grants() {
  std::lock_guard lock(gmu);
  return {granted, hasGrants};
}

bool Agent::terminalAllowed() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(gmu);
    if (!hasGrants || programsHeld) return false;
    names = granted;
  }
  for (const std::string& n : names) {
    if (n == "terminal" || n == "admin") return true;
  }
  return false;
}

void Agent::SetGranted(std::vector<std::string> names) {
  std::lock_guard lock(gmu);
  granted = std::move(names);
  hasGrants = true;
}

std::map<std::string, std::string> Agent::folderMap() {
  std::shared_lock lock(fmu);
  return folders;
}

std::pair<bool, std::string> Agent::Connected() {
  std::lock_guard lock(mu);
  return {connected, device};
}

int Agent::Inflight(const std::string& pool) {
  std::lock_guard lock(mu);
  return static_cast<int>(inflight[pool]);
}

void Agent::SetInfo(Json facts) {
  std::lock_guard lock(mu);
  info = std::move(facts);
  infoAt = std::chrono::steady_clock::now();
}

void Agent::refreshInfo() {
  {
    std::lock_guard lock(mu);
    const bool due = info.empty() || infoAt == std::chrono::steady_clock::time_point{} ||
                     std::chrono::steady_clock::now() - infoAt > std::chrono::hours(6);
    if (!due) return;
  }
  SetInfo(info::Machine(Env, Cfg.Name));
}

Json Agent::summary() { return summary(perms::List()); }

Json Agent::Hello() {
  Json facts;
  {
    std::lock_guard lock(mu);
    facts = info;
  }
  if (!facts.is_object()) facts = Json::object();
  facts["version"] = version::kVersion;
  facts["permissions"] = summary();
  auto [names, has] = Grants();
  if (has) facts["grants"] = names;
  if (std::string why = GrantsProblem(); !why.empty()) {
    facts["grants_error"] = why;
    facts["grants_wanted"] = true;
  }

  Json list = Json::array();
  {
    std::shared_lock lock(fmu);
    for (const config::Folder& f : folderList)
      list.push_back({{"alias", f.Alias}, {"display", config::DisplayPath(f.Path)}});
  }
  Json h = Json::object();
  h["type"] = "hello";
  h["protocol"] = kProtocol;
  h["kind"] = "executor";
  h["agent"] = "velmora-agent";
  h["version"] = version::kVersion;
  h["platform"] = version::os();
  h["folders"] = std::move(list);
  h["info"] = std::move(facts);
  h["slots"] = {{"quick", slots.at("quick")}, {"long", slots.at("long")}};
  h["jobs"] = jobStore ? jobStore->Unreported() : Json::array();
  h["capabilities"] = Capabilities();
  return h;
}

void Agent::RunForever(std::stop_token stop) {
  int64_t attempt = 0;
  while (!stop.stop_requested() && !wiped) {
    bool refused = false;
    auto c = loadCredentials();
    if (!c && !c.error().Is(std::errc::no_such_file_or_directory)) {
      // Damaged or unreadable: the cause is what the owner needs to see.
      logx::Error("cannot use the credentials: %v", c.error());
      refused = true;
    } else if (!c || (c->BootstrapToken.empty() && c->DeviceID.empty())) {
      logx::Error("no credentials for %s", Cfg.TokenFile);
      refused = true;
    } else {
      refreshInfo();
      refused = connectOnceCred(stop, *c);
    }
    if (wiped) break;
    {
      std::lock_guard lock(mu);
      const auto zero = std::chrono::steady_clock::time_point{};
      if (connectedAt != zero &&
          std::chrono::steady_clock::now() - connectedAt >= settings.stableAfter) {
        attempt = 0;
      } else if (again.exchange(false)) {
        attempt = 0;
      }
    }
    if (stop.stop_requested()) break;
    const Duration d = Delay(attempt, refused, Random01());
    logx::Info("next connection in %.0f s", std::chrono::duration<double>(d).count());
    if (!SleepFor(stop, d)) break;
    ++attempt;
  }
}

util::Result<void> Run(std::stop_token stop, const config::Runtime& cfg, Settings settings) {
  std::vector<std::string> own = cfg.Own();
  char exe[PATH_MAX];
  if (const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1); n > 0)
    own.emplace_back(exe, static_cast<size_t>(n));
  paths::Protect(own);

  // The job folder stands for the job store until the store is built.
  if (!cfg.JobsDir.empty()) {
    if (auto r = util::MakeDirs(cfg.JobsDir, 0700); !r)
      return util::Errorf("the jobs folder %s cannot be made: %w", cfg.JobsDir, r.error());
  }

  const std::function<void()> relaunch = settings.relaunch;
  Agent a(cfg, std::move(settings));
  a.Env = info::LoginEnv(info::Environ());
  std::stop_source run;
  std::stop_callback link(stop, [&] { run.request_stop(); });
  std::atomic<bool> restart{false};
  a.Quit = [&](bool again) {
    if (again) restart = true;
    run.request_stop();
  };

  std::string list;
  for (const config::Folder& f : cfg.Folders) {
    if (!list.empty()) list += ", ";
    list += f.Alias + "=" + config::DisplayPath(f.Path);
  }
  logx::Info("Velmora Agent %s (%s): folders %s, jobs in %s", version::kVersion, version::os(),
             list, config::DisplayPath(cfg.JobsDir));
  std::jthread upkeep([&a](std::stop_token st) { a.Upkeep(st); });
  a.RunForever(run.get_token());
  a.closeBrowser();
  logx::Info("stopping");
  upkeep.request_stop();
  run.request_stop();
  if (restart && relaunch) relaunch();
  return util::Ok();
}

}  // namespace agent
