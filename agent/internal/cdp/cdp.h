#pragma once

// The agent's private browser: finding and launching an installed
// Chromium-family browser with a profile of its own, the DevTools protocol
// client over a pipe only the agent holds (a WebSocket for other ends), the
// attached page (Driver), and the Manager that keeps at most one browser and
// drops it after ten idle minutes.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/cdp/guard.h"
#include "internal/util/json.h"
#include "internal/util/result.h"

namespace agent {
class WsConn;
class Timers;
}  // namespace agent

namespace cdp {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kNoBrowser = "на этом компьютере не найден Chrome или Яндекс Браузер";
inline constexpr std::string_view kExitedAtStart =
    "the browser exited at start (is the browser profile open in another window?)";
inline constexpr std::string_view kDevToolsLate = "the browser did not open DevTools in time";
inline constexpr std::string_view kConnClosed = "the browser connection is closed";
inline constexpr std::string_view kOwnerLate = "браузер не ответил вовремя: попробуйте ещё раз";

inline constexpr std::chrono::minutes kIdle{10};
inline constexpr uint64_t kMaxMessage = 64ull << 20;

// A request's cancellation and, when it has one, its deadline.
struct Context {
  std::stop_token Stop;
  std::optional<Clock::time_point> Deadline;

  bool Done() const;
  // The context's error: "context canceled" or "context deadline exceeded".
  util::Error Err() const;
  // The same cancellation with a deadline no later than now plus `d`.
  Context WithTimeout(Clock::duration d) const;
};

struct Candidate {
  std::string Name;
  std::string Path;
  bool operator==(const Candidate&) const = default;
};

// The browsers that may be installed, in the order they are preferred.
std::vector<Candidate> Candidates(std::string_view os, const std::string& home,
                                  const std::function<std::string(const std::string&)>& getenv);
struct Found {
  std::string Name, Path;
  bool Ok = false;
};
Found FindHere();
util::Result<int> FreePort();

class Client;

struct Process {
  pid_t Pid = 0;
  // The DevTools link over the browser's pipe; no port is opened.
  std::shared_ptr<Client> C;
  // Fires once the process has ended (and been reaped).
  std::shared_ptr<std::atomic<bool>> Exited;
  // The relay every connection of the browser goes through.
  std::shared_ptr<Relay> Net;
  // Kills the browser's process group and waits for it.
  void Kill() const;
  // Waits for the end at most `d`; whether it ended.
  bool WaitExit(Clock::duration d) const;
};

// `resolve` is the relay's resolver; empty: the system's. The relay never
// connects to the endpoints of `never`.
util::Result<Process> Start(const Context& ctx, const std::string& program, const std::string& stateDir,
                            Resolver resolve = {}, std::vector<std::pair<IP, uint16_t>> never = {});
// The addresses and port of a ws, wss, http or https address; none when it
// has no host.
std::vector<std::pair<IP, uint16_t>> Endpoints(const std::string& url, const Resolver& resolve);
// Marks the profile as closed properly and forgets its open tabs, so that
// a start after a kill offers no pages to restore.
void CleanExit(const std::string& profile);
// Asks the browser's version over the link until it answers, the process
// ends or `longest` passes.
util::Result<void> WaitDevTools(const Context& ctx, Client& c, const std::atomic<bool>& exited,
                                Clock::duration longest);

// The first line of an error text, trimmed, at most 300 bytes.
std::string firstLine(std::string_view text);
// Whether an evaluation error says the page's document went away.
bool wentAway(const util::Error& err);

using EventHandler = std::function<void(const std::string& session, const std::string& method,
                                        const util::Json& params)>;

// What a Client talks over: whole messages in order.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual util::Result<std::string> Read() = 0;
  virtual util::Result<void> Write(const std::string& message) = 0;
  // Ends the sending side; the other end then closes.
  virtual void Close() = 0;
  // Closes at once; a Read under way fails.
  virtual void Drop() = 0;
};

