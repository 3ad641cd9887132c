// The permissions wizard: its record, the owner's controls, and the run
// that asks for each granted name in turn.

#include <algorithm>
#include <ctime>
#include <mutex>

#include "internal/config/config.h"
#include "internal/grants/grants.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace grants {

namespace {

std::string WizardPath(const std::string& dir) { return util::JoinPath({dir, "wizard.json"}); }

bool Int(const Json& j, const char* key, int64_t& out) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (it->is_number_integer() && !(it->is_number_unsigned() &&
                                   it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
    out = it->get<int64_t>();
    return true;
  }
  return false;
}

}  // namespace

Json WizardState::ToJson() const {
  Json r = Json::object();
  for (const auto& [k, v] : Results) r[k] = v;
  return Json{{"running", Running}, {"names", Names},     {"step", Step},
              {"index", Index},     {"total", Total},     {"phase", Phase},
              {"deadline", Deadline}, {"started", Started}, {"finished", Finished},
              {"results", std::move(r)}, {"restart", Restart}};
}

std::optional<WizardState> WizardState::FromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  WizardState w;
  const auto flag = [&](const char* key, bool& out) {
    const auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  const auto text = [&](const char* key, std::string& out) {
    const auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!flag("running", w.Running) || !flag("restart", w.Restart) || !text("step", w.Step) ||
      !text("phase", w.Phase) || !Int(j, "index", w.Index) || !Int(j, "total", w.Total) ||
      !Int(j, "deadline", w.Deadline) || !Int(j, "started", w.Started) ||
      !Int(j, "finished", w.Finished))
    return std::nullopt;
  if (const auto n = j.find("names"); n != j.end()) {
    if (!n->is_array()) return std::nullopt;
    for (const Json& v : *n) {
      if (!v.is_string()) return std::nullopt;
      if (w.Names.size() < kMaxNames) w.Names.push_back(v.get<std::string>());
    }
  }
  if (const auto r = j.find("results"); r != j.end() && !r->is_null()) {
    if (!r->is_object()) return std::nullopt;
    for (const auto& [k, v] : r->items()) {
      if (!v.is_string()) return std::nullopt;
      if (w.Results.size() < kMaxNames) w.Results[k] = v.get<std::string>();
    }
  }
  return w;
}

std::optional<WizardState> LoadWizardRaw(const std::string& stateDir) {
  if (stateDir.empty()) return std::nullopt;
  auto text = util::ReadFile(WizardPath(stateDir), kMaxFileBytes);
  if (!text) return std::nullopt;
  auto j = util::ParseJSON(*text);
  if (!j) return std::nullopt;
  return WizardState::FromJson(*j);
}

std::optional<WizardState> LoadWizard(const std::string& stateDir, int64_t now) {
  auto w = LoadWizardRaw(stateDir);
  if (w && w->Running) {
    w->Running = false;
    w->Phase.clear();
    if (w->Finished == 0) w->Finished = now;
  }
  return w;
}

util::Result<void> SaveWizard(const std::string& stateDir, const WizardState& w) {
  return config::WriteSecret(WizardPath(stateDir), util::IndentedJSON(w.ToJson()) + "\n");
}

void Control::signal() {
  woken_ = true;
  cv_.notify_all();
}
void Control::Skip() {
  std::lock_guard lock(mu_);
  skip_ = true;
  signal();
}
void Control::Stop() {
  std::lock_guard lock(mu_);
  stop_ = true;
  signal();
}
void Control::Confirm() {
  std::lock_guard lock(mu_);
  confirm_ = true;
  signal();
}
void Control::Add(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::lock_guard lock(mu_);
  for (const std::string& n : names) {
    if (add_.size() < kMaxNames) add_.push_back(n);
  }
  signal();
}
std::vector<std::string> Control::TakeAdd() {
  std::lock_guard lock(mu_);
  return std::exchange(add_, {});
}
void Control::Reset() {
  std::lock_guard lock(mu_);
  skip_ = stop_ = confirm_ = woken_ = false;
}
Control::Taken Control::Take() {
  std::lock_guard lock(mu_);
  Taken t{std::exchange(skip_, false), stop_, std::exchange(confirm_, false), std::exchange(add_, {})};
  return t;
}
void Control::Sleep(std::stop_token stop, std::chrono::milliseconds most) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, stop, most, [&] { return woken_; });
  woken_ = false;
}


