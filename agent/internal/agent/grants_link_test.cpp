// Grants, the wizard, revoke orders, permission requests and updates over
// the link, against the fake server.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/agent/agent.h"
#include "internal/perms/perms.h"
#include "internal/testutil/agent_fixture.h"
#include "internal/testutil/shell.h"
#include "internal/util/fs.h"
#include "internal/util/strings.h"
#include "internal/version/version.h"

namespace agent {
namespace {

using testutil::Shell;
using testutil::Slurp;

using namespace std::chrono_literals;
using namespace std::string_literals;
using testutil::Json;
using testutil::LinkServer;
using testutil::Plan;
using Names = std::vector<std::string>;

constexpr int64_t kTs = 1700000000;

// A gate a test opens; Open is safe to repeat.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int entered_ = 0;
};

class GrantsLinkTest : public testutil::AgentFixture {
 protected:
  void TearDown() override {
    gate.Open();
    AgentFixture::TearDown();
  }

  void Configure(Agent& a) override {
    a.SyncGrants = sync;
    a.OnWipe = [this] { ++wipes; };
    a.Quit = [this](bool restart) {
      std::lock_guard lock(quitMu);
      quits.push_back(restart);
    };
    if (timeNow) a.TimeNow = [t = timeNow] { return t; };
    // A user without root whose sudo asks for a password: the administrator
    // grant cannot be put in place here.
    a.NewGrantsEnv = [&a] {
      grants::Env env = Agent::DefaultGrantsEnv(a.Cfg);
      env.Euid = 1000;
      env.Run = [](std::stop_token, const grants::Cmd& c) {
        return grants::Ran{"", util::Error(c.String() + ": exit status 1: a password is required")};
      };
      env.ToSystem = [](std::stop_token) -> util::Result<void> {
        return util::Error("no system service in tests");
      };
      return env;
    };
    if (blockWizard) {
      a.NewGrantsEnv = [this] {
        grants::Env env;
        env.Progress = [this](const grants::WizardState& w) {
          {
            std::lock_guard lock(quitMu);
            progress.push_back(w);
          }
          gate.Enter();
        };
        return env;
      };
    }
    if (update) a.UpdateDo = update;
    a.UpdateRestartDelay = 10ms;
  }

  // A bound agent with an open session.
  std::shared_ptr<testutil::ServerConn> Connect(LinkServer& server) {
    return Connected(server, Runtime(server));
  }

  // An agent enrolled on a server that does not bind its key, started.
  void StartUnbound(LinkServer& server) {
    Plan unbound;
    unbound.keyBound = false;
    server.SetPlans({unbound});
    Enrol(server, "kv_enrolment_token_0001", "dev-1");
    Start(Runtime(server));
  }

  // Waits until the reader has taken every message sent before.
  void Settle(testutil::ServerConn& c) {
    const std::string mark = "mark" + std::to_string(++marks);
    c.Send(LinkServer::WizardMessage(mark, {}));
    EXPECT_TRUE(WaitLog("INFO wizard: " + mark + " "));
  }

  Json SavedFile() { return Json::parse(Slurp(dir / "state/grants.json"), nullptr, false); }

  Names Granted() { return agent_->Grants().first; }

  std::vector<bool> Quits() {
    std::lock_guard lock(quitMu);
    return quits;
  }

