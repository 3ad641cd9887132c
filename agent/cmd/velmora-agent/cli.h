#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/agent/agent.h"

namespace cli {

// What the program's commands take from outside besides their arguments;
// tests shorten the waits and end `run` without a signal.
struct Hooks {
  std::stop_token stop;                      // ends `run` like a termination signal
  std::chrono::milliseconds lockWait{5000};  // the pause before `run` gives up on a held lock
  // How that pause is taken; none: agent::SleepFor.
  std::function<void(std::stop_token, std::chrono::milliseconds)> pause;
  agent::Settings agent;
};

// Runs the command line (the program path first) and returns the exit code:
// 0 success, 1 failure, 2 bad usage.
int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const Hooks& hooks = {});
// The `run` command with the arguments after its word.
int cmdRun(const std::vector<std::string>& args, std::ostream& err, const Hooks& hooks = {});
// The usage text.
std::string usage();
// "~" and "~/..." with the home folder filled in; any other path unchanged.
std::string expand(std::string_view path);

}  // namespace cli
