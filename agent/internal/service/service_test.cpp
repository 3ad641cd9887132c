#include "internal/service/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/config/credentials.h"
#include "internal/lock/lock.h"
#include "internal/proc/proc.h"
#include "internal/testutil/temp_dir.h"
#include "internal/util/fs.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "kv_enrolment_token_0042";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Exit code of a tool run with its output on /dev/null; -1 when it cannot run.
int Tool(std::vector<std::string> args, std::string* out = nullptr) {
  const std::string file = "/tmp/velmora-agent-tool-" + std::to_string(::getpid());
  std::string line;
  for (const std::string& a : args) line += "'" + a + "' ";
  const int rc = std::system((line + ">" + file + " 2>&1").c_str());
  if (out) *out = ReadAll(file);
  std::filesystem::remove(file);
  return rc == -1 ? -1 : WEXITSTATUS(rc);
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

service::Options Opts(const config::Paths& places) {
  service::Options o;
  o.Places = places;
  o.Settings.Server = "wss://example.com";
  o.Token = kToken;
  o.NoStart = true;
  o.Program = VELMORA_AGENT_EXE;
  return o;
}

// PATH with a folder in front for the test's life.
class PathFront {
 public:
  explicit PathFront(const std::string& dir)
      : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~PathFront() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(Service, InstallWithoutSystemdWritesAValidEntryAndUninstallPurges) {
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  if (service::HasSystemd()) GTEST_SKIP() << "a user systemd answers here";
  std::ostringstream out;
  service::Options o = Opts(places);
  o.Out = &out;
  ASSERT_TRUE(service::Install(o));
  EXPECT_EQ(out.str(), "Velmora: token saved\nVelmora: program ~/.local/bin/velmora-agent\n");
  const std::string entry = home / ".config/autostart/velmora-agent.desktop";
  EXPECT_EQ(ReadAll(entry), service::EntryText(home / ".local/bin/velmora-agent"));
  EXPECT_FALSE(std::filesystem::exists(home / ".config/systemd/user/velmora-agent.service"));
  struct stat st;
  ASSERT_EQ(::stat((home / ".local/bin/velmora-agent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(config::HasCredentials(places.Token()));

  const service::State s = service::Query(places);
  EXPECT_TRUE(s.Installed);
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.Program, home / ".local/bin/velmora-agent");

  if (Have("desktop-file-validate")) {
    std::string report;
    EXPECT_EQ(Tool({"desktop-file-validate", entry}, &report), 0) << report;
  }

  std::ostringstream gone;
  ASSERT_TRUE(service::Uninstall(places, true, &gone));
  EXPECT_EQ(gone.str(), "Velmora: the agent is removed\n");
  for (const std::string& p : {entry, home / ".local/bin/velmora-agent", places.ConfigDir,
                               places.StateDir, places.LogDir}) {
    EXPECT_FALSE(std::filesystem::exists(p)) << p;
  }
  EXPECT_FALSE(config::HasCredentials(places.Token()));
  EXPECT_FALSE(service::Query(places).Installed);
}

TEST(Service, InstallRefusesBadTokensAndMissingOnes) {
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  service::Options o = Opts(places);
  o.Token = "kv_short";
  auto r = service::Install(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "the token is too short (8 characters, a machine token has at least 19): copy it "
            "whole");
  o.Token = "kv-enrolment_token_0042";
  r = service::Install(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "this is not a machine token (it starts with kv_)");
  o.Token.clear();
  r = service::Install(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("no token: ", 0), 0u);
  o.Settings.Server = "ws://example.com";
  o.Token = kToken;
  EXPECT_FALSE(service::Install(o));
  EXPECT_FALSE(std::filesystem::exists(places.Config()));  // nothing saved on a refusal
}

// Unit and entry files for a program whose path needs quoting.
TEST(Service, StartFilesQuoteAwkwardPaths) {
  testutil::TempDir dir;
  // systemd takes no quotes or backslashes in a program name; desktops do.
  const std::string program = dir / "my prog%1";
  const std::string odd = dir / "my prog%1 \"q\"\\x";
  std::filesystem::copy_file(VELMORA_AGENT_EXE, program);
  const std::string unit = dir / "velmora-agent.service";
  std::ofstream(unit) << service::UnitText(program);
  const std::string entry = dir / "velmora-agent.desktop";
  std::ofstream(entry) << service::EntryText(odd);
  EXPECT_NE(ReadAll(unit).find("Restart=on-failure\n"), std::string::npos);

  if (Have("systemd-analyze")) {
    std::string report;
    int rc = Tool({"systemd-analyze", "--user", "verify", unit}, &report);
    if (rc != 0 && report.find("Failed to initialize manager") != std::string::npos) {
      rc = Tool({"systemd-analyze", "verify", unit}, &report);  // no user manager in here
    }
    if (report.find("Failed to initialize manager") == std::string::npos) {
      EXPECT_EQ(rc, 0) << report;
      EXPECT_EQ(report, "") << report;
    }
    // A program that does not exist fails the check, so it looks at ExecStart.
    std::ofstream(unit) << service::UnitText(dir / "none");
    EXPECT_NE(Tool({"systemd-analyze", "verify", unit}, &report), 0);
  }
  if (Have("desktop-file-validate")) {
    std::string report;
    EXPECT_EQ(Tool({"desktop-file-validate", entry}, &report), 0) << report;
  }
  // How a desktop reads the Exec key back: the program path in one piece.
  const std::string text = ReadAll(entry);
  EXPECT_NE(text.find("Exec=\"" + dir.path() + "/my prog%%1 \\\\\"q\\\\\"\\\\\\\\x\" run\n"),
            std::string::npos)
      << text;
}

// A fake systemctl that answers and records its arguments.
TEST(Service, WithSystemdTheUnitIsEnabledAndRemoved) {
  testutil::TempHome home;
  const std::string bin = home / "fakebin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin + "/systemctl");
    script << "#!/bin/sh\necho \"$*\" >> " << home / "calls"
           << "\n"
           << "[ \"$2\" = is-active ] && echo inactive\nexit 0\n";
  }
  std::filesystem::permissions(bin + "/systemctl", std::filesystem::perms::owner_all);
  PathFront front(bin);
  const config::Paths places = config::For("user");
  // An entry left from a start without systemd goes.
  std::filesystem::create_directories(home / ".config/autostart");
  std::ofstream(home / ".config/autostart/velmora-agent.desktop") << "[Desktop Entry]\n";

  ASSERT_TRUE(service::HasSystemd());
  ASSERT_TRUE(service::Install(Opts(places)));
  const std::string unit = home / ".config/systemd/user/velmora-agent.service";
  EXPECT_EQ(ReadAll(unit), service::UnitText(home / ".local/bin/velmora-agent"));
  EXPECT_FALSE(std::filesystem::exists(home / ".config/autostart/velmora-agent.desktop"));
  EXPECT_NE(ReadAll(home / "calls")
                .find("--user daemon-reload\n--user enable "
                      "velmora-agent.service\n"),
            std::string::npos)
      << ReadAll(home / "calls");
  const service::State s = service::Query(places);
  EXPECT_TRUE(s.Installed);
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.Note, "inactive");

  ASSERT_TRUE(service::DisableAutostart(places));
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_NE(ReadAll(home / "calls").find("--user disable velmora-agent.service\n"),
            std::string::npos);
  EXPECT_TRUE(service::DisableAutostart(places));  // nothing left: nothing to do
  EXPECT_TRUE(std::filesystem::exists(places.Config()));
}

// Holds the lock of the places as `program` with " run" on its command line.
proc::Cmd HoldLock(const config::Paths& places, std::vector<std::string> args) {
  const std::string lock = places.StateDir + "/agent.lock";
  proc::Cmd cmd;
  cmd.Args = std::move(args);
  EXPECT_TRUE(cmd.Start());
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (lock::Holder(lock) != cmd.Pid() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  return cmd;
}

// The installed agent itself runs (its server unreachable); the query finds
// it and the removal ends it.
TEST(Service, QueryFindsTheLockHolderAndUninstallStopsIt) {
  testutil::TempHome home;
  if (service::HasSystemd()) GTEST_SKIP() << "a user systemd answers here";
  const config::Paths places = config::For("user");
  ASSERT_TRUE(service::Install(Opts(places)));
  proc::Cmd cmd = HoldLock(places, {service::ProgramPath(), "run", "--server", "wss://127.0.0.1:9"});
  const service::State s = service::Query(places);
  EXPECT_TRUE(s.Running);
  EXPECT_EQ(s.Pid, cmd.Pid());
  EXPECT_EQ(s.Note, service::kWithoutSystemd);

  ASSERT_TRUE(service::Uninstall(places, false, nullptr));
  ASSERT_TRUE(cmd.Wait());
  EXPECT_TRUE(lock::Free(places.StateDir + "/agent.lock"));
  EXPECT_FALSE(service::Query(places).Running);
  EXPECT_TRUE(std::filesystem::exists(places.Config()));  // kept without purge
}

// A stale lock whose id now names another program: that program lives on.
TEST(Service, StopAgentNeverEndsAStranger) {
  testutil::TempHome home;
  if (!Have("python3")) GTEST_SKIP() << "python3 missing";
  const config::Paths places = config::For("user");
  std::filesystem::create_directories(places.StateDir);
  proc::Cmd cmd = HoldLock(
      places, {"python3", "-c",
               "import fcntl,os,sys,time\n"
               "f=open(sys.argv[1],'w'); fcntl.flock(f, fcntl.LOCK_EX)\n"
               "f.write('%d\\n' % os.getpid()); f.flush(); time.sleep(600)\n",
               places.StateDir + "/agent.lock", "run"});
  service::StopAgent(places, 300ms);
  EXPECT_EQ(::kill(cmd.Pid(), 0), 0);
  EXPECT_EQ(lock::Holder(places.StateDir + "/agent.lock"), cmd.Pid());
  ::kill(cmd.Pid(), SIGKILL);
  (void)cmd.Wait();
}

// The machine-wide form: commands recorded, places in the test's folder.
struct FakeSystem {
  explicit FakeSystem(const std::string& root, bool asRoot) {
    sys.Places.Mode = "system";
    sys.Places.ConfigDir = root + "/etc/velmora-agent";
    sys.Places.StateDir = root + "/var/lib/velmora-agent";
    sys.Places.LogDir = root + "/var/log/velmora-agent";
    sys.Program = root + "/usr/local/bin/velmora-agent";
    sys.UnitPath = root + "/etc/systemd/system/velmora-agent.service";
    sys.Source = VELMORA_AGENT_EXE;
    sys.Root = asRoot;
    sys.Run = [this](std::vector<std::string> args) {
      std::string line;
      for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
      calls.push_back(line);
      if (onRun) return onRun(args);
      return std::pair<int, std::string>{0, ""};
    };
  }
  service::SystemForm sys;
  std::vector<std::string> calls;
  std::function<std::pair<int, std::string>(const std::vector<std::string>&)> onRun;
};

TEST(Service, ToSystemHandsOverThroughOneSudoAndDropsTheUserStart) {
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  service::Options o = Opts(places);
  ASSERT_TRUE(service::Install(o));
  std::filesystem::create_directories(home / ".config/autostart");
  std::ofstream(service::EntryPath(places)) << "[Desktop Entry]\n";
  FakeSystem fake(home / "root", false);
  std::string handed;
  fake.onRun = [&](const std::vector<std::string>& args) {
    if (args.size() == 7 && args[3] == "install") handed = ReadAll(args[6]);
    return std::pair<int, std::string>{0, ""};
  };
  ASSERT_TRUE(service::ToSystem(places, {{"work", "/srv/work"}, {"docs", "/srv/docs"}}, fake.sys));
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_TRUE(fake.calls[0].starts_with("sudo -n ")) << fake.calls[0];
  EXPECT_NE(fake.calls[0].find(" install --system --handoff " + places.StateDir + "/.system-handoff-"),
            std::string::npos);
  EXPECT_NE(handed.find("\"root\":\"/srv/work\""), std::string::npos) << handed;
  EXPECT_NE(handed.find(kToken), std::string::npos);
  // The hand-over file is gone and the user's own start with it.
  for (const auto& e : std::filesystem::directory_iterator(places.StateDir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".system-handoff-"));
  }
  EXPECT_FALSE(std::filesystem::exists(service::EntryPath(places)));

  // A refused sudo keeps the user's form as it is.
  std::ofstream(service::EntryPath(places)) << "[Desktop Entry]\n";
  fake.onRun = [](const std::vector<std::string>&) {
    return std::pair<int, std::string>{1, "sudo: a password is required\n"};
  };
  auto r = service::ToSystem(places, {}, fake.sys);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("exit 1: sudo: a password is required"), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(std::filesystem::exists(service::EntryPath(places)));
}

TEST(Service, TheRootSideInstallsTheSystemUnitAndEveryCommandKnowsIt) {
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  ASSERT_TRUE(service::Install(Opts(places)));
  std::string handoff;
  {
    FakeSystem user(home / "root", false);
    user.onRun = [&](const std::vector<std::string>& args) {
      handoff = ReadAll(args[6]);
      return std::pair<int, std::string>{0, ""};
    };
    std::filesystem::create_directories(places.StateDir);
    std::ofstream(places.StateDir + "/grants.json") << "{\"grants\": [\"admin\"]}\n";
    ASSERT_TRUE(service::ToSystem(places, {{"work", home / "work"}}, user.sys));
  }
  std::ofstream(home / "handoff.json") << handoff;

  FakeSystem fake(home / "root", true);
  EXPECT_FALSE(service::InstallSystem(home / "handoff.json", FakeSystem(home / "root", false).sys,
                                      nullptr, 100ms));
  fake.onRun = [&](const std::vector<std::string>& args) {
    if (args.size() == 3 && args[1] == "restart") {
      std::ofstream(fake.sys.Places.Log(), std::ios::app)
          << "2027/01/02 INFO connected to wss://example.com (device d1)\n";
    }
    if (args.size() == 3 && args[1] == "is-active") return std::pair<int, std::string>{0, "active\n"};
    return std::pair<int, std::string>{0, ""};
  };
  std::ostringstream out;
  ASSERT_TRUE(service::InstallSystem(home / "handoff.json", fake.sys, &out, 5s));
  EXPECT_EQ(ReadAll(fake.sys.UnitPath), service::SystemUnitText(fake.sys.Program));
  // The owner's grants came along.
  EXPECT_EQ(ReadAll(fake.sys.Places.StateDir + "/grants.json"), "{\"grants\": [\"admin\"]}\n");
  EXPECT_NE(service::SystemUnitText("/p").find("ExecStart=\"/p\" run --system\n"), std::string::npos);
  // systemd itself reads the unit without a complaint.
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
    const std::string unit = home / "velmora-agent.service";
    std::ofstream(unit) << service::SystemUnitText("/bin/true");
    const auto [code, said] = proc::Output({"systemd-analyze", "verify", unit});
    EXPECT_EQ(code, 0) << said;
  }
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"systemctl daemon-reload",
                                                  "systemctl enable velmora-agent.service",
                                                  "systemctl restart velmora-agent.service"}));
  EXPECT_NE(out.str().find("Velmora: connected to wss://example.com (device d1)"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(fake.sys.Places.ConfigDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto saved = config::Load(fake.sys.Places.Config());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Root, home / "work");
  EXPECT_TRUE(config::HasCredentials(fake.sys.Places.Token()));

  // Query, restart and removal know the machine-wide form.
  ASSERT_TRUE(service::DisableAutostart(places, service::SystemForm{}));
  fake.calls.clear();
  service::State s = service::Query(places, fake.sys);
  EXPECT_TRUE(s.Installed);
  EXPECT_TRUE(s.System);
  EXPECT_TRUE(s.Running);
  EXPECT_EQ(s.Program, fake.sys.Program);
  ASSERT_TRUE(service::Restart(places, fake.sys));
  EXPECT_EQ(fake.calls.back(), "systemctl restart velmora-agent.service");
  fake.calls.clear();
  ASSERT_TRUE(service::Uninstall(places, true, nullptr, fake.sys));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "systemctl stop velmora-agent.service",
                            "systemctl disable velmora-agent.service",
                            "rm -f " + fake.sys.UnitPath, "systemctl daemon-reload",
                            "rm -f " + fake.sys.Program,
                            "rm -rf " + fake.sys.Places.ConfigDir + " " + fake.sys.Places.StateDir +
                                " " + fake.sys.Places.LogDir}));
}

