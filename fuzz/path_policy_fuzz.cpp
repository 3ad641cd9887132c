// The path policy against hostile request paths: the input is a request
// path, a line feed, a glob pattern, a line feed and a name. Every accepted
// path must lie under the shared folder and outside the never-shared
// places, every file opened through the rooted handle must lie under the
// folder, and the kernel's beneath-resolution and the element walk must
// agree on every raw path.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "internal/paths/paths.h"

namespace {

struct Fixture {
  std::string base;
  std::string home;     // the shared folder, also the home folder
  std::string outside;  // beside it, never reachable
  paths::Root root;
};

void MustMake(bool ok) { FUZZ_CHECK(ok); }

void Write(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()));
  ::close(fd);
}

Fixture& Fix() {
  static Fixture* f = [] {
    const char* tmp = ::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/path-policy-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    auto* fx = new Fixture;
    fx->base = paths::Real(tmpl);
    fx->home = fx->base + "/home";
    fx->outside = fx->base + "/outside";
    // The fixture goes when the run ends.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Fix().base, ec);
    });
    for (const std::string& d : {fx->home, fx->outside, fx->home + "/sub", fx->home + "/sub/deep",
                                 fx->home + "/.ssh", fx->home + "/own"})
      MustMake(::mkdir(d.c_str(), 0755) == 0);
    Write(fx->home + "/a.txt", "a");
    Write(fx->home + "/sub/b.txt", "b");
    Write(fx->home + "/.ssh/id_rsa", "key");
    Write(fx->home + "/own/state", "state");
    Write(fx->outside + "/secret.txt", "secret");
    MustMake(::symlink(fx->outside.c_str(), (fx->home + "/abs-out").c_str()) == 0);
    MustMake(::symlink((fx->home + "/sub").c_str(), (fx->home + "/abs-in").c_str()) == 0);
    MustMake(::symlink("../outside", (fx->home + "/rel-out").c_str()) == 0);
    MustMake(::symlink("sub", (fx->home + "/in").c_str()) == 0);
    MustMake(::symlink("sub/deep/../..", (fx->home + "/self").c_str()) == 0);
    MustMake(::symlink("../../outside/secret.txt", (fx->home + "/sub/up").c_str()) == 0);
    MustMake(::symlink("loop", (fx->home + "/loop").c_str()) == 0);
    MustMake(::mkfifo((fx->home + "/fifo").c_str(), 0600) == 0);
    ::setenv("HOME", fx->home.c_str(), 1);
    paths::Protect({fx->home + "/own"});
    auto r = paths::OpenRoot(fx->home);
    FUZZ_CHECK(r.ok());
    fx->root = std::move(*r);
    return fx;
  }();
  return *f;
}

bool Under(std::string_view path, std::string_view root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) &&
                          path[root.size()] == '/');
}

// The opened file lies under the shared folder.
void CheckOpened(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  FUZZ_CHECK(n > 0);
  const std::string_view target(buf, static_cast<size_t>(n));
  if (!Under(target, Fix().home)) {
    std::fprintf(stderr, "escape: opened %.*s\n", static_cast<int>(n), buf);
    std::abort();
  }
}

// The same raw path opened by both resolutions: the same file or the same error.
void CheckBothWays(std::string_view rel, int flags) {
  const paths::Root& root = Fix().root;
  paths::SetWalkOnly(false);
  auto kernel = root.Open(rel, flags);
  paths::SetWalkOnly(true);
  auto walk = root.Open(rel, flags);
  paths::SetWalkOnly(false);
  FUZZ_CHECK(kernel.ok() == walk.ok());
  if (!kernel.ok()) {
    if (kernel.error().code() != walk.error().code())
      std::fprintf(stderr, "openat2: %s, walk: %s\n", kernel.error().message().c_str(),
                   walk.error().message().c_str());
    FUZZ_CHECK(kernel.error().code() == walk.error().code());
    return;
  }
  CheckOpened(kernel->get());
  CheckOpened(walk->get());
  struct stat a, b;
  FUZZ_CHECK(::fstat(kernel->get(), &a) == 0 && ::fstat(walk->get(), &b) == 0);
  FUZZ_CHECK(a.st_dev == b.st_dev && a.st_ino == b.st_ino);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  Fixture& fx = Fix();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string_view path = in.substr(0, nl);
  const std::string_view rest = nl == std::string_view::npos ? "" : in.substr(nl + 1);
  const size_t nl2 = rest.find('\n');
  const std::string_view pattern = rest.substr(0, nl2);
  const std::string_view name = nl2 == std::string_view::npos ? "" : rest.substr(nl2 + 1);

  (void)paths::Match(pattern, name);
  (void)paths::Match(path, name);
  (void)paths::unsafeWindowsName(path);

  CheckBothWays(path, O_RDONLY | O_NONBLOCK);
  CheckBothWays(path, O_PATH | O_NOFOLLOW);

  auto resolved = paths::Resolve(fx.home, path);
  if (!resolved.ok()) return 0;
  FUZZ_CHECK(Under(*resolved, fx.home));
  FUZZ_CHECK(!paths::IsForbidden(*resolved));
  auto rel = paths::Rel(fx.home, *resolved);
  FUZZ_CHECK(rel.ok());
  if (auto fd = paths::OpenRegular(fx.root, *rel, O_RDONLY); fd.ok()) CheckOpened(fd->get());
  CheckBothWays(*rel, O_RDONLY | O_NONBLOCK);
  (void)paths::ReadDir(fx.root, *rel);
  return 0;
}
