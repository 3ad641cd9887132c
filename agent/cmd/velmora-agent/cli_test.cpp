#include "cmd/velmora-agent/cli.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/grants/grants.h"
#include "internal/info/env.h"
#include "internal/jobs/jobs.h"
#include "internal/lock/lock.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/proc/proc.h"
#include "internal/testutil/agent_fixture.h"
#include "internal/testutil/link_server.h"
#include "internal/testutil/temp_dir.h"
#include "internal/testutil/release_server.h"
#include "internal/update/update.h"
#include "internal/util/fs.h"
#include "internal/version/version.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "kv_enrolment_token_0042";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <class F>
bool Eventually(F pred, std::chrono::milliseconds wait = 10s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// An installed agent under `home`: config.json naming the server and a
// plain token file.
void Install(const std::string& home, const testutil::LinkServer& server) {
  const std::string dir = home + "/.config/velmora-agent";
  config::File f;
  f.Server = server.Address();
  f.Root = home + "/work";
  ASSERT_TRUE(config::Save(dir + "/config.json", f));
  std::ofstream(dir + "/token") << kToken << "\n";
}

TEST(Cli, CommandWords) {
  const std::string usage = cli::usage();
  const std::string unknown = "velmora-agent: unknown command ";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{}, 2, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"version", "more"}, 0, version::line() + "\n", ""},
      {{"-v"}, 0, version::line() + "\n", ""},
      {{"HELP"}, 2, "", unknown + "\"HELP\"\n\n" + usage},
      {{"Install"}, 2, "", unknown + "\"Install\"\n\n" + usage},
      {{"bad\tword"}, 2, "", unknown + "\"bad\\tword\"\n\n" + usage},
      {{"__job"}, 2, "", unknown + "\"__job\"\n\n" + usage},
      {{"__job", "a", "b"}, 2, "", unknown + "\"__job\"\n\n" + usage},
      {{"__job", "/no/such/job-folder"}, 2, "", ""},  // its command cannot be read
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"velmora-agent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    cli::Hooks hooks;
    hooks.desktop = false;
    EXPECT_EQ(cli::dispatch(args, out, err, hooks), c.code) << name;
    EXPECT_EQ(out.str(), c.out) << name;
    EXPECT_EQ(err.str(), c.err) << name;
  }
  EXPECT_EQ(usage.substr(0, usage.find('\n')), "Velmora Agent 2.0.2176 — this machine in Velmora");
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 14);
}

TEST(Cli, ProgramPrintsVersion) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(VELMORA_AGENT_EXE " version", "r"), pclose);
  ASSERT_TRUE(pipe);
  std::array<char, 256> buf{};
  std::string text;
  while (std::fgets(buf.data(), buf.size(), pipe.get())) text += buf.data();
  EXPECT_EQ(text, version::line() + "\n");
  EXPECT_EQ(text.rfind("velmora-agent 2.0.2176 ", 0), 0u) << text;
}

TEST(Cli, UsageLeadsWithTokensThatStayOutOfTheProcessList) {
  const std::string text = cli::usage();
  const size_t install = text.find("  velmora-agent install ");
  ASSERT_NE(install, std::string::npos);
  const std::string first = text.substr(install, text.find('\n', install) - install);
  EXPECT_NE(first.find("--token-file -"), std::string::npos) << first;
  EXPECT_EQ(first.find("--token kv_"), std::string::npos) << first;
  EXPECT_NE(text.find("VELMORA_TOKEN"), std::string::npos);
  EXPECT_EQ(text.find("not available"), std::string::npos);
  EXPECT_EQ(text.find("__job"), std::string::npos);
  EXPECT_EQ(text.find("--probe-json"), std::string::npos);
}

TEST(Cli, Expand) {
  const std::string home = paths::Expand("~");
  EXPECT_EQ(cli::expand(""), "");
  EXPECT_EQ(cli::expand("~"), home);
  EXPECT_EQ(cli::expand("~/logs/a.log"), home + "/logs/a.log");
  EXPECT_EQ(cli::expand("~/"), home);  // the folder itself, no trailing separator
  EXPECT_EQ(cli::expand("~//x/"), home + "/x");
  EXPECT_EQ(cli::expand("~\\x"), "~\\x");
  EXPECT_EQ(cli::expand("C:\\x"), "C:\\x");
  EXPECT_EQ(cli::expand("/abs/x"), "/abs/x");
}

TEST(RunCommand, RefusedFlagsAndSettingsGiveUsageCode) {
  testutil::TempHome home;
  const std::string place = home / "test.log";
  ASSERT_TRUE(logx::ToFile(place));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string config;  // config.json's text; empty: none
    std::string err;     // the start of standard error
  } cases[] = {
      {"unknown flag",
       {"-bogus"},
       "",
       "velmora-agent: flag provided but not defined: -bogus\nvelmora-agent run [flags]:\n"},
      {"flag help", {"--help"}, "", "velmora-agent run [flags]:\n"},
      {"bad number",
       {"-slots-quick", "x"},
       "",
       "velmora-agent: invalid value \"x\" for flag -slots-quick"},
      {"not installed",
       {"-name", "ignored"},
       "",
       "velmora-agent: not installed: velmora-agent install --server wss://host --token kv_…\n"},
      {"bad settings file",
       {},
       "{",
       "velmora-agent: " + home / ".config/velmora-agent/config.json: json: "},
      {"settings that are null",
       {},
       "null",
       "velmora-agent: " + home / ".config/velmora-agent/config.json: the settings must be a JSON "
                                  "object, not null\n"},
      {"settings nested too deep",
       {},
       std::string(100000, '[') + std::string(100000, ']'),
       "velmora-agent: " + home / ".config/velmora-agent/config.json: json: nested deeper than 256 "
                                  "levels\n"},
      {"plain ws elsewhere",
       {"-server", "ws://example.com"},
       "",
       "velmora-agent: --server: plain ws:// is allowed only to localhost; use wss://\n"},
      {"slot count",
       {"-server", "wss://example.com", "-slots-quick", "65"},
       "",
       "velmora-agent: slots_quick / slots_long: 1–64\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(home / ".config");
    if (!c.config.empty()) {
      std::filesystem::create_directories(home / ".config/velmora-agent");
      std::ofstream(home / ".config/velmora-agent/config.json") << c.config;
    }
    std::ostringstream err;
    EXPECT_EQ(cli::cmdRun(c.args, err), 2) << c.name;
    EXPECT_EQ(err.str().substr(0, c.err.size()), c.err) << c.name;
  }
  logx::ToFallback();
  EXPECT_NE(ReadAll(place).find(" ERROR not installed: velmora-agent install --server"),
            std::string::npos);
}

TEST(RunCommand, AJobsPathThatIsAFileIsNamedOnStandardError) {
  testutil::TempHome home;
  ASSERT_TRUE(logx::ToFile(home / "test.log"));
  std::ofstream(home / "jobs") << "not a folder\n";
  std::ostringstream err;
  EXPECT_EQ(cli::cmdRun({"-server", "ws://127.0.0.1:9", "-jobs-dir", home / "jobs"}, err), 1);
  logx::ToFallback();
  EXPECT_EQ(err.str(), "velmora-agent: the jobs folder " + home / "jobs" +
                           " cannot be made: mkdir " + home / "jobs" + ": not a directory\n");
}

