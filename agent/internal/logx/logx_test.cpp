#include "internal/logx/logx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/testutil/temp_dir.h"
#include "internal/util/format.h"

namespace logx {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::tm Tm(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(LogLine, Format) {
  struct Case {
    std::tm t;
    int ms;
    Level level;
    std::string msg;
    std::string want;
  } cases[] = {
      {Tm(2024, 3, 7, 9, 5, 1), 7, Level::kInfo, "connected to wss://h (device d)",
       "2024-03-07 09:05:01,007 INFO connected to wss://h (device d)\n"},
      {Tm(1999, 12, 31, 23, 59, 59), 999, Level::kWarning, "grant files: x",
       "1999-12-31 23:59:59,999 WARNING grant files: x\n"},
      {Tm(2025, 1, 1, 0, 0, 0), 0, Level::kError,
       "security: unsigned tampering of grants.json ignored",
       "2025-01-01 00:00:00,000 ERROR security: unsigned tampering of grants.json ignored\n"},
      {Tm(2025, 1, 1, 0, 0, 0), 50, Level::kInfo, "two\nlines",
       "2025-01-01 00:00:00,050 INFO two\nlines\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLine(c.t, c.ms, c.level, c.msg), c.want) << c.msg;
}

TEST(Logger, StampsLocalTimeAndFormatsArguments) {
  testutil::TempDir dir;
  Logger log;
  ASSERT_TRUE(log.ToFile(dir / "logs/agent.log"));
  const std::time_t before = std::time(nullptr);
  log.Write(Level::kError,
            util::Format("the server refused the token (HTTP %d): %s", 401, "revoked?"));
  const std::string text = ReadText(dir / "logs/agent.log");
  const std::regex line(R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}),\d{3} ERROR )"
                        R"(the server refused the token \(HTTP 401\): revoked\?\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;
  std::tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(std::stoi(m[1]), local.tm_year + 1900);
  EXPECT_EQ(std::stoi(m[4]), local.tm_hour);

  struct stat st;
  ASSERT_EQ(::stat((dir / "logs/agent.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Logger, WritesToTheFallbackUntilToFile) {
  testutil::TempDir dir;
  const int fd = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    Logger log(fd);
    log.Write(Level::kInfo, "early");
    ASSERT_TRUE(log.ToFile(dir / "agent.log"));
    log.Write(Level::kInfo, "late");
    // A folder that cannot be made leaves the log where it was.
    std::ofstream(dir / "blocker") << "x";
    EXPECT_FALSE(log.ToFile(dir / "blocker/agent.log"));
    log.Write(Level::kInfo, "still");
  }
  ::close(fd);
  const std::string early = ReadText(dir / "stderr");
  EXPECT_NE(early.find(" INFO early\n"), std::string::npos);
  EXPECT_EQ(early.find("late"), std::string::npos);
  const std::string file = ReadText(dir / "agent.log");
  EXPECT_NE(file.find(" INFO late\n"), std::string::npos);
  EXPECT_NE(file.find(" INFO still\n"), std::string::npos);
}

TEST(Logger, AppendsToAnExistingFile) {
  testutil::TempDir dir;
  std::ofstream(dir / "agent.log") << "old line\n";
  Logger log;
  ASSERT_TRUE(log.ToFile(dir / "agent.log"));
  log.Write(Level::kInfo, "new");
  EXPECT_EQ(ReadText(dir / "agent.log").rfind("old line\n", 0), 0u);
  EXPECT_EQ(Size(dir / "agent.log"), static_cast<int64_t>(ReadText(dir / "agent.log").size()));
  EXPECT_EQ(Size(dir / "missing"), 0);
}

TEST(Rotation, RotatesBeforeTheLineThatWouldPassTheLimit) {
  testutil::TempDir dir;
  const std::string path = dir / "agent.log";
  { std::ofstream f(path); }
  fs::resize_file(path, 5'242'000);
  Logger log;
  ASSERT_TRUE(log.ToFile(path));
  const std::string message(1000 - 30, 'x');  // stamp, level and line feed: 1,000 bytes
  log.Write(Level::kInfo, message);
  EXPECT_EQ(Size(path + ".1"), 5'242'000);
  EXPECT_EQ(Size(path), 1000);
  EXPECT_EQ(ReadText(path).substr(24, 5), "INFO ");

  // A line of exactly the rest of the limit still fits.
  log.Write(Level::kInfo, std::string(kRotateBytes - 1000 - 30, 'y'));
  EXPECT_EQ(Size(path), kRotateBytes);
  EXPECT_FALSE(fs::exists(path + ".2"));
}

TEST(Rotation, AnOverlongLineGoesWholeIntoAFreshFile) {
  testutil::TempDir dir;
  const std::string path = dir / "agent.log";
  Logger log;
  ASSERT_TRUE(log.ToFile(path));
  log.Write(Level::kInfo, "first");
  const std::string huge(kRotateBytes + 10, 'z');
  log.Write(Level::kWarning, huge);
  EXPECT_EQ(Size(path), static_cast<int64_t>(huge.size() + 33));
  EXPECT_NE(ReadText(path + ".1").find("first"), std::string::npos);
  log.Write(Level::kInfo, "after");
  EXPECT_NE(ReadText(path).find("after"), std::string::npos);
  EXPECT_NE(ReadText(path + ".1").find("zzz"), std::string::npos);
}

TEST(Rotation, KeepsThreeOldCopiesNewestFirst) {
  testutil::TempDir dir;
  const std::string path = dir / "agent.log";
  Logger log(2, 100);  // a small limit: every line of 60 bytes rotates
  ASSERT_TRUE(log.ToFile(path));
  for (int i = 0; i < 5; ++i)
    log.Write(Level::kInfo, util::Format("line %d %s", i, std::string(20, '.')));
  // Five lines, four rotations: the current file and three copies.
  EXPECT_NE(ReadText(path).find("line 4"), std::string::npos);
  EXPECT_NE(ReadText(path + ".1").find("line 3"), std::string::npos);
  EXPECT_NE(ReadText(path + ".2").find("line 2"), std::string::npos);
  EXPECT_NE(ReadText(path + ".3").find("line 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(path + ".4"));
  for (const char* s : {"", ".1", ".2", ".3"}) {
    struct stat st;
    ASSERT_EQ(::stat((path + s).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << s;
  }
}

TEST(Rotation, FallsBackWhenTheNewFileCannotBeMade) {
  testutil::TempDir dir;
  const int fd = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string path = dir / "logs/agent.log";
  {
    Logger log(fd, 100);
    ASSERT_TRUE(log.ToFile(path));
    log.Write(Level::kInfo, std::string(50, 'a'));
    // The folder is gone: the renames fail and the new file cannot be made.
    fs::remove_all(dir / "logs");
    log.Write(Level::kInfo, std::string(60, 'b'));
    fs::create_directories(dir / "logs");
    log.Write(Level::kInfo, std::string(60, 'c'));  // no rotation any more
  }
  ::close(fd);
  const std::string fallback = ReadText(dir / "stderr");
  EXPECT_NE(fallback.find(std::string(60, 'b')), std::string::npos);
  EXPECT_NE(fallback.find(std::string(60, 'c')), std::string::npos);
  EXPECT_FALSE(fs::exists(path));
}

// Only a regular file that the path names is renamed aside: a FIFO (or a
// device such as /dev/null) and a link are written in place, and a folder
// where a copy would go stops the rotation without losing a line.
TEST(Rotation, OnlyARegularFileIsRenamed) {
  testutil::TempDir dir;
  const std::string fifo = dir / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    Logger log(2, 100);
    ASSERT_TRUE(log.ToFile(fifo));
    for (int i = 0; i < 3; ++i) log.Write(Level::kInfo, util::Format("fifo %d %s", i, std::string(40, '.')));
  }
  char buffer[4096];
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(buffer, size_t(got)).find("fifo 2"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(fifo + ".1"));

  const std::string real = dir / "real.log";
  const std::string link = dir / "link.log";
  fs::create_symlink(real, link);
  {
    Logger log(2, 100);
    ASSERT_TRUE(log.ToFile(link));
    for (int i = 0; i < 3; ++i) log.Write(Level::kInfo, util::Format("link %d %s", i, std::string(40, '.')));
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(link + ".1"));
  EXPECT_NE(ReadText(real).find("link 0"), std::string::npos);
  EXPECT_NE(ReadText(real).find("link 2"), std::string::npos);

  const std::string path = dir / "agent.log";
  fs::create_directories(path + ".1");
  {
    Logger log(2, 100);
    ASSERT_TRUE(log.ToFile(path));
    for (int i = 0; i < 3; ++i) log.Write(Level::kInfo, util::Format("dir %d %s", i, std::string(40, '.')));
  }
  EXPECT_TRUE(fs::is_directory(path + ".1"));
  for (int i = 0; i < 3; ++i) EXPECT_NE(ReadText(path).find(util::Format("dir %d", i)), std::string::npos) << i;
}

TEST(Logger, ConcurrentLinesStayWhole) {
  testutil::TempDir dir;
  const std::string path = dir / "agent.log";
  Logger log(2, 20'000);
  ASSERT_TRUE(log.ToFile(path));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i)
        log.Write(Level::kInfo, util::Format("t%d-%d %s", t, i, std::string(40, 'q')));
    });
  }
  for (auto& th : threads) th.join();
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO t\d-\d+ q{40})");
  size_t total = 0;
  for (const char* s : {"", ".1", ".2", ".3"}) {
    std::istringstream in(ReadText(path + s));
    for (std::string l; std::getline(in, l); ++total) ASSERT_TRUE(std::regex_match(l, line)) << l;
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace logx
