#pragma once

// The agent's places, its settings file "config.json", the settings of one
// run, and the writer of every file that only the user may read.
//
// Places on Linux (XDG base directories):
//   ConfigDir  $XDG_CONFIG_HOME/velmora-agent (default ~/.config/velmora-agent):
//              config.json, credentials.enc, .machine_id, the plain token file
//   StateDir   $XDG_STATE_HOME/velmora-agent (default ~/.local/state/velmora-agent):
//              agent.lock, jobs/, grants and wizard state
//   LogDir     StateDir/logs: agent.log and agent.log.1 to .3
// A relative or empty XDG variable is ignored, as the XDG base directory rules
// ask.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/util/result.h"

namespace config {

using util::Error;
using util::Result;

inline constexpr std::string_view kDirName = "velmora-agent";

// The agent's places for one mode.
struct Paths {
  std::string Mode;
  std::string ConfigDir;  // settings and credentials
  std::string StateDir;   // the lock, job records and other state files
  std::string LogDir;     // the log

  std::string Config() const;  // ConfigDir/config.json
  std::string Token() const;   // ConfigDir/token
  std::string Jobs() const;    // StateDir/jobs
  std::string Log() const;     // LogDir/agent.log
};

// The places of a mode: "system" is the machine-wide agent run by root
// (/etc/velmora-agent, /var/lib/velmora-agent, /var/log/velmora-agent);
// any other mode is "user".
Paths For(std::string_view mode);
// For("user").
Paths Current();

// One shared folder.
struct Folder {
  std::string Alias;  // "alias"
  std::string Path;   // "path"
  bool operator==(const Folder&) const = default;
};

// The settings of one run.
struct Runtime {
  std::string URL;  // the WebSocket address
  std::string TokenFile;
  std::vector<Folder> Folders;  // "work" first
  std::string JobsDir;
  std::string LogFile;  // empty: the log stays on standard error
  std::string ConfigDir;
  std::string StateDir;
  std::string LogDir;
  int64_t Quick = 0;  // 1 to 64
  int64_t Long = 0;   // 1 to 64
  std::string Name;

  // Each folder's alias to its path.
  std::map<std::string, std::string> FolderMap() const;
  // The paths that belong to the agent itself, for the path policy (Protect).
  std::vector<std::string> Own() const;
};

// The record of "config.json".
struct File {
  std::string Server;           // "server", always written
  std::string Root;             // "root": the folder "work"; empty means "~/Velmora"
  std::vector<Folder> Folders;  // "folders": further shared folders
  std::string Name;             // "name": this machine's name
  int64_t SlotsQuick = 0;       // "slots_quick": 0 means 8
  int64_t SlotsLong = 0;        // "slots_long": 0 means 8
  bool Elevated = false;        // "elevated"

  // The settings of one run: stops at the first failure.
  Result<Runtime> Resolve(const Paths& paths) const;
  bool operator==(const File&) const = default;
};

// Reads "config.json": keys matched without regard to letter case, unknown
// keys ignored. A read failure is returned unchanged (code ENOENT when the
// file does not exist); a decoding failure as "<path>: <decoder error>".
Result<File> Load(const std::string& path);
// Writes the record as JSON indented by two blanks, empty optional fields
// left out, with a final line feed, through WriteSecret.
Result<void> Save(const std::string& path, const File& file);
// The record as Save writes it.
std::string Encode(const File& file);

// Writes a file that only the current user may open: the folder (created
// with its parents when missing) is set to 0700, the bytes go to path+".tmp"
// created exclusively with 0600, are flushed to disk and renamed over the
// path. On failure the target keeps its content and the ".tmp" file is gone.
Result<void> WriteSecret(const std::string& path, std::string_view data);

// The WebSocket address made from an owner's server address.
Result<std::string> WSURL(std::string_view server);
// The shared folders of a run: "work" at the root (or "~/Velmora"), created
// when missing, then the further folders.
Result<std::vector<Folder>> MakeFolders(std::string_view root, const std::vector<Folder>& folders);
// Splits "alias=path" at its first "="; neither side is trimmed.
Result<Folder> ParseFolder(std::string_view value);

// The largest settings file and plain token file read.
inline constexpr size_t kMaxConfigBytes = 1 << 20;
inline constexpr size_t kMaxTokenBytes = 4096;

// The token of a plain token file, trimmed; "" when it holds a blank, tab
// or line end. A missing file keeps its ENOENT; a file over kMaxTokenBytes
// is an error naming it.
Result<std::string> ReadTokenFile(const std::string& path);
// The same with "" for every failure.
std::string ReadToken(const std::string& path);
// Whether a text has the form of a machine token: "kv_", at least 19 bytes,
// no blank, tab or line end.
bool ValidToken(std::string_view token);
// What is wrong with a token that ValidToken refuses: "" for a valid one.
std::string TokenFault(std::string_view token);
// The short form of a path for logs and status: the home folder as "~", a
// path below it as "~/..."; any other path unchanged.
std::string DisplayPath(std::string_view path);

}  // namespace config
