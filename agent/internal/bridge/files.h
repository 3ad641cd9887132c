#pragma once

// The nine file operations of the server's requests in the shared folders:
// list, read, search, get, write, put, edit, open and run.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/util/json.h"
#include "internal/util/result.h"

namespace bridge {

using util::Json;

// The "run" commands in flight, by request id; the agent has one. It also
// waits for the programs that "open" started, and stops waiting for them
// when it is destroyed.
class Running {
 public:
  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Kills the tree of the command registered under the id; whether there was
  // one. With `remember`, an id not registered yet is kept until Forget: a
  // command that registers under it later is killed at once.
  bool Kill(const std::string& id, bool remember = false);
  // The request of the id has ended: a cancel kept for it goes.
  void Forget(const std::string& id);
  void Add(const std::string& id, pid_t pid);
  void Remove(const std::string& id);
  // The process has ended: Kill still finds the id but signals nothing, so
  // the caller may reap it. Remove does the same.
  void Ended(const std::string& id);

  // Reaps a started program in the background once it ends, however long it
  // runs; it is never killed. It counts as waited for during `wait`.
  void Reap(pid_t pid, std::chrono::steady_clock::duration wait);
  // How many programs are still waited for.
  size_t Reaping();

  // The program that opens a file or folder with its associated program;
  // set it before any request (tests put a recorder there).
  std::string Opener = "xdg-open";
  // How long a program that "open" started is waited for.
  std::chrono::steady_clock::duration OpenWait = std::chrono::seconds(60);
  // Called by a run just before its command is registered and just after;
  // set it before any request (tests hold a run there).
  std::function<void(const std::string& id, pid_t pid, bool added)> OnRegister;

 private:
  struct Entry {
    std::mutex mu;
    pid_t pid = 0;
    bool gone = false;
  };
  void reapLoop(std::stop_token stop);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> procs_;
  std::set<std::string> cancelled_;  // cancels that came before their command

  std::mutex rmu_;
  std::condition_variable_any rcv_;
  std::vector<std::pair<pid_t, std::chrono::steady_clock::time_point>> reap_;
  std::jthread reaper_;  // last: stopped and joined before the rest goes
};

// The file operation the request names, in the folder it names (alias to
// path), or the error that ErrorText renders.
util::Result<Json> Handle(const std::map<std::string, std::string>& folders, const Json& req,
                          Running& running);

// A whole number of a request ("offset", "limit", "timeout"): absent, null,
// false, 0 and "" give the default; true gives 1; finite numbers are cut
// toward zero; a text must be a signed 64-bit integer ("invalid literal for
// int(): %q"); anything else, and numbers past the 64-bit range, is "bad
// number".
util::Result<int64_t> Int(const Json& req, std::string_view key, int64_t def);

// The largest file read, changed or sent whole ("get", "edit").
inline constexpr int64_t kMaxWholeFile = 20000000;

}  // namespace bridge
