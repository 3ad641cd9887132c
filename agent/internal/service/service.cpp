#include "internal/service/service.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "internal/config/credentials.h"
#include "internal/update/update.h"
#include "internal/util/json.h"
#include "internal/lock/lock.h"
#include "internal/paths/paths.h"
#include "internal/proc/proc.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace service {

namespace {

using namespace std::chrono_literals;
using util::Errorf;

constexpr std::string_view kUnitName = "velmora-agent.service";

void Notice(std::ostream* out, std::string_view text) {
  if (out) *out << text << "\n";
}

// Runs a program without a shell; its exit code and its standard output.
std::pair<int, std::string> Exec(std::vector<std::string> args) {
  return proc::Output(std::move(args));
}

int Systemctl(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), {"systemctl", "--user"});
  auto [code, text] = Exec(std::move(args));
  if (out) *out = std::string(util::TrimSpace(text));
  return code;
}

std::string ConfigHome(const config::Paths& paths) { return util::Dir(paths.ConfigDir); }

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

util::Result<void> Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return util::SysError("remove", path, errno);
  return util::Ok();
}

util::Result<void> RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return util::SysError("remove", path, ec.value());
  return util::Ok();
}

// Writes a file readable by all (the session manager reads it), atomically.
// Removes the folders above `path` that are left empty, up to but not
// including the home folder; a folder with anything in it stops the walk.
void PruneEmptyParents(const std::string& path) {
  const std::filesystem::path home = std::filesystem::path(paths::Expand("~")).lexically_normal();
  std::filesystem::path dir = std::filesystem::path(path).lexically_normal().parent_path();
  while (!dir.empty() && dir != home && dir != dir.root_path()) {
    const auto [h, d] = std::mismatch(home.begin(), home.end(), dir.begin(), dir.end());
    if (h != home.end()) return;  // not under the home folder
    if (::rmdir(dir.c_str()) != 0) return;
    dir = dir.parent_path();
  }
}

