#pragma once

// Folder snapshots in a private git store: one git folder per snapshotted
// folder under the store's root, never inside the folder itself. A snapshot
// is a parentless commit of the folder's staged tree, kept alive by a ref
// under refs/cp/.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/info/env.h"
#include "internal/util/result.h"

namespace checkpoint {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class Errc { kTooManyFiles = 1 };  // the folder holds more files than a snapshot takes
const std::error_category& Category();
inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

// One snapshot as listed.
struct Info {
  std::string ID;
  int64_t At = 0;  // Unix seconds, from the ref name
  std::string Label;
};

// One snapshot as git lists it.
struct Ref {
  std::string name;    // full ref name
  std::string commit;  // the snapshot id
  std::string label;   // the message's subject
  // Unix seconds from the name; 0 when the name holds none.
  int64_t at() const;
};

struct SnapshotResult {
  std::string id;  // exactly one of id and skipped is set
  bool created = false;
  std::string skipped;
};

struct RestoreResult {
  int64_t restored = 0;  // files written (or to write, on a dry run)
  int64_t removed = 0;   // files deleted (or to delete)
  std::string undo;      // the snapshot taken before; empty on a dry run
};

struct ScanResult {
  std::vector<std::string> excluded;  // relative, "/" separated; folders end in "/"
  uint64_t fp = 0;
  bool recent = false;
  std::string reason;    // set when the scan failed
  bool tooMany = false;  // it failed on the folder's count of files
};

class Store;

// A one-holder lock.
class Slot {
 public:
  // A wait of zero or less waits without limit.
  bool acquire(std::chrono::nanoseconds wait);
  bool tryAcquire();
  void release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

// The git work of one folder.
struct Git {
  Store* s = nullptr;
  std::string dir;      // the private git folder
  std::string workdir;  // the snapshotted folder
  std::string index;    // an index file in place of git's default; empty: the default

  // Runs git with the store's settings and environment; on failure the
  // error, with whatever standard output there was in `out` when given.
  util::Result<std::string> run(Deadline deadline, const std::string* input,
                                const std::vector<std::string>& args,
                                std::string* out = nullptr) const;
  util::Result<std::vector<Ref>> refs(Deadline deadline) const;
};

class Store {
 public:
  // A store under `root`; an empty root turns snapshots off.
  explicit Store(std::string root);
  ~Store();  // waits for the background collections and trims
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::string Root;
  int64_t Keep = 50;  // 0 or less: 50
  std::chrono::nanoseconds Budget = std::chrono::seconds(3);
  int64_t MaxFiles = 150000;
  int64_t MaxFile = 20000000;
  std::string Home;
  std::string GitProgram = "git";
  int64_t MaxTotal = int64_t{2} << 30;  // 0 or less: 2 GiB
  info::EnvList Env;                    // the base environment of git
  // The agent's own places handed to the path policy; with its fixed places
  // they name the entries that the scan asks the policy about.
  std::vector<std::string> Guarded;
  // The clock of budgets, the big-folder memo and the trim's spacing.
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

  // Snapshots the folder: its id, or why none was taken.
  SnapshotResult Snapshot(const std::string& folder, const std::string& label);
  // The folder's snapshots, newest first.
  util::Result<std::vector<Info>> List(const std::string& folder);
  // Rolls the folder back to the snapshot whose id begins with `id`, or only
  // counts what that would do.
  util::Result<RestoreResult> restore(const std::string& folder, const std::string& id,
                                      bool dryRun);
  // Waits until no background task runs.
  void WaitIdle();

  // --- the parts, for the package and its tests
  // The real path, or the refusal text.
  std::pair<std::string, std::string> check(const std::string& folder) const;
  std::string repoDir(const std::string& real) const;
  Slot& lock(const std::string& real);
  util::Result<Git> open(const std::string& real);
  // Gives a private git folder whose HEAD is missing or damaged a fresh one;
  // the snapshots live in refs/cp/ and stay. False when it could not.
  bool repairHead(const std::string& dir, const std::string& real);
  ScanResult scanFP(Deadline deadline, const std::string& folder);
  util::Result<std::string> stage(Deadline deadline, const std::vector<std::string>& excluded,
                                  const Git& g);
  // (id, created)
  util::Result<std::pair<std::string, bool>> take(Deadline deadline, const std::string& label,
                                                  const Git& g);
  void touch(const Git& g);
  void forget(const std::string& folder);
  void remember(const std::string& folder, uint64_t fp, bool recent, const std::string& id);
  void prune(const Git& g, int64_t n);
  void trim(const std::string& folder);
  // Files to write and files to delete.
  util::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> plan(
      Deadline deadline, const std::string& folder, const std::string& id, const Git& g);
  // The exclude file's text for the scan's excluded paths.
  static std::string excludeText(const std::vector<std::string>& excluded);
  // Background garbage collections started so far.
  int64_t GcStarted() const { return gcStarted.load(); }
  // Stops git runs when the store goes.
  bool stopping() const { return stopping_.load(); }

 private:
  struct Seen {
    uint64_t fp = 0;
    std::string commit;
  };
  struct BigMemo {
    Clock::time_point at;
    std::string why;
  };
  std::string budgetText() const;
  util::Result<std::pair<std::string, bool>> scanStage(Deadline deadline, const Git& g,
                                                       const std::string& newest, uint64_t* fp,
                                                       bool* recent);
  void rememberBig(const std::string& folder, const std::string& why);
  void forgetBig(const std::string& folder);
  std::optional<std::string> bigSkip(const std::string& folder);
  void startTrim(const std::string& folder);
  void background(std::function<void()> fn);

  std::mutex mu;
  std::map<std::string, std::unique_ptr<Slot>> locks;
  std::map<std::string, Seen> cache;
  std::map<std::string, BigMemo> big;
  std::map<std::string, bool> gcBusy;
  bool trimming = false;
  std::optional<Clock::time_point> trimmed;

  std::mutex tasksMu;
  std::condition_variable tasksCv;
  int running = 0;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks;
  std::atomic<int64_t> gcStarted{0};
  std::atomic<bool> stopping_{false};
};

// True when `path` lies at or under `base`.
bool within(std::string_view path, std::string_view base);
// True when `path` may be deleted as a file of `folder`: it lies within the
// folder, its parent resolves within the folder, and it is no folder.
bool safeUnder(const std::string& folder, const std::string& path);
// Total bytes of the files under the folder.
int64_t dirSize(const std::string& folder);
// The pattern text of one excluded path.
std::string globEscape(std::string_view path);

}  // namespace checkpoint

template <>
struct std::is_error_code_enum<checkpoint::Errc> : std::true_type {};
