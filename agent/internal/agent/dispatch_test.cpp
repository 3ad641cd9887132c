// Requests over a live link: routing, refusals, admission into the pools,
// cancels, and whole answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/logx/logx.h"
#include "internal/testutil/agent_fixture.h"
#include "internal/util/format.h"

namespace agent {
namespace {

using namespace std::chrono_literals;
using testutil::Json;
using testutil::LinkServer;

// Test operations: "echo" answers at once; "now" too, declared as never
// blocking; "block" waits until the test lets it go or its request is
// stopped; "burst" streams progress before its answer; "fail" and "boom"
// go wrong.
class Ops {
 public:
  void Install(Agent& a) {
    a.ops["now"] = [this](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                          const Json&) -> OpResult {
      ++nows_;
      return std::optional<Json>(Json{{"now", true}});
    };
    a.inlineOps.insert("now");
    a.ops["echo"] = [](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                       const Json& req) -> OpResult {
      return std::optional<Json>(Json{{"echo", req.value("v", Json())}});
    };
    a.ops["block"] = [this](std::stop_token stop, const std::shared_ptr<Link>&,
                            const std::string& id, const Json&) -> OpResult {
      std::unique_lock lock(mu_);
      started_.push_back(id);
      most_ = std::max(most_, ++running_);
      cv_.notify_all();
      const bool released = cv_.wait(lock, stop, [&] { return released_.contains(id) || all_; });
      --running_;
      if (!released) {
        stopped_.push_back(id);
        cv_.notify_all();
        return util::Error("stopped");
      }
      return std::optional<Json>(Json{{"released", true}});
    };
    a.ops["big"] = [](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                      const Json& req) -> OpResult {
      return std::optional<Json>(Json{{"data", std::string(req.value("size", 0), 'x')}});
    };
    a.ops["burst"] = [](std::stop_token, const std::shared_ptr<Link>& link, const std::string& id,
                        const Json& req) -> OpResult {
      const std::string payload(req.value("size", 1000), req.value("c", std::string("a"))[0]);
      for (int i = 0; i < 4; ++i) link->send(Json{{"id", id}, {"chunk", {{"out", payload}}}});
      return std::optional<Json>(Json{{"data", payload}});
    };
    a.ops["fail"] = [](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                       const Json&) -> OpResult {
      return util::SysError("open", "/nowhere", ENOENT);
    };
    a.ops["boom"] = [](std::stop_token, const std::shared_ptr<Link>&, const std::string&,
                       const Json&) -> OpResult { throw std::runtime_error("kaput"); };
  }
  void Release(const std::string& id) {
    std::lock_guard lock(mu_);
    released_.insert(id);
    cv_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lock(mu_);
    all_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  // The most "block" operations that ran at once.
  int Most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  std::vector<std::string> Stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  bool WaitStarted(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return started_.size() >= n; });
  }
  int Nows() const { return nows_.load(); }
  bool WaitStopped(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return stopped_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::string> started_, stopped_;
  std::set<std::string> released_;
  bool all_ = false;
  int running_ = 0;
  int most_ = 0;
  std::atomic<int> nows_{0};
};

// The threads of this process.
size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class DispatchTest : public testutil::AgentFixture {
 protected:
  void Configure(Agent& a) override { ops.Install(a); }

  // An agent bound to a fresh server, with its connection.
  std::shared_ptr<testutil::ServerConn> Connect(int64_t quick = 8, int64_t slow = 8) {
    return Connected(server, Runtime(server, quick, slow));
  }
  // True when nothing answered `id` by the time a later echo came back.
  // Refusals go out inline, before the echo is read; a request that was
  // admitted must have ended (its admission freed) before this is asked.
  static bool Unanswered(testutil::ServerConn& c, const std::string& id) {
    static int marker = 0;
    const std::string m = "marker-" + std::to_string(++marker);
    c.Send(Json{{"id", m}, {"op", "echo"}});
    EXPECT_TRUE(c.Answer(m));
    for (const std::string& text : c.Messages()) {
      const Json j = Json::parse(text, nullptr, false);
      if (j.is_object() && j.value("id", Json()) == id) return false;
    }
    return true;
  }

  Ops ops;
  LinkServer server;
};

TEST_F(DispatchTest, RoutesAndRefuses) {
  // Each request's line is a debug line.
  logx::SetDebug(true);
  struct DebugOff {
    ~DebugOff() { logx::SetDebug(false); }
  } debug_off;
  auto c = Connect();
  ASSERT_TRUE(c);
  const std::string scope = "123e4567-e89b-12d3-a456-426614174000";
  struct Case {
    const char* name;
    Json req;
    std::string error;  // the answer's "error"; empty: a success with `result`
    Json result = Json::object();
  } cases[] = {
      {"echo", {{"id", "e1"}, {"op", "echo"}, {"v", 5}}, "", {{"echo", 5}}},
      {"unknown op", {{"id", "u1"}, {"op", "nope"}}, "Refused: unknown op"},
      {"null op", {{"id", "n1"}, {"op", nullptr}}, "Refused: unknown op"},
      {"no such op", {{"id", "p1"}, {"op", "permissionz"}}, "Refused: unknown op"},
      {"scope with a shared-machine op",
       {{"id", "s1"}, {"op", "read"}, {"job_scope", scope}},
       "Refused: unknown folder"},
      {"scope with open",
       {{"id", "s2"}, {"op", "open"}, {"job_scope", scope}},
       "Refused: operation unavailable on a shared machine"},
      {"scope with cancel",
       {{"id", "s3"}, {"op", "cancel"}, {"job_scope", scope}},
       "Refused: operation unavailable on a shared machine"},
      {"scope with a terminal",
       {{"id", "s4"}, {"op", "terminal_open"}, {"job_scope", scope}},
       "Refused: operation unavailable on a shared machine"},
      {"bad scope", {{"id", "s5"}, {"op", "read"}, {"job_scope", "ABC"}}, "Refused: bad job scope"},
      {"null scope",
       {{"id", "s6"}, {"op", "read"}, {"job_scope", nullptr}},
       "Refused: bad job scope"},
      {"empty scope is none",
       {{"id", "s7"}, {"op", "permissionz"}, {"job_scope", ""}},
       "Refused: unknown op"},
      {"native without grants",
       {{"id", "r1"}, {"op", "run"}, {"path", "../../etc"}},
       "Refused: native execution requires terminal or admin grant"},
      {"terminal with a bad id",
       {{"id", "t1"}, {"op", "terminal_open"}, {"term", "short"}},
       "bad terminal id"},
      {"terminal without grants",
       {{"id", "t2"}, {"op", "terminal_open"}, {"term", "term-0001"}},
       "На этой машине не выдано право «Терминал»: включите его в Настройки → Машины."},
      {"handler error",
       {{"id", "f1"}, {"op", "fail"}},
       "FileNotFoundError: open /nowhere: no such file or directory"},
      {"handler fault", {{"id", "x1"}, {"op", "boom"}}, "OSError: internal error"},
  };
  for (const Case& k : cases) c->Send(k.req);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = k.req["id"];
    auto a = c->Answer(id);
    ASSERT_TRUE(a);
    Json want = k.error.empty() ? Json{{"id", id}, {"ok", true}} : Json{{"id", id}, {"ok", false}};
    if (k.error.empty()) {
      for (const auto& [key, v] : k.result.items()) want[key] = v;
    } else {
      want["error"] = k.error;
    }
    EXPECT_EQ(a->dump(), want.dump());
  }
  EXPECT_TRUE(WaitLog("DEBUG e1 echo\n"));
  EXPECT_TRUE(WaitLog("INFO f1 fail failed: FileNotFoundError\n"));
  EXPECT_TRUE(WaitLog("ERROR x1 boom: panic kaput\n"));
}

TEST_F(DispatchTest, MessagesThatGetNoAnswer) {
  auto c = Connect();
  ASSERT_TRUE(c);
  c->SendText("{not json");
  EXPECT_TRUE(WaitLog("WARNING not JSON, ignored"));
  ClearLog();
  c->SendText("42");
  c->Send(Json{{"id", ""}, {"op", "echo"}});
  c->Send(Json{{"id", "no-op"}});
  c->Send(Json{{"id", 7}, {"op", "echo"}});
  c->Send(Json{{"id", "t3"}, {"op", "terminal_input"}, {"term", "term-0001"}, {"d", "aGk="}});
  c->Send(Json{{"id", "zz-unknown-request"}, {"op", "cancel"}});
  c->Send(Json{{"type", "pong"}});
  c->Send(Json{{"type", "grants"}, {"grants", Json::array()}});
  for (const char* id : {"", "no-op", "t3", "zz-unknown-request"})
    EXPECT_TRUE(Unanswered(*c, id)) << id;
  EXPECT_EQ(Log().find("not JSON"), std::string::npos);  // a bare number is not worth a word
  EXPECT_NE(Log().find("zz-unknown-r cancel\n"), std::string::npos);
  // The server's ping is answered at once.
  c->Send(Json{{"type", "ping"}});
  EXPECT_TRUE(c->Wait([](const Json& j) { return j == Json{{"type", "pong"}}; }));
}

TEST_F(DispatchTest, AdmissionLimitAndFirstInFirstOut) {
  auto c = Connect(/*quick=*/1);
  ASSERT_TRUE(c);
  for (int i = 1; i <= 5; ++i) c->Send(Json{{"id", "b" + std::to_string(i)}, {"op", "block"}});
  // One slot, four admitted: the fifth is refused at once.
  auto busy = c->Answer("b5");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->dump(), R"({"id":"b5","ok":false,"error":"busy: too many requests"})");
  ASSERT_TRUE(ops.WaitStarted(1));
  EXPECT_EQ(agent_->Inflight("quick"), 4);
  // The long pool has its own limit.
  c->Send(Json{{"id", "g1"}, {"op", "get_chunk"}});
  EXPECT_TRUE(c->Answer("g1"));
  for (int i = 1; i <= 4; ++i) {
    const std::string id = "b" + std::to_string(i);
    ASSERT_TRUE(ops.WaitStarted(static_cast<size_t>(i)));
    ops.Release(id);
    auto a = c->Answer(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->dump(), R"({"id":")" + id + R"(","ok":true,"released":true})");
  }
  EXPECT_EQ(ops.Started(), (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
  EXPECT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 0; }));
}

