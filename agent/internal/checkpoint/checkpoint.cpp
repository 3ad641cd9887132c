// The store, its git runner, the fingerprint scan, staging and Snapshot.

#include "internal/checkpoint/checkpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "internal/info/machine.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/proc/proc.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace checkpoint {

namespace {

class CategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "checkpoint"; }
  std::string message(int) const override { return "the folder holds too many files"; }
};

}  // namespace

const std::error_category& Category() {
  static const CategoryImpl category;
  return category;
}

namespace {

constexpr size_t kOutputCap = size_t{64} << 20;
constexpr size_t kStderrCap = size_t{64} << 10;
constexpr const char* kEmail = "checkpoints@velmora.invalid";
constexpr const char* kAttributes =
    "# Velmora shadow checkpoints: no end-of-line, filter or ident conversion\n"
    "* -text -eol -filter -ident -working-tree-encoding\n";
constexpr const char* kExcludeHeader =
    "# Velmora shadow checkpoints: written before every snapshot\n";

const std::vector<std::string>& skipList() {
  static const std::vector<std::string> list = {
      "node_modules", ".venv",  "venv",   "__pycache__", "build",         "DerivedData",
      ".gradle",      ".dart_tool", "Pods", ".next",     ".nuxt",         ".cache",
      ".pytest_cache", ".mypy_cache", ".tox", ".idea",   ".build",        "__MACOSX"};
  return list;
}

bool skipped(std::string_view name) {
  if (name == ".git") return true;
  for (const std::string& s : skipList())
    if (name == s) return true;
  return false;
}

const char* const kDropEnv[] = {"GIT_INDEX_FILE",   "GIT_OBJECT_DIRECTORY",
                                "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR",
                                "GIT_NAMESPACE",    "GIT_PREFIX"};

bool dropped(const std::string& entry) {
  for (const char* name : kDropEnv) {
    const size_t n = std::strlen(name);
    if (entry.size() > n && entry[n] == '=' && util::EqualFold(entry.substr(0, n), name))
      return true;
  }
  return false;
}

std::string cutBytes(std::string_view s, size_t n) {
  return std::string(s.substr(0, std::min(n, s.size())));
}

// Writes a small file of the store with mode 0600.
bool writeSmall(const std::string& path, std::string_view data) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                           0600));
  if (!fd) return false;
  ::fchmod(fd.get(), 0600);
  return util::WriteAll(fd.get(), data) == 0 && fd.reset() == 0;
}

bool exists(const std::string& path) {
  struct ::stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string readSmall(const std::string& path) {
  auto r = util::ReadFile(path, 1 << 16);
  return r ? *r : std::string();
}

// The label as a commit message.
std::string message(std::string_view label) {
  std::string words;
  size_t i = 0;
  bool gap = false;
  while (i < label.size()) {
    const util::Rune r = util::DecodeRune(label, i);
    const size_t n = r.width > 0 ? r.width : 1;
    if (util::IsSpace(r.r)) {
      gap = !words.empty();
    } else {
      if (gap) words += ' ';
      gap = false;
      words.append(label.substr(i, n));
    }
    i += n;
  }
  if (words.empty()) words = "snapshot";
  size_t cut = 0, count = 0;
  while (cut < words.size() && count < 200) {
    const util::Rune r = util::DecodeRune(words, cut);
    cut += r.width > 0 ? r.width : 1;
    ++count;
  }
  words.resize(cut);
  return words + "\n";
}

}  // namespace

// --- the one-holder lock

bool Slot::acquire(std::chrono::nanoseconds wait) {
  std::unique_lock lk(mu_);
  if (wait <= std::chrono::nanoseconds::zero()) {
    cv_.wait(lk, [&] { return !held_; });
  } else if (!cv_.wait_for(lk, wait, [&] { return !held_; })) {
    return false;
  }
  held_ = true;
  return true;
}

