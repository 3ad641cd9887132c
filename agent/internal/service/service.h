#pragma once

// Starting the agent with the user's session: a systemd user unit where
// "systemctl --user" answers, else a detached run and an XDG autostart entry.
//
// Places on Linux:
//   the program    ~/.local/bin/velmora-agent (the XDG place for a user's
//                  programs, on the PATH of most desktops)
//   the unit       $XDG_CONFIG_HOME/systemd/user/velmora-agent.service
//   the entry      $XDG_CONFIG_HOME/autostart/velmora-agent.desktop
// The configuration home is the parent of the agent's ConfigDir, so the
// places follow the same XDG_CONFIG_HOME as the settings.
//
// The machine-wide form: a systemd system unit runs the agent as root with
// the places of mode "system" (root's own folders); it is set up by one
// `sudo` of this program's `install --system`.
//   the program    /usr/local/bin/velmora-agent
//   the unit       /etc/systemd/system/velmora-agent.service

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/legacy.h"
#include "internal/util/result.h"

namespace service {

// The note of a running agent that was started without systemd.
inline constexpr std::string_view kWithoutSystemd = "without systemd";
// The error of Install when the log says that the server refused the token.
inline constexpr std::string_view kRefusedToken =
    "the server refused the token: check it in the app (Настройки → Машины)";

// The start of Install's error when the agent runs but has not linked yet.
inline constexpr std::string_view kNotLinkedYet = "installed and started, not linked yet: ";
// The machine-wide form's places and how its outside commands run; tests
// put the places in a folder of theirs and record the commands.
struct SystemForm {
  config::Paths Places;  // config::For("system")
  std::string Program;   // the installed program
  std::string UnitPath;  // the system unit
  std::string Source;    // the program InstallSystem copies; empty: this program
  std::string Self;      // the program ToSystem runs through sudo; empty: this program
  bool Root = false;     // this process runs as root: no sudo
  bool Ask = false;      // sudo may ask for a password (a terminal is there)
  // Runs a command: its exit code and output; none: proc::Output.
  std::function<std::pair<int, std::string>(std::vector<std::string>)> Run;

  std::pair<int, std::string> Exec(std::vector<std::string> args) const;
  // systemctl (as root, else through "sudo -n") with the arguments.
  int Systemctl(std::vector<std::string> args, std::string* out = nullptr) const;
};
SystemForm DefaultSystem();

struct Options {
  config::Paths Places;
  config::File Settings;
  std::string Token;  // empty: the stored credentials stay
  bool NoStart = false;
  bool Elevated = false;
  std::ostream* Out = nullptr;                   // notices, each with a line end; none: dropped
  std::string Program;                           // the program to install; empty: this program
  std::chrono::milliseconds ConnectWait{40000};  // the wait for the first connection
  // The older executor's install to retire; none: config::FindLegacy.
  std::function<std::optional<config::Legacy>()> FindLegacy;
};

struct State {
  bool Installed = false;
  bool Running = false;
  pid_t Pid = 0;
  std::string Program;  // the installed program's path
  std::string Note;     // kWithoutSystemd, or systemd's state of the unit
  bool System = false;  // the machine-wide form is installed
};

// Where the program, the unit and the autostart entry of these places go.
std::string ProgramPath();
std::string UnitPath(const config::Paths& paths);
std::string EntryPath(const config::Paths& paths);
// The unit and the entry that start `program` with "run".
std::string UnitText(std::string_view program);
std::string EntryText(std::string_view program);
// Whether "systemctl --user" answers.
bool HasSystemd();

// Saves the settings and the token, installs the program, registers its
// start with the session and, unless told not to, starts it and waits for
// "connected to " in the log.
util::Result<void> Install(const Options& opts);
// What an installation may replace, taken before it starts: the settings,
// the token, the device credentials and the installed program.
class Snapshot {
 public:
  explicit Snapshot(const config::Paths& places);
  // Whether device credentials or a token were there.
  bool HadToken() const { return hadToken_; }
  // When anything was replaced: stops the agent, puts back what was
  // replaced and removes a token that was not there (a program or settings
  // that were not there stay), then starts the agent again when it ran
  // before.
  void Restore() const;

 private:
  struct Item {
    std::string Path;
    std::optional<std::string> Data;
    mode_t Mode = 0600;
    bool KeepNew = false;  // a new file stays when there was none
  };
  config::Paths places_;
  std::vector<Item> items_;
  bool hadToken_ = false;
  bool running_ = false;
};

// The build number that the program at `path` reports with "version";
// none when it reports none.
std::optional<uint64_t> ProgramBuild(const std::string& path);
// Refuses to put `from` (empty: this program) in place of a newer installed
// program `to`.
util::Result<void> NotOlder(const std::string& from, const std::string& to);

// Stops the agent and removes its start and the program; with purge also
// the credentials and the config, state and log folders.
util::Result<void> Uninstall(const config::Paths& paths, bool purge, std::ostream* out,
                             const SystemForm& sys = DefaultSystem());
// A failed query reads as not installed and not running.
State Query(const config::Paths& paths, const SystemForm& sys = DefaultSystem());
// Stops the running agent and starts it again.
util::Result<void> Restart(const config::Paths& paths, const SystemForm& sys = DefaultSystem());
// The agent's process under these places: the lock holder when its command
// line holds " run"; 0 when none.
pid_t RunningPid(const config::Paths& paths);

// Removes the automatic start of the agent of these places, when there is one.
util::Result<void> DisableAutostart(const config::Paths& paths,
                                    const SystemForm& sys = DefaultSystem());

// Ends the running agent of these places: a stop of its unit, then, when the
// lock stays held for `wait`, the holder, but only when /proc/<pid>/exe is
// a velmora-agent program and not this process.
void StopAgent(const config::Paths& paths, std::chrono::milliseconds wait = std::chrono::seconds(10));

// Makes this user's agent the machine-wide service: hands the settings (with
// these shared folders) and the device credentials to one `sudo` of this
// program's `install --system`, which starts the system unit and waits for
// its connection; then the user's own start is removed.
util::Result<void> ToSystem(const config::Paths& user,
                            const std::map<std::string, std::string>& folders,
                            const SystemForm& sys = DefaultSystem());
// The root side of ToSystem: `install --system --handoff FILE`.
util::Result<void> InstallSystem(const std::string& handoff, const SystemForm& sys,
                                 std::ostream* out,
                                 std::chrono::milliseconds wait = std::chrono::seconds(40));
// The unit of the machine-wide form.
std::string SystemUnitText(std::string_view program);

// The user whose agent became the system service, recorded by InstallSystem
// in the system state folder: the hand-over file's owner with its passwd
// entry, and the XDG folders the user's agent used.
struct Owner {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string User;
  std::string Home;
  std::string ConfigHome;  // XDG_CONFIG_HOME of the user's agent
  std::string StateHome;   // XDG_STATE_HOME of the user's agent
};
util::Result<Owner> LoadOwner(const SystemForm& sys);
// `args` run as the owner (setpriv, a clean environment of the owner's own).
std::vector<std::string> AsOwner(const Owner& owner, const std::vector<std::string>& args);
// The way back from ToSystem, run by the system service: the owner's own
// agent is installed again as the owner with these grants (its settings and
// credentials stayed in the owner's folders), then the system unit goes and
// the system service stops.
util::Result<void> ToUser(const std::vector<std::string>& grants, const SystemForm& sys);

// Starts the agent again after it quit for an update: its unit's restart
// when a unit runs it, else a detached "run" once this process ended.
void Relaunch();

}  // namespace service
