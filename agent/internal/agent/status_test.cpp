// Status messages, status.json and the upkeep, on a clock the tests move.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "internal/agent/agent.h"
#include "internal/agent/status_file.h"
#include "internal/jobs/jobs.h"
#include "internal/testutil/agent_fixture.h"
#include "internal/version/version.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testutil::Json;
using testutil::LinkServer;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <class F>
bool Soon(F pred) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class StatusTest : public testutil::AgentFixture {
 protected:
  void Configure(Agent& a) override { UseClock(a); }

  // The agent's timers on this test's clock, which stands still until moved.
  void UseClock(Agent& a) {
    a.timers.SetClock(
        [this] { return Timers::TimePoint(std::chrono::nanoseconds(clock_.load())); });
  }
  void Advance(std::chrono::nanoseconds d, Agent* a = nullptr) {
    clock_ += d.count();
    (a ? a : agent_.get())->timers.Poke();
  }

  std::shared_ptr<testutil::ServerConn> Connect(size_t n = 0) {
    if (n == 0) {
      Bound(server, "dev-1", server.ServerKey());
      Start(Runtime(server));
    }
    auto c = server.Conn(n);
    EXPECT_TRUE(c);
    return c;
  }

  static std::vector<Json> StatusMessages(const std::shared_ptr<testutil::ServerConn>& c) {
    std::vector<Json> out;
    for (const std::string& m : c->Messages()) {
      Json j = Json::parse(m, nullptr, false);
      if (j.is_object() && j.value("type", "") == "status") out.push_back(std::move(j));
    }
    return out;
  }
  static bool WaitStatusCount(const std::shared_ptr<testutil::ServerConn>& c, size_t n) {
    return Eventually([&] { return StatusMessages(c).size() >= n; });
  }

  std::filesystem::path StatusFile() { return dir / "state/status.json"; }
  // The ask file, whole at once: the upkeep may look at any moment.
  void PutAsk(const std::string& text) {
    std::filesystem::create_directories(dir / "state");
    std::ofstream(dir / "state/ask.tmp", std::ios::binary) << text;
    std::filesystem::rename(dir / "state/ask.tmp", dir / "state/ask-permissions");
  }

  // A finished job in the jobs folder, as an earlier run left it.
  void FinishedJob(const std::string& id, int64_t finished) {
    auto store = jobs::Store::New(dir / "state/jobs");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->AdoptScoped(id, "echo hi", dir / "work", 0, finished - 1, "hi\n", ""));
    (*store)->Finish(id, 0);
    std::ofstream(dir / ("state/jobs/" + id + "/finished"), std::ios::trunc) << finished;
  }

  LinkServer server;
  std::atomic<int64_t> clock_{int64_t{1000} * 1000000000};
};

TEST(Timers, RunInDueOrderOnceTheirTimeComes) {
  std::atomic<int64_t> now{0};
  std::mutex m;
  std::vector<std::string> ran;
  const auto note = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(m);
      ran.push_back(what);
    };
  };
  const auto seen = [&] {
    std::lock_guard lock(m);
    return ran;
  };
  {
    Timers t;
    t.SetClock([&] { return Timers::TimePoint(std::chrono::nanoseconds(now.load())); });
    t.After(3s, note("c"));
    t.After(1s, note("a"));
    const uint64_t dropped = t.After(2s, note("b"));
    t.After(10s, note("never"));
    EXPECT_TRUE(t.Cancel(dropped));
    EXPECT_FALSE(t.Cancel(dropped));
    now += std::chrono::nanoseconds(5s).count();
    t.Poke();
    ASSERT_TRUE(Soon([&] { return seen().size() == 2; }));
    EXPECT_EQ(t.Pending(), 1u);
    // Stopping drops what is left and refuses more.
    t.Stop();
    EXPECT_EQ(t.Pending(), 0u);
    EXPECT_EQ(t.After(0s, note("late")), 0u);
  }
  EXPECT_EQ(seen(), (std::vector<std::string>{"a", "c"}));

  // On the steady clock a timer fires by itself.
  Timers real;
  std::atomic<bool> fired{false};
  real.After(20ms, [&] { fired = true; });
  EXPECT_TRUE(Soon([&] { return fired.load(); }));
}

