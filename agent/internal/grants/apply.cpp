// Bringing the system in line with the grants: taking back what was
// withdrawn and putting in place what needs nobody at the screen.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include "internal/grants/grants.h"
#include "internal/util/filepath.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace grants {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRule = "Velmora Agent";
constexpr std::string_view kBundleID = "com.velmora.agent";
constexpr std::string_view kSocketFilter = "/usr/libexec/ApplicationFirewall/socketfilterfw";
constexpr std::string_view kNeedPassword =
    "the administrator's password is needed: run «velmora-agent grants --ask» in a terminal";
constexpr std::string_view kFirewallNeedsAdmin =
    "the firewall needs administrator rights (grant admin first)";
constexpr std::string_view kRuleStays =
    "the firewall rule stays: administrator rights are needed to remove it";
constexpr std::string_view kNoConsentStore = "no ConsentStore here";

const std::map<std::string_view, std::string_view>& TccServices() {
  static const std::map<std::string_view, std::string_view> m = {
      {"full_disk_access", "SystemPolicyAllFiles"},
      {"accessibility", "Accessibility"},
      {"screen_recording", "ScreenCapture"},
      {"input_monitoring", "ListenEvent"},
      {"automation", "AppleEvents"},
      {"app_management", "SystemPolicyAppBundles"},
      {"bluetooth", "BluetoothAlways"},
      {"camera", "Camera"},
      {"microphone", "Microphone"},
      {"location", "Location"},
      {"contacts", "AddressBook"},
      {"calendars", "Calendar"},
      {"reminders", "Reminders"},
      {"photos", "Photos"},
  };
  return m;
}

bool DeviceConsent(std::string_view name) {
  return name == "camera" || name == "microphone" || name == "location";
}

util::Result<void> Check(const Ran& r) {
  if (r.Err) return *r.Err;
  return util::Ok();
}

Cmd Command(std::string name, std::vector<std::string> args,
            std::chrono::milliseconds timeout = 60s) {
  Cmd c;
  c.Name = std::move(name);
  c.Args = std::move(args);
  c.Timeout = timeout;
  return c;
}

// A temporary folder with this prefix, removed when it goes.
class TempFolder {
 public:
  TempFolder(const std::string& base, std::string_view prefix) {
    std::string root = base;
    if (root.empty()) root = std::filesystem::temp_directory_path().string();
    std::string tmpl = util::JoinPath({root, std::string(prefix) + "XXXXXX"});
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

util::Result<void> WriteMode(const std::string& path, std::string_view data, mode_t mode) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return util::SysError("create", path, errno);
  if (util::WriteAll(fd.get(), data) != 0) return util::SysError("write", path, errno);
  if (::fchmod(fd.get(), mode) != 0) return util::SysError("chmod", path, errno);
  return util::Ok();
}

util::Result<void> Consent(Env& env, std::string_view name, const char* value) {
  if (!env.SetConsent) return util::Error(std::string(kNoConsentStore));
  return env.SetConsent(ConsentName(name), value);
}

}  // namespace

std::string ConsentName(std::string_view name) {
  if (name == "camera") return "webcam";
  return std::string(name);
}

std::string SudoersText(std::string_view user) {
  return std::string(user) + " ALL=(root) NOPASSWD: /bin/launchctl kickstart -k system/" +
         std::string(kBundleID) + "\n";
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string AppleEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string Thumbprint(const Env& env) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(env.Cert.data(), env.Cert.size(), d, &n, EVP_sha1(), nullptr);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

util::Result<void> TrustCert(std::stop_token stop, Env& env) {
  if (env.Cert.empty()) return util::Ok();
  TempFolder tmp(env.TempDir, "velmora-cert-");
  if (tmp.path().empty()) return util::SysError("mkdtemp", env.TempDir, errno);
  const std::string file = util::JoinPath({tmp.path(), "velmora-codesign.cer"});
  if (auto r = WriteMode(file, env.Cert, 0600); !r) return r;
  for (const char* store : {"TrustedPublisher", "Root"}) {
    if (auto r = Check(env.run(stop, Command("certutil", {"-addstore", "-f", store, file}))); !r)
      return r;
  }
  env.Applied["cert"] = true;
  return util::Ok();
}

std::vector<std::string> DistrustCert(std::stop_token stop, Env& env) {
  std::vector<std::string> failures;
  const std::string thumb = Thumbprint(env);
  for (const char* store : {"TrustedPublisher", "Root"}) {
    const Ran r = env.run(stop, Command("certutil", {"-delstore", store, thumb}));
    if (r.Err) failures.push_back(r.Err->message());
  }
  return failures;
}

util::Result<void> InstallSudoers(std::stop_token stop, Env& env) {
  const std::string& user = env.User;
  if (user.empty() || user.find_first_of(std::string_view(" \t\r\n\"'\\$`", 10)) != std::string::npos)
    return util::Errorf("a user name that cannot be put in sudoers: %q", user);
  TempFolder tmp(env.TempDir, "velmora-sudoers-");
  if (tmp.path().empty()) return util::SysError("mkdtemp", env.TempDir, errno);
  const std::string file = util::JoinPath({tmp.path(), "velmora-agent"});
  if (auto r = WriteMode(file, SudoersText(user), 0440); !r) return r;
  if (const Ran r = env.run(stop, Command("visudo", {"-cf", file})); r.Err)
    return util::Error("sudoers check failed: " + r.Err->message());
  const std::vector<std::string> install = {
      "install", "-m", "0440", "-o", "root", "-g", env.OS == "darwin" ? "wheel" : "root",
      file,      env.sudoers()};
  if (env.sudoOK(stop)) {
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), install.begin(), install.end());
    return Check(env.run(stop, Command("sudo", args)));
  }
  if (env.OS == "darwin") {
    std::vector<std::string> quoted;
    for (const std::string& w : install) quoted.push_back(ShellQuote(w));
    const std::string line =
        "do shell script \"" + AppleEscape(util::Join(quoted, " ")) +
        "\" with prompt \"Velmora Agent просит пароль администратора, чтобы выполнять команды "
        "администратора по вашим заданиям.\" with administrator privileges";
    return Check(env.run(stop, Command("/usr/bin/osascript", {"-e", line}, 300s)));
  }
  if (env.Interactive) {
    Cmd c = Command("sudo", install, 0s);
    c.Inherit = true;
    return Check(env.run(stop, c));
  }
  return util::Error(std::string(kNeedPassword));
}

