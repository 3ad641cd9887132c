#include "internal/paths/paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "internal/util/filepath.h"
#include "internal/util/strings.h"

namespace paths {

namespace {

// $HOME, else the password database; "" when neither knows.
std::string RawHome() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

bool EvalLinks(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return false;
  out = buf;
  return true;
}

// `path` equals `root` or lies below it.
bool Under(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty()) return false;
  if (path == root) return true;
  if (root.back() == '/') return path.starts_with(root);
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::shared_mutex protected_mu;
std::vector<std::string>& ProtectedList() {
  static std::vector<std::string> list;
  return list;
}
// The same places lower-cased, for IsForbidden.
std::vector<std::string>& ProtectedLowered() {
  static std::vector<std::string> list;
  return list;
}

class CategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "paths"; }
  std::string message(int) const override { return "refused"; }
};

}  // namespace

const std::error_category& Category() {
  static const CategoryImpl category;
  return category;
}

util::Error Refused(std::string message) { return util::Error(std::move(message), Errc::kRefused); }

const std::vector<std::string>& HomePlaces() {
  static const std::vector<std::string> places = [] {
    std::vector<std::string> p = {
        // credentials and keys
        "Library/Keychains", ".ssh", ".gnupg",
        // browser profiles and private data
        "Library/Application Support/Google/Chrome", "Library/Application Support/Firefox",
        "Library/Application Support/Yandex/YandexBrowser",
        "Library/Application Support/com.apple.TCC", "Library/Application Support/1Password",
        "Library/Application Support/AddressBook", "Library/Safari", "Library/Cookies",
        "Library/Mail", "Library/Messages", "Library/Group Containers", "Library/Containers",
        // cloud, tool and shell credentials and histories
        ".aws", ".azure", ".config/gcloud", ".kube", ".docker", ".netrc", ".npmrc", ".pypirc",
        ".git-credentials", ".config/gh", ".config/git", ".zsh_history", ".bash_history",
        // the desktop app's device entry
        ".kavri-device",
        // more browser profiles
        ".config/google-chrome", ".config/chromium", ".mozilla/firefox", ".config/yandex-browser",
        ".config/BraveSoftware", ".config/microsoft-edge", "snap/chromium", "snap/firefox",
        ".var/app/com.google.Chrome", ".var/app/org.mozilla.firefox",
        // the agent's own places and those of the older executor
        ".velmora-executor", ".velmora-agent", "Library/Application Support/Velmora Agent",
        "Library/Logs/Velmora Agent", ".config/velmora-agent", ".local/state/velmora-agent",
        // Windows profile places
        "AppData/Local/Google/Chrome/User Data", "AppData/Local/Microsoft/Edge/User Data",
        "AppData/Roaming/Mozilla", "AppData/Local/Microsoft/Credentials",
        "AppData/Roaming/Microsoft/Credentials", "AppData/Roaming/Microsoft/Protect",
        "AppData/Roaming/Microsoft/Windows/PowerShell/PSReadLine", "AppData/Local/Velmora Agent",
        "AppData/Roaming/Velmora Agent",
        "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup",
        "Documents/WindowsPowerShell", "Documents/PowerShell",
        // autostart and login places
        "Library/LaunchAgents", "Library/LaunchDaemons", "Library/StartupItems",
        "Library/Preferences/com.apple.loginitems.plist", ".config/autostart",
        ".config/systemd/user", ".config/environment.d", ".config/fish",
        ".config/plasma-workspace/env", ".local/share/systemd",
        // shell and session start-up files
        ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zshenv",
        ".zprofile", ".zlogin", ".zlogout", ".xprofile", ".xinitrc", ".xsessionrc", ".xsession",
        ".pam_environment", ".gitconfig", ".inputrc", ".local/share/applications"};
    // The desktop app's own macOS places, for each of its bundle identifiers.
    for (const char* b : {"ru.velmora.app", "ru.velmora.desktop"}) {
      const std::string id = b;
      p.push_back("Library/Application Support/" + id);
      p.push_back("Library/Preferences/" + id + ".plist");
      p.push_back("Library/Caches/" + id);
      p.push_back("Library/Saved Application State/" + id + ".savedState");
      p.push_back("Library/HTTPStorages/" + id);
      p.push_back("Library/HTTPStorages/" + id + ".binarycookies");
      p.push_back("Library/WebKit/" + id);
    }
    return p;
  }();
  return places;
}