TEST(RunCommand, RealProgramEnrolsBindsAndStopsOnTerm) {
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Install(home.path(), server);
  const std::string config = home / ".config/velmora-agent";
  const std::string state = home / ".local/state/velmora-agent";

  proc::Cmd cmd;
  cmd.Args = {VELMORA_AGENT_EXE, "run"};
  info::EnvList env;
  for (const std::string& e : info::Environ()) {
    if (!e.starts_with("XDG_CONFIG_HOME=") && !e.starts_with("XDG_STATE_HOME=")) env.push_back(e);
  }
  cmd.Env = info::Setenv(env, "HOME", home.path());
  const int err_fd = ::open((home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  cmd.Stderr = err_fd;
  ASSERT_TRUE(cmd.Start());
  ::close(err_fd);

  auto c0 = server.Conn(0, 10s);
  ASSERT_TRUE(c0) << ReadAll(home / "stderr.txt");
  EXPECT_EQ(c0->Opening().failure, "");
  EXPECT_EQ(c0->Opening().mode, "enroll");
  EXPECT_EQ(c0->Hello()["folders"][0]["display"], "~/work");
  ASSERT_TRUE(Eventually([&] {
    auto c = config::LoadCredentials(config + "/token");
    return c && c->IsBound();
  }));
  auto stored = config::LoadCredentials(config + "/token");
  EXPECT_EQ(stored->DeviceID, "dev-7");
  EXPECT_EQ(stored->ServerPubkey, server.ServerKey());
  EXPECT_EQ(stored->BootstrapToken, "");
  EXPECT_FALSE(std::filesystem::exists(config + "/token"));  // taken into the protected store
  const std::string log = state + "/logs/agent.log";
  EXPECT_TRUE(Eventually([&] {
    return ReadAll(log).find(" INFO connected to " + *config::WSURL(server.Address()) +
                             " (device dev-7)") != std::string::npos;
  }));
  EXPECT_EQ(lock::Holder(state + "/agent.lock"), cmd.Pid());

  ::kill(cmd.Pid(), SIGTERM);
  ASSERT_TRUE(cmd.Wait());
  EXPECT_EQ(proc::ExitCode(cmd), 0) << ReadAll(home / "stderr.txt");
  ASSERT_TRUE(c0->WaitEnd());
  EXPECT_EQ(c0->CloseFrame(), (std::pair<int, std::string>{1001, "agent stopping"}));
  EXPECT_NE(ReadAll(log).find(" INFO stopping\n"), std::string::npos);
  EXPECT_TRUE(lock::Free(state + "/agent.lock"));
}

TEST(RunCommand, SecondRunGivesUpWhileTheFirstHoldsTheLock) {
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempHome home;
  Install(home.path(), server);
  std::stop_source stop;
  cli::Hooks hooks;
  hooks.stop = stop.get_token();
  hooks.agent = testutil::FastSettings();
  std::ostringstream err1;
  int first_code = -1;
  // Without --server the other flags are ignored.
  std::thread first([&] {
    first_code = cli::cmdRun({"-name", "ignored", "-jobs-dir", home / "elsewhere"}, err1, hooks);
  });
  auto c0 = server.Conn(0, 10s);
  ASSERT_TRUE(c0);
  EXPECT_FALSE(c0->Hello()["info"].contains("name"));

  cli::Hooks second;
  second.lockWait = 100ms;
  std::vector<std::chrono::milliseconds> pauses;
  second.pause = [&](std::stop_token, std::chrono::milliseconds d) { pauses.push_back(d); };
  std::ostringstream err2;
  EXPECT_EQ(cli::cmdRun({}, err2, second), 1);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{100ms});  // it pauses before giving up
  EXPECT_EQ(err2.str(), "velmora-agent: another Velmora Agent is running with these settings\n");

  stop.request_stop();
  first.join();
  logx::ToFallback();
  EXPECT_EQ(first_code, 0);
  EXPECT_EQ(err1.str(), "");
  const std::string log = ReadAll(home / ".local/state/velmora-agent/logs/agent.log");
  EXPECT_NE(log.find(" ERROR another Velmora Agent is running with these settings (pid " +
                     std::to_string(::getpid()) + ")\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / "elsewhere"));
  EXPECT_TRUE(std::filesystem::exists(home / ".local/state/velmora-agent/jobs"));
}

TEST(RunCommand, ServerFlagTakesTheOtherFlags) {
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempHome home;
  ASSERT_TRUE(config::SaveBootstrapToken(home / "keys/tok", kToken));
  std::filesystem::create_directories(home / "docs");
  std::stop_source stop;
  cli::Hooks hooks;
  hooks.stop = stop.get_token();
  hooks.agent = testutil::FastSettings();
  std::ostringstream err;
  int code = -1;
  std::thread run([&] {
    code = cli::cmdRun({"--server=" + server.Address(), "-token-file", "~/keys/tok", "-log",
                        "~/logs/a.log", "-jobs-dir", "~/jobs2", "-name", "box", "-root", home / "w",
                        "-folder", "docs=" + home / "docs", "-slots-long", "3"},
                       err, hooks);
  });
  auto c0 = server.Conn(0, 10s);
  ASSERT_TRUE(c0) << err.str();
  const testutil::Json& hello = c0->Hello();
  EXPECT_EQ(hello["info"]["name"], "box");
  EXPECT_EQ(hello["slots"], testutil::Json::parse(R"({"quick":8,"long":3})"));
  ASSERT_EQ(hello["folders"].size(), 2u);
  EXPECT_EQ(hello["folders"][1]["alias"], "docs");
  EXPECT_TRUE(Eventually([&] {
    return ReadAll(home / "logs/a.log").find(" INFO connected to ") != std::string::npos;
  }));
  stop.request_stop();
  run.join();
  logx::ToFallback();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(home / "jobs2"));
  EXPECT_FALSE(std::filesystem::exists(home / ".local/state/velmora-agent/logs"));
}

// A pipe whose reading end holds `text`; the writing end is closed.
class Input {
 public:
  explicit Input(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    [[maybe_unused]] ssize_t n = ::write(fds[1], text.data(), text.size());
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Input() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Hooks for commands run in the test process: input from `in`, the built
// program to install, no desktop.
cli::Hooks Local(const Input& in) {
  cli::Hooks h;
  h.in = in.fd();
  h.program = VELMORA_AGENT_EXE;
  h.desktop = false;
  return h;
}

struct Ran {
  int code = -1;
  std::string out, err;
};

Ran Dispatch(std::vector<std::string> args, const cli::Hooks& hooks) {
  args.insert(args.begin(), "velmora-agent");
  std::ostringstream out, err;
  Ran r;
  r.code = cli::dispatch(args, out, err, hooks);
  r.out = out.str();
  r.err = err.str();
  return r;
}

void WriteStatus(const testutil::TempDir& home, int64_t age, bool connected,
                 const std::string& device) {
  const int64_t now = std::time(nullptr);
  testutil::Json j = {{"version", "2.0.2176"},
                      {"pid", 1},
                      {"server", "wss://x"},
                      {"connected", connected},
                      {"since", now - 300},
                      {"device", device},
                      {"updated", now - age},
                      {"permissions", testutil::Json::parse(
                                          R"([{"name":"camera","title":"Камера","state":"denied",
                                               "requestable":true,"how":"в настройках"},
                                              {"name":"admin","title":"Админ","state":"granted"}])")}};
  std::filesystem::create_directories(home / ".local/state/velmora-agent");
  std::ofstream(home / ".local/state/velmora-agent/status.json") << j.dump(2);
}

TEST(InstallCommand, TokenSources) {
  testutil::TempHome home;
  std::ofstream(home / "one") << "  " << kToken << "\n";
  std::ofstream(home / "two") << kToken << "\nkv_second_token_00042\n";
  std::ofstream(home / "cr") << "kv_enrolment\rtoken_0042\n";
  std::ofstream(home / "nul") << std::string("kv_enrolment\0token_0042", 23);
  const std::string refused = "this is not a machine token (it starts with kv_)";
  struct Case {
    const char* name;
    std::string token, file, stdin_text;
    std::string want, error;  // the token, or the error's text
    bool warns = false;
  } cases[] = {
      {"the file wins over --token", "kv_other_token_000000", home / "one", "", kToken, ""},
      {"stdin: the first line", "", "-", std::string(kToken) + "\nkv_second_token_00042\n", kToken,
       ""},
      {"stdin without a line end", "", "-", kToken, kToken, ""},
      {"stdin empty", "", "-", "", "", "no token on stdin"},
      {"two lines in a file", "", home / "two", "", "",
       "the token holds a line break at character 24: a machine token is one word"},
      {"carriage return inside", "", home / "cr", "", "",
       "the token holds a line break at character 13"},
      {"NUL inside", "", home / "nul", "", "", "the token holds a NUL byte at character 13"},
      {"a blank inside", "kv_enrolment token_0042", "", "", "",
       "the token holds a blank at character 13", true},
      {"too short", "kv_short", "", "", "",
       "the token is too short (8 characters, a machine token has at least 19): copy it whole",
       true},
      {"a missing file", "", home / "none", "", "", "open " + home / "none"},
      {"--token warns", kToken, "", "", kToken, "", true},
      {"not a token", "hello", "", "", "", refused, true},
      {"nothing", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    Input in(c.stdin_text);
    std::ostringstream err;
    auto got = cli::tokenFrom(c.token, c.file, in.fd(), err);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message().substr(0, c.error.size()), c.error) << c.name;
    }
    EXPECT_EQ(err.str().find("--token-file -") != std::string::npos, c.warns) << c.name;
  }

  ::setenv("VELMORA_TOKEN", kToken, 1);
  Input none("");
  std::ostringstream err;
  auto env = cli::tokenFrom("", "", none.fd(), err);
  ASSERT_TRUE(env);
  EXPECT_EQ(*env, kToken);
  EXPECT_EQ(std::getenv("VELMORA_TOKEN"), nullptr);  // children never see it
}

TEST(InstallCommand, FailuresAndTheirCodes) {
  testutil::TempHome home;
  Input none("");
  const cli::Hooks hooks = Local(none);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"bad flag",
       {"install", "--bogus"},
       2,
       "velmora-agent: flag provided but not defined: -bogus\n"},
      {"flag help", {"install", "-h"}, 2, "velmora-agent install [flags]:"},
      {"no server",
       {"install", "--token-file", "-"},
       1,
       "velmora-agent: --server wss://host is needed on the first installation\n"},
      {"no token anywhere",
       {"install", "--server", "wss://example.com", "--no-start"},
       1,
       "velmora-agent: no token: give --token-file - or VELMORA_TOKEN"},
      {"upgrade without a token",
       {"install", "--server", "wss://example.com", "--upgrade"},
       1,
       "velmora-agent: --upgrade: no installed agent with a token here\n"},
      {"plain ws elsewhere",
       {"install", "--server", "ws://example.com", "--token-file", "-"},
       1,
       "velmora-agent: no token on stdin\n"},
      {"bad server",
       {"install", "--server", "ftp://x", "--token=" + std::string(kToken)},
       1,
       "velmora-agent: --server must be wss://host"},
  };
  for (const Case& c : cases) {
    const Ran r = Dispatch(c.args, hooks);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
    const size_t at = r.err.find("Velmora: warning:") == 0 ? r.err.find('\n') + 1 : 0;
    EXPECT_EQ(r.err.substr(at, c.err.size()), c.err) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(home / ".local/bin/velmora-agent"));
  // The help lists what an owner may give, not the program's own flags.
  const Ran help = Dispatch({"install", "--help"}, hooks);
  for (const char* own : {"-handoff", "-elevated"})
    EXPECT_EQ(help.err.find(own), std::string::npos) << own;
  EXPECT_NE(help.err.find("-token-file"), std::string::npos);
  EXPECT_EQ(Dispatch({"run", "--help"}, hooks).err.find("-jobs-dir"), std::string::npos);
}

// Keeps a user systemd of the machine out of installs made in the test process.
class NoUserBus {
 public:
  NoUserBus() {
    for (auto& [name, value] : saved_) {
      if (const char* v = std::getenv(name)) value = v;
      ::unsetenv(name);
    }
  }
  ~NoUserBus() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
    }
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[2] = {
      {"XDG_RUNTIME_DIR", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
};

TEST(InstallCommand, AnUpdateKeepsWhatNoFlagOverrides) {
  testutil::TempHome home;
  NoUserBus no_bus;
  std::filesystem::create_directories(home / "a");
  std::filesystem::create_directories(home / "b");
  const config::Paths places = config::For("user");
  config::File saved;
  saved.Server = "wss://example.com";
  saved.Name = "box";
  saved.SlotsQuick = 5;
  saved.Folders = {{"a", home / "a"}};
  saved.Elevated = true;
  ASSERT_TRUE(config::Save(places.Config(), saved));
  ASSERT_TRUE(config::SaveBootstrapToken(places.Token(), kToken));

  Input none("");
  const Ran r = Dispatch({"install", "--no-start", "--elevated=false", "--slots-quick", "0",
                          "--folder", "b=" + home / "b", "--grants", "all", "--no-ask"},
                         Local(none));
  ASSERT_EQ(r.code, 0) << r.err;
  auto now = config::Load(places.Config());
  ASSERT_TRUE(now);
  config::File want = saved;
  want.Folders = {{"b", home / "b"}};
  want.Elevated = false;
  EXPECT_EQ(*now, want);
  EXPECT_EQ(r.out.find("Velmora: token saved"), std::string::npos);  // the stored token stays
  EXPECT_NE(r.out.find("Velmora: program ~/.local/bin/velmora-agent\n"), std::string::npos);
  EXPECT_TRUE(config::HasCredentials(places.Token()));
  auto [rec, ok] = grants::Load(places.StateDir);
  ASSERT_TRUE(ok);
  EXPECT_EQ(rec.Grants, (std::vector<std::string>{"admin", "files", "terminal", "accessibility", "screen_recording", "browser"}));
  EXPECT_FALSE(rec.Pending);
  EXPECT_FALSE(rec.LocalMAC.empty());  // sealed with the device seed

  // Only names of other systems: skipped, and an empty choice saved not pending.
  const Ran other =
      Dispatch({"install", "--no-start", "--grants", "camera,bluetooth"}, Local(none));
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_EQ(other.out.rfind("Velmora: not for this system, skipped: camera, bluetooth\n", 0), 0u)
      << other.out;
  std::tie(rec, ok) = grants::Load(places.StateDir);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(rec.Grants.empty());
  EXPECT_FALSE(rec.Pending);
}

TEST(StatusCommand, ReportAndObject) {
  testutil::TempHome home;
  Input none("");
  const cli::Hooks hooks = Local(none);
  const std::string version = version::kVersion;
  Ran r = Dispatch({"status", "--json"}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, R"({"connected":false,"device":"","grants":[],"installed":false,)"
                   R"("link_error":"","pid":0,"running":false,"server":"","version":")" +
                       version + "\"}\n");
  r = Dispatch({"status"}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find("Permissions")),
            "Velmora Agent " + version +
                " · linux\n"
                "Service:  not installed\n"
                "Nothing is installed: no program, settings, token or log of the agent here\n");
  EXPECT_NE(r.out.find("Permissions (the agent is not running: as this program sees them):\n"),
            std::string::npos);
  EXPECT_EQ(Dispatch({"status", "--bogus"}, hooks).code, 2);

  // A server that does not resolve: the server line, no folder line.
  const config::Paths places = config::For("user");
  config::File f;
  f.Server = "ftp://example.com";
  ASSERT_TRUE(config::Save(places.Config(), f));
  std::filesystem::create_directories(places.StateDir);
  std::ofstream(places.StateDir + "/grants.json") << R"({"grants": []})";
  WriteStatus(home, 61, true, "dev-7");  // too old to count
  r = Dispatch({"status"}, hooks);
  EXPECT_NE(r.out.find("Server:   ftp://example.com\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Nothing is installed"), std::string::npos);
  EXPECT_EQ(r.out.find("Folders:"), std::string::npos);
  EXPECT_EQ(r.out.find("Link:"), std::string::npos);
  r = Dispatch({"status", "--json"}, hooks);
  EXPECT_EQ(r.out, R"({"connected":false,"device":"","grants":[],"installed":false,)"
                   R"("link_error":"","pid":0,"running":false,"server":"ftp://example.com",)"
                   R"("version":")" +
                       version + "\"}\n");

  // A fresh record with the link down, and the agent's view of permissions.
  WriteStatus(home, 0, false, "dev-7");
  r = Dispatch({"status"}, hooks);
  EXPECT_NE(r.out.find("Link:     not connected (see the log)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Permissions (as the agent sees them, "), std::string::npos);
  EXPECT_NE(r.out.find("  ✗ Камера (camera): denied\n      в настройках\n  ✓ Админ (admin): "
                       "granted\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(Dispatch({"status", "--json"}, hooks).out.find(R"("device":"dev-7")"),
            std::string::npos);

  // A clock behind the agent's still counts; the far past does not, and does not overflow.
  WriteStatus(home, -3600, true, "dev-7");
  EXPECT_NE(Dispatch({"status"}, hooks).out.find("Link:     connected since "), std::string::npos);
  WriteStatus(home, 0, true, "dev-7");
  std::string text = ReadAll(home / ".local/state/velmora-agent/status.json");
  const size_t at = text.find("\"updated\": ");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, text.find(',', at) - at, "\"updated\": -9223372036854775808");
  std::ofstream(home / ".local/state/velmora-agent/status.json") << text;
  EXPECT_EQ(Dispatch({"status"}, hooks).out.find("Link:"), std::string::npos);
}

