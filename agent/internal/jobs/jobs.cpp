#include "internal/jobs/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <thread>

#include "internal/jobs/fields.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/proc/proc.h"
#include "internal/stream/stream.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace jobs {

namespace {

constexpr int64_t kTailBytes = 65536;
constexpr int64_t kReadLimit = 4 << 20;  // one ReadLog
constexpr size_t kListMax = 200;
constexpr size_t kUnreportedMax = 50;
constexpr size_t kCommandShown = 1000;
constexpr int64_t kKeep = 604800;  // 7 days
constexpr int64_t kStarting = 10;  // seconds a job may run without "pgid"
constexpr size_t kStopWorkers = 32;

bool Alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool Hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A process id read from a field: within the range of pid_t.
std::optional<pid_t> AsPid(std::optional<int64_t> v) {
  if (!v || *v < INT_MIN || *v > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(*v);
}

// Whether `then` lies more than `secs` before `now`, without overflow.
bool Before(int64_t now, int64_t then, int64_t secs) {
  return static_cast<__int128>(now) - then > secs;
}

// Who holds the pgid of a job now.
enum class Holder {
  kJob,      // the process that started the job (its start time matches)
  kUnknown,  // no start time kept: the id alone tells
  kGone,     // no process of that id, or another one
};

Holder HolderOf(const std::string& dir, pid_t pgid) {
  auto kept = ReadField(dir + "/pgid_start");
  if (!kept) {
    return kept.error().Is(std::errc::no_such_file_or_directory) ? Holder::kUnknown : Holder::kGone;
  }
  const auto want = ParseInt(*kept);
  if (!want || *want < 0) return Holder::kGone;
  const auto now = proc::StartTicks(pgid);
  return now && *now == static_cast<uint64_t>(*want) ? Holder::kJob : Holder::kGone;
}

// The group still runs and is the job's.
bool GroupRuns(const std::string& dir, pid_t pgid) {
  return HolderOf(dir, pgid) != Holder::kGone && proc::GroupAlive(pgid);
}

std::string CutRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) i += util::DecodeRune(s, i).width;
  return stream::Valid(s.substr(0, i));
}

Json IntOrNull(std::optional<int64_t> v) { return v ? Json(*v) : Json(nullptr); }

// The log opened for reading, or an invalid descriptor.
util::UniqueFd OpenLog(const std::string& path, struct stat* st) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return util::UniqueFd();
  return fd;
}

std::string PRead(int fd, int64_t offset, int64_t n) {
  std::string out(static_cast<size_t>(n), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t k = ::pread(fd, out.data() + got, out.size() - got,
                              static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  out.resize(got);
  return out;
}

// "j-" and the local date and time, and 6 random hex digits.
util::Result<std::string> NewID(int64_t now) {
  auto rnd = util::RandomBytes(3);
  if (!rnd) return rnd.error();
  const time_t t = static_cast<time_t>(now);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return util::Error("the local time is unknown");
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return "j-" + std::string(stamp) + "-" + util::HexLower(*rnd);
}

// The program the wrapper runs from.
util::Result<std::string> SelfExe() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return util::SysError("readlink", "/proc/self/exe", errno);
  std::string exe(buf, static_cast<size_t>(n));
  // A replaced program is still reachable through the link itself.
  if (util::HasSuffix(exe, " (deleted)")) return std::string("/proc/self/exe");
  return exe;
}

}  // namespace

Store::Store(std::string root) : Root(std::move(root)), Now([] { return UnixNow(); }) {
  if (auto boot = proc::BootTime()) {
    boot_ = std::chrono::duration_cast<std::chrono::seconds>(boot->time_since_epoch()).count();
  }
}

Store::~Store() { Reap(); }

util::Result<std::unique_ptr<Store>> Store::New(const std::string& dir) {
  const std::string root = paths::Real(dir);
  if (auto r = util::MakeDirs(root, 0700); !r) return r.error();
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return util::SysError("stat", root, errno);
  if (!S_ISDIR(st.st_mode)) return util::SysError("open", root, ENOTDIR);
  return std::unique_ptr<Store>(new Store(root));
}

util::Result<std::string> Store::Path(std::string_view id, std::string_view file) const {
  if (!ValidID(id)) return paths::Refused("bad job id");
  std::string p = Root + "/" + std::string(id);
  if (!file.empty()) p += "/" + std::string(file);
  return p;
}

