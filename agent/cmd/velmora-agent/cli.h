#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/config/config.h"
#include "internal/grants/grants.h"
#include "internal/service/service.h"
#include "internal/util/result.h"

namespace cli {

// What the program's commands take from outside besides their arguments;
// tests shorten the waits and end `run` without a signal.
struct Hooks {
  std::stop_token stop;                      // ends `run` like a termination signal
  std::chrono::milliseconds lockWait{5000};  // the pause before `run` gives up on a held lock
  // How that pause is taken; none: agent::SleepFor.
  std::function<void(std::stop_token, std::chrono::milliseconds)> pause;
  agent::Settings agent;
  // `install` and the desktop set-up: the wait for the first connection.
  std::chrono::milliseconds connectWait{40000};
  // `grants --ask`: the wait for the agent's wizard and its polling step.
  std::chrono::milliseconds wizardWait{240000};
  std::chrono::milliseconds wizardPoll{2000};
  int in = 0;           // standard input
  std::string program;  // the program `install` copies; empty: this program
  // Whether no arguments mean desktop mode; none: the display and the
  // terminal decide.
  std::optional<bool> desktop;
  // Adjusts the grants environment of `grants` (tests stand in for sudo).
  std::function<void(grants::Env&)> grantsEnv;
  // `install --system`: the machine-wide form; none: service::DefaultSystem.
  std::function<service::SystemForm()> system;
};

// Runs the command line (the program path first) and returns the exit code:
// 0 success, 1 failure, 2 bad usage.
int dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const Hooks& hooks = {});
// The `run` command with the arguments after its word.
int cmdRun(const std::vector<std::string>& args, std::ostream& err, const Hooks& hooks = {});
// The other commands, each with the arguments after its word.
int cmdInstall(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Hooks& hooks = {});
int cmdUninstall(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdGrants(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const Hooks& hooks = {});
int cmdPermissions(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The status report and its permissions part.
std::string statusText(const config::Paths& places);
std::string permissionsText(const config::Paths& places);
// The token from --token-file ("-": one line of `in`), --token or
// VELMORA_TOKEN (removed from the environment); "" when none is given.
util::Result<std::string> tokenFrom(const std::string& token, const std::string& file, int in,
                                    std::ostream& err);
// The environment variable naming a PEM file of a development authority
// that `run` trusts besides the system's, for a local test server.
inline constexpr std::string_view kDevCAVariable = "VELMORA_DEV_CA";
// Its certificates; "" when the variable is unset or empty.
util::Result<std::string> devCA();
// The usage text.
std::string usage();
// "~" and "~/..." with the home folder filled in; any other path unchanged.
std::string expand(std::string_view path);

}  // namespace cli
