// The catalogue per platform, applying grants through a recording runner,
// the wizard on virtual time, and the live runner of outside commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/grants/grants.h"
#include "internal/perms/perms.h"
#include "internal/testutil/shell.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/strings.h"

namespace grants {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using Results = std::map<std::string, std::string>;

// Commands as the system would see them; each answers as the test says.
struct Recorder {
  Names commands;
  std::function<Ran(const Cmd&)> answer;

  Runner runner() {
    return [this](std::stop_token, const Cmd& c) {
      commands.push_back(c.String());
      if (answer) return answer(c);
      return Ran{};
    };
  }
};

Ran Failed(const Cmd& c) { return Ran{"", util::Error(c.String() + ": exit status 1: ")}; }

// Permissions of a test: states by name, changed by the test's hooks.
struct FakePerms {
  std::map<std::string, std::string> states;
  std::map<std::string, std::string> notes;
  Names requested, forgotten;

  PermAPI api() {
    PermAPI p;
    p.List = [this] {
      std::vector<perms::Perm> out;
      for (const auto& [n, s] : states) out.push_back({n, "Title " + n, s, false, ""});
      return out;
    };
    p.Request = [this](const std::string& n) -> util::Result<std::pair<perms::Perm, std::string>> {
      requested.push_back(n);
      return std::pair<perms::Perm, std::string>({n, "", states.count(n) ? states[n] : "unknown"},
                                                 notes[n]);
    };
    p.Forget = [this](const std::string& n) { forgotten.push_back(n); };
    p.Open = [](const std::string&) {};
    return p;
  }
};

// An environment of the OS with nothing live in it.
Env TestEnv(std::string os, Recorder& rec) {
  Env env;
  env.OS = std::move(os);
  env.User = "anna";
  env.Euid = 501;
  env.Exe = "/Applications/Velmora Agent.app/Contents/MacOS/velmora-agent";
  env.Bundle = BundleOf(env.Exe);
  env.Run = rec.runner();
  env.Sleep = [](std::chrono::milliseconds) {};
  env.Now = [] { return int64_t{1000}; };
  return env;
}

TEST(Catalogue, PlatformsAndWays) {
  struct Case {
    const char* platform;
    Names all;
  } cases[] = {
      {"windows",
       {"admin", "files", "terminal", "network", "camera", "microphone", "location", "browser"}},
      {"linux", {"admin", "files", "terminal", "accessibility", "screen_recording", "browser"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    EXPECT_EQ(Parse(" aLL ", c.platform).first, c.all);
    EXPECT_TRUE(Parse(" none ", c.platform).first.empty());
  }
  EXPECT_EQ(Parse("all", "macos").first.size(), 20u);
  EXPECT_EQ(Parse("all", "macos").first.back(), "browser");
  auto [known, skipped] = Parse("files, admin,,FILES;SCREEN_RECORDING", "windows");
  EXPECT_EQ(known, (Names{"admin", "files"}));
  EXPECT_EQ(skipped, (Names{"screen_recording"}));

  EXPECT_EQ(PlatformOf("darwin"), "macos");
  EXPECT_EQ(PlatformOf("freebsd"), "linux");
  EXPECT_EQ(HowOn("admin", "windows"), "uac");
  EXPECT_EQ(HowOn("admin", "linux"), "password");
  // The agent itself gates the screen and the input here.
  EXPECT_EQ(HowOn("accessibility", "linux"), "auto");
  EXPECT_EQ(HowOn("screen_recording", "macos"), "settings");
  EXPECT_EQ(HowOn("camera", "windows"), "auto");
  EXPECT_EQ(HowOn("camera", "macos"), "prompt");
  EXPECT_EQ(HowOn("nope", "macos"), "");
  EXPECT_EQ(Index("browser"), 19);
  EXPECT_EQ(Index("nope"), -1);
  EXPECT_EQ(Diff({"a", "b", "c"}, {"b"}), (Names{"a", "c"}));
  EXPECT_EQ(QueueOrder({"screen_recording", "camera", "files", "accessibility", "admin", "photos"},
                       "macos"),
            (Names{"admin", "files", "camera", "photos", "accessibility", "screen_recording"}));
}

TEST(Apply, WithdrawalsAndQuietAdditions) {
  Recorder rec;
  // macOS with sudo working: the firewall goes before the sudoers rule.
  Env mac = TestEnv("darwin", rec);
  mac.Applied = {{"admin", true}, {"network", true}};
  Outcome out = Apply({}, {"admin", "network", "files"}, {"files"}, false, mac);
  EXPECT_TRUE(out.Errors.empty());
  EXPECT_EQ(rec.commands,
            (Names{"sudo -n true",
                   "sudo -n /usr/libexec/ApplicationFirewall/socketfilterfw --remove "
                   "/Applications/Velmora Agent.app",
                   "sudo -n true", "sudo -n rm -f /etc/sudoers.d/velmora-agent"}));
  EXPECT_TRUE(mac.Applied.empty());

  // Without ask nothing is done for admin; the Windows camera consent is written.
  rec.commands.clear();
  Env win = TestEnv("windows", rec);
  std::vector<std::pair<std::string, std::string>> consents;
  win.SetConsent = [&](const std::string& n, const std::string& v) -> util::Result<void> {
    consents.emplace_back(n, v);
    return util::Ok();
  };
  out = Apply({}, {}, {"admin", "camera", "files"}, false, win);
  EXPECT_TRUE(out.Errors.empty());
  EXPECT_TRUE(rec.commands.empty());
  EXPECT_EQ(consents, (std::vector<std::pair<std::string, std::string>>{{"webcam", "Allow"}}));
  // Another platform's name is taken back silently.
  EXPECT_TRUE(Revoke({}, "screen_recording", win));
  EXPECT_TRUE(rec.commands.empty());

  // The firewall without elevation.
  out = Apply({}, {}, {"network"}, false, win);
  EXPECT_EQ(out.Errors["network"], "the firewall needs administrator rights (grant admin first)");
  EXPECT_FALSE(win.Applied.contains("network"));
  auto r = RevokeNetwork({}, win);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "the firewall rule stays: administrator rights are needed to remove it");

  // Elevated: the old rule is cleared, then in and out.
  win.Elevated = true;
  win.Exe = "C:\\Velmora\\velmora-agent.exe";
  out = Apply({}, {}, {"network"}, false, win);
  EXPECT_TRUE(out.Errors.empty());
  EXPECT_EQ(rec.commands.size(), 3u);
  EXPECT_EQ(rec.commands[2],
            "netsh advfirewall firewall add rule name=Velmora Agent dir=out action=allow "
            "program=C:\\Velmora\\velmora-agent.exe enable=yes profile=any");
  EXPECT_TRUE(win.Applied["network"]);
}

TEST(Apply, AdministratorRights) {
  testutil::TempDir tmp;
  Recorder rec;
  // Linux: never a sudoers rule; the system service when sudo works or asks here.
  Env linux = TestEnv("linux", rec);
  linux.TempDir = tmp.path();
  rec.answer = Failed;
  int moves = 0;
  linux.ToSystem = [&](std::stop_token) -> util::Result<void> {
    ++moves;
    return util::Ok();
  };
  Outcome out;
  EnableAdmin({}, out, linux);
  EXPECT_EQ(out.Errors["admin"],
            "the administrator's password is needed: run «velmora-agent grants --ask» in a terminal");
  EXPECT_EQ(moves, 0);
  linux.Interactive = true;
  out = {};
  EnableAdmin({}, out, linux);
  EXPECT_TRUE(out.Errors.empty());
  EXPECT_TRUE(out.Stopped);
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(linux.Applied["admin"]);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  for (const std::string& c : rec.commands) EXPECT_EQ(c.find("visudo"), std::string::npos) << c;

  // macOS: a user name with a blank fails before anything is written or run.
  rec.commands.clear();
  Env mac = TestEnv("darwin", rec);
  mac.TempDir = tmp.path();
  mac.User = "an na";
  auto r = InstallSudoers({}, mac);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a user name that cannot be put in sudoers: \"an na\"");
  EXPECT_TRUE(rec.commands.empty());
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  // The password dialog installs the checked rule; the folder goes after.
  mac.User = "anna";
  rec.answer = [](const Cmd& c) { return c.Name == "sudo" ? Failed(c) : Ran{}; };
  out = {};
  EnableAdmin({}, out, mac);
  EXPECT_TRUE(out.Errors.empty());
  EXPECT_EQ(out.Done, Names{"admin"});
  ASSERT_EQ(rec.commands.size(), 3u);
  EXPECT_EQ(rec.commands[0].rfind("visudo -cf " + tmp.path() + "/velmora-sudoers-", 0), 0u);
  EXPECT_NE(rec.commands[2].find("do shell script \"'install' '-m' '0440' '-o' 'root' '-g' "
                                 "'wheel' '"),
            std::string::npos)
      << rec.commands[2];
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // Windows: elevated trusts nothing without a certificate and is granted;
  // without elevation the prompt is raised and waited out on virtual time.
  FakePerms fp;
  fp.states["admin"] = "denied";
  Env win = TestEnv("windows", rec);
  win.Perms = fp.api();
  int pauses = 0;
  win.Sleep = [&](std::chrono::milliseconds) { ++pauses; };
  out = Wizard({}, {"network", "admin"}, win);
  EXPECT_EQ(out.Errors["admin"], "UAC was not confirmed");
  EXPECT_EQ(out.Errors["network"], "the firewall needs administrator rights (grant admin first)");
  EXPECT_EQ(pauses, 30);
  EXPECT_EQ(fp.requested, Names{"admin"});
  win.Elevated = true;
  rec.answer = nullptr;
  out = Wizard({}, {"admin", "network"}, win);
  EXPECT_TRUE(out.Errors.empty());
  EXPECT_EQ(out.Done, Names{"network"});  // admin was in force already
}

TEST(Apply, SudoersRuleIsOneVisudoAccepts) {
  const std::string text = SudoersText("anna");
  EXPECT_EQ(text.find("ALL=(ALL)"), std::string::npos);
  EXPECT_EQ(text.find("NOPASSWD: ALL"), std::string::npos);
  if (!testutil::Shell("command -v visudo >/dev/null").second) GTEST_SKIP() << "no visudo here";
  testutil::TempDir dir;
  std::ofstream(dir / "rule") << text;
  EXPECT_TRUE(testutil::Shell("visudo -cf " + (dir / "rule") + " >/dev/null").second) << text;
}

TEST(Wizard, StepsControlsAndRecord) {
  testutil::TempDir dir;
  Recorder rec;
  // macOS-only names on Windows: no run and no file.
  Env win = TestEnv("windows", rec);
  win.Paths.StateDir = dir.path();
  Outcome out = Wizard({}, {"accessibility", "photos"}, win);
  EXPECT_TRUE(out.Done.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "wizard.json"));