TEST(GrantsCommand, ChoicesWithAndWithoutARunningAgent) {
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  Input none("");
  const cli::Hooks hooks = Local(none);

  Ran r = Dispatch({"grants"}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("Grants: not chosen yet (velmora-agent grants --set LIST|all|none)\n"
                        "Available here: admin,files,terminal,accessibility,screen_recording,browser\n"
                        "Permissions (",
                        0),
            0u)
      << r.out;
  r = Dispatch({"grants", "--ask"}, hooks);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "velmora-agent: nothing is chosen yet: velmora-agent grants --set "
            "LIST|all|none --ask\n");

  // No agent runs: the command applies the choice itself and keeps the marks.
  r = Dispatch({"grants", "--set", "files,terminal,camera"}, hooks);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Velmora: not for this system, skipped: camera\n", 0), 0u) << r.out;
  auto [rec, ok] = grants::Load(places.StateDir);
  ASSERT_TRUE(ok);
  EXPECT_EQ(rec.Grants, (std::vector<std::string>{"files", "terminal"}));
  // Files and terminal need nothing of the system: nothing is marked as put in place.
  EXPECT_TRUE(rec.Applied.empty());
  EXPECT_FALSE(rec.Pending);
  EXPECT_EQ(Dispatch({"grants"}, hooks).out.substr(0, 23), "Grants: files,terminal\n");

  // A running agent (a fresh status): only saved, for it to apply.
  WriteStatus(home, 0, true, "dev-7");
  r = Dispatch({"grants", "--set", "none"}, hooks);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Velmora: saved; the running agent applies it (none)\n", 0), 0u) << r.out;
  std::tie(rec, ok) = grants::Load(places.StateDir);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(rec.Grants.empty());
  EXPECT_TRUE(rec.Applied.empty());  // the withdrawn names are undone on the way
  EXPECT_FALSE(rec.Pending);
  EXPECT_EQ(Dispatch({"grants"}, hooks).out.substr(0, 13), "Grants: none\n");

  // --ask waits for the agent to clear the pending mark.
  cli::Hooks waiting = hooks;
  waiting.wizardWait = 10s;
  waiting.wizardPoll = 10ms;
  std::thread agent([&] {
    Eventually([&] { return grants::Load(places.StateDir).first.Pending; });
    auto [pending, _] = grants::Load(places.StateDir);
    pending.Pending = false;
    ASSERT_TRUE(grants::SaveSigned(places.StateDir, "", pending));
  });
  r = Dispatch({"grants", "--set", "files", "--ask"}, waiting);
  agent.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Velmora: the agent asks now"), std::string::npos);
  EXPECT_FALSE(grants::Load(places.StateDir).first.Pending);
}