  bool sync = true;
  int marks = 0;
  int64_t timeNow = 0;
  bool blockWizard = false;
  std::function<util::Result<void>(std::stop_token, const Agent::UpdateOptions&)> update;
  Gate gate;
  std::atomic<int> wipes{0};
  std::mutex quitMu;
  std::vector<bool> quits;
  std::vector<grants::WizardState> progress;
};

TEST_F(GrantsLinkTest, SignedGrantsAreSealedAndTheFloorHolds) {
  LinkServer server;
  auto c0 = Connect(server);
  // The signature covers the names as sent; the agent keeps them normalised.
  c0->Send(server.GrantsMessage("dev-1", {"terminal", "Files"}, kTs));
  // The files grant opens the chosen folders, not the whole disk: the
  // folders stay as they are and the link with them.
  EXPECT_TRUE(WaitLog("INFO grants: files,terminal (ask=false)"));
  EXPECT_FALSE(agent_->folderMap().contains("disk"));
  Settle(*c0);
  EXPECT_FALSE(c0->Ended());
  const auto& c1 = c0;

  const Json saved = SavedFile();
  EXPECT_EQ(saved["grants"], Json::parse(R"(["files","terminal"])"));
  EXPECT_FALSE(saved.contains("applied"));  // files and terminal need nothing of the system
  EXPECT_EQ(saved["signed_at"], kTs);
  EXPECT_EQ(saved["device_id"], "dev-1");
  EXPECT_EQ(saved["server_sig"], server.GrantsMessage("dev-1", {"terminal", "Files"}, kTs)["sig"]);
  EXPECT_EQ(Slurp(dir / "state/grants.json").back(), '\n');
  EXPECT_EQ(std::filesystem::status(dir / "state/grants.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The local seal is an HMAC-SHA256 under the device seed.
  const std::string seed = *Stored()->Seed();
  std::ofstream(dir / "text", std::ios::binary)
      << grants::LocalText(saved["updated"].get<int64_t>(), {"files", "terminal"});
  auto [mac, ok] = Shell("openssl mac -digest SHA256 -macopt hexkey:" + util::HexLower(seed) +
                         " -in " + (dir / "text") + " HMAC 2>/dev/null");
  if (ok) {
    EXPECT_EQ(util::ToLower(util::TrimSpace(mac)), saved["local_mac"]);
  } else {
    ADD_FAILURE() << "openssl mac is not available";
  }

  c1->Send(server.GrantsMessage("dev-1", {"terminal"}, kTs - 1));
  EXPECT_TRUE(WaitLog("ERROR security: stale grants message from server ignored (ts=1699999999)"));
  EXPECT_EQ(Granted(), (Names{"files", "terminal"}));
  // The same time again is taken.
  c1->Send(server.GrantsMessage("dev-1", {"terminal"}, kTs));
  EXPECT_TRUE(Eventually([&] { return Granted() == Names{"terminal"}; }));
  EXPECT_EQ(agent_->getLastSignedAt(), kTs);
}

TEST_F(GrantsLinkTest, UnprovedMessagesChangeNothing) {
  LinkServer server;
  auto c0 = Connect(server);
  c0->Send(server.GrantsMessage("dev-1", {"terminal"}, kTs));
  Settle(*c0);
  const std::string before = Slurp(dir / "state/grants.json");

  const auto msg = [&](Json ts, Json sig, Json names = Json::parse(R"(["admin"])")) {
    Json m{{"type", "grants"}, {"grants", names}};
    if (!ts.is_null()) m["ts"] = ts;
    if (!sig.is_null()) m["sig"] = sig;
    return m;
  };
  const std::string good = server.GrantsMessage("dev-1", {"admin"}, kTs + 5)["sig"];
  const std::string unsigned_ = "ERROR security: unsigned grants message from server ignored";
  struct Case {
    const char* name;
    Json msg;
    std::string log;
  } cases[] = {
      {"no ts", msg(nullptr, good), unsigned_},
      {"ts as text", msg("1700000005", good), unsigned_},
      {"ts 1e300", msg(1e300, good), unsigned_},
      {"ts above int64", msg(Json::parse("18446744073709551615"), good), unsigned_},
      {"no sig", msg(kTs + 5, nullptr), unsigned_},
      {"sig not text", msg(kTs + 5, 5), unsigned_},
      {"negative ts",
       msg(-5, server.GrantsMessage("dev-1", {"admin"}, -5)["sig"]),
       "ERROR security: stale grants message from server ignored (ts=-5)"},
      {"garbage sig", msg(kTs + 5, "ed25519:%%%"),
       "ERROR security: invalid grants signature from server ignored: "},
      {"other names", msg(kTs + 5, good, Json::parse(R"(["admin","files"])")),
       "ERROR security: invalid grants signature from server ignored: invalid ed25519 signature"},
      {"too many names", msg(kTs + 5, good, Json(Names(1025, "terminal"))),
       "WARNING grants: a list of 1025 items ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    c0->Send(c.msg);
    EXPECT_TRUE(WaitLog(c.log));
  }
  // Not a list: ignored without a word.
  ClearLog();
  c0->Send(Json{{"type", "grants"}, {"grants", "admin"}, {"ts", kTs + 5}, {"sig", good}});
  c0->Send(LinkServer::WizardMessage("mark", {}));
  ASSERT_TRUE(WaitLog("INFO wizard: mark "));
  EXPECT_EQ(Log().find("grants"), std::string::npos);

  EXPECT_EQ(Granted(), (Names{"terminal"}));
  EXPECT_EQ(Slurp(dir / "state/grants.json"), before);
  EXPECT_FALSE(c0->Ended());
}

TEST_F(GrantsLinkTest, UnboundAgentTakesGrantsAsTheyCome) {
  LinkServer server;
  StartUnbound(server);
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0);
  ASSERT_TRUE(WaitLog("connected to "));
  c0->Send(Json{{"type", "grants"}, {"grants", Json::parse(R"([" TERMINAL", 7, "camera", "terminal"])")}});
  EXPECT_TRUE(WaitLog("INFO grants: skipped here: camera"));
  EXPECT_TRUE(WaitLog("INFO grants: terminal (ask=false)"));
  EXPECT_EQ(agent_->Grants(), (std::pair<Names, bool>{{"terminal"}, true}));
  EXPECT_FALSE(SavedFile().contains("server_sig"));
}

// Lists run on the worker pool; one that ran after a newer list changes nothing, so a grant
// just given is not taken back (nor one just withdrawn given back) by the list before it.
TEST_F(GrantsLinkTest, AListOvertakenByANewerOneChangesNothing) {
  LinkServer server;
  StartUnbound(server);
  ASSERT_TRUE(WaitLog("connected to "));
  const uint64_t older = ++agent_->grantsTurn;
  const uint64_t newer = ++agent_->grantsTurn;
  agent_->SetGrants({"files", "accessibility"}, false, newer);
  agent_->SetGrants({"files"}, false, older);
  EXPECT_TRUE(agent_->grantAllows("accessibility", false));
  EXPECT_TRUE(agent_->grantAllows("files", false));

  const uint64_t last = ++agent_->grantsTurn;
  agent_->SetGrants({"files"}, false, last);
  agent_->SetGrants({"files", "accessibility"}, false, newer);
  EXPECT_FALSE(agent_->grantAllows("accessibility", false));
}

TEST_F(GrantsLinkTest, FilesOnDiskAreBelievedOnlyWhenProven) {
  LinkServer server;
  auto c0 = Connect(server);
  c0->Send(server.GrantsMessage("dev-1", {"terminal"}, kTs));
  Settle(*c0);
  const std::string state = dir / "state";

  // Edited by hand: refused once, and what is in force is written back.
  Json edited = SavedFile();
  edited["grants"] = Json::parse(R"(["terminal","admin"])");
  ASSERT_TRUE(config::WriteSecret(state + "/grants.json", edited.dump()));
  ClearLog();
  agent_->watchGrants();
  EXPECT_TRUE(WaitLog("ERROR security: unsigned tampering of grants.json ignored"));
  EXPECT_EQ(Granted(), (Names{"terminal"}));
  EXPECT_EQ(SavedFile()["grants"], Json::parse(R"(["terminal"])"));
  ASSERT_TRUE(config::WriteSecret(state + "/grants.json", edited.dump()));
  ClearLog();
  agent_->watchGrants();
  agent_->watchGrants();
  EXPECT_EQ(Log().find("tampering"), std::string::npos) << "the same file is reported once";
  EXPECT_EQ(SavedFile()["grants"], Json::parse(R"(["terminal"])"));

  // Sealed by a local command of the same user: taken, and older than the
  // server's floor does not matter there.
  grants::Saved local;
  local.Grants = {"terminal", "browser"};
  local.SignedAt = kTs - 100;
  ASSERT_TRUE(grants::SaveSigned(state, *Stored()->Seed(), local));
  agent_->watchGrants();
  EXPECT_TRUE(Eventually([&] { return Granted() == Names{"terminal", "browser"}; }));

  // At start: a record that is there but cannot be read or believed grants
  // nothing, says why, and stays on disk; only a missing one is a first run.
  struct Case {
    const char* name;
    std::string content;
    std::string why;
  } cases[] = {
      {"tampered", edited.dump(), "grants.json is signed neither by the server nor by this device"},
      {"binary", "\x00\xff{\"grants\":"s, "grants.json cannot be read: not JSON: "},
      {"grants not a list", R"({"grants":{"a":1},"local_mac":"00"})",
       "grants.json cannot be read: no \"grants\" list"},
      {"empty", "", "grants.json cannot be read: the file is empty"},
      {"a list", "[]", "grants.json cannot be read: not a JSON object"},
      {"too large", "{\"grants\":[]," + std::string(300 * 1024, ' ') + "}",
       "grants.json cannot be read: read " + state + "/grants.json: larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    ASSERT_TRUE(config::WriteSecret(state + "/grants.json", c.content));
    ClearLog();
    const size_t conns = server.Conns();
    Start(Runtime(server));
    EXPECT_EQ(agent_->Grants(), (std::pair<Names, bool>{{}, true}));
    EXPECT_EQ(agent_->GrantsProblem().substr(0, c.why.size()), c.why);
    EXPECT_FALSE(agent_->grantAllows("browser"));
    EXPECT_FALSE(agent_->grantAllows("files"));
    EXPECT_TRUE(WaitLog("ERROR security: " + c.why));
    EXPECT_TRUE(WaitLog("every request that needs a grant is refused"));
    agent_->watchGrants();
    EXPECT_EQ(Slurp(state + "/grants.json"), c.content);
    // The server hears of it, and is asked for the grants again.
    auto conn = server.Conn(conns);
    ASSERT_TRUE(conn);
    const Json info = conn->Hello()["info"];
    EXPECT_EQ(info.value("grants_wanted", false), true);
    EXPECT_EQ(info.value("grants", Json()), Json::array());
  }
  // A folder in its place is no record either.
  Stop();
  std::filesystem::remove(state + "/grants.json");
  std::filesystem::create_directory(state + "/grants.json");
  Start(Runtime(server));
  EXPECT_FALSE(agent_->grantAllows("browser"));
  EXPECT_NE(agent_->GrantsProblem(), "");
  // The owner's grants again: taken, and the problem is gone.
  Stop();
  std::filesystem::remove(state + "/grants.json");
  Start(Runtime(server));
  EXPECT_EQ(agent_->Grants(), (std::pair<Names, bool>{{}, false}));
  EXPECT_TRUE(agent_->grantAllows("browser"));  // never granted: the first-run rule
  EXPECT_FALSE(agent_->grantAllows("screen_recording", false));
}

TEST(GrantsFolders, TheFilesGrantSharesOnlyTheChosenFolders) {
  struct Case {
    const char* name;
    std::vector<config::Folder> configured;
    Names grants;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"granted", {{"work", "/w"}}, {"files"}, {{"work", "/w"}}},
      {"withdrawn", {{"work", "/w"}}, {"terminal"}, {{"work", "/w"}}},
      {"the disk by name", {{"work", "/w"}, {"disk", "/"}}, {"files"}, {{"work", "/w"}, {"disk", "/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    config::Runtime rt;
    rt.StateDir = dir / "state";
    rt.Folders = c.configured;
    Agent a(rt);
    a.SetGrants(c.grants, false);
    EXPECT_EQ(a.folderMap(), c.want);
    EXPECT_EQ(a.grantAllows("files"), grants::Has(c.grants, "files"));
  }
  EXPECT_TRUE(Agent::sameList({"a", "b", "a"}, {"a", "a", "b"}));
  EXPECT_FALSE(Agent::sameList({"a", "b"}, {"a", "b", "b"}));
}

TEST_F(GrantsLinkTest, RevokeWindowAndWipe) {
  timeNow = 1800000000;
  LinkServer server;
  auto c0 = Connect(server);
  c0->Send(server.GrantsMessage("dev-1", {"terminal"}, kTs));
  Settle(*c0);
  const auto order = [&](Json ts) {
    const int64_t whole = static_cast<int64_t>(ts.get<double>());
    return Json{{"type", "revoke_wipe"},
                {"device", "dev-1"},
                {"ts", ts},
                {"reason", "gone"},
                {"sig", server.Sign(LinkServer::WipeText("dev-1", whole, "gone"))}};
  };
  c0->Send(order(timeNow - 601));
  EXPECT_TRUE(WaitLog("WARNING security: revoke_wipe timestamp out of window (601s)"));
  c0->Send(order(timeNow + 601));
  EXPECT_TRUE(WaitLog("WARNING security: revoke_wipe timestamp out of window (601s)"));
  EXPECT_FALSE(agent_->Wiped());
  // The fraction goes before the window is measured: 600.9 is 600.
  c0->Send(order(static_cast<double>(timeNow) + 600.9));
  ASSERT_TRUE(c0->WaitEnd());
  EXPECT_EQ(c0->CloseFrame(), (std::pair<int, std::string>{1000, "revoked"}));
  EXPECT_TRUE(Eventually([&] { return ended_.load(); }));
  EXPECT_TRUE(agent_->Wiped());
  EXPECT_EQ(wipes.load(), 1);
  EXPECT_EQ(Quits(), std::vector<bool>{false});
  EXPECT_FALSE(Stored());
  EXPECT_FALSE(std::filesystem::exists(dir / "state/grants.json"));
  EXPECT_EQ(agent_->Grants(), (std::pair<Names, bool>{{}, false}));
  EXPECT_EQ(agent_->getLastSignedAt(), 0);

  // The next start has nothing to connect with.
  Stop();
  ClearLog();
  Start(Runtime(server));
  EXPECT_TRUE(WaitLog("ERROR no credentials for "));
  EXPECT_EQ(server.Upgrades().size(), 1u);
  EXPECT_FALSE(agent_->Grants().second);
}

TEST_F(GrantsLinkTest, RevokeWindowFollowsTheServerClock) {
  LinkServer server;
  server.SetClock(7200);
  Bound(server, "dev-1", server.ServerKey());
  Start(Runtime(server));
  auto c1 = server.Conn(1);
  ASSERT_TRUE(c1);
  ASSERT_TRUE(WaitLog("connected to "));
  const auto order = [&](int64_t ts) {
    return Json{{"type", "revoke_wipe"},
                {"device", "dev-1"},
                {"ts", ts},
                {"reason", ""},
                {"sig", server.Sign(LinkServer::WipeText("dev-1", ts, ""))}};
  };
  c1->Send(order(server.Now() - 7200));  // the machine's own time
  EXPECT_TRUE(WaitLog("WARNING security: revoke_wipe timestamp out of window (7"));
  c1->Send(order(server.Now() - 500));
  ASSERT_TRUE(c1->WaitEnd());
  EXPECT_TRUE(agent_->Wiped());
}

TEST_F(GrantsLinkTest, AsksDuringARunJoinIt) {
  sync = false;
  blockWizard = true;
  LinkServer server;
  auto c0 = Connect(server);
  c0->Send(server.GrantsMessage("dev-1", {"terminal", "browser"}, kTs));
  ASSERT_TRUE(Eventually([&] { return Granted().size() == 2; }));

  c0->Send(LinkServer::WizardMessage("ask", {"terminal"}));
  ASSERT_TRUE(Eventually([&] { return gate.Entered() == 1; }));
  // Not granted, not in the catalogue here, and one to join the run.
  c0->Send(LinkServer::WizardMessage("ask", {"admin", "camera", "Browser"}));
  c0->Send(LinkServer::WizardMessage("mark", {}));
  ASSERT_TRUE(WaitLog("INFO wizard: mark "));
  EXPECT_TRUE(WaitLog("WARNING permission camera: unknown permission camera"));
  // No update while the wizard runs.
  c0->Send(Json{{"id", "u1"}, {"op", "update"}, {"version", "9.9.9"}, {"sha256", 12345}});
  auto a = c0->Answer("u1");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["error"], "Refused: the permissions wizard is running");
  EXPECT_FALSE(agent_->Updating());

  gate.Open();
  ASSERT_TRUE(Eventually([&] {
    auto w = agent_->wizardState();
    return w && !w->Running && w->Finished != 0;
  }));
  const grants::WizardState w = *agent_->wizardState();
  EXPECT_EQ(w.Names, (Names{"terminal", "browser"}));
  EXPECT_EQ(w.Results, (std::map<std::string, std::string>{{"browser", "granted"},
                                                              {"terminal", "granted"}}));
  std::lock_guard lock(quitMu);
  // One run: its start, then the joined name on the same queue.
  const auto starts = std::count_if(progress.begin(), progress.end(), [](const auto& p) {
    return p.Running && p.Step.empty() && p.Names == Names{"terminal"};
  });
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(std::all_of(progress.begin(), progress.end(),
                          [](const auto& p) { return p.Names.front() == "terminal"; }));
  EXPECT_EQ(Granted(), (Names{"terminal", "browser"}));  // a wizard run grants nothing new
}

TEST_F(GrantsLinkTest, AWithdrawalDoesNotWaitForTheWizard) {
  sync = false;
  blockWizard = true;
  LinkServer server;
  auto c0 = Connect(server);
  c0->Send(server.GrantsMessage("dev-1", {"terminal", "browser"}, kTs));
  ASSERT_TRUE(Eventually([&] { return agent_->terminalAllowed(); }));
  c0->Send(LinkServer::WizardMessage("ask", {"terminal"}));
  ASSERT_TRUE(Eventually([&] { return gate.Entered() == 1; }));

  c0->Send(server.GrantsMessage("dev-1", {"browser"}, kTs + 1));
  EXPECT_TRUE(WaitLog("WARNING grants: terminal withdrawn"));
  EXPECT_FALSE(agent_->terminalAllowed());
  c0->Send(Json{{"id", "e1"}, {"op", "exec"}, {"command", "true"}});
  auto a = c0->Answer("e1");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["error"], "Refused: native execution requires terminal or admin grant");

  // The list is taken once the run ends; granting again lifts the hold.
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return Granted() == Names{"browser"}; }));
  c0->Send(server.GrantsMessage("dev-1", {"terminal"}, kTs + 2));
  EXPECT_TRUE(Eventually([&] { return agent_->terminalAllowed(); }));
}

TEST_F(GrantsLinkTest, OddMessagesChangeNothingAndLogLittle) {
  LinkServer server;
  auto c0 = Connect(server);
  c0->Send(server.GrantsMessage("dev-1", Names(10000, "files"), kTs));
  EXPECT_TRUE(WaitLog("WARNING grants: a list of 10000 items ignored"));
  const std::string huge(1 << 20, 'x');
  c0->Send(server.GrantsMessage("dev-1", {"terminal", std::string("fi\0les", 6), huge}, kTs + 1));
  EXPECT_TRUE(WaitLog("INFO grants: terminal (ask=false)"));
  EXPECT_EQ(Granted(), Names{"terminal"});
  for (const Json& bad : {Json{{"type", "wizard"}, {"action", "ask"}, {"names", "terminal"}},
                          Json{{"type", "wizard"}, {"action", huge}, {"names", {huge}}},
                          Json{{"type", "wizard"}, {"action", 5}}}) {
    c0->Send(bad);
  }
  Settle(*c0);
  // The wizard asked for the granted names once the list was no list.
  EXPECT_TRUE(WaitLog("INFO wizard: finished"));
  const std::string log = Log();
  size_t longest = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 2000u);
  EXPECT_NE(log.find("\"fi\\x00les\""), std::string::npos);
  EXPECT_EQ(Granted(), Names{"terminal"});
}

