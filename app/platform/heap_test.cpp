#include "platform/heap.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Frees about `bytes` in small blocks between blocks that stay, as a left
// view leaves the heap: the freed blocks cannot fold back into its top.
std::vector<std::unique_ptr<char[]>> freeBetweenKept(std::size_t bytes) {
  std::vector<std::unique_ptr<char[]>> made, kept;
  for (std::size_t i = 0; i < bytes / 512; ++i) {
    made.emplace_back(new char[512]);
    made.back()[0] = char(i);
  }
  for (std::size_t i = 0; i < made.size(); i += 16) kept.push_back(std::move(made[i]));
  return kept;
}

TEST(Heap, GivesBackOnlyWhatWasFreedEnough) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "glibc's own heap only";
#endif
  platform::giveBackFreedHeap();
  {
    const auto few = freeBetweenKept(256 << 10);
    EXPECT_FALSE(platform::giveBackFreedHeapIfMuch(16u << 20)) << "a quarter of a megabyte freed is not worth it";
  }
  const auto many = freeBetweenKept(32u << 20);
  EXPECT_TRUE(platform::giveBackFreedHeapIfMuch(16u << 20));
  EXPECT_FALSE(platform::giveBackFreedHeapIfMuch(16u << 20)) << "given back already";
}

}  // namespace
