// The link against the fake server: signed openings, hello and welcome,
// binding, clock skew, revoke, close codes, back-off and keep-alive.

#include "internal/agent/agent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "internal/agent/protocol.h"
#include "internal/testutil/agent_fixture.h"
#include "internal/util/base64.h"
#include "internal/util/fs.h"
#include "internal/version/version.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testutil::LinkServer;
using testutil::Plan;

constexpr const char* kToken = "kv_enrolment_token_0001";

class LinkTest : public testutil::AgentFixture {};

// "ed25519:" and 32 random bytes in the given encoding.
std::string RandomKey(util::B64 enc = util::B64::kRawURL) {
  return "ed25519:" + util::Base64Encode(*util::RandomBytes(32), enc);
}

// The server's key in standard Base64 with padding.
std::string StdForm(const std::string& key) {
  auto raw = util::Base64Decode(key.substr(8), util::B64::kRawURL);
  return "ed25519:" + util::Base64Encode(*raw, util::B64::kStd);
}

TEST(SignedHeaders, ModeFollowsTheCredentials) {
  config::Credentials both;
  both.BootstrapToken = "kv_token";
  both.DeviceID = "Dev-9";
  auto h = SignedHeaders(both, std::string(64, 'a'), 1700000000, "2.0.2176");
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[0], (std::pair<std::string, std::string>{"Authorization", "Bearer kv_token"}));
  EXPECT_FALSE(both.SeedB64.empty());  // a seed was made for the attempt

  config::Credentials device;
  device.DeviceID = "Dev-9";
  ASSERT_TRUE(device.EnsureSeed());
  h = SignedHeaders(device, std::string(64, 'a'), 1700000000, "2.0.2176");
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[0].second, "AgentKey dev-9");
  EXPECT_EQ((*h)[4], (std::pair<std::string, std::string>{"X-Agent-Timestamp", "1700000000"}));
  EXPECT_EQ((*h)[5].second.size(), 32u);

  config::Credentials none;
  h = SignedHeaders(none, std::string(64, 'a'), 1700000000, "2.0.2176");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "no credentials");

  // A bound device without its key gets no new one: that would be another device.
  config::Credentials keyless;
  keyless.DeviceID = "dev-9";
  h = SignedHeaders(keyless, std::string(64, 'a'), 1700000000, "2.0.2176");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "the device key is missing or damaged: enrol this machine again");
  EXPECT_EQ(keyless.SeedB64, "");
}

TEST_F(LinkTest, EnrolmentBindsTheKeyAndTheNextConnectionSignsWithIt) {
  LinkServer server;
  Enrol(server, kToken, "dev-1");
  const config::Runtime rt = Runtime(server);
  Start(rt);
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0);
  const testutil::Upgrade& up = c0->Opening();
  EXPECT_EQ(up.failure, "");
  EXPECT_EQ(up.mode, "enroll");
  EXPECT_EQ(up.headers.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(up.headers.at("user-agent"), "velmora-agent/2.0.2176");
  EXPECT_EQ(up.headers.at("sec-websocket-extensions"), "permessage-deflate");

  const testutil::Json& h = c0->Hello();
  std::vector<std::string> keys;
  for (const auto& [k, v] : h.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"type", "protocol", "kind", "agent", "version", "platform",
                                      "folders", "info", "slots", "jobs", "capabilities"}));
  EXPECT_EQ(h["protocol"], 2);
  EXPECT_EQ(h["kind"], "executor");
  EXPECT_EQ(h["version"], "2.0.2176");
  EXPECT_EQ(h["folders"], testutil::Json::parse(R"([{"alias":"work","display":")" +
                                                config::DisplayPath(dir / "work") + R"("}])"));
  EXPECT_EQ(h["slots"], testutil::Json::parse(R"({"quick":8,"long":8})"));
  EXPECT_EQ(h["jobs"], testutil::Json::array());
  // Only what this build serves.
  EXPECT_EQ(h["capabilities"],
            testutil::Json::parse(R"(["exec","jobs","jobs_scope","chunks","permissions",)"
                                  R"("screenshot","grants","update","wizard","mcp_stdio",)"
                                  R"("terminal","browser","agent_auth","revoke_wipe","browser_takeover",)"
                                  R"("computer_use"])"));
  EXPECT_EQ(h["info"]["version"], "2.0.2176");
  // The machine's own permissions, then the two of the grants.
  EXPECT_EQ(h["info"]["permissions"]["files"], "denied");
  EXPECT_EQ(h["info"]["permissions"]["network"], "denied");
  EXPECT_FALSE(h["info"].contains("grants"));

  ASSERT_TRUE(Eventually([&] { return Stored() && Stored()->IsBound(); }));
  EXPECT_EQ(Stored()->DeviceID, "dev-1");
  EXPECT_EQ(Stored()->ServerPubkey, server.ServerKey());
  EXPECT_EQ(Stored()->BootstrapToken, "");
  EXPECT_TRUE(WaitLog("connected to " + rt.URL + " (device dev-1)"));

  c0->Close(1000, "bye");
  auto c1 = server.Conn(1);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1->Opening().failure, "");
  EXPECT_EQ(c1->Opening().mode, "connect");
  EXPECT_EQ(c1->Opening().headers.at("authorization"), "AgentKey dev-1");
  EXPECT_TRUE(WaitLog("disconnected (close code 1000)"));
  // An ordinary close leads to the normal back-off, from the first step.
  ASSERT_FALSE(Delays().empty());
  EXPECT_EQ(Delays()[0].attempt, 0);
  EXPECT_FALSE(Delays()[0].refused);
}

