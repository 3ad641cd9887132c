#pragma once

// The machine's own permissions as the owner sees them, and the ask file of
// the local commands.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "internal/util/json.h"
#include "internal/util/result.h"

namespace perms {

struct Perm {
  std::string Name, Title, State;
  bool Requestable = false;
  std::string How;
  util::Json Map() const;
};

// The permissions of this machine, in a fixed order: "admin" (an elevated
// install) and "desktop" (desktop control); neither is built here.
std::vector<Perm> List();
// Asks for one permission: its record and a note ("prompt" while a prompt
// is up), or "unknown permission NAME".
util::Result<std::pair<Perm, std::string>> Request(const std::string& name);
// The list as compact JSON.
std::string ProbeJSON();
void SetStateDir(const std::string& dir);
// Quiets permission work while the program is replaced.
void Pause();
void Resume();
bool Paused();

// The most of "ask-permissions" read, and the most names taken from it.
inline constexpr size_t kMaxAskBytes = 64 * 1024;
inline constexpr size_t kMaxAskNames = 100;
// The names of "ask-permissions" in the state folder, which is removed; false
// when there is no such file. Names that are not printable ASCII are dropped.
std::pair<std::vector<std::string>, bool> TakeAskNames(const std::string& stateDir);

}  // namespace perms