TEST(StatusFile, EncodesTheRecordInItsKeyOrder) {
  Status full;
  full.Version = "2.0.1";
  full.Pid = 42;
  full.Server = "wss://example.test/v1/devices/connect";
  full.Connected = true;
  full.Since = 1700000000;
  full.Device = "dev-1";
  full.Updated = 1700000030;
  full.Permissions = Json::array({Json{{"how", "h"},
                                       {"name", "camera"},
                                       {"requestable", true},
                                       {"state", "denied"},
                                       {"title", "Camera"}}});
  full.Grants = {"files", "terminal"};
  full.Chosen = true;
  EXPECT_EQ(EncodeStatus(full), R"({
  "version": "2.0.1",
  "pid": 42,
  "server": "wss://example.test/v1/devices/connect",
  "connected": true,
  "since": 1700000000,
  "device": "dev-1",
  "updated": 1700000030,
  "permissions": [
    {
      "how": "h",
      "name": "camera",
      "requestable": true,
      "state": "denied",
      "title": "Camera"
    }
  ],
  "grants": [
    "files",
    "terminal"
  ],
  "chosen": true
}
)");

  Status bare;
  bare.Version = "2.0.1";
  bare.Pid = 7;
  bare.Since = 99;  // not connected: left out
  bare.Updated = 5;
  EXPECT_EQ(EncodeStatus(bare), R"({
  "version": "2.0.1",
  "pid": 7,
  "server": "",
  "connected": false,
  "updated": 5,
  "permissions": []
}
)");
}

TEST(StatusFile, ReadsWhatIsWrittenAndRefusesEverythingElse) {
  testutil::TempDir dir;
  const std::string path = dir / "status.json";
  Status s;
  s.Version = "1";
  s.Pid = 3;
  s.Connected = true;
  s.Since = 10;
  s.Device = "d";
  s.Updated = 20;
  s.Permissions = Json::array({Json{
      {"name", "camera"}, {"requestable", false}, {"state", "granted"}, {"title", "Camera"}}});
  s.Grants = {"files"};
  s.Chosen = true;
  const std::string good = EncodeStatus(s);
  ASSERT_TRUE(config::WriteSecret(path, good));
  auto [read, ok] = ReadStatus(dir.path());
  ASSERT_TRUE(ok);
  EXPECT_EQ(EncodeStatus(read), good);
  // Keys in any letter case, nulls left alone, unknown keys skipped.
  ASSERT_TRUE(config::WriteSecret(path, R"({"PID": 9, "grants": null, "more": [1]})"));
  std::tie(read, ok) = ReadStatus(dir.path());
  ASSERT_TRUE(ok);
  EXPECT_EQ(read.Pid, 9);

  const std::string cases[] = {
      "",
      good.substr(0, good.size() / 2),
      "null",
      "[]",
      R"({"pid": "3"})",
      R"({"pid": 1e300})",
      R"({"pid": 9223372036854775808})",
      R"({"pid": 2.5})",
      R"({"updated": -1e400})",
      R"({"connected": 1})",
      R"({"permissions": {}})",
      R"({"permissions": [1]})",
      R"({"permissions": [{"requestable": "yes"}]})",
      R"({"grants": [1]})",
      R"({"grants": "files"})",
      std::string(100000, '[') + std::string(100000, ']'),
      "\xff\xfe\x00\x01",
  };
  for (const std::string& text : cases) {
    ASSERT_TRUE(config::WriteSecret(path, text));
    EXPECT_FALSE(ReadStatus(dir.path()).second) << text.substr(0, 60);
  }

  // Too large, a folder, a FIFO: not read, not waited on.
  ASSERT_TRUE(config::WriteSecret(path, "{\"version\": \"" + std::string(2 << 20, 'a') + "\"}"));
  EXPECT_FALSE(ReadStatus(dir.path()).second);
  std::filesystem::remove(path);
  EXPECT_FALSE(ReadStatus(dir.path()).second);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(ReadStatus(dir.path()).second);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(ReadStatus(dir.path()).second);
  EXPECT_FALSE(ReadStatus("").second);
}

TEST_F(StatusTest, GrantsLeftOutWithoutARecordAndWithAnEmptyOne) {
  Agent a(Runtime(server), testutil::FastSettings());
  UseClock(a);
  // The expected file, from the record the agent should have written.
  const auto expected = [&](bool chosen) {
    auto [read, ok] = ReadStatus(dir / "state");
    EXPECT_TRUE(ok);
    Status s;
    s.Version = version::kVersion;
    s.Pid = ::getpid();
    s.Server = a.Cfg.URL;
    s.Updated = read.Updated;
    s.Permissions = Json::array();
    for (const perms::Perm& p : perms::List()) {
      Json o = Json::object();
      if (!p.How.empty()) o["how"] = p.How;
      o["name"] = p.Name;
      o["requestable"] = p.Requestable;
      o["state"] = p.State;
      o["title"] = p.Title;
      s.Permissions.push_back(o);
    }
    s.Chosen = chosen;
    return EncodeStatus(s);
  };

  a.writeStatus();
  EXPECT_EQ(ReadAll(StatusFile()), expected(false));
  EXPECT_FALSE(a.statusMessage({}).contains("grants"));

  a.SetGranted({});
  a.writeStatus();
  EXPECT_EQ(ReadAll(StatusFile()), expected(true));
  EXPECT_EQ(a.statusMessage({}).at("grants"), Json::array());

  a.SetGranted({"files"});
  a.writeStatus();
  auto [read, ok] = ReadStatus(dir / "state");
  ASSERT_TRUE(ok);
  EXPECT_EQ(read.Grants, std::vector<std::string>{"files"});
  EXPECT_TRUE(read.Chosen);
}

