// Access beneath a shared folder through one directory handle.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

#include "internal/paths/paths.h"
#include "internal/util/filepath.h"

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

namespace paths {

namespace {

// The kernel's open_how (first version).
struct OpenHow {
  uint64_t flags;
  uint64_t mode;
  uint64_t resolve;
};
constexpr uint64_t kResolveNoMagicLinks = 0x02;
constexpr uint64_t kResolveBeneath = 0x08;

constexpr int kMaxLinks = 40;
// Directories of a walk kept open; deeper ones are reopened from their names.
constexpr size_t kOpenDirs = 32;

std::atomic<bool> walk_only{false};
std::atomic<size_t> dir_limit{0};
std::atomic<util::Result<std::string> (*)(size_t)> temp_random{nullptr};

// 1 when openat2 works here, 0 when it does not, -1 before the first try.
std::atomic<int> have_openat2{-1};

bool UseOpenat2() {
  if (walk_only.load()) return false;
  int have = have_openat2.load();
  if (have < 0) {
    OpenHow how{O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kResolveBeneath};
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    have = fd >= 0 ? 1 : (errno == ENOSYS || errno == EPERM || errno == E2BIG) ? 0 : 1;
    if (fd >= 0) ::close(static_cast<int>(fd));
    have_openat2.store(have);
  }
  return have == 1;
}

struct Piece {
  std::string name;
  bool linked;  // comes from a link's target
};

// The element walk: every element is looked up in the directory reached so
// far, ".." never climbs above the folder, and a link is followed only when
// its target is relative (it is walked the same way).
class Walker {
 public:
  explicit Walker(int root) : root_(root) {}

  // Puts the elements of `path` in front of those still to walk.
  void Push(std::string_view path, bool linked) {
    std::vector<Piece> pieces;
    size_t i = 0;
    while (i < path.size()) {
      if (path[i] == '/') {
        ++i;
        continue;
      }
      const size_t j = std::min(path.find('/', i), path.size());
      pieces.push_back({std::string(path.substr(i, j - i)), linked});
      i = j;
    }
    // "dir/" names the directory itself.
    if (!path.empty() && path.back() == '/') pieces.push_back({".", linked});
    pending_.insert(pending_.begin(), pieces.begin(), pieces.end());
  }
  void PushFront(Piece p) { pending_.push_front(std::move(p)); }
  bool Done() const { return pending_.empty(); }
  Piece Next() {
    Piece p = std::move(pending_.front());
    pending_.pop_front();
    return p;
  }

  int Dir() const { return dirs_.empty() ? root_ : dirs_.back().fd.get(); }