TEST_F(GrantsLinkTest, PermissionRequests) {
  LinkServer server;
  auto c0 = Connect(server);
  const auto ask = [&](const std::string& id, Json req) {
    req["id"] = id;
    req["op"] = "permission_request";
    c0->Send(req);
    auto a = c0->Answer(id);
    return a ? *a : Json();
  };
  const std::string unknown = "Refused: unknown permission; known: admin, desktop";
  EXPECT_EQ(ask("p1", Json::object())["error"], unknown);
  EXPECT_EQ(ask("p2", {{"name", 5}})["error"], unknown);
  EXPECT_EQ(ask("p3", {{"name", "camera"}})["error"], unknown);
  Json desktop = ask("p4", {{"name", "desktop"}});
  EXPECT_EQ(desktop["ok"], true);
  EXPECT_EQ(desktop["note"], "");
  EXPECT_EQ(desktop["permission"]["name"], "desktop");
  // A grant of this system goes to the wizard while no record exists.
  Json admin = ask("p5", {{"name", "admin"}});
  EXPECT_EQ(admin["note"], "wizard");
  EXPECT_EQ(admin["permission"]["name"], "admin");
  EXPECT_TRUE(WaitLog(
      "WARNING grant admin: the administrator's password is needed: run «velmora-agent grants "
      "--ask» in a terminal"));

  c0->Send(server.GrantsMessage("dev-1", {"terminal"}, kTs));
  Settle(*c0);
  EXPECT_EQ(ask("p6", {{"name", "admin"}})["error"],
            "Refused: access «admin» is not chosen for this machine");

  // The updater refuses a request it cannot check (a digest that is no
  // text) before it downloads.
  c0->Send(Json{{"id", "u1"}, {"op", "update"}, {"version", "9.9.9"}, {"sha256", 12345}});
  auto u = c0->Answer("u1");
  ASSERT_TRUE(u);
  EXPECT_EQ((*u)["error"], "Refused: update: sha256 must be 64 hex characters");
  EXPECT_FALSE(agent_->Updating());
}

