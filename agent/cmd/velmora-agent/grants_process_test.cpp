// The owner's grants as the running program keeps them: "velmora-agent run"
// against a fake server, with the desktop tools stood in for by scripts
// that write down what they were asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/config/credentials.h"
#include "internal/grants/grants.h"
#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/screen/screen.h"
#include "internal/testutil/link_server.h"
#include "internal/testutil/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using util::Json;

constexpr const char* kToken = "kv_enrolment_token_0077";
constexpr int64_t kTs = 1800000000;
const std::string kScreenOff =
    "Refused: screen recording is switched off for this machine (access «screen_recording»)";
const std::string kControlOff =
    "Refused: control of programs is switched off for this machine (access «accessibility»)";

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class F>
bool Eventually(F pred, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void Script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

class AgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AllowToken(kToken, "dev-7");
    const std::string config = home / ".config/velmora-agent";
    config::File f;
    f.Server = server.Address();
    f.Root = home / "work";
    ASSERT_TRUE(config::Save(config + "/config.json", f));
    std::ofstream(config + "/token") << kToken << "\n";
    std::filesystem::create_directories(home / "bin");
    screen::Image img{4, 3, std::vector<uint8_t>(4 * 3 * 4, 200)};
    std::ofstream(home / "shot.png", std::ios::binary) << *screen::Encode(img, 0);
    // Typing "hold" (its key names on the standard input) types until it is
    // stopped, as a long text does.
    Script(home / "bin/xdotool",
           "echo \"$*\" >> \"$TOOLS_LOG\"\n"
           "case \"$1\" in\n"
           "  getdisplaygeometry) echo '1024 768' ;;\n"
           "  search) exit 1 ;;\n"
           "  -) t=$(cat); case \"$t\" in *\"U0068 U006F U006C U0064\"*) echo $$ > \"$TOOLS_LOG.hold\"; exec sleep 600 ;; esac ;;\n"
           "esac\n");
    Script(home / "bin/import", "echo \"import\" >> \"$TOOLS_LOG\"\ncp \"$FAKE_SHOT\" \"$VELMORA_SHOT\"\n");
  }
  void TearDown() override { StopAgent(); }

  std::string State() { return home / ".local/state/velmora-agent"; }
  std::string Log() { return ReadAll(State() + "/logs/agent.log"); }
  std::string Tools() { return ReadAll(home / "tools.log"); }

  info::EnvList Environment() {
    info::EnvList env;
    for (const std::string& e : info::Environ()) {
      if (!e.starts_with("XDG_") && !e.starts_with("DISPLAY=") && !e.starts_with("WAYLAND_")) env.push_back(e);
    }
    env = info::Setenv(env, "HOME", home.path());
    env = info::Setenv(env, "PATH", home / "bin" + ":" + info::Getenv(env, "PATH"));
    // No login shell adds its own path in front of the stand-ins.
    env = info::Setenv(env, "SHELL", "/bin/true");
    env = info::Setenv(env, "DISPLAY", ":4242");
    env = info::Setenv(env, "TOOLS_LOG", home / "tools.log");
    env = info::Setenv(env, "FAKE_SHOT", home / "shot.png");
    return env;
  }

  // Starts "velmora-agent run" and waits for its next connection.
  std::shared_ptr<testutil::ServerConn> StartAgent() {
    const size_t n = server.Conns();
    agent.emplace();
    agent->Args = {VELMORA_AGENT_EXE, "run"};
    agent->Env = Environment();
    const int err = ::open((home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    agent->Stderr = err;
    EXPECT_TRUE(agent->Start());
    ::close(err);
    auto c = server.Conn(n, 20s);
    EXPECT_TRUE(c) << ReadAll(home / "stderr.txt");
    return c;
  }
  void StopAgent() {
    if (!agent) return;
    ::kill(agent->Pid(), SIGTERM);
    (void)agent->Wait();
    agent.reset();
  }

  // One command of the program, as the app or the owner runs it.
  std::string Command(const std::vector<std::string>& args) {
    proc::Cmd cmd;
    cmd.Args = {VELMORA_AGENT_EXE};
    cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
    cmd.Env = Environment();
    const std::string out = home / "out.txt";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cmd.Stdout = fd;
    EXPECT_TRUE(cmd.Start());
    ::close(fd);
    (void)cmd.Wait();
    return ReadAll(out);
  }

  Json Ask(testutil::ServerConn& c, const std::string& id, Json req) {
    req["id"] = id;
    c.Send(req);
    auto a = c.Answer(id, 30s);
    return a ? *a : Json{{"no answer", id}};
  }
  static std::string Outcome(const Json& answer) {
    if (answer.value("ok", false)) return "done";
    return answer.value("error", answer.dump());
  }

  testutil::LinkServer server;
  testutil::TempDir home;
  std::optional<proc::Cmd> agent;
};

TEST_F(AgentProcess, TheScreenAndInputNeedTheirGrantsAndStopAtOnceWhenWithdrawn) {
  auto c = StartAgent();
  ASSERT_TRUE(c);
  const Json shot{{"op", "screenshot"}, {"path", "s.png"}, {"inline", false}};
  const Json click{{"op", "pointer_click"}, {"x", 2}, {"y", 1}};
  const Json type{{"op", "keys_type"}, {"text", "hello"}, {"confirmed_secure", true}};
  const Json press{{"op", "keys_press"}, {"combo", "ctrl+a"}};

  // Never granted, then granted nothing: neither sees nor touches anything.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Outcome(Ask(*c, "s" + std::to_string(round), shot)), kScreenOff);
    EXPECT_EQ(Outcome(Ask(*c, "c" + std::to_string(round), click)), kControlOff);
    EXPECT_EQ(Outcome(Ask(*c, "t" + std::to_string(round), type)), kControlOff);
    EXPECT_EQ(Outcome(Ask(*c, "p" + std::to_string(round), press)), kControlOff);
    c->Send(server.GrantsMessage("dev-7", {"files"}, kTs));
    // This round's line, not the round before's.
    ASSERT_TRUE(Eventually([&] {
      const std::string log = Log();
      int lines = 0;
      for (auto at = log.find("INFO grants: files (ask=false)"); at != std::string::npos;
           at = log.find("INFO grants: files (ask=false)", at + 1))
        ++lines;
      return lines == round + 1;
    }));
  }
  EXPECT_EQ(Tools(), "");
  EXPECT_FALSE(std::filesystem::exists(home / "work/s.png"));

  c->Send(server.GrantsMessage("dev-7", {"files", "screen_recording", "accessibility"}, kTs + 1));
  ASSERT_TRUE(Eventually([&] {
    return Log().find("INFO grants: files,accessibility,screen_recording (ask=false)") != std::string::npos;
  }));
  EXPECT_EQ(Outcome(Ask(*c, "s2", shot)), "done");
  EXPECT_TRUE(std::filesystem::exists(home / "work/s.png"));
  EXPECT_EQ(Outcome(Ask(*c, "c2", click)), "done");
  EXPECT_EQ(Outcome(Ask(*c, "p2", press)), "done");
  EXPECT_NE(Tools().find("mousemove 512 256 click 1"), std::string::npos) << Tools();

  // Typing under way when control is taken back ends there, with the refusal.
  c->Send(Json{{"id", "t2"}, {"op", "keys_type"}, {"text", "hold"}, {"confirmed_secure", true}});
  // The tool makes its file before it writes its pid into it.
  ASSERT_TRUE(Eventually([&] { return std::atoi(ReadAll(home / "tools.log.hold").c_str()) > 0; }));
  const pid_t typing = std::atoi(ReadAll(home / "tools.log.hold").c_str());
  ASSERT_GT(typing, 0);
  c->Send(server.GrantsMessage("dev-7", {"files", "screen_recording"}, kTs + 2));
  auto answer = c->Answer("t2", 30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Outcome(*answer), kControlOff);
  EXPECT_TRUE(Eventually([&] { return ::kill(typing, 0) != 0; }));
  const std::string before = Tools();
  EXPECT_EQ(Outcome(Ask(*c, "c3", click)), kControlOff);
  EXPECT_EQ(Outcome(Ask(*c, "s3", shot)), "done");
  EXPECT_EQ(Tools(), before + "import\n");
}

