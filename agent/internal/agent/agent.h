#pragma once

// The running agent: one connection to the server kept alive with a
// randomised back-off, the hello and welcome of each connection, and the
// admission and dispatch of the server's requests into two pools.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "internal/agent/link.h"
#include "internal/agent/sync.h"
#include "internal/agent/wsconn.h"
#include "internal/bridge/files.h"
#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/info/env.h"
#include "internal/jobs/jobs.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace agent {

using util::Json;
using Duration = std::chrono::nanoseconds;
using DelayFn = std::function<Duration(int64_t attempt, bool refused, double random)>;

// The wait before connection attempt `n` (from 0): 2^n units of 1 s (refused:
// 15 s), at most 60 s (refused: 600 s), times 0.5 + 0.5 × random.
Duration BackoffDelay(int64_t n, bool refused, double random);

// Why a session ended, besides a close from the server or a broken socket.
enum class SessionErrc {
  kRevoked = 1,     // "device revoked and wiped"
  kClockSkew,       // "server reported clock skew"
  kFoldersChanged,  // "the folders changed: a new hello"
  kNoWelcome,       // "TimeoutError: no welcome from the server"
  kBadWelcome,      // "ConnectionError: expected welcome, got ..."
  kBadRevoke,       // "ConnectionError: invalid revoke_wipe"
  kServerKey,       // the welcome names another server key than the bound one
};
const std::error_category& SessionCategory();
inline std::error_code make_error_code(SessionErrc e) {
  return {static_cast<int>(e), SessionCategory()};
}

// The time limits of the link; the defaults are the protocol's.
struct Settings {
  std::chrono::milliseconds dialTimeout{20000};   // connect and upgrade
  std::chrono::milliseconds welcomeWait{15000};   // the first answer to the hello
  std::chrono::milliseconds writeTimeout{60000};  // each write
  std::chrono::milliseconds pingEvery{20000};     // keep-alive interval
  std::chrono::milliseconds pongWait{20000};      // wait for the pong of a protocol ping
  std::chrono::milliseconds stableAfter{30000};   // a welcome this old resets the back-off
  std::chrono::milliseconds closeWait{1000};      // the closing handshake before the drop
  DelayFn delay;                                  // none: BackoffDelay
  std::string extraCAPem;                         // trusted besides the system's authorities
};

// An operation's outcome: result keys, none when the handler answered by
// itself, or an error.
using OpResult = util::Result<std::optional<Json>>;
using Handler = std::function<OpResult(std::stop_token, const std::shared_ptr<Link>&,
                                       const std::string& id, const Json& req)>;

class Agent {
 public:
  Agent(config::Runtime cfg, Settings settings = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // --- settings ---
  const config::Runtime Cfg;
  const Settings settings;
  info::EnvList Env;  // the environment of commands the agent starts
  DelayFn Delay;      // the back-off
  std::function<void(bool restart)> Quit;
  std::function<void()> OnWipe;  // replaces the removal of the automatic start
  // The operation table: an operation without an entry is refused "unknown op".
  std::map<std::string, Handler, std::less<>> ops;

  // Keeps one connection alive until the token fires or the device is wiped.
  void RunForever(std::stop_token stop);

  // The hello of the next connection.
  Json Hello();
  void SetInfo(Json facts);
  void refreshInfo();

  config::Credentials credentials();
  void setCredentials(config::Credentials cred);
  // Reads the token file anew and installs what it holds.
  util::Result<config::Credentials> loadCredentials();
  std::string configDir() const;
  int64_t ClockOffset() const { return clockOffset.load(); }

  // The granted names and whether a grants record exists.
  std::pair<std::vector<std::string>, bool> Grants();
  // Records the owner's granted names.
  void SetGranted(std::vector<std::string> names);
  bool terminalAllowed();
  // Alias to path of the shared folders.
  std::map<std::string, std::string> folderMap();
  // The path of the request's "folder" ("work" when absent, null, false, 0
  // or ""), or "unknown folder".
  util::Result<std::string> folder(const Json& req);
  // The job store; none when its folder could not be opened.
  jobs::Store* Jobs() { return jobStore.get(); }
  // The hourly removal of old jobs.
  void Upkeep(std::stop_token stop);
  // The device text of the open session, "" while none is open.
  std::pair<bool, std::string> Connected();
  // Admitted, unfinished requests of a pool.
  int Inflight(const std::string& pool);

  // One message of an open session, on its reading thread.
  void onFrame(const std::shared_ptr<Link>& link, std::string_view message);
  void cancel(const std::shared_ptr<Link>& link, const std::string& id);
  void onTerminal(const std::shared_ptr<Link>& link, const std::string& id, const std::string& op,
                  const Json& req);
  OpResult answer(std::stop_token stop, const std::shared_ptr<Link>& link, const std::string& id,
                  const Json& req);
  OpResult dispatch(std::stop_token stop, const std::shared_ptr<Link>& link, const std::string& id,
                    const Json& req);

  // A revoke order: true when it was proven and the wipe ran.
  bool handleRevokeWipe(const Json& msg);
  void performRevokeWipe(const std::string& reason);
  bool Wiped() const { return wiped.load(); }

 private:
  // One attempt; true when the server refused the credentials.
  bool connectOnceCred(std::stop_token stop, config::Credentials cred);
  util::Error session(std::stop_token stop, const std::shared_ptr<WsConn>& ws,
                      const config::Credentials& cred);
  util::Result<void> bind(const Json& welcome, const std::string& device);
  void drop(const std::shared_ptr<Link>& link);
  void pingLoop(std::stop_token stop, const std::shared_ptr<Link>& link,
                const std::shared_ptr<WsConn>& ws);
  void runRequest(std::stop_source src, const std::shared_ptr<Link>& link, const std::string& id,
                  const Json& req, const std::string& pool, uint64_t ticket);
  void setConnected(bool connected, const std::string& device);
  // The file, chunk and job operations of the operation table.
  void registerOps();
  Json summary();

  // folders
  std::shared_mutex fmu;
  std::map<std::string, std::string> folders;
  std::vector<config::Folder> folderList;

  // admission: fixed after construction
  std::map<std::string, std::unique_ptr<Semaphore>> pools;
  std::map<std::string, int64_t> slots;
  Workers workers;  // one task per admitted request
  WaitGroup tasks;

  // credentials
  std::shared_mutex credMu;
  config::Credentials cred;
  std::atomic<int64_t> clockOffset{0};

  // revoke
  std::atomic<bool> wiped{false};
  std::once_flag wipeOnce;

  // the "run" commands of the file operations, and the job store
  bridge::Running running;
  std::unique_ptr<jobs::Store> jobStore;

  // grants (filled by the grants record once that is read)
  std::mutex gmu;
  std::vector<std::string> granted;
  bool hasGrants = false;

  std::atomic<bool> quitting{false};
  std::atomic<bool> again{false};

  // main
  std::mutex mu;
  std::map<std::string, int64_t> inflight;
  Json info = Json::object();
  std::chrono::steady_clock::time_point infoAt{};
  std::chrono::steady_clock::time_point connectedAt{};
  bool connected = false;
  std::string device;
  std::shared_ptr<Link> cur;
  std::function<void()> endSession;
};

// Runs the agent until the token fires (or Quit): the only error is a job
// folder that cannot be made.
util::Result<void> Run(std::stop_token stop, const config::Runtime& cfg, Settings settings = {});


}  // namespace agent

template <>
struct std::is_error_code_enum<agent::SessionErrc> : std::true_type {};
