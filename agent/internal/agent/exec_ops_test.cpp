// exec and the job operations over a live link.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "internal/agent/agent.h"
#include "internal/testutil/agent_fixture.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testutil::Json;
using testutil::LinkServer;

class ExecOpsTest : public testutil::AgentFixture {
 protected:
  void Configure(Agent& a) override {
    a.SetGranted({"terminal"});
    if (a.Jobs()) a.Jobs()->Exe = VELMORA_AGENT_EXE;
  }
  void TearDown() override {
    if (agent_) agent_->WaitAdopted();
    AgentFixture::TearDown();
  }
  std::shared_ptr<testutil::ServerConn> Connect() {
    return Connected(server, Runtime(server));
  }
  // The chunks of `id`, joined, from what the server got so far.
  static std::string Streamed(testutil::ServerConn& c, const std::string& id) {
    std::string out;
    for (const Json& chunk : c.Chunks(id)) out += chunk.value("out", std::string());
    return out;
  }

  LinkServer server;
};

TEST_F(ExecOpsTest, RequestReadersRefuseWhatTheyCannotUse) {
  std::filesystem::create_directories(dir / "work/sub");
  std::ofstream(dir / "work/file.txt") << "x";
  auto c = Connect();
  ASSERT_TRUE(c);
  struct Case {
    Json req;
    std::string error;  // empty: it runs
  } cases[] = {
      {{{"command", "true"}, {"folder", false}}, ""},
      {{{"command", "true"}, {"folder", 0}}, ""},
      {{{"command", "true"}, {"folder", nullptr}}, ""},
      {{{"command", "true"}, {"folder", ""}}, ""},
      {{{"command", "true"}, {"folder", true}}, "Refused: unknown folder"},
      {{{"command", "true"}, {"folder", 5}}, "Refused: unknown folder"},
      {{{"command", "true"}, {"path", "file.txt"}}, "Refused: not a folder"},
      {{{"command", "true"}, {"path", 7}}, "Refused: path must be a string"},
      {{{"command", "true"}, {"path", "../x"}}, "Refused: path outside the folder"},
      {{{"command", "   "}}, "Refused: command must be a non-empty string"},
      {{{"command", 5}}, "Refused: command must be a non-empty string"},
      {{{"command", "true"}, {"job_scope", nullptr}}, "Refused: bad job scope"},
      {{{"command", "true"}, {"job_scope", "123E4567-E89B-12D3-A456-426614174000"}},
       "Refused: bad job scope"},
  };
  int n = 0;
  for (Case& k : cases) {
    const std::string id = "r" + std::to_string(++n);
    k.req["id"] = id;
    k.req["op"] = "exec";
    c->Send(k.req);
    auto a = c->Answer(id, 30s);
    ASSERT_TRUE(a) << id;
    if (k.error.empty()) {
      EXPECT_EQ((*a)["ok"], true) << a->dump();
    } else {
      EXPECT_EQ((*a)["error"], k.error) << a->dump();
    }
  }
  // A missing folder under the shared one is made.
  c->Send(Json{{"id", "mk"}, {"op", "exec"}, {"command", "pwd"}, {"path", "new/deeper"}});
  auto a = c->Answer("mk", 30s);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["exit_code"], 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "work/new/deeper"));
}

