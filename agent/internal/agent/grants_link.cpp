// Grants on the link: the record at start, the server's signed grants, the
// file written by the local commands, and the folder "disk".

#include <algorithm>
#include <chrono>
#include <system_error>

#include "internal/agent/agent.h"
#include "internal/agent/readers.h"
#include "internal/logx/logx.h"
#include "internal/service/service.h"
#include "internal/util/strings.h"

namespace agent {

namespace {

constexpr size_t kMaxGrantItems = 1024;

bool Has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the names let the agent run programs (terminalAllowed).
bool RunsPrograms(const std::vector<std::string>& names) {
  return Has(names, "terminal") || Has(names, "admin");
}

// The text items of a list.
std::vector<std::string> TextItems(const Json& list) {
  std::vector<std::string> out;
  for (const Json& v : list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

int64_t Agent::unixNow() {
  if (TimeNow) return TimeNow();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Agent::background(std::function<void()> fn) {
  tasks.Add();
  try {
    workers.Run([this, fn = std::move(fn)]() mutable {
      {
        // What the task holds goes before Done, after which the agent may be gone.
        auto f = std::move(fn);
        try {
          f();
        } catch (const std::exception& e) {
          logx::Error("grants: %v", e.what());
        } catch (...) {
          logx::Error("grants: %v", "unknown failure");
        }
      }
      tasks.Done();
    });
  } catch (const std::system_error& e) {
    tasks.Done();
    logx::Error("grants: no task: %v", e.what());
  }
}

void Agent::underWizardLock(const std::function<void()>& fn) {
  {
    std::lock_guard lock(wizMu);
    if (!updating) {
      wizRunning = true;
      struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
      } clear{wizRunning};
      fn();
    }
  }
  flushAdds();
}

grants::Env Agent::DefaultGrantsEnv(const config::Runtime& cfg) {
  const config::Paths system = config::For("system");
  config::Paths places{cfg.StateDir == system.StateDir ? "system" : "user", cfg.ConfigDir,
                       cfg.StateDir, cfg.LogDir};
  grants::Env env = grants::NewEnv(places);
  // No grant of this build trusts a certificate: Cert stays empty.
  env.Interactive = false;
  // The administrator grant makes this agent the system service; sudo may
  // not ask here, nobody is at a terminal.
  env.ToSystem = [places, folders = cfg.FolderMap()](std::stop_token) {
    service::SystemForm sys = service::DefaultSystem();
    sys.Ask = false;
    return service::ToSystem(places, folders, sys);
  };
  if (places.Mode == "system") {
    // Withdrawing the administrator grant gives the machine back to the
    // owner's own agent, with the grants just saved.
    env.LowerRights = [state = cfg.StateDir]() {
      return service::ToUser(grants::Load(state).first.Grants, service::DefaultSystem());
    };
  }
  return env;
}

void Agent::loadGrants() {
  if (Cfg.StateDir.empty()) return;
  bool leftRunning = false;
  if (const auto raw = grants::LoadWizardRaw(Cfg.StateDir)) {
    leftRunning = raw->Running;
    for (const auto& [name, result] : raw->Results) {
      if (result == "restart") leftRunning = true;
    }
    auto w = grants::LoadWizard(Cfg.StateDir, unixNow());
    std::lock_guard lock(wmu);
    wizard = std::move(w);
  }
  grants::ReadResult file = grants::Read(Cfg.StateDir);
  if (file.State == grants::FileState::kMissing) return;
  if (file.State == grants::FileState::kDamaged) {
    refuseRecord("grants.json cannot be read: " + file.Why);
    return;
  }
  const grants::Saved& saved = file.Rec;
  if (!verifyDiskGrants(false, saved)) {
    logx::Error("security: unsigned tampering of grants.json ignored");
    refuseRecord("grants.json is signed neither by the server nor by this device");
    return;
  }
  bool files = false;
  {
    std::lock_guard lock(gmu);
    granted = grants::Normalize(saved.Grants).first;
    hasGrants = true;
    applied = saved.Applied;
    pending = saved.Pending;
    lastSignedAt = saved.SignedAt;
    lastDeviceID = saved.DeviceID;
    lastServerSig = saved.ServerSig;
    resume = leftRunning && pending;
    files = Has(granted, "files");
  }
  setFolders(files);
}

void Agent::refuseRecord(const std::string& why) {
  {
    std::lock_guard lock(gmu);
    granted.clear();
    hasGrants = true;
    pending = false;
    grantsProblem = why;
  }
  setFolders(false);
  logx::Error("security: %s: every request that needs a grant is refused until the grants are "
              "given again", why);
}

std::string Agent::GrantsProblem() {
  std::lock_guard lock(gmu);
  return grantsProblem;
}

bool Agent::grantAllows(std::string_view name, bool firstRun) {
  std::lock_guard lock(gmu);
  if (!grantsProblem.empty() || withheld.contains(name)) return false;
  if (!grants::Applies(name)) return true;
  if (!hasGrants) return firstRun;
  return Has(granted, name);
}

int64_t Agent::getLastSignedAt() {
  std::lock_guard lock(gmu);
  return lastSignedAt;
}

bool Agent::verifyDiskGrants(bool rollback, const grants::Saved& s) {
  config::Credentials c = credentials();
  if ((c.DeviceID.empty() || c.ServerPubkey.empty()) && !Cfg.TokenFile.empty()) {
    if (auto disk = config::LoadCredentials(Cfg.TokenFile)) c = std::move(*disk);
  }
  return grants::Trusted(s, c, rollback ? getLastSignedAt() : -1);
}

bool Agent::sameList(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

void Agent::onGrants(const Json& msg) {
  const Json* list = Field(msg, "grants");
  if (!list || !list->is_array()) return;
  // The catalogue has a few dozen names: a longer list is no owner's choice.
  if (list->size() > kMaxGrantItems) {
    logx::Warn("grants: a list of %d items ignored", static_cast<int64_t>(list->size()));
    return;
  }
  std::vector<std::string> names = TextItems(*list);
  const Json* askv = Field(msg, "ask");
  const bool ask = askv && askv->is_boolean() && askv->get<bool>();

  const config::Credentials c = credentials();
  if (!c.ServerPubkey.empty()) {
    const Json* tv = Field(msg, "ts");
    const auto [ts, hasTs] = tv && tv->is_number() ? int64Field(msg, "ts")
                                                   : std::pair<int64_t, bool>{0, false};
    const Json* sv = Field(msg, "sig");
    const std::string sig = sv && sv->is_string() ? sv->get<std::string>() : "";
    if (!hasTs || ts > kMaxUnixTime || sig.empty() || c.DeviceID.empty()) {
      logx::Error("security: unsigned grants message from server ignored");
      return;
    }
    // A time before 1970 is below every floor.
    if (ts < 0 || ts < getLastSignedAt()) {
      logx::Error("security: stale grants message from server ignored (ts=%d)", ts);
      return;
    }
    if (auto r = grants::VerifyServerSig(c.ServerPubkey, c.DeviceID, ts, names, sig); !r) {
      logx::Error("security: invalid grants signature from server ignored: %v", r.error());
      return;
    }
    std::lock_guard lock(gmu);
    lastDeviceID = util::ToLower(c.DeviceID);
    lastSignedAt = ts;
    lastServerSig = sig;
  }
  // At once, not behind a wizard run or an update.
  holdPrograms(grants::Normalize(names).first);
  const uint64_t turn = ++grantsTurn;
  if (SyncGrants) {
    SetGrants(std::move(names), ask, turn);
  } else {
    background([this, names = std::move(names), ask, turn]() mutable { SetGrants(std::move(names), ask, turn); });
  }
}

void Agent::SetGrants(std::vector<std::string> names, bool ask, uint64_t turn) {
  auto normalized = grants::Normalize(names);
  const std::vector<std::string>& known = normalized.first;
  const std::vector<std::string>& other = normalized.second;
  if (staleGrants(turn)) return;
  if (!other.empty()) logx::Info("grants: skipped here: %s", grants::LogNames(other));
  holdPrograms(known);
  underWizardLock([&] {
    std::vector<std::string> previous;
    {
      std::lock_guard lock(gmu);
      // A newer list came while this one waited: it is the one that holds.
      if (staleGrants(turn)) return;
      previous = granted;
      granted = known;
      hasGrants = true;
      programsHeld = false;
      grantsProblem.clear();
      withheld.clear();
      lastRefused.clear();
      if (ask) pending = true;
    }
    const bool files = Has(known, "files");
    setFolders(files);
    saveGrants();
    logx::Info("grants: %s (ask=%v)", util::Join(known, ","), ask);
    // In turn with the other lists, unlike the hold.
    if (RunsPrograms(previous) && !RunsPrograms(known) && jobStore) jobStore->StopAll();

    grants::Env env = grantsEnv();
    bool resuming = false;
    {
      std::lock_guard lock(gmu);
      resuming = ask && resume;
      resume = false;
    }
    const std::optional<grants::WizardState> last = wizardState();
    grants::Outcome out;
    const std::stop_token never;
    if (resuming && last && !last->Names.empty()) {
      std::vector<std::string> rest;
      for (const std::string& n : last->Names) {
        if (Has(known, n) && !Has(rest, n)) rest.push_back(n);
      }
      env.Resume = last;
      logx::Info("grants: the wizard goes on after the restart: %s", util::Join(rest, ","));
      out = grants::Wizard(never, rest, env);
    } else {
      out = grants::Apply(never, previous, known, ask, env);
    }
    {
      std::lock_guard lock(gmu);
      applied = env.Applied;
      if (ask && !out.Stopped && !out.Unfinished) pending = false;
    }
    saveGrants();
    afterWizard(out);
  });
}

void Agent::holdPrograms(const std::vector<std::string>& names) {
  // The screen, control and browser grants this list takes back close now:
  // what they started stops and the browser ends.
  std::vector<std::string> gone;
  {
    std::lock_guard lock(gmu);
    for (const char* g : {"screen_recording", "accessibility", "browser"}) {
      if (Has(names, g) || withheld.contains(g)) continue;
      if (hasGrants && !Has(granted, g)) continue;
      withheld.insert(g);
      gone.emplace_back(g);
    }
  }
  if (!gone.empty()) {
    logx::Info("grants: withdrawn: %s", util::Join(gone, ","));
    haltWork(gone);
    if (Has(gone, "browser") && browserPid() > 0) {
      logx::Warn("grants: browser withdrawn — closing the agent's browser");
      abortBrowser();
    }
  }
  // Without files the browser saves nothing, from now on.
  if (!Has(names, "files") && browserPid() > 0) {
    cdp::Manager* m = nullptr;
    {
      std::lock_guard lock(browserMu);
      m = browser.get();
    }
    if (m) m->StopDownloads();
  }
  if (RunsPrograms(names)) return;
  bool ending = false;
  {
    std::lock_guard lock(gmu);
    ending = hasGrants && RunsPrograms(granted) && !programsHeld;
    programsHeld = true;
  }
  if (!ending) return;
  logx::Warn("grants: terminal withdrawn — stopping commands, jobs and terminals");
  endPrograms();
}

void Agent::saveGrants() {
  if (Cfg.StateDir.empty()) return;
  grants::Saved s;
  {
    std::lock_guard lock(gmu);
    // The refused file stays as it is until the owner's grants come again.
    if (!grantsProblem.empty()) return;
    s.Grants = granted;
    s.Applied = applied;
    s.Pending = pending;
    s.DeviceID = lastDeviceID;
    s.SignedAt = lastSignedAt;
    s.ServerSig = lastServerSig;
  }
  std::string seed;
  if (const config::Credentials c = credentials(); !c.SeedB64.empty()) {
    if (auto raw = c.Seed()) seed = std::move(*raw);
  }
  std::string text;
  if (auto r = grants::SaveSigned(Cfg.StateDir, seed, std::move(s), 0, &text); !r) {
    logx::Warn("grants.json: %v", r.error());
    return;
  }
  std::lock_guard lock(gmu);
  lastSaved = std::move(text);
}

void Agent::watchGrants() {
  if (Cfg.StateDir.empty() || wizRunning || quitting || updating) return;
  grants::ReadResult file = grants::Read(Cfg.StateDir);
  if (file.State == grants::FileState::kMissing) return;
  if (file.State == grants::FileState::kDamaged) {
    refusedFile("damaged\n" + file.Why, false, "grants.json cannot be read: " + file.Why);
    return;
  }
  grants::Saved& saved = file.Rec;
  std::vector<std::string> list = grants::Normalize(saved.Grants).first;
  bool own = false, refused = false;
  {
    std::lock_guard lock(gmu);
    own = grants::Encode(saved) == lastSaved;
    refused = !grantsProblem.empty();
  }
  auto [current, chosen] = Grants();
  const bool same = chosen && !refused && sameList(list, current);
  if (same && !saved.Pending) return;
  // The agent's own last file trails a new list while that is being saved:
  // only its pending ask is taken up again.
  if (own && !same) return;
  if (!verifyDiskGrants(true, saved)) {
    refusedFile(grants::Encode(saved), true,
                "grants.json is signed neither by the server nor by this device");
    return;
  }
  {
    std::lock_guard lock(gmu);
    if (!saved.ServerSig.empty()) {
      lastSignedAt = saved.SignedAt;
      lastDeviceID = saved.DeviceID;
      lastServerSig = saved.ServerSig;
    }
    if (same && saved.Pending) applied = saved.Applied;
  }
  holdPrograms(list);
  const uint64_t turn = ++grantsTurn;
  background([this, list = std::move(list), ask = saved.Pending, turn]() mutable {
    SetGrants(std::move(list), ask, turn);
  });
}

void Agent::refusedFile(const std::string& key, bool tampered, const std::string& why) {
  bool fresh = false, holding = false, none = false;
  {
    std::lock_guard lock(gmu);
    fresh = key != lastRefused;
    lastRefused = key;
    holding = hasGrants && grantsProblem.empty();
    none = !hasGrants;
  }
  if (fresh && tampered) logx::Error("security: unsigned tampering of grants.json ignored");
  if (none) {
    // A record that appears but cannot be believed is no first run.
    if (fresh) {
      refuseRecord(why);
      refreshStatus();
    }
    return;
  }
  if (holding) {
    // What is in force goes back on disk, so every reader sees it.
    if (fresh) logx::Warn("grants: %s; the grants in force are written back", why);
    saveGrants();
  }
}

void Agent::setFolders(bool files) {
  // The folders the owner chose, and nothing more: the whole disk is shared
  // only as a folder the owner names (such as --folder disk=/).
  (void)files;
  std::vector<config::Folder> list = Cfg.Folders;
  std::map<std::string, std::string> map;
  for (const config::Folder& f : list) map[f.Alias] = f.Path;
  std::unique_lock lock(fmu);
  folderList = std::move(list);
  folders = std::move(map);
}

void Agent::helloAgain() {
  std::function<void()> end;
  {
    std::lock_guard lock(mu);
    end = endSession;
  }
  if (!end) return;
  logx::Info("grants: the folders changed, connecting again");
  end();
}

grants::Env Agent::grantsEnv() {
  grants::Env env = NewGrantsEnv ? NewGrantsEnv() : DefaultGrantsEnv(Cfg);
  {
    std::lock_guard lock(gmu);
    env.Applied = applied;
  }
  env.Ctl = &ctl;
  if (env.Paths.StateDir.empty()) env.Paths.StateDir = Cfg.StateDir;
  env.Progress = [this, before = std::move(env.Progress)](const grants::WizardState& w) {
    onWizard(w);
    if (before) before(w);
  };
  return env;
}

}  // namespace agent
