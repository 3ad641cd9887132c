// The server's order to forget this machine, believed only when signed with
// the bound server key, meant for this device and fresh.

#include <chrono>
#include <cmath>
#include <cstdio>

#include "internal/agent/agent.h"
#include "internal/agent/protocol.h"
#include "internal/agent/readers.h"
#include "internal/logx/logx.h"
#include "internal/service/service.h"
#include "internal/util/filepath.h"
#include "internal/util/strings.h"

namespace agent {

bool Agent::handleRevokeWipe(const Json& msg) {
  config::Credentials c = credentials();
  if ((c.DeviceID.empty() || c.ServerPubkey.empty()) && !Cfg.TokenFile.empty()) {
    if (auto disk = config::LoadCredentials(Cfg.TokenFile)) c = std::move(*disk);
  }
  if (c.DeviceID.empty() || c.ServerPubkey.empty()) {
    logx::Warn("security: revoke_wipe ignored because agent is not bound");
    return false;
  }
  const Json* dv = Field(msg, "device");
  const std::string dev = dv && dv->is_string() ? dv->get<std::string>() : "";
  if (dev.empty() || !util::EqualFold(dev, c.DeviceID)) {
    logx::Warn("security: revoke_wipe device mismatch (%q vs %q)", dev, c.DeviceID);
    return false;
  }
  const auto [ts, has_ts] = int64Field(msg, "ts");
  if (!has_ts) {
    logx::Warn("security: revoke_wipe missing timestamp");
    return false;
  }
  if (ts < 0 || ts > kMaxUnixTime) {
    logx::Warn("security: revoke_wipe timestamp out of range (%d)", ts);
    return false;
  }
  const int64_t skew = std::llabs(unixNow() + clockOffset.load() - ts);
  if (skew > 600) {
    logx::Warn("security: revoke_wipe timestamp out of window (%ds)", skew);
    return false;
  }
  const Json* rv = Field(msg, "reason");
  const std::string reason = rv && rv->is_string() ? rv->get<std::string>() : "";
  const Json* sv = Field(msg, "sig");
  const std::string sig = sv && sv->is_string() ? sv->get<std::string>() : "";
  if (auto r = config::VerifyEd25519(c.ServerPubkey, WipeText(dev, ts, reason), sig); !r) {
    logx::Error("security: invalid revoke_wipe signature ignored: %v", r.error());
    return false;
  }
  performRevokeWipe(reason);
  return true;
}

void Agent::performRevokeWipe(const std::string& reason) {
  std::call_once(wipeOnce, [&] {
    wiped = true;
    quitting = true;
    logx::Warn("security: verified revoke_wipe (%s) — stopping jobs and wiping credentials",
               reason);
    std::function<void()> end;
    {
      std::lock_guard lock(mu);
      end = endSession;
    }
    if (end) end();
    // Before the session drops, so that no exec goes on as a job.
    endNativeWork();
    closeBrowser();
    config::WipeCredentials(Cfg.TokenFile);
    setCredentials({});
    if (!Cfg.StateDir.empty()) std::remove(util::JoinPath({Cfg.StateDir, "grants.json"}).c_str());
    {
      std::lock_guard lock(gmu);
      granted.clear();
      hasGrants = false;
      applied.clear();
      pending = false;
      lastSignedAt = 0;
      lastDeviceID.clear();
      lastServerSig.clear();
      resume = false;
    }
    if (OnWipe) {
      OnWipe();
    } else {
      // A start that cannot be removed does not hold up the rest.
      (void)service::DisableAutostart(config::Current());
    }
    if (Quit) Quit(false);
  });
}

}  // namespace agent
