#include "internal/mcpstdio/mcpstdio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/info/env.h"
#include "internal/proc/proc.h"
#include "internal/testutil/temp_dir.h"

namespace mcpstdio {
namespace {

using namespace std::chrono_literals;

// A scripted MCP server: python3 with a mode word.
constexpr const char* kFake = R"PY(
import json, os, subprocess, sys, time
mode = sys.argv[1]
def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n"); sys.stdout.flush()
def reply(req, result):
    out({"jsonrpc": "2.0", "id": req["id"], "result": result})
if mode == "exit":
    sys.stderr.write("boom: no config\n"); sys.exit(1)
if mode == "crash":
    import signal; os.kill(os.getpid(), signal.SIGSEGV)
if mode == "escape":
    # A daemon of its own: a new session, its parent gone.
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            time.sleep(600)
        with open(sys.argv[2], "w") as f: f.write(str(os.getpid() + 0))
        os._exit(0)
    time.sleep(0.5)
if mode == "stubborn":
    subprocess.Popen(["sleep", "600"])
    with open(sys.argv[2], "w") as f: f.write(str(os.getpid()))
    import atexit; atexit.register(lambda: time.sleep(600))  # ignores its closed input
if mode == "bigline":
    sys.stdout.write("x" * (9 << 20) + "\n"); sys.stdout.flush(); time.sleep(60)
if mode == "flood":
    line = "y" * (1 << 20) + "\n"
    for _ in range(17): sys.stdout.write(line)
    sys.stdout.flush(); time.sleep(60)
if mode == "stderr":
    sys.stderr.write("e" * 6000 + "TAIL-END\n"); sys.stderr.flush()
for raw in sys.stdin:
    req = json.loads(raw)
    m = req.get("method")
    if m == "initialize":
        print("starting up, please wait", flush=True)
        if mode == "ping":
            out({"jsonrpc": "2.0", "id": "p-1", "method": "ping"})
            out({"jsonrpc": "2.0", "id": 77, "method": "roots/list"})
            sys.stdin.readline(); sys.stdin.readline()
        if mode == "stringid":
            out({"jsonrpc": "2.0", "id": "1", "result": {}}); continue
        if mode == "refuse":
            out({"jsonrpc": "2.0", "id": 1, "error": {"code": 1, "message": "no " * 200}}); continue
        reply(req, {"protocolVersion": "2025-06-18", "serverInfo": {"name": "fake"}})
    elif m == "tools/list":
        if mode == "pages":
            c = req["params"].get("cursor", "")
            nxt = {"": "a", "a": "b", "b": ""}[c]
            reply(req, {"tools": [{"name": "t" + c + str(req["id"])}], "nextCursor": nxt})
        elif mode == "many":
            reply(req, {"tools": [{"name": "t%d" % i} for i in range(600)]})
        else:
            reply(req, {"tools": [{"name": "only"}]})
    elif m == "tools/call":
        if mode == "rpcerror":
            out({"jsonrpc": "2.0", "id": req["id"], "error": {"code": -32000, "message": "nope"}})
        else:
            reply(req, {"content": [{"type": "text", "text": "called " + req["params"]["name"]}]})
)PY";

class McpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::ofstream(dir / "fake.py") << kFake;
  }
  Answer Fake(const std::string& mode, const std::string& method = "tools/list",
              std::chrono::milliseconds limit = 20s, std::vector<std::string> more = {}) {
    std::vector<std::string> args{dir / "fake.py", mode};
    args.insert(args.end(), more.begin(), more.end());
    const Json params = method == "tools/call" ? Json{{"name", "echo"}} : Json::object();
    return mcpstdio::Run({}, "python3", args, info::Environ(), {}, dir.path(), method, params, limit);
  }
  testutil::TempDir dir;
};