TEST_F(GrantsLinkTest, OneUpdateAtATime) {
  std::mutex m;
  std::vector<Agent::UpdateOptions> seen;
  update = [&](std::stop_token, const Agent::UpdateOptions& o) -> util::Result<void> {
    {
      std::lock_guard lock(m);
      seen.push_back(o);
    }
    if (o.version == "0.1") return util::Error("update: refusing downgrade from 2 to 0.1");
    gate.Enter();
    return util::Ok();
  };
  LinkServer server;
  auto c0 = Connect(server);
  const auto req = [](const std::string& id, const std::string& version) {
    return Json{{"id", id},         {"op", "update"}, {"version", version},
                {"url", "https://x/v"}, {"sha256", 5},    {"sig", "s"}};
  };
  c0->Send(req("u0", "0.1"));
  auto a0 = c0->Answer("u0");
  ASSERT_TRUE(a0);
  EXPECT_EQ((*a0)["error"], "Refused: update: refusing downgrade from 2 to 0.1");
  EXPECT_FALSE(agent_->Updating());

  c0->Send(req("u1", "9.9.9"));
  ASSERT_TRUE(Eventually([&] { return gate.Entered() == 1; }));
  EXPECT_TRUE(agent_->Updating());
  c0->Send(req("u2", "9.9.9"));
  auto a2 = c0->Answer("u2");
  ASSERT_TRUE(a2);
  EXPECT_EQ((*a2)["error"], "Refused: an update is already running");
  c0->Send(Json{{"id", "p1"}, {"op", "permission_request"}, {"name", "desktop"}});
  auto p1 = c0->Answer("p1");
  ASSERT_TRUE(p1);
  EXPECT_EQ((*p1)["error"], "Refused: an update is running");
  EXPECT_TRUE(perms::Paused());

  gate.Open();
  auto a1 = c0->Answer("u1");
  ASSERT_TRUE(a1);
  EXPECT_EQ(*a1, (Json{{"id", "u1"}, {"ok", true}, {"version", "9.9.9"}}));
  EXPECT_TRUE(Eventually([&] { return Quits() == std::vector<bool>{true}; }));
  EXPECT_TRUE(agent_->Updating());  // until the process ends
  EXPECT_TRUE(WaitLog("INFO update to 9.9.9 is in place; restarting"));
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].url, "https://x/v");
  EXPECT_EQ(seen[1].sha256, "");  // not a text
  EXPECT_EQ(seen[1].running, version::kVersion);
  EXPECT_EQ(seen[1].serverURL, Runtime(server).URL);
  perms::Resume();
}