const std::vector<std::string>& SystemPlaces() {
  // Machine-wide autostart and scheduled tasks, the system's secrets, and the
  // live process tree (memory and environment of the user's programs).
  static const std::vector<std::string> places = {
      "/etc/xdg/autostart", "/etc/systemd/system", "/etc/systemd/user", "/etc/cron.d",
      "/etc/crontab",       "/var/spool/cron",     "/etc/profile",      "/etc/profile.d",
      "/etc/environment",   "/etc/ld.so.preload",  "/etc/shadow",       "/etc/gshadow",
      "/etc/sudoers",       "/etc/sudoers.d",      "/etc/ssh",          "/proc"};
  return places;
}

std::string Home() {
  const std::string raw = RawHome();
  if (raw.empty()) return "/";
  return Real(raw);
}

std::string Expand(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  const std::string home = RawHome();
  const std::string_view rest = path.substr(std::min<size_t>(2, path.size()));
  if (home.empty()) return "/" + std::string(rest);
  // "~/" is the home folder itself, not the home folder and a separator.
  return rest.empty() ? home : util::JoinPath({home, rest});
}

std::string Real(std::string_view path) {
  std::string abs = Expand(path);
  if (!util::IsAbs(abs)) {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return util::Clean(abs);
    abs = util::JoinPath({cwd, abs});
  } else {
    abs = util::Clean(abs);
  }
  std::vector<std::string> pending;  // trailing elements that do not exist
  std::string cur = abs;
  std::string resolved;
  while (!EvalLinks(cur, resolved)) {
    const std::string parent = util::Dir(cur);
    if (parent == cur) return abs;
    pending.push_back(util::Base(cur));
    cur = parent;
  }
  for (auto it = pending.rbegin(); it != pending.rend(); ++it)
    resolved = util::JoinPath({resolved, *it});
  return resolved;
}

// The never-shared places of the system and of the home folder, lower-cased,
// made once for each home folder text the process sees.
std::shared_ptr<const std::vector<std::string>> LoweredPlaces() {
  static std::mutex mu;
  static std::string rawHome;
  static std::shared_ptr<const std::vector<std::string>> lowered;
  const std::string raw = RawHome();
  std::lock_guard lock(mu);
  if (lowered && raw == rawHome) return lowered;
  auto list = std::make_shared<std::vector<std::string>>();
  for (const std::string& place : SystemPlaces()) list->push_back(util::ToLower(place));
  const std::string home = Home();
  for (const std::string& place : HomePlaces())
    list->push_back(util::ToLower(util::JoinPath({home, place})));
  rawHome = raw;
  lowered = std::move(list);
  return lowered;
}

bool IsForbidden(std::string_view path) {
  if (path.empty()) return false;
  const std::string p = util::ToLower(util::Clean(path));
  for (const std::string& place : *LoweredPlaces()) {
    if (Under(p, place)) return true;
  }
  std::shared_lock lock(protected_mu);
  for (const std::string& place : ProtectedLowered()) {
    if (Under(p, place)) return true;
  }
  return false;
}

void Protect(const std::vector<std::string>& list) {
  std::vector<std::string> real;
  for (const std::string& p : list) {
    if (!p.empty()) real.push_back(Real(p));
  }
  std::unique_lock lock(protected_mu);
  auto& dst = ProtectedList();
  for (std::string& r : real) {
    if (std::find(dst.begin(), dst.end(), r) == dst.end()) {
      ProtectedLowered().push_back(util::ToLower(r));
      dst.push_back(std::move(r));
    }
  }
}

}  // namespace paths
