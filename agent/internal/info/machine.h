#pragma once

// The machine facts of the hello, the environment of the programs the agent
// starts, and the small probes behind both.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/info/env.h"
#include "internal/util/json.h"

namespace info {

using util::Json;

// The facts record: system, processors, memory, display adapters, host and
// user, the tools found, and the configured name.
Json Machine(const EnvList& env, const std::string& name);
// Tool name to version of the tools found on the environment's PATH.
std::map<std::string, std::string> Apps(const EnvList& env);
// The environment of child processes: the agent's variables removed, PATH
// merged with the PATH of the user's login shell, PYTHONIOENCODING=utf-8 when
// unset. None: the agent's own process environment.
EnvList LoginEnv(const std::optional<EnvList>& env = std::nullopt);
// The full path of a program on the environment's PATH; "" when none. A name
// with "/" is taken as it is when it is an executable file.
std::string LookPath(std::string_view program, const EnvList& env);
// The program's combined output, made valid UTF-8; "" when it did not start
// or ran out of time (its process tree is then killed).
std::string RunText(const std::vector<std::string>& argv, const std::optional<EnvList>& env,
                    std::chrono::milliseconds limit);

}  // namespace info
