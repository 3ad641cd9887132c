#include "platform/heap.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mapped_file.h"
#include "run_task.h"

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

// What runs before a later give-back gets the mark of the last ask, and
// goes with its owner.
TEST(Heap, ForgettersRunWithTheLastAsksMarkWhileTheirOwnerLives) {
  // The one without an owner stays for the process: it holds its record.
  const auto forever = std::make_shared<std::vector<std::uint64_t>>();
  std::vector<std::uint64_t> owned;
  platform::forgetOnLeaving(nullptr, [forever](std::uint64_t mark) { forever->push_back(mark); });
  auto owner = std::make_unique<QObject>();
  platform::forgetOnLeaving(owner.get(), [&](std::uint64_t mark) { owned.push_back(mark); });
  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  const std::uint64_t last = platform::leavingMark();
  ASSERT_TRUE(vtest::spinUntil([&] { return !forever->empty(); }));
  EXPECT_EQ(*forever, std::vector<std::uint64_t>{last});
  EXPECT_EQ(owned, std::vector<std::uint64_t>{last});
  owner.reset();
  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  ASSERT_TRUE(vtest::spinUntil([&] { return forever->size() == 2; }));
  EXPECT_EQ(owned.size(), 1u);
}

// A library's read-only pages, read in, go back; another file's stay; a read reads them again.
TEST(Heap, PagesOutOnlyTheNamedLibrarysReadOnlyMappings) {
  QTemporaryDir dir;
  const std::size_t size = 4u << 20;
  const vtest::MappedFile lib(dir.filePath(QStringLiteral("libShownOnce.so")).toStdString(), size);
  const vtest::MappedFile other(dir.filePath(QStringLiteral("libKept.so")).toStdString(), size);
  ASSERT_TRUE(lib.mapped() && other.mapped());
  EXPECT_EQ(lib.touch() + other.touch(), 2 * lib.pages() * 'x');
  ASSERT_GE(vtest::residentOf("libShownOnce.so"), 4000);
  const std::size_t asked = platform::pageOutLibrary("libShownOnce");
  EXPECT_EQ(asked, size);
  EXPECT_LT(vtest::residentOf("libShownOnce.so"), 1024);
  EXPECT_GE(vtest::residentOf("libKept.so"), 4000);
  EXPECT_EQ(lib.touch(), lib.pages() * 'x');
}

// Pages another process maps too are let go of (they stay resident for it);
// a page this process wrote, as the loader writes relocated data, stays with
// what was written.
TEST(Heap, LetsGoOfSharedPagesAndKeepsWrittenOnes) {
  QTemporaryDir dir;
  const std::size_t size = 4u << 20;
  const vtest::MappedFile lib(dir.filePath(QStringLiteral("libSharedOnce.so")).toStdString(), size);
  ASSERT_TRUE(lib.mapped());
  ASSERT_TRUE(lib.writePage(3, 'y'));
  lib.touch();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Maps the file's pages in a second process until it is killed.
    volatile long sum = lib.touch();
    (void)sum;
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> reaped(&child, [](const pid_t* pid) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  });
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_GE(vtest::residentOf("libSharedOnce.so"), 4000);
  const std::size_t asked = platform::pageOutLibrary("libSharedOnce");
  const long left = vtest::residentOf("libSharedOnce.so");
  EXPECT_EQ(asked, size - 4096);
  EXPECT_LE(left, 64);
  EXPECT_EQ(lib.at(3 * 4096), 'y');
  EXPECT_EQ(lib.at(3 * 4096 + 4095), 'y');
  EXPECT_EQ(lib.at(2 * 4096), 'x');
  EXPECT_EQ(lib.at(4 * 4096), 'x');
}

// The libraries mapped since a mark are listed by whole path and paged out; those before stay.
TEST(Heap, PagesOutTheLibrariesMappedSinceAMark) {
  QTemporaryDir dir;
  const std::size_t size = 4u << 20;
  const vtest::MappedFile kept(dir.filePath(QStringLiteral("libBefore.so")).toStdString(), size);
  const std::vector<std::string> before = platform::mappedLibraries();
  ASSERT_TRUE(std::is_sorted(before.begin(), before.end()));
  const std::string path = dir.filePath(QStringLiteral("libCameSince.so")).toStdString();
  const vtest::MappedFile came(path, size);
  ASSERT_TRUE(kept.mapped() && came.mapped());
  kept.touch();
  came.touch();
  const std::vector<std::string> now = platform::mappedLibraries();
  std::vector<std::string> since;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(since));
  ASSERT_EQ(since, std::vector<std::string>{path});
  const std::size_t asked = platform::pageOutLibraries(since);
  EXPECT_EQ(asked, size);
  EXPECT_LT(vtest::residentOf("libCameSince.so"), 1024);
  EXPECT_GE(vtest::residentOf("libBefore.so"), 4000);
  EXPECT_EQ(platform::pageOutLibraries({}), 0u);
}

}  // namespace
