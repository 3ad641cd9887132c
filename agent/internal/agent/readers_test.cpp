#include "internal/agent/readers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/agent/link.h"
#include "internal/agent/protocol.h"
#include "internal/agent/sync.h"
#include "internal/bridge/errors.h"
#include "internal/paths/paths.h"
#include "internal/util/format.h"

namespace agent {
namespace {

Json J(const char* text) { return Json::parse(text); }

// Large messages lift their "data" text out of the generic parse; whatever
// the shape, the result is the generic parse's, keys in the same order.
TEST(Frames, LargeMessagesParseAsTheGenericParser) {
  const std::string big(70000, 'A');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"put_chunk",
       R"({"id":"u1","op":"put_chunk","data":")" + big + R"(","offset":0,"final":true})"},
      {"blanks around", " {\n \"data\" :\t\"" + big + "\" , \"id\":\"x\"}\n"},
      {"escaped slash", R"({"id":"u1","data":"a\/)" + big + R"("})"},
      {"data twice", R"({"data":"x","id":"u1","data":")" + big + R"("})"},
      {"data inside another member",
       R"({"id":"u1","meta":{"data":")" + big + R"("},"data":"QQ=="})"},
      {"nested values before", R"({"a":[1,{"b":"}]"}],"c":"\"","data":")" + big + R"("})"},
      {"not a text", R"({"id":"u1","data":7,"pad":")" + big + R"("})"},
      {"non-ASCII", R"({"data":"é)" + big + R"("})"},
      {"broken after", R"({"id":"u1","data":")" + big + R"(","offset":})"},
      {"broken before", R"({"id":"u1" "data":")" + big + R"("})"},
      {"trailing text", R"({"data":")" + big + R"("} x)"},
      {"an array", R"([")" + big + R"("])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = util::ParseJSON(c.text);
    const auto got = ParseFrame(c.text);
    ASSERT_EQ(got.ok(), want.ok());
    if (want.ok()) {
      EXPECT_EQ(util::CompactJSON(*got), util::CompactJSON(*want));
    }
  }
}

TEST(Frames, PieceAnswerIsTheGenericAnswer) {
  for (const bool eof : {false, true}) {
    chunks::Piece p{.data = "QUJD", .size = 3, .eof = eof, .sha256 = eof ? "ab12" : ""};
    Json generic = {
        {"id", "r\"1\xff"}, {"ok", true}, {"data", p.data}, {"size", p.size}, {"eof", p.eof}};
    if (eof) generic["sha256"] = p.sha256;
    EXPECT_EQ(EncodePieceAnswer("r\"1\xff", p), *marshal(generic));
  }
}

TEST(Readers, Number) {
  struct Case {
    const char* name;
    const char* value;  // JSON; nullptr: missing
    double def, lo, hi, want;
  } cases[] = {
      {"integer", "7", 1, 1, 10, 7},
      {"real", "3.5", 1, 1, 10, 3.5},
      {"text with underscore", R"("2_5")", 1, 1, 10, 10},
      {"text one thousand", R"("1_000")", 120, 1, 3600, 1000},
      {"text with blanks", R"("  7 ")", 1, 1, 10, 7},
      {"text that does not parse", R"("abc")", 4, 1, 10, 4},
      {"empty text", R"("")", 4, 1, 10, 4},
      {"text infinity", R"("inf")", 4, 1, 10, 4},
      {"below range", "-5", 1, 1, 10, 1},
      {"boolean", "true", 4, 1, 10, 4},
      {"null", "null", 4, 1, 10, 4},
      {"missing", nullptr, 4, 1, 10, 4},
      {"default clamped", nullptr, 100, 1, 10, 10},
  };
  for (const Case& c : cases) {
    const Json v = c.value ? J(c.value) : Json();
    EXPECT_EQ(Number(c.value ? &v : nullptr, c.def, c.lo, c.hi), c.want) << c.name;
  }
}