  // macOS: a skip, a stop inside a dialog wait, and the phases it showed.
  FakePerms fp;
  fp.states = {{"camera", "not_determined"}, {"photos", "not_determined"}};
  Control ctl;
  Env mac = TestEnv("darwin", rec);
  mac.Paths.StateDir = dir.path();
  mac.Perms = fp.api();
  mac.Ctl = &ctl;
  std::vector<WizardState> seen;
  int polls = 0;
  mac.Sleep = [&](std::chrono::milliseconds) {
    if (++polls == 3) ctl.Skip();   // camera
    if (polls == 6) ctl.Stop();     // photos
  };
  mac.Progress = [&](const WizardState& w) { seen.push_back(w); };
  out = Wizard({}, {"photos", "camera", "files"}, mac);
  EXPECT_FALSE(out.Unfinished);
  EXPECT_TRUE(out.Errors.empty());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Names, (Names{"files", "camera", "photos"}));
  EXPECT_EQ(seen.back().Results, (Results{{"camera", "skipped"}, {"files", "granted"}}));
  EXPECT_FALSE(seen.back().Running);
  int dialogs = 0;
  for (const WizardState& w : seen) dialogs += w.Phase == "dialog" ? 1 : 0;
  EXPECT_EQ(dialogs, 2);  // once per wait, not per poll
  auto stored = LoadWizardRaw(dir.path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ToJson().dump(), seen.back().ToJson().dump());

  // A granted name added again is asked again at the end; a resumed run
  // keeps all results but "restart".
  seen.clear();
  polls = 0;
  mac.Sleep = [&](std::chrono::milliseconds) {
    if (++polls == 1) ctl.Add({"camera", "files"});
    fp.states["camera"] = "granted";
  };
  WizardState before;
  before.Results = {{"photos", "granted"}, {"camera", "restart"}, {"files", "granted"}};
  mac.Resume = before;
  out = Wizard({}, {"photos", "camera", "files"}, mac);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                          [](const WizardState& w) { return w.Step == "files" && w.Index == 4; }));
  EXPECT_EQ(seen.back().Names, (Names{"files", "camera", "photos", "files"}));
  EXPECT_EQ(seen.back().Results,
            (Results{{"camera", "granted"}, {"files", "granted"}, {"photos", "granted"}}));

  // A settings wait of 300 s on virtual time: 150 pauses, then "timeout".
  FakePerms sp;
  sp.states = {{"accessibility", "denied"}};
  Env set = TestEnv("darwin", rec);
  set.Perms = sp.api();
  std::vector<std::string> notices;
  set.Notify = [&](const std::string& t) { notices.push_back(t); };
  polls = 0;
  set.Sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 2s);
    ++polls;
  };
  out = Wizard({}, {"accessibility"}, set);
  EXPECT_EQ(polls, 150);
  EXPECT_EQ(out.Errors["accessibility"], "not granted in time");
  EXPECT_EQ(notices, Names{"Включите Velmora Agent: Title accessibility"});
}

