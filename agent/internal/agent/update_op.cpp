// The update operation around the updater, and the table entries of the
// permission request and the update.

#include "internal/agent/agent.h"
#include "internal/agent/readers.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/perms/perms.h"
#include "internal/update/update.h"
#include "internal/version/version.h"

namespace agent {

void Agent::registerGrantOps() {
  ops["permission_request"] = [this](std::stop_token, const std::shared_ptr<Link>&,
                                     const std::string&, const Json& req) -> OpResult {
    return opPermissionRequest(req);
  };
  ops["update"] = [this](std::stop_token stop, const std::shared_ptr<Link>&, const std::string&,
                         const Json& req) -> OpResult { return opUpdate(stop, req); };
  if (!UpdateDo) {
    UpdateDo = [this](std::stop_token stop, const UpdateOptions& u) -> util::Result<void> {
      update::Options o;
      o.URL = u.url;
      o.SHA256 = u.sha256;
      o.Version = u.version;
      o.Signature = u.sig;
      o.Current = u.running;
      o.Server = u.serverURL;
      o.CAPem = settings.extraCAPem;
      o.Logf = u.logf;
      o.Warnf = u.warnf;
      return update::Do(stop, o);
    };
  }
}

OpResult Agent::opUpdate(std::stop_token stop, const Json& req) {
  if (wizRunning) return paths::Refused("the permissions wizard is running");
  if (updating.exchange(true)) return paths::Refused("an update is already running");
  bool placed = false;
  struct Back {
    Agent& a;
    bool& placed;
    ~Back() {
      if (placed) return;
      perms::Resume();
      a.updating = false;
    }
  } back{*this, placed};

  std::unique_lock wiz(wizMu, std::try_to_lock);
  if (!wiz.owns_lock() || wizRunning) return paths::Refused("the permissions wizard is running");
  {
    std::lock_guard lock(smu);
    if (statusTimer != 0) {
      timers.Cancel(statusTimer);
      statusTimer = 0;
      ++statusGen;
    }
  }
  perms::Pause();
  { std::lock_guard lock(statusMu); }

  const auto field = [&](std::string_view key) {
    const Json* v = Field(req, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  UpdateOptions o;
  o.url = field("url");
  o.sha256 = field("sha256");
  o.version = field("version");
  o.sig = field("sig");
  o.running = version::kVersion;
  o.serverURL = UpdateServerURL.empty() ? Cfg.URL : UpdateServerURL;
  o.logf = [](const std::string& line) { logx::Warn("%s", line); };
  o.warnf = o.logf;

  logx::Info("update to %s", o.version);
  if (auto r = UpdateDo(stop, o); !r) {
    logx::Warn("%v", r.error());
    return paths::Refused(std::string(r.error().message()));
  }
  placed = true;
  quitting = true;
  logx::Info("update to %s is in place; restarting", o.version);
  if (Quit) timers.After(UpdateRestartDelay, [this] { Quit(true); });
  return std::optional<Json>(Json{{"version", o.version}});
}

}  // namespace agent