// The hand-over written by a user's ToSystem, in a file of the test's.
std::string HandoffFile(const testutil::TempHome& home, const config::Paths& places) {
  std::string handoff;
  FakeSystem user(home / "root", false);
  user.onRun = [&](const std::vector<std::string>& args) {
    handoff = ReadAll(args[6]);
    return std::pair<int, std::string>{0, ""};
  };
  EXPECT_TRUE(service::ToSystem(places, {{"work", home / "work"}}, user.sys));
  const std::string file = home / "handoff.json";
  std::ofstream(file) << handoff;
  return file;
}

TEST(Service, WithdrawingRootInstallsTheOwnersAgentAgainAsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "the hand-over's owner is set with chown";
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  ASSERT_TRUE(service::Install(Opts(places)));
  const std::string handoff = HandoffFile(home, places);
  // The hand-over belongs to the user who ran sudo: here "nobody".
  ASSERT_EQ(::chown(handoff.c_str(), 65534, 65534), 0);
  FakeSystem fake(home / "root", true);
  fake.onRun = [&](const std::vector<std::string>& args) {
    if (args.size() == 3 && args[1] == "restart") {
      std::ofstream(fake.sys.Places.Log(), std::ios::app) << "2027/01/02 INFO connected to x\n";
    }
    return std::pair<int, std::string>{0, ""};
  };
  ASSERT_TRUE(service::InstallSystem(handoff, fake.sys, nullptr, 5s));
  auto owner = service::LoadOwner(fake.sys);
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ(owner->Uid, 65534u);
  EXPECT_EQ(owner->ConfigHome, home / ".config");
  EXPECT_EQ(owner->StateHome, home / ".local/state");

  // A failed install of the owner's agent keeps the system service.
  fake.calls.clear();
  fake.onRun = [](const std::vector<std::string>& args) {
    return std::pair<int, std::string>{args[0] == "setpriv" ? 1 : 0, "no\n"};
  };
  auto r = service::ToUser({"files", "admin"}, fake.sys);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("exit 1: no"), std::string::npos) << r.error().message();
  EXPECT_EQ(fake.calls.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(fake.sys.UnitPath));

  fake.calls.clear();
  fake.onRun = nullptr;
  ASSERT_TRUE(service::ToUser({"files", "admin", "terminal"}, fake.sys));
  const std::string as = "setpriv --reuid=65534 --regid=65534 --init-groups -- env -i HOME=" +
                         owner->Home + " USER=" + owner->User + " LOGNAME=" + owner->User +
                         " PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/65534"
                         " DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus"
                         " XDG_CONFIG_HOME=" + (home / ".config") +
                         " XDG_STATE_HOME=" + (home / ".local/state") + " ";
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            as + fake.sys.Program + " install --upgrade --grants files,terminal --no-ask",
                            "systemctl disable velmora-agent.service",
                            "rm -f " + fake.sys.UnitPath, "systemctl daemon-reload",
                            "systemctl --no-block stop velmora-agent.service"}));
  EXPECT_FALSE(config::HasCredentials(fake.sys.Places.Token()));
  EXPECT_FALSE(service::LoadOwner(fake.sys));
  // Only root gives the machine back.
  EXPECT_FALSE(service::ToUser({}, FakeSystem(home / "root", false).sys));
}