TEST_F(McpTest, HandshakeListAndCall) {
  Answer a = Fake("plain");
  ASSERT_TRUE(a.Ok) << (a.Failure ? a.Failure->Msg : "");
  EXPECT_EQ(a.Ok->Init["serverInfo"]["name"], "fake");
  EXPECT_EQ(a.Ok->Result->dump(), R"({"tools":[{"name":"only"}]})");

  Answer pages = Fake("pages");
  ASSERT_TRUE(pages.Ok);
  EXPECT_EQ(pages.Ok->Result->dump(),
            R"({"tools":[{"name":"t2"},{"name":"ta3"},{"name":"tb4"}]})");  // ids 2, 3, 4
  Answer many = Fake("many");
  ASSERT_TRUE(many.Ok);
  EXPECT_EQ((*many.Ok->Result)["tools"].size(), 500u);

  Answer call = Fake("ping", "tools/call");
  ASSERT_TRUE(call.Ok) << (call.Failure ? call.Failure->Msg : "");
  EXPECT_EQ((*call.Ok->Result)["content"][0]["text"], "called echo");
  Answer rpc = Fake("rpcerror", "tools/call");
  ASSERT_TRUE(rpc.Ok);
  EXPECT_EQ((*rpc.Ok->RpcError)["message"], "nope");
  EXPECT_FALSE(rpc.Ok->Result);
}

TEST_F(McpTest, FailuresNameTheirStep) {
  Answer missing =
      mcpstdio::Run({}, "no-such-mcp-server", {}, info::Environ(), {}, dir.path(), "tools/list", {}, 5s);
  ASSERT_TRUE(missing.Failure);
  EXPECT_EQ(missing.Failure->Msg,
            "command not found: no-such-mcp-server (looked in the agent's PATH)");
  EXPECT_EQ(missing.Failure->Stderr, "");

  Answer exited = Fake("exit");
  ASSERT_TRUE(exited.Failure);
  EXPECT_EQ(exited.Failure->Msg, "the server ended before answering initialize (exit status 1)");
  Answer crashed = Fake("crash");
  ASSERT_TRUE(crashed.Failure);
  EXPECT_EQ(crashed.Failure->Msg, "the server ended before answering initialize (killed by SIGSEGV)");
  EXPECT_EQ(exited.Failure->Stderr, "boom: no config");

  Answer stringId = Fake("stringid", "tools/list", 1500ms);
  ASSERT_TRUE(stringId.Failure);
  EXPECT_EQ(stringId.Failure->Msg, "timed out at initialize");

  Answer refused = Fake("refuse");
  ASSERT_TRUE(refused.Failure);
  EXPECT_EQ(refused.Failure->Msg.size(), std::string("server refused initialize: ").size() + 300);

  Answer big = Fake("bigline");
  ASSERT_TRUE(big.Failure);
  EXPECT_EQ(big.Failure->Msg, "initialize: a message is too large");
  Answer flood = Fake("flood");
  ASSERT_TRUE(flood.Failure);
  EXPECT_EQ(flood.Failure->Msg, "initialize: output is too large");

  Answer noisy = Fake("stderr");
  ASSERT_TRUE(noisy.Ok);
  EXPECT_EQ(noisy.Ok->Stderr.size(), 4096u - 1);  // the last 4 KiB, the line end trimmed
  EXPECT_TRUE(noisy.Ok->Stderr.ends_with("TAIL-END"));
}

TEST_F(McpTest, AServerIgnoringItsClosedInputDiesWithItsChildren) {
  const std::string pidFile = dir / "pid";
  Answer a = Fake("stubborn", "tools/list", 20s, {pidFile});
  ASSERT_TRUE(a.Ok);
  std::ifstream in(pidFile);
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // A killed process takes a moment to be gone.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (proc::GroupAlive(pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(proc::GroupAlive(pid));
}

