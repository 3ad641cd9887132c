#pragma once

// Long commands kept on disk as job folders, so that they outlive the request
// that started them, the link and the agent itself. One small text file per
// field; states are derived from the files on every read. A job's process
// is named by its id ("pgid") and its start time ("pgid_start"), so that a
// reused id never counts as the job and is never signalled.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/info/env.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace jobs {

using util::Json;

class Store {
 public:
  // The store on the jobs folder (made real, created 0700 when missing).
  static util::Result<std::unique_ptr<Store>> New(const std::string& dir);
  // Started wrappers are collected when a state is read; those still
  // running at the end are left to the system.
  ~Store();

  const std::string Root;
  // Unix seconds; replaceable by tests.
  std::function<int64_t()> Now;
  // The program started as "<exe> __job <folder>"; empty: this executable.
  std::string Exe;

  // The folder of a job, or a file in it; "bad job id" for an invalid id.
  util::Result<std::string> Path(std::string_view id, std::string_view file = {}) const;
  bool Exists(std::string_view id) const;
  bool Visible(std::string_view id, std::string_view scope) const;

  util::Result<std::string> StartSandboxed(const std::string& command, const std::string& cwd,
                                           const info::EnvList& env, const std::string& scope,
                                           const std::string& profile);
  util::Result<void> AdoptScoped(const std::string& id, const std::string& command,
                                 const std::string& cwd, pid_t pgid, int64_t started,
                                 std::string_view log, const std::string& scope);
  void Own(const std::string& id);
  void Finish(const std::string& id, std::optional<int> exitCode);

  std::string State(const std::string& id);
  std::string Stop(const std::string& id, std::chrono::milliseconds grace);
  int StopAll();

  int64_t LogSize(const std::string& id) const;
  std::string ReadLog(const std::string& id, int64_t offset, int64_t n) const;
  std::string Tail(const std::string& id) const;
  util::Result<Json> Status(const std::string& id);
  Json ListScoped(const std::string& scope);
  Json Unreported();
  void MarkReported(const std::string& id);
  void Rescan();
  int Purge(int64_t now);

 private:
  explicit Store(std::string root);
  // Whether the job's process still runs; `dir` is the job folder.
  bool Alive(const std::string& dir);
  // The ids of the folders in Root that are jobs, newest first.
  std::vector<std::string> Newest();
  // Creates the folder of a new job whole, with its first files.
  util::Result<void> Create(const std::string& id, const std::string& command,
                            const std::string& cwd, int64_t started, const std::string& scope,
                            std::string_view log, std::optional<pid_t> pgid);
  void Write(const std::string& dir, std::string_view name, std::string_view value);
  // Collects the wrappers of this store that have ended.
  void Reap();

  std::mutex mu_;
  std::set<std::string> owned_;
  std::optional<int64_t> boot_;  // Unix seconds of the last boot
  std::mutex write_mu_;          // one writer of a field's ".tmp" file at a time
  std::mutex reap_mu_;
  std::set<pid_t> children_;  // started wrappers not collected yet
};

// "x-" and the request id, or "x-" and 32 hex digits of its SHA-256.
std::string ExecJobID(std::string_view requestId);
// Empty or a lower-case UUID.
bool ValidScope(std::string_view scope);
// A job id: 1 to 128 of [A-Za-z0-9_.-], beginning with a letter or digit.
bool ValidID(std::string_view id);
// The body of "velmora-agent __job <folder>": the process's exit code.
int RunWrapper(const std::string& folder);

}  // namespace jobs