TEST_F(StatusTest, SummaryNamesTheOSPermissionsFilesAndNetwork) {
  Agent a(Runtime(server), testutil::FastSettings());
  const std::vector<perms::Perm> list = {{"camera", "Camera", "denied", true, ""},
                                         {"microphone", "Microphone", "granted", false, "x"}};
  EXPECT_EQ(a.summary(list), (Json{{"camera", "denied"},
                                   {"microphone", "granted"},
                                   {"files", "denied"},
                                   {"network", "denied"}}));
  const Json msg = a.statusMessage(list);
  EXPECT_EQ(msg.at("type"), "status");
  EXPECT_EQ(msg.at("permissions"), a.summary(list));
  EXPECT_FALSE(msg.contains("wizard"));
  // With the owner's choice, the grants the agent keeps itself are in force
  // exactly while granted.
  a.SetGranted({"files", "browser"});
  EXPECT_EQ(a.summary(list), (Json{{"camera", "denied"},
                                   {"microphone", "granted"},
                                   {"files", "granted"},
                                   {"network", "denied"},
                                   {"terminal", "denied"},
                                   {"accessibility", "denied"},
                                   {"screen_recording", "denied"},
                                   {"browser", "granted"}}));
}

TEST_F(StatusTest, FileFollowsTheConnection) {
  auto c = Connect();
  ASSERT_TRUE(c);
  Status s;
  ASSERT_TRUE(Eventually([&] {
    auto [read, ok] = ReadStatus(dir / "state");
    s = read;
    return ok && s.Connected;
  }));
  EXPECT_EQ(s.Device, "dev-1");
  EXPECT_GT(s.Since, 0);
  EXPECT_LE(s.Since, s.Updated);

  server.SetPlans({testutil::Plan{.status = 403}});
  c->Close(1000, "bye");
  ASSERT_TRUE(Eventually([&] {
    auto [read, ok] = ReadStatus(dir / "state");
    return ok && !read.Connected;
  }));
  const std::string text = ReadAll(StatusFile());
  EXPECT_EQ(text.find("\"since\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"device\""), std::string::npos) << text;
}

TEST_F(StatusTest, EveryConnectionSendsAtOnce) {
  auto c = Connect();
  ASSERT_TRUE(c);
  // The clock stands still: nothing but the connection start lets these out.
  ASSERT_TRUE(WaitStatusCount(c, 1));
  const Json first = StatusMessages(c)[0];
  EXPECT_EQ(first.at("permissions").at("files"), "denied");
  EXPECT_FALSE(first.contains("grants"));

  c->Close(1000, "again");
  auto c2 = Connect(1);
  ASSERT_TRUE(c2);
  ASSERT_TRUE(WaitStatusCount(c2, 1));
}

TEST_F(StatusTest, ForcedSendWaitsForTheGapAndComesOnce) {
  auto c = Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(WaitStatusCount(c, 1));
  // The connection's own status.json write and its sends are done before
  // the clock moves.
  ASSERT_TRUE(Eventually([&] { return ReadStatus(dir / "state").first.Connected; }));
  ASSERT_TRUE(Eventually([&] { return agent_->timers.Pending() == 0; }));

  Advance(5s);
  agent_->queueStatus(true, 10s);
  agent_->queueStatus(true, 10s);
  EXPECT_EQ(agent_->timers.Pending(), 1u);
  Advance(4900ms);
  EXPECT_EQ(agent_->timers.Pending(), 1u);
  EXPECT_EQ(StatusMessages(c).size(), 1u);
  Advance(100ms);
  ASSERT_TRUE(WaitStatusCount(c, 2));
  EXPECT_TRUE(Eventually([&] { return agent_->timers.Pending() == 0; }));
  EXPECT_EQ(StatusMessages(c).size(), 2u);
}

