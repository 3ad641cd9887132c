#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/config/config.h"
#include "internal/testutil/temp_dir.h"

namespace config {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs the test body with the umask set, and puts the old one back.
class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(WriteSecret, ModesDoNotDependOnTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0277}}) {
    testutil::TempDir dir;
    Umask umask(mask);
    const std::string path = dir / "a/b/secret";
    ASSERT_TRUE(WriteSecret(path, "s3cret")) << mask;
    EXPECT_EQ(ReadText(path), "s3cret");
    EXPECT_EQ(Mode(path), 0600u) << mask;
    EXPECT_EQ(Mode(dir / "a/b"), 0700u) << mask;
    EXPECT_EQ(Mode(dir / "a"), 0700u) << mask;
    EXPECT_FALSE(fs::exists(path + ".tmp"));
  }
}

TEST(WriteSecret, RestrictsAnOpenFolderAndReplacesTheFile) {
  testutil::TempDir dir;
  Umask umask(0);
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  const std::string path = dir / "open/f";
  { std::ofstream(path) << "old"; }
  ::chmod(path.c_str(), 0644);
  std::ofstream(path + ".tmp") << "left over";
  ASSERT_TRUE(WriteSecret(path, "new"));
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(dir / "open"), 0700u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WriteSecret, FailuresKeepTheOldContent) {
  testutil::TempDir dir;
  const std::string path = dir / "f";
  ASSERT_TRUE(WriteSecret(path, "old"));

  // A left-over temporary name that cannot be removed ends the write.
  fs::create_directories(path + ".tmp/inside");
  auto blocked = WriteSecret(path, "new");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find(path + ".tmp"), std::string::npos);
  EXPECT_EQ(ReadText(path), "old");
  fs::remove_all(path + ".tmp");

  // A rename that fails (a folder with content at the target) removes the temporary file.
  const std::string target = dir / "d";
  fs::create_directories(target + "/x");
  auto rename = WriteSecret(target, "new");
  ASSERT_FALSE(rename);
  EXPECT_NE(rename.error().message().find("rename"), std::string::npos) << rename.error().message();
  EXPECT_TRUE(fs::is_directory(target + "/x"));
  EXPECT_FALSE(fs::exists(target + ".tmp"));

  // A file in the place of the folder.
  EXPECT_FALSE(WriteSecret(path + "/below", "x"));
  EXPECT_EQ(ReadText(path), "old");
}

TEST(WriteSecret, AFailedWriteRemovesTheTemporaryFile) {
  testutil::TempDir dir;
  const std::string path = dir / "f";
  ASSERT_TRUE(WriteSecret(path, "old"));
  // In a child with a file size limit of 4 bytes, so that the write itself fails.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool failed = !WriteSecret(path, "much longer than four bytes");
    ::_exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  EXPECT_EQ(ReadText(path), "old");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
}  // namespace config
