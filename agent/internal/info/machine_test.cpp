#include "internal/info/machine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/testutil/temp_dir.h"

namespace info {
namespace {

using namespace std::chrono_literals;

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// A shell script standing in for a program.
void Script(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(LookPath, FindsOnlyExecutableFiles) {
  testutil::TempDir dir;
  Script(dir / "a/tool", "true");
  WriteFile(dir / "a/plain", "", 0644);
  std::filesystem::create_directories(dir / "a/folder");
  Script(dir / "b/folder", "true");
  Script(dir / "b/plain", "true");
  std::filesystem::create_symlink(dir / "a/tool", dir / "b/linked");
  const EnvList env = {"PATH=::" + (dir / "a") + ":" + (dir / "b") + "/"};

  EXPECT_EQ(LookPath("tool", env), dir / "a/tool");
  EXPECT_EQ(LookPath("plain", env), dir / "b/plain");    // the first one is not executable
  EXPECT_EQ(LookPath("folder", env), dir / "b/folder");  // a folder is passed over
  EXPECT_EQ(LookPath("linked", env), dir / "b/linked");  // links are followed
  EXPECT_EQ(LookPath("missing", env), "");
  EXPECT_EQ(LookPath("", env), "");
  EXPECT_EQ(LookPath("tool", {}), "");
  // A name with "/" is taken as it is.
  EXPECT_EQ(LookPath(dir / "a/tool", {}), dir / "a/tool");
  EXPECT_EQ(LookPath(dir / "a/plain", env), "");
  EXPECT_EQ(LookPath(dir / "a/folder", env), "");
}

TEST(RunText, CombinesOutputWhateverTheExitCode) {
  EXPECT_EQ(RunText({"/bin/sh", "-c", "echo out; echo err >&2; printf 'x\\377'; exit 3"},
                    std::nullopt, 10s),
            "out\nerr\nx\xEF\xBF\xBD");
  EXPECT_EQ(RunText({"/no/such/program"}, std::nullopt, 10s), "");
  // The program is found on the given PATH, not the agent's.
  testutil::TempDir dir;
  Script(dir / "hello", "echo \"hi $GREETING\"");
  EXPECT_EQ(RunText({"hello"}, EnvList{"PATH=" + dir.path(), "GREETING=there"}, 10s), "hi there\n");
  EXPECT_EQ(RunText({"hello"}, EnvList{"PATH=/nowhere"}, 10s), "");
}

TEST(RunText, KillsTheTreeAtTheLimit) {
  testutil::TempDir dir;
  const std::string cmd = "sleep 600 & echo $! > " + (dir / "child") + "; echo $$ > " +
                          (dir / "self") + "; echo started; wait";
  EXPECT_EQ(RunText({"/bin/sh", "-c", cmd}, std::nullopt, 2s), "");
  const pid_t self = std::atoi(Slurp(dir / "self").c_str());
  const pid_t child = std::atoi(Slurp(dir / "child").c_str());
  ASSERT_GT(self, 4);
  ASSERT_GT(child, 4);
  EXPECT_TRUE(Gone(self));
  // The killed grandchild is reaped by init; wait for that.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!Gone(child) && std::chrono::steady_clock::now() < end) usleep(2000);
  EXPECT_TRUE(Gone(child));
}

TEST(RunText, DoesNotWaitForAPipeHeldAfterTheEnd) {
  // The program ends but leaves a child holding the output open.
  // Waiting for the pipe's end would bring "late".
  testutil::TempDir dir;
  const std::string out =
      RunText({"/bin/sh", "-c", "echo early; (sleep 30; echo late) & echo $! > " + (dir / "bg")},
              std::nullopt, 60s);
  EXPECT_EQ(out, "early\n");
  ::kill(std::atoi(Slurp(dir / "bg").c_str()), SIGKILL);
}

TEST(Apps, ProbesTheToolsOnThePath) {
  testutil::TempDir dir;
  Script(dir / "bin/git", "echo 'git version 2.39.5'");
  Script(dir / "bin/nvcc", "echo 'Cuda compilation tools, release 12.4, V12.4.131'");
  Script(dir / "bin/python3", "echo 'no version here'");
  Script(dir / "bin/pwsh", "[ \"$3\" = '$PSVersionTable.PSVersion.ToString()' ] && echo ' 7.4.1 '");
  Script(dir / "bin/winget", "echo v1.7.1");
  WriteFile(dir / "bin/node", "#!/bin/sh\necho v20.1.0\n", 0644);  // not executable
  const EnvList env = {"PATH=" + (dir / "bin")};
  const std::map<std::string, std::string> want = {
      {"cuda", "12.4"}, {"git", "2.39.5"}, {"powershell", "7.4.1"}, {"winget", "1.7.1"}};
  EXPECT_EQ(Apps(env), want);
}

TEST(Apps, CudaFromNvidiaSmiWins) {
  testutil::TempDir dir;
  Script(dir / "bin/nvidia-smi",
         "echo '| NVIDIA-SMI 550.54  Driver Version: 550.54  CUDA Version: 12.6 |'");
  Script(dir / "bin/nvcc", "echo 'release 12.4'");
  const std::map<std::string, std::string> want = {{"cuda", "12.6"}};
  EXPECT_EQ(Apps({"PATH=" + (dir / "bin")}), want);
}

TEST(Machine, HoldsTheFixedFacts) {
  testutil::TempDir dir;
  const Json facts = Machine({"PATH=" + dir.path(), "SHELL=/usr/bin/zsh"}, "box");
  std::vector<std::string> keys;
  for (const auto& [k, v] : facts.items()) keys.push_back(k);
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "arch");
  EXPECT_EQ(keys[1], "cpus");
  EXPECT_EQ(keys[2], "shell");
  EXPECT_EQ(facts["shell"], "zsh");
  EXPECT_GE(facts["cpus"].get<int64_t>(), 1);
  EXPECT_EQ(facts["apps"], Json::object());
  EXPECT_EQ(facts["os"], "linux");
  ASSERT_TRUE(facts["os_version"].is_string());
  EXPECT_FALSE(facts["os_version"].get<std::string>().empty());
  if (facts.contains("memory_gb")) {
    EXPECT_GT(facts["memory_gb"].get<int64_t>(), 0);
  }
  EXPECT_EQ(facts["name"], "box");
  EXPECT_EQ(keys.back(), "name");
  EXPECT_FALSE(Machine({"PATH=" + dir.path()}, "").contains("name"));
}

TEST(LoginEnv, MergesTheLoginShellsPath) {
  testutil::TempDir dir;
  // A login shell whose profile prints a line and sets its own PATH.
  Script(dir / "login",
         "[ \"$1\" = -l ] || exit 1\nshift\necho 'Welcome!'\n"
         "PATH=/login/a:/usr/bin:/login/a/\nexport PATH\nexec /bin/sh \"$@\"");
  const EnvList env = {"SHELL=" + (dir / "login"), "VELMORA_TOKEN=x",
                       "PATH=/usr/bin/:/given/b::/given/b", "HOME=" + dir.path()};
  const EnvList got = LoginEnv(env);
  EXPECT_EQ(got, (EnvList{"SHELL=" + (dir / "login"), "HOME=" + dir.path(),
                          "PATH=/login/a:/usr/bin:/given/b", "PYTHONIOENCODING=utf-8"}));

  // A login shell that does not run leaves the given PATH, cleaned; a set
  // encoding stays.
  const EnvList plain =
      LoginEnv(EnvList{"SHELL=/no/such/shell", "PATH=/x:/x/:/y", "PYTHONIOENCODING=latin-1"});
  EXPECT_EQ(plain, (EnvList{"SHELL=/no/such/shell", "PYTHONIOENCODING=latin-1", "PATH=/x:/y"}));
}

}  // namespace
}  // namespace info
