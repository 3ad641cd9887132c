// The browser operation: the owner's grant, the one browser manager and the
// request keys it reads.

#include <sys/stat.h>

#include <filesystem>

#include "internal/agent/agent.h"
#include "internal/cdp/cdp.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/util/filepath.h"

namespace agent {

cdp::Manager& Agent::getBrowser() {
  std::lock_guard lock(browserMu);
  if (!browser) {
    browser = std::make_unique<cdp::Manager>(timers);
    browser->StateDir = Cfg.StateDir;
    browser->Program = BrowserProgram;
    browser->LinkURL = Cfg.URL;
    browser->DownloadFolder = [this] { return downloadFolder(); };
  }
  return *browser;
}

std::string Agent::downloadFolder() {
  if (!grantAllows("files") || Cfg.Folders.empty()) return "";
  const std::string dir = util::JoinPath({Cfg.Folders.front().Path, kBrowserDownloads});
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0700) != 0) {
    logx::Warn("browser downloads: %s: %s", dir, ec ? ec.message() : util::SysError(errno).message());
    return "";
  }
  return dir;
}

void Agent::closeBrowser() {
  cdp::Manager* m = nullptr;
  {
    std::lock_guard lock(browserMu);
    m = browser.get();
  }
  if (m) m->Close();
}

void Agent::abortBrowser() {
  cdp::Manager* m = nullptr;
  {
    std::lock_guard lock(browserMu);
    m = browser.get();
  }
  if (!m) return;
  m->Abort();
  m->Close();
}

pid_t Agent::browserPid() {
  std::lock_guard lock(browserMu);
  return browser ? browser->Pid() : 0;
}

OpResult Agent::opBrowser(std::stop_token stop, const Json& req) {
  constexpr const char* kOff = "the browser is switched off for this machine (access «browser»)";
  if (!grantAllows("browser")) return paths::Refused(kOff);
  GrantWork w(*this, "browser", stop);
  cdp::Manager& m = getBrowser();
  Json passed = Json::object();
  for (const char* key : {"action", "url", "ref", "text", "submit", "confirmed", "x", "y", "dy", "key", "jpeg"}) {
    if (req.is_object() && req.contains(key)) passed[key] = req[key];
  }
  cdp::Context ctx;
  ctx.Stop = w.token();
  Json answer = m.Handle(ctx, passed);
  // Withdrawn while it ran: no answer, and no browser it may have started.
  if (!grantAllows("browser")) {
    abortBrowser();
    return paths::Refused(kOff);
  }
  return std::optional<Json>(std::move(answer));
}

void Agent::registerBrowserOps() {
  ops["browser"] = [this](std::stop_token stop, const std::shared_ptr<Link>&, const std::string&,
                          const Json& req) -> OpResult { return opBrowser(stop, req); };
}

}  // namespace agent
