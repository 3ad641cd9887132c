#pragma once

// The machine's own permissions as the owner sees them, and the ask file of
// the local commands.
//
// Linux knows two: "admin" (root, or the administrator grant in place with
// sudo working without a password) and "desktop" (a graphical session).

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/util/json.h"
#include "internal/util/result.h"

namespace perms {

struct Perm {
  std::string Name, Title, State;
  bool Requestable = false;
  std::string How{};
  util::Json Map() const;
};

// The permissions of this machine now, in a fixed order: "admin", "desktop".
std::vector<Perm> List();
// Asks for one permission: its record as read before and the action
// ("prompt" when the administrator right was asked for), or "unknown
// permission NAME".
util::Result<std::pair<Perm, std::string>> Request(const std::string& name);
// Forgets that a permission was asked for.
void Forget(const std::string& name);
// The list as compact JSON.
std::string ProbeJSON();
void SetStateDir(const std::string& dir);
// Obtains the administrator right (the move to the system service); none:
// it is never asked for.
void SetElevate(std::function<util::Result<void>()> fn);
// Answers whether sudo works without a password; none: "sudo -n true".
void SetSudoCheck(std::function<bool()> fn);
// The probe program: the running program; the sudo answer is then kept
// until something may have changed it.
void UseProbe();
// Quiets permission work while the program is replaced: the last answer stands.
void Pause();
void Resume();
bool Paused();

// The most of "perms-asked" read.
inline constexpr size_t kMaxAskedBytes = 64 * 1024;
// Records the name in "perms-asked"; whether it was asked before.
bool MarkAsked(const std::string& name);
// The names of "perms-asked".
std::vector<std::string> AskedNames();

// The most of "ask-permissions" read, and the most names taken from it.
inline constexpr size_t kMaxAskBytes = 64 * 1024;
inline constexpr size_t kMaxAskNames = 100;
// The names of "ask-permissions" in the state folder, which is removed; false
// when there is no such file. Names that are not printable ASCII are dropped.
std::pair<std::vector<std::string>, bool> TakeAskNames(const std::string& stateDir);

}  // namespace perms