TEST_F(DispatchTest, DefaultSlotsRunEightAndAdmitThirtyTwo) {
  auto c = Connect();
  ASSERT_TRUE(c);
  for (int i = 1; i <= 33; ++i) c->Send(Json{{"id", "b" + std::to_string(i)}, {"op", "block"}});
  auto busy = c->Answer("b33");
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["error"], "busy: too many requests");
  ASSERT_TRUE(ops.WaitStarted(8));
  EXPECT_EQ(agent_->Inflight("quick"), 32);
  ops.ReleaseAll();
  for (int i = 1; i <= 32; ++i) EXPECT_TRUE(c->Answer("b" + std::to_string(i))) << i;
  EXPECT_EQ(ops.Started().size(), 32u);
  EXPECT_EQ(ops.Most(), 8);  // never more at once than the slots
}

// The server reads nothing after the hello: the first answer, larger than
// the socket buffers hold, stays in the writer and every later one waits
// behind it.
class StalledServerTest : public DispatchTest {
 protected:
  static constexpr int kBig = 6 << 20;

  // A connection the server never reads from, once the agent is linked on
  // it, with each write allowed `write_timeout`.
  std::shared_ptr<testutil::ServerConn> NeverRead(std::chrono::milliseconds write_timeout, int64_t quick = 8) {
    testutil::Plan p;
    p.reading = false;
    p.deflate = false;
    server.SetPlans({p});
    Bound(server, "dev-1", server.ServerKey());
    Settings settings = testutil::FastSettings();
    settings.writeTimeout = write_timeout;
    Start(Runtime(server, quick), settings);
    auto c = server.Conn(0);
    if (c && !WaitLog("connected to ")) c.reset();
    return c;
  }

