// Listing and rolling back snapshots, dropping old ones and trimming the store.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal/checkpoint/checkpoint.h"
#include "internal/paths/paths.h"
#include "internal/util/filepath.h"
#include "internal/util/format.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace checkpoint {

namespace {

bool hasHead(const std::string& dir) {
  struct ::stat st {};
  return ::lstat(util::JoinPath({dir, "HEAD"}).c_str(), &st) == 0;
}

// The real path of `path` with every link resolved; empty when it cannot be made.
std::string realOf(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return "";
  return buf;
}

struct Held {
  Slot& s;
  ~Held() { s.release(); }
};

}  // namespace

bool safeUnder(const std::string& folder, const std::string& path) {
  if (!within(path, folder)) return false;
  const std::string parent = realOf(util::Dir(path));
  const std::string base = realOf(folder);
  if (parent.empty() || base.empty() || !within(parent, base)) return false;
  struct ::stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t dirSize(const std::string& folder) {
  int64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct ::stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    total += st.st_size;
  }
  return total;
}

util::Result<std::vector<Info>> Store::List(const std::string& folder) {
  const auto [real, refusal] = check(folder);
  if (!refusal.empty()) return util::Error(refusal);
  const std::string dir = repoDir(real);
  struct ::stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::vector<Info>{};
  Slot& slot = lock(real);
  if (!slot.acquire(std::chrono::seconds(30))) return util::Error("снимок занят");
  Held held{slot};
  if (!repairHead(dir, real)) {
    if (!hasHead(dir)) return std::vector<Info>{};
    return util::Error("хранилище снимков этой папки повреждено");
  }
  const Git g{this, dir, real, ""};
  auto refs = g.refs(Now() + std::chrono::seconds(20));
  if (!refs) return refs.error();
  std::vector<Info> list;
  for (auto it = refs->rbegin(); it != refs->rend(); ++it)
    list.push_back(Info{it->commit, it->at(), it->label});
  return list;
}

util::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> Store::plan(
    Deadline deadline, const std::string& folder, const std::string& id, const Git& g) {
  auto out = g.run(deadline, nullptr,
                   {"diff-index", "--cached", "--name-status", "-z", "--no-renames", id});
  if (!out) return out.error();
  std::vector<std::string> write, remove;
  std::vector<std::string_view> parts;
  std::string_view text = *out;
  while (!text.empty()) {
    const size_t z = text.find('\0');
    parts.push_back(text.substr(0, z));
    if (z == std::string_view::npos) break;
    text.remove_prefix(z + 1);
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string_view status = parts[i];
    const std::string path(parts[i + 1]);
    if (path.empty() || util::IsAbs(path)) continue;
    const std::string clean = util::Clean(path);
    if (clean == ".." || util::HasPrefix(clean, "../")) continue;
    if (util::HasPrefix(status, "A")) {
      if (safeUnder(folder, util::JoinPath({folder, path}))) remove.push_back(path);
    } else {
      write.push_back(path);
    }
  }
  return std::pair{std::move(write), std::move(remove)};
}

util::Result<RestoreResult> Store::restore(const std::string& folder, const std::string& given,
                                           bool dryRun) {
  const std::string id = util::ToLower(util::TrimSpace(given));
  if (id.size() < 7 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
    return util::Error("плохой номер снимка");
  const auto [real, refusal] = check(folder);
  if (!refusal.empty()) return util::Error(refusal);
  Slot& slot = lock(real);
  if (!slot.acquire(std::chrono::seconds(60)))
    return util::Error("снимок занят, попробуйте через минуту");
  Held held{slot};
  const std::string dir = repoDir(real);
  struct ::stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && !repairHead(dir, real) && hasHead(dir))
    return util::Error("хранилище снимков этой папки повреждено");
  if (!hasHead(dir)) return util::Error("снимков этой папки нет");
  const Deadline deadline = Now() + std::chrono::seconds(300);
  const Git g{this, dir, real, ""};
  auto refs = g.refs(deadline);
  if (!refs) return refs.error();
  std::string match;
  for (const Ref& r : *refs) {
    if (!util::HasPrefix(r.commit, id)) continue;
    if (!match.empty() && match != r.commit) return util::Error("номер снимка неоднозначен");
    match = r.commit;
  }
  if (match.empty()) return util::Error("снимок не найден (старые снимки стираются)");
  touch(g);
  const std::string lockFile = util::JoinPath({dir, "index.lock"});

  if (dryRun) {
    ScanResult scan = scanFP(deadline, real);
    if (!scan.reason.empty()) return util::Error(scan.reason);
    forget(real);
    if (auto r = stage(deadline, scan.excluded, g); !r) {
      ::unlink(lockFile.c_str());
      return r.error();
    }
    auto p = plan(deadline, real, match, g);
    if (!p) return p.error();
    return RestoreResult{static_cast<int64_t>(p->first.size()),
                         static_cast<int64_t>(p->second.size()), ""};
  }

  auto undo = take(deadline, "перед откатом к " + match.substr(0, 8), g);
  if (!undo) {
    ::unlink(lockFile.c_str());
    return util::Error("не удалось сохранить текущее состояние перед откатом: " +
                       undo.error().message());
  }
  forget(real);
  auto p = plan(deadline, real, match, g);
  if (!p) return p.error();
  const auto& [write, remove] = *p;

  int64_t removed = 0;
  for (const std::string& rel : remove) {
    const std::string path = util::JoinPath({real, rel});
    if (!safeUnder(real, path) || ::unlink(path.c_str()) != 0) continue;
    ++removed;
    for (std::string up = util::Dir(path); up != real && within(up, real); up = util::Dir(up)) {
      if (::rmdir(up.c_str()) != 0) break;
    }
  }
  if (!write.empty()) {
    if (auto r = g.run(deadline, nullptr, {"read-tree", "--reset", match}); !r) return r.error();
    std::string input;
    for (const std::string& rel : write) input += rel + '\0';
    if (auto r = g.run(deadline, &input, {"checkout-index", "-f", "-q", "-z", "--stdin"}); !r)
      return r.error();
  }
  (void)g.run(deadline, nullptr, {"read-tree", "--reset", match});
  return RestoreResult{static_cast<int64_t>(write.size()), removed, undo->first};
}