bool Store::Exists(std::string_view id) const {
  auto dir = Path(id);
  struct stat st;
  return dir && ::lstat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Store::Visible(std::string_view id, std::string_view scope) const {
  if (!ValidScope(scope) || !Exists(id)) return false;
  auto data = ReadField(*Path(id, "scope"));
  if (!data) return scope.empty() && data.error().Is(std::errc::no_such_file_or_directory);
  return util::TrimSpace(*data) == scope;
}

void Store::Write(const std::string& dir, std::string_view name, std::string_view value) {
  std::lock_guard lock(write_mu_);
  if (auto r = WriteAtomic(dir, name, value); !r)
    logx::Warn("job %s: %v", util::Base(dir), r.error());
}

util::Result<void> Store::Create(const std::string& id, const std::string& command,
                                 const std::string& cwd, int64_t started, const std::string& scope,
                                 std::string_view log, std::optional<pid_t> pgid) {
  if (!ValidScope(scope)) return paths::Refused("bad job scope");
  if (!ValidID(id)) return paths::Refused("bad job id");
  const std::string dir = *Path(id);
  if (Present(dir)) return paths::Refused("job already exists");

  auto rnd = util::RandomBytes(8);
  if (!rnd) return rnd.error();
  const std::string tmp = Root + "/.new-" + util::HexLower(*rnd);
  if (::mkdir(tmp.c_str(), 0700) != 0) return util::SysError("mkdir", tmp, errno);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (path.empty()) return;
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{tmp};
  ::chmod(tmp.c_str(), 0700);

  std::vector<std::pair<std::string, std::string>> files = {{"command", command},
                                                            {"cwd", cwd},
                                                            {"started", std::to_string(started)},
                                                            {"scope", scope},
                                                            {"log", std::string(log)}};
  if (pgid) {
    files.emplace_back("pgid", std::to_string(*pgid));
    // A process already gone gets a start time that no process matches.
    if (*pgid > 0) {
      const auto ticks = proc::StartTicks(*pgid);
      files.emplace_back("pgid_start", ticks ? std::to_string(*ticks) : "-1");
    }
  }
  for (const auto& [name, value] : files) {
    if (auto r = WriteNew(tmp + "/" + name, value); !r) return r.error();
  }
  int moved = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE);
  // Without that flag a full folder is still never replaced.
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
    moved = ::rename(tmp.c_str(), dir.c_str());
  if (moved != 0) {
    const int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) return paths::Refused("job already exists");
    return util::SysError("rename", dir, err);
  }
  cleanup.path.clear();
  util::SyncDir(Root);
  return util::Ok();
}