bool Slot::tryAcquire() {
  std::lock_guard lk(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

void Slot::release() {
  {
    std::lock_guard lk(mu_);
    held_ = false;
  }
  cv_.notify_one();
}

// --- paths

bool within(std::string_view path, std::string_view base) {
  const std::string p = util::Clean(path), b = util::Clean(base);
  if (p == b) return true;
  if (b == "/") return util::IsAbs(p);
  return p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/';
}

std::string globEscape(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\n' || c == '\r') {
      // A line break cannot be written: one character of any kind.
      out += '?';
      continue;
    }
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' ||
        (i == 0 && (c == ' ' || c == '!' || c == '#')))
      out += '\\';
    out += c;
  }
  // Trailing blanks of a pattern are dropped unless escaped.
  size_t end = out.size();
  while (end > 0 && out[end - 1] == ' ') --end;
  if (end < out.size() && !(end > 0 && out[end - 1] == '\\')) {
    std::string tail;
    for (size_t i = end; i < out.size(); ++i) tail += "\\ ";
    out = out.substr(0, end) + tail;
  }
  return out;
}

int64_t Ref::at() const {
  std::string_view n = name;
  if (util::HasPrefix(n, "refs/cp/")) n.remove_prefix(8);
  const size_t dash = n.find('-');
  if (dash == std::string_view::npos || dash == 0) return 0;
  int64_t v = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (n[i] < '0' || n[i] > '9') return 0;
    if (v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (n[i] - '0');
  }
  return v / 1000;
}

// --- the store

Store::Store(std::string root) : Root(std::move(root)), Home(paths::Home()) {
  Env = info::Environ();
}

Store::~Store() {
  stopping_ = true;
  std::vector<Task> list;
  {
    std::unique_lock lk(tasksMu);
    tasksCv.wait(lk, [&] { return running == 0; });
    list.swap(tasks);
  }
  for (Task& t : list) t.thread.join();
}

void Store::WaitIdle() {
  std::unique_lock lk(tasksMu);
  tasksCv.wait(lk, [&] { return running == 0; });
}

void Store::background(std::function<void()> fn) {
  std::lock_guard lk(tasksMu);
  // Threads that ended are joined as new ones start, so the list stays short.
  std::erase_if(tasks, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  ++running;
  tasks.push_back(Task{std::thread([this, done, fn = std::move(fn)] {
                         fn();
                         std::lock_guard l(tasksMu);
                         --running;
                         done->store(true);
                         tasksCv.notify_all();
                       }),
                       done});
}

std::string Store::budgetText() const { return util::DurationString(Budget); }

std::pair<std::string, std::string> Store::check(const std::string& folder) const {
  const std::string real = paths::Real(folder);
  struct ::stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {"", "нет такой папки"};
  if (Root.empty()) return {"", "снимки выключены"};
  if (!Home.empty()) {
    const std::string home = paths::Real(Home);
    if (real == home || within(home, real)) return {"", "папка слишком широкая (домашняя или выше)"};
  }
  const std::string root = paths::Real(Root);
  if (real == root || within(root, real) || within(real, root))
    return {"", "папка содержит состояние агента"};
  if (paths::IsForbidden(real)) return {"", "папка закрыта для агента"};
  return {real, ""};
}

std::string Store::repoDir(const std::string& real) const {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(real.data()), real.size(), sum);
  return util::JoinPath(
      {Root, util::HexLower(std::string_view(reinterpret_cast<const char*>(sum), 8))});
}

Slot& Store::lock(const std::string& real) {
  std::lock_guard lk(mu);
  auto& slot = locks[real];
  if (!slot) slot = std::make_unique<Slot>();
  return *slot;
}

