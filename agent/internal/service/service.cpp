#include "internal/service/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "internal/config/credentials.h"
#include "internal/lock/lock.h"
#include "internal/paths/paths.h"
#include "internal/proc/proc.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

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

// Ends the running agent: a termination request, after 10 s a kill.
void Stop(const config::Paths& paths) {
  const std::string lock = LockFile(paths);
  const pid_t pid = RunningPid(paths);
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!lock::Free(lock) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  if (!lock::Free(lock)) {
    ::kill(pid, SIGKILL);
    const auto hard = std::chrono::steady_clock::now() + 5s;
    while (!lock::Free(lock) && std::chrono::steady_clock::now() < hard) {
      std::this_thread::sleep_for(50ms);
    }
  }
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
  return util::Error(util::Format(
      "installed and started, not linked yet: %s; the agent keeps trying — its log: %s", why,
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

util::Result<void> Install(const Options& opts) {
  const config::Paths& places = opts.Places;
  if (auto rt = opts.Settings.Resolve(places); !rt) return rt.error();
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

  Stop(places);
  const std::string log = places.Log();
  const int64_t from_size = FileSize(log);
  if (auto r = Start(places, program); !r) return r;
  if (!systemd) Notice(opts.Out, "Velmora: started " + std::string(kWithoutSystemd));
  return AwaitConnection(log, from_size, opts.ConnectWait, opts.Out);
}

util::Result<void> DisableAutostart(const config::Paths& paths) {
  const std::string unit = UnitPath(paths);
  util::Result<void> result = util::Ok();
  if (Exists(unit)) {
    if (HasSystemd()) Systemctl({"disable", std::string(kUnitName)});
    result = Remove(unit);
    if (HasSystemd()) Systemctl({"daemon-reload"});
  }
  if (auto r = Remove(EntryPath(paths)); !r && result) result = r;
  return result;
}

util::Result<void> Uninstall(const config::Paths& paths, bool purge, std::ostream* out) {
  if (Exists(UnitPath(paths)) && HasSystemd()) Systemctl({"stop", std::string(kUnitName)});
  auto result = DisableAutostart(paths);
  Stop(paths);
  if (auto r = Remove(ProgramPath()); !r) {
    Notice(out, "Velmora: the program could not be removed: " + r.error().message());
  }
  if (purge) {
    config::WipeCredentials(paths.Token());
    for (const std::string& dir : {paths.ConfigDir, paths.StateDir, paths.LogDir}) {
      if (auto r = RemoveTree(dir); !r) Notice(out, "Velmora: " + r.error().message());
    }
    for (const std::string& gone : {paths.ConfigDir, paths.StateDir, ProgramPath(),
                                    UnitPath(paths), EntryPath(paths)}) {
      PruneEmptyParents(gone);
    }
  }
  if (!result) return result;
  Notice(out, "Velmora: the agent is removed");
  return util::Ok();
}

State Query(const config::Paths& paths) {
  State s;
  s.Program = ProgramPath();
  const bool unit = Exists(UnitPath(paths));
  const bool entry = Exists(EntryPath(paths));
  s.Installed = unit || entry;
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
  return s;
}

util::Result<void> Restart(const config::Paths& paths) {
  if (!Exists(UnitPath(paths)) && !Exists(EntryPath(paths))) {
    return util::Error("the agent is not installed: velmora-agent install");
  }
  Stop(paths);
  std::string program = ProgramPath();
  if (!Exists(program)) program = SelfPath();
  return Start(paths, program);
}

}  // namespace service
