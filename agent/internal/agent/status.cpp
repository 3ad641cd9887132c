// Status messages on the link, status.json for the local commands, and the
// upkeep that keeps both fresh.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <set>
#include <system_error>

#include "internal/agent/agent.h"
#include "internal/agent/status_file.h"
#include "internal/config/config.h"
#include "internal/logx/logx.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace agent {

namespace {

using namespace std::chrono_literals;

constexpr auto kStatusGap = std::chrono::milliseconds(10s);
constexpr auto kStatusEvery = 30s;
constexpr auto kStatusAfterAsk = 5s;
constexpr auto kPurgeEvery = 1h;
// status.json is a few kilobytes; anything far larger is not ours.
constexpr size_t kMaxStatusBytes = 1 << 20;
// The ask file names a handful of permissions.
constexpr size_t kMaxAskNames = grants::kMaxNames;
constexpr size_t kMaxAskName = 64;

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The text that tells two messages apart: keys sorted at every level.
std::string KeyText(const Json& msg) {
  const nlohmann::json sorted(msg);
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One permission as status.json lists it, keys in name order.
Json PermObject(const perms::Perm& p) {
  Json o = Json::object();
  if (!p.How.empty()) o["how"] = p.How;
  o["name"] = p.Name;
  o["requestable"] = p.Requestable;
  o["state"] = p.State;
  o["title"] = p.Title;
  return o;
}

util::Result<void> DecodePerm(const Json& v, Json& out) {
  if (auto r = util::ExpectJSONObject(v, "perms.Perm"); !r) return r;
  perms::Perm p;
  if (v.is_object()) {
    for (const auto& [key, f] : v.items()) {
      util::Result<void> r = util::Ok();
      if (util::EqualFold(key, "how")) {
        r = util::ReadJSONString(f, p.How, "Perm.how");
      } else if (util::EqualFold(key, "name")) {
        r = util::ReadJSONString(f, p.Name, "Perm.name");
      } else if (util::EqualFold(key, "requestable")) {
        r = util::ReadJSONBool(f, p.Requestable, "Perm.requestable");
      } else if (util::EqualFold(key, "state")) {
        r = util::ReadJSONString(f, p.State, "Perm.state");
      } else if (util::EqualFold(key, "title")) {
        r = util::ReadJSONString(f, p.Title, "Perm.title");
      }
      if (!r) return r;
    }
  }
  out = PermObject(p);
  return util::Ok();
}

util::Result<void> DecodeStatus(const Json& j, Status& s) {
  if (!j.is_object()) return util::Error("json: status.json must hold an object");
  for (const auto& [key, v] : j.items()) {
    util::Result<void> r = util::Ok();
    if (util::EqualFold(key, "version")) {
      r = util::ReadJSONString(v, s.Version, "Status.version");
    } else if (util::EqualFold(key, "pid")) {
      r = util::ReadJSONInt(v, s.Pid, "Status.pid");
    } else if (util::EqualFold(key, "server")) {
      r = util::ReadJSONString(v, s.Server, "Status.server");
    } else if (util::EqualFold(key, "connected")) {
      r = util::ReadJSONBool(v, s.Connected, "Status.connected");
    } else if (util::EqualFold(key, "since")) {
      r = util::ReadJSONInt(v, s.Since, "Status.since");
    } else if (util::EqualFold(key, "device")) {
      r = util::ReadJSONString(v, s.Device, "Status.device");
    } else if (util::EqualFold(key, "updated")) {
      r = util::ReadJSONInt(v, s.Updated, "Status.updated");
    } else if (util::EqualFold(key, "chosen")) {
      r = util::ReadJSONBool(v, s.Chosen, "Status.chosen");
    } else if (util::EqualFold(key, "link_error")) {
      r = util::ReadJSONString(v, s.LinkError, "Status.link_error");
    } else if (util::EqualFold(key, "grants_error")) {
      r = util::ReadJSONString(v, s.GrantsError, "Status.grants_error");
    } else if (util::EqualFold(key, "permissions")) {
      if (v.is_null()) continue;
      if (!v.is_array()) return util::Error("json: Status.permissions must be a list");
      Json list = Json::array();
      for (const Json& item : v) {
        Json p;
        if (auto pr = DecodePerm(item, p); !pr) return pr;
        list.push_back(std::move(p));
      }
      s.Permissions = std::move(list);
    } else if (util::EqualFold(key, "grants")) {
      if (v.is_null()) continue;
      if (!v.is_array()) return util::Error("json: Status.grants must be a list");
      std::vector<std::string> names;
      for (const Json& item : v) {
        std::string name;
        if (auto gr = util::ReadJSONString(item, name, "Status.grants"); !gr) return gr;
        names.push_back(std::move(name));
      }
      s.Grants = std::move(names);
    }
    if (!r) return r;
  }
  return util::Ok();
}

// The usable names of the ask file: printable, short, each once, a few.
std::vector<std::string> AskNames(const std::vector<std::string>& raw) {
  std::vector<std::string> names;
  std::set<std::string, std::less<>> seen;
  for (const std::string& name : raw) {
    if (names.size() >= kMaxAskNames) break;
    if (name.empty() || name.size() > kMaxAskName) continue;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; }))
      continue;
    if (seen.insert(name).second) names.push_back(name);
  }
  return names;
}

}  // namespace

