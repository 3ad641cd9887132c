#pragma once

// An X server of a test's own: Xvfb on a display it picks itself, ready
// once it has printed the number.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/util/fs.h"

namespace testutil {

class Xvfb {
 public:
  explicit Xvfb(const std::string& size = "1280x800x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    util::UniqueFd rd(fds[0]), wr(fds[1]);
    // -noreset: a server left without clients would reset and turn the next one away.
    cmd_.Args = {"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", size, "-nolisten", "tcp"};
    cmd_.Stdout = wr.get();
    if (!cmd_.Start()) return;
    wr.reset();
    std::string number;
    char c;
    for (;;) {
      const ssize_t n = ::read(rd.get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      number += c;
    }
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (cmd_.Pid() > 0) {
      ::kill(cmd_.Pid(), SIGTERM);
      (void)cmd_.Wait();
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  // The agent's environment with DISPLAY set to this server.
  info::EnvList Env() const { return info::Setenv(info::Environ(), "DISPLAY", display_); }

 private:
  proc::Cmd cmd_;
  std::string display_;
};

}  // namespace testutil
