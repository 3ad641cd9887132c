#include "internal/mcpstdio/mcpstdio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/proc/proc.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace mcpstdio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kQueue = 16;
constexpr std::string_view kClosedEarly = "the server closed its output before answering";

// The first n code points.
std::string CutRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += util::DecodeRune(s, i).width;
  return std::string(s.substr(0, i));
}

bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The connection to one started server.
// Runs its step once: when asked, or else when it goes.
class EndServer {
 public:
  explicit EndServer(std::function<void()> step) : step_(std::move(step)) {}
  ~EndServer() { now(); }
  EndServer(const EndServer&) = delete;
  EndServer& operator=(const EndServer&) = delete;
  void now() {
    if (auto step = std::exchange(step_, nullptr)) step();
  }

 private:
  std::function<void()> step_;
};

class Conn {
 public:
  Conn(int in, int out, Clock::time_point deadline, std::stop_token stop)
      : in_(in), out_(out), deadline_(deadline), stop_(std::move(stop)) {
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~Conn() { Stop(); }

  // Ends the reader (its output may stay open in a stray child).
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    if (reader_.joinable()) reader_.join();
  }

  util::Result<void> Send(const Json& v) {
    const std::string line = util::CompactJSON(v) + "\n";
    std::lock_guard lock(writeMu_);
    if (const int e = util::WriteAll(in_, line); e != 0) return util::SysError("write", "", e);
    return util::Ok();
  }

  // The answer to request `id`: its "result" (raw) or "error" object.
  util::Result<std::pair<std::optional<Json>, std::optional<Json>>> Call(int64_t id,
                                                                         const std::string& method,
                                                                         const Json& params) {
    Json req{{"jsonrpc", "2.0"}, {"id", id}, {"method", method},
             {"params", params.is_null() ? Json::object() : params}};
    if (!Send(req)) return util::Error(std::string(kClosedEarly));
    const std::string want = std::to_string(id);
    while (true) {
      std::string line;
      {
        std::unique_lock lock(mu_);
        cv_.wait_until(lock, deadline_, [&] {
          return !lines_.empty() || closed_ || stop_.stop_requested();
        });
        if (Clock::now() >= deadline_ || stop_.stop_requested()) return util::Error("timed out");
        if (lines_.empty()) {
          if (!readErr_.empty()) return util::Error(readErr_);
          return util::Error(std::string(kClosedEarly));
        }
        line = std::move(lines_.front());
        lines_.pop_front();
        cv_.notify_all();
      }
      const std::string_view t = util::TrimSpace(line);
      if (!t.starts_with("{")) continue;
      auto msg = util::ParseJSON(t);
      if (!msg || !msg->is_object()) continue;
      const Json& m = *msg;
      const auto idIt = m.find("id");
      const auto methodIt = m.find("method");
      const bool hasMethod = methodIt != m.end() && methodIt->is_string() &&
                             !methodIt->get_ref<const std::string&>().empty();
      if (hasMethod) {
        if (idIt == m.end()) continue;  // a notification
        if (methodIt->get_ref<const std::string&>() == "ping") {
          (void)Send(Json{{"jsonrpc", "2.0"}, {"id", *idIt}, {"result", Json::object()}});
        } else {
          (void)Send(Json{{"jsonrpc", "2.0"},
                          {"id", *idIt},
                          {"error", {{"code", -32601}, {"message", "method not supported"}}}});
        }
        continue;
      }
      if (idIt == m.end() || util::TrimSpace(util::CompactJSON(*idIt)) != want) continue;
      std::optional<Json> result, error;
      if (const auto r = m.find("result"); r != m.end()) result = *r;
      if (const auto e = m.find("error"); e != m.end() && e->is_object()) error = *e;
      return std::make_pair(std::move(result), std::move(error));
    }
  }

 private:
  void ReadLoop() {
    std::string err;
    std::string line;
    size_t total = 0;
    char buf[65536];
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) break;
      }
      pollfd p{out_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) {
        err = util::SysError(errno).message();
        break;
      }
      if (ready <= 0) {
        if (Clock::now() >= deadline_ || stop_.stop_requested()) break;
        continue;
      }
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // the end of the output, or a failed read
      total += static_cast<size_t>(n);
      if (total > kMaxOutput) {
        err = "output is too large";
        break;
      }
      std::string_view chunk(buf, static_cast<size_t>(n));
      bool over = false;
      while (!chunk.empty()) {
        const size_t nl = chunk.find('\n');
        line.append(chunk.substr(0, nl));
        if (line.size() > kMaxLine) {
          over = true;
          break;
        }
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && !Put(std::move(line))) {
          over = true;
          err.clear();
          break;
        }
        line.clear();
      }
      if (over) {
        if (line.size() > kMaxLine) err = "a message is too large";
        break;
      }
    }
    std::lock_guard lock(mu_);
    readErr_ = err;
    closed_ = true;
    cv_.notify_all();
  }

  // Queues a line, waiting while the queue is full; false when the use ends.
  bool Put(std::string line) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline_, [&] {
      return lines_.size() < kQueue || stopping_ || stop_.stop_requested();
    });
    if (lines_.size() >= kQueue || stopping_) return false;
    lines_.push_back(std::move(line));
    cv_.notify_all();
    return true;
  }

  int in_, out_;
  Clock::time_point deadline_;
  std::stop_token stop_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::string readErr_;
  bool closed_ = false, stopping_ = false;
  std::thread reader_;
};