// Admin asked for at a terminal while the agent runs: the password is typed
// there, not awaited from dialogs the running agent cannot show.
TEST(GrantsCommand, AdminIsGivenFromTheTerminalItWasAskedIn) {
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  int master = -1, slave = -1;
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  cli::Hooks hooks;
  hooks.in = slave;
  hooks.desktop = false;
  hooks.wizardWait = 10ms;
  hooks.wizardPoll = 1ms;
  std::vector<bool> interactive;
  hooks.grantsEnv = [&](grants::Env& env) {
    env.Euid = 1000;
    env.Run = [](std::stop_token, const grants::Cmd& c) {
      return grants::Ran{"", c.Name == "sudo" ? std::optional(util::Error("a password is required"))
                                               : std::nullopt};
    };
    env.ToSystem = [&, ask = env.Interactive](std::stop_token) -> util::Result<void> {
      interactive.push_back(ask);
      return util::Ok();
    };
  };
  WriteStatus(home, 0, true, "dev-7");
  Ran r = Dispatch({"grants", "--set", "files,admin", "--ask"}, hooks);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(interactive, std::vector<bool>{true});  // sudo asks at this terminal
  EXPECT_NE(r.out.find("Velmora: the agent runs as the system service (root)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("answer the dialogs"), std::string::npos) << r.out;
  auto [rec, ok] = grants::Load(places.StateDir);
  EXPECT_EQ(rec.Grants, (std::vector<std::string>{"admin", "files"}));
  EXPECT_FALSE(rec.Pending);
  ::close(slave);
  ::close(master);
}

TEST(GrantsCommand, ABoundAgentTakesAdditionsOnlyFromATerminal) {
  testutil::TempHome home;
  const config::Paths places = config::For("user");
  config::Credentials creds;
  creds.DeviceID = "dev-7";
  creds.ServerPubkey = "ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  ASSERT_TRUE(config::SaveCredentials(places.Token(), creds));
  grants::Saved prev;
  prev.Grants = {"files", "terminal"};
  auto seed = config::LoadCredentials(places.Token())->Seed();
  ASSERT_TRUE(seed);
  ASSERT_TRUE(grants::SaveSigned(places.StateDir, *seed, prev));
  Input none("");
  const cli::Hooks hooks = Local(none);

  Ran r = Dispatch({"grants", "--set", "files,terminal,browser"}, hooks);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "velmora-agent: refused: changing grants on a bound agent requires an "
            "interactive terminal or Velmora settings\n");
  EXPECT_EQ(grants::Load(places.StateDir).first.Grants, prev.Grants);

  r = Dispatch({"grants", "--set", "files"}, hooks);
  EXPECT_EQ(r.code, 0) << r.err;
  auto [rec, ok] = grants::Load(places.StateDir);
  EXPECT_EQ(rec.Grants, std::vector<std::string>{"files"});
  EXPECT_FALSE(rec.LocalMAC.empty());  // sealed so the bound agent believes it
}

TEST(PermissionsCommand, RequestAndProbe) {
  testutil::TempHome home;
  Input none("");
  const cli::Hooks hooks = Local(none);
  Ran r = Dispatch({"permissions", "--request"}, hooks);  // nothing here can be requested
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  r = Dispatch({"permissions", "-request", "desktop", "warp"}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("desktop: ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "velmora-agent: warp: unknown permission warp\n");
  r = Dispatch({"permissions", "--probe-json"}, hooks);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(testutil::Json::parse(r.out).is_array()) << r.out;
  // Every grant of this system is listed, then the system's permissions.
  const std::string listed = Dispatch({"permissions"}, hooks).out;
  EXPECT_EQ(listed.rfind("Grants (", 0), 0u) << listed;
  for (const char* name : {"admin", "files", "terminal", "accessibility", "screen_recording", "browser"})
    EXPECT_NE(listed.find(std::string(" ") + name + ": "), std::string::npos) << name << " in " << listed;
  EXPECT_NE(listed.find("\nPermissions ("), std::string::npos) << listed;
}

TEST(PermissionsCommand, AFlagsHelpNamesEveryValue) {
  cli::Hooks hooks;
  hooks.desktop = false;
  const auto r = Dispatch({"install", "--help"}, hooks);
  for (const char* flag : {"--root DIR ", "--folder ALIAS=PATH ", "--server wss://HOST ", "--token-file FILE ",
                           "--grants LIST ", "--name NAME ", "--slots-long N "})
    EXPECT_NE(r.err.find(flag), std::string::npos) << flag << " in " << r.err;
  EXPECT_EQ(r.err.find("Usage of"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("-root work"), std::string::npos) << r.err;
}

// The built program run as a child with a fresh home: no systemd, no session
// bus, the token on its standard input.
struct Child {
  explicit Child(const testutil::TempDir& home) : home_(home) {}

  Ran Run(const std::vector<std::string>& args, const std::string& input = "",
          const std::vector<std::string>& extraEnv = {}) {
    proc::Cmd cmd;
    cmd.Args = {VELMORA_AGENT_EXE};
    cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
    info::EnvList env;
    for (const std::string& e : info::Environ()) {
      if (e.starts_with("XDG_") || e.starts_with("DBUS_") || e.starts_with("VELMORA_") ||
          e.starts_with("DISPLAY=") || e.starts_with("WAYLAND_"))
        continue;
      env.push_back(e);
    }
    env = info::Setenv(env, "HOME", home_.path());
    for (const std::string& e : extraEnv) {
      env = info::Setenv(env, e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    }
    cmd.Env = env;
    Input in(input);
    const std::string out = home_ / "out.txt", err = home_ / "err.txt";
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    cmd.Stdin = in.fd();
    cmd.Stdout = out_fd;
    cmd.Stderr = err_fd;
    Ran r;
    if (cmd.Start() && cmd.Wait()) r.code = proc::ExitCode(cmd);
    ::close(out_fd);
    ::close(err_fd);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
  }

  const testutil::TempDir& home_;
};

TEST(GrantsCommand, AnUnknownNameOrAnEmptyListChangesNothing) {
  testutil::TempDir home;
  Child child(home);
  ASSERT_EQ(child.Run({"grants", "--set", "files,terminal"}).code, 0);
  const std::string file = home / ".local/state/velmora-agent/grants.json";
  const std::string before = ReadAll(file);
  ASSERT_NE(before, "");
  const std::string names = "; the names here: admin,files,terminal,accessibility,screen_recording,browser (or all, or none); "
                            "nothing was saved\n";
  const std::string empty =
      "--set names no grant; to clear every grant give --set none; nothing was saved\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"grants", "--set", "desktop"}, "velmora-agent: unknown grant \"desktop\"" + names},
      {{"grants", "--set=files,bogus"}, "velmora-agent: unknown grant \"bogus\"" + names},
      {{"grants", "--set", "Desktop;files;x y"},
       "velmora-agent: unknown grant \"desktop\", \"x\", \"y\"" + names},
      {{"install", "--server", "wss://example.com", "--no-start", "--token=kv_enrolment_token_0042",
        "--grants", "files,desktop"},
       "velmora-agent: unknown grant \"desktop\"" + names},
      // An empty variable in a script is no "none".
      {{"grants", "--set", ""}, "velmora-agent: " + empty},
      {{"grants", "--set", ","}, "velmora-agent: " + empty},
      {{"grants", "--set= ; ,\t"}, "velmora-agent: " + empty},
      {{"install", "--server", "wss://example.com", "--no-start", "--token=kv_enrolment_token_0042",
        "--grants", ","},
       "velmora-agent: --grants names no grant; to clear every grant give --grants none; "
       "nothing was saved\n"},
  };
  for (const Case& c : cases) {
    const Ran r = child.Run(c.args);
    const std::string& args = c.args.back();
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_EQ(r.err, c.err) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(ReadAll(file), before) << args;
  }
  EXPECT_FALSE(std::filesystem::exists(home / ".config/velmora-agent/config.json"));
  EXPECT_FALSE(std::filesystem::exists(home / ".local/bin/velmora-agent"));
}

// Jobs outlive the agent; with none running, the command stops them itself.
TEST(GrantsCommand, WithoutAnAgentAWithdrawnTerminalStopsTheJobs) {
  testutil::TempDir home;
  Child child(home);
  ASSERT_EQ(child.Run({"grants", "--set", "files,terminal"}).code, 0);
  auto store = jobs::Store::New(home / ".local/state/velmora-agent/jobs");
  ASSERT_TRUE(store);
  (*store)->Exe = VELMORA_AGENT_EXE;
  auto job = (*store)->StartSandboxed("sleep 600", home.path(), {}, "", "");
  ASSERT_TRUE(job);
  ASSERT_EQ((*store)->State(*job), "running");

  Ran r = child.Run({"grants", "--set", "files,admin"});  // admin runs programs too
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ((*store)->State(*job), "running");
  r = child.Run({"grants", "--set", "files"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Velmora: terminal withdrawn; running jobs stopped: 1\n", 0), 0u) << r.out;
  EXPECT_EQ((*store)->State(*job), "stopped");
}

TEST(InstallCommand, NewUserInstallsConnectsAndRemovesIt) {
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Child child(home);
  const std::string state = home / ".local/state/velmora-agent";

  Ran r = child.Run({"install", "--server", server.Address(), "--token-file", "-", "--name", "box",
                     "--grants", "files,terminal"},
                    std::string(kToken) + "\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Velmora: token saved\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Velmora: started without systemd\n"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("Velmora: connected to " + *config::WSURL(server.Address()) + " (device dev-7)\n"),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(std::filesystem::exists(home / ".config/autostart/velmora-agent.desktop"));
  const pid_t pid = lock::Holder(state + "/agent.lock");
  ASSERT_GT(pid, 0);
  auto c0 = server.Conn(0, 10s);
  ASSERT_TRUE(c0);
  EXPECT_EQ(c0->Hello()["info"]["name"], "box");

  ASSERT_TRUE(Eventually(
      [&] {
        return child.Run({"status"}).out.find("Link:     connected since ") != std::string::npos;
      },
      20s))
      << child.Run({"status"}).out;
  r = child.Run({"status"});
  EXPECT_NE(r.out.find("Service:  running (pid " + std::to_string(pid) +
                       "), started without systemd: not after a reboot\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("(device dev-7)\n"), std::string::npos) << r.out;
  r = child.Run({"status", "--json"});
  EXPECT_EQ(r.out, R"({"connected":true,"device":"dev-7","grants":["files","terminal"],)"
                   R"("installed":true,"link_error":"","pid":)" +
                       std::to_string(pid) + R"(,"running":true,"server":")" + server.Address() +
                       R"(","version":")" + version::kVersion + "\"}\n");
  EXPECT_EQ(child.Run({"grants"}).out.substr(0, 23), "Grants: files,terminal\n");

  // restart: a new process, a new connection.
  r = child.Run({"restart"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(server.Conn(1, 20s));
  ASSERT_TRUE(Eventually([&] {
    const pid_t now = lock::Holder(state + "/agent.lock");
    return now > 0 && now != pid && !lock::Free(state + "/agent.lock");
  }));
  // The old process lets go of the lock before it has quite ended.
  EXPECT_TRUE(Eventually([&] { return !proc::GroupAlive(pid); }));
  const pid_t second = lock::Holder(state + "/agent.lock");

  r = child.Run({"uninstall", "--purge"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Velmora: the agent is removed\n");
  EXPECT_TRUE(Eventually([&] { return !proc::GroupAlive(second); }));
  for (const char* gone : {".config/autostart/velmora-agent.desktop", ".local/bin/velmora-agent",
                           ".config/velmora-agent", ".local/state/velmora-agent"}) {
    EXPECT_FALSE(std::filesystem::exists(home / gone)) << gone;
  }
  // No empty folder of the agent's is left behind; the shared folder stays.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
    const std::string rel = std::filesystem::relative(e.path(), home.path()).string();
    if (rel != "out.txt" && rel != "err.txt") left.push_back(rel);  // the child's own output
  }
  EXPECT_EQ(left, std::vector<std::string>{"Velmora"});
  r = child.Run({"status"});
  EXPECT_NE(r.out.find("Service:  not installed\nNothing is installed: "), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Program:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Log:"), std::string::npos) << r.out;
  EXPECT_EQ(child.Run({"status", "--json"}).out.find(R"("device":"dev-7")"), std::string::npos);
}

TEST(InstallCommand, AnUntrustedCertificateIsNamedAndADevAuthorityLinks) {
  testutil::LinkServer server({.tls = true});
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Child child(home);
  const std::string input = std::string(kToken) + "\n";
  Ran r = child.Run({"install", "--server", server.Address(), "--token-file", "-"}, input);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("velmora-agent: installed and started, not linked yet: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; the agent keeps trying — its log: ~/.local/state/velmora-agent/logs/"
                       "agent.log\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  ASSERT_TRUE(Eventually(
      [&] {
        return child.Run({"status"}).out.find("Link:     not connected: ") != std::string::npos;
      },
      20s))
      << child.Run({"status"}).out;
  EXPECT_NE(child.Run({"status"}).out.find("certificate verify failed"), std::string::npos);
  const std::string json = child.Run({"status", "--json"}).out;
  EXPECT_NE(json.find(R"("connected":false)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("link_error":")"), std::string::npos) << json;
  EXPECT_EQ(json.find(R"("link_error":"")"), std::string::npos) << json;

  // Trusting the server's authority by name: a loud warning, then the link.
  std::ofstream(home / "ca.pem") << server.CAPem();
  r = child.Run({"install", "--server", server.Address()}, "",
                {"VELMORA_DEV_CA=" + home / "ca.pem"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Velmora: warning: VELMORA_DEV_CA trusts the development authority " +
                       home / "ca.pem"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Velmora: connected to "), std::string::npos) << r.out;
  EXPECT_NE(ReadAll(home / ".local/state/velmora-agent/logs/agent.log")
                .find(" WARNING warning: VELMORA_DEV_CA trusts the development authority"),
            std::string::npos);
  ASSERT_TRUE(Eventually(
      [&] { return child.Run({"status", "--json"}).out.find(R"("connected":true)") !=
                   std::string::npos; },
      20s));
  EXPECT_NE(child.Run({"status", "--json"}).out.find(R"("device":"dev-7")"), std::string::npos);

  // A named file that is no authority is refused.
  std::ofstream(home / "bad.pem") << "nothing\n";
  r = child.Run({"run"}, "", {"VELMORA_DEV_CA=" + home / "bad.pem"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "velmora-agent: VELMORA_DEV_CA: " + home / "bad.pem" +
                       " holds no PEM certificate\n");
  EXPECT_EQ(child.Run({"uninstall", "--purge"}).code, 0);
}

// The program of the next build: this one with its version text bumped.
std::string NextBuild(const std::string& from, const std::string& to) {
  std::string bytes = ReadAll(VELMORA_AGENT_EXE);
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
  }
  return bytes;
}

std::string Sha256Of(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return util::HexLower(std::string_view(reinterpret_cast<char*>(d), sizeof d));
}

TEST(InstallCommand, AnUpdateReplacesTheInstalledAgentAndItLinksAgain) {
  testutil::LinkServer server({.tls = true});
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Child child(home);
  const auto key = testutil::MakeSigningKey(home.path());
  std::ofstream(home / "ca.pem") << server.CAPem();
  const std::vector<std::string> env{"VELMORA_DEV_CA=" + home / "ca.pem",
                                     "VELMORA_DEV_RELEASE_KEY=t1:" + key.publicHex};
  Ran r = child.Run({"install", "--server", server.Address(), "--token-file", "-"},
                    std::string(kToken) + "\n", env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto c0 = server.Conn(0, 10s);
  ASSERT_TRUE(c0);
  const std::string file = "velmora-agent-linux-" + version::arch();
  const std::string base = "https://" + server.Address().substr(6) + "/releases/";
  const auto request = [&](const std::string& id, const std::string& target,
                           const std::string& bytes, const std::string& v) {
    server.ServeFile("/releases/" + target, bytes);
    const std::string sha = Sha256Of(bytes);
    return testutil::Json{{"id", id}, {"op", "update"}, {"url", base + target}, {"sha256", sha},
                {"version", v},
                {"sig", testutil::SignWithOpenssl(key, "t1",
                                                  update::SignedText(v, file, sha,
                                                                     static_cast<int64_t>(bytes.size())))}};
  };
  const std::string program = home / ".local/bin/velmora-agent";
  const std::string before = ReadAll(program);

  // A signed release that cannot start is refused; the agent stays as it was.
  c0->Send(request("u0", "broken/" + file, std::string("\x7f" "ELF") + std::string(5000, 'x'), "2.0.2177"));
  auto a0 = c0->Answer("u0", 20s);
  ASSERT_TRUE(a0);
  EXPECT_EQ((*a0)["error"], "Refused: update: the new program does not start");
  EXPECT_EQ(ReadAll(program), before);

  const std::string next = NextBuild(version::kVersion, "2.0.2177");
  c0->Send(request("u1", file, next, "2.0.2177"));
  auto a1 = c0->Answer("u1", 60s);
  ASSERT_TRUE(a1);
  EXPECT_EQ((*a1)["version"], "2.0.2177") << a1->dump();
  ASSERT_TRUE(server.Conn(1, 30s)) << ReadAll(home / ".local/state/velmora-agent/logs/agent.log");
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string json = child.Run({"status", "--json"}).out;
        return json.find(R"("version":"2.0.2177")") != std::string::npos &&
               json.find(R"("connected":true)") != std::string::npos;
      },
      30s))
      << child.Run({"status", "--json"}).out;
  EXPECT_EQ(ReadAll(program), next);
  EXPECT_NE(ReadAll(home / ".local/state/velmora-agent/logs/agent.log")
                .find(" WARNING update: 2.0.2177 is signed by the development key \"t1\" of "
                      "VELMORA_DEV_RELEASE_KEY, not by a release key\n"),
            std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(home / ".local/bin")) {
    EXPECT_EQ(e.path().filename(), "velmora-agent");
  }
  EXPECT_EQ(server.FileRanges().size(), 2u);
  EXPECT_EQ(child.Run({"uninstall", "--purge"}).code, 0);
}

// A release key from the environment stands in for no built-in key, and the
// machine-wide agent (run here in a mount namespace whose /etc, /var/lib and
// /var/log are its own) trusts none.
TEST(RunCommand, AReleaseKeyFromTheEnvironmentIsForADevelopmentAgentOnly) {
  testutil::LinkServer server({.tls = true});
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  const auto key = testutil::MakeSigningKey(home.path());
  std::ofstream(home / "ca.pem") << server.CAPem();
  std::ofstream(home / "token") << kToken << "\n";
  std::filesystem::create_directories(home / "bin");
  const std::string program = home / "bin/velmora-agent";
  std::filesystem::copy_file(VELMORA_AGENT_EXE, program);
  const std::string before = ReadAll(program);
  const std::string file = "velmora-agent-linux-" + version::arch();
  const std::string next = NextBuild(version::kVersion, "2.0.2177");
  server.ServeFile("/releases/" + file, next);
  const std::string sha = Sha256Of(next);
  const bool root = ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;

  struct Case {
    std::string id;
    bool system;
    std::string want;
  } cases[] = {
      {"r1", false, "Refused: update: invalid release signature"},
      {"t1", true, "Refused: update: unknown signing key \"t1\""},
  };
  int conn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.system && !root) continue;
    proc::Cmd cmd;
    if (c.system) {
      const std::string ns = home / "ns";
      std::filesystem::create_directories(ns + "/up");
      std::filesystem::create_directories(ns + "/work");
      cmd.Args = {
          "unshare",
          "-m",
          "sh",
          "-c",
          "mount --make-rprivate / && mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$0\"/up,"
          "workdir=\"$0\"/work /etc && mount -t tmpfs none /var/lib && mount -t tmpfs none "
          "/var/log && "
          "exec \"$@\"",
          ns};
    }
    cmd.Args.insert(cmd.Args.end(),
                    {program, "run", "--server", server.Address(), "--token-file", home / "token",
                     "--root", home / "work", "--log", home / ("agent-" + c.id + ".log")});
    if (c.system) cmd.Args.push_back("--system");
    info::EnvList env = info::Setenv(info::Environ(), "HOME", home.path());
    env = info::Setenv(env, "VELMORA_DEV_CA", home / "ca.pem");
    env = info::Setenv(env, "VELMORA_DEV_RELEASE_KEY", c.id + ":" + key.publicHex);
    cmd.Env = env;
    cmd.NewGroup = true;
    ASSERT_TRUE(cmd.Start());
    auto link = server.Conn(conn++, 20s);
    ASSERT_TRUE(link) << ReadAll(home / ("agent-" + c.id + ".log"));
    link->Send(testutil::Json{
        {"id", "u"},
        {"op", "update"},
        {"url", "https://" + server.Address().substr(6) + "/releases/" + file},
        {"sha256", sha},
        {"version", "2.0.2177"},
        {"sig", testutil::SignWithOpenssl(key, c.id,
                                          update::SignedText("2.0.2177", file, sha,
                                                             static_cast<int64_t>(next.size())))}});
    auto answer = link->Answer("u", 30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["error"], c.want) << answer->dump();
    EXPECT_TRUE(ReadAll(program) == before) << "the program was replaced";
    if (c.system) {
      EXPECT_NE(ReadAll(home / ("agent-" + c.id + ".log"))
                    .find(" WARNING VELMORA_DEV_RELEASE_KEY is ignored by the system service"),
                std::string::npos);
    }
    proc::KillGroup(cmd.Pid(), true);
    (void)cmd.Wait();
  }
  if (!root) GTEST_SKIP() << "the system service's case needs root and mount namespaces";
}

TEST(InstallCommand, TheOlderExecutorsSettingsAndTokenAreTakenOver) {
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Child child(home);
  std::filesystem::create_directories(home / ".velmora-executor");
  std::ofstream(home / ".velmora-executor/install.conf")
      << "# written by the old installer\n"
      << "SERVER='" << server.Address() << "'\n"
      << "NAME=$'Old\\tbox'\n"
      << "FOLDERS=(docs=" << home / "docs" << " \"pics=" << home / "my pics" << "\")\n";
  std::ofstream(home / ".velmora-executor/token") << kToken << "\n";
  std::filesystem::create_directories(home / "docs");
  std::filesystem::create_directories(home / "my pics");
  Ran r = child.Run({"install", "--token-file", "-"}, "");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Velmora: the old executor (Python) is stopped and no longer starts; its "
                       "jobs finish on their own\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Velmora: taken from the old executor: server " + server.Address() +
                       "; name \"Old\\tbox\"; folders docs=" + home / "docs" +
                       ", pics=" + home / "my pics" + "; the token\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("Velmora: the old executor's token file is removed: ~/.velmora-executor/token\n"),
      std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(home / ".velmora-executor/token"));
  EXPECT_TRUE(std::filesystem::exists(home / ".velmora-executor/install.conf.migrated"));
  EXPECT_FALSE(std::filesystem::exists(home / ".velmora-executor/install.conf"));
  auto saved = config::Load(home / ".config/velmora-agent/config.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Server, server.Address());
  EXPECT_EQ(saved->Name, "Old\tbox");
  EXPECT_EQ(saved->Folders, (std::vector<config::Folder>{{"docs", home / "docs"},
                                                         {"pics", home / "my pics"}}));
  auto c0 = server.Conn(0, 10s);
  ASSERT_TRUE(c0);
  EXPECT_EQ(c0->Hello()["info"]["name"], "Old\tbox");
  // A token file the old executor wrote again is gone with the purge.
  std::ofstream(home / ".velmora-executor/token") << kToken << "\n";
  EXPECT_EQ(child.Run({"uninstall", "--purge"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(home / ".velmora-executor/token"));
}

TEST(RunCommand, ALogFifoThatNobodyReadsIsRefusedAtOnce) {
  testutil::TempDir home;
  Child child(home);
  const std::string fifo = home / "agent.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Ran r = child.Run({"run", "--server", "ws://127.0.0.1:9", "--log", fifo});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "velmora-agent: the log " + fifo +
                       " is a FIFO that no process reads: start its reader first\n");
}

TEST(InstallCommand, BadSettingsAreNamedAndTheRunningAgentIsNotRestarted) {
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Child child(home);
  Ran r = child.Run({"install", "--server", server.Address(), "--token-file", "-"},
                    std::string(kToken) + "\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string lock = home / ".local/state/velmora-agent/agent.lock";
  const pid_t pid = lock::Holder(lock);
  ASSERT_GT(pid, 0);
  const std::string config = home / ".config/velmora-agent/config.json";
  const struct {
    std::string text, why;
  } cases[] = {
      {"{", config + ": json: "},
      {R"({"server":"wss://example.com","slots_quick":99})",
       config + ": slots_quick / slots_long: 1–64"},
  };
  for (const auto& c : cases) {
    std::ofstream(config) << c.text;
    r = child.Run({"restart"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("velmora-agent: " + c.why, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; the agent was not restarted\n"), std::string::npos) << r.err;
    EXPECT_EQ(lock::Holder(lock), pid);
    EXPECT_TRUE(proc::GroupAlive(pid));
    r = child.Run({"status"});
    EXPECT_NE(r.out.find("\nSettings: " + c.why), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (the agent cannot start with them)\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(child.Run({"uninstall", "--purge"}).code, 0);
}

TEST(InstallCommand, AMistypedTokenKeepsTheWorkingLink) {
  // The server refuses as the local one does: the upgrade is taken, then
  // closed at once with the refusal code.
  testutil::LinkServer server({.refuseByClose = 4401});
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Child child(home);
  Ran r = child.Run({"install", "--server", server.Address(), "--token-file", "-"},
                    std::string(kToken) + "\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_TRUE(server.Conn(0, 10s));
  const std::string creds = home / ".config/velmora-agent/credentials.enc";
  const std::string good = ReadAll(creds);
  ASSERT_NE(good, "");
  // The installed program differs from the one that installs again.
  const std::string program = home / ".local/bin/velmora-agent";
  const std::string installed = ReadAll(VELMORA_AGENT_EXE) + std::string("\0installed", 10);
  std::ofstream(program + ".tmp") << installed;
  std::filesystem::permissions(program + ".tmp", std::filesystem::perms(0755));
  std::filesystem::rename(program + ".tmp", program);

  r = child.Run({"install", "--token-file", "-"}, "kv_enrolment_token_0043\n");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_EQ(r.err,
            "velmora-agent: the server refused the token: check it in the app "
            "(Настройки → Машины); the earlier token and settings stay\n");
  EXPECT_EQ(ReadAll(creds), good);
  EXPECT_TRUE(ReadAll(program) == installed) << "the installed program was replaced";
  // The agent links again with the credentials it had.
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string log = ReadAll(home / ".local/state/velmora-agent/logs/agent.log");
        const size_t refused = log.find("the server refused the token");
        return refused != std::string::npos &&
               log.find("(device dev-7)", refused) != std::string::npos;
      },
      20s))
      << ReadAll(home / ".local/state/velmora-agent/logs/agent.log");
  EXPECT_EQ(child.Run({"uninstall", "--purge"}).code, 0);
}

TEST(InstallCommand, AnOlderBuildNeverReplacesTheInstalledOne) {
  testutil::LinkServer server;
  server.AllowToken(kToken, "dev-7");
  testutil::TempDir home;
  Child child(home);
  Ran r = child.Run({"install", "--server", server.Address(), "--token-file", "-", "--no-start"},
                    std::string(kToken) + "\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The installed agent updated itself since.
  const std::string program = home / ".local/bin/velmora-agent";
  const std::string next = NextBuild(version::kVersion, "2.0.9999");
  std::ofstream(program + ".tmp") << next;
  std::filesystem::permissions(program + ".tmp", std::filesystem::perms(0755));
  std::filesystem::rename(program + ".tmp", program);
  const std::string settings = ReadAll(home / ".config/velmora-agent/config.json");

  r = child.Run({"install", "--upgrade", "--name", "other", "--no-start"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "velmora-agent: the installed agent (build 9999) is newer than this one (build " +
                std::string(version::kVersion).substr(4) +
                "); nothing was changed: run ~/.local/bin/velmora-agent install\n");
  EXPECT_TRUE(ReadAll(program) == next) << "the installed program was replaced";
  EXPECT_EQ(ReadAll(home / ".config/velmora-agent/config.json"), settings);
  EXPECT_EQ(child.Run({"uninstall", "--purge"}).code, 0);
}

TEST(InstallCommand, ASystemInstallThatSudoRefusesReplacesNothing) {
  testutil::TempHome home;
  NoUserBus bus;
  Input none("");
  cli::Hooks hooks = Local(none);
  Ran r = Dispatch(
      {"install", "--server", "wss://example.com", "--token=" + std::string(kToken), "--no-start"},
      hooks);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string program = home / ".local/bin/velmora-agent";
  const std::string installed = ReadAll(VELMORA_AGENT_EXE) + std::string("\0installed", 10);
  std::ofstream(program + ".tmp") << installed;
  std::filesystem::permissions(program + ".tmp", std::filesystem::perms(0755));
  std::filesystem::rename(program + ".tmp", program);
  const std::string settings = ReadAll(home / ".config/velmora-agent/config.json");
  std::vector<std::vector<std::string>> ran;
  hooks.system = [&] {
    service::SystemForm sys;
    sys.Places = config::For("user");
    sys.Program = home / "system/velmora-agent";
    sys.UnitPath = home / "system/velmora-agent.service";
    sys.Run = [&](std::vector<std::string> args) {
      ran.push_back(args);
      return std::pair<int, std::string>{1, "sudo: a password is required"};
    };
    return sys;
  };
  r = Dispatch({"install", "--system", "--upgrade", "--name", "new name"}, hooks);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("sudo: a password is required"), std::string::npos) << r.err;
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0][0], "sudo");
  EXPECT_TRUE(ReadAll(program) == installed) << "the installed program was replaced";
  EXPECT_EQ(ReadAll(home / ".config/velmora-agent/config.json"), settings);
}

TEST(InstallCommand, ARefusedTokenGivesCodeThree) {
  testutil::LinkServer server;  // knows no token
  testutil::TempDir home;
  Child child(home);
  Ran r = child.Run({"install", "--server", server.Address(), "--token-file", "-"},
                    std::string(kToken) + "\n");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_EQ(r.err,
            "velmora-agent: the server refused the token: check it in the app "
            "(Настройки → Машины)\n");
  const pid_t pid = lock::Holder(home / ".local/state/velmora-agent/agent.lock");
  EXPECT_EQ(child.Run({"uninstall", "--purge"}).code, 0);
  if (pid > 0) {
    EXPECT_TRUE(Eventually([&] { return !proc::GroupAlive(pid); }));
  }
}

}  // namespace
