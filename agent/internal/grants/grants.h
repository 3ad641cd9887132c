#pragma once

// What the machine's owner lets the agent do: the grants catalogue, the
// saved and signed grants record, the wizard's progress record and its
// controls, and bringing the system in line with a list of grants.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/perms/perms.h"
#include "internal/util/format.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace grants {

using util::Json;

// The platform words: "macos", "windows" and "linux"; this build's is "linux".
inline constexpr std::string_view kPlatform = "linux";
// The platform word of an OS identifier: "macos" for "darwin", "windows" for
// "windows", "linux" for every other.
std::string_view PlatformOf(std::string_view os);

// One grant of the catalogue.
struct Grant {
  std::string_view Name;
  std::vector<std::string_view> Platforms;
  std::string_view How;  // "auto", "prompt", "settings" or "password"
};
const std::vector<Grant>& Catalogue();
// Whether the name is a grant of the platform.
bool Applies(std::string_view name, std::string_view platform = kPlatform);
inline bool Known(std::string_view name, std::string_view platform = kPlatform) {
  return Applies(name, platform);
}
// How a grant is obtained on the platform: "uac" for admin on Windows, "auto"
// for the Windows device consents, else the catalogue's way; "" when unknown.
std::string_view HowOn(std::string_view name, std::string_view platform = kPlatform);
// The catalogue position of a name, or -1.
int Index(std::string_view name);
// The catalogue names of the platform, in catalogue order.
std::vector<std::string> Names(std::string_view platform = kPlatform);
bool Has(const std::vector<std::string>& list, std::string_view name);
// The names of a that b lacks, in a's order.
std::vector<std::string> Diff(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Names for a log line: at most 10, each cut at 100 bytes, quoted unless
// printable ASCII, joined by ", ".
std::string LogNames(const std::vector<std::string>& names);

// The names trimmed and lower-cased, empty ones and repeats dropped: the
// platform's catalogue names in catalogue order, and the others in theirs.
std::pair<std::vector<std::string>, std::vector<std::string>> Normalize(
    const std::vector<std::string>& names, std::string_view platform = kPlatform);
// A --grants argument: "all", "none" or "", or names split at blanks, commas,
// semicolons and tabs. Gives the known names (catalogue order) and the skipped ones.
std::pair<std::vector<std::string>, std::vector<std::string>> Parse(
    std::string_view arg, std::string_view platform = kPlatform);
// The root of the whole disk for an OS identifier: "/" but on Windows.
std::string DiskRoot(std::string_view os = "linux");

// The record of "grants.json".
struct Saved {
  std::vector<std::string> Grants;      // "grants"
  std::map<std::string, bool> Applied;  // "applied", left out when empty
  bool Pending = false;                 // "pending", left out when false
  int64_t Updated = 0;                  // "updated", Unix seconds
  std::string DeviceID;                 // "device_id", left out when empty
  int64_t SignedAt = 0;                 // "signed_at", left out when 0
  std::string ServerSig;                // "server_sig", left out when empty
  std::string LocalMAC;                 // "local_mac", left out when empty
};
// The largest grants.json and wizard.json read.
inline constexpr size_t kMaxFileBytes = 256 * 1024;
// The most names a record keeps.
inline constexpr size_t kMaxNames = 64;

// What grants.json is: absent (the owner never chose), a record, or a file
// that is there but is no record (damaged, empty, too large, not a file).
enum class FileState { kMissing, kRecord, kDamaged };
struct ReadResult {
  Saved Rec;
  FileState State = FileState::kMissing;
  std::string Why;  // what is wrong with a damaged file
};
ReadResult Read(const std::string& stateDir);
// grants.json of the state folder; false when it is missing, damaged, too
// large or holds no "grants" list.
std::pair<Saved, bool> Load(const std::string& stateDir);
// Whether a stored record may be believed with these credentials: always
// before the device is bound to a server key, else through the server's
// signature (not older than `floor` when it is 0 or more) or the local code.
bool Trusted(const Saved& s, const config::Credentials& c, int64_t floor = -1);
// The record as it is saved.
std::string Encode(const Saved& s);
// Stamps `updated` with now, adds `local_mac` when a seed is given, and
// writes grants.json through the owner-only writer; `written`, when given,
// receives the text.
util::Result<void> SaveSigned(const std::string& stateDir, std::string_view seed, Saved s,
                              int64_t now = 0, std::string* written = nullptr);

// The texts the server signs and the agent seals.
std::string ServerText(std::string_view device, int64_t ts, std::vector<std::string> names);
std::string LocalText(int64_t updated, std::vector<std::string> names);
// The server's signature over the grants text.
util::Result<void> VerifyServerSig(std::string_view serverKey, std::string_view device, int64_t ts,
                                   const std::vector<std::string>& names, std::string_view sig);
// Lower-case hex HMAC-SHA256 of the local text keyed by the seed.
std::string LocalMAC(std::string_view seed, int64_t updated, const std::vector<std::string>& names);
bool VerifyLocalMAC(std::string_view seed, int64_t updated, const std::vector<std::string>& names,
                    std::string_view mac);

// The wizard's progress, as wizard.json and the status messages hold it.
struct WizardState {
  bool Running = false;
  std::vector<std::string> Names;
  std::string Step;
  int64_t Index = 0;
  int64_t Total = 0;
  std::string Phase;
  int64_t Deadline = 0;
  int64_t Started = 0;
  int64_t Finished = 0;
  std::map<std::string, std::string> Results;
  bool Restart = false;

  Json ToJson() const;
  static std::optional<WizardState> FromJson(const Json& j);
};
// wizard.json as stored; none when missing or damaged.
std::optional<WizardState> LoadWizardRaw(const std::string& stateDir);
// The same, a run left running marked ended at `now`.
std::optional<WizardState> LoadWizard(const std::string& stateDir, int64_t now);
util::Result<void> SaveWizard(const std::string& stateDir, const WizardState& w);

// The owner's controls of a running wizard; safe from any thread.
class Control {
 public:
  void Skip();
  void Stop();
  void Confirm();
  // Queues names for the running wizard; an empty list does nothing.
  void Add(const std::vector<std::string>& names);
  std::vector<std::string> TakeAdd();
  // Clears skip, stop and confirm; queued names stay.
  void Reset();
  struct Taken {
    bool Skip = false, Stop = false, Confirm = false;
    std::vector<std::string> Add;
  };
  // The flags and the queue; skip, confirm and the queue are cleared, stop
  // stays until Reset.
  Taken Take();
  // Returns when the time passed, a control was used or the token fired.
  void Sleep(std::stop_token stop, std::chrono::milliseconds most);

 private:
  void signal();

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool skip_ = false, stop_ = false, confirm_ = false, woken_ = false;
  std::vector<std::string> add_;
};

// The result of a grants or wizard run.
struct Outcome {
  std::map<std::string, std::string> Errors;
  std::vector<std::string> Done;
  bool Restart = false;
  bool Stopped = false;
  bool Unfinished = false;
};

// One outside command: never through a shell.
struct Cmd {
  std::string Name;
  std::vector<std::string> Args;
  std::string Stdin;  // fed to the program when not empty
  bool Inherit = false;  // the agent's own standard input, output and error
  std::chrono::milliseconds Timeout{0};  // zero or less: none
  // Name and arguments joined by blanks.
  std::string String() const;
};
// What a command left: its trimmed output and, when it failed, the error.
struct Ran {
  std::string Output;
  std::optional<util::Error> Err;
  bool ok() const { return !Err; }
};
using Runner = std::function<Ran(std::stop_token, const Cmd&)>;
// The most output a live run keeps.
inline constexpr size_t kMaxOutputBytes = 1 << 20;
// "the first 300 bytes…" of a longer text.
std::string Clip(std::string_view text);
// The live runner.
Ran ExecRunner(std::stop_token stop, const Cmd& cmd);

// The OS permissions as grants see them.
struct PermAPI {
  std::function<void(const std::string&)> Forget;
  std::function<std::vector<perms::Perm>()> List;
  std::function<void(const std::string&)> Open;
  std::function<util::Result<std::pair<perms::Perm, std::string>>(const std::string&)> Request;
};
// The permissions package itself.
PermAPI LivePerms();

// The grant environment: every fact, command, permission and wait of
// applying grants and of the wizard.
struct Env {
  std::string OS = "linux";
  std::string User;
  int64_t Euid = -1;
  config::Paths Paths;
  std::string Exe;
  std::string Bundle;
  bool Elevated = false;
  bool Interactive = false;
  Runner Run;
  std::optional<PermAPI> Perms;
  std::string Cert;  // DER
  std::string SudoersPath;
  std::string TempDir;
  std::map<std::string, bool> Applied;
  std::function<void(std::chrono::milliseconds)> Sleep;
  std::function<int64_t()> Now;  // Unix seconds
  std::chrono::milliseconds Poll{2000};
  std::chrono::milliseconds PromptWait{60000};
  std::chrono::milliseconds SettingsWait{300000};
  std::function<bool()> HasScreen;
  Control* Ctl = nullptr;
  std::function<void(const WizardState&)> Progress;
  std::optional<WizardState> Resume;
  std::function<void(const std::string&)> Notify;
  std::function<util::Result<void>(const std::string& name, const std::string& value)> SetConsent;
  std::function<util::Result<void>(std::stop_token)> ToSystem;
  std::function<util::Result<void>()> LowerRights;
  std::function<void(const std::string&)> Log;  // one line

  std::string_view platform() const { return PlatformOf(OS); }
  std::chrono::milliseconds poll() const;
  void sleep(std::chrono::milliseconds d) const;
  int64_t now() const;
  void notify(const std::string& text) const;
  template <class... A>
  void logf(std::string_view format, const A&... args) const {
    if (Log) Log(util::Format(format, args...));
  }
  Ran run(std::stop_token stop, const Cmd& cmd) const;
  // "sudo -n true" within 10 seconds.
  bool sudoOK(std::stop_token stop) const;
  std::string sudoers() const;
  std::string bundleOrExe() const;
  // The state of one grant as far as the agent can tell.
  std::string state(const std::string& name) const;
  // Whether the owner is at the screen: the console's user on macOS.
  bool screenPresent() const;
  bool adminGranted(std::stop_token stop) const;
};
// The live environment of these places.
Env NewEnv(const config::Paths& paths);
// The macOS bundle of a program path; "" when it is in none.
std::string BundleOf(std::string_view exe);

// Withdraws the names no longer granted and brings in the new ones that
// need nobody at the screen; with `ask` the wizard walks the granted names.
Outcome Apply(std::stop_token stop, const std::vector<std::string>& previous,
              const std::vector<std::string>& names, bool ask, Env& env);
// Takes one grant back.
util::Result<void> Revoke(std::stop_token stop, const std::string& name, Env& env);
// Puts one grant of way "auto" in place.
util::Result<void> EnableAuto(std::stop_token stop, const std::string& name, Env& env);
void EnableAdmin(std::stop_token stop, Outcome& out, Env& env);
void EnableAdminWindows(std::stop_token stop, Outcome& out, Env& env);
util::Result<void> RevokeAdmin(std::stop_token stop, Env& env);
util::Result<void> EnableNetwork(std::stop_token stop, Env& env);
util::Result<void> RevokeNetwork(std::stop_token stop, Env& env);
util::Result<void> InstallSudoers(std::stop_token stop, Env& env);
util::Result<void> TrustCert(std::stop_token stop, Env& env);
std::vector<std::string> DistrustCert(std::stop_token stop, Env& env);
// SHA-1 of the certificate, 40 upper-case hex digits.
std::string Thumbprint(const Env& env);
// The Windows consent store key of a device grant.
std::string ConsentName(std::string_view name);
// The macOS sudoers rule: the user may start the installed agent's service,
// nothing else.
std::string SudoersText(std::string_view user);
std::string ShellQuote(std::string_view text);
std::string AppleEscape(std::string_view text);

// Walks the owner through the names one at a time.
Outcome Wizard(std::stop_token stop, std::vector<std::string> names, Env& env);
// The wizard's queue: admin, then the automatic names, the dialogs, the
// rest, and the settings panes last.
std::vector<std::string> QueueOrder(const std::vector<std::string>& names, std::string_view platform);
// The permission's title, else the name.
std::string Title(const Env& env, const std::string& name);

}  // namespace grants