Error Fail(const std::string& step, const util::Error& e) {
  if (e.message() == "timed out") return {"timed out at " + step, {}};
  if (e.message() == kClosedEarly) return {"the server ended before answering " + step, {}};
  return {step + ": " + e.message(), {}};
}

// " (killed by SIGSEGV)" or " (exit status 3)": how a server ended.
std::string HowEnded(int status) {
  if (WIFSIGNALED(status)) {
    const char* abbrev = ::sigabbrev_np(WTERMSIG(status));
    return " (killed by " + (abbrev ? "SIG" + std::string(abbrev) : "signal " + std::to_string(WTERMSIG(status))) + ")";
  }
  if (WIFEXITED(status)) return " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return {};
}

std::string RunMark() {
  auto bytes = util::RandomBytes(12);
  std::string hex;
  for (unsigned char c : bytes ? *bytes : std::to_string(::getpid()) + std::to_string(Clock::now().time_since_epoch().count())) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The server's error message as text.
std::string MessageOf(const Json& err) {
  const auto m = err.find("message");
  if (m == err.end()) return {};
  return m->is_string() ? m->get<std::string>() : util::CompactJSON(*m);
}

// Pages through tools/list, at most kMaxPages pages and kMaxTools tools.
std::optional<Error> ListTools(Conn& conn, Outcome& ok) {
  std::optional<Error> failure;
  Json tools = Json::array();
  std::string cursor;
  for (int page = 0; page < kMaxPages; ++page) {
    const Json p = page == 0 ? Json::object() : Json{{"cursor", cursor}};
    auto listed = conn.Call(page + 2, "tools/list", p);
    if (!listed) {
      failure = Fail("tools/list", listed.error());
      break;
    }
    if (listed->second) {
      ok.RpcError = *listed->second;
      break;
    }
    const auto& res = listed->first;
    const bool pageOk = res && res->is_object() &&
                        (!res->contains("tools") || (*res)["tools"].is_array()) &&
                        (!res->contains("nextCursor") || (*res)["nextCursor"].is_string() ||
                         (*res)["nextCursor"].is_null());
    if (!pageOk) {
      failure = Error{"not an MCP server: bad tools/list result", {}};
      break;
    }
    if (res->contains("tools")) {
      for (const Json& t : (*res)["tools"]) {
        if (tools.size() < kMaxTools) tools.push_back(t);
      }
    }
    cursor = res->contains("nextCursor") && (*res)["nextCursor"].is_string()
                 ? (*res)["nextCursor"].get<std::string>()
                 : "";
    if (cursor.empty() || tools.size() >= kMaxTools) break;
  }
  if (!failure && !ok.RpcError) ok.Result = Json{{"tools", std::move(tools)}};
  return failure;
}

}  // namespace

void Tail::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.append(bytes);
  if (buf_.size() > 8192) {
    buf_.erase(0, buf_.size() - 4096);
    cut_ = true;
  }
}

std::string Tail::String() {
  std::string last;
  {
    std::lock_guard lock(mu_);
    last = buf_.size() > 4096 ? buf_.substr(buf_.size() - 4096) : buf_;
    // A cut inside a character starts the tail at the next one.
    if (cut_ || buf_.size() > 4096) {
      size_t n = 0;
      while (n < 3 && n < last.size() && (static_cast<unsigned char>(last[n]) & 0xC0) == 0x80) ++n;
      last.erase(0, n);
    }
  }
  std::string out;
  for (size_t i = 0; i < last.size();) {
    const util::Rune r = util::DecodeRune(last, i);
    if (r.r == 0xFFFD && r.width == 1) {
      out += '?';
    } else {
      out.append(last, i, r.width);
    }
    i += r.width;
  }
  return std::string(util::TrimSpace(out));
}

util::Result<std::string> LookPath(const std::string& command, const info::EnvList& env) {
  if (command.find('/') != std::string::npos || command.find('\\') != std::string::npos)
    return command;
  std::vector<std::string> names;
  names.push_back(command);  // the bare name: programs here have no endings
  for (const char* ext : {".com", ".exe", ".bat", ".cmd"}) names.push_back(command + ext);
  const std::string path = info::Getenv(env, "PATH");
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    for (const std::string& n : names) {
      const std::string cand = dir + "/" + n;
      if (Executable(cand)) return cand;
    }
  }
  return util::Error("command not found: " + command + " (looked in the agent's PATH)");
}