namespace {

using namespace std::chrono_literals;

// Private results no state or result text can equal; never recorded.
constexpr std::string_view kStopMark = "\x01stop";
constexpr std::string_view kConfirmMark = "\x01confirm";

bool RestartAfterGrant(std::string_view name) {
  return name == "screen_recording" || name == "full_disk_access" || name == "input_monitoring" ||
         name == "accessibility";
}

bool GrantedState(std::string_view s) { return s == "granted" || s == "not_applicable"; }

std::string List(const std::vector<std::string>& names) { return "[" + util::Join(names, " ") + "]"; }

struct Step {
  std::string result;
  bool asked = false;
  std::string error;
};

// One run of the wizard.
class Run {
 public:
  Run(std::stop_token stop, Env& env) : stop_(std::move(stop)), env_(env) {}

  Outcome Go(std::vector<std::string> queue);

 private:
  using Change = std::function<void(WizardState&)>;
  using EndRule = std::function<std::string(const std::string& state, bool confirm)>;

  void update(const Change& change);
  Control::Taken take() { return env_.Ctl ? env_.Ctl->Take() : Control::Taken{}; }
  void pause(std::chrono::milliseconds d, bool* counted = nullptr);
  void addNames(const std::vector<std::string>& names);
  bool waitScreen();
  Step step(const std::string& name);
  Step adminStep();
  Step ask(const std::string& name, bool prompt);
  std::optional<Step> request(const std::string& name);
  std::string dialog(const std::string& name, const std::string& before);
  std::string settings(const std::string& name, bool notice);
  std::pair<std::string, std::string> wait(const std::string& name, std::chrono::milliseconds length,
                                           const std::function<std::string(const std::string&)>& phaseOf,
                                           const EndRule& end);
  void record(const std::string& name, const Step& s);

  std::stop_token stop_;
  Env& env_;
  std::mutex mu_;
  WizardState st_;
  Outcome out_;
  bool stopped_ = false;
  std::string lastNote_;
};

void Run::update(const Change& change) {
  WizardState copy;
  {
    std::lock_guard lock(mu_);
    change(st_);
    copy = st_;
  }
  if (!env_.Paths.StateDir.empty()) {
    if (auto r = SaveWizard(env_.Paths.StateDir, copy); !r) env_.logf("wizard.json: %v", r.error());
  }
  if (env_.Progress) env_.Progress(copy);
}

// A pause of the wizard: virtual with Env.Sleep, else cut short by a control.
void Run::pause(std::chrono::milliseconds d, bool* virtualTime) {
  if (virtualTime) *virtualTime = static_cast<bool>(env_.Sleep);
  if (env_.Sleep) {
    env_.Sleep(d);
  } else if (env_.Ctl) {
    env_.Ctl->Sleep(stop_, d);
  } else {
    Control local;
    local.Sleep(stop_, d);
  }
}

void Run::addNames(const std::vector<std::string>& names) {
  if (names.empty()) return;
  const std::vector<std::string> known = Normalize(names, env_.platform()).first;
  if (known.empty()) return;
  update([&](WizardState& w) {
    for (const std::string& n : known) {
      if (Has(w.Names, n)) {
        const auto it = w.Results.find(n);
        if (it == w.Results.end()) continue;
        // Asked before: it is asked again at the end.
        w.Results.erase(it);
      }
      w.Names.push_back(n);
    }
    w.Total = static_cast<int64_t>(w.Names.size());
  });
  env_.logf("wizard: added to the queue: %v", List(known));
}

bool Run::waitScreen() {
  if (!env_.HasScreen) return true;
  for (bool first = true;; first = false) {
    if (env_.HasScreen()) return true;
    if (first) env_.logf("wizard: nobody is logged in at the screen; waiting for a login");
    Control::Taken t = take();
    addNames(t.Add);
    if (t.Stop) {
      stopped_ = true;
      return false;
    }
    if (stop_.stop_requested()) return false;
    pause(30s);
  }
}

std::pair<std::string, std::string> Run::wait(
    const std::string& name, std::chrono::milliseconds length,
    const std::function<std::string(const std::string&)>& phaseOf, const EndRule& end) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const int64_t startUnix = env_.now();
  const int64_t deadline =
      startUnix + std::chrono::duration_cast<std::chrono::seconds>(length).count();
  std::chrono::milliseconds spent{0};
  bool virtualTime = static_cast<bool>(env_.Sleep);
  std::string shown;
  std::string state;
  for (bool first = true;; first = false) {
    state = env_.state(name);
    const std::string phase = phaseOf(state);
    if (first || phase != shown) {
      shown = phase;
      update([&](WizardState& w) {
        w.Phase = phase;
        w.Deadline = deadline;
      });
    }
    Control::Taken t = take();
    addNames(t.Add);
    if (std::string r = end(state, t.Confirm); !r.empty()) return {r, state};
    if (t.Stop) {
      stopped_ = true;
      return {std::string(kStopMark), state};
    }
    if (t.Skip) return {"skipped", state};
    if (stop_.stop_requested()) {
      out_.Unfinished = true;
      return {std::string(kStopMark), state};
    }
    const bool over = virtualTime ? spent >= length : clock::now() >= start + length;
    if (over) return {"", state};
    pause(env_.poll(), &virtualTime);
    spent += env_.poll();
  }
}