TEST(Perms, AskFileIsTakenOnceAndBounded) {
  testutil::TempDir dir;
  const std::string path = dir / "ask-permissions";
  EXPECT_EQ(perms::TakeAskNames(dir.path()), (std::pair<Names, bool>{{}, false}));

  std::string many;
  for (int i = 0; i < 150; ++i) many += "n" + std::to_string(i) + "\n";
  std::string huge(perms::kMaxAskBytes - 3, ' ');
  huge += "camera";  // cut at the limit
  struct Case {
    const char* name;
    std::string content;
    Names want;
  } cases[] = {
      {"names", " files\tterminal\n\nadmin ", {"files", "terminal", "admin"}},
      {"binary", "ok \x01x \xc3\xa9t\xff \0 last"s, {"ok", "last"}},
      {"many", many, {}},
      {"over the limit", huge, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary) << c.content;
    auto [names, found] = perms::TakeAskNames(dir.path());
    EXPECT_TRUE(found);
    if (std::string(c.name) == "many") {
      ASSERT_EQ(names.size(), perms::kMaxAskNames);
      EXPECT_EQ(names.front(), "n0");
    } else {
      EXPECT_EQ(names, c.want);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // A FIFO in its place neither blocks nor stays.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(perms::TakeAskNames(dir.path()), (std::pair<Names, bool>{{}, true}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Perms, ListAndProbe) {
  const auto list = perms::List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "admin");
  EXPECT_EQ(list[1].Name, "desktop");
  // Root holds the administrator right; the desktop needs a graphical session.
  EXPECT_EQ(list[0].State, ::geteuid() == 0 ? "granted" : "denied");
  EXPECT_EQ(list[0].How.empty(), ::geteuid() == 0);
  const bool session = (getenv("DISPLAY") && *getenv("DISPLAY")) ||
                       (getenv("WAYLAND_DISPLAY") && *getenv("WAYLAND_DISPLAY"));
  EXPECT_EQ(list[1].State, session ? "granted" : "denied");
  const Json probe = Json::parse(perms::ProbeJSON());
  ASSERT_EQ(probe.size(), 2u);
  EXPECT_EQ(probe[1]["name"], "desktop");
  EXPECT_FALSE(probe[0].contains("requestable"));  // no way to ask is set
  auto r = perms::Request("webcam");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown permission webcam");
}

}  // namespace
}  // namespace agent