// The browser's end of --remote-debugging-pipe: one socket of a pair, NUL
// after each message, at most kMaxMessage bytes each.
std::shared_ptr<Channel> PipeChannel(int fd);

// One DevTools connection. Commands from several threads may be in flight
// at once; answers are matched by id. Each event runs on a thread of its own.
class Client : public std::enable_shared_from_this<Client> {
 public:
  static util::Result<std::shared_ptr<Client>> Dial(const Context& ctx, const std::string& url);
  static std::shared_ptr<Client> Over(std::shared_ptr<Channel> ch);
  ~Client();

  // A command; `result`, when given, receives the answer's "result".
  util::Result<void> Call(const Context& ctx, const std::string& session, const std::string& method,
                          const std::optional<util::Json>& params = std::nullopt, util::Json* result = nullptr);
  void SetEventHandler(EventHandler h);
  // The closing handshake, then waits at most 2 s for the reader to stop.
  void Close();
  bool Closed() const;

 private:
  struct Waiter;
  explicit Client(std::shared_ptr<Channel> ch);
  void Reader();
  void Deliver(std::string message);

  std::shared_ptr<Channel> ws_;
  std::mutex mu_;  // writes and next_
  int64_t next_ = 0;
  mutable std::mutex cmu_;  // wait_, err_, done_
  std::condition_variable doneCv_;
  std::map<int64_t, std::shared_ptr<Waiter>> wait_;
  std::optional<std::string> err_;
  bool done_ = false;
  std::shared_ptr<EventHandler> evh_;
  std::mutex evhMu_;
  std::thread reader_;
};

// One numbered control of a page snapshot.
struct Element {
  int Ref = 0;
  std::string Kind, Label, Href, Risk, Type, Value;
};
util::Json ElementJSON(const Element& e);

struct Described {
  std::string URL, Title;
  std::vector<Element> Elements;
  std::string Text;
  int Status = 0;
};

// The first `n` characters of a UTF-8 text, and the count of its characters.
std::string FirstRunes(std::string_view s, size_t n);
size_t RuneCount(std::string_view s);
// Blanks squeezed, blank lines folded, trimmed, cut to `limit` characters
// with a mark.
std::string CleanText(std::string_view text, size_t limit);

// The owner-facing sentence of what an action did; a typed password or card
// number never shows.
std::string NoteFor(std::string_view action, std::string_view label, std::string_view value,
                    std::string_view risk, std::string_view url);
std::string PickError(const std::vector<std::string>& options, std::string_view disabled);

// The three mouse events of a click or tap at a point.
std::vector<util::Json> TapEvents(double x, double y);

// The attached page.
class Driver : public std::enable_shared_from_this<Driver> {
 public:
  std::shared_ptr<Client> C;
  std::string Session;
  std::string Target;
  std::vector<Element> Seen;
  Clock::duration Settle = std::chrono::milliseconds(400);
  std::set<std::string> known;
  Resolver Resolve;  // none: the system's resolver

  // The request of the model or the owner, answered as a map.
  util::Json Handle(const Context& ctx, const util::Json& req);
  util::Result<Described> describe(const Context& ctx);
  util::Json describeAnswer(const Context& ctx, const std::string& note);
  util::Json touch(const Context& ctx, const std::string& action, const util::Json& req);
  util::Result<std::string> Frame(const Context& ctx);
  std::string goBack(const Context& ctx);
  void awaitLeave(const Context& ctx, Clock::duration shortest, Clock::duration longest);

  util::Json owner(const Context& ctx, const std::string& action, const util::Json& req);
  util::Json where(const Context& ctx);
  struct Viewport {
    double X = 0, Y = 0, W = 0, H = 0;
  };
  util::Result<Viewport> viewport(const Context& ctx);
  struct JPEG {
    std::string Data;
    int64_t W = 0, H = 0;
  };
  util::Result<JPEG> JPEGFrame(const Context& ctx);
  util::Result<void> dispatch(const Context& ctx, const std::string& method, const std::vector<util::Json>& events);