TEST_F(McpTest, ADaemonLeavingTheServersSessionEndsWithTheCall) {
  const std::string pidFile = dir / "pid";
  Answer a = Fake("escape", "tools/list", 20s, {pidFile});
  ASSERT_TRUE(a.Ok) << (a.Failure ? a.Failure->Msg : "");
  // The file names the daemon's parent, which ended: the daemon is the
  // newest process of this session of its.
  std::ifstream in(pidFile);
  pid_t parent = 0;
  in >> parent;
  ASSERT_GT(parent, 0);
  const auto daemons = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::ifstream st(e.path() / "stat");
      std::string line;
      if (!std::getline(st, line)) continue;
      const size_t close = line.rfind(')');
      char state = 0;
      long ppid = 0, pgrp = 0, session = 0;
      if (close == std::string::npos ||
          std::sscanf(line.c_str() + close + 2, "%c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4)
        continue;
      if (session == parent && state != 'Z') ++n;
    }
    return n;
  };
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (daemons() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(daemons(), 0);
}

TEST(McpTail, StartsAtACharacter) {
  // What was written, in pieces; the tail shown.
  const std::string euro = "€", four = "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::vector<std::string> writes;
    std::string want;
  } cases[] = {
      {"short", {"a€b"}, "a€b"},
      {"cut after a character's first byte",
       {euro + std::string(4094, 'x')},
       std::string(4094, 'x')},
      {"cut after two of three bytes",
       {"a" + euro + std::string(4094, 'x')},
       std::string(4094, 'x')},
      {"cut at a character start",
       {"ab" + euro + std::string(4093, 'x')},
       euro + std::string(4093, 'x')},
      {"four bytes cut", {four + std::string(4093, 'x')}, std::string(4093, 'x')},
      {"cut in the kept buffer",
       {std::string(8000, 'y'), "y" + euro + std::string(4094, 'z')},
       std::string(4094, 'z')},
      {"bad bytes inside stay marked",
       {std::string(10, 'x') + "\xFF" + "y"},
       std::string(10, 'x') + "?y"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Tail t;
    for (const std::string& w : k.writes) t.Write(w);
    EXPECT_EQ(t.String(), k.want);
  }
}

TEST(McpLookPath, BareNamesAndEndings) {
  testutil::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::ofstream(dir / "bin/tool") << "#!/bin/sh\n";
  std::ofstream(dir / "bin/plain") << "not executable";
  std::ofstream(dir / "bin/other.exe") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "bin/tool", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir / "bin/other.exe", std::filesystem::perms::owner_all);
  const info::EnvList env{"PATH=" + (dir / "bin")};
  EXPECT_EQ(*LookPath("tool", env), dir / "bin/tool");
  EXPECT_EQ(*LookPath("other", env), dir / "bin/other.exe");
  EXPECT_FALSE(LookPath("plain", env));
  EXPECT_EQ(*LookPath("./x", env), "./x");
}

// The reference server of the protocol, from npm.
TEST(McpEverything, ListsToolsAndEchoes) {
  const std::string server =
      std::string(VELMORA_SOURCE_DIR) +
      "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  if (!std::filesystem::exists(server) || ::system("command -v node >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node or the reference server is missing";
  testutil::TempDir dir;
  Answer list =
      mcpstdio::Run({}, "node", {server, "stdio"}, info::Environ(), {}, dir.path(), "tools/list", {}, 60s);
  ASSERT_TRUE(list.Ok) << (list.Failure ? list.Failure->Msg + " / " + list.Failure->Stderr : "");
  bool echo = false;
  for (const Json& t : (*list.Ok->Result)["tools"]) echo = echo || t.value("name", "") == "echo";
  EXPECT_TRUE(echo) << list.Ok->Result->dump().substr(0, 400);
  Answer call = mcpstdio::Run({}, "node", {server, "stdio"}, info::Environ(), {}, dir.path(), "tools/call",
                    Json{{"name", "echo"}, {"arguments", {{"message", "привет"}}}}, 60s);
  ASSERT_TRUE(call.Ok);
  ASSERT_TRUE(call.Ok->Result) << (call.Ok->RpcError ? call.Ok->RpcError->dump() : "");
  EXPECT_NE(call.Ok->Result->dump().find("привет"), std::string::npos) << call.Ok->Result->dump();
}

}  // namespace
}  // namespace mcpstdio
