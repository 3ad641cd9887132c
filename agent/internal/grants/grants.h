#pragma once

// What the machine's owner lets the agent do: the grants catalogue, the
// saved and signed grants record, the wizard's progress record and its
// controls, and bringing the system in line with a list of grants.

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

#include "internal/util/json.h"
#include "internal/util/result.h"

namespace grants {

using util::Json;

// The platform word of this build's catalogue.
inline constexpr std::string_view kPlatform = "linux";

// One grant of the catalogue.
struct Grant {
  std::string_view Name;
  std::vector<std::string_view> Platforms;
  std::string_view How;  // what granting it does here
};
const std::vector<Grant>& Catalogue();
// Whether the name is a grant of the platform.
bool Known(std::string_view name, std::string_view platform = kPlatform);

// The names trimmed and lower-cased, empty ones and repeats dropped: the
// platform's catalogue names in catalogue order, and the others in theirs.
std::pair<std::vector<std::string>, std::vector<std::string>> Normalize(
    const std::vector<std::string>& names, std::string_view platform = kPlatform);
// A --grants argument: "all", "none" or "", or names split at blanks, commas,
// semicolons and tabs. Gives the known names (sorted) and the skipped ones.
std::pair<std::vector<std::string>, std::vector<std::string>> Parse(
    std::string_view arg, std::string_view platform = kPlatform);
// The root of the whole disk: "/" here.
std::string DiskRoot(std::string_view platform = kPlatform);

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

// grants.json of the state folder; false when it is missing, damaged, too
// large or holds no "grants" list.
std::pair<Saved, bool> Load(const std::string& stateDir);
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
  void Add(const std::vector<std::string>& names);
  std::vector<std::string> TakeAdd();
  void Reset();
  // Flags as set; each read clears its flag.
  bool TakeSkip();
  bool TakeStop();
  bool TakeConfirm();
  // Waits until a control is used, the time passes or the token fires.
  void Wait(std::stop_token stop, std::chrono::milliseconds most);

 private:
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

// What a run works with.
struct Env {
  std::string StateDir;
  std::map<std::string, bool> Applied;
  Control* Ctl = nullptr;
  std::function<void(const WizardState&)> Progress;
  std::optional<WizardState> Resume;
  std::string Cert;  // none here: no grant trusts a certificate
  bool Interactive = false;
  std::function<int64_t()> Now;  // Unix seconds; none: the system clock
};

// Withdraws the names no longer granted and brings in the new ones; with
// `ask` the wizard walks the granted names.
Outcome Apply(std::stop_token stop, const std::vector<std::string>& previous,
              const std::vector<std::string>& names, bool ask, Env& env);
// Walks the owner through the names one at a time.
Outcome Wizard(std::stop_token stop, std::vector<std::string> names, Env& env);

// Why the administrator grant is not applied by this build.
inline constexpr std::string_view kAdminLater =
    "the administrator grant needs the elevated install, which this build has not";

}  // namespace grants