TEST(Wizard, LinuxAdminBecomesTheSystemService) {
  Recorder rec;
  rec.answer = [](const Cmd& c) { return c.String() == "sudo -n true" ? Ran{} : Failed(c); };
  Env env = TestEnv("linux", rec);
  env.HasScreen = [] { return false; };  // Linux asks nobody at the screen
  int moves = 0;
  env.ToSystem = [&](std::stop_token) -> util::Result<void> {
    ++moves;
    return util::Ok();
  };
  std::vector<WizardState> seen;
  env.Progress = [&](const WizardState& w) { seen.push_back(w); };
  Outcome out = Wizard({}, {"terminal", "admin", "files"}, env);
  EXPECT_TRUE(out.Stopped);
  EXPECT_FALSE(out.Unfinished);
  EXPECT_EQ(moves, 1);
  EXPECT_TRUE(env.Applied["admin"]);
  EXPECT_EQ(seen.front().Names, (Names{"admin", "files", "terminal"}));
  EXPECT_TRUE(seen.back().Results.empty());  // the new agent goes on
}

TEST(ExecRunner, OutputErrorsAndLimits) {
  Ran r = ExecRunner({}, Cmd{"sh", {"-c", "printf '  hi\\n'; printf err >&2"}, "", false, 5s});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.Output, "hi\nerr");

  const std::string k(1000, 'k');
  r = ExecRunner({}, Cmd{"sh", {"-c", "printf " + k + "; exit 3"}, "", false, 5s});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.Output, k);
  EXPECT_EQ(r.Err->message(),
            "sh -c printf " + k + "; exit 3: exit status 3: " + std::string(300, 'k') + "…");

  r = ExecRunner({}, Cmd{"cat", {}, "fed in", false, 5s});
  EXPECT_EQ(r.Output, "fed in");
  r = ExecRunner({}, Cmd{"/no/such/program", {"x"}, "", false, 5s});
  EXPECT_FALSE(r.ok());
  r = ExecRunner({}, Cmd{"sh", {"-c", "exit 4"}, "", true, 0s});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.Err->message(), "sh -c exit 4: exit status 4");
  EXPECT_EQ(r.Output, "");

  // 10 MB of output is drained but kept to the cap; a command that never
  // ends is killed at its limit, with its children.
  r = ExecRunner({}, Cmd{"head", {"-c", "10000000", "/dev/zero"}, "", false, 30s});
  EXPECT_TRUE(r.ok());
  EXPECT_LE(r.Output.size(), kMaxOutputBytes);
  r = ExecRunner({}, Cmd{"sh", {"-c", "sleep 1000 & wait"}, "", false, 300ms});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.Err->message().find("killed"), std::string::npos) << r.Err->message();
  std::stop_source stop;
  stop.request_stop();
  r = ExecRunner(stop.get_token(), Cmd{"sleep", {"1000"}, "", false, 0s});
  EXPECT_FALSE(r.ok());
}