util::Result<std::string> Store::StartSandboxed(const std::string& command, const std::string& cwd,
                                                const info::EnvList& env, const std::string& scope,
                                                const std::string&) {
  Reap();
  // The wrapper reads no longer command.
  if (command.size() > kCommandLimit)
    return util::Errorf("the job did not start: the command is longer than %d bytes",
                        kCommandLimit);
  const int64_t started = Now();
  auto id = NewID(started);
  if (!id) return id.error();
  if (auto r = Create(*id, command, cwd, started, scope, {}, std::nullopt); !r) return r.error();
  const std::string dir = *Path(*id);

  const auto fail = [&](const util::Error& cause) -> util::Error {
    Finish(*id, std::nullopt);
    return util::Errorf("the job did not start: %w", cause);
  };
  struct stat st;
  if (::stat(cwd.c_str(), &st) != 0) return fail(util::SysError("chdir", cwd, errno));
  if (!S_ISDIR(st.st_mode)) return fail(util::SysError("chdir", cwd, ENOTDIR));
  std::string exe = Exe;
  if (exe.empty()) {
    auto self = SelfExe();
    if (!self) return fail(self.error());
    exe = *self;
  }
  proc::Cmd cmd;
  cmd.Args = {exe, "__job", dir};
  cmd.Env = info::FilterAgentEnv(env);
  cmd.Dir = cwd;
  proc::Detach(cmd);
  if (auto r = cmd.Start(); !r) return fail(r.error());
  const pid_t pid = cmd.Pid();

  // The wrapper is our child and not collected yet, so its id still names it.
  {
    std::lock_guard lock(write_mu_);
    util::UniqueFd fd(::open((dir + "/pgid").c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = std::to_string(pid);
    if (!fd || util::WriteAll(fd.get(), text) != 0)
      logx::Warn("job %s: the process id cannot be kept: %v", *id, util::SysError(errno));
  }
  if (auto ticks = proc::StartTicks(pid)) Write(dir, "pgid_start", std::to_string(*ticks));
  {
    std::lock_guard lock(reap_mu_);
    children_.insert(pid);
  }
  return *id;
}

util::Result<void> Store::AdoptScoped(const std::string& id, const std::string& command,
                                      const std::string& cwd, pid_t pgid, int64_t started,
                                      std::string_view log, const std::string& scope) {
  return Create(id, command, cwd, started, scope, log, pgid);
}

void Store::Own(const std::string& id) {
  std::lock_guard lock(mu_);
  owned_.insert(id);
}

void Store::Finish(const std::string& id, std::optional<int> exitCode) {
  if (Exists(id)) {
    const std::string dir = *Path(id);
    if (!ReadInt(dir + "/finished")) Write(dir, "finished", std::to_string(Now()));
    if (exitCode) {
      Write(dir, "exit_code", std::to_string(*exitCode));
    } else if (!Present(dir + "/state")) {
      Write(dir, "state", "failed");
    }
  }
  std::lock_guard lock(mu_);
  owned_.erase(id);
}

void Store::Reap() {
  std::lock_guard lock(reap_mu_);
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    const pid_t r = ::waitpid(*it, &status, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD)) {
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Store::Alive(const std::string& dir) {
  const int64_t started = ReadInt(dir + "/started").value_or(0);
  if (boot_ && static_cast<__int128>(started) + 1 < *boot_) return false;
  if (auto value = ReadInt(dir + "/pgid")) {
    const auto pgid = AsPid(value);
    return pgid && GroupRuns(dir, *pgid);
  }
  const int64_t now = Now();
  return !Before(now, started, kStarting - 1) && !Before(started, now, kStarting);
}

std::string Store::State(const std::string& id) {
  auto dir = Path(id);
  if (!dir) return "failed";
  Reap();
  for (int pass = 0; pass < 2; ++pass) {
    const auto state = ReadText(*dir + "/state");
    if (state && (*state == "stopped" || *state == "failed")) return *state;
    if (const auto code = ReadInt(*dir + "/exit_code")) return *code == 0 ? "done" : "failed";
    if (pass == 0) {
      bool owned;
      {
        std::lock_guard lock(mu_);
        owned = owned_.contains(id);
      }
      if (owned || Alive(*dir)) return "running";
    }
  }
  Finish(id, std::nullopt);
  return "failed";
}

std::string Store::Stop(const std::string& id, std::chrono::milliseconds grace) {
  const std::string state = State(id);
  if (state != "running") return state;
  const std::string dir = *Path(id);
  Write(dir, "state", "stopped");
  if (const auto pgid = AsPid(ReadInt(dir + "/pgid"))) {
    // Never signal a process that only reuses the id.
    if (HolderOf(dir, *pgid) != Holder::kGone) {
      proc::KillGroup(*pgid, false);
      const auto deadline = std::chrono::steady_clock::now() + grace;
      while (std::chrono::steady_clock::now() < deadline && GroupRuns(dir, *pgid))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (HolderOf(dir, *pgid) != Holder::kGone) {
        proc::KillGroup(*pgid, true);
      } else if (*pgid >= 5 && !proc::StartTicks(*pgid)) {
        // The leader is gone; what is left of its group keeps the id taken.
        ::kill(-*pgid, SIGKILL);
      }
    }
  }
  if (!ReadInt(dir + "/finished")) Write(dir, "finished", std::to_string(Now()));
  return "stopped";
}

int Store::StopAll() {
  std::vector<std::string> running;
  for (const std::string& id : Newest()) {
    if (State(id) == "running") running.push_back(id);
  }
  std::atomic<size_t> next{0};
  std::atomic<int> stopped{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < running.size();) {
      if (Stop(running[i], std::chrono::seconds(5)) == "stopped") stopped.fetch_add(1);
    }
  };
  std::vector<std::thread> workers;
  const size_t n = std::min(running.size(), kStopWorkers);
  for (size_t i = 0; i < n; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads: the rest runs on this one below.
      break;
    }
  }
  work();  // also the whole list when no thread could start
  for (auto& t : workers) t.join();
  return stopped.load();
}

int64_t Store::LogSize(const std::string& id) const {
  auto path = Path(id, "log");
  if (!path) return 0;
  struct stat st;
  const util::UniqueFd fd = OpenLog(*path, &st);
  return fd ? static_cast<int64_t>(st.st_size) : 0;
}

std::string Store::ReadLog(const std::string& id, int64_t offset, int64_t n) const {
  auto path = Path(id, "log");
  if (!path || offset < 0 || n <= 0) return {};
  struct stat st;
  const util::UniqueFd fd = OpenLog(*path, &st);
  if (!fd || offset >= st.st_size) return {};
  return PRead(fd.get(), offset, std::min({n, kReadLimit, st.st_size - offset}));
}

std::string Store::Tail(const std::string& id) const {
  auto path = Path(id, "log");
  if (!path) return {};
  struct stat st;
  const util::UniqueFd fd = OpenLog(*path, &st);
  if (!fd) return {};
  const int64_t size = st.st_size;
  const int64_t from = std::max<int64_t>(0, size - kTailBytes);
  return stream::DecodeTail(PRead(fd.get(), from, size - from), from > 0);
}

util::Result<Json> Store::Status(const std::string& id) {
  if (!Exists(id)) return paths::Refused("unknown job");
  const std::string dir = *Path(id);
  Json rec = Json::object();
  rec["job"] = id;
  rec["state"] = State(id);
  rec["exit_code"] = IntOrNull(ReadInt(dir + "/exit_code"));
  rec["started"] = IntOrNull(ReadInt(dir + "/started"));
  rec["finished"] = IntOrNull(ReadInt(dir + "/finished"));
  rec["out"] = Tail(id);
  return rec;
}

std::vector<std::string> Store::Newest() {
  std::vector<std::pair<int64_t, std::string>> list;
  DIR* d = ::opendir(Root.c_str());
  if (!d) return {};
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!ValidID(name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    list.emplace_back(ReadInt(Root + "/" + name + "/started").value_or(0), name);
  }
  ::closedir(d);
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (auto& [started, id] : list) ids.push_back(std::move(id));
  return ids;
}

Json Store::ListScoped(const std::string& scope) {
  Json out = Json::array();
  if (!ValidScope(scope)) return out;
  for (const std::string& id : Newest()) {
    if (out.size() >= kListMax) break;
    if (!Visible(id, scope)) continue;
    const std::string dir = *Path(id);
    Json rec = Json::object();
    rec["job"] = id;
    rec["state"] = State(id);
    auto command = ReadField(dir + "/command", kCommandLimit);
    rec["command"] = command ? CutRunes(*command, kCommandShown) : std::string();
    rec["started"] = IntOrNull(ReadInt(dir + "/started"));
    rec["finished"] = IntOrNull(ReadInt(dir + "/finished"));
    rec["exit_code"] = IntOrNull(ReadInt(dir + "/exit_code"));
    out.push_back(std::move(rec));
  }
  return out;
}

Json Store::Unreported() {
  Json out = Json::array();
  for (const std::string& id : Newest()) {
    if (out.size() >= kUnreportedMax) break;
    const std::string dir = *Path(id);
    if (Present(dir + "/reported")) continue;
    Json rec = Json::object();
    rec["job"] = id;
    rec["state"] = State(id);
    rec["exit_code"] = IntOrNull(ReadInt(dir + "/exit_code"));
    out.push_back(std::move(rec));
  }
  return out;
}

void Store::MarkReported(const std::string& id) {
  if (Exists(id)) Write(*Path(id), "reported", "");
}

void Store::Rescan() {
  for (const std::string& id : Newest()) (void)State(id);
}

int Store::Purge(int64_t now) {
  int removed = 0;
  for (const std::string& id : Newest()) {
    if (State(id) == "running") continue;
    const std::string dir = *Path(id);
    const int64_t at = ReadInt(dir + "/finished").value_or(ReadInt(dir + "/started").value_or(0));
    if (!Before(now, at, kKeep)) continue;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ec) ++removed;
  }
  return removed;
}

std::string ExecJobID(std::string_view requestId) {
  std::string id = "x-" + std::string(requestId);
  if (ValidID(id)) return id;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(requestId.data(), requestId.size(), md, &len, EVP_sha256(), nullptr);
  return "x-" + util::HexLower(std::string_view(reinterpret_cast<const char*>(md), 16));
}

bool ValidScope(std::string_view scope) {
  if (scope.empty()) return true;
  if (scope.size() != 36) return false;
  for (size_t i = 0; i < scope.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? scope[i] != '-' : !Hex(scope[i])) return false;
  }
  return true;
}

bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 128 || !Alnum(id[0])) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return Alnum(c) || c == '_' || c == '.' || c == '-'; });
}

}  // namespace jobs