std::string EncodeStatus(const Status& s) {
  Json j = Json::object();
  j["version"] = s.Version;
  j["pid"] = s.Pid;
  j["server"] = s.Server;
  j["connected"] = s.Connected;
  if (s.Connected) j["since"] = s.Since;
  if (!s.Device.empty()) j["device"] = s.Device;
  j["updated"] = s.Updated;
  j["permissions"] = s.Permissions.is_array() ? s.Permissions : Json::array();
  if (!s.Grants.empty()) j["grants"] = s.Grants;
  if (s.Chosen) j["chosen"] = true;
  if (!s.GrantsError.empty()) j["grants_error"] = s.GrantsError;
  if (!s.LinkError.empty()) j["link_error"] = s.LinkError;
  return util::IndentedJSON(j);
}

std::pair<Status, bool> ReadStatus(const std::string& stateDir) {
  if (stateDir.empty()) return {};
  auto data = util::ReadRegularFile(util::JoinPath({stateDir, "status.json"}), kMaxStatusBytes);
  if (!data) return {};
  auto json = util::ParseJSON(*data);
  if (!json) return {};
  Status s;
  if (!DecodeStatus(*json, s)) return {};
  return {std::move(s), true};
}

Json Agent::summary(const std::vector<perms::Perm>& list) {
  Json s = Json::object();
  for (const perms::Perm& p : list) s[p.Name] = p.State;
  bool files = false;
  {
    std::lock_guard lock(gmu);
    files = hasGrants && grantsProblem.empty() &&
            std::find(granted.begin(), granted.end(), "files") != granted.end();
  }
  s["files"] = files ? "granted" : "denied";
  bool network = false;
  {
    std::lock_guard lock(gmu);
    const auto it = applied.find("network");
    network = it != applied.end() && it->second &&
              (!hasGrants || std::find(granted.begin(), granted.end(), "network") != granted.end());
  }
  s["network"] = network ? "granted" : "denied";
  // The grants the agent keeps itself (no OS switch behind them) are in
  // force exactly while granted.
  std::vector<std::string> held;
  bool chosen = false;
  {
    std::lock_guard lock(gmu);
    chosen = hasGrants;
    held = grantsProblem.empty() ? granted : std::vector<std::string>{};
  }
  if (chosen) {
    for (const std::string& n : grants::Names()) {
      if (s.contains(n) || grants::HowOn(n) != "auto") continue;
      s[n] = std::find(held.begin(), held.end(), n) != held.end() ? "granted" : "denied";
    }
  }
  return s;
}

Json Agent::statusMessage(const std::vector<perms::Perm>& list) {
  Json m = Json::object();
  m["type"] = "status";
  m["permissions"] = summary(list);
  auto [names, has] = Grants();
  if (has) m["grants"] = names;
  // A record that cannot be believed: the owner's grants are asked for again.
  if (std::string why = GrantsProblem(); !why.empty()) {
    m["grants_error"] = why;
    m["grants_wanted"] = true;
  }
  if (auto w = wizardState()) m["wizard"] = w->ToJson();
  return m;
}

void Agent::writeStatus() {
  if (updating) return;
  std::lock_guard write(statusMu);
  if (updating) return;

  const std::vector<perms::Perm> list = perms::List();
  Json permissions = Json::array();
  for (const perms::Perm& p : list) permissions.push_back(PermObject(p));
  observe(list);
  auto [names, chosen] = Grants();

  Status s;
  s.Version = version::kVersion;
  s.Pid = ::getpid();
  s.Server = Cfg.URL;
  s.Updated = UnixNow();
  s.Permissions = std::move(permissions);
  s.Grants = std::move(names);
  s.Chosen = chosen;
  s.GrantsError = GrantsProblem();
  {
    std::lock_guard lock(mu);
    s.Connected = connected;
    s.Device = device;
    if (!connected) s.LinkError = linkError;
    if (connected) {
      const auto age = std::chrono::steady_clock::now() - connectedAt;
      s.Since = s.Updated - std::chrono::duration_cast<std::chrono::seconds>(age).count();
    }
  }
  if (Cfg.StateDir.empty()) return;
  // A failed write is tried again by the next one, at most 30 s later.
  (void)config::WriteSecret(util::JoinPath({Cfg.StateDir, "status.json"}), EncodeStatus(s));
}

