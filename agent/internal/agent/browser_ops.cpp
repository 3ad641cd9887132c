// The browser operation: the owner's grant, the one browser manager and the
// request keys it reads.

#include "internal/agent/agent.h"
#include "internal/cdp/cdp.h"
#include "internal/paths/paths.h"

namespace agent {

cdp::Manager& Agent::getBrowser() {
  std::lock_guard lock(browserMu);
  if (!browser) {
    browser = std::make_unique<cdp::Manager>(timers);
    browser->StateDir = Cfg.StateDir;
    browser->Program = BrowserProgram;
  }
  return *browser;
}

void Agent::closeBrowser() {
  cdp::Manager* m = nullptr;
  {
    std::lock_guard lock(browserMu);
    m = browser.get();
  }
  if (m) m->Close();
}

OpResult Agent::opBrowser(std::stop_token stop, const Json& req) {
  if (!grantAllows("browser")) {
    return paths::Refused("the browser is switched off for this machine (access «browser»)");
  }
  cdp::Manager& m = getBrowser();
  Json passed = Json::object();
  for (const char* key : {"action", "url", "ref", "text", "submit", "confirmed", "x", "y", "dy", "key", "jpeg"}) {
    if (req.is_object() && req.contains(key)) passed[key] = req[key];
  }
  cdp::Context ctx;
  ctx.Stop = stop;
  return std::optional<Json>(m.Handle(ctx, passed));
}

void Agent::registerBrowserOps() {
  ops["browser"] = [this](std::stop_token stop, const std::shared_ptr<Link>&, const std::string&,
                          const Json& req) -> OpResult { return opBrowser(stop, req); };
}

}  // namespace agent