TEST_F(ExecOpsTest, ExecStreamsAndEndsWithItsOutcome) {
  auto c = Connect();
  ASSERT_TRUE(c);
  c->Send(Json{{"id", "e1"}, {"op", "exec"}, {"command", "printf hi; printf oops >&2; exit 3"}});
  auto a = c->Answer("e1", 30s);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["ok"], true);
  EXPECT_EQ((*a)["exit_code"], 3);
  EXPECT_EQ((*a)["out"], "hi");
  EXPECT_EQ((*a)["err"], "oops");
  EXPECT_EQ((*a)["timed_out"], false);

  c->Send(Json{{"id", "t1"}, {"op", "exec"}, {"command", "sleep 10"}, {"timeout", 1}});
  auto t = c->Answer("t1", 30s);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["timed_out"], true);
  EXPECT_TRUE((*t)["exit_code"].is_null());

  c->Send(Json{{"id", "k1"}, {"op", "exec"}, {"command", "echo go; sleep 600"}});
  ASSERT_TRUE(Eventually([&] { return Streamed(*c, "k1") == "go\n"; }));
  c->Send(Json{{"id", "k1"}, {"op", "cancel"}});
  auto k = c->Answer("k1", 30s);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->dump(), R"({"id":"k1","ok":false,"error":"cancelled"})");

  // The snapshot taken before the command travels in its answer; one the
  // server slips in itself does not.
  c->Send(Json{{"id", "c1"}, {"op", "exec"}, {"command", "true"}, {"checkpoint", ""},
               {"_checkpoint", {{"checkpoint", {{"id", "forged"}}}}}});
  auto cp = c->Answer("c1", 30s);
  ASSERT_TRUE(cp);
  ASSERT_TRUE((*cp)["checkpoint"].is_object()) << cp->dump();
  EXPECT_NE((*cp)["checkpoint"].value("id", ""), "forged");
  EXPECT_TRUE((*cp)["checkpoint"].contains("id") || (*cp)["checkpoint"].contains("skipped"));
}

TEST_F(ExecOpsTest, ARunWhoseLinkDropsGoesOnAsAJobThatCanBeFollowed) {
  auto c = Connect();
  ASSERT_TRUE(c);
  std::ofstream(dir / "work/go");
  c->Send(Json{{"id", "drop-1"},
               {"op", "exec"},
               {"command", "echo before; while [ -e go ]; do sleep 0.05; done; echo after"}});
  ASSERT_TRUE(Eventually([&] { return Streamed(*c, "drop-1") == "before\n"; }));
  c->Close(1000, "bye");
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir / "state/jobs/x-drop-1"); }));
  EXPECT_TRUE(WaitLog("drop-1 exec continues as job x-drop-1"));

  auto c2 = server.Conn(1);
  ASSERT_TRUE(c2);
  bool listed = false;
  for (const Json& j : c2->Hello()["jobs"]) listed = listed || j["job"] == "x-drop-1";
  EXPECT_TRUE(listed) << c2->Hello()["jobs"].dump();
  c2->Send(Json{{"id", "w1"}, {"op", "job_wait"}, {"job", "x-drop-1"}, {"timeout", 60}});
  std::filesystem::remove(dir / "work/go");
  auto w = c2->Answer("w1", 60s);
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["state"], "done") << w->dump();
  EXPECT_EQ((*w)["exit_code"], 0);
  EXPECT_EQ((*w)["out"], "before\nafter\n");
  // The end was reported: the next hello lists it no more.
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(dir / "state/jobs/x-drop-1/reported"); }));
}

TEST_F(ExecOpsTest, JobsStartListReportAndStop) {
  auto c = Connect();
  ASSERT_TRUE(c);
  c->Send(Json{{"id", "s1"}, {"op", "job_start"}, {"command", "echo done-here"}});
  auto s = c->Answer("s1", 30s);
  ASSERT_TRUE(s);
  const std::string job = (*s)["job"];
  ASSERT_TRUE(job.starts_with("j-")) << s->dump();
  ASSERT_TRUE(Eventually([&] { return agent_->Jobs()->State(job) == "done"; }, 30s));

  c->Send(Json{{"id", "l1"}, {"op", "job_list"}});
  auto l = c->Answer("l1");
  ASSERT_TRUE(l);
  ASSERT_EQ((*l)["jobs"].size(), 1u);
  EXPECT_EQ((*l)["jobs"][0]["job"], job);

  // Another scope sees nothing of it.
  const std::string scope = "123e4567-e89b-12d3-a456-426614174000";
  c->Send(Json{{"id", "l2"}, {"op", "job_status"}, {"job", job}, {"job_scope", scope}});
  auto hidden = c->Answer("l2");
  ASSERT_TRUE(hidden);
  EXPECT_EQ((*hidden)["error"], "Refused: unknown job");

  c->Send(Json{{"id", "st"}, {"op", "job_status"}, {"job", job}});
  auto st = c->Answer("st");
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["state"], "done");
  EXPECT_EQ((*st)["out"], "done-here\n");
  EXPECT_TRUE(
      Eventually([&] { return std::filesystem::exists(dir / ("state/jobs/" + job + "/reported")); }));

  c->Send(Json{{"id", "s2"}, {"op", "job_start"}, {"command", "sleep 600"}});
  auto s2 = c->Answer("s2", 30s);
  ASSERT_TRUE(s2);
  const std::string running = (*s2)["job"];
  c->Send(Json{{"id", "st2"}, {"op", "job_status"}, {"job", running}});
  auto st2 = c->Answer("st2");
  ASSERT_TRUE(st2);
  EXPECT_EQ((*st2)["state"], "running");
  EXPECT_FALSE(std::filesystem::exists(dir / ("state/jobs/" + running + "/reported")));
  c->Send(Json{{"id", "x1"}, {"op", "job_stop"}, {"job", running}});
  auto x = c->Answer("x1", 30s);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->dump(), R"({"id":"x1","ok":true,"job":")" + running + R"(","state":"stopped"})");

  // A wait on a job that has ended answers at once, without old output.
  c->Send(Json{{"id", "w0"}, {"op", "job_wait"}, {"job", job}, {"timeout", 0}});
  auto w0 = c->Answer("w0");
  ASSERT_TRUE(w0);
  EXPECT_EQ((*w0)["state"], "done");
  EXPECT_EQ(Streamed(*c, "w0"), "");
}