void Agent::observe(const std::vector<perms::Perm>& list) {
  const std::string text = KeyText(statusMessage(list));
  bool changed = false;
  {
    std::lock_guard lock(smu);
    changed = text != lastKey;
    lastKey = text;
  }
  if (changed) queueStatus(false, kStatusGap);
}

void Agent::refreshStatus() {
  writeStatus();
  queueStatus(true, kStatusGap);
}

void Agent::queueStatus(bool force, std::chrono::milliseconds gap) {
  if (updating) return;
  std::lock_guard lock(smu);
  if (updating || statusStopped) return;
  if (!force && lastKey == sentKey) return;
  const Timers::TimePoint now = timers.now();
  const auto wait =
      sentAt == Timers::TimePoint{} ? Timers::Clock::duration::min() : gap - (now - sentAt);
  if (wait <= Timers::Clock::duration::zero()) {
    timers.After(Timers::Clock::duration::zero(), [this, gap] { sendStatusEvery(gap); });
    return;
  }
  const Timers::TimePoint due = now + wait;
  if (statusTimer != 0) {
    if (due >= statusDue) return;  // the scheduled send comes first
    timers.Cancel(statusTimer);
  }
  const uint64_t gen = ++statusGen;
  statusDue = due;
  statusTimer = timers.After(wait, [this, gen, gap] {
    {
      std::lock_guard l(smu);
      if (gen == statusGen) statusTimer = 0;
    }
    sendStatusEvery(gap);
  });
}

void Agent::sendStatusEvery(std::chrono::milliseconds gap) {
  if (updating) return;
  std::lock_guard one(sendMu);
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu);
    link = cur;
  }
  if (!link) return;
  const std::vector<perms::Perm> list = perms::List();
  if (updating) return;
  const Json msg = statusMessage(list);
  const std::string text = KeyText(msg);
  {
    std::lock_guard lock(smu);
    const auto least = std::chrono::duration_cast<Timers::Clock::duration>(gap) * 9 / 10;
    if (sentAt != Timers::TimePoint{} && timers.now() - sentAt < least) return;
  }
  if (!link->send(msg)) return;
  std::lock_guard lock(smu);
  sentAt = timers.now();
  sentKey = text;
  lastKey = text;
}

void Agent::setConnected(bool c, const std::string& d) {
  {
    std::lock_guard lock(mu);
    connected = c;
    device = d;
    if (c) linkError.clear();
  }
  writeStatusSoon();
}

void Agent::noteLinkError(const std::string& why) {
  {
    std::lock_guard lock(mu);
    if (linkError == why) return;
    linkError = why;
  }
  writeStatusSoon();
}

void Agent::writeStatusSoon() {
  bg.Add();
  try {
    workers.Run([this] {
      writeStatus();
      bg.Done();
    });
  } catch (const std::system_error&) {
    // No worker to take it: written here.
    writeStatus();
    bg.Done();
  }
}

void Agent::stopStatus() {
  {
    std::lock_guard lock(smu);
    statusStopped = true;
  }
  timers.Stop();
  bg.Wait();
}

void Agent::Upkeep(std::stop_token stop) {
  Timers::TimePoint nextStatus = timers.now();
  Timers::TimePoint nextPurge = nextStatus;
  std::mutex m;
  std::condition_variable_any cv;
  while (true) {
    if (!updating && timers.now() >= nextStatus) {
      writeStatus();
      nextStatus = timers.now() + kStatusEvery;
    }
    // Old jobs go even during an update.
    if (const auto now = timers.now(); now >= nextPurge) {
      if (jobStore) {
        const int n = jobStore->Purge(jobStore->Now());
        if (n > 0) logx::Info("removed %d jobs older than 7 days", n);
      }
      nextPurge = now + kPurgeEvery;
    }
    if (!updating) {
      watchGrants();
      if (!Cfg.StateDir.empty()) {
        auto [raw, found] = perms::TakeAskNames(Cfg.StateDir);
        if (found) {
          std::vector<std::string> names = AskNames(raw);
          if (names.empty() && !raw.empty()) {
            logx::Warn("ask-permissions names no usable permission");
          } else {
            if (names.empty() && !Grants().second) {
              for (const perms::Perm& p : perms::List()) {
                if (p.Requestable && p.State != "granted") names.push_back(p.Name);
              }
            }
            if (AskHook) {
              AskHook(std::move(names));
            } else {
              wizardAsk(std::move(names));
            }
          }
          nextStatus = timers.now() + kStatusAfterAsk;
        }
      }
    }
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, upkeepEvery, [] { return false; });
    if (stop.stop_requested()) return;
  }
}

}  // namespace agent
