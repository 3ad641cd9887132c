#include "internal/lock/lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "internal/testutil/temp_dir.h"

namespace lock {
namespace {

// A second process that takes the lock, reports, and holds it until told to go.
class Holding {
 public:
  explicit Holding(const std::string& path) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      auto held = Acquire(path);
      const char ok = held ? 'y' : 'n';
      [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
      char c;
      [[maybe_unused]] ssize_t r = ::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char ok = 0;
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    acquired_ = ok == 'y';
  }
  ~Holding() { Stop(); }

  // Lets the child end and waits for it.
  void Stop() {
    if (go_ < 0) return;
    ::close(go_);
    go_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool acquired() const { return acquired_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool acquired_ = false;
};

TEST(Lock, ASecondProcessIsRefusedAndCanReadTheHolder) {
  testutil::TempDir dir;
  const std::string path = dir / "state/agent.lock";
  EXPECT_TRUE(Free(path));  // no file: free

  Holding other(path);
  ASSERT_TRUE(other.acquired());
  EXPECT_FALSE(Free(path));
  EXPECT_EQ(Holder(path), other.pid());

  auto mine = Acquire(path);
  ASSERT_FALSE(mine);
  EXPECT_TRUE(mine.error().Is(Errc::kHeld));
  EXPECT_EQ(mine.error().message(), "another Velmora Agent is running with these settings");
  EXPECT_FALSE(Free(path));  // testing did not free the other's lock

  other.Stop();  // the lock ends with its process
  EXPECT_TRUE(Free(path));
  auto taken = Acquire(path);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(Holder(path), ::getpid());

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Lock, ReleaseFreesAndTheFileStays) {
  testutil::TempDir dir;
  const std::string path = dir / "agent.lock";
  auto held = Acquire(path);
  ASSERT_TRUE(held);
  // The same process cannot take it twice either.
  EXPECT_TRUE(Acquire(path).error().Is(Errc::kHeld));
  Holding other(path);
  EXPECT_FALSE(other.acquired());
  other.Stop();

  (*held)();
  EXPECT_TRUE(Free(path));
  EXPECT_EQ(Holder(path), ::getpid());  // the id stays behind
  {
    Holding again(path);
    EXPECT_TRUE(again.acquired());
  }
  // A dropped Release frees the lock too.
  {
    auto scoped = Acquire(path);
    ASSERT_TRUE(scoped);
  }
  EXPECT_TRUE(Free(path));
}

TEST(Lock, HolderReadsTheNumber) {
  testutil::TempDir dir;
  struct Case {
    const char* content;
    int want;
  } cases[] = {{"12345\n", 12345}, {"", 0}, {"abc\n", 0}, {"12 34\n", 0}, {" 77 ", 77}};
  for (const Case& c : cases) {
    std::ofstream(dir / "agent.lock") << c.content;
    EXPECT_EQ(Holder(dir / "agent.lock"), c.want) << c.content;
  }
  EXPECT_EQ(Holder(dir / "missing"), 0);
}

TEST(Lock, AFolderInTheWayFails) {
  testutil::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto got = Acquire(dir / "file/agent.lock");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(Errc::kHeld));
  EXPECT_FALSE(Free(dir / "file/agent.lock"));  // cannot be opened: not free
}

}  // namespace
}  // namespace lock