void EnableAdminWindows(std::stop_token stop, Outcome& out, Env& env) {
  if (env.Elevated) {
    if (!env.Applied.contains("cert") || !env.Applied["cert"]) {
      if (auto r = TrustCert(stop, env); !r) {
        out.Errors["admin"] = "certificate: " + r.error().message();
        return;
      }
      env.logf("admin: the Velmora signing certificate is trusted");
    }
    env.Applied["admin"] = true;
    out.Done.push_back("admin");
    return;
  }
  if (!env.Perms || !env.Perms->Request) {
    out.Errors["admin"] = "the system's permissions are not available here";
    return;
  }
  auto r = env.Perms->Request("admin");
  if (!r) {
    out.Errors["admin"] = r.error().message();
    return;
  }
  env.logf("admin: UAC asked (%s)", r->first.State);
  // The elevated copy ends this process when the owner confirms in time.
  for (int i = 0; i < 30 && !stop.stop_requested(); ++i) env.sleep(env.poll());
  out.Errors["admin"] = "UAC was not confirmed";
}

void EnableAdmin(std::stop_token stop, Outcome& out, Env& env) {
  if (env.OS == "windows") return EnableAdminWindows(stop, out, env);
  if (env.OS != "darwin") {
    if (env.Euid == 0) return;
    // Linux: administrator rights only as the root system service, never as
    // a sudoers rule for the user.
    const bool sudo = env.sudoOK(stop);
    if (env.ToSystem && env.Paths.Mode != "system" && (sudo || env.Interactive)) {
      env.logf(sudo ? "admin: sudo works — the agent becomes the system service (root)"
                    : "admin: the agent becomes the system service (root): sudo asks for the "
                      "password here");
      if (auto r = env.ToSystem(stop); !r) {
        out.Errors["admin"] = r.error().message();
        return;
      }
      env.Applied["admin"] = true;
      out.Stopped = true;
      return;
    }
    out.Errors["admin"] = std::string(kNeedPassword);
    return;
  }
  if (auto r = InstallSudoers(stop, env); !r) {
    out.Errors["admin"] = r.error().message();
    env.logf("admin: %v", r.error());
    return;
  }
  env.Applied["admin"] = true;
  out.Done.push_back("admin");
  env.logf("admin: %s written", env.sudoers());
}

util::Result<void> RevokeAdmin(std::stop_token stop, Env& env) {
  env.Applied.erase("admin");
  if (env.OS == "windows") {
    std::vector<std::string> failures;
    if (!env.Cert.empty() && env.Elevated) failures = DistrustCert(stop, env);
    env.Applied.erase("cert");
    if (env.Elevated && env.LowerRights) {
      if (auto r = env.LowerRights(); !r) failures.push_back(r.error().message());
    }
    if (failures.empty()) return util::Ok();
    return util::Error(util::Join(failures, "; "));
  }
  if (env.OS != "darwin" && env.Euid == 0) {
    // The system service hands the machine back to the user's own agent.
    if (env.LowerRights) return env.LowerRights();
    return util::Ok();
  }
  struct stat st{};
  if (::stat(env.sudoers().c_str(), &st) != 0 && !env.sudoOK(stop)) return util::Ok();
  return Check(env.run(stop, Command("sudo", {"-n", "rm", "-f", env.sudoers()})));
}