TEST(Service, AnOwnerRecordThatCannotBeTrustedIsRefused) {
  testutil::TempHome home;
  FakeSystem fake(home / "root", true);
  std::filesystem::create_directories(fake.sys.Places.StateDir);
  for (const char* rec : {
           "{\"uid\":0,\"gid\":0,\"user\":\"root\",\"home\":\"/root\"}",
           "{\"uid\":1000,\"gid\":1000,\"user\":\"a\\nb\",\"home\":\"/home/a\"}",
           "{\"uid\":1000,\"gid\":1000,\"user\":\"a\",\"home\":\"home/a\"}",
           "{\"uid\":1e300,\"gid\":1000,\"user\":\"a\",\"home\":\"/home/a\"}",
           "{\"uid\":1000,\"gid\":1000,\"user\":\"a\",\"home\":\"/home/a\",\"config_home\":\"/x/../etc\"}",
           "[1000]", "\x01\x02"}) {
    std::ofstream(fake.sys.Places.StateDir + "/owner.json") << rec;
    EXPECT_FALSE(service::LoadOwner(fake.sys)) << rec;
    EXPECT_FALSE(service::ToUser({"files"}, fake.sys)) << rec;
  }
  EXPECT_TRUE(fake.calls.empty());
  std::ofstream(fake.sys.Places.StateDir + "/owner.json")
      << "{\"uid\":1000,\"gid\":100,\"user\":\"anna\",\"home\":\"/home/anna\"}";
  EXPECT_TRUE(service::LoadOwner(fake.sys));
}

