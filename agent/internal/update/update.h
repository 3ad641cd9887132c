#pragma once

// Self-update from signed releases: the checks of an update request, the
// download (HTTPS on the server's own host, resumed by ranges), the release
// signature, and putting the new program in place so that the installed
// name always holds a whole program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/util/result.h"

namespace update {

// The first line of the signed text: the scheme and its revision, as the
// release signer writes it.
inline constexpr std::string_view kSignedLabel = "agent-release1";
// The variable that adds one trusted release key, "id:64-hex-digits", for a
// local test server: never one of the built-in ids, never in the
// machine-wide agent, and every update it verifies is logged as such.
inline constexpr std::string_view kDevKeyVariable = "VELMORA_DEV_RELEASE_KEY";

inline constexpr int64_t kMaxBytes = 150LL << 20;

struct Options {
  std::string URL, SHA256, Version, Signature;
  std::string Current;  // this agent's version
  std::string Server;   // the server the agent talks to
  std::string Self;     // empty: the running program, links resolved
  std::string OS;       // empty: "linux"
  std::string Arch;     // empty: this build's
  // Authorities trusted besides the system's (a local test server's).
  std::string CAPem;
  // Trusted release keys, id to 64 hex digits; empty: TrustedKeys().
  std::map<std::string, std::string> Keys;
  // Trial run of the new program; none: defaultVerify.
  std::function<util::Result<void>(const std::string&)> Verify;
  int64_t MaxBytes = 0;  // 0: kMaxBytes
  std::function<void(const std::string&)> Logf;   // retry notes
  std::function<void(const std::string&)> Warnf;  // installation notes
  std::chrono::milliseconds StallTimeout{0};      // 0: 20 s
  std::chrono::milliseconds Timeout{0};           // 0: 10 min
  std::chrono::milliseconds RetryStep{0};         // 0: 1 s

  // The checks that need no download. OS and Arch are read only when OS is set.
  util::Result<void> Check() const;
};

// The whole update: nothing returned when the new program is in place.
util::Result<void> Do(std::stop_token stop, Options o);

// The built-in release keys and the one of kDevKeyVariable.
std::map<std::string, std::string> TrustedKeys();
// The key of kDevKeyVariable (id, hex) when it is in force: set, not
// ignored, and not named like a built-in key.
std::optional<std::pair<std::string, std::string>> DevKey();
// From now on this process trusts no key of kDevKeyVariable (the
// machine-wide agent).
void IgnoreDevKey();
// The key id of a signature text, empty when it has none.
std::string signatureKeyID(std::string_view sig);
// The text a release signature covers.
std::string SignedText(std::string_view version, std::string_view file, std::string_view sha256,
                       int64_t size);
util::Result<void> VerifySignature(std::string_view version, std::string_view file,
                                   std::string_view sha256, int64_t size, std::string_view sig,
                                   const std::map<std::string, std::string>& keys);

// ---- the steps, for tests and the fuzz target
struct Range {
  int64_t first = 0;
  int64_t total = -1;  // -1: "*"
};
std::optional<Range> contentRange(std::string_view value);
// The last element of the URL's decoded path; errors as Check words them.
util::Result<std::string> fileNameFromURL(std::string_view url);
// "2.0.N": N; anything else: none.
std::optional<uint64_t> parseAgentBuild(std::string_view version);
// scheme://host:port with ws read as http and wss as https; none when the
// address has no host or another scheme.
std::optional<std::string> canonicalEndpoint(std::string_view url);
bool sameHost(std::string_view a, std::string_view b);

// The downloaded file's path and size; the file is the caller's.
util::Result<std::pair<std::string, int64_t>> download(std::stop_token stop,
                                                       const std::string& folder,
                                                       const Options& o);

// Whether the file starts like a program of the system.
bool magicOK(const std::string& path, std::string_view os);
// Runs the file with "version" for at most `limit`: its output must begin
// "velmora-agent ".
util::Result<void> defaultVerify(const std::string& path,
                                 std::chrono::milliseconds limit = std::chrono::seconds(15));
// Copies the file to target.new and renames it over the target.
util::Result<void> replaceFile(const std::string& file, const std::string& target);
util::Result<void> copyFile(const std::string& from, const std::string& to, unsigned mode);

// Removes what an update left beside the program (empty: this program) and
// never the program itself; the paths removed.
std::vector<std::string> CleanupStale(std::string program = {});

// How the agent starts again after an update: a restart of its systemd unit
// when it runs under one, else a detached "run" of the program once this
// process has ended.
struct Relauncher {
  std::string Program;
  std::string Unit;             // "velmora-agent.service"
  bool System = false;          // the machine-wide unit
  std::optional<bool> UnderUnit;  // none: read from /proc/self/cgroup
  // Runs a command; none: a detached process.
  std::function<void(std::vector<std::string>)> Start;
};
void Relaunch(const Relauncher& r);

}  // namespace update
