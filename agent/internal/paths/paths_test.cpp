#include "internal/paths/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "internal/testutil/temp_dir.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

TEST(Real, ExpandsResolvesAndKeepsMissingTail) {
  testutil::TempHome home;
  const std::string h = home.path();
  fs::create_directories(h + "/real/sub");
  fs::create_directory_symlink(h + "/real", h + "/link");

  EXPECT_EQ(Real("~"), h);
  EXPECT_EQ(Real("~/link/sub"), h + "/real/sub");
  EXPECT_EQ(Real("~/link/missing/deeper/.."), h + "/real/missing");
  EXPECT_EQ(Real("~/link//./sub/"), h + "/real/sub");
  EXPECT_EQ(Real("~user"), fs::current_path().string() + "/~user");  // not the home form
  EXPECT_EQ(Real("/no-such-root-dir/a"), "/no-such-root-dir/a");
  // A relative path is taken against the working folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(h + "/link");
  EXPECT_EQ(Real("sub/x"), h + "/real/sub/x");
  fs::current_path(cwd);
}

TEST(Real, HomeIsMadeReal) {
  testutil::TempHome home;
  fs::create_directory_symlink(home.path(), home.path() + "-alias");
  setenv("HOME", (home.path() + "-alias").c_str(), 1);
  EXPECT_EQ(Home(), home.path());
  EXPECT_EQ(Expand("~/x"), home.path() + "-alias/x");
  fs::remove(home.path() + "-alias");
}

TEST(IsForbidden, NeverSharedPlaces) {
  testutil::TempHome home;
  const std::string h = home.path();
  Protect({h + "/agent-own", ""});
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"", false},
      {h, false},  // the home folder itself may be shared
      {h + "/project/main.py", false},
      {h + "/.ssh", true},
      {h + "/.ssh/id_ed25519", true},
      {h + "/.SSH/id_rsa", true},  // letter case is ignored
      {h + "/.sshx", false},       // a sibling that only starts alike
      {h + "/AppData/Roaming/MICROSOFT/Protect/x", true},
      {h + "/.config/velmora-agent/credentials.enc", true},
      {h + "/.local/state/velmora-agent", true},
      {h + "/Library/Preferences/ru.velmora.app.plist", true},
      {h + "/.bashrc", true},
      {h + "/.bashrc.d/x", false},
      {h + "/x/../.gnupg/key", true},  // cleaned first
      {h + "/agent-own/x", true},
      {h + "/agent-owner", false},
      {"/etc/shadow", true},
      {"/etc/sudoers.d/x", true},
      {"/proc/self/environ", true},
      {"/etc/hostname", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsForbidden(c.path), c.want) << c.path;
}

TEST(IsForbidden, HomePlacesListIsComplete) { EXPECT_EQ(HomePlaces().size(), 99u); }

}  // namespace
}  // namespace paths