TEST(Env, StateAndDefaults) {
  Recorder rec;
  FakePerms fp;
  fp.states = {{"accessibility", "unknown"}, {"camera", "denied"}};
  Env env = TestEnv("darwin", rec);
  env.Perms = fp.api();
  EXPECT_EQ(env.state("files"), "granted");
  EXPECT_EQ(env.state("network"), "not_determined");
  EXPECT_EQ(env.state("camera"), "denied");
  EXPECT_EQ(env.state("accessibility"), "unknown");
  env.Applied = {{"network", true}, {"accessibility", true}};
  EXPECT_EQ(env.state("network"), "granted");
  EXPECT_EQ(env.state("accessibility"), "granted");
  EXPECT_EQ(env.bundleOrExe(), "/Applications/Velmora Agent.app");
  env.Bundle = BundleOf("/usr/bin/velmora-agent");
  EXPECT_EQ(env.bundleOrExe(), env.Exe);
  env.Poll = -1s;
  EXPECT_EQ(env.poll(), 2s);

  const Env live = NewEnv(config::For("user"));
  EXPECT_EQ(live.OS, "linux");
  EXPECT_EQ(live.Euid, static_cast<int64_t>(::geteuid()));
  EXPECT_FALSE(live.User.empty());
  EXPECT_EQ(live.sudoers(), "/etc/sudoers.d/velmora-agent");
  EXPECT_TRUE(live.HasScreen());
  // The real sudo decides: its answer and the environment's agree.
  const bool sudo = testutil::Shell("sudo -n true 2>/dev/null").second;
  EXPECT_EQ(live.sudoOK({}), sudo);
}