std::optional<Step> Run::request(const std::string& name) {
  if (!env_.Perms || !env_.Perms->Request)
    return Step{"failed", true, "the system's permissions are not available here"};
  auto r = env_.Perms->Request(name);
  if (!r) {
    lastNote_.clear();
    return Step{"failed", true, r.error().message()};
  }
  lastNote_ = r->second;
  env_.logf("wizard: %s: requested: %s %s", name, r->first.State, r->second);
  if (lastNote_ == "restart") {
    out_.Restart = true;
    out_.Unfinished = true;
    return Step{"restart", true, ""};
  }
  if (r->first.State == "granted") return Step{"granted", true, ""};
  return std::nullopt;
}

std::string Run::dialog(const std::string& name, const std::string& before) {
  const EndRule end = [&](const std::string& s, bool) -> std::string {
    if (GrantedState(s)) return "granted";
    if (name == "local_network") return "";
    if (s == "denied") return "denied";
    if (s == "unknown" && before != "unknown") return std::string(kConfirmMark);
    return "";
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::chrono::milliseconds length = 30s;
    if (attempt == 0) {
      length = env_.PromptWait.count() > 0 ? env_.PromptWait : 60s;
    } else {
      env_.logf("wizard: %s: no answer; asking once more", name);
      if (auto r = request(name)) return r->result;
      if (lastNote_ == "settings") return settings(name, true);
    }
    auto [result, state] = wait(name, length, [](const std::string&) { return "dialog"; }, end);
    if (result == kConfirmMark) return settings(name, false);
    if (!result.empty()) return result;
  }
  return "no_dialog";
}

std::string Run::settings(const std::string& name, bool notice) {
  if (notice) env_.notify(util::Format("Включите Velmora Agent: %s", Title(env_, name)));
  const std::chrono::milliseconds length =
      env_.SettingsWait.count() > 0 ? env_.SettingsWait : std::chrono::milliseconds(300s);
  auto [result, state] = wait(
      name, length,
      [](const std::string& s) { return s == "unknown" ? "confirm" : "settings"; },
      [&](const std::string& s, bool confirm) -> std::string {
        if (GrantedState(s)) return "granted";
        if (confirm && s == "unknown") {
          env_.Applied[name] = true;
          return "confirmed";
        }
        return "";
      });
  if (result.empty()) {
    env_.logf("wizard: %s: not granted in time (%s)", name, state);
    return "timeout";
  }
  return result;
}

Step Run::ask(const std::string& name, bool prompt) {
  const std::string before = env_.state(name);
  if (GrantedState(before)) return {"granted", false, ""};
  if (auto r = request(name)) return *r;
  if (lastNote_ == "settings" || !prompt) return {settings(name, true), true, ""};
  return {dialog(name, before), true, ""};
}

Step Run::adminStep() {
  update([](WizardState& w) {
    w.Phase = "admin";
    w.Deadline = 0;
  });
  Outcome scratch;
  bool asked = false;
  if (env_.adminGranted(stop_)) {
    const auto cert = env_.Applied.find("cert");
    if (env_.OS == "windows" && (cert == env_.Applied.end() || !cert->second) && !env_.Cert.empty())
      EnableAdminWindows(stop_, scratch, env_);
  } else {
    asked = true;
    EnableAdmin(stop_, scratch, env_);
    if (scratch.Stopped) {
      env_.logf("wizard: the agent is replaced; the new one goes on");
      out_.Stopped = true;
      stopped_ = true;
      return {std::string(kStopMark), true, ""};
    }
  }
  if (const auto e = scratch.Errors.find("admin"); e != scratch.Errors.end())
    return {"failed", asked, e->second};
  return {"granted", asked, ""};
}

Step Run::step(const std::string& name) {
  if (name == "admin") return adminStep();
  const std::string_view way = HowOn(name, env_.platform());
  if (way == "auto") {
    if (name == "files" || name == "browser" || env_.platform() == "linux")
      return {"granted", false, ""};
    if (env_.state(name) == "granted") return {"granted", false, ""};
    if (auto r = EnableAuto(stop_, name, env_); !r) return {"failed", true, r.error().message()};
    return {"granted", true, ""};
  }
  return ask(name, way == "prompt");
}

