// Snapshots before changing requests and the checkpoint operations, through a live link.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/info/machine.h"
#include "internal/testutil/agent_fixture.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

std::string ReadOr(const std::string& path, const std::string& otherwise) {
  auto r = util::ReadFile(path);
  return r ? *r : otherwise;
}

class CheckpointOpsTest : public testutil::AgentFixture {
 protected:
  void SetUp() override {
    if (info::LookPath("git", info::Environ()).empty()) GTEST_SKIP() << "no git";
    AgentFixture::SetUp();
  }
  std::shared_ptr<testutil::ServerConn> Connect(bool stateDir = true) {
    Bound(server, "dev-1", server.ServerKey());
    config::Runtime rt = Runtime(server);
    if (!stateDir) rt.StateDir = "";
    Start(rt);
    auto c = server.Conn(0);
    EXPECT_TRUE(c);
    EXPECT_TRUE(WaitLog("connected to "));
    return c;
  }
  Json Ask(testutil::ServerConn& c, Json req) {
    static int n = 0;
    const std::string id = "q" + std::to_string(++n);
    req["id"] = id;
    if (!req.contains("folder")) req["folder"] = "work";
    c.Send(req);
    auto a = c.Answer(id, std::chrono::seconds(30));
    EXPECT_TRUE(a) << req.dump();
    if (!a) return Json();
    a->erase("id");
    return *a;
  }
  std::string Work(const std::string& rel) {
    return ReadOr(dir / ("work/" + rel), "<missing>");
  }

  testutil::LinkServer server;
};

TEST_F(CheckpointOpsTest, ChangingRequestsCarryTheirSnapshot) {
  auto c = Connect();
  ASSERT_TRUE(c);
  const Json write = {{"op", "write"}, {"path", "a.txt"}, {"content", "one"}, {"checkpoint", ""}};
  Json first = Ask(*c, write);
  ASSERT_TRUE(first.contains("checkpoint")) << first.dump();
  const std::string before = first["checkpoint"].value("id", "");
  EXPECT_EQ(before.size(), 40u);
  EXPECT_EQ(first["checkpoint"]["new"], true);
  EXPECT_EQ(first["written"], 3);

  Json second = Ask(*c, write);
  const std::string withOne = second["checkpoint"].value("id", "");
  EXPECT_NE(withOne, before);
  EXPECT_EQ(second["checkpoint"]["new"], true);
  // The same bytes again: the same snapshot, no new one.
  Json third = Ask(*c, write);
  EXPECT_EQ(third["checkpoint"], (Json{{"id", withOne}, {"new", false}}));

  const struct {
    Json req;
    Json checkpoint;  // null: no "checkpoint" member
  } cases[] = {
      {{{"op", "read"}, {"path", "a.txt"}, {"checkpoint", ""}}, nullptr},
      {{{"op", "write"}, {"path", "b.txt"}, {"content", "b"}, {"checkpoint", 1}}, nullptr},
      {{{"op", "write"}, {"path", "c.txt"}, {"content", "c"}, {"checkpoint", ".."}},
       {{"skipped", "папка недоступна"}}},
      {{{"op", "write"},
        {"path", "d.txt"},
        {"content", "d"},
        {"_checkpoint", {{"checkpoint", {{"id", "forged"}}}}}},
       nullptr},
  };
  for (const auto& k : cases) {
    const Json a = Ask(*c, k.req);
    EXPECT_EQ(a.value("ok", false), true) << a.dump();
    if (k.checkpoint.is_null())
      EXPECT_FALSE(a.contains("checkpoint")) << a.dump();
    else
      EXPECT_EQ(a["checkpoint"], k.checkpoint) << a.dump();
  }
  EXPECT_EQ(Work("c.txt"), "c");

  const Json list = Ask(*c, {{"op", "checkpoint_list"}, {"checkpoint", ""}});
  ASSERT_EQ(list["checkpoints"].size(), 2u) << list.dump();
  EXPECT_EQ(list["checkpoints"][0]["id"], withOne);
  EXPECT_EQ(list["checkpoints"][1]["id"], before);
  EXPECT_EQ(list["checkpoints"][1]["label"], "snapshot");

  // Back to the empty folder: a dry run first.
  const Json dry = Ask(*c, {{"op", "checkpoint_restore"},
                            {"checkpoint", ""},
                            {"checkpoint_id", " " + before.substr(0, 9) + " "},
                            {"dry_run", "yes"}});
  EXPECT_EQ(dry, (Json{{"ok", true}, {"restored", 0}, {"removed", 4}, {"dry_run", true}}));
  EXPECT_EQ(Work("a.txt"), "one");
  const Json done = Ask(*c, {{"op", "checkpoint_restore"},
                             {"checkpoint", ""},
                             {"checkpoint_id", before},
                             {"dry_run", 0}});
  EXPECT_EQ(done["removed"], 4) << done.dump();
  EXPECT_EQ(done["restored"], 0);
  EXPECT_EQ(done["undo"].get<std::string>().size(), 40u);
  EXPECT_EQ(Work("a.txt"), "<missing>");
  EXPECT_TRUE(fs::is_directory(dir / "work"));
  EXPECT_TRUE(WaitLog("checkpoint restored: 0 files, 4 removed"));

  const struct {
    Json req;
    std::string error;
  } errors[] = {
      {{{"op", "checkpoint_restore"}, {"checkpoint_id", "abcdef"}}, "Refused: плохой номер снимка"},
      {{{"op", "checkpoint_restore"}, {"checkpoint_id", "abcdef12"}},
       "Refused: снимок не найден (старые снимки стираются)"},
      {{{"op", "checkpoint_list"}, {"checkpoint", "../.."}}, "Refused: path outside the folder"},
      {{{"op", "checkpoint_list"}, {"checkpoint", "missing"}}, "Refused: нет такой папки"},
  };
  for (const auto& k : errors) {
    const Json a = Ask(*c, k.req);
    EXPECT_EQ(a, (Json{{"ok", false}, {"error", k.error}})) << k.req.dump();
  }
}

TEST_F(CheckpointOpsTest, NoStateFolderNoSnapshots) {
  auto c = Connect(false);
  ASSERT_TRUE(c);
  EXPECT_EQ(agent_->store, nullptr);
  const Json w =
      Ask(*c, {{"op", "write"}, {"path", "a.txt"}, {"content", "one"}, {"checkpoint", ""}});
  EXPECT_EQ(w, (Json{{"ok", true}, {"written", 3}}));
  for (const char* op : {"checkpoint_list", "checkpoint_restore"}) {
    const Json a = Ask(*c, {{"op", op}, {"checkpoint_id", "abcdef12"}});
    EXPECT_EQ(a, (Json{{"ok", false}, {"error", "Refused: снимки выключены"}})) << op;
  }
}

}  // namespace
}  // namespace agent
