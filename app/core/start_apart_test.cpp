#include "core/start_apart.h"

#include <gtest/gtest.h>

#include <atomic>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace {

// CPUs the process may run on, and those the calling thread may.
int processCpus() {
#ifdef __linux__
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
#else
  return 1;
#endif
}

int myCpus() {
#ifdef __linux__
  cpu_set_t set;
  return ::pthread_getaffinity_np(::pthread_self(), sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
#else
  return 1;
#endif
}

TEST(StartApartTest, RunsOffTheStartersCpuAndJoinsWhenItGoes) {
  std::atomic<int> cpus{0};
  {
    start_apart::Thread t([&] { cpus = myCpus(); });
    EXPECT_TRUE(t.joinable());
  }
  const int all = processCpus();
  EXPECT_EQ(cpus.load(), all > 1 ? all - 1 : all);
}

TEST(StartApartTest, AMovedThreadJoinsOnceAndAReplacedOneFirst) {
  std::atomic<int> runs{0};
  start_apart::Thread first([&] { ++runs; });
  start_apart::Thread second(std::move(first));
  EXPECT_FALSE(first.joinable());
  second = start_apart::Thread([&] { ++runs; });
  second.join();
  EXPECT_FALSE(second.joinable());
  EXPECT_EQ(runs.load(), 2);
  start_apart::Thread none;
  EXPECT_FALSE(none.joinable());
}

}  // namespace