Answer Run(std::stop_token stop, const std::string& command, const std::vector<std::string>& args,
           const info::EnvList& base, const std::map<std::string, std::string>& extra,
           const std::string& dir, const std::string& method, const Json& params,
           std::chrono::milliseconds limit) {
  Answer answer;
  info::EnvList env = base;
  for (const auto& [k, v] : extra) env = info::Setenv(env, k, v);
  // A mark each process of the run inherits: one that starts a session of
  // its own and leaves its parent still ends with the run.
  const std::string mark = "VELMORA_MCP_RUN=" + RunMark();
  env = info::Setenv(env, "VELMORA_MCP_RUN", mark.substr(mark.find('=') + 1));
  auto path = LookPath(command, env);
  if (!path) {
    answer.Failure = Error{path.error().message(), {}};
    return answer;
  }
  const auto deadline = Clock::now() + limit;

  util::UniqueFd inR, inW, outR, outW, errR, errW;
  for (auto [r, w] : {std::pair{&inR, &inW}, std::pair{&outR, &outW}, std::pair{&errR, &errW}}) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      answer.Fault = util::SysError("pipe", "", errno);
      return answer;
    }
    r->reset(p[0]);
    w->reset(p[1]);
  }
  proc::Cmd cmd;
  cmd.Args = {*path};
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  cmd.Env = env;
  cmd.Dir = dir;
  cmd.Stdin = inR.get();
  cmd.Stdout = outW.get();
  cmd.Stderr = errW.get();
  cmd.NewGroup = true;
  if (auto started = cmd.Start(); !started) {
    std::string text = started.error().message();
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    answer.Failure = Error{"cannot start " + command + ": " + text, {}};
    return answer;
  }
  inR.reset();
  outW.reset();
  errW.reset();

  Tail tail;
  // Reads the error output until it ends, or falls silent once asked to
  // stop; its destructor asks and joins, on every way out of here.
  std::jthread errReader([&](std::stop_token done) {
    char buf[8192];
    while (true) {
      pollfd p{errR.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) {
        if (done.stop_requested()) break;
        continue;
      }
      const ssize_t n = ::read(errR.get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      tail.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
  });
  // Shutdown, also when something below throws: the input closed, a second
  // to end, then the whole tree. Its end closes the error output, so the
  // reader above ends after it.
  std::optional<int> ownEnd;  // the wait status when the server ended by itself
  EndServer endServer([&] {
    inW.reset();
    const auto grace = Clock::now() + std::chrono::seconds(1);
    int status = 0;
    bool ended = false;
    while (!ended && Clock::now() < grace) {
      const pid_t r = ::waitpid(cmd.Pid(), &status, WNOHANG);
      if (r == cmd.Pid()) ended = true;
      else ::poll(nullptr, 0, 20);
    }
    proc::KillGroup(cmd.Pid(), true);
    proc::KillMarked(mark);
    if (!ended) {
      pid_t r;
      do {
        r = ::waitpid(cmd.Pid(), &status, 0);
      } while (r < 0 && errno == EINTR);
    } else {
      ownEnd = status;
    }
  });

  std::optional<Error> failure;
  Outcome ok;
  {
    Conn conn(inW.get(), outR.get(), deadline, stop);
    const Json init{{"protocolVersion", "2025-06-18"},
                    {"capabilities", Json::object()},
                    {"clientInfo", {{"name", "Velmora"}, {"version", "1"}}}};
    auto hello = conn.Call(1, "initialize", init);
    if (!hello) {
      failure = Fail("initialize", hello.error());
    } else if (hello->second) {
      failure = Error{"server refused initialize: " + CutRunes(MessageOf(*hello->second), 300), {}};
    } else if (!hello->first || !hello->first->is_object()) {
      failure = Error{"not an MCP server: bad initialize result", {}};
    } else {
      const Json& r = *hello->first;
      ok.Init = Json{{"serverInfo", r.contains("serverInfo") ? r["serverInfo"] : Json()},
                     {"protocolVersion", r.contains("protocolVersion") ? r["protocolVersion"] : Json()}};
      if (auto sent = conn.Send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
          !sent) {
        failure = Fail("initialize", sent.error());
      } else if (method == "tools/call") {
        auto called = conn.Call(2, "tools/call", params);
        if (!called) {
          failure = Fail("tools/call", called.error());
        } else if (called->second) {
          ok.RpcError = *called->second;
        } else if (!called->first) {
          failure = Error{"bad tools/call result", {}};
        } else {
          ok.Result = *called->first;
        }
      } else if (method == "tools/list") {
        failure = ListTools(conn, ok);
      } else {
        failure = Error{"unsupported method", {}};
      }
    }
    endServer.now();
    conn.Stop();
  }
  errReader.request_stop();
  errReader.join();
  const std::string stderrTail = tail.String();
  if (failure) {
    if (failure->Msg.starts_with("the server ended before answering") && ownEnd) failure->Msg += HowEnded(*ownEnd);
    failure->Stderr = stderrTail;
    answer.Failure = std::move(failure);
  } else {
    ok.Stderr = stderrTail;
    answer.Ok = std::move(ok);
  }
  return answer;
}

}  // namespace mcpstdio
