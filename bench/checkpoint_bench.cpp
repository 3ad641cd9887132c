// The snapshot of an unchanged 20,000-file folder against `git status
// --porcelain` of the same tree in a plain repository, in the same run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/checkpoint/checkpoint.h"
#include "internal/proc/proc.h"
#include "internal/testutil/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool git(const std::string& dir, std::vector<std::string> args) {
  proc::Cmd cmd;
  cmd.Args = {"git", "-c", "core.fsmonitor=false", "-c", "gc.auto=0"};
  for (auto& a : args) cmd.Args.push_back(std::move(a));
  cmd.Dir = dir;
  if (!cmd.Start() || !cmd.Wait()) return false;
  return proc::ExitCode(cmd) == 0;
}

}  // namespace

int main() {
  testutil::TempDir tree, state;
  // 200 folders of 100 files each, all written well before the scans.
  const timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
  for (int d = 0; d < 200; ++d) {
    const std::string dir = tree / ("d" + std::to_string(d));
    ::mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 100; ++f) {
      const std::string path = dir + "/f" + std::to_string(f) + ".txt";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return 1;
      const std::string data = "file " + std::to_string(d * 100 + f) + "\n";
      if (::write(fd, data.data(), data.size()) < 0) return 1;
      ::futimens(fd, old);
      ::close(fd);
    }
  }
  // The plain repository of the same tree, everything committed.
  if (!git(tree.path(), {"init", "-q"}) || !git(tree.path(), {"add", "-A"}) ||
      !git(tree.path(), {"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m", "b"})) {
    std::fprintf(stderr, "git failed\n");
    return 1;
  }

  checkpoint::Store store(state / "checkpoints");
  store.Budget = std::chrono::seconds(60);
  const auto first = store.Snapshot(tree.path(), "bench");
  if (first.id.empty()) {
    std::fprintf(stderr, "snapshot skipped: %s\n", first.skipped.c_str());
    return 1;
  }
  constexpr int kRounds = 15;
  std::vector<double> snap, status;
  for (int i = 0; i < kRounds; ++i) {
    auto t = Clock::now();
    const auto s = store.Snapshot(tree.path(), "bench");
    snap.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    if (s.id != first.id || s.created) {
      std::fprintf(stderr, "the unchanged folder gave a new snapshot\n");
      return 1;
    }
    t = Clock::now();
    if (!git(tree.path(), {"status", "--porcelain"})) return 1;
    status.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  const double a = medianMs(snap), b = medianMs(status);
  std::printf("unchanged snapshot, 20000 files: %.2f ms (median of %d)\n", a, kRounds);
  std::printf("git status --porcelain, same tree: %.2f ms (median of %d)\n", b, kRounds);
  const double ratio = b > 0 ? a / b : 0;
  std::printf("RATIO checkpoint-snapshot/git-status %.2f (target <= 1.00) %s\n", ratio,
              ratio > 0 && ratio <= 1.0 ? "PASS" : "MISS");
  store.WaitIdle();
  return 0;
}