TEST_F(AgentProcess, AGrantsRecordThatCannotBeReadOrBelievedRefusesEverything) {
  // The owner chose files and the browser; then the record is damaged.
  auto c = StartAgent();
  ASSERT_TRUE(c);
  c->Send(server.GrantsMessage("dev-7", {"files", "browser"}, kTs));
  ASSERT_TRUE(Eventually([&] { return Log().find("INFO grants: files,browser (ask=false)") != std::string::npos; }));
  StopAgent();
  const std::string file = State() + "/grants.json";
  const std::string good = ReadAll(file);
  Json tampered = Json::parse(good);
  tampered["grants"] = Json::array({"files", "browser", "terminal"});

  struct Case {
    const char* name;
    std::string content;  // none: a folder in its place
    bool folder = false;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"garbage", "\x01\x02 not json at all"},
      {"of the wrong type", "[\"files\",\"browser\"]"},
      {"grants not a list", R"({"grants":"files,browser"})"},
      {"too large", "{\"grants\":[\"browser\"]," + std::string(300 * 1024, ' ') + "}"},
      {"a folder", "", true},
      {"tampered", tampered.dump()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(file);
    if (k.folder) {
      std::filesystem::create_directory(file);
    } else {
      std::ofstream(file, std::ios::binary) << k.content;
    }
    std::filesystem::remove(State() + "/logs/agent.log");
    c = StartAgent();
    ASSERT_TRUE(c);
    // The hello asks the server for the owner's grants again.
    EXPECT_EQ(c->Hello()["info"].value("grants_wanted", false), true);
    EXPECT_EQ(c->Hello()["info"].value("grants", Json()), Json::array());
    EXPECT_EQ(Outcome(Ask(*c, "b", {{"op", "browser"}, {"action", "open"}, {"url", "http://127.0.0.1:9/"}})),
              "Refused: the browser is switched off for this machine (access «browser»)");
    EXPECT_EQ(Outcome(Ask(*c, "l", {{"op", "list"}, {"folder", "work"}, {"path", "."}})),
              "Refused: the shared folders are switched off for this machine (access «files»)");
    EXPECT_EQ(Outcome(Ask(*c, "e", {{"op", "exec"}, {"command", "true"}})),
              "Refused: native execution requires terminal or admin grant");
    EXPECT_NE(Log().find(" ERROR security: grants.json "), std::string::npos) << Log();
    // What is in force, as the app and the owner read it.
    const Json status = Json::parse(Command({"status", "--json"}), nullptr, false);
    EXPECT_EQ(status.value("grants", Json()), Json::array()) << status.dump();
    EXPECT_NE(status.value("grants_error", ""), "") << status.dump();
    EXPECT_NE(Command({"grants"}).find("Grants: none in force: grants.json "), std::string::npos);
    EXPECT_NE(Command({"status"}).find("\nGrants:   none in force: grants.json "), std::string::npos);
    StopAgent();
    // The record on disk stays as it was found.
    if (!k.folder) {
      EXPECT_EQ(ReadAll(file), k.content);
    }
    // Read without a running agent, it says the same.
    EXPECT_EQ(Json::parse(Command({"status", "--json"}), nullptr, false).value("grants", Json()),
              Json::array());
  }

  // The owner's grants again: in force, and the refusal is gone.
  std::filesystem::remove_all(file);
  c = StartAgent();
  ASSERT_TRUE(c);
  c->Send(server.GrantsMessage("dev-7", {"files"}, kTs + 1));
  ASSERT_TRUE(Eventually([&] { return Log().find("INFO grants: files (ask=false)") != std::string::npos; }));
  EXPECT_EQ(Outcome(Ask(*c, "l2", {{"op", "list"}, {"folder", "work"}, {"path", "."}})), "done");
  // The files grant reaches the chosen folders, not the whole disk.
  EXPECT_EQ(Outcome(Ask(*c, "l3", {{"op", "list"}, {"folder", "disk"}, {"path", "etc"}})),
            "Refused: unknown folder");
  EXPECT_EQ(server.Conn(server.Conns() - 1)->Hello()["folders"].size(), 1u);
}