util::Result<void> EnableNetwork(std::stop_token stop, Env& env) {
  if (env.OS == "windows") {
    if (!env.Elevated) return util::Error(std::string(kFirewallNeedsAdmin));
    const std::string program = "program=" + env.Exe;
    // Clears an older rule; its result does not matter.
    (void)env.run(stop, Command("netsh", {"advfirewall", "firewall", "delete", "rule",
                                          "name=" + std::string(kRule), program}));
    for (const char* dir : {"in", "out"}) {
      auto r = Check(env.run(
          stop, Command("netsh", {"advfirewall", "firewall", "add", "rule",
                                  "name=" + std::string(kRule), std::string("dir=") + dir,
                                  "action=allow", program, "enable=yes", "profile=any"})));
      if (!r) return r;
    }
    env.Applied["network"] = true;
    return util::Ok();
  }
  if (env.OS == "darwin") {
    const std::string program = env.bundleOrExe();
    if (program.empty()) return util::Error("no program");
    if (!env.sudoOK(stop)) return util::Error(std::string(kFirewallNeedsAdmin));
    for (const char* flag : {"--add", "--unblockapp"}) {
      auto r = Check(env.run(stop, Command("sudo", {"-n", std::string(kSocketFilter), flag, program})));
      if (!r) return r;
    }
    env.Applied["network"] = true;
  }
  return util::Ok();
}

util::Result<void> RevokeNetwork(std::stop_token stop, Env& env) {
  env.Applied.erase("network");
  if (env.OS == "windows") {
    if (!env.Elevated) return util::Error(std::string(kRuleStays));
    return Check(env.run(stop, Command("netsh", {"advfirewall", "firewall", "delete", "rule",
                                                 "name=" + std::string(kRule)})));
  }
  if (env.OS == "darwin") {
    const std::string program = env.bundleOrExe();
    if (program.empty() || !env.sudoOK(stop)) return util::Error(std::string(kRuleStays));
    return Check(env.run(stop, Command("sudo", {"-n", std::string(kSocketFilter), "--remove", program})));
  }
  return util::Ok();
}

util::Result<void> Revoke(std::stop_token stop, const std::string& name, Env& env) {
  if (!Applies(name, env.platform())) return util::Ok();
  if (name == "admin") return RevokeAdmin(stop, env);
  if (name == "network") return RevokeNetwork(stop, env);
  if (name == "files" || name == "browser" || name == "terminal") return util::Ok();
  if (name == "local_network") {
    env.Applied.erase(name);
    return util::Ok();
  }
  if (env.OS == "darwin") {
    env.Applied.erase(name);
    const auto it = TccServices().find(name);
    if (it == TccServices().end()) return util::Ok();
    const std::string service(it->second);
    Ran r = env.run(stop, Command("/usr/bin/tccutil", {"reset", service, std::string(kBundleID)}));
    if (r.Err && env.sudoOK(stop)) {
      r = env.run(stop, Command("sudo", {"-n", "/usr/bin/tccutil", "reset", service,
                                         std::string(kBundleID)}));
    }
    if (env.Perms && env.Perms->Forget) env.Perms->Forget(name);
    return Check(r);
  }
  if (env.OS == "windows" && DeviceConsent(name)) return Consent(env, name, "Deny");
  return util::Ok();
}

util::Result<void> EnableAuto(std::stop_token stop, const std::string& name, Env& env) {
  if (name == "network") return EnableNetwork(stop, env);
  if (env.OS == "windows" && DeviceConsent(name)) return Consent(env, name, "Allow");
  return util::Ok();
}

Outcome Apply(std::stop_token stop, const std::vector<std::string>& previous,
              const std::vector<std::string>& names, bool ask, Env& env) {
  Outcome out;
  std::vector<std::string> withdrawn = Diff(previous, names);
  std::stable_partition(withdrawn.begin(), withdrawn.end(),
                        [](const std::string& n) { return n != "admin"; });
  for (const std::string& n : withdrawn) {
    if (auto r = Revoke(stop, n, env); !r) {
      out.Errors[n] = r.error().message();
      env.logf("grant %s: revoke failed: %v", n, r.error());
    } else {
      env.logf("grant %s: revoked", n);
    }
  }
  if (ask) {
    Outcome w = Wizard(stop, names, env);
    for (auto& [k, v] : w.Errors) out.Errors[k] = std::move(v);
    out.Done = std::move(w.Done);
    out.Restart = w.Restart;
    out.Stopped = w.Stopped;
    out.Unfinished = w.Unfinished;
    return out;
  }
  for (const std::string& n : Diff(names, previous)) {
    if (HowOn(n, env.platform()) != "auto") continue;
    if (auto r = EnableAuto(stop, n, env); !r) {
      out.Errors[n] = r.error().message();
      env.logf("grant %s: %v", n, r.error());
    }
  }
  return out;
}

}  // namespace grants