  // Into the parent; EXDEV at the folder itself.
  int Up() {
    if (dirs_.empty()) return EXDEV;
    dirs_.pop_back();
    if (dirs_.empty() || dirs_.back().fd) return 0;
    // Reopen from the nearest directory still open.
    size_t open = dirs_.size();
    while (open > 0 && !dirs_[open - 1].fd) --open;
    // The levels within reach of the current one are kept open again.
    util::UniqueFd cur;
    for (size_t k = open; k < dirs_.size(); ++k) {
      const int from = k == 0 ? root_ : dirs_[k - 1].fd ? dirs_[k - 1].fd.get() : cur.get();
      util::UniqueFd next(
          ::openat(from, dirs_[k].name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return errno;
      if (k + kOpenDirs >= dirs_.size()) {
        dirs_[k].fd = std::move(next);
      } else {
        cur = std::move(next);
      }
    }
    return 0;
  }

  // Takes an open directory as the next one.
  void Enter(std::string name, util::UniqueFd fd) {
    dirs_.push_back({std::move(name), std::move(fd)});
    if (dirs_.size() > kOpenDirs) dirs_[dirs_.size() - kOpenDirs - 1].fd.reset();
  }

  // Enters the named directory, following a link to one: 0 or an errno.
  int EnterDir(const std::string& name) {
    util::UniqueFd fd(::openat(Dir(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
      Enter(name, std::move(fd));
      return 0;
    }
    const int err = errno;
    if (err == ENOTDIR || err == ELOOP) {
      const int link = Follow(name);
      if (link != EINVAL) return link;
    }
    return err;
  }

  // When the entry is a link, puts its target in front of the elements still
  // to walk: 0; EINVAL when it is no link; EXDEV for an absolute target.
  int Follow(const std::string& name) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(Dir(), name.c_str(), buf, sizeof buf);
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= sizeof buf) return ENAMETOOLONG;
    if (++links_ > kMaxLinks) return ELOOP;
    const std::string_view target(buf, static_cast<size_t>(n));
    if (target.empty()) return ENOENT;
    if (target[0] == '/') return EXDEV;
    Push(target, true);
    return 0;
  }
  // A lookup that raced with a change counts like a link, so it ends.
  bool Retry() { return ++links_ <= kMaxLinks; }

 private:
  struct Level {
    std::string name;
    util::UniqueFd fd;  // closed for levels far above the current one
  };
  int root_;
  std::vector<Level> dirs_;
  std::deque<Piece> pending_;
  int links_ = 0;
};

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

int WalkOpen(int root, std::string_view rel, int flags, mode_t mode) {
  if (util::IsAbs(rel)) {
    errno = EXDEV;
    return -1;
  }
  Walker w(root);
  w.Push(rel.empty() ? "." : rel, false);
  const bool nofollow = (flags & O_NOFOLLOW) || ((flags & O_CREAT) && (flags & O_EXCL));
  while (!w.Done()) {
    Piece p = w.Next();
    const bool last = w.Done();
    int err = 0;
    if (p.name == ".." || p.name == ".") {
      if (p.name == ".." && (err = w.Up()) != 0) {
        errno = err;
        return -1;
      }
      if (!last) continue;
      return ::openat(w.Dir(), ".", flags | O_CLOEXEC, mode);
    }
    if (!last) {
      if ((err = w.EnterDir(p.name)) != 0) {
        errno = err;
        return -1;
      }
      continue;
    }
    if (nofollow) return ::openat(w.Dir(), p.name.c_str(), flags | O_CLOEXEC, mode);
    err = w.Follow(p.name);
    if (err == 0) continue;
    if (err != EINVAL && err != ENOENT) {
      errno = err;
      return -1;
    }
    const int fd = ::openat(w.Dir(), p.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      // Turned into a link meanwhile: look again.
      if (errno == ELOOP && w.Retry()) {
        w.PushFront(std::move(p));
        continue;
      }
      return -1;
    }
    if (flags & O_PATH) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(fd);
        if (!w.Retry()) {
          errno = ELOOP;
          return -1;
        }
        w.PushFront(std::move(p));
        continue;
      }
    }
    return fd;
  }
  errno = ENOENT;
  return -1;
}

int Openat2(int root, std::string_view rel, int flags, mode_t mode) {
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  OpenHow how{static_cast<uint64_t>(flags | O_CLOEXEC),
              (flags & (O_CREAT | O_TMPFILE)) ? static_cast<uint64_t>(mode) : 0,
              kResolveBeneath | kResolveNoMagicLinks};
  for (int i = 0; i < 8; ++i) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with a ".." lookup.
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
  return WalkOpen(root, rel, flags, mode);
}

// Opens `rel` beneath the folder: the descriptor or -1 with errno.
int OpenBeneath(int root, std::string_view rel, int flags, mode_t mode) {
  if (HasNul(rel)) {
    errno = EINVAL;
    return -1;
  }
  // The kernel's own limit, kept by the walk too so both agree.
  if (rel.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (UseOpenat2()) return Openat2(root, rel, flags, mode);
  return WalkOpen(root, rel, flags, mode);
}

// A name split into its folder (opened beneath the root) and its last element.
struct Parent {
  util::UniqueFd dir;
  std::string base;
};
util::Result<Parent> OpenParent(const Root& root, std::string_view op, std::string_view rel,
                                int dir_flags = O_PATH) {
  std::string_view r = rel;
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  const size_t slash = r.rfind('/');
  const std::string dir = slash == std::string_view::npos ? "."
                          : slash == 0                    ? "/"
                                                          : std::string(r.substr(0, slash));
  std::string base(slash == std::string_view::npos ? r : r.substr(slash + 1));
  if (base.empty()) base = ".";
  const int fd = OpenBeneath(root.Fd(), dir, dir_flags | O_DIRECTORY, 0);
  if (fd < 0) return util::SysError(op, rel, errno);
  return Parent{util::UniqueFd(fd), std::move(base)};
}

bool DotName(std::string_view base) { return base == "." || base == ".."; }

}  // namespace

void SetWalkOnly(bool on) { walk_only.store(on); }

void SetDirLimit(size_t n) { dir_limit.store(n); }
void SetTempRandom(util::Result<std::string> (*source)(size_t)) { temp_random = source; }

util::Result<util::UniqueFd> Root::Open(std::string_view rel, int flags, mode_t mode) const {
  const int fd = OpenBeneath(Fd(), rel, flags, mode);
  if (fd < 0) return util::SysError("open", rel, errno);
  return util::UniqueFd(fd);
}

util::Result<struct ::stat> Root::Lstat(std::string_view rel) const {
  auto parent = OpenParent(*this, "lstat", rel);
  if (!parent) return parent.error();
  struct ::stat st;
  if (DotName(parent->base)) {
    // The folder itself or a parent: no link to keep.
    const int fd = OpenBeneath(Fd(), rel, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return util::SysError("lstat", rel, errno);
    util::UniqueFd own(fd);
    if (::fstat(fd, &st) != 0) return util::SysError("lstat", rel, errno);
    return st;
  }
  if (::fstatat(parent->dir.get(), parent->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return util::SysError("lstat", rel, errno);
  return st;
}

util::Result<struct ::stat> Root::Stat(std::string_view rel) const {
  const int fd = OpenBeneath(Fd(), rel, O_PATH, 0);
  if (fd < 0) return util::SysError("stat", rel, errno);
  util::UniqueFd own(fd);
  struct ::stat st;
  if (::fstat(fd, &st) != 0) return util::SysError("stat", rel, errno);
  return st;
}

util::Result<void> Root::MkdirAll(std::string_view rel, mode_t mode) const {
  if (HasNul(rel)) return util::SysError("mkdir", rel, EINVAL);
  if (util::IsAbs(rel)) return util::SysError("mkdir", rel, EXDEV);
  // Element by element at any depth; only the named elements are created,
  // never those of a link's target.
  Walker w(Fd());
  w.Push(rel, false);
  while (!w.Done()) {
    Piece p = w.Next();
    if (p.name == ".") continue;
    if (p.name == "..") {
      if (const int err = w.Up(); err != 0) return util::SysError("mkdir", rel, err);
      continue;
    }
    int made = 0;
    if (!p.linked) made = ::mkdirat(w.Dir(), p.name.c_str(), mode) == 0 ? 0 : errno;
    if (!p.linked && made == 0) {
      // Exactly the mode asked for, whatever the umask.
      util::UniqueFd fd(
          ::openat(w.Dir(), p.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd) {
        ::fchmod(fd.get(), mode);
        w.Enter(p.name, std::move(fd));
        continue;
      }
    }
    if (const int err = w.EnterDir(p.name); err != 0) {
      const bool made_failed = !p.linked && made != 0 && made != EEXIST;
      return util::SysError("mkdir", rel, made_failed && err == ENOENT ? made : err);
    }
  }
  return util::Ok();
}

util::Result<void> Root::Rename(std::string_view from, std::string_view to) const {
  auto src = OpenParent(*this, "rename", from);
  if (!src) return src.error();
  auto dst = OpenParent(*this, "rename", to);
  if (!dst) return dst.error();
  if (DotName(src->base) || DotName(dst->base)) return util::SysError("rename", from, EBUSY);
  if (::renameat(src->dir.get(), src->base.c_str(), dst->dir.get(), dst->base.c_str()) != 0)
    return util::SysError("rename", from, errno);
  return util::Ok();
}

util::Result<void> Root::Remove(std::string_view rel) const {
  auto parent = OpenParent(*this, "remove", rel);
  if (!parent) return parent.error();
  if (DotName(parent->base)) return util::SysError("remove", rel, EINVAL);
  if (::unlinkat(parent->dir.get(), parent->base.c_str(), 0) == 0) return util::Ok();
  const int err = errno;
  if (err == EISDIR || err == EPERM) {
    if (::unlinkat(parent->dir.get(), parent->base.c_str(), AT_REMOVEDIR) == 0) return util::Ok();
    if (errno != ENOTDIR) return util::SysError("remove", rel, errno);
  }
  return util::SysError("remove", rel, err);
}

util::Result<Root> OpenRoot(std::string_view folder) {
  std::string real = Real(folder);
  util::UniqueFd fd(::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return util::SysError("open", real, errno);
  return Root(std::move(fd), std::move(real));
}

util::Result<util::UniqueFd> OpenRegular(const Root& root, std::string_view rel, int flags) {
  auto before = root.Lstat(rel);
  if (!before) return before.error();
  if (!S_ISREG(before->st_mode)) return Refused("not a regular file");
  // Non-blocking, so that a pipe put in its place meanwhile cannot hang the open.
  auto fd = root.Open(rel, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return fd.error();
  struct ::stat st;
  if (::fstat(fd->get(), &st) != 0) return util::SysError("fstat", rel, errno);
  if (!S_ISREG(st.st_mode)) return Refused("not a regular file");
  if (!(flags & O_NONBLOCK)) {
    const int fl = ::fcntl(fd->get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
      return util::SysError("fcntl", rel, errno);
  }
  return fd;
}

util::Result<void> SingleLink(int fd) {
  struct ::stat st;
  if (::fstat(fd, &st) != 0) return util::SysError("fstat", "", errno);
  if (st.st_nlink != 1) return Refused("file has several hard links");
  return util::Ok();
}

util::Result<std::string> ReadFile(const Root& root, std::string_view rel, int64_t limit) {
  auto fd = OpenRegular(root, rel, O_RDONLY);
  if (!fd) return fd.error();
  if (limit >= 0) {
    struct ::stat st;
    if (::fstat(fd->get(), &st) != 0 || st.st_size > limit)
      return Refused("not a file, or larger than the limit");
  }
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::SysError("read", rel, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // A file that grew past the limit while being read.
    if (limit >= 0 && data.size() > static_cast<uint64_t>(limit))
      return Refused("not a file, or larger than the limit");
  }
  return data;
}

util::Result<std::vector<DirEntry>> ReadDir(const Root& root, std::string_view rel, bool* cut) {
  const size_t limit = dir_limit.load() ? dir_limit.load() : kDirEntries;
  if (cut) *cut = false;
  // A heap whose top is the last name kept.
  const auto later = [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; };
  std::string name(rel);
  std::replace(name.begin(), name.end(), '\\', '/');
  name = util::Clean(name);
  auto fd = root.Open(name, O_RDONLY | O_DIRECTORY);
  if (!fd) return fd.error();
  DIR* dir = ::fdopendir(fd->get());
  if (!dir) return util::SysError("readdir", name, errno);
  fd->release();
  std::vector<DirEntry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (!e) {
      err = errno;
      break;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (out.size() == limit) {
      if (cut) *cut = true;
      if (!(n < std::string_view(out.front().Name))) continue;
      std::pop_heap(out.begin(), out.end(), later);
      out.pop_back();
    }
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct ::stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR
                                          : S_ISLNK(st.st_mode) ? DT_LNK
                                                                : DT_UNKNOWN;
    }
    DirEntry entry;
    entry.Name = std::string(n);
    entry.Kind = type == DT_REG   ? DirEntry::Type::kFile
                 : type == DT_DIR ? DirEntry::Type::kDir
                 : type == DT_LNK ? DirEntry::Type::kLink
                                  : DirEntry::Type::kOther;
    out.push_back(std::move(entry));
    std::push_heap(out.begin(), out.end(), later);
  }
  ::closedir(dir);
  if (err != 0) return util::SysError("readdir", name, err);
  std::sort_heap(out.begin(), out.end(), later);
  return out;
}

util::Result<void> WriteFileAtomic(const Root& root, std::string_view rel, std::string_view data,
                                   mode_t perm) {
  if (auto r = unsafeWindowsName(rel); !r) return r;
  if (HasNul(rel)) return Refused("invalid character in a name");
  const std::string name = util::Clean(rel);
  const std::string dir = util::Dir(name);
  const std::string base = util::Base(name);
  if (base == ".." || util::IsAbs(name)) return util::SysError("open", rel, EXDEV);
  if (base == "." || base == "/") return Refused("not a file path");
  if (dir != ".") {
    if (auto r = root.MkdirAll(dir, 0755); !r) return r;
  }
  auto parent = root.Open(dir, O_RDONLY | O_DIRECTORY);
  // A folder that may be searched but not read cannot be flushed either.
  bool flush_dir = true;
  if (!parent && parent.error().Is(std::errc::permission_denied)) {
    parent = root.Open(dir, O_PATH | O_DIRECTORY);
    flush_dir = false;
  }
  if (!parent) return parent.error();
  const int pfd = parent->get();

  mode_t mode = perm & 0777;
  struct ::stat st;
  bool replaces = false;
  if (::fstatat(pfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return Refused("not a file path");
    if (S_ISREG(st.st_mode)) {
      mode = st.st_mode & 0777;
      replaces = true;
    }
  } else if (errno != ENOENT) {
    return util::SysError("lstat", rel, errno);
  }

  // The temporary name must fit the file system's limit on a name.
  constexpr size_t kTempExtra = 1 + 1 + 16 + 4;
  const std::string stem = base.substr(0, std::min(base.size(), NAME_MAX - kTempExtra));
  std::string tmp;
  util::UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    const auto source = temp_random.load();
    auto random = source ? source(8) : util::RandomBytes(8);
    if (!random) return random.error();
    tmp = "." + stem + "." + util::HexLower(*random) + ".tmp";
    fd.reset(::openat(pfd, tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                      0600));
    if (!fd && errno != EEXIST) return util::SysError("open", util::JoinPath({dir, tmp}), errno);
  }
  if (!fd) return util::Error("cannot create a temporary file");

  int err = util::WriteAll(fd.get(), data);
  const char* op = "write";
  // A file replaced by a privileged agent keeps its owner (best effort).
  if (err == 0 && replaces && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    (void)::fchown(fd.get(), st.st_uid, st.st_gid);
  const auto failed = [&](int e, const char* what) {
    err = e;
    op = what;
  };
  if (err == 0 && ::fchmod(fd.get(), mode) != 0) failed(errno, "chmod");
  if (err == 0 && ::fsync(fd.get()) != 0) failed(errno, "sync");
  if (const int closed = fd.reset(); err == 0 && closed != 0) failed(closed, "close");
  if (err == 0 && ::renameat(pfd, tmp.c_str(), pfd, base.c_str()) != 0) failed(errno, "rename");
  if (err != 0) {
    ::unlinkat(pfd, tmp.c_str(), 0);
    return util::SysError(op, rel, err);
  }
  if (flush_dir) ::fsync(pfd);
  return util::Ok();
}

}  // namespace paths