  // `then_read`: the connections after the first read as usual.
  std::shared_ptr<testutil::ServerConn> Stalled(int64_t quick, bool then_read = false) {
    testutil::Plan p;
    p.reading = false;
    p.deflate = false;  // keeps the answer as large on the wire
    if (then_read) {
      server.SetPlans({p, testutil::Plan{}});
    } else {
      server.SetPlans({p});
    }
    auto c = Connect(quick);
    if (!c) return c;
    c->Send(Json{{"id", "a1"}, {"op", "big"}, {"size", kBig}});
    EXPECT_TRUE(Eventually([&] { return c->Unread() > 65536; }));  // the big answer is on its way
    return c;
  }
  // Every message answering `id`, once the agent has nothing in flight.
  std::vector<Json> AnswersTo(testutil::ServerConn& c, const std::string& id) {
    EXPECT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 0; }, 120s));
    std::vector<Json> found;
    for (const std::string& text : c.Messages()) {
      const Json j = Json::parse(text, nullptr, false);
      if (j.is_object() && j.value("id", Json()) == id) found.push_back(j);
    }
    return found;
  }
};

// Answers of pooled and of inline operations alike.
class StalledOpTest : public StalledServerTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(StalledOpTest, AnswersWaitingToBeWrittenHoldThePool) {
  const std::string op = GetParam();
  const size_t before = Threads();
  auto c = Stalled(/*quick=*/2);  // 8 admitted at most
  ASSERT_TRUE(c);
  for (int i = 2; i <= 8; ++i) c->Send(Json{{"id", "a" + std::to_string(i)}, {"op", op}});
  ASSERT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 8; }));
  for (int i = 9; i <= 20; ++i) c->Send(Json{{"id", "a" + std::to_string(i)}, {"op", op}});
  ASSERT_TRUE(WaitLog("a9 refused: busy: too many requests"));
  // At most a thread per admitted request, besides the session's reader,
  // I/O, resolver and keep-alive threads and the agent's timer thread; none
  // for the requests behind.
  EXPECT_LE(Threads(), before + 8 + 5);
  EXPECT_EQ(agent_->Inflight("quick"), 8);
  c->Resume();
  auto busy = c->Answer("a9", 30s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->dump(), R"({"id":"a9","ok":false,"error":"busy: too many requests"})");
  for (int i = 1; i <= 8; ++i) {
    auto a = c->Answer("a" + std::to_string(i), 30s);
    ASSERT_TRUE(a) << i;
    EXPECT_EQ((*a)["ok"], true) << i;
  }
  EXPECT_EQ(AnswersTo(*c, "a1")[0]["data"].get_ref<const std::string&>().size(),
            static_cast<size_t>(kBig));
}