TEST(Readers, Text) {
  struct Case {
    const char* value;  // JSON; nullptr: missing
    const char* want;
  } cases[] = {
      {nullptr, "None"},
      {"null", "None"},
      {"5", "5"},
      {"-3", "-3"},
      {"5.0", "5"},
      {"2.5", "2.5"},
      {"1e15", "1e+15"},
      {"999999999999999.0", "999999999999999"},
      {"1234567.5", "1.2345675e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"true", "true"},
      {R"("dev-1")", "dev-1"},
      {"[1,2]", "[1,2]"},
  };
  for (const Case& c : cases) {
    const Json v = c.value ? J(c.value) : Json();
    EXPECT_EQ(text(c.value ? &v : nullptr), c.want) << (c.value ? c.value : "missing");
  }
}

TEST(Readers, Int64Field) {
  const Json obj = J(R"({"i": 7, "r": 7.9, "n": -7.9, "t": "7", "big": 1e300, "b": true})");
  using P = std::pair<int64_t, bool>;
  EXPECT_EQ(int64Field(obj, "i"), P(7, true));
  EXPECT_EQ(int64Field(obj, "r"), P(7, true));
  EXPECT_EQ(int64Field(obj, "n"), P(-7, true));
  for (const char* key : {"t", "big", "b", "missing"})
    EXPECT_EQ(int64Field(obj, key), P(0, false)) << key;
}

TEST(Readers, Describe) {
  EXPECT_EQ(Describe(J(R"({"op":"read","folder":"work","path":"src/main.c"})")),
            "read work:src/main.c");
  EXPECT_EQ(Describe(J(R"({"op":"list","folder":false,"path":""})")), "list work:.");
  EXPECT_EQ(Describe(J(R"({"op":"job_wait","job":"j-1","timeout":30})")),
            "job_wait job=j-1 timeout=30");
  EXPECT_EQ(Describe(J(R"({"id":"x"})")), "None");
  const std::string long_path(300, 'p');
  EXPECT_EQ(Describe(Json{{"op", "read"}, {"path", long_path}}),
            "read work:" + std::string(195, 'p'));
}

TEST(Readers, PoolOf) {
  struct Case {
    const char* req;
    const char* want;
  } cases[] = {
      {R"({"op":"exec","timeout":300})", "long"},
      {R"({"op":"exec","timeout":"1_000"})", "long"},
      {R"({"op":"exec","timeout":"soon"})", "quick"},
      {R"({"op":"exec"})", "quick"},
      {R"({"op":"exec","timeout":120})", "quick"},
      {R"({"op":"mcp_stdio","timeout":200})", "long"},
      {R"({"op":"mcp_stdio"})", "quick"},
      {R"({"op":"get_chunk"})", "long"},
      {R"({"op":"screenshot"})", "long"},
      {R"({"op":"read"})", "quick"},
      {R"({"op":null})", "quick"},
  };
  for (const Case& c : cases) EXPECT_EQ(PoolOf(J(c.req)), c.want) << c.req;
}

TEST(Backoff, DelayRanges) {
  using std::chrono::milliseconds;
  struct Case {
    int64_t n;
    bool refused;
    double lo_s, hi_s;
  } cases[] = {
      {0, false, 0.5, 1},   {1, false, 1, 2},   {2, false, 2, 4},     {3, false, 4, 8},
      {5, false, 16, 32},   {6, false, 30, 60}, {100, false, 30, 60}, {-3, false, 0.5, 1},
      {0, true, 7.5, 15},   {1, true, 15, 30},  {2, true, 30, 60},    {6, true, 300, 600},
      {20, true, 300, 600},
  };
  for (const Case& c : cases) {
    const double lo = std::chrono::duration<double>(BackoffDelay(c.n, c.refused, 0)).count();
    const double hi = std::chrono::duration<double>(BackoffDelay(c.n, c.refused, 1)).count();
    EXPECT_DOUBLE_EQ(lo, c.lo_s) << c.n << " " << c.refused;
    EXPECT_DOUBLE_EQ(hi, c.hi_s) << c.n << " " << c.refused;
  }
  // The random part is clamped to [0, 1].
  EXPECT_EQ(BackoffDelay(0, false, -2), BackoffDelay(0, false, 0));
  EXPECT_EQ(BackoffDelay(0, false, 7), BackoffDelay(0, false, 1));
  EXPECT_EQ(BackoffDelay(1, false, 0.5), std::chrono::milliseconds(1500));
}

TEST(ErrorText, KindsAndLength) {
  EXPECT_EQ(bridge::ErrorText(paths::Refused("unknown op")), "Refused: unknown op");
  EXPECT_EQ(bridge::ErrorText(util::SysError("open", "/x", ENOENT)),
            "FileNotFoundError: open /x: no such file or directory");
  EXPECT_EQ(bridge::ErrorText(util::SysError("open", "/x", EACCES)).substr(0, 16),
            "PermissionError:");
  EXPECT_EQ(bridge::ErrorText(util::SysError("mkdir", "/x", EEXIST)).substr(0, 16),
            "FileExistsError:");
  EXPECT_EQ(bridge::ErrorText(util::Error("internal error")), "OSError: internal error");
  const std::string text = bridge::ErrorText(util::Error(std::string(600, 'x')));
  EXPECT_EQ(text.size(), 500u);
}

TEST(Marshal, PlainJsonAndUnencodableValues) {
  EXPECT_EQ(*marshal(Json{{"a", "<b>&"}, {"n", 1}}), R"({"a":"<b>&","n":1})");
  EXPECT_FALSE(marshal(Json{{"x", std::nan("")}}));
  EXPECT_EQ(*marshal(Json{{"t", std::string("a\xff")}}), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

TEST(OnFrame, DeepNestingIsNotJSON) {
  // 200 KB of 100,000 nested arrays in "op": refused as it is read, before
  // anything recurses over it.
  Agent a(config::Runtime{});
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> sent;
  auto link =
      std::make_shared<Link>([&](std::string m, std::function<void()>) -> util::Result<void> {
        std::lock_guard lock(mu);
        sent.push_back(std::move(m));
        cv.notify_all();
        return util::Ok();
      });
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  a.onFrame(link, R"({"id":"x","op":)" + deep + "}");
  a.onFrame(link, R"({"type":"ping","x":)" + deep + "}");
  EXPECT_EQ(a.Inflight("quick"), 0);
  // At a depth that is allowed the request is served as usual.
  a.onFrame(link, R"({"id":"y","op":[[1]]})");
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !sent.empty(); }));
  EXPECT_EQ(sent,
            std::vector<std::string>{R"({"id":"y","ok":false,"error":"Refused: unknown op"})"});
}