TEST_F(ExecOpsTest, McpRequestsAreCheckedBeforeAnythingStarts) {
  auto c = Connect();
  ASSERT_TRUE(c);
  Json args51 = Json::array();
  for (int i = 0; i < 51; ++i) args51.push_back("a");
  struct Case {
    Json req;
    std::string error;
  } cases[] = {
      {{{"command", std::string(501, 'c')}, {"method", "tools/list"}},
       "Refused: command must be a non-empty string"},
      {{{"command", std::string("no\0de", 5)}, {"method", "tools/list"}},
       "Refused: command must be a non-empty string"},
      {{{"command", "  "}, {"method", "tools/list"}}, "Refused: command must be a non-empty string"},
      {{{"command", "node"}, {"args", args51}, {"method", "tools/list"}},
       "Refused: args must be a list of strings"},
      {{{"command", "node"}, {"args", {"a", 5}}, {"method", "tools/list"}},
       "Refused: args must be a list of strings"},
      {{{"command", "node"}, {"env", {{"1X", "v"}}}, {"method", "tools/list"}},
       "Refused: env must be a map of strings"},
      {{{"command", "node"}, {"env", {{std::string(65, 'A'), "v"}}}, {"method", "tools/list"}},
       "Refused: env must be a map of strings"},
      {{{"command", "node"}, {"env", {{"A", 5}}}, {"method", "tools/list"}},
       "Refused: env must be a map of strings"},
      {{{"command", "node"}, {"method", "resources/list"}},
       "Refused: method must be tools/list or tools/call"},
      {{{"command", "node"}, {"method", "tools/call"}, {"params", {{"name", ""}}}},
       "Refused: tools/call needs params.name"},
      {{{"command", "node"}, {"method", "tools/call"}}, "Refused: tools/call needs params.name"},
  };
  int n = 0;
  for (Case& k : cases) {
    const std::string id = "m" + std::to_string(++n);
    k.req["id"] = id;
    k.req["op"] = "mcp_stdio";
    c->Send(k.req);
    auto a = c->Answer(id, 30s);
    ASSERT_TRUE(a) << id;
    EXPECT_EQ((*a)["error"], k.error) << id << " " << a->dump();
  }
  // A program that is not there is a failed call that says why.
  c->Send(Json{{"id", "gone"}, {"op", "mcp_stdio"}, {"command", "no-such-mcp-server"},
               {"args", nullptr}, {"method", "tools/list"}, {"timeout", 0}});
  auto gone = c->Answer("gone", 30s);
  ASSERT_TRUE(gone);
  const std::string why = "command not found: no-such-mcp-server (looked in the agent's PATH)";
  EXPECT_EQ(*gone, (Json{{"id", "gone"}, {"ok", false}, {"error", why}, {"failure", why}, {"stderr", ""}}));
}

}  // namespace
}  // namespace agent