INSTANTIATE_TEST_SUITE_P(PooledAndInline, StalledOpTest, ::testing::Values("echo", "now"));

TEST_F(StalledServerTest, AWriteTimeOutDropsTheLinkAndLetsItsAnswersGo) {
  // The fast settings give each write 1 s; the hello and the status went
  // out before the big answer stalled, so its deadline is its own.
  auto c = Stalled(/*quick=*/2, /*then_read=*/true);
  ASSERT_TRUE(c);
  for (int i = 2; i <= 8; ++i) c->Send(Json{{"id", "a" + std::to_string(i)}, {"op", "now"}});
  // The server reads nothing, so only the agent's next connection shows the drop.
  auto c1 = server.Conn(1);
  EXPECT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 0; }));
  ASSERT_TRUE(c1);
  c1->Send(Json{{"id", "n1"}, {"op", "now"}});
  EXPECT_TRUE(c1->Answer("n1"));
}

TEST_F(StalledServerTest, AWriteIsNotCutShortByTheDeadlineOfAnEarlierOne) {
  constexpr auto kTimeout = 4s;
  auto c = NeverRead(kTimeout);
  ASSERT_TRUE(c);
  // The hello went out before this point, so its deadline is over by
  // `linked + kTimeout`. The big answer starts halfway through it and is
  // still stalled when it is over, but not at its own deadline.
  const auto linked = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(linked + kTimeout / 2);
  const auto sent = std::chrono::steady_clock::now();
  c->Send(Json{{"id", "a1"}, {"op", "big"}, {"size", kBig}});
  ASSERT_TRUE(Eventually([&] { return c->Unread() > 65536; }));
  std::this_thread::sleep_until(linked + kTimeout + 300ms);
  if (std::chrono::steady_clock::now() > sent + kTimeout - 300ms)
    GTEST_SKIP() << "the machine was too slow to stall the answer inside one deadline";
  c->Resume();
  auto a = c->Answer("a1", 30s);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["ok"], true);
  c->Send(Json{{"id", "e1"}, {"op", "echo"}});
  EXPECT_TRUE(c->Answer("e1"));
}

