// A writer killed at any moment leaves the old file or the new one.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "internal/paths/paths.h"
#include "internal/testutil/temp_dir.h"

namespace paths {
namespace {

TEST(WriteFileAtomic, KillNineLeavesOldOrNew) {
  testutil::TempDir dir;
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  { std::ofstream(dir / "f", std::ios::binary) << a; }
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      auto root = OpenRoot(dir.path());
      if (!root) ::_exit(3);
      for (int i = 0;; ++i) {
        if (!WriteFileAtomic(*root, "f", (i % 2) ? a : b, 0644)) ::_exit(4);
        if (i == round) (void)!::write(ready[1], "x", 1);  // killed somewhere in the next writes
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer did not get going";
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    std::ifstream in(dir / "f", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string got = ss.str();
    EXPECT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
  }
}

}  // namespace
}  // namespace paths
