// The grants' runner of outside commands: /bin/true 500 times with its
// output collected, beside the floor of posix_spawn and waitpid of the same
// program in the same process. The medians of five runs of each in turns.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>

#include "bench_report.h"
#include "internal/grants/grants.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 500;

void BM_ExecRunner(benchmark::State& state) {
  const grants::Cmd cmd{"/bin/true", {}, "", false, 10s};
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      if (!grants::ExecRunner({}, cmd).ok()) {
        state.SkipWithError("/bin/true failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
}
BENCHMARK(BM_ExecRunner)->Unit(benchmark::kMillisecond);

void BM_PosixSpawn(benchmark::State& state) {
  char prog[] = "/bin/true";
  char* argv[] = {prog, nullptr};
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      pid_t pid = 0;
      int status = 0;
      if (::posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) != 0 ||
          ::waitpid(pid, &status, 0) != pid || status != 0) {
        state.SkipWithError("/bin/true failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
}
BENCHMARK(BM_PosixSpawn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return runInTurnsAndReport(argc, argv, 5, [](const KeepingReporter& r) {
    const auto runner = medianOf(r, "BM_ExecRunner");
    const auto spawn = medianOf(r, "BM_PosixSpawn");
    std::printf("runner: %.1f ms per 500, posix_spawn+waitpid: %.1f ms per 500\n", runner.realTime,
                spawn.realTime);
    reportRatio("grants-runner/spawn", runner.realTime, spawn.realTime, Want::AtMost, 1.5);
  });
}
