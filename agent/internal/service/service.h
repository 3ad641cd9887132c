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

#include <sys/types.h>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/util/result.h"

namespace service {

// The note of a running agent that was started without systemd.
inline constexpr std::string_view kWithoutSystemd = "without systemd";
// The error of Install when the log says that the server refused the token.
inline constexpr std::string_view kRefusedToken =
    "the server refused the token: check it in the app (Настройки → Машины)";

struct Options {
  config::Paths Places;
  config::File Settings;
  std::string Token;  // empty: the stored credentials stay
  bool NoStart = false;
  bool Elevated = false;
  std::ostream* Out = nullptr;                   // notices, each with a line end; none: dropped
  std::string Program;                           // the program to install; empty: this program
  std::chrono::milliseconds ConnectWait{40000};  // the wait for the first connection
};

struct State {
  bool Installed = false;
  bool Running = false;
  pid_t Pid = 0;
  std::string Program;  // the installed program's path
  std::string Note;     // kWithoutSystemd, or systemd's state of the unit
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
// Stops the agent and removes its start and the program; with purge also
// the credentials and the config, state and log folders.
util::Result<void> Uninstall(const config::Paths& paths, bool purge, std::ostream* out);
// A failed query reads as not installed and not running.
State Query(const config::Paths& paths);
// Stops the running agent and starts it again.
util::Result<void> Restart(const config::Paths& paths);
// The agent's process under these places: the lock holder when its command
// line holds " run"; 0 when none.
pid_t RunningPid(const config::Paths& paths);

// Removes the automatic start of the agent of these places, when there is one.
util::Result<void> DisableAutostart(const config::Paths& paths);

}  // namespace service