TEST_F(StatusTest, WizardStepsWithinASecondGiveOneMessageWithTheLatest) {
  auto c = Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(WaitStatusCount(c, 1));
  ASSERT_TRUE(Eventually([&] { return ReadStatus(dir / "state").first.Connected; }));
  ASSERT_TRUE(Eventually([&] { return agent_->timers.Pending() == 0; }));

  grants::WizardState w;
  w.Running = true;
  w.Names = {"camera", "microphone"};
  w.Total = 2;
  for (int i = 0; i < 6; ++i) {
    w.Index = i;
    w.Step = "step" + std::to_string(i);
    agent_->onWizard(w);
    if (i == 2) Advance(400ms);
  }
  EXPECT_EQ(agent_->timers.Pending(), 1u);
  Advance(600ms);
  ASSERT_TRUE(WaitStatusCount(c, 2));
  EXPECT_TRUE(Eventually([&] { return agent_->timers.Pending() == 0; }));
  const auto all = StatusMessages(c);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].at("wizard").at("step"), "step5");
  EXPECT_EQ(all[1].at("wizard").at("index"), 5);
}

TEST_F(StatusTest, UpkeepWritesAtOnceAndAgainSoonAfterAnAsk) {
  const int64_t now = std::time(nullptr);
  FinishedJob("x-old", now - 8 * 86400);
  Agent a(Runtime(server), testutil::FastSettings());
  UseClock(a);
  a.upkeepEvery = 5ms;
  std::mutex m;
  std::vector<std::vector<std::string>> asks;
  a.AskHook = [&](std::vector<std::string> names) {
    std::lock_guard lock(m);
    asks.push_back(std::move(names));
  };
  const auto askCount = [&] {
    std::lock_guard lock(m);
    return asks.size();
  };
  std::jthread upkeep([&a](std::stop_token st) { a.Upkeep(st); });
  ASSERT_TRUE(Eventually([&] { return ReadStatus(dir / "state").second; }));
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(dir / "state/jobs/x-old"); }));

  std::filesystem::remove(StatusFile());
  PutAsk(" camera\n\n microphone \t\n");
  ASSERT_TRUE(Eventually([&] { return askCount() == 1; }));
  EXPECT_FALSE(std::filesystem::exists(dir / "state/ask-permissions"));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(asks[0], (std::vector<std::string>{"camera", "microphone"}));
  }
  Advance(5s, &a);
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(StatusFile()); }));

  // Junk and floods reach the ask trimmed, or not at all.
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "name" + std::to_string(i) + " ";
  PutAsk(many);
  ASSERT_TRUE(Eventually([&] { return askCount() == 2; }));
  {
    std::lock_guard lock(m);
    EXPECT_LE(asks[1].size(), grants::kMaxNames);
    EXPECT_FALSE(asks[1].empty());
  }
  PutAsk(std::string("\x01\x02\xff\xfe\x00\x7f", 6) + " camera " + std::string(300, 'x'));
  ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(dir / "state/ask-permissions"); }));
  ASSERT_TRUE(Eventually([&] { return askCount() == 3; }));
  std::lock_guard lock(m);
  EXPECT_EQ(asks[2], std::vector<std::string>{"camera"});
}

TEST_F(StatusTest, AnEmptyAskWithoutGrantsAsksForWhatCanBeRequested) {
  Agent a(Runtime(server), testutil::FastSettings());
  a.upkeepEvery = 5ms;
  std::mutex m;
  std::optional<std::vector<std::string>> asked;
  a.AskHook = [&](std::vector<std::string> names) {
    std::lock_guard lock(m);
    asked = std::move(names);
  };
  PutAsk("\n \n");
  std::jthread upkeep([&a](std::stop_token st) { a.Upkeep(st); });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(m);
    return asked.has_value();
  }));
  std::vector<std::string> want;
  for (const perms::Perm& p : perms::List()) {
    if (p.Requestable && p.State != "granted") want.push_back(p.Name);
  }
  std::lock_guard lock(m);
  EXPECT_EQ(*asked, want);
}

TEST_F(StatusTest, DuringAnUpdateOnlyThePurgeRuns) {
  const int64_t now = std::time(nullptr);
  FinishedJob("x-old", now - 8 * 86400);
  Agent a(Runtime(server), testutil::FastSettings());
  a.upkeepEvery = 5ms;
  std::atomic<int> asks{0};
  a.AskHook = [&](std::vector<std::string>) { ++asks; };
  a.updating = true;
  PutAsk("camera");
  std::jthread upkeep([&a](std::stop_token st) { a.Upkeep(st); });
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(dir / "state/jobs/x-old"); }));
  a.writeStatus();
  a.refreshStatus();
  upkeep.request_stop();
  upkeep.join();
  EXPECT_FALSE(std::filesystem::exists(StatusFile()));
  EXPECT_TRUE(std::filesystem::exists(dir / "state/ask-permissions"));
  EXPECT_EQ(asks, 0);
}

}  // namespace
}  // namespace agent