TEST_F(LinkTest, ClockSkewShiftsTheNextTimestamp) {
  LinkServer server;
  server.SetClock(1000);
  Enrol(server, kToken, "dev-1");
  Start(Runtime(server));
  ASSERT_TRUE(server.Conn(1));
  const auto ups = server.Upgrades();
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_NEAR(static_cast<double>(ups[0].timestamp - now), 0, 2);
  EXPECT_NEAR(static_cast<double>(ups[1].timestamp - now), 1000, 2);
  EXPECT_NEAR(static_cast<double>(agent_->ClockOffset()), 1000, 1);
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0->WaitEnd());
  EXPECT_EQ(c0->CloseFrame(), (std::pair<int, std::string>{1000, "clock skew"}));
  EXPECT_TRUE(WaitLog("connecting again: adjusting clock skew (+"));
  EXPECT_EQ(Delays().at(0).attempt, 0);
  EXPECT_FALSE(Delays().at(0).refused);
}

TEST_F(LinkTest, RefusalsBackOffLonger) {
  struct Case {
    const char* name;
    int status;      // refuse the upgrade with this status
    int close_code;  // else close the session with this code
    bool refused;
    std::string log;
  } cases[] = {
      {"HTTP 401", 401, 0, true,
       "the server refused the token (HTTP 401): revoked? replaced by another agent?"},
      {"HTTP 403", 403, 0, true, "the server refused the token (HTTP 403)"},
      {"HTTP 302", 302, 0, false,
       "disconnected: the server answered with a redirect (HTTP 302), not followed"},
      {"close 4401", 0, 4401, true,
       "the server refused the token (close code 4401): revoked? replaced by another agent?"},
      {"close 4403", 0, 4403, true, "the server refused the token (close code 4403)"},
      {"close 4000", 0, 4000, false, "disconnected (close code 4000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServer server;
    Plan first;
    first.status = c.status;
    first.keyBound = false;  // the next case enrols again
    Plan later;
    later.keyBound = false;
    server.SetPlans({first, later});
    Enrol(server, kToken, "dev-1");
    ClearLog();
    Start(Runtime(server));
    std::shared_ptr<testutil::ServerConn> c0;
    if (c.close_code) {
      c0 = server.Conn(0);
      ASSERT_TRUE(c0);
      c0->Close(c.close_code, "refused");
    }
    ASSERT_TRUE(server.WaitUpgrades(2));
    EXPECT_TRUE(WaitLog(c.log));
    ASSERT_FALSE(Delays().empty());
    EXPECT_EQ(Delays().back().refused, c.refused);
    if (c.close_code == 4401) {
      // The refused range at a hundredth: 75 to 150 ms.
      EXPECT_GE(Delays().back().wait, 75ms);
      EXPECT_LE(Delays().back().wait, 150ms);
    }
    Stop();
  }
}

TEST_F(LinkTest, SilentServerIsDroppedAndReconnected) {
  LinkServer server;
  Enrol(server, kToken, "dev-1");
  agent::Settings s = testutil::FastSettings();
  s.pingEvery = 100ms;
  s.pongWait = 200ms;
  Start(Runtime(server), s);
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0);
  // The keep-alive's own message comes first (after the status); after it
  // the server reads no more.
  ASSERT_TRUE(c0->Wait([](const testutil::Json& j) {
    return j == testutil::Json{{"type", "ping"}};
  }));
  c0->Silence();
  auto c1 = server.Conn(1);
  ASSERT_TRUE(c1);
  EXPECT_TRUE(WaitLog("WARNING no pong from the server in 200ms: reconnecting"));
  // An ordinary disconnect: the first step of the normal back-off.
  ASSERT_FALSE(Delays().empty());
  EXPECT_EQ(Delays()[0].attempt, 0);
  EXPECT_FALSE(Delays()[0].refused);
  // The keep-alive's own message came before the protocol ping.
  EXPECT_TRUE(c0->Wait([](const testutil::Json& j) {
    return j == testutil::Json{{"type", "ping"}};
  }));
}