TEST(Perms, AskedFileAndAdmin) {
  testutil::TempDir dir;
  perms::SetStateDir(dir.path());
  std::ofstream(dir / "perms-asked", std::ios::binary) << "desktop\n\x01\xff\x00zz\n" << std::string(3, '\0');
  perms::SetElevate([] { return util::Result<void>(util::Error("declined")); });
  perms::SetSudoCheck([] { return false; });
  for (int i = 0; i < 3; ++i) {
    auto r = perms::Request("admin");
    if (::geteuid() == 0) {
      ASSERT_TRUE(r);  // root holds the right already: nothing is asked
      EXPECT_EQ(r->first.State, "granted");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "declined");
    }
  }
  if (::geteuid() != 0) {
    EXPECT_EQ(perms::AskedNames(), (Names{"desktop", "admin"}));
    perms::Forget("admin");
    EXPECT_EQ(perms::AskedNames(), Names{"desktop"});
  }
  EXPECT_FALSE(perms::MarkAsked("admin"));
  EXPECT_TRUE(perms::MarkAsked("admin"));
  EXPECT_EQ(testutil::Slurp(dir / "perms-asked"), "desktop\nadmin\n");
  perms::SetElevate(nullptr);
  perms::SetSudoCheck(nullptr);
  perms::SetStateDir("");
}

}  // namespace
}  // namespace grants