  util::Result<void> attach(const Context& ctx, const std::string& target);
  void follow(const Context& ctx);
  util::Result<void> eval(const Context& ctx, const std::string& expression, util::Json* result = nullptr);
  void ready(const Context& ctx, Clock::duration longest);

  // The request guard on a session: every request of its target and of the
  // targets attached below it is held until it is checked.
  util::Result<void> guard(const Context& ctx, const std::string& session);
  void handlePaused(const Context& ctx, const std::string& session, const util::Json& params);
  void onEvent(const std::string& session, const std::string& method, const util::Json& params);

  // Downloads go to `folder`, or none are allowed when it is empty.
  util::Result<void> setDownloads(const Context& ctx, const std::string& folder);
  const std::string& downloadFolder() const { return downloads_; }
  struct Download {
    std::string Guid, File, URL;
    std::string State;  // "refused", "started", "completed", "canceled"
    std::string Path{};  // where a completed one was saved
    bool told = false;  // named in an answer already (as started)
    bool begun = false;  // its downloadWillBegin has come; named only then
  };
  // The downloads to name in the next answer: new ones and those that ended.
  std::vector<Download> takeDownloads();

  mutable std::mutex mu;  // Session, Target, known, the downloads against event threads

 private:
  void onDownload(const std::string& method, const util::Json& params);
  std::string downloads_;
  std::vector<Download> fresh_;
  std::vector<std::string> ended_;  // the last downloads told of as ended
};

util::Result<std::shared_ptr<Driver>> Attach(const Context& ctx, std::shared_ptr<Client> c);

struct Session {
  std::shared_ptr<Driver> D;
  std::function<void()> Stop;
  pid_t Pid = 0;  // the browser process, leader of its group; 0: not known
};

class Manager {
 public:
  std::string StateDir;
  std::function<util::Result<Session>(const Context&)> Launch;
  // The browser program; empty: FindHere. Tests point it at a wrapper.
  std::string Program;
  // The agent's link to its server, which the browser never reaches.
  std::string LinkURL;
  // The folder downloads go to, asked before every request; empty: none
  // are allowed.
  std::function<std::string()> DownloadFolder;
  // The longest an owner's action may hold the browser: one the browser
  // never answers fails after it, and the page stays usable.
  Clock::duration OwnerLimit = std::chrono::seconds(20);

  // `timers` runs the idle drop; its clock is the Manager's clock.
  explicit Manager(agent::Timers& timers);
  ~Manager();

  util::Result<Session> launchReal(const Context& ctx);
  // One browser request of the model or the owner; every problem is an
  // answer with "ok" false.
  util::Json Handle(const Context& ctx, const util::Json& req);
  // Drops the session and its browser.
  void Close();
  // Kills the browser's processes now, without waiting for a request under
  // way (which then fails); Close drops the session after.
  void Abort();
  // The running browser's process (leader of its group); 0 when none.
  pid_t Pid() const { return pid_.load(); }
  // Refuses downloads from now on, without waiting for a request under way.
  void StopDownloads();

  // The current session or none; a dead one (its connection ended) is
  // dropped first.
  std::optional<Session> current();
  // Starts a session when none is open.
  util::Result<Session> open(const Context& ctx);
  // Renews the idle timer.
  void touch();

  std::mutex mu;  // held for a whole request

  void touchLocked();
  void dropLocked();
  std::optional<Session> cur;

 private:
  void idle();

  agent::Timers& timers_;
  uint64_t timer_ = 0;
  Clock::time_point last_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::atomic<pid_t> pid_{0};
  std::mutex liveMu_;
  std::shared_ptr<Driver> live_;  // the current session's driver, for StopDownloads
};

}  // namespace cdp