TEST_F(LinkTest, WelcomeProblemsEndTheAttempt) {
  struct Case {
    const char* name;
    Plan::Reply reply;
    std::string text;
    std::string log;
  } cases[] = {
      {"server ping first", Plan::Reply::kText, R"({"type":"ping"})",
       R"(disconnected: ConnectionError: expected welcome, got {"type":"ping"})"},
      {"not JSON", Plan::Reply::kText, "hello there",
       "disconnected: ConnectionError: expected welcome, got hello there\n"},
      {"not an object", Plan::Reply::kText, "[1,2]",
       "disconnected: ConnectionError: expected welcome, got [1,2]\n"},
      {"long text cut", Plan::Reply::kText, std::string(150, 'x'),
       "expected welcome, got " + std::string(100, 'x') + "\n"},
      {"no answer", Plan::Reply::kNothing, "",
       "disconnected: TimeoutError: no welcome from the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServer server;
    Plan first;
    first.reply = c.reply;
    first.text = c.text;
    server.SetPlans({first, Plan{}});
    Enrol(server, kToken, "dev-1");
    ClearLog();
    Start(Runtime(server));
    auto c0 = server.Conn(0);
    ASSERT_TRUE(c0);
    ASSERT_TRUE(c0->WaitEnd());
    EXPECT_EQ(c0->CloseFrame().first, 1011);
    EXPECT_TRUE(WaitLog(c.log));
    EXPECT_TRUE(server.Conn(1));  // and the agent tries again
    Stop();
  }
}

TEST_F(LinkTest, ProtocolOtherThanTwoIsOnlyAWarning) {
  struct Case {
    std::optional<testutil::Json> protocol;
    std::string warning;  // empty: none
  } cases[] = {
      {testutil::Json(2.0), ""},
      {std::nullopt, "the server speaks protocol 1: only protocol 1 operations will come"},
      {testutil::Json(3), "the server speaks protocol 3: only protocol 1 operations will come"},
      {testutil::Json("2"), "the server speaks protocol 2: only protocol 1 operations will come"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    LinkServer server;
    Plan p;
    p.protocol = c.protocol;
    p.keyBound = false;
    server.SetPlans({p});
    Enrol(server, kToken, "dev-1");
    ClearLog();
    Start(Runtime(server));
    ASSERT_TRUE(WaitLog("connected to "));
    if (c.warning.empty()) {
      EXPECT_EQ(Log().find("the server speaks protocol"), std::string::npos);
    } else {
      EXPECT_NE(Log().find(c.warning), std::string::npos);
    }
    Stop();
  }
}

TEST_F(LinkTest, WelcomeKeyBinding) {
  struct Case {
    const char* name;
    std::function<std::string(LinkServer&)> key;
    bool key_bound;
    bool binds;
    std::string log;
  } cases[] = {
      {"url-safe", [](LinkServer& s) { return s.ServerKey(); }, true, true, ""},
      {"standard with padding", [](LinkServer& s) { return StdForm(s.ServerKey()); }, true, true,
       ""},
      {"31 bytes",
       [](LinkServer&) {
         return "ed25519:" + util::Base64Encode(std::string(31, 'k'), util::B64::kStd);
       },
       true, false, "ignoring invalid server_pubkey in welcome: invalid base64 ed25519 value"},
      {"no prefix", [](LinkServer& s) { return s.ServerKey().substr(8); }, true, false,
       "ignoring invalid server_pubkey in welcome: missing ed25519 prefix"},
      {"not asked to bind", [](LinkServer& s) { return s.ServerKey(); }, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServer server;
    Plan p;
    p.serverKey = c.key(server);
    p.keyBound = c.key_bound;
    server.SetPlans({p, Plan{}});
    Enrol(server, kToken, "dev-1");
    ClearLog();
    Start(Runtime(server));
    auto c0 = server.Conn(0);
    ASSERT_TRUE(c0);
    ASSERT_TRUE(WaitLog("connected to "));
    if (!c.log.empty()) {
      EXPECT_NE(Log().find(c.log), std::string::npos);
    }
    ASSERT_TRUE(Stored());
    EXPECT_EQ(Stored()->IsBound(), c.binds);
    if (c.binds) {
      EXPECT_EQ(Stored()->ServerPubkey, *p.serverKey);
    }
    c0->Close(1000);
    auto c1 = server.Conn(1);
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->Opening().mode, c.binds ? "connect" : "enroll");
    Stop();
  }
}

TEST_F(LinkTest, AWelcomeWithoutAUsableDeviceIdKeepsTheEnrolment) {
  struct Case {
    const char* name;
    testutil::Json device;
    std::string shown;
  } cases[] = {
      {"null", nullptr, "null"},
      {"a number", 42, "42"},
      {"empty", "", R"("")"},
      {"a blank inside", "dev 1", R"("dev 1")"},
      {"a line feed", "dev\r\nX-Evil: 1", R"("dev\r\nX-Evil: 1")"},
      {"an object", {{"id", "dev-1"}}, R"({"id":"dev-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServer server;
    Plan bad;
    bad.device = c.device;
    server.SetPlans({bad, Plan{}});
    Enrol(server, kToken, "dev-1");
    ClearLog();
    Start(Runtime(server));
    auto c0 = server.Conn(0);
    ASSERT_TRUE(c0);
    ASSERT_TRUE(c0->WaitEnd());
    EXPECT_EQ(c0->CloseFrame().first, 1011);
    EXPECT_TRUE(WaitLog("disconnected: ConnectionError: the welcome names no usable device id: " +
                        c.shown));
    // The token stays until a real id is stored, and the next welcome binds.
    auto c1 = server.Conn(1);
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->Opening().mode, "enroll");
    ASSERT_TRUE(Eventually([&] { return Stored() && Stored()->IsBound(); }));
    EXPECT_EQ(Stored()->DeviceID, "dev-1");
    Stop();
  }
}

TEST_F(LinkTest, ServerTimesOutOfRangeAreRefused) {
  LinkServer server;
  std::vector<Plan> plans;
  for (const char* t : {"9223372036854775807", "-9223372036854775808", "18446744073709551615", "-1",
                        "1e300", "-1e300"}) {
    Plan p;
    p.reply = Plan::Reply::kText;
    p.text = std::string(R"({"type":"clock_skew","server_time":)") + t + "}";
    plans.push_back(p);
  }
  plans.push_back(Plan{});
  server.SetPlans(plans);
  Bound(server, "dev-1", server.ServerKey());
  Start(Runtime(server));
  auto open = server.Conn(plans.size() - 1);
  ASSERT_TRUE(open);
  ASSERT_TRUE(WaitLog("connected to "));
  EXPECT_EQ(agent_->ClockOffset(), 0);  // none of them moved the clock

  // Revoke orders: the time is checked before anything is computed from it.
  struct Case {
    testutil::Json ts;
    std::string log;
  } orders[] = {
      {INT64_MIN, "revoke_wipe timestamp out of range (-9223372036854775808)"},
      {INT64_MAX, "revoke_wipe timestamp out of range (9223372036854775807)"},
      {-5, "revoke_wipe timestamp out of range (-5)"},
      {1e300, "revoke_wipe missing timestamp"},
      {testutil::Json::parse("18446744073709551615"), "revoke_wipe missing timestamp"},
  };
  for (const Case& o : orders) {
    SCOPED_TRACE(o.ts.dump());
    open->Send(testutil::Json{
        {"type", "revoke_wipe"}, {"device", "dev-1"}, {"ts", o.ts}, {"reason", "r"}, {"sig", "x"}});
    EXPECT_TRUE(WaitLog("WARNING security: " + o.log));
  }
  EXPECT_FALSE(agent_->Wiped());
}

TEST_F(LinkTest, DamagedCredentialsAreLoggedWithTheirCause) {
  LinkServer server;
  Bound(server, "dev-1", server.ServerKey());
  std::string sealed;
  {
    std::ifstream in(dir / "config/credentials.enc", std::ios::binary);
    sealed.assign(std::istreambuf_iterator<char>(in), {});
  }
  sealed[sealed.size() / 2] ^= 1;
  ASSERT_TRUE(config::WriteSecret(dir / "config/credentials.enc", sealed));
  Start(Runtime(server));
  EXPECT_TRUE(WaitLog("ERROR cannot use the credentials: " + (dir / "config/credentials.enc") +
                      ": unprotect credentials: message authentication failed"));
  EXPECT_EQ(Log().find("no credentials for"), std::string::npos);
  EXPECT_EQ(server.Upgrades().size(), 0u);
}

TEST_F(LinkTest, BoundAgentRefusesAWelcomeWithAnotherServerKey) {
  LinkServer server;
  Plan other;
  other.serverKey = RandomKey();
  Plan same;
  same.serverKey = StdForm(server.ServerKey());
  server.SetPlans({other, same});
  Bound(server, "dev-1", server.ServerKey());
  Start(Runtime(server));
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0);
  ASSERT_TRUE(c0->WaitEnd());
  EXPECT_EQ(c0->CloseFrame().first, 1011);
  EXPECT_TRUE(WaitLog("ERROR security: welcome names server key " + *other.serverKey));
  EXPECT_EQ(Stored()->ServerPubkey, server.ServerKey());
  // The same key written in another alphabet is no change.
  auto c1 = server.Conn(1);
  ASSERT_TRUE(c1);
  ASSERT_TRUE(WaitLog("connected to "));
  EXPECT_EQ(Stored()->ServerPubkey, server.ServerKey());
  EXPECT_EQ(Log().find("security: welcome names server key " + *same.serverKey), std::string::npos);
}

TEST_F(LinkTest, RevokeAtTheHelloWipesOnlyWhenProven) {
  struct Case {
    const char* name;
    bool bound;
    bool bad_signature;
    bool wiped;
    std::string log;
  } cases[] = {
      {"signed", true, false, true,
       "WARNING security: verified revoke_wipe (removed by owner) — stopping jobs and wiping "
       "credentials"},
      {"bad signature", true, true, false,
       "ERROR security: invalid revoke_wipe signature ignored: invalid ed25519 signature"},
      {"not bound", false, false, false,
       "WARNING security: revoke_wipe ignored because agent is not bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServer server;
    Plan p;
    p.reply = Plan::Reply::kRevoke;
    p.reason = "removed by owner";
    p.badSignature = c.bad_signature;
    server.SetPlans({p, Plan{}});
    if (c.bound) {
      Bound(server, "dev-1", server.ServerKey());
    } else {
      Enrol(server, kToken, "dev-1");
    }
    std::filesystem::create_directories(dir / "state");
    std::ofstream(dir / "state/grants.json") << "{\"grants\":[]}\n";
    ClearLog();
    Start(Runtime(server));
    auto c0 = server.Conn(0);
    ASSERT_TRUE(c0);
    ASSERT_TRUE(c0->WaitEnd());
    EXPECT_TRUE(WaitLog(c.log));
    if (c.wiped) {
      EXPECT_EQ(c0->CloseFrame(), (std::pair<int, std::string>{1000, "revoked"}));
      EXPECT_TRUE(Eventually([&] { return ended_.load(); }));  // and never connects again
      EXPECT_FALSE(Stored());
      EXPECT_FALSE(std::filesystem::exists(dir / "state/grants.json"));
      EXPECT_EQ(server.Upgrades().size(), 1u);
    } else {
      EXPECT_EQ(c0->CloseFrame().first, 1011);
      EXPECT_TRUE(WaitLog("disconnected: ConnectionError: invalid revoke_wipe"));
      EXPECT_TRUE(Stored());
      EXPECT_TRUE(server.Conn(1));
    }
    Stop();
  }
}

TEST_F(LinkTest, RevokeDuringTheSessionChecksDeviceAndWindow) {
  LinkServer server;
  Bound(server, "dev-1", server.ServerKey());
  Start(Runtime(server));
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0);
  const auto order = [&](const std::string& device, testutil::Json ts, const std::string& reason) {
    const int64_t whole = static_cast<int64_t>(ts.get<double>());
    return testutil::Json{{"type", "revoke_wipe"},
                          {"device", device},
                          {"ts", ts},
                          {"reason", reason},
                          {"sig", server.Sign(LinkServer::WipeText(device, whole, reason))}};
  };
  c0->Send(order("dev-2", server.Now(), "r"));
  EXPECT_TRUE(WaitLog(R"(security: revoke_wipe device mismatch ("dev-2" vs "dev-1"))"));
  c0->Send(order("dev-1", server.Now() - 601, "r"));
  // The agent reads its own clock: a second may tick between the two readings.
  EXPECT_TRUE(WaitLog("security: revoke_wipe timestamp out of window (60"));
  testutil::Json changed = order("dev-1", server.Now(), "r");
  changed["reason"] = "r2";
  c0->Send(changed);
  EXPECT_TRUE(WaitLog("security: invalid revoke_wipe signature ignored"));
  EXPECT_FALSE(agent_->Wiped());
  // Upper-case device, a fraction in the time: both taken.
  c0->Send(order("DEV-1", static_cast<double>(server.Now()) + 0.7, "gone"));
  ASSERT_TRUE(c0->WaitEnd());
  EXPECT_EQ(c0->CloseFrame(), (std::pair<int, std::string>{1000, "revoked"}));
  EXPECT_TRUE(agent_->Wiped());
  EXPECT_FALSE(Stored());
}

TEST_F(LinkTest, BadFramesCloseTheSessionAndTheAgentComesBack) {
  struct Case {
    const char* name;
    std::function<void(testutil::ServerConn&)> send;
    int close_code;
  } cases[] = {
      {"reserved opcode", [](testutil::ServerConn& c) { c.SendRaw(std::string("\x83\x00", 2)); },
       1002},
      {"text frame with bad UTF-8",
       [](testutil::ServerConn& c) { c.SendRaw(std::string("\x81\x02\xC3\x28", 4)); }, 1007},
      {"message over 48 MiB",
       [](testutil::ServerConn& c) { c.SendText(std::string(kReadLimit + 1, 'x')); }, 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServer server;
    Plan plain;
    plain.deflate = false;  // spares the test compressing 48 MiB
    server.SetPlans({plain});
    Bound(server, "dev-1", server.ServerKey());
    Start(Runtime(server));
    auto c0 = server.Conn(0);
    ASSERT_TRUE(c0);
    c.send(*c0);
    ASSERT_TRUE(c0->WaitEnd(20s));
    EXPECT_EQ(c0->CloseFrame().first, c.close_code);
    ASSERT_TRUE(server.Conn(1));
    // The state files are whole.
    ASSERT_TRUE(Stored());
    EXPECT_TRUE(Stored()->IsBound());
    Stop();
  }
}

TEST_F(LinkTest, TlsNeedsATrustedAuthority) {
  LinkServer server({.tls = true});
  Bound(server, "dev-1", server.ServerKey());
  agent::Settings s = testutil::FastSettings();
  Start(Runtime(server), s);
  EXPECT_TRUE(WaitLog("certificate verify failed"));
  EXPECT_EQ(server.Conns(), 0u);
  Stop();
  s.extraCAPem = server.CAPem();
  Start(Runtime(server), s);
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0);
  EXPECT_EQ(c0->Opening().failure, "");
  EXPECT_EQ(c0->Hello()["type"], "hello");
}

TEST_F(LinkTest, StoppingClosesWith1001) {
  LinkServer server;
  Bound(server, "dev-1", server.ServerKey());
  Start(Runtime(server));
  auto c0 = server.Conn(0);
  ASSERT_TRUE(c0);
  ASSERT_TRUE(WaitLog("connected to "));
  Stop();
  ASSERT_TRUE(c0->WaitEnd());
  EXPECT_EQ(c0->CloseFrame(), (std::pair<int, std::string>{1001, "agent stopping"}));
}

TEST_F(LinkTest, MissingCredentialsAreRetriedUntilTheyAppear) {
  LinkServer server;
  const config::Runtime rt = Runtime(server);
  Start(rt);
  EXPECT_TRUE(WaitLog("ERROR no credentials for " + rt.TokenFile));
  ASSERT_TRUE(Eventually([&] { return !Delays().empty(); }));
  EXPECT_TRUE(Delays()[0].refused);
  Enrol(server, kToken, "dev-1");
  EXPECT_TRUE(server.Conn(0));
}

}  // namespace
}  // namespace agent