// A user with a password and a sudo rule that asks for it, removed again
// with the test.
class PasswordUser {
 public:
  PasswordUser(const std::string& dir, const std::string& program)
      : name_("vtest" + std::to_string(::getpid() % 100000)),
        rule_("/etc/sudoers.d/velmora-test-" + name_) {
    ok_ = Tool({"useradd", "-M", "-d", dir, "-s", "/bin/sh", name_}) == 0;
    if (!ok_) return;
    const std::string set = "echo '" + name_ + ":" + Password() + "' | chpasswd";
    ok_ = std::system(set.c_str()) == 0;
    const std::string tmp = dir + "/rule";
    std::ofstream(tmp) << name_ << " ALL=(root) " << program << "\n";
    ok_ = ok_ && Tool({"visudo", "-cf", tmp}) == 0;
    ok_ = ok_ && Tool({"install", "-m", "0440", tmp, rule_}) == 0;
  }
  ~PasswordUser() {
    std::filesystem::remove(rule_);
    Tool({"userdel", name_});
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  std::string Password() const { return "Pw-" + name_ + "-9"; }

 private:
  std::string name_, rule_;
  bool ok_ = false;
};

TEST(Service, ToSystemAsksForTheAdministratorsPasswordAtTheTerminal) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test user is made as root";
  for (const char* tool : {"sudo", "visudo", "useradd", "userdel", "chpasswd"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  testutil::TempDir tmp;
  const std::string dir = tmp / "user";
  std::filesystem::create_directories(dir);
  // Stands in for the agent's root side: it says who ran it and with what.
  const std::string program = dir + "/root-side";
  std::ofstream(program) << "#!/bin/sh\necho \"$(id -u) $1 $2\" > " << dir << "/ran\n";
  ::chmod(program.c_str(), 0755);
  ::chmod(tmp.path().c_str(), 0755);
  PasswordUser user(dir, program);
  ASSERT_TRUE(user.ok());
  struct passwd* pw = ::getpwnam(user.name().c_str());
  ASSERT_NE(pw, nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);

  util::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  char slave[128];
  ASSERT_EQ(::ptsname_r(master.get(), slave, sizeof slave), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user's side, at the terminal: its agent moves to the system service.
    ::setsid();
    const int fd = ::open(slave, O_RDWR);
    if (fd < 0) ::_exit(10);
    ::dup2(fd, 0), ::dup2(fd, 1), ::dup2(fd, 2);
    ::chown(slave, uid, gid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(11);
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    const config::Paths places = config::For("user");
    service::Options o = Opts(places);
    o.Program = "/bin/true";
    if (!service::Install(o)) ::_exit(12);
    service::SystemForm sys;
    sys.Self = program;
    sys.Ask = true;
    auto r = service::ToSystem(places, {}, sys);
    if (!r) std::printf("failed: %s\n", r.error().message().c_str());
    std::fflush(stdout);
    ::_exit(r ? 0 : 1);
  }
  // Types the password when sudo asks, once.
  std::string said;
  bool typed = false;
  for (;;) {
    pollfd p{master.get(), POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    char buf[512];
    const ssize_t n = ::read(master.get(), buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, n);
    if (!typed && said.find("password for " + user.name()) != std::string::npos) {
      const std::string line = user.Password() + "\n";
      ASSERT_EQ(::write(master.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
      typed = true;
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(typed) << said;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  // sudo ran the root side as root with the hand-over.
  EXPECT_EQ(ReadAll(dir + "/ran"), "0 install --system\n") << said;
}

}  // namespace
