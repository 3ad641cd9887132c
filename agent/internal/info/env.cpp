#include "internal/info/env.h"

#include <unistd.h>

#include "internal/util/strings.h"

extern char** environ;

namespace info {

namespace {

// The text before the first "=", or the whole entry when it has none.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool SameName(std::string_view a, std::string_view b) { return a == b || util::EqualFold(a, b); }

}  // namespace

EnvList Environ() {
  EnvList env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

EnvList FilterAgentEnv(const EnvList& env) {
  EnvList out;
  out.reserve(env.size());
  for (const std::string& entry : env) {
    const std::string_view name = NameOf(entry);
    if (name.size() >= 8 && util::EqualFold(name.substr(0, 8), "VELMORA_")) continue;
    out.push_back(entry);
  }
  return out;
}

std::string Getenv(const EnvList& env, std::string_view name) {
  std::string value;
  for (const std::string& entry : env) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (SameName(std::string_view(entry).substr(0, eq), name)) value = entry.substr(eq + 1);
  }
  return value;
}

EnvList Setenv(const EnvList& env, std::string_view name, std::string_view value) {
  EnvList out;
  out.reserve(env.size() + 1);
  for (const std::string& entry : env) {
    if (!SameName(NameOf(entry), name)) out.push_back(entry);
  }
  std::string set(name);
  set += '=';
  set += value;
  out.push_back(std::move(set));
  return out;
}

}  // namespace info