util::Result<void> WritePublic(const std::string& path, std::string_view data, mode_t mode) {
  if (auto r = util::MakeDirs(util::Dir(path), 0755); !r) return r;
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  util::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return util::SysError("open", tmp, errno);
  if (util::WriteAll(fd.get(), data) != 0 || ::fchmod(fd.get(), mode) != 0 ||
      ::fsync(fd.get()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return util::SysError("write", tmp, e);
  }
  if (const int e = fd.reset(); e != 0) {
    ::unlink(tmp.c_str());
    return util::SysError("close", tmp, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return util::SysError("rename", path, e);
  }
  return util::Ok();
}

std::string SelfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Copies the program into place through a ".new" file renamed over the old
// one, so a running copy keeps its file.
util::Result<void> CopyProgram(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (std::filesystem::equivalent(from, to, ec)) return util::Ok();
  auto data = util::ReadFile(from);
  if (!data) return data.error();
  return WritePublic(to, *data, 0755);
}

// A path for a systemd command line: quoted, with "\", '"', "%" and "$"
// escaped.
std::string UnitQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '%') {
      out += "%%";
    } else if (c == '$') {
      out += "$$";
    } else {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// A path for a desktop entry's Exec key: quoted with '"', "`", "$" and "\"
// escaped, "%" doubled, then the backslashes of the string value doubled.
std::string ExecQuote(std::string_view s) {
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool CmdlineRuns(pid_t pid) {
  auto data = util::ReadFile("/proc/" + std::to_string(pid) + "/cmdline", 64 * 1024);
  if (!data) return false;
  std::string line = *data;
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line.find(" run") != std::string::npos;
}

std::string LockFile(const config::Paths& paths) {
  return util::JoinPath({paths.StateDir, "agent.lock"});
}

// Whether the process runs a velmora-agent program (a replaced file reads
// "velmora-agent (deleted)").
bool IsAgentExe(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  std::string name = exe.filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name == "velmora-agent";
}

// The lock holder when it may be ended: an agent program other than this one.
pid_t Endable(const std::string& lock) {
  const pid_t pid = lock::Holder(lock);
  if (pid <= 0 || pid == ::getpid() || !IsAgentExe(pid)) return 0;
  return pid;
}

bool WaitFree(const std::string& lock, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!lock::Free(lock)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Starts the installed program with "run" in a session of its own, its
// standard streams on /dev/null.
util::Result<void> StartDetached(const std::string& program) {
  proc::Cmd cmd;
  cmd.Args = {program, "run"};
  proc::Detach(cmd);
  return cmd.Start();
}

util::Result<void> Start(const config::Paths& paths, const std::string& program) {
  if (Exists(UnitPath(paths)) && HasSystemd()) {
    if (Systemctl({"restart", std::string(kUnitName)}) != 0) {
      return util::Error("systemctl --user restart " + std::string(kUnitName) + " failed");
    }
    return util::Ok();
  }
  return StartDetached(program);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The message of the last "disconnected: " line of a log part; "" when none.
std::string LastLinkError(std::string_view log) {
  constexpr std::string_view kMark = " disconnected: ";
  const size_t at = log.rfind(kMark);
  if (at == std::string_view::npos) return "";
  const size_t from = at + kMark.size();
  const size_t e = std::min(log.find('\n', from), log.size());
  return std::string(util::TrimSpace(log.substr(from, e - from)));
}

// Failures that no retry mends: the owner has to act first.
bool Lasting(std::string_view why) {
  return why.find("certificate") != std::string_view::npos;
}

// Waits for the first connection in the part of the log after `from`.
util::Result<void> AwaitConnection(const std::string& log, int64_t from,
                                   std::chrono::milliseconds wait, std::ostream* out) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::string why;
  for (;;) {
    auto data = util::ReadFile(log, 16 << 20);
    if (data) {
      // A rotated log starts again from its beginning.
      const size_t start =
          static_cast<int64_t>(data->size()) < from ? 0 : static_cast<size_t>(from);
      const std::string_view fresh = std::string_view(*data).substr(start);
      if (fresh.find("the server refused the token") != std::string_view::npos) {
        return util::Error(std::string(kRefusedToken));
      }
      if (const size_t at = fresh.find("connected to "); at != std::string_view::npos) {
        // The log line's message, without its time and level.
        const size_t e = std::min(fresh.find('\n', at), fresh.size());
        const std::string_view line = fresh.substr(at, e - at);
        Notice(out, "Velmora: " + std::string(line));
        return util::Ok();
      }
      why = LastLinkError(fresh);
      if (Lasting(why)) break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(100ms);
  }
  if (why.empty()) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    why = util::Format("no connection in %ds", secs);
  }
  return util::Error(util::Format("%s%s; the agent keeps trying — its log: %s", kNotLinkedYet, why,
                                  config::DisplayPath(log)));
}

}  // namespace

std::string ProgramPath() { return paths::Expand("~/.local/bin/velmora-agent"); }
std::string UnitPath(const config::Paths& paths) {
  return util::JoinPath({ConfigHome(paths), "systemd/user", kUnitName});
}
std::string EntryPath(const config::Paths& paths) {
  return util::JoinPath({ConfigHome(paths), "autostart/velmora-agent.desktop"});
}

std::string UnitText(std::string_view program) {
  return "[Unit]\n"
         "Description=Velmora Agent\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         UnitQuote(program) +
         " run\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::string EntryText(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmora Agent\n"
         "Comment=This machine in Velmora\n"
         "Exec=" +
         ExecQuote(program) +
         " run\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void StopAgent(const config::Paths& paths, std::chrono::milliseconds wait) {
  const std::string lock = LockFile(paths);
  if (lock::Free(lock)) return;
  if (Exists(UnitPath(paths)) && HasSystemd()) Systemctl({"stop", std::string(kUnitName)});
  if (const pid_t pid = Endable(lock); pid > 0) ::kill(pid, SIGTERM);
  if (WaitFree(lock, wait)) return;
  // A process of another program that bears the recorded id is left alone.
  const pid_t pid = Endable(lock);
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  WaitFree(lock, 5s);
}

bool HasSystemd() {
  return Systemctl({"is-system-running"}) == 0 || Systemctl({"show-environment"}) == 0;
}

pid_t RunningPid(const config::Paths& paths) {
  const std::string lock = LockFile(paths);
  if (lock::Free(lock)) return 0;
  const pid_t pid = lock::Holder(lock);
  if (pid <= 0 || !CmdlineRuns(pid)) return 0;
  return pid;
}

// Retires the older executor's install, telling how it went.
void RetireLegacy(const Options& opts) {
  const auto legacy = opts.FindLegacy ? opts.FindLegacy() : config::FindLegacy();
  if (!legacy) return;
  if (auto r = legacy->MarkMigrated(); !r) {
    Notice(opts.Out, "Velmora: the old executor could not be stopped: " + r.error().message());
    return;
  }
  Notice(opts.Out,
         "Velmora: the old executor (Python) is stopped and no longer starts; its jobs finish on "
         "their own");
  if (legacy->System && opts.Places.Mode == "system") {
    Notice(opts.Out,
           "Velmora: note — this agent runs as root and controls the whole machine (the old "
           "executor ran as a separate user)");
  }
}

std::optional<uint64_t> ProgramBuild(const std::string& path) {
  auto [code, out] = proc::Output({path, "version"}, std::nullopt, 4096);
  if (code != 0) return std::nullopt;
  const std::string_view text = util::TrimSpace(out);
  if (!text.starts_with("velmora-agent ")) return std::nullopt;
  std::string_view v = text.substr(14);
  v = v.substr(0, v.find_first_of(" \t\n"));
  return update::parseAgentBuild(v);
}

util::Result<void> NotOlder(const std::string& given, const std::string& to) {
  const std::string from = given.empty() ? SelfPath() : given;
  std::error_code ec;
  if (!Exists(to) || std::filesystem::equivalent(from, to, ec)) return util::Ok();
  const auto have = ProgramBuild(to);
  if (!have) return util::Ok();
  const auto want =
      from == SelfPath() ? update::parseAgentBuild(version::kVersion) : ProgramBuild(from);
  if (!want || *want >= *have) return util::Ok();
  return util::Error(util::Format(
      "the installed agent (build %d) is newer than this one (build %d); nothing was changed: "
      "run %s install",
      *have, *want, config::DisplayPath(to)));
}

Snapshot::Snapshot(const config::Paths& places) : places_(places) {
  const std::string creds =
      util::JoinPath({places.ConfigDir, std::string(config::kCredentialsFile)});
  hadToken_ = Exists(places.Token()) || Exists(creds);
  items_ = {{places.Config(), std::nullopt, 0600, true},
            {places.Token(), std::nullopt, 0600, false},
            {creds, std::nullopt, 0600, false},
            {ProgramPath(), std::nullopt, 0755, true}};
  for (Item& it : items_) {
    struct stat st;
    if (::stat(it.Path.c_str(), &st) != 0) continue;
    if (auto data = util::ReadFile(it.Path); data) {
      it.Data = std::move(*data);
      it.Mode = st.st_mode & 0777;
    }
  }
  running_ = RunningPid(places) > 0;
}

void Snapshot::Restore() const {
  const auto same = [](const Item& it) {
    auto now = util::ReadFile(it.Path);
    return it.Data ? now && *now == *it.Data : !now || it.KeepNew;
  };
  // Nothing was replaced: the agent goes on as it was.
  if (std::all_of(items_.begin(), items_.end(), same)) return;
  StopAgent(places_);
  for (const Item& it : items_) {
    if (it.Data) {
      (void)WritePublic(it.Path, *it.Data, it.Mode);
    } else if (!it.KeepNew) {
      ::unlink(it.Path.c_str());
    }
  }
  if (running_) (void)Restart(places_);
}

util::Result<void> Install(const Options& opts) {
  const config::Paths& places = opts.Places;
  if (auto rt = opts.Settings.Resolve(places); !rt) return rt.error();
  if (auto r = NotOlder(opts.Program, ProgramPath()); !r) return r;
  if (!opts.Token.empty()) {
    if (std::string fault = config::TokenFault(opts.Token); !fault.empty()) return util::Error(fault);
  }
  if (opts.Token.empty() && !config::HasCredentials(places.Token())) {
    return util::Error(
        "no token: give --token-file - or VELMORA_TOKEN (the app: Настройки → Машины)");
  }
  if (auto r = config::Save(places.Config(), opts.Settings); !r) return r;
  if (!opts.Token.empty()) {
    if (auto r = config::SaveBootstrapToken(places.Token(), opts.Token); !r) return r;
    Notice(opts.Out, "Velmora: token saved");
  }
  for (const std::string& dir : {places.StateDir, places.LogDir}) {
    if (auto r = util::MakeDirs(dir, 0700); !r) return r;
  }
  RetireLegacy(opts);
  if (opts.Elevated) Notice(opts.Out, "Velmora: --elevated has no effect here");

  const std::string program = ProgramPath();
  const std::string from = opts.Program.empty() ? SelfPath() : opts.Program;
  if (program.find('\n') != std::string::npos) {
    return util::Error("the program path holds a line end: " + program);
  }
  if (auto r = CopyProgram(from, program); !r) return r;
  Notice(opts.Out, "Velmora: program " + config::DisplayPath(program));

  const bool systemd = HasSystemd();
  if (systemd) {
    if (auto r = WritePublic(UnitPath(places), UnitText(program), 0644); !r) return r;
    // An entry from an earlier start without systemd would start a second agent.
    if (auto r = Remove(EntryPath(places)); !r) return r;
    if (Systemctl({"daemon-reload"}) != 0 || Systemctl({"enable", std::string(kUnitName)}) != 0) {
      return util::Error("systemctl --user enable " + std::string(kUnitName) + " failed");
    }
  } else {
    if (auto r = WritePublic(EntryPath(places), EntryText(program), 0644); !r) return r;
    if (auto r = Remove(UnitPath(places)); !r) return r;
  }
  if (opts.NoStart) return util::Ok();

  StopAgent(places);
  const std::string log = places.Log();
  const int64_t from_size = FileSize(log);
  if (auto r = Start(places, program); !r) return r;
  if (!systemd) Notice(opts.Out, "Velmora: started " + std::string(kWithoutSystemd));
  return AwaitConnection(log, from_size, opts.ConnectWait, opts.Out);
}

// ---- the machine-wide form

std::pair<int, std::string> SystemForm::Exec(std::vector<std::string> args) const {
  if (!Root && Ask) args.insert(args.begin(), "sudo");
  if (!Root && !Ask) args.insert(args.begin(), {"sudo", "-n"});
  if (Run) return Run(std::move(args));
  return proc::Output(std::move(args));
}

int SystemForm::Systemctl(std::vector<std::string> args, std::string* out) const {
  args.insert(args.begin(), "systemctl");
  auto [code, text] = Exec(std::move(args));
  if (out) *out = std::string(util::TrimSpace(text));
  return code;
}

SystemForm DefaultSystem() {
  SystemForm sys;
  sys.Places = config::For("system");
  sys.Program = "/usr/local/bin/velmora-agent";
  sys.UnitPath = util::JoinPath({"/etc/systemd/system", kUnitName});
  sys.Root = ::geteuid() == 0;
  return sys;
}

std::string SystemUnitText(std::string_view program) {
  return "[Unit]\n"
         "Description=Velmora Agent (the whole machine)\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         UnitQuote(program) +
         " run --system\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "UMask=0077\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

namespace {

constexpr size_t kMaxHandoffBytes = 1 << 20;
constexpr size_t kMaxGrantsBytes = 256 * 1024;

// What the user's agent hands to the root install.
util::Result<std::string> Handoff(const config::Paths& user,
                                  const std::map<std::string, std::string>& folders) {
  auto f = config::Load(user.Config());
  if (!f) return f.error();
  f->Folders.clear();
  for (const auto& [alias, path] : folders) {
    if (alias == "work") {
      f->Root = path;
    } else {
      f->Folders.push_back({alias, path});
    }
  }
  auto creds = config::LoadOrMigrateCredentials(user.Token());
  if (!creds) return creds.error();
  util::Json j;
  j["settings"] = util::Json::parse(config::Encode(*f));
  j["credentials"] = {{"device_id", creds->DeviceID},
                      {"seed_b64", creds->SeedB64},
                      {"bootstrap_token", creds->BootstrapToken},
                      {"server_pubkey", creds->ServerPubkey}};
  // The owner's grants go along: sealed with the same device seed, they
  // hold for the system agent too.
  if (auto g = util::ReadFile(util::JoinPath({user.StateDir, "grants.json"}), kMaxGrantsBytes); g)
    j["grants"] = *g;
  // Where the user's agent lives, for the way back; who the user is, root
  // takes from the hand-over file's owner.
  j["owner"] = {{"config_home", util::Dir(user.ConfigDir)},
                {"state_home", util::Dir(user.StateDir)}};
  return j.dump();
}

std::string Text(const util::Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr const char* kOwnerFile = "owner.json";

util::Result<void> RemoveSystem(const SystemForm& sys, bool stop);

// A folder named by the hand-over: absolute, clean, one line, bounded.
bool PlainDir(const std::string& path) {
  return !path.empty() && path.size() <= 4096 && util::IsAbs(path) && util::Clean(path) == path &&
         path.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// The owner of the hand-over file with its passwd entry; none for root.
std::optional<Owner> HandoffOwner(const std::string& handoff, const util::Json& j) {
  struct stat st{};
  if (::lstat(handoff.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid == 0) return std::nullopt;
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  Owner o;
  o.Uid = found->pw_uid;
  o.Gid = found->pw_gid;
  o.User = found->pw_name;
  o.Home = found->pw_dir;
  if (const auto it = j.find("owner"); it != j.end() && it->is_object()) {
    o.ConfigHome = Text(*it, "config_home");
    o.StateHome = Text(*it, "state_home");
  }
  if (!PlainDir(o.ConfigHome)) o.ConfigHome.clear();
  if (!PlainDir(o.StateHome)) o.StateHome.clear();
  return o;
}

}  // namespace

util::Result<Owner> LoadOwner(const SystemForm& sys) {
  const std::string file = util::JoinPath({sys.Places.StateDir, kOwnerFile});
  auto data = util::ReadFile(file, 64 * 1024);
  if (!data) return util::Error("no owner of the system service is recorded: " + file);
  auto j = util::ParseJSON(*data);
  const auto number = [&](const char* key) -> int64_t {
    const auto it = j->find(key);
    return it != j->end() && it->is_number_unsigned() ? it->get<int64_t>() : -1;
  };
  if (!j || !j->is_object()) return util::Error("the owner record cannot be read: " + file);
  Owner o;
  const int64_t uid = number("uid"), gid = number("gid");
  o.User = Text(*j, "user");
  o.Home = Text(*j, "home");
  o.ConfigHome = Text(*j, "config_home");
  o.StateHome = Text(*j, "state_home");
  if (uid <= 0 || uid >= 0xffffffffLL || gid < 0 || gid >= 0xffffffffLL || o.User.empty() ||
      o.User.size() > 256 || o.User.find_first_of(std::string("=\n\0", 3)) != std::string::npos ||
      !PlainDir(o.Home) || (!o.ConfigHome.empty() && !PlainDir(o.ConfigHome)) ||
      (!o.StateHome.empty() && !PlainDir(o.StateHome))) {
    return util::Error("the owner record cannot be read: " + file);
  }
  o.Uid = static_cast<uid_t>(uid);
  o.Gid = static_cast<gid_t>(gid);
  return o;
}

std::vector<std::string> AsOwner(const Owner& o, const std::vector<std::string>& args) {
  const std::string uid = std::to_string(o.Uid);
  const std::string run = "/run/user/" + uid;
  std::vector<std::string> argv{"setpriv", "--reuid=" + uid, "--regid=" + std::to_string(o.Gid),
                                "--init-groups", "--", "env", "-i", "HOME=" + o.Home,
                                "USER=" + o.User, "LOGNAME=" + o.User,
                                "PATH=/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR=" + run,
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/bus"};
  if (!o.ConfigHome.empty()) argv.push_back("XDG_CONFIG_HOME=" + o.ConfigHome);
  if (!o.StateHome.empty()) argv.push_back("XDG_STATE_HOME=" + o.StateHome);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

util::Result<void> ToUser(const std::vector<std::string>& grants, const SystemForm& sys) {
  if (!sys.Root) return util::Error("only the system service gives the machine back to its owner");
  auto owner = LoadOwner(sys);
  if (!owner) return owner.error();
  std::vector<std::string> names;
  for (const std::string& g : grants) {
    if (g != "admin") names.push_back(g);
  }
  const std::string list = names.empty() ? "none" : util::Join(names, ",");
  // The owner's own install: the program copied from this one, the user
  // unit (or the autostart entry) and the start, with the grants saved.
  const auto [code, out] = sys.Exec(AsOwner(
      *owner, {sys.Program, "install", "--upgrade", "--grants", list, "--no-ask"}));
  if (code != 0) {
    return util::Errorf("the agent of %s could not be installed again: exit %d: %.300s", owner->User,
                        code, std::string(util::TrimSpace(out)));
  }
  if (auto r = RemoveSystem(sys, false); !r) return r;
  config::WipeCredentials(sys.Places.Token());
  ::unlink(util::JoinPath({sys.Places.StateDir, kOwnerFile}).c_str());
  // The last step ends this process: systemd stops the unit after the answer.
  sys.Systemctl({"--no-block", "stop", std::string(kUnitName)});
  return util::Ok();
}

util::Result<void> ToSystem(const config::Paths& user,
                            const std::map<std::string, std::string>& folders,
                            const SystemForm& sys) {
  auto data = Handoff(user, folders);
  if (!data) return data.error();
  if (auto r = util::MakeDirs(user.StateDir, 0700); !r) return r;
  std::string file = util::JoinPath({user.StateDir, ".system-handoff-XXXXXX"});
  util::UniqueFd fd(::mkostemp(file.data(), O_CLOEXEC));
  if (!fd) return util::SysError("create", file, errno);
  struct Gone {
    std::string path;
    ~Gone() { ::unlink(path.c_str()); }
  } gone{file};
  if (util::WriteAll(fd.get(), *data) != 0) return util::SysError("write", file, errno);
  fd.reset();
  std::string self = sys.Self.empty() ? SelfPath() : sys.Self;
  if (self.empty()) self = ProgramPath();
  std::vector<std::string> args{self, "install", "--system", "--handoff", file};
  const auto [code, out] = sys.Exec(args);
  if (code != 0) {
    return util::Errorf("sudo %s install --system: exit %d: %.300s", self, code,
                        std::string(util::TrimSpace(out)));
  }
  // The system agent is connected: this user's own start goes.
  return DisableAutostart(user, SystemForm{});
}

util::Result<void> InstallSystem(const std::string& handoff, const SystemForm& sys,
                                 std::ostream* out, std::chrono::milliseconds wait) {
  if (!sys.Root) return util::Error("--system needs root: sudo velmora-agent install --system");
  auto data = util::ReadFile(handoff, kMaxHandoffBytes);
  if (!data) return data.error();
  auto j = util::ParseJSON(*data);
  if (!j || !j->is_object() || !j->contains("settings") || !j->contains("credentials") ||
      !(*j)["credentials"].is_object()) {
    return util::Error("the hand-over of the user's agent cannot be read");
  }
  const config::Paths& places = sys.Places;
  const std::string tmp = util::JoinPath({places.ConfigDir, "config.json.handoff"});
  if (auto r = config::WriteSecret(tmp, (*j)["settings"].dump()); !r) return r;
  auto f = config::Load(tmp);
  ::unlink(tmp.c_str());
  if (!f) return f.error();
  if (auto rt = f->Resolve(places); !rt) return rt.error();
  if (auto r = config::Save(places.Config(), *f); !r) return r;
  const util::Json& c = (*j)["credentials"];
  config::Credentials creds{Text(c, "device_id"), Text(c, "seed_b64"), Text(c, "bootstrap_token"),
                            Text(c, "server_pubkey")};
  if (auto r = config::SaveCredentials(places.Token(), creds); !r) return r;
  for (const std::string& dir : {places.StateDir, places.LogDir}) {
    if (auto r = util::MakeDirs(dir, 0700); !r) return r;
  }
  if (const auto o = HandoffOwner(handoff, *j)) {
    const util::Json rec = {{"uid", o->Uid},       {"gid", o->Gid},
                            {"user", o->User},     {"home", o->Home},
                            {"config_home", o->ConfigHome}, {"state_home", o->StateHome}};
    if (auto r = config::WriteSecret(util::JoinPath({places.StateDir, kOwnerFile}), rec.dump()); !r)
      return r;
  }
  if (const auto g = j->find("grants"); g != j->end() && g->is_string() && g->size() <= kMaxGrantsBytes) {
    const std::string text = g->get<std::string>();
    if (auto r = config::WriteSecret(util::JoinPath({places.StateDir, "grants.json"}), text); !r)
      return r;
  }
  Options legacy;
  legacy.Places = places;
  legacy.Out = out;
  RetireLegacy(legacy);
  const std::string source = sys.Source.empty() ? SelfPath() : sys.Source;
  if (auto r = NotOlder(source, sys.Program); !r) return r;
  if (auto r = CopyProgram(source, sys.Program); !r) return r;
  Notice(out, "Velmora: program " + sys.Program);
  if (auto r = WritePublic(sys.UnitPath, SystemUnitText(sys.Program), 0644); !r) return r;
  StopAgent(places);
  const std::string log = places.Log();
  const int64_t from = FileSize(log);
  if (sys.Systemctl({"daemon-reload"}) != 0 || sys.Systemctl({"enable", std::string(kUnitName)}) != 0 ||
      sys.Systemctl({"restart", std::string(kUnitName)}) != 0) {
    return util::Error("systemctl enable --now " + std::string(kUnitName) + " failed");
  }
  return AwaitConnection(log, from, wait, out);
}

void Relaunch() {
  // The program file was replaced: the link names the old one as deleted.
  std::string self = SelfPath();
  constexpr std::string_view kDeleted = " (deleted)";
  if (self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
  // Only an agent program starts again (never a test program around the core).
  if (util::Base(self) != "velmora-agent") return;
  update::Relauncher r;
  r.Program = self;
  r.Unit = std::string(kUnitName);
  r.System = ::geteuid() == 0;
  update::Relaunch(r);
}

namespace {

// The machine-wide form's removal: its unit stopped and disabled, its files gone.
util::Result<void> RemoveSystem(const SystemForm& sys, bool stop) {
  if (stop) sys.Systemctl({"stop", std::string(kUnitName)});
  sys.Systemctl({"disable", std::string(kUnitName)});
  const auto [code, out] = sys.Exec({"rm", "-f", sys.UnitPath});
  sys.Systemctl({"daemon-reload"});
  if (code != 0) {
    return util::Errorf("rm -f %s: exit %d: %.300s", sys.UnitPath, code,
                        std::string(util::TrimSpace(out)));
  }
  return util::Ok();
}

}  // namespace

util::Result<void> DisableAutostart(const config::Paths& paths, const SystemForm& sys) {
  const std::string unit = UnitPath(paths);
  util::Result<void> result = util::Ok();
  if (Exists(unit)) {
    if (HasSystemd()) Systemctl({"disable", std::string(kUnitName)});
    result = Remove(unit);
    if (HasSystemd()) Systemctl({"daemon-reload"});
  }
  if (auto r = Remove(EntryPath(paths)); !r && result) result = r;
  if (!sys.UnitPath.empty() && Exists(sys.UnitPath)) {
    if (auto r = RemoveSystem(sys, false); !r && result) result = r;
  }
  return result;
}

util::Result<void> Uninstall(const config::Paths& paths, bool purge, std::ostream* out,
                             const SystemForm& sys) {
  if (Exists(UnitPath(paths)) && HasSystemd()) Systemctl({"stop", std::string(kUnitName)});
  const bool system = !sys.UnitPath.empty() && Exists(sys.UnitPath);
  if (system) sys.Systemctl({"stop", std::string(kUnitName)});
  auto result = DisableAutostart(paths, sys);
  StopAgent(paths);
  if (auto r = Remove(ProgramPath()); !r) {
    Notice(out, "Velmora: the program could not be removed: " + r.error().message());
  }
  if (system) {
    if (const auto [code, text] = sys.Exec({"rm", "-f", sys.Program}); code != 0) {
      Notice(out, "Velmora: the program could not be removed: " +
                      std::string(util::TrimSpace(text)));
    }
  }
  if (purge) {
    config::WipeCredentials(paths.Token());
    // The plain token the older executor left when this agent took it over.
    const std::string old = paths::Expand("~/" + std::string(config::kLegacyDir));
    if (Exists(old + "/install.conf.migrated")) ::unlink((old + "/token").c_str());
    for (const std::string& dir : {paths.ConfigDir, paths.StateDir, paths.LogDir}) {
      if (auto r = RemoveTree(dir); !r) Notice(out, "Velmora: " + r.error().message());
    }
    for (const std::string& gone : {paths.ConfigDir, paths.StateDir, ProgramPath(),
                                    UnitPath(paths), EntryPath(paths)}) {
      PruneEmptyParents(gone);
    }
    if (system) {
      const config::Paths& root = sys.Places;
      if (const auto [code, text] =
              sys.Exec({"rm", "-rf", root.ConfigDir, root.StateDir, root.LogDir});
          code != 0) {
        Notice(out, "Velmora: " + std::string(util::TrimSpace(text)));
      }
    }
  }
  if (!result) return result;
  Notice(out, "Velmora: the agent is removed");
  return util::Ok();
}

State Query(const config::Paths& paths, const SystemForm& sys) {
  State s;
  s.Program = ProgramPath();
  const bool unit = Exists(UnitPath(paths));
  const bool entry = Exists(EntryPath(paths));
  s.System = !sys.UnitPath.empty() && Exists(sys.UnitPath);
  s.Installed = unit || entry || s.System;
  s.Pid = RunningPid(paths);
  s.Running = s.Pid > 0;
  if (unit && HasSystemd()) {
    std::string state;
    Systemctl({"is-active", std::string(kUnitName)}, &state);
    if (state == "active") s.Running = true;
    if (!s.Running) s.Note = util::ToLower(state);
  } else if (s.Running && !unit) {
    s.Note = std::string(kWithoutSystemd);
  }
  if (!s.Running && s.System) {
    // The machine-wide agent: "systemctl is-active" needs no root.
    s.Program = sys.Program;
    std::vector<std::string> ask{"systemctl", "is-active", std::string(kUnitName)};
    const std::string st(util::TrimSpace(sys.Run ? sys.Run(ask).second : proc::Output(ask).second));
    s.Running = st == "active";
    s.Pid = s.Running ? RunningPid(sys.Places) : 0;
    if (!s.Running) s.Note = util::ToLower(st);
  }
  return s;
}

util::Result<void> Restart(const config::Paths& paths, const SystemForm& sys) {
  const bool system = !sys.UnitPath.empty() && Exists(sys.UnitPath);
  if (!Exists(UnitPath(paths)) && !Exists(EntryPath(paths))) {
    if (system) {
      if (sys.Systemctl({"restart", std::string(kUnitName)}) != 0) {
        return util::Error("systemctl restart " + std::string(kUnitName) + " failed");
      }
      return util::Ok();
    }
    return util::Error("the agent is not installed: velmora-agent install");
  }
  StopAgent(paths);
  std::string program = ProgramPath();
  if (!Exists(program)) program = SelfPath();
  return Start(paths, program);
}

}  // namespace service