namespace {

// A HEAD git takes: a symbolic ref or an object id, on one line.
bool soundHead(const std::string& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return false;
  const std::string data = readSmall(path);
  const std::string_view text = util::TrimSpace(data);
  if (text.find('\n') != std::string_view::npos) return false;
  if (util::HasPrefix(text, "ref: refs/")) return text.size() > 10;
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool Store::repairHead(const std::string& dir, const std::string& real) {
  const std::string head = util::JoinPath({dir, "HEAD"});
  if (soundHead(head)) return true;
  // Only a store git made before: one with its object folder.
  if (!exists(util::JoinPath({dir, "objects"}))) return false;
  std::error_code ec;
  std::filesystem::remove_all(head, ec);
  const std::string tmp = head + ".repair";
  if (!writeSmall(tmp, "ref: refs/heads/main\n") || ::rename(tmp.c_str(), head.c_str()) != 0) {
    ::unlink(tmp.c_str());
    logx::Error("checkpoints: the store of %s has a damaged HEAD that cannot be rewritten", real);
    return false;
  }
  logx::Warn("checkpoints: the store of %s had a damaged HEAD: rewritten, its snapshots kept",
             real);
  return true;
}

util::Result<Git> Store::open(const std::string& real) {
  Git g{this, repoDir(real), real, ""};
  if (exists(g.dir)) (void)repairHead(g.dir, real);
  if (!exists(util::JoinPath({g.dir, "HEAD"}))) {
    if (auto r = util::MakeDirs(g.dir, 0700); !r) return r.error();
    ::chmod(Root.c_str(), 0700);
    ::chmod(g.dir.c_str(), 0700);
    if (auto r = g.run(Clock::now() + std::chrono::seconds(20), nullptr,
                       {"init", "-q", "--shared=0600"});
        !r)
      return r.error();
    (void)writeSmall(util::JoinPath({g.dir, "workdir"}), real + "\n");
  }
  return g;
}

// --- running git

util::Result<std::string> Git::run(Deadline deadline, const std::string* input,
                                   const std::vector<std::string>& args, std::string* out) const {
  proc::Cmd cmd;
  cmd.Args = {s->GitProgram};
  for (const char* c :
       {"core.autocrlf=false", "core.safecrlf=false", "core.quotepath=false",
        "core.fsmonitor=false", "core.hooksPath=/dev/null", "core.excludesFile=/dev/null",
        "gc.auto=0", "advice.addEmbeddedRepo=false", "core.longpaths=true", "safe.directory=*"}) {
    cmd.Args.push_back("-c");
    cmd.Args.push_back(c);
  }
  for (const std::string& a : args) cmd.Args.push_back(a);
  cmd.Dir = workdir;
  info::EnvList env;
  for (const std::string& e : s->Env)
    if (!dropped(e)) env.push_back(e);
  for (std::string e : {"GIT_DIR=" + dir, "GIT_WORK_TREE=" + workdir,
                        std::string("GIT_CONFIG_NOSYSTEM=1"), std::string("GIT_CONFIG_GLOBAL=/dev/null"),
                        std::string("GIT_TERMINAL_PROMPT=0"), std::string("GIT_OPTIONAL_LOCKS=0"),
                        std::string("LC_ALL=C"), std::string("GIT_AUTHOR_NAME=Velmora"),
                        std::string("GIT_AUTHOR_EMAIL=") + kEmail,
                        std::string("GIT_COMMITTER_NAME=Velmora"),
                        std::string("GIT_COMMITTER_EMAIL=") + kEmail}) {
    // An appended entry replaces an inherited one of the same name.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& x) { return util::HasPrefix(x, name); });
    env.push_back(std::move(e));
  }
  if (!index.empty()) env.push_back("GIT_INDEX_FILE=" + index);
  cmd.Env = std::move(env);

  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  if (input && ::pipe2(inPipe, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  util::UniqueFd inR(inPipe[0]), inW(inPipe[1]);
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  util::UniqueFd outR(outPipe[0]), outW(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return util::SysError("pipe", "", errno);
  util::UniqueFd errR(errPipe[0]), errW(errPipe[1]);
  cmd.Stdin = inR.get();
  cmd.Stdout = outW.get();
  cmd.Stderr = errW.get();
  cmd.NewGroup = true;
  const std::string sub = args.empty() ? "" : args[0];
  if (auto r = cmd.Start(); !r) return util::Errorf("git %s: %v", sub, r.error());
  inR.reset();
  outW.reset();
  errW.reset();
  if (inW) ::fcntl(inW.get(), F_SETFL, ::fcntl(inW.get(), F_GETFL) | O_NONBLOCK);

  std::string stdoutText, stderrText;
  size_t written = 0;
  bool tooLarge = false, killed = false, late = false;
  char buf[65536];
  while (outR || errR) {
    const auto now = s->Now();
    if (!killed && (now >= deadline || s->stopping())) {
      late = now >= deadline;
      proc::KillGroup(cmd.Pid(), true);
      killed = true;
    }
    pollfd fds[3];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1;
    if (outR) fds[iOut = n++] = {outR.get(), POLLIN, 0};
    if (errR) fds[iErr = n++] = {errR.get(), POLLIN, 0};
    if (inW) fds[iIn = n++] = {inW.get(), POLLOUT, 0};
    const int rc = ::poll(fds, static_cast<nfds_t>(n), 50);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (iIn >= 0 && fds[iIn].revents) {
      if (fds[iIn].revents & (POLLERR | POLLHUP)) {
        inW.reset();
      } else {
        const ssize_t w = ::write(inW.get(), input->data() + written, input->size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input->size()) inW.reset();
      }
    }
    for (auto [idx, fd, text, cap] : {std::tuple{iOut, &outR, &stdoutText, kOutputCap},
                                      std::tuple{iErr, &errR, &stderrText, kStderrCap}}) {
      if (idx < 0 || !fds[idx].revents) continue;
      const ssize_t r = ::read(fd->get(), buf, sizeof buf);
      if (r > 0) {
        const size_t take = std::min(static_cast<size_t>(r), cap - std::min(cap, text->size()));
        text->append(buf, take);
        if (take < static_cast<size_t>(r) && fd == &outR && !killed) {
          tooLarge = true;
          proc::KillGroup(cmd.Pid(), true);
          killed = true;
        }
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd->reset();
      }
    }
  }
  inW.reset();
  (void)cmd.Wait();
  const int code = proc::ExitCode(cmd);
  if (out) *out = stdoutText;
  if (code == 0 && !killed) return stdoutText;
  if (late || s->Now() >= deadline) return util::Error("context deadline exceeded");
  if (tooLarge) return util::Errorf("git %s: output larger than %d bytes", sub, kOutputCap);
  const std::string status = code >= 0 ? util::Format("exit status %d", code)
                                       : std::string("signal: killed");
  return util::Errorf("git %s: %s: %s", sub, status,
                      cutBytes(util::TrimSpace(stderrText), 300));
}

util::Result<std::vector<Ref>> Git::refs(Deadline deadline) const {
  auto out = run(deadline, nullptr,
                 {"for-each-ref", "--sort=refname",
                  "--format=%(refname)%09%(objectname)%09%(contents:subject)", "refs/cp/"});
  if (!out) return out.error();
  std::vector<Ref> list;
  std::string_view text = util::TrimSpace(*out);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const size_t t2 = line.find('\t', t1 + 1);
    Ref r;
    r.name = std::string(line.substr(0, t1));
    r.commit = std::string(line.substr(t1 + 1, t2 == std::string_view::npos ? t2 : t2 - t1 - 1));
    if (t2 != std::string_view::npos) r.label = std::string(line.substr(t2 + 1));
    list.push_back(std::move(r));
  }
  return list;
}

// --- the fingerprint scan

namespace {

// Lower-case last names of the never-shared places: only an entry of such a
// name can be one (its folder is not), so only those ask the path policy.
std::set<std::string> guardedNames(const std::vector<std::string>& own) {
  std::set<std::string> names;
  const auto add = [&](const std::string& p) {
    const std::string base = util::ToLower(util::Base(util::Clean(p)));
    if (!base.empty()) names.insert(base);
  };
  for (const std::string& p : paths::SystemPlaces()) add(p);
  for (const std::string& p : paths::HomePlaces()) add(p);
  for (const std::string& p : own) {
    add(p);
    add(paths::Real(p));
  }
  return names;
}

constexpr uint64_t kFnvOffset = 14695981039346656037ull;

uint64_t fnvAdd(uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t fnvNumber(uint64_t h, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return fnvAdd(h, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// What the walkers of one scan share.
struct Shared {
  Store* s;
  std::set<std::string> guarded;
  std::vector<bool> lengths;  // the lengths of the guarded names
  Deadline deadline;
  int64_t maxFiles, maxFile, startNs;
  std::atomic<int64_t> count{0};
  std::atomic<bool> timedOut{false}, tooMany{false};
};

// A folder whose walk was left to the workers.
struct Pending {
  int fd;
  std::string full, rel;
};

struct Walk {
  explicit Walk(Shared* s) : sh(s) {}
  Shared* sh;
  uint64_t sum = 0;
  bool recent = false;
  // Excluded paths in walk order; at the top, a NUL and a number mark
  // where the excluded paths of a pending folder go.
  std::vector<std::string> excluded;
  std::vector<Pending>* defer = nullptr;

  bool stop() const { return sh->timedOut.load() || sh->tooMany.load(); }
  bool forbidden(const std::string& name, const std::string& full) const {
    if (name.size() >= sh->lengths.size() || !sh->lengths[name.size()]) return false;
    return sh->guarded.contains(util::ToLower(name)) && paths::IsForbidden(full + "/" + name);
  }

  // Counts one entry; false when the walk must stop.
  bool tick() {
    const int64_t n = ++sh->count;
    if (n % 256 == 0 && sh->s->Now() >= sh->deadline) sh->timedOut = true;
    if (n > sh->maxFiles) sh->tooMany = true;
    return !stop();
  }

  void dir(int dfd, const std::string& full, const std::string& rel) {
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      ::close(dfd);
      return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    const int fd = ::dirfd(d);
    const uint64_t prefix = fnvAdd(fnvAdd(kFnvOffset, full), "/");
    const auto relOf = [&](const std::string& name) { return rel.empty() ? name : rel + "/" + name; };
    for (const std::string& name : names) {
      if (!tick()) break;
      struct ::stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (skipped(name)) continue;
        if (forbidden(name, full)) {
          excluded.push_back(relOf(name) + "/");
          continue;
        }
        const int sub = ::openat(fd, name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        if (defer) {
          excluded.push_back(std::string(1, '\0') + std::to_string(defer->size()));
          defer->push_back({sub, full + "/" + name, relOf(name)});
          continue;
        }
        dir(sub, full + "/" + name, relOf(name));
        if (stop()) break;
        continue;
      }
      if (name == ".git" || S_ISLNK(st.st_mode)) continue;
      const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
      // full path, size, time and mode, each after a NUL
      uint64_t h = fnvAdd(prefix, name);
      h = fnvNumber(fnvAdd(h, std::string_view("\0", 1)), st.st_size);
      h = fnvNumber(fnvAdd(h, std::string_view("\0", 1)), mtime);
      h = fnvNumber(fnvAdd(h, std::string_view("\0", 1)), st.st_mode);
      sum += h;
      if (sh->startNs - mtime < 2000000000) recent = true;
      if (st.st_size > sh->maxFile || forbidden(name, full)) excluded.push_back(relOf(name));
    }
    ::closedir(d);
  }
};

}  // namespace

ScanResult Store::scanFP(Deadline deadline, const std::string& folder) {
  Shared sh;
  sh.s = this;
  sh.guarded = guardedNames(Guarded);
  for (const std::string& g : sh.guarded) {
    if (sh.lengths.size() <= g.size()) sh.lengths.resize(g.size() + 1);
    sh.lengths[g.size()] = true;
  }
  sh.deadline = deadline;
  sh.maxFiles = MaxFiles;
  sh.maxFile = MaxFile;
  sh.startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // The top folder here; its folders on a few workers, since the walk
  // mostly waits on the file system.
  std::vector<Pending> pending;
  Walk top(&sh);
  top.defer = &pending;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) top.dir(fd, folder == "/" ? "" : folder, "");
  std::vector<Walk> walks(pending.size(), Walk(&sh));
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < pending.size();) {
      if (top.stop()) {
        ::close(pending[i].fd);
        continue;
      }
      walks[i].dir(pending[i].fd, pending[i].full, pending[i].rel);
    }
  };
  const size_t helpers = std::min<size_t>(3, pending.size() > 1 ? pending.size() - 1 : 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();

  ScanResult r;
  const int64_t count = sh.count.load();
  if (sh.tooMany) {
    r.reason = util::Format("в папке больше %d файлов", MaxFiles);
    r.tooMany = true;
  } else if (sh.timedOut) {
    r.tooMany = count >= MaxFiles / 3;
    if (r.tooMany)
      r.reason = util::Format("в папке больше %d файлов: не досчитали за %s", count, budgetText());
    else
      r.reason = "не успели просмотреть папку за " + budgetText();
  }
  if (!r.reason.empty()) return r;
  uint64_t sum = top.sum;
  bool recent = top.recent;
  for (std::string& e : top.excluded) {
    if (e.empty() || e[0] != '\0') {
      r.excluded.push_back(std::move(e));
      continue;
    }
    Walk& w = walks[std::stoul(e.substr(1))];
    for (std::string& x : w.excluded) r.excluded.push_back(std::move(x));
  }
  for (const Walk& w : walks) {
    sum += w.sum;
    recent = recent || w.recent;
  }
  r.fp = (static_cast<uint64_t>(count) << 48) ^ sum;
  r.recent = recent;
  return r;
}

// --- staging and taking

std::string Store::excludeText(const std::vector<std::string>& excluded) {
  std::string text = kExcludeHeader;
  for (const std::string& s : skipList()) text += s + "/\n";
  for (const std::string& p : excluded) {
    // A pattern cannot hold a line break. Such a file is taken out of the
    // index after staging instead; such a folder gets a stand-in character.
    if (p.find_first_of("\r\n") != std::string::npos && !util::HasSuffix(p, "/")) continue;
    text += "/" + globEscape(p) + "\n";
  }
  return text;
}

util::Result<std::string> Store::stage(Deadline deadline, const std::vector<std::string>& excluded,
                                       const Git& g) {
  const std::string info = util::JoinPath({g.dir, "info"});
  const std::string attributes = util::JoinPath({info, "attributes"});
  if (readSmall(attributes) != kAttributes) {
    (void)util::MakeDirs(info, 0700);
    (void)writeSmall(attributes, kAttributes);
  }
  const std::string text = excludeText(excluded);
  const std::string exclude = util::JoinPath({info, "exclude"});
  auto old = util::ReadFile(exclude, text.size() + 1);
  if (!old || *old != text) {
    if (auto r = util::MakeDirs(info, 0700); !r) return r.error();
    auto rnd = util::RandomBytes(8);
    if (!rnd) return rnd.error();
    const std::string tmp = util::JoinPath({info, "exclude-" + util::HexLower(*rnd)});
    if (!writeSmall(tmp, text)) {
      ::unlink(tmp.c_str());
      return util::Error("не записан список исключений");
    }
    if (::rename(tmp.c_str(), exclude.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return util::SysError("rename", exclude, err);
    }
  }
  if (auto r = g.run(deadline, nullptr, {"add", "-A", "--ignore-errors"}); !r) {
    if (r.error().message().find("exit status 1") == std::string::npos || Now() >= deadline)
      return r.error();
  }
  std::string files;
  for (const std::string& p : excluded)
    if (!util::HasSuffix(p, "/")) files += p + '\0';
  if (!files.empty()) {
    if (auto r = g.run(deadline, &files, {"update-index", "--force-remove", "-z", "--stdin"}); !r)
      return r.error();
  }
  auto tree = g.run(deadline, nullptr, {"write-tree"});
  if (!tree) return tree.error();
  return std::string(util::TrimSpace(*tree));
}

util::Result<std::pair<std::string, bool>> Store::scanStage(Deadline deadline, const Git& g,
                                                            const std::string& newest,
                                                            uint64_t* fp, bool* recent) {
  ScanResult scan = scanFP(deadline, g.workdir);
  if (!scan.reason.empty()) {
    if (Now() >= deadline && !scan.tooMany) return util::Error("context deadline exceeded");
    return util::Error(scan.reason, scan.tooMany ? Errc::kTooManyFiles : std::error_code());
  }
  *fp = scan.fp;
  *recent = scan.recent;
  {
    std::lock_guard lk(mu);
    const auto it = cache.find(g.workdir);
    if (it != cache.end() && !newest.empty() && it->second.commit == newest &&
        it->second.fp == scan.fp && !scan.recent)
      return std::pair<std::string, bool>{"", true};
  }
  auto tree = stage(deadline, scan.excluded, g);
  if (!tree) return tree.error();
  return std::pair<std::string, bool>{*tree, false};
}

util::Result<std::pair<std::string, bool>> Store::take(Deadline deadline, const std::string& label,
                                                       const Git& g) {
  auto refs = g.refs(deadline);
  if (!refs) return refs.error();
  const std::string newest = refs->empty() ? "" : refs->back().commit;
  uint64_t fp = 0;
  bool recent = false;
  auto staged = scanStage(deadline, g, newest, &fp, &recent);
  if (!staged) return staged.error();
  if (staged->second) return std::pair<std::string, bool>{newest, false};
  const std::string& tree = staged->first;
  if (!newest.empty()) {
    auto old = g.run(deadline, nullptr, {"rev-parse", newest + "^{tree}"});
    if (old && util::TrimSpace(*old) == tree) {
      remember(g.workdir, fp, recent, newest);
      return std::pair<std::string, bool>{newest, false};
    }
  }
  const std::string msg = message(label);
  auto commit = g.run(deadline, &msg, {"commit-tree", tree, "-F", "-"});
  if (!commit) return commit.error();
  const std::string id(util::TrimSpace(*commit));
  if (id.size() < 12) return util::Error("bad commit");
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  char name[64];
  std::snprintf(name, sizeof name, "refs/cp/%013lld-", static_cast<long long>(ms));
  if (auto r = g.run(deadline, nullptr, {"update-ref", std::string(name) + id.substr(0, 12), id});
      !r)
    return r.error();
  remember(g.workdir, fp, recent, id);
  prune(g, static_cast<int64_t>(refs->size()) + 1);
  return std::pair<std::string, bool>{id, true};
}

void Store::touch(const Git& g) {
  const std::string used = util::JoinPath({g.dir, "used"});
  if (::utimes(used.c_str(), nullptr) != 0) (void)writeSmall(used, "1");
}

void Store::forget(const std::string& folder) {
  std::lock_guard lk(mu);
  cache.erase(folder);
}

void Store::remember(const std::string& folder, uint64_t fp, bool recent, const std::string& id) {
  std::lock_guard lk(mu);
  if (recent)
    cache.erase(folder);
  else
    cache[folder] = Seen{fp, id};
}

void Store::rememberBig(const std::string& folder, const std::string& why) {
  std::lock_guard lk(mu);
  big[folder] = BigMemo{Now(), why};
}

void Store::forgetBig(const std::string& folder) {
  std::lock_guard lk(mu);
  big.erase(folder);
}

std::optional<std::string> Store::bigSkip(const std::string& folder) {
  std::lock_guard lk(mu);
  const auto it = big.find(folder);
  if (it == big.end()) return std::nullopt;
  if (Now() - it->second.at < std::chrono::minutes(10)) return it->second.why;
  big.erase(it);
  return std::nullopt;
}

SnapshotResult Store::Snapshot(const std::string& folder, const std::string& label) {
  const auto [real, refusal] = check(folder);
  if (!refusal.empty()) return {"", false, refusal};
  if (info::LookPath(GitProgram, Env).empty()) return {"", false, "git не найден на этой машине"};
  if (auto memo = bigSkip(real)) return {"", false, *memo};
  Slot& slot = lock(real);
  auto left = Budget;
  if (!slot.tryAcquire()) {
    const auto start = Now();
    const bool got = slot.acquire(Budget);
    left -= std::chrono::duration_cast<std::chrono::nanoseconds>(Now() - start);
    if (!got) return {"", false, "снимок занят"};
    if (left <= std::chrono::nanoseconds::zero()) {
      slot.release();
      return {"", false, "снимок занят"};
    }
  }
  struct Unlock {
    Slot& s;
    ~Unlock() { s.release(); }
  } unlock{slot};
  auto g = open(real);
  if (!g) return {"", false, "не удалось создать хранилище снимков"};
  const Deadline deadline = Now() + left;
  auto r = take(deadline, label, *g);
  if (!r) {
    ::unlink(util::JoinPath({g->dir, "index.lock"}).c_str());
    const std::string& text = r.error().message();
    if (r.error().Is(Errc::kTooManyFiles)) {
      const std::string why = "ошибка снимка: " + text;
      rememberBig(real, why);
      return {"", false, why};
    }
    if (Now() >= deadline) return {"", false, "снимок дольше " + budgetText() + ": пропущен"};
    return {"", false, "ошибка снимка: " + text};
  }
  forgetBig(real);
  touch(*g);
  if (r->second) startTrim(real);
  return {r->first, r->second, ""};
}

}  // namespace checkpoint
