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
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "internal/agent/link.h"
#include "internal/agent/sync.h"
#include "internal/agent/timers.h"
#include "internal/agent/wsconn.h"
#include "internal/bridge/files.h"
#include "internal/cdp/cdp.h"
#include "internal/checkpoint/checkpoint.h"
#include "internal/computer/computer.h"
#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/grants/grants.h"
#include "internal/info/env.h"
#include "internal/jobs/jobs.h"
#include "internal/perms/perms.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace execrun {
class Run;
}
namespace pty {
class Session;
}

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
  // Starts the agent again after it quit for a restart (an update); none: nothing.
  std::function<void()> relaunch;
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
  // Operations whose handlers never block and never send by themselves:
  // while their pool has a free slot and nobody waits for one, they run on
  // the thread that read them, without a task. Set before the agent runs.
  std::set<std::string, std::less<>> inlineOps;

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
  // Whether the owner's grants let an operation of that grant run. With a
  // record, a grant the catalogue lists here must be granted; a record that
  // cannot be read or believed lets nothing through. Without one (never
  // granted) only `firstRun` grants pass.
  bool grantAllows(std::string_view name, bool firstRun = true);
  // What is wrong with a grants record that is there but cannot be read or
  // believed; "" while there is none.
  std::string GrantsProblem();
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
  // The housekeeping pass every 3 s: status.json, old jobs, grants.json
  // written by others, and the ask file.
  void Upkeep(std::stop_token stop);

  // --- commands and jobs (exec_ops.cpp)
  // The request's working folder inside its shared folder, made when missing.
  util::Result<std::string> workdir(const Json& req);
  // The request's "command": a text that is not blank.
  util::Result<std::string> command(const Json& req);
  // The request's "job", visible in its scope.
  util::Result<std::string> knownJob(const Json& req);
  // Sends the job's status as the answer of `id`; false with the error when
  // there is no such job. A finished job is marked reported once sent.
  bool sendJobStatus(const std::shared_ptr<Link>& link, const std::string& id,
                     const std::string& job, util::Error* error);
  OpResult opExec(std::stop_token stop, const std::shared_ptr<Link>& link, const std::string& id,
                  const Json& req);
  OpResult opJobWait(std::stop_token stop, const std::shared_ptr<Link>& link,
                     const std::string& id, const Json& req);
  // Waits until every exec run that went on as a job has ended (tests).
  void WaitAdopted();
  // "mcp_stdio".
  OpResult opMcpStdio(std::stop_token stop, const Json& req);

  // --- terminals (terminals.cpp)
  void terminalOpen(const std::shared_ptr<Link>& link, const std::string& id,
                    const std::string& term, const Json& req);
  // Closes the terminals of a link (every link when none).
  void dropTerminals(const std::shared_ptr<Link>& link);
  void closeAllTerminals();
  // Ends what the terminal grant allows: the open session's requests that
  // run programs (cancelled as the server's cancel does) and every terminal
  // (each sends its end); endNativeWork also stops every running job.
  void endPrograms();
  void endNativeWork();
  // The device text of the open session, "" while none is open.
  std::pair<bool, std::string> Connected();
  // Admitted, unfinished requests of a pool.
  int Inflight(const std::string& pool);
  // The "run" commands in flight (tests set its hooks before the agent runs).
  bridge::Running& Runs() { return running; }

  // --- checkpoints (checkpoint_ops.cpp)
  // The snapshot store; none without a state folder.
  std::unique_ptr<checkpoint::Store> store;
  // Snapshots the folder a changing request names, before it runs: removes
  // "_checkpoint", and when a snapshot was asked for puts {"checkpoint":
  // outcome} there and returns it.
  std::optional<Json> beforeChange(Json& req);
  // "checkpoint_list" and "checkpoint_restore".
  OpResult opCheckpoint(const std::string& op, const Json& req);
  void registerCheckpointOps();

  // --- desktop control and screenshots (computer_ops.cpp)
  // The capture of "screenshot"; none: screen::Take.
  std::function<util::Result<void>(const std::string& path, const info::EnvList& env)> TakeShot;
  // The driver of the desktop service; none: an ExecDriver of this system.
  std::unique_ptr<computer::Driver> ComputerDriver;
  // The pixel size of the last picture handed to the model.
  computer::Size Shot();
  computer::Service& computerService();
  void rememberShot(std::string_view png);
  OpResult opScreenshot(const Json& req);
  OpResult opComputer(std::stop_token stop, const std::string& op, const Json& req);
  OpResult controlOp(std::stop_token stop, const std::string& op, const Json& req);
  void registerComputerOps();
  // Runs one desktop-driver program: only while control is granted, and
  // never at the agent's own browser (that goes through the browser
  // requests, with their consents).
  computer::Ran desktopRun(const computer::Context& ctx, const info::EnvList& env,
                           const std::string& stdinText, const std::vector<std::string>& args);
  // Why a desktop input program would act on the agent's own browser; none
  // when it would not.
  std::optional<std::string> onOwnBrowser(const computer::Context& ctx, const info::EnvList& env,
                                          const std::vector<std::string>& args);
  // Work under way that needs a grant: withdrawing the grant stops it.
  struct GrantWork {
    GrantWork(Agent& a, std::string grant, std::stop_token outer);
    ~GrantWork();
    GrantWork(const GrantWork&) = delete;
    GrantWork& operator=(const GrantWork&) = delete;
    std::stop_token token() const { return src.get_token(); }
    Agent& agent;
    std::stop_source src;
    uint64_t key = 0;
    std::stop_callback<std::function<void()>> relay;
  };
  // Stops the work under way of these grants.
  void haltWork(const std::vector<std::string>& grantNames);

  // --- the private browser (browser_ops.cpp)
  // The browser program; empty: the first installed one. Tests point it at
  // a wrapper.
  std::string BrowserProgram;
  // The one browser manager, made on the first browser request.
  cdp::Manager& getBrowser();
  // The folder of the work folder that the browser's downloads go to; empty
  // (none allowed) while the files grant is off.
  std::string downloadFolder();
  static constexpr const char* kBrowserDownloads = "browser-downloads";
  // Ends the browser session, when there is one; the manager stays.
  void closeBrowser();
  // Kills the browser at once and then ends its session.
  void abortBrowser();
  // The private browser's process; 0 while none runs.
  pid_t browserPid();
  OpResult opBrowser(std::stop_token stop, const Json& req);
  void registerBrowserOps();

  // One message of an open session, on its reading thread.
  void onFrame(const std::shared_ptr<Link>& link, std::string_view message);
  // onFrame for a request that needs no more than admission (not a push,
  // a cancel or a terminal operation), from the socket's I/O thread; false
  // leaves the message to the reading loop.
  bool takeFrame(const std::shared_ptr<Link>& link, std::string_view message);
  void route(const std::shared_ptr<Link>& link, Json msg);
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
  std::mutex browserMu;
  std::unique_ptr<cdp::Manager> browser;
  std::mutex workMu;
  uint64_t workSeq = 0;
  std::map<uint64_t, std::pair<std::string, std::stop_source>> work;
  std::mutex computerMu;
  computer::Size shot;
  std::unique_ptr<computer::Service> computerSvc;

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
  // The request once it holds a permit of its pool: runs it, gives the
  // permit back and queues its answer, then settles it.
  void serve(std::stop_source src, const std::shared_ptr<Link>& link, const std::string& id,
             const Json& req, const std::string& pool);
  // The end of an admitted request, once its answer is out or none will
  // go: its admission and its id are given back.
  void settle(const std::stop_source& src, const std::shared_ptr<Link>& link, const std::string& id,
              const std::string& pool);
  // Whether an admitted request may run on the reading thread.
  bool runsInline(const std::string& op, const Json& req) const;
  void setConnected(bool connected, const std::string& device);
  // Keeps why linking failed for status.json; written at once when it changed.
  void noteLinkError(const std::string& why);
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
  std::shared_ptr<jobs::Store> jobStore;
  // exec runs that went on as jobs
  std::mutex adoptedMu;
  std::vector<std::weak_ptr<execrun::Run>> adopted;
  void trackAdopted(const std::shared_ptr<execrun::Run>& run);
  void registerJobOps();

  // open terminals by id
  struct Terminal {
    std::shared_ptr<Link> link;
    std::shared_ptr<pty::Session> sess;  // none while the shell starts
  };
  std::mutex termMu;
  std::map<std::string, Terminal> terms;
  std::shared_ptr<pty::Session> terminal(const std::string& term,
                                         const std::shared_ptr<Link>& link);
  // Runs a task of its own that the agent waits for when it goes.
  void spawn(std::function<void()> fn);

  // grants (filled by the grants record once that is read)
  std::mutex gmu;
  std::vector<std::string> granted;
  bool hasGrants = false;

 public:
  // ---- grants and wizard (grants_link.cpp, wizard_link.cpp)
  // Reads wizard.json and grants.json at start.
  void loadGrants();
  // The server's "grants" message.
  void onGrants(const Json& msg);
  // Takes a new list of granted names and brings everything in line. With a
  // turn (from nextGrantsTurn), a list that a newer one has overtaken is dropped.
  void SetGrants(std::vector<std::string> names, bool ask, uint64_t turn = 0);
  void saveGrants();
  // Notices grants.json written by another process.
  void watchGrants();
  // The server's "wizard" message.
  void onWizardMsg(const Json& msg);
  // Asks the owner for these names (all granted names when empty).
  void wizardAsk(std::vector<std::string> names);
  // A copy of the latest wizard state.
  std::optional<grants::WizardState> wizardState();
  // A program update is under way.
  bool Updating() const { return updating.load(); }
  std::atomic<bool> updating{false};
  // Lists of grants run on the worker pool, maybe out of order: the newest turn wins.
  std::atomic<uint64_t> grantsTurn{0};
  bool staleGrants(uint64_t turn) const { return turn != 0 && turn != grantsTurn.load(); }

  // The last accepted server-signed "ts".
  int64_t getLastSignedAt();
  // Whether a stored record may be believed; `rollback` also holds a server
  // signature to the floor of the last accepted one.
  bool verifyDiskGrants(bool rollback, const grants::Saved& s);
  // The same names the same number of times, in any order.
  static bool sameList(std::vector<std::string> a, std::vector<std::string> b);
  // The folder list: the configured folders, whatever is granted (the files
  // grant gates the file requests, it adds no folder).
  void setFolders(bool files);
  // Ends the session so that the next hello carries the new folders.
  void helloAgain();
  // A list without terminal and admin: nothing runs programs from now on,
  // and what runs ends (the jobs stop when the list is taken). The screen,
  // control and browser grants it withdraws close at once too.
  void holdPrograms(const std::vector<std::string>& names);
  // A record that is there but cannot be read or believed: everything gated
  // is refused until the owner's grants come again.
  void refuseRecord(const std::string& why);
  // A file on disk that is refused: logged once per file; while the agent
  // holds a record it writes what is in force back.
  void refusedFile(const std::string& key, bool tampered, const std::string& why);
  // The environment of one grants or wizard run.
  grants::Env grantsEnv();
  // One wizard run over the names, under the wizard lock.
  void runWizard(std::vector<std::string> names);
  void afterWizard(const grants::Outcome& out);
  // Asks again for names queued after a run took its last look.
  void flushAdds();
  // Progress of the running wizard.
  void onWizard(const grants::WizardState& w);

  // The grants environment of the running agent.
  static grants::Env DefaultGrantsEnv(const config::Runtime& cfg);
  // Builds the run environment; none: DefaultGrantsEnv.
  std::function<grants::Env()> NewGrantsEnv;
  // Grants and wizard work on the calling thread instead of a task.
  bool SyncGrants = false;
  // Opens the system's settings page of a permission.
  std::function<void(const std::string&)> OpenPane;
  // Unix seconds of the revoke window; none: the system clock.
  std::function<int64_t()> TimeNow;

  // What the updater is given.
  struct UpdateOptions {
    std::string url, sha256, version, sig;
    std::string running;    // this build's version
    std::string serverURL;  // the download must be on its host
    std::function<void(const std::string&)> logf, warnf;
  };
  // The updater: the new program in place, or why not.
  std::function<util::Result<void>(std::stop_token, const UpdateOptions&)> UpdateDo;
  std::string UpdateServerURL;
  // The pause between a successful update's answer and the restart.
  std::chrono::milliseconds UpdateRestartDelay{1500};

 private:
  // The permission and update operations of the operation table.
  void registerGrantOps();
  OpResult opPermissionRequest(const Json& req);
  OpResult opUpdate(std::stop_token stop, const Json& req);
  // Runs fn in a task of its own that the agent waits for at its end.
  void background(std::function<void()> fn);
  // Runs fn holding the wizard lock, unless an update is under way.
  void underWizardLock(const std::function<void()>& fn);
  int64_t unixNow();

  std::mutex wizMu;
  std::atomic<bool> wizRunning{false};
  grants::Control ctl;
  std::mutex wmu;
  std::optional<grants::WizardState> wizard;

  // under gmu, with granted and hasGrants
  std::map<std::string, bool> applied;
  bool pending = false;
  int64_t lastSignedAt = 0;
  std::string lastDeviceID;
  std::string lastServerSig;
  bool resume = false;
  // A list without terminal and admin is on its way in: nothing new runs
  // programs meanwhile.
  bool programsHeld = false;
  // grants.json as this agent last wrote it.
  std::string lastSaved;
  // What is wrong with the record on disk, while nothing is believed.
  std::string grantsProblem;
  // Grants a list on its way in withdraws: closed before it is recorded.
  std::set<std::string, std::less<>> withheld;
  // The refused grants.json last reported.
  std::string lastRefused;

 public:
  // ---- end grants and wizard

  // ---- status and upkeep (status.cpp)
  // Writes status.json and notes the status message.
  void writeStatus();
  // Writes the status on a worker (here when none takes it).
  void writeStatusSoon();
  // status.json now and a forced status message with the 10 s gap.
  void refreshStatus();
  // Schedules a status message.
  void queueStatus(bool force, std::chrono::milliseconds gap);
  // Sends the status message unless one went out too recently.
  void sendStatusEvery(std::chrono::milliseconds gap);
  // The permission summary: the OS permissions, "files" and "network".
  Json summary(const std::vector<perms::Perm>& list);
  // {"type": "status", "permissions", "grants" with a record, "wizard"}.
  Json statusMessage(const std::vector<perms::Perm>& list);
  // Notes the current status message; a change queues a send.
  void observe(const std::vector<perms::Perm>& list);
  // Ends the status timers and waits for the background writes.
  void stopStatus();
  // The clock and timers of the status messages and the upkeep's deadlines.
  Timers timers;
  // The upkeep's pass interval.
  std::chrono::milliseconds upkeepEvery{3000};
  // Takes the names of the ask file in place of wizardAsk.
  std::function<void(std::vector<std::string>)> AskHook;

 private:
  std::mutex statusMu;  // one status.json write at a time
  WaitGroup bg;         // background status.json writes
  std::mutex sendMu;    // one status send at a time, so a burst of triggers sends once
  std::mutex smu;       // guards the fields below
  std::string lastKey, sentKey;
  Timers::TimePoint sentAt{};  // zero: none sent on this connection
  uint64_t statusTimer = 0;    // 0: none scheduled
  Timers::TimePoint statusDue{};
  uint64_t statusGen = 0;
  bool statusStopped = false;

 public:
  // ---- end status and upkeep

 private:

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
  std::string linkError;
  std::shared_ptr<Link> cur;
  std::function<void()> endSession;
};

// The request's "job_scope": "" when absent, else a valid scope.
util::Result<std::string> requestScope(const Json& req);

// Runs the agent until the token fires (or Quit): the only error is a job
// folder that cannot be made.
util::Result<void> Run(std::stop_token stop, const config::Runtime& cfg, Settings settings = {});


}  // namespace agent

template <>
struct std::is_error_code_enum<agent::SessionErrc> : std::true_type {};