void Store::prune(const Git& g, int64_t n) {
  const int64_t keep = Keep > 0 ? Keep : 50;
  if (n <= keep) return;
  const Deadline deadline = Now() + std::chrono::seconds(20);
  auto refs = g.refs(deadline);
  if (!refs || static_cast<int64_t>(refs->size()) <= keep) return;
  const size_t drop = refs->size() - static_cast<size_t>(keep);
  std::string input = "start\n";
  for (size_t i = 0; i < drop; ++i) input += "delete " + (*refs)[i].name + "\n";
  input += "prepare\ncommit\n";
  if (!g.run(deadline, &input, {"update-ref", "--stdin"})) return;

  const std::string file = util::JoinPath({g.dir, "dropped"});
  int64_t count = 0;
  if (auto text = util::ReadFile(file, 64)) {
    const std::string t(util::TrimSpace(*text));
    char* end = nullptr;
    errno = 0;
    const long long v = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
    if (!t.empty() && errno == 0 && end && *end == '\0' && v >= 0 && v < (int64_t{1} << 40))
      count = v;
  }
  count += static_cast<int64_t>(drop);
  const auto writeCount = [&](const std::string& text) {
    util::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                             0600));
    if (fd) (void)util::WriteAll(fd.get(), text);
  };
  if (count < 25) {
    writeCount(std::to_string(count));
    return;
  }
  writeCount("0");
  const std::string key = "gc:" + g.workdir;
  {
    std::lock_guard lk(mu);
    if (gcBusy.contains(key)) return;
    gcBusy[key] = true;
  }
  ++gcStarted;
  background([this, g, key] {
    (void)g.run(Now() + std::chrono::seconds(300), nullptr, {"gc", "--prune=1.hour.ago", "-q"});
    std::lock_guard lk(mu);
    gcBusy.erase(key);
  });
}

void Store::startTrim(const std::string& folder) {
  {
    std::lock_guard lk(mu);
    if (trimming || (trimmed && Now() - *trimmed < std::chrono::seconds(60))) return;
    trimming = true;
  }
  background([this, folder] { trim(folder); });
}

void Store::trim(const std::string& folder) {
  struct Done {
    Store* s;
    ~Done() {
      std::lock_guard lk(s->mu);
      s->trimming = false;
      s->trimmed = s->Now();
    }
  } done{this};
  struct Repo {
    std::string dir;
    int64_t size;
    std::chrono::system_clock::time_point used;
  };
  std::vector<Repo> repos;
  int64_t total = 0;
  {
    std::error_code ec;
    std::filesystem::directory_iterator it(Root, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      struct ::stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      Repo r{it->path().string(), dirSize(it->path().string()), {}};
      for (const char* name : {"used", "HEAD"}) {
        struct ::stat u {};
        if (::stat(util::JoinPath({r.dir, name}).c_str(), &u) == 0) {
          r.used = std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(
                  std::chrono::seconds(u.st_mtim.tv_sec) +
                  std::chrono::nanoseconds(u.st_mtim.tv_nsec)));
          break;
        }
      }
      total += r.size;
      repos.push_back(std::move(r));
    }
  }
  const int64_t budget = MaxTotal > 0 ? MaxTotal : int64_t{2} << 30;
  if (total <= budget) return;
  std::sort(repos.begin(), repos.end(),
            [](const Repo& a, const Repo& b) { return a.used < b.used; });
  const std::string own = repoDir(folder);
  std::error_code ec;
  for (const Repo& r : repos) {
    if (total <= budget) break;
    if (r.dir == own) continue;
    std::string workdir;
    if (auto text = util::ReadFile(util::JoinPath({r.dir, "workdir"}), 1 << 16))
      workdir = std::string(util::TrimSpace(*text));
    if (workdir.empty()) {
      if (std::filesystem::remove_all(r.dir, ec) != static_cast<std::uintmax_t>(-1) && !ec)
        total -= r.size;
      continue;
    }
    Slot& slot = lock(workdir);
    if (!slot.tryAcquire()) continue;
    if (std::filesystem::remove_all(r.dir, ec) != static_cast<std::uintmax_t>(-1) && !ec)
      total -= r.size;
    forget(workdir);
    slot.release();
  }
}

}  // namespace checkpoint