TEST(LinkSend, ClosesOnTheFirstFailedWrite) {
  int writes = 0;
  bool fail = false;
  auto link = std::make_shared<Link>([&](std::string, std::function<void()>) -> util::Result<void> {
    ++writes;
    if (fail) return util::Error("write: broken pipe");
    return util::Ok();
  });
  EXPECT_TRUE(link->send(Json{{"id", "1"}}));
  EXPECT_FALSE(link->send(Json{{"x", std::nan("")}}));  // dropped, the link stays open
  EXPECT_FALSE(link->isClosed());
  fail = true;
  EXPECT_FALSE(link->send(Json{{"id", "2"}}));
  EXPECT_TRUE(link->isClosed());
  EXPECT_FALSE(link->send(Json{{"id", "3"}}));
  EXPECT_EQ(writes, 2);
}

TEST(Semaphore, ServesTheLineInOrderAndLetsCancelledWaitersGo) {
  Semaphore sem(1);
  std::mutex mu;
  std::vector<int> order;
  const uint64_t first = sem.Join();
  ASSERT_TRUE(sem.Acquire(first, {}));
  std::vector<uint64_t> tickets;
  for (int i = 0; i < 3; ++i) tickets.push_back(sem.Join());
  std::stop_source cancel_middle;
  std::vector<std::jthread> waiters;
  // Started in reverse: the line, not the start order, decides.
  for (int i = 2; i >= 0; --i) {
    waiters.emplace_back([&, i] {
      std::stop_token token = i == 1 ? cancel_middle.get_token() : std::stop_token();
      if (!sem.Acquire(tickets[i], token)) return;
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      sem.Release();
    });
  }
  cancel_middle.request_stop();
  // The middle waiter gives up while the permit is still held.
  waiters[1].join();
  sem.Release();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
}

TEST(Format, SignsWholesAndDurations) {
  EXPECT_EQ(util::Format("(%+ds)", int64_t{1000}), "(+1000s)");
  EXPECT_EQ(util::Format("(%+ds)", -5), "(-5s)");
  EXPECT_EQ(util::Format("in %.0f s", 7.6), "in 8 s");
  EXPECT_EQ(util::Format("in %.0f s", 0.4), "in 0 s");
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{20s, "20s"}, {200ms, "200ms"},  {1500ms, "1.5s"}, {90s, "1m30s"},    {2h, "2h0m0s"},
               {0s, "0s"},   {1us, "1\u00b5s"}, {5ns, "5ns"},     {-1500ms, "-1.5s"}};
  for (const Case& c : cases) EXPECT_EQ(util::DurationString(c.d), c.want) << c.want;
}

}  // namespace
}  // namespace agent
