#pragma once

// Environment lists: entries "name=value" as a process gets them. These
// operations never change the agent's own process environment.

#include <string>
#include <string_view>
#include <vector>

namespace info {

using EnvList = std::vector<std::string>;

// The agent's own process environment.
EnvList Environ();
// The list without the agent's own variables: every entry whose name is at
// least 8 characters and begins with "VELMORA_" in any letter case.
EnvList FilterAgentEnv(const EnvList& env);
// The value of the last entry whose name equals `name`, exactly or ignoring
// case; entries without "=" are passed over; "" when none matches.
std::string Getenv(const EnvList& env, std::string_view name);
// A new list without the entries of that name (any letter case), with
// "name=value" appended at the end.
EnvList Setenv(const EnvList& env, std::string_view name, std::string_view value);

}  // namespace info