void Run::record(const std::string& name, const Step& s) {
  const std::string& r = s.result;
  if (r == "granted") {
    if (s.asked) {
      out_.Done.push_back(name);
      if (env_.platform() == "macos" && RestartAfterGrant(name)) out_.Restart = true;
    }
  } else if (r == "confirmed") {
    out_.Done.push_back(name);
  } else if (r == "denied") {
    out_.Errors[name] = "denied in the system's dialog";
  } else if (r == "failed") {
    out_.Errors[name] = s.error.empty() ? "failed" : s.error;
    env_.logf("wizard: %s: %v", name, out_.Errors[name]);
  } else if (r == "timeout") {
    out_.Errors[name] = "not granted in time";
  } else if (r == "no_dialog") {
    out_.Errors[name] = "the system showed no dialog";
  } else if (r == "restart") {
    out_.Restart = true;
    out_.Unfinished = true;
  }
  env_.logf("wizard: %s: %s", name, r);
  update([&](WizardState& w) {
    w.Results[name] = r;
    w.Phase.clear();
    w.Deadline = 0;
    w.Restart = out_.Restart;
  });
}

Outcome Run::Go(std::vector<std::string> queue) {
  if (env_.Ctl) env_.Ctl->Reset();
  {
    std::lock_guard lock(mu_);
    st_ = WizardState{};
    st_.Running = true;
    st_.Names = queue;
    st_.Total = static_cast<int64_t>(queue.size());
    st_.Started = env_.now();
    if (env_.Resume) {
      for (const auto& [k, v] : env_.Resume->Results) {
        if (!v.empty() && v != "restart" && Has(queue, k)) st_.Results[k] = v;
      }
    }
  }
  env_.logf("wizard: start: %v", List(queue));
  update([](WizardState&) {});

  const std::string_view platform = env_.platform();
  const bool screen = std::any_of(queue.begin(), queue.end(), [&](const std::string& n) {
    const std::string_view way = HowOn(n, platform);
    return way == "prompt" || way == "settings" || (n == "admin" && platform != "linux");
  });
  if (screen && !waitScreen()) {
    env_.logf("wizard: stopped before anybody came to the screen");
  } else {
    for (size_t pos = 0;; ++pos) {
      if (env_.Ctl) addNames(env_.Ctl->TakeAdd());
      std::string name;
      bool done = false;
      {
        std::lock_guard lock(mu_);
        if (pos >= st_.Names.size()) break;
        name = st_.Names[pos];
        done = st_.Results.contains(name);
      }
      if (stopped_ || stop_.stop_requested()) break;
      if (done) continue;
      update([&](WizardState& w) {
        w.Step = name;
        w.Index = static_cast<int64_t>(pos) + 1;
        w.Phase.clear();
        w.Deadline = 0;
      });
      env_.logf("wizard: %s", name);
      const Step s = step(name);
      if (s.result == kStopMark) break;
      record(name, s);
    }
  }
  if (stop_.stop_requested()) out_.Unfinished = true;
  std::sort(out_.Done.begin(), out_.Done.end());
  update([&](WizardState& w) {
    w.Running = false;
    w.Step.clear();
    w.Phase.clear();
    w.Deadline = 0;
    w.Finished = env_.now();
    w.Restart = out_.Restart;
  });
  std::vector<std::string> failed;
  for (const auto& [k, v] : out_.Errors) failed.push_back(k + ": " + v);
  env_.logf("wizard: finished; asked and granted: %v; failed: %v", List(out_.Done), List(failed));
  return std::move(out_);
}

}  // namespace

std::vector<std::string> QueueOrder(const std::vector<std::string>& names, std::string_view platform) {
  std::vector<std::string> q = Normalize(names, platform).first;
  static const std::vector<std::string_view> settingsOrder = {
      "accessibility", "screen_recording", "input_monitoring", "full_disk_access", "app_management"};
  const auto key = [&](const std::string& n) {
    if (n == "admin") return 0;
    for (size_t i = 0; i < settingsOrder.size(); ++i) {
      if (settingsOrder[i] == n) return 10 + static_cast<int>(i);
    }
    const std::string_view way = HowOn(n, platform);
    if (way == "auto") return 1;
    if (way == "prompt") return 2;
    return 9;
  };
  std::stable_sort(q.begin(), q.end(),
                   [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return q;
}

std::string Title(const Env& env, const std::string& name) {
  std::string title;
  if (env.Perms && env.Perms->List) {
    for (const perms::Perm& p : env.Perms->List()) {
      if (p.Name == name && !p.Title.empty()) title = p.Title;
    }
  }
  return title.empty() ? name : title;
}

Outcome Wizard(std::stop_token stop, std::vector<std::string> names, Env& env) {
  std::vector<std::string> queue = QueueOrder(names, env.platform());
  if (queue.empty()) return {};
  Run run(std::move(stop), env);
  return run.Go(std::move(queue));
}

}  // namespace grants
