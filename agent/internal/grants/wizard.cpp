// The wizard's record and controls, and bringing the system in line.

#include <algorithm>
#include <ctime>

#include "internal/config/config.h"
#include "internal/grants/grants.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"

namespace grants {

namespace {

std::string WizardPath(const std::string& dir) { return util::JoinPath({dir, "wizard.json"}); }

int64_t NowOf(const Env& env) {
  return env.Now ? env.Now() : static_cast<int64_t>(std::time(nullptr));
}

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

// What granting a name needs here: nothing but the record, except "admin".
void Bring(const std::string& name, Env& env, Outcome& out) {
  if (name == "admin") {
    env.Applied["admin"] = false;
    out.Errors["admin"] = std::string(kAdminLater);
    return;
  }
  env.Applied[name] = true;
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

void Control::Skip() {
  std::lock_guard lock(mu_);
  skip_ = woken_ = true;
  cv_.notify_all();
}
void Control::Stop() {
  std::lock_guard lock(mu_);
  stop_ = woken_ = true;
  cv_.notify_all();
}
void Control::Confirm() {
  std::lock_guard lock(mu_);
  confirm_ = woken_ = true;
  cv_.notify_all();
}
void Control::Add(const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  for (const std::string& n : names) {
    if (add_.size() < kMaxNames) add_.push_back(n);
  }
  woken_ = true;
  cv_.notify_all();
}
std::vector<std::string> Control::TakeAdd() {
  std::lock_guard lock(mu_);
  return std::exchange(add_, {});
}
void Control::Reset() {
  std::lock_guard lock(mu_);
  skip_ = stop_ = confirm_ = woken_ = false;
}
bool Control::TakeSkip() {
  std::lock_guard lock(mu_);
  return std::exchange(skip_, false);
}
bool Control::TakeStop() {
  std::lock_guard lock(mu_);
  return std::exchange(stop_, false);
}
bool Control::TakeConfirm() {
  std::lock_guard lock(mu_);
  return std::exchange(confirm_, false);
}
void Control::Wait(std::stop_token stop, std::chrono::milliseconds most) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, stop, most, [&] { return woken_; });
  woken_ = false;
}

Outcome Wizard(std::stop_token stop, std::vector<std::string> names, Env& env) {
  Outcome out;
  if (env.Ctl) env.Ctl->Reset();
  WizardState w;
  w.Running = true;
  w.Started = NowOf(env);
  if (env.Resume) {
    for (const auto& [k, v] : env.Resume->Results) {
      if (v != "restart") w.Results[k] = v;
    }
  }
  const auto progress = [&] {
    w.Total = static_cast<int64_t>(names.size());
    w.Names = names;
    if (!env.StateDir.empty()) (void)SaveWizard(env.StateDir, w);
    if (env.Progress) env.Progress(w);
  };
  progress();
  bool stopped = false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (stop.stop_requested()) {
      out.Unfinished = true;
      break;
    }
    if (env.Ctl) {
      for (std::string& n : env.Ctl->TakeAdd()) {
        auto [known, other] = Normalize({n});
        for (std::string& k : known) {
          if (std::find(names.begin(), names.end(), k) == names.end()) names.push_back(k);
        }
      }
      if (env.Ctl->TakeStop()) stopped = true;
    }
    const std::string name = names[i];
    if (stopped) {
      w.Results.try_emplace(name, "skipped");
      continue;
    }
    w.Step = name;
    w.Index = static_cast<int64_t>(i);
    progress();
    if (env.Ctl && env.Ctl->TakeSkip()) {
      w.Results[name] = "skipped";
      continue;
    }
    if (const auto it = w.Results.find(name); it != w.Results.end()) {
      if (it->second == "granted" || it->second == "confirmed") out.Done.push_back(name);
      continue;
    }
    Bring(name, env, out);
    if (out.Errors.contains(name)) {
      w.Results[name] = "failed";
    } else {
      w.Results[name] = "granted";
      out.Done.push_back(name);
    }
  }
  std::sort(out.Done.begin(), out.Done.end());
  w.Running = false;
  w.Step.clear();
  w.Phase.clear();
  w.Deadline = 0;
  w.Finished = NowOf(env);
  progress();
  return out;
}

Outcome Apply(std::stop_token stop, const std::vector<std::string>& previous,
              const std::vector<std::string>& names, bool ask, Env& env) {
  for (const std::string& p : previous) {
    if (std::find(names.begin(), names.end(), p) == names.end()) env.Applied.erase(p);
  }
  if (ask) return Wizard(stop, names, env);
  Outcome out;
  for (const std::string& n : names) {
    const auto it = env.Applied.find(n);
    if (it != env.Applied.end() && it->second) continue;
    Bring(n, env, out);
  }
  return out;
}

}  // namespace grants
