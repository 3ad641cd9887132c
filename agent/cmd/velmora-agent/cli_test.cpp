#include "cmd/velmora-agent/cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/info/env.h"
#include "internal/lock/lock.h"
#include "internal/logx/logx.h"
#include "internal/paths/paths.h"
#include "internal/proc/proc.h"
#include "internal/testutil/agent_fixture.h"
#include "internal/testutil/link_server.h"
#include "internal/testutil/temp_dir.h"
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
      {{"install", "--server", "wss://x"}, 1, "", "velmora-agent: install is not available yet\n"},
      {{"uninstall"}, 1, "", "velmora-agent: uninstall is not available yet\n"},
      {{"status", "--json"}, 1, "", "velmora-agent: status is not available yet\n"},
      {{"grants"}, 1, "", "velmora-agent: grants is not available yet\n"},
      {{"permissions"}, 1, "", "velmora-agent: permissions is not available yet\n"},
      {{"restart"}, 1, "", "velmora-agent: restart is not available yet\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"velmora-agent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(cli::dispatch(args, out, err), c.code) << name;
    EXPECT_EQ(out.str(), c.out) << name;
    EXPECT_EQ(err.str(), c.err) << name;
  }
  EXPECT_EQ(usage.substr(0, usage.find('\n')), "Velmora Agent 2.0.2176 — this machine in Velmora");
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 15);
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

TEST(Cli, UsageMarksTheCommandsNotBuiltYet) {
  const std::string text = cli::usage();
  // The usage entry of a command: from its line to the next command's.
  const auto entry = [&](const std::string& word) {
    const std::string head = "  velmora-agent " + word;
    size_t at = text.find(head);
    while (at != std::string::npos && text[at + head.size()] != ' ' &&
           text[at + head.size()] != '\n')
      at = text.find(head, at + 1);
    if (at == std::string::npos) return std::string();
    const size_t next = text.find("  velmora-agent ", at + 1);
    return text.substr(at, next == std::string::npos ? std::string::npos : next - at);
  };
  for (const char* word : {"install", "status", "grants", "permissions", "restart", "uninstall"}) {
    SCOPED_TRACE(word);
    EXPECT_NE(entry(word).find("(not available yet)"), std::string::npos) << entry(word);
    std::ostringstream out, err;
    EXPECT_EQ(cli::dispatch({"velmora-agent", word}, out, err), 1);
    EXPECT_EQ(err.str(), std::string("velmora-agent: ") + word + " is not available yet\n");
  }
  for (const char* word : {"version", "run"}) {
    ASSERT_FALSE(entry(word).empty()) << word;
    EXPECT_EQ(entry(word).find("not available"), std::string::npos) << word;
  }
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
      {"unknown flag", {"-bogus"}, "", "flag provided but not defined: -bogus\nUsage of run:\n"},
      {"flag help", {"--help"}, "", "Usage of run:\n"},
      {"bad number", {"-slots-quick", "x"}, "", "invalid value \"x\" for flag -slots-quick"},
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

}  // namespace