TEST_F(AgentProcess, TamperingWhileRunningIsReportedOnceAndWhatIsInForceIsShown) {
  auto c = StartAgent();
  ASSERT_TRUE(c);
  c->Send(server.GrantsMessage("dev-7", {"files"}, kTs));
  ASSERT_TRUE(Eventually([&] { return Log().find("INFO grants: files (ask=false)") != std::string::npos; }));
  const std::string file = State() + "/grants.json";
  Json tampered = Json::parse(ReadAll(file), nullptr, false);
  tampered["grants"] = Json::array({"files", "terminal", "browser"});
  // Put in place whole; the agent's last save of its own list may still
  // come after it, and then it is put back.
  const auto tamper = [&] {
    std::ofstream(file + ".edit") << tampered.dump();
    std::filesystem::rename(file + ".edit", file);
  };
  tamper();
  ASSERT_TRUE(Eventually([&] {
    if (Log().find("tampering of grants.json ignored") != std::string::npos) return true;
    if (ReadAll(file).find("terminal") == std::string::npos) tamper();
    return false;
  }));
  // The grants in force go back on disk, so every reader sees them.
  ASSERT_TRUE(Eventually([&] {
    auto [rec, ok] = grants::Load(State());
    return ok && rec.Grants == std::vector<std::string>{"files"};
  }));
  EXPECT_EQ(Json::parse(Command({"status", "--json"}), nullptr, false).value("grants", Json()),
            Json::array({"files"}));
  EXPECT_NE(Command({"grants"}).find("Grants: files\n"), std::string::npos);
  EXPECT_EQ(Outcome(Ask(*c, "e", {{"op", "exec"}, {"command", "true"}})),
            "Refused: native execution requires terminal or admin grant");
}

}  // namespace
