// The agent core's side of the file, chunk and job operations: the hello's
// facts and jobs, the folder of chunk requests, the hourly purge.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "internal/agent/agent.h"
#include "internal/jobs/jobs.h"
#include "internal/testutil/agent_fixture.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testutil::Json;
using testutil::LinkServer;

class OpsTest : public testutil::AgentFixture {
 protected:
  std::shared_ptr<testutil::ServerConn> Connect() {
    return Connected(server, Runtime(server));
  }
  // A finished job in the jobs folder, as an earlier run of the agent left it.
  void FinishedJob(const std::string& id, int64_t finished) {
    auto store = jobs::Store::New(dir / "state/jobs");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->AdoptScoped(id, "echo hi", dir / "work", 0, finished - 1, "hi\n", ""));
    (*store)->Finish(id, 0);
    std::ofstream(dir / ("state/jobs/" + id + "/finished"), std::ios::trunc) << finished;
  }

  LinkServer server;
};

TEST_F(OpsTest, HelloCarriesTheFactsAndTheUnreportedJobs) {
  FinishedJob("x-old", std::time(nullptr) - 60);
  auto c = Connect();
  ASSERT_TRUE(c);
  const Json& info = c->Hello()["info"];
  for (const char* key : {"arch", "cpus", "os", "os_version", "apps", "version", "permissions"})
    EXPECT_TRUE(info.contains(key)) << key;
  const Json& list = c->Hello()["jobs"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["job"], "x-old");
  EXPECT_EQ(list[0]["state"], "done");
  EXPECT_EQ(list[0]["exit_code"], 0);
}

TEST_F(OpsTest, ChunkRequestsTakeWorkUnlessAnotherFolderIsNamed) {
  std::ofstream(dir / "work/a.txt") << "abc";
  auto c = Connect();
  ASSERT_TRUE(c);
  struct Case {
    Json folder;  // null: left out
    std::string error;
  } cases[] = {
      {nullptr, ""}, {"", ""}, {false, ""}, {0, ""}, {"work", ""},
      {"nope", "Refused: unknown folder"}, {5, "Refused: unknown folder"},
      {Json::array({"work"}), "Refused: unknown folder"},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string id = "g" + std::to_string(++n);
    Json req{{"id", id}, {"op", "get_chunk"}, {"path", "a.txt"}};
    if (!k.folder.is_null()) req["folder"] = k.folder;
    c->Send(req);
    auto a = c->Answer(id);
    ASSERT_TRUE(a) << id;
    if (k.error.empty()) {
      EXPECT_EQ((*a)["data"], "YWJj") << a->dump();
    } else {
      EXPECT_EQ((*a)["error"], k.error) << a->dump();
    }
  }
}

TEST_F(OpsTest, UpkeepRemovesJobsOlderThanAWeek) {
  const int64_t now = std::time(nullptr);
  FinishedJob("x-eight", now - 8 * 86400);
  FinishedJob("x-six", now - 6 * 86400);
  Start(Runtime(server));
  std::jthread upkeep([this](std::stop_token st) { agent_->Upkeep(st); });
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(dir / "state/jobs/x-eight"); }));
  EXPECT_TRUE(std::filesystem::exists(dir / "state/jobs/x-six"));
  EXPECT_TRUE(WaitLog("removed 1 jobs older than 7 days"));
  upkeep.request_stop();
}

}  // namespace
}  // namespace agent