TEST_F(StalledServerTest, RefusalsGoOnWhileAnswersCannotLeave) {
  // The stall outlasts the test's own steps; 8 admitted at most.
  auto c = NeverRead(120s, /*quick=*/2);
  ASSERT_TRUE(c);
  // Answers larger than the socket buffers hold: none of them can leave.
  for (int i = 1; i <= 12; ++i)
    c->Send(Json{{"id", "a" + std::to_string(i)}, {"op", "big"}, {"size", 8 << 20}});
  for (int i = 1; i <= 100; ++i) c->Send(Json{{"id", "s" + std::to_string(i)}, {"op", "echo"}});
  // The ninth request is the first refused, and refusals that cannot leave
  // either hold up none of the requests behind them.
  ASSERT_TRUE(WaitLog("s100 refused: busy: too many requests", 60s));
  const std::string log = Log();
  EXPECT_EQ(log.find("a8 refused"), std::string::npos);
  size_t refused = 0;
  for (size_t at = log.find("refused: busy"); at != std::string::npos;
       at = log.find("refused: busy", at + 1))
    ++refused;
  EXPECT_EQ(refused, 104u);
  EXPECT_EQ(agent_->Inflight("quick"), 8);
  c->Resume();
  auto busy = c->Answer("a9", 120s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->dump(), R"({"id":"a9","ok":false,"error":"busy: too many requests"})");
}

TEST_F(StalledServerTest, ARepeatedIdWhileTheAnswerWaitsIsADuplicate) {
  auto c = Stalled(/*quick=*/8);
  ASSERT_TRUE(c);
  c->Send(Json{{"id", "a1"}, {"op", "echo"}, {"v", "again"}});
  ASSERT_TRUE(WaitLog("a1 refused: duplicate request id"));
  c->Resume();
  // The refusal and the answer may arrive in either order. The poll only
  // looks for the id: decoding the 6 MB answer on every turn starves a
  // loaded machine.
  const auto mentions = [&] {
    size_t n = 0;
    for (const std::string& text : c->Messages())
      if (text.find(R"("id":"a1")") != std::string::npos) ++n;
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return mentions() >= 2; }, 120s));
  const std::vector<Json> answers = AnswersTo(*c, "a1");
  ASSERT_EQ(answers.size(), 2u);
  std::vector<std::string> kinds;
  for (const Json& a : answers)
    kinds.push_back(a.contains("data") ? "answer" : a.value("error", std::string("?")));
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"answer", "duplicate request id"}));
}

TEST_F(DispatchTest, CancelledRequestsGetNoAnswer) {
  auto c = Connect(/*quick=*/1);
  ASSERT_TRUE(c);
  c->Send(Json{{"id", "running-request"}, {"op", "block"}});
  ASSERT_TRUE(ops.WaitStarted(1));
  c->Send(Json{{"id", "waiting"}, {"op", "block"}});
  ASSERT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 2; }));
  // A waiting request leaves the line and frees its admission.
  c->Send(Json{{"id", "waiting"}, {"op", "cancel"}});
  EXPECT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 1; }));
  // A running one is told to stop.
  c->Send(Json{{"id", "running-request"}, {"op", "cancel"}});
  ASSERT_TRUE(ops.WaitStopped(1));
  EXPECT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 0; }));
  EXPECT_TRUE(Unanswered(*c, "waiting"));
  EXPECT_TRUE(Unanswered(*c, "running-request"));
  EXPECT_EQ(ops.Started(), std::vector<std::string>{"running-request"});
  EXPECT_TRUE(WaitLog("running-requ cancel\n"));
  // The slot is free again.
  c->Send(Json{{"id", "after"}, {"op", "echo"}});
  EXPECT_TRUE(c->Answer("after"));
}

