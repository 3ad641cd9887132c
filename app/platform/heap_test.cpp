#include "platform/heap.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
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

TEST(Heap, WhatAScreenTookFromTheGivenBackHeapCountsAsFreedWhenItGoes) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "glibc's own heap only";
#endif
  {
    const auto first = freeBetweenKept(32u << 20);
  }
  platform::giveBackFreedHeap();
  {
    // A second visit takes the given-back chunks again, is left, then frees them.
    std::vector<std::unique_ptr<char[]>> again;
    for (std::size_t i = 0; i < (32u << 20) / 512; ++i) again.emplace_back(new char[512]);
    platform::giveBackFreedHeapLater(16u << 20);
  }
  EXPECT_TRUE(platform::giveBackFreedHeapIfMuch(16u << 20));
}

// The resident kilobytes of the mappings of files whose path holds `name`.
long residentOf(const std::string& name) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool ours = false;
  long kib = 0;
  while (std::getline(smaps, line)) {
    if (line.find(" r") != std::string::npos && line.find('-') < 16) ours = line.find(name) != std::string::npos;
    else if (ours && line.rfind("Rss:", 0) == 0) kib += std::stol(line.substr(4));
  }
  return kib;
}

// A library's read-only pages, read in, go back; another file's stay; a read reads them again.
TEST(Heap, PagesOutOnlyTheNamedLibrarysReadOnlyMappings) {
  QTemporaryDir dir;
  const std::string lib = dir.filePath(QStringLiteral("libShownOnce.so")).toStdString();
  const std::string other = dir.filePath(QStringLiteral("libKept.so")).toStdString();
  const std::size_t size = 4u << 20;
  std::vector<const volatile char*> maps;
  for (const std::string& path : {lib, other}) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(at, MAP_FAILED);
    maps.push_back(static_cast<const volatile char*>(at));
  }
  const auto touch = [&](const volatile char* m) {
    long sum = 0;
    for (std::size_t i = 0; i < size; i += 4096) sum += m[i];
    return sum;
  };
  EXPECT_EQ(touch(maps[0]) + touch(maps[1]), 2 * long(size / 4096) * 'x');
  ASSERT_GE(residentOf("libShownOnce.so"), 4000);
  const std::size_t asked = platform::pageOutLibrary("libShownOnce");
  if (asked == 0) GTEST_SKIP() << "the kernel pages nothing out on request";
  EXPECT_EQ(asked, size);
  EXPECT_LT(residentOf("libShownOnce.so"), 1024);
  EXPECT_GE(residentOf("libKept.so"), 4000);
  EXPECT_EQ(touch(maps[0]), long(size / 4096) * 'x');
  for (const volatile char* m : maps) munmap(const_cast<char*>(m), size);
}

}  // namespace
