// The permissions wizard over the link: one run at a time, later asks
// queued into it, the owner's controls, and the latest state; and the
// operation that asks for one permission.

#include <algorithm>

#include "internal/agent/agent.h"
#include "internal/util/strings.h"
#include "internal/agent/readers.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/perms/perms.h"

namespace agent {

void Agent::onWizardMsg(const Json& msg) {
  if (updating) return;
  std::vector<std::string> names;
  if (const Json* list = Field(msg, "names"); list && list->is_array()) {
    for (const Json& v : *list) {
      if (v.is_string() && names.size() < grants::kMaxNames) names.push_back(v.get<std::string>());
    }
  }
  const Json* av = Field(msg, "action");
  const std::string action = av && av->is_string() ? av->get<std::string>() : "";
  logx::Info("wizard: %.100s %s", action, grants::LogNames(names));
  if (action == "ask") {
    wizardAsk(std::move(names));
  } else if (action == "open") {
    if (!names.empty() && OpenPane) OpenPane(names.front());
  } else if (action == "skip") {
    ctl.Skip();
  } else if (action == "stop") {
    ctl.Stop();
  } else if (action == "confirm") {
    ctl.Confirm();
  }
}

void Agent::wizardAsk(std::vector<std::string> names) {
  if (updating) return;
  auto [known, other] = grants::Normalize(names);
  const auto grantsNow = Grants();
  const std::vector<std::string>& current = grantsNow.first;
  if (grantsNow.second) {
    if (names.empty()) {
      known = current;
    } else {
      std::erase_if(known, [&](const std::string& n) {
        return std::find(current.begin(), current.end(), n) == current.end();
      });
    }
  }
  for (const std::string& name : other) {
    auto r = perms::Request(name);
    if (!r) {
      logx::Warn("permission %s: %.200s", grants::LogNames({name}), r.error().message());
    } else {
      logx::Info("permission %s requested: %s %s", grants::LogNames({name}), r->first.State,
                 r->second);
    }
  }
  if (known.empty()) return;
  if (wizRunning) {
    ctl.Add(known);
  } else if (SyncGrants) {
    runWizard(std::move(known));
  } else {
    background([this, known = std::move(known)]() mutable { runWizard(std::move(known)); });
  }
}

void Agent::runWizard(std::vector<std::string> names) {
  underWizardLock([&] {
    grants::Env env = grantsEnv();
    const grants::Outcome out = grants::Wizard(std::stop_token(), std::move(names), env);
    {
      std::lock_guard lock(gmu);
      applied = env.Applied;
      if (out.Unfinished) pending = true;
    }
    saveGrants();
    afterWizard(out);
  });
}

void Agent::afterWizard(const grants::Outcome& out) {
  for (const auto& [name, message] : out.Errors) logx::Warn("grant %s: %s", name, message);
  refreshStatus();
  if (out.Stopped && Quit) {
    logx::Info("grants: the system service takes over; this agent ends");
    quitting = true;
    Quit(false);
    return;
  }
  if (out.Restart && Quit) {
    logx::Info("grants: the agent starts again, so that macOS applies what was granted");
    quitting = true;
    Quit(true);
  }
}

void Agent::flushAdds() {
  std::vector<std::string> names = ctl.TakeAdd();
  if (names.empty() || quitting || updating) return;
  background([this, names = std::move(names)]() mutable { wizardAsk(std::move(names)); });
}

void Agent::onWizard(const grants::WizardState& w) {
  {
    std::lock_guard lock(wmu);
    wizard = w;
  }
  queueStatus(true, std::chrono::seconds(1));
}

std::optional<grants::WizardState> Agent::wizardState() {
  std::lock_guard lock(wmu);
  return wizard;
}

OpResult Agent::opPermissionRequest(const Json& req) {
  if (updating) return paths::Refused("an update is running");
  const Json* nv = Field(req, "name");
  const std::string name = nv && nv->is_string() ? nv->get<std::string>() : "";
  const std::vector<perms::Perm> list = perms::List();
  const auto find = [&](const std::vector<perms::Perm>& l) -> const perms::Perm* {
    for (const perms::Perm& p : l) {
      if (p.Name == name) return &p;
    }
    return nullptr;
  };
  if (!find(list)) {
    std::vector<std::string> known;
    for (const perms::Perm& p : list) known.push_back(p.Name);
    std::sort(known.begin(), known.end());
    return paths::Refused("unknown permission; known: " + util::Join(known, ", "));
  }
  if (grants::Known(name)) {
    auto [current, chosen] = Grants();
    if (chosen && std::find(current.begin(), current.end(), name) == current.end())
      return paths::Refused("access «" + name + "» is not chosen for this machine");
    wizardAsk({name});
    const std::vector<perms::Perm> again = perms::List();
    const perms::Perm* p = find(again);
    return std::optional<Json>(
        Json{{"permission", (p ? *p : perms::Perm{}).Map()}, {"note", "wizard"}});
  }
  auto r = perms::Request(name);
  if (!r) return r.error();
  logx::Info("permission %s requested: %s", name, r->first.State);
  return std::optional<Json>(Json{{"permission", r->first.Map()}, {"note", r->second}});
}

}  // namespace agent