TEST_F(DispatchTest, InlineOperationsWaitTheirTurnWhenThePoolIsBusy) {
  auto c = Connect(/*quick=*/1);
  ASSERT_TRUE(c);
  c->Send(Json{{"id", "b1"}, {"op", "block"}});
  ASSERT_TRUE(ops.WaitStarted(1));
  c->Send(Json{{"id", "b2"}, {"op", "block"}});
  c->Send(Json{{"id", "n1"}, {"op", "now"}});
  // Routed in order: once the repeat is refused, n1 has been admitted.
  c->Send(Json{{"id", "n1"}, {"op", "now"}});
  auto dup = c->Answer("n1");
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup)["error"], "duplicate request id");
  EXPECT_EQ(ops.Nows(), 0);  // the slot is taken
  ops.Release("b1");
  ASSERT_TRUE(ops.WaitStarted(2));
  EXPECT_EQ(ops.Nows(), 0);  // b2 was in line first
  ops.Release("b2");
  ASSERT_TRUE(c->Wait([](const Json& j) { return j.value("now", false); }));
  EXPECT_EQ(ops.Nows(), 1);
  EXPECT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 0; }));
  // With the slot free it runs at once, and may repeat its id once answered.
  for (int i = 0; i < 3; ++i) {
    c->Send(Json{{"id", "n2"}, {"op", "now"}});
    ASSERT_TRUE(c->Wait([&](const Json& j) {
      return j.value("id", "") == "n2" && j.value("now", false) && ops.Nows() == 2 + i;
    }));
  }
}

TEST_F(DispatchTest, DuplicateIdsAreRefusedUntilTheFirstHasFinished) {
  auto c = Connect();
  ASSERT_TRUE(c);
  c->Send(Json{{"id", "d1"}, {"op", "block"}});
  ASSERT_TRUE(ops.WaitStarted(1));
  c->Send(Json{{"id", "d1"}, {"op", "echo"}});
  auto dup = c->Answer("d1");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->dump(), R"({"id":"d1","ok":false,"error":"duplicate request id"})");
  ops.Release("d1");
  ASSERT_TRUE(c->Wait([](const Json& j) { return j.value("released", false); }));
  c->Send(Json{{"id", "d1"}, {"op", "echo"}, {"v", "again"}});
  EXPECT_TRUE(c->Wait([](const Json& j) { return j.value("echo", Json()) == "again"; }));
}

TEST_F(DispatchTest, AnswersNeverInterleave) {
  auto c = Connect();
  ASSERT_TRUE(c);
  constexpr int kRequests = 32;  // as many as the quick pool admits
  for (int i = 0; i < kRequests; ++i) {
    c->Send(Json{{"id", "w" + std::to_string(i)},
                 {"op", "burst"},
                 {"size", 6000 + i},
                 {"c", std::string(1, static_cast<char>('a' + i % 26))}});
  }
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(c->Answer("w" + std::to_string(i), 20s)) << i;
  std::map<std::string, int> chunks;
  for (const std::string& text : c->Messages()) {
    const Json j = Json::parse(text, nullptr, false);
    ASSERT_TRUE(j.is_object()) << text.substr(0, 80);
    if (j.contains("type")) continue;  // the agent's own messages, such as its status
    const std::string id = j.value("id", "");
    ASSERT_FALSE(id.empty()) << text.substr(0, 200);
    if (id.rfind("w", 0) != 0) continue;
    const int i = std::stoi(id.substr(1));
    const std::string want(static_cast<size_t>(6000 + i), static_cast<char>('a' + i % 26));
    if (j.contains("chunk")) {
      EXPECT_FALSE(j.contains("ok"));
      EXPECT_EQ(j["chunk"]["out"], want) << id;
      ++chunks[id];
    } else {
      ASSERT_EQ(j.value("ok", false), true) << text.substr(0, 200);
      EXPECT_EQ(j["data"], want) << id;
      EXPECT_EQ(chunks[id], 4) << id;  // progress first, then the answer
    }
  }
}

TEST_F(DispatchTest, ADroppedConnectionStopsItsRequests) {
  auto c = Connect();
  ASSERT_TRUE(c);
  c->Send(Json{{"id", "long-running"}, {"op", "block"}});
  ASSERT_TRUE(ops.WaitStarted(1));
  c->Close(1000);
  ASSERT_TRUE(ops.WaitStopped(1));
  EXPECT_TRUE(Eventually([&] { return agent_->Inflight("quick") == 0; }));
  auto c1 = server.Conn(1);
  ASSERT_TRUE(c1);
  EXPECT_TRUE(Unanswered(*c1, "long-running"));
  for (const std::string& text : c->Messages())
    EXPECT_EQ(text.find("long-running"), std::string::npos);
}

}  // namespace
}  // namespace agent
