#pragma once

// One "exec" request: a command streamed to the server in throttled chunks,
// with a time limit, a cancel, and one outcome; when the link drops first the
// run goes on as a job of the job store.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/info/env.h"
#include "internal/jobs/jobs.h"
#include "internal/stream/stream.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace execrun {

using util::Json;
// Hands one message to the link; false once it is closed or a write failed.
using Sender = std::function<bool(const Json&)>;

class Run : public std::enable_shared_from_this<Run> {
 public:
  static std::shared_ptr<Run> New(std::string id, std::string command, std::string cwd,
                                  std::chrono::milliseconds timeout, Sender send, std::shared_ptr<jobs::Store> jobs,
                                  info::EnvList env);
  ~Run();

  const std::string ID;
  const std::string Command;
  const std::string Cwd;
  std::string Scope;
  std::string Sandbox;
  // The clock of the throttle; replaceable before Start.
  stream::Clock Clock = stream::SteadyClock();

  // Starts the command and the run's threads; the run keeps itself alive
  // until the command is over, even when every caller let go of it.
  util::Result<void> Start();
  void Cancel();
  // The outcome record, or none when the run was detached.
  std::optional<Json> Outcome();
  bool Deliver(const Json& record);
  void Detach();
  std::string Job();
  // Blocks until the run is completely over (a detached run's end recorded
  // in its job); at once for a run that never started.
  void Wait();

 private:
  Run(std::string id, std::string command, std::string cwd, std::chrono::milliseconds timeout,
      Sender send, std::shared_ptr<jobs::Store> jobs, info::EnvList env);
  void Read(int key);
  void FlushLoop();
  void WatchExit();
  void Waiter();
  bool SendChunk(bool final);
  void Abort();
  struct State;
  std::unique_ptr<State> s_;
};

// The program and arguments of a command text on this system.
std::vector<std::string> Argv(const std::string& command);

}  // namespace execrun
