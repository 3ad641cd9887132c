#pragma once

// The older executor's install: its settings file "install.conf" (shell
// assignments) and its plain token file.
//
// Places on Linux:
//   for the user     ~/.velmora-executor/install.conf and token
//   machine-wide     the same folder in the home of the account "velmora",
//                    under which the executor ran as a service

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"

namespace config {

inline constexpr std::string_view kLegacyAccount = "velmora";
inline constexpr std::string_view kLegacyDir = ".velmora-executor";
// The largest install.conf read.
inline constexpr size_t kMaxLegacyBytes = 8 << 20;

struct Legacy {
  std::string ConfFile;   // install.conf
  std::string TokenFile;  // its plain token file
  std::string State;      // its folder
  std::string Code;       // its program folder
  bool System = false;    // installed for the whole machine under its own account

  // The settings of its install.conf. A machine-wide install's "~" in ROOT
  // is the service account's home (`accountHome`; none: looked up).
  Result<File> Settings(std::optional<std::string> accountHome = std::nullopt) const;
  // Renames install.conf to install.conf.migrated; a file already gone is
  // no error.
  Result<void> MarkMigrated() const;
};

// The user's install first, then the machine-wide one (only while the
// account's home, its folder and its settings file are writable by root or
// the account alone); nothing when neither settings file exists. `home` and `accountHome` stand in for the user's
// home and the service account's in tests.
std::optional<Legacy> FindLegacy(std::optional<std::string> home = std::nullopt,
                                 std::optional<std::string> accountHome = std::nullopt);

// The home folder of the service account; "" when it has none.
std::string LegacyAccountHome();

struct Assignments {
  std::map<std::string, std::string> Words;               // NAME=value
  std::map<std::string, std::vector<std::string>> Lists;  // NAME=(a b c)
};

// Reads NAME=value lines with the shell's quoting; nothing is expanded.
// Fails with "unterminated quote" for a quote left open.
Result<Assignments> ParseShellAssignments(std::string_view text);
// One value split into words the way the shell quotes them.
Result<std::vector<std::string>> SplitShellWords(std::string_view value);

}  // namespace config
