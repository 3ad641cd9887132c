#pragma once

// Interactive shells for the terminals the server opens: a pseudo terminal
// (colours, cursor movement, full-screen programs, resizing), or plain pipes
// where none can be opened. Input is queued and written by a task of the
// session, so a shell that reads nothing never blocks its caller.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/info/env.h"
#include "internal/util/result.h"

namespace pty {

class Session {
 public:
  virtual ~Session() = default;
  // Ends the shell's whole session; returns once the shell has exited.
  virtual void Close() = 0;
  virtual std::string Name() const = 0;
  // Shown before the shell's own output; empty for a pseudo terminal.
  virtual std::string Note() const = 0;
  // Up to `n` bytes of output; 0 at the end of the output.
  virtual util::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual void Resize(int cols, int rows) = 0;
  // The shell's exit code once it has exited (128 + signal when killed).
  virtual int Wait() = 0;
  // Queues input; refused ("input queue full") when the shell does not read.
  virtual util::Result<size_t> Write(std::string_view bytes) = 0;
  // The shell's process id.
  virtual pid_t Pid() const = 0;
};

// The most input bytes waiting for a shell.
inline constexpr size_t kMaxQueued = 1 << 20;

// Starts the program (empty: UserShell) in a pseudo terminal of that size.
util::Result<std::unique_ptr<Session>> Start(std::vector<std::string> argv, info::EnvList env,
                                             std::string dir, int cols, int rows);
// The same over pipes (line mode, no size).
util::Result<std::unique_ptr<Session>> StartPipes(std::vector<std::string> argv,
                                                  info::EnvList env, std::string dir);

// The user's login shell: $SHELL of the environment, else the password
// entry's, else /bin/bash.
std::vector<std::string> UserShell(const info::EnvList& env);
// The short name of the program: its last path element, lower case, at most
// 40 bytes; "" for an empty list.
std::string ShellName(const std::vector<std::string>& argv);
// The shell's environment: TERM, COLORTERM, LINES and COLUMNS replaced by
// TERM=xterm-256color and COLORTERM=truecolor.
info::EnvList Env(const info::EnvList& env);
// Columns 10..500 (else 80), rows 3..200 (else 24).
std::pair<int, int> Clamp(int cols, int rows);

}  // namespace pty
