#pragma once

// Starting and ending processes the way the agent needs them.
//
// On Linux a child that must outlive the agent (Detach) starts in a session
// of its own: it is its own process group, has no controlling terminal and
// gets the signals' default dispositions. A process tree is ended by
// signalling its group and every descendant found through /proc.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/util/result.h"

namespace proc {

// "powershell.exe" and its arguments running the script as an encoded
// command, after a preamble that makes the output UTF-8 and hides progress.
std::vector<std::string> PowerShellArgv(std::string_view script);
// The program and arguments that run a command line of the model: bash -c
// (sh -c where bash is missing).
std::vector<std::string> ShellArgv(std::string_view command);

// A command about to start, and after Wait its exit state.
class Cmd {
 public:
  std::vector<std::string> Args;  // the program (searched on PATH without "/") and its arguments
  std::optional<std::vector<std::string>> Env;  // none: the agent's own environment
  std::string Dir;                              // empty: the agent's working folder
  int Stdin = -1, Stdout = -1, Stderr = -1;     // descriptors; -1 is /dev/null
  // More descriptors the child gets: (the agent's descriptor, its number in
  // the child).
  std::vector<std::pair<int, int>> Extra;
  bool NewSession = false;                      // set by Detach
  bool NewGroup = false;

  util::Result<void> Start();
  // Waits for the end; the exit state is then known.
  util::Result<void> Wait();
  pid_t Pid() const { return pid_; }
  // The wait status, once the process has been waited for.
  std::optional<int> Status() const { return status_; }

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// Runs a program without a shell and waits for it: its exit code (-1 when
// it could not start or was killed) and its standard output, of which at
// most `limit` bytes are kept.
std::pair<int, std::string> Output(std::vector<std::string> args,
                                   std::optional<std::vector<std::string>> env = std::nullopt,
                                   size_t limit = 64 * 1024);
// Sets the start options of a child that outlives the agent.
void Detach(Cmd& cmd);
// Ends the process and all its descendants: SIGKILL when forced, else SIGTERM.
// Ids below 5 are never touched.
void KillGroup(pid_t pid, bool force);
// Ends with SIGKILL every process of this user whose environment holds the
// entry exactly ("NAME=value"): what a process tree left behind by starting
// its own session and leaving its parent.
void KillMarked(std::string_view entry);
// Whether the process, or a member of the process group of that id, still
// runs (zombies do not count). False for ids up to 4.
bool GroupAlive(pid_t pid);
// When the process started, in clock ticks after boot (/proc/<pid>/stat),
// so that a reused process id can be told from the process it named; none
// when no such process exists.
std::optional<uint64_t> StartTicks(pid_t pid);
// When the machine started; none when the system cannot tell.
std::optional<std::chrono::system_clock::time_point> BootTime();
// The exit code of a finished command; -1 when it has no exit state (not
// waited for, or ended by a signal).
int ExitCode(const Cmd& cmd);

}  // namespace proc
