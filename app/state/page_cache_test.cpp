#include "state/page_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "api/api.h"
#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "held_route.h"
#include "platform/task_set.h"

using namespace std::chrono_literals;
using vtest::Reply;
using vtest::runTask;

namespace {

// Two clients of the fake server; each GET route answers {"path", "query",
// "n"} with its running count, or the status scripted for that count.
class PageCacheTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    PageCache::clear();
    a = std::make_unique<Api>(QString::fromStdString(server.baseUrl()), secrets);
    b = std::make_unique<Api>(QString::fromStdString(server.baseUrl()), secrets);
  }
  void TearDown() override {
    release();
    vtest::spin(20ms);
    PageCache::clear();
    a.reset();
    b.reset();
    ApiFixture::TearDown();
  }

  // `holdFirst` keeps the first answer back until release().
  void serve(const std::string& path, std::map<int, int> failures = {}, bool holdFirst = false) {
    server.route("GET", path, [this, path, failures, holdFirst](const vtest::RecordedRequest& req) {
      int n = 0;
      {
        std::unique_lock lock(mu);
        n = ++counts[path];
        if (holdFirst && n == 1) released.wait_for(lock, 10s, [this] { return open; });
      }
      Reply r;
      if (auto it = failures.find(n); it != failures.end()) {
        r.status = it->second;
        r.body = R"({"detail":"broken"})";
        return r;
      }
      r.body = Json{{"path", path}, {"query", req.query}, {"n", n}}.dump();
      return r;
    });
  }

  // The count of the answer kept for a path, 0 when none is kept.
  static qint64 keptN(Api* client, const char* path) {
    const auto v = PageCache::peek(client, QString::fromLatin1(path));
    return v ? jsonWhole(*v, "n").value_or(-1) : 0;
  }

  static qint64 nOf(const Json& answer) { return jsonWhole(answer, "n").value_or(-1); }

  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    released.notify_all();
  }

  // Spins the event loop until the server has seen n requests.
  void awaitRequests(std::size_t n) {
    for (int i = 0; i < 500 && server.requestCount() < n; ++i) vtest::spin(10ms);
    ASSERT_GE(server.requestCount(), n);
  }

  std::mutex mu;
  std::condition_variable released;
  bool open = false;
  std::map<std::string, int> counts;
  std::unique_ptr<Api> a;
  std::unique_ptr<Api> b;
};

// The status of the ApiError a get ends with, 0 when it does not fail so.
int failureStatus(QCoro::Task<Json> task) {
  try {
    runTask(std::move(task));
  } catch (const ApiError& e) {
    return e.status;
  }
  return 0;
}

}  // namespace

TEST_F(PageCacheTest, CallersOfOnePathShareOneRequest) {
  serve("/v1/models");
  serve("/v1/usage");
  auto first = PageCache::get(a.get(), "/v1/models");
  auto second = PageCache::get(a.get(), "/v1/models");
  auto week = PageCache::get(a.get(), "/v1/usage?days=7");
  auto month = PageCache::get(a.get(), "/v1/usage?days=30");
  EXPECT_EQ(nOf(runTask(std::move(first))), 1);
  EXPECT_EQ(nOf(runTask(std::move(second))), 1);
  runTask(std::move(week));
  runTask(std::move(month));
  EXPECT_EQ(server.requestCount(), 3u) << "one request for both model callers, one per usage query";
  EXPECT_EQ(keptN(a.get(), "/v1/models"), 1);
  for (const char* query : {"days=7", "days=30"}) {
    const auto kept = PageCache::peek(a.get(), QStringLiteral("/v1/usage?") + query);
    ASSERT_TRUE(kept) << query;
    EXPECT_EQ(jsonString(*kept, "query"), QString(query));
  }

  // A stored value does not answer get: it always asks again.
  EXPECT_EQ(nOf(runTask(PageCache::get(a.get(), "/v1/models"))), 2);
  EXPECT_EQ(keptN(a.get(), "/v1/models"), 2);
}

// A shared request is aborted at the server once every task that waits on
// it was; a caller outside any task keeps it going.
TEST_F(PageCacheTest, ASharedRequestIsAbortedOnlyWhenAllItsTasksAre) {
  vtest::HeldRoute held(server, "GET", "/v1/held", Reply{.body = R"({"n": 2})"});
  auto one = std::make_unique<platform::TaskSet>();
  platform::TaskSet two;
  auto wait = [this]() -> QCoro::Task<> { co_await PageCache::get(a.get(), "/v1/held"); };
  one->start(wait);
  two.start(wait);
  for (int i = 0; i < 500 && !held.arrived(); ++i) vtest::spin(10ms);
  ASSERT_TRUE(held.arrived());
  one.reset();
  vtest::spin(50ms);
  EXPECT_FALSE(held.hungUp()) << "the other task still waits";
  two.clear();
  for (int i = 0; i < 500 && !held.hungUp(); ++i) vtest::spin(10ms);
  EXPECT_TRUE(held.hungUp());
  EXPECT_EQ(nOf(runTask(PageCache::get(a.get(), "/v1/held"))), 2) << "a new caller starts afresh";

  serve("/v1/kept", {}, true);
  platform::TaskSet three;
  three.start([this]() -> QCoro::Task<> { co_await PageCache::get(a.get(), "/v1/kept"); });
  auto outside = PageCache::get(a.get(), "/v1/kept");
  awaitRequests(3);
  three.clear();
  release();
  EXPECT_EQ(nOf(runTask(std::move(outside))), 1);
  EXPECT_EQ(server.requestCount("/v1/kept"), 1u);
}

TEST_F(PageCacheTest, SharedFailureReachesEveryCallerAndKeepsTheOldValue) {
  serve("/v1/keys", {{2, 500}});
  runTask(PageCache::get(a.get(), "/v1/keys"));
  const auto keptAt = PageCache::at(a.get(), "/v1/keys");
  ASSERT_TRUE(keptAt);

  auto first = PageCache::get(a.get(), "/v1/keys");
  auto second = PageCache::get(a.get(), "/v1/keys");
  EXPECT_EQ(failureStatus(std::move(first)), 500);
  EXPECT_EQ(failureStatus(std::move(second)), 500);
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(keptN(a.get(), "/v1/keys"), 1);
  EXPECT_EQ(PageCache::at(a.get(), "/v1/keys"), keptAt);

  // The failed request is no longer running: the next get asks again.
  EXPECT_EQ(nOf(runTask(PageCache::get(a.get(), "/v1/keys"))), 3);
  EXPECT_EQ(keptN(a.get(), "/v1/keys"), 3);
}

TEST_F(PageCacheTest, TransportFailureFailsTheGet) {
  auto gone = std::make_unique<Api>(QStringLiteral("http://127.0.0.1:%1").arg(vtest::unusedPort()), secrets);
  EXPECT_ANY_THROW(runTask(PageCache::get(gone.get(), "/v1/models")));
  EXPECT_FALSE(PageCache::peek(gone.get(), "/v1/models"));
  PageCache::clear();
}

TEST_F(PageCacheTest, AnotherClientEmptiesTheCacheAndLateAnswersKeepNothing) {
  serve("/v1/memory");
  serve("/v1/tools");
  PageCache::put(a.get(), "/v1/tools", Json{{"n", 7}});
  auto late = PageCache::get(a.get(), "/v1/memory");
  auto fresh = PageCache::get(b.get(), "/v1/tools");
  EXPECT_FALSE(PageCache::peek(b.get(), "/v1/tools")) << "b's first get empties a's values";
  EXPECT_FALSE(PageCache::peek(a.get(), "/v1/tools"));

  const Json lateAnswer = runTask(std::move(late));
  EXPECT_EQ(jsonString(lateAnswer, "path"), QString("/v1/memory")) << "a's caller still gets its answer";
  EXPECT_EQ(nOf(runTask(std::move(fresh))), 1);
  EXPECT_FALSE(PageCache::peek(b.get(), "/v1/memory")) << "a's late answer is not kept";
  EXPECT_EQ(keptN(b.get(), "/v1/tools"), 1);

  // Back to a: b's request for the same path is not joined and keeps nothing.
  auto fromB = PageCache::get(b.get(), "/v1/memory");
  auto fromA = PageCache::get(a.get(), "/v1/memory");
  const Json answers[] = {runTask(std::move(fromB)), runTask(std::move(fromA))};
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_NE(answers[0], answers[1]);
  const auto kept = PageCache::peek(a.get(), "/v1/memory");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, answers[1]);
  EXPECT_FALSE(PageCache::peek(a.get(), "/v1/tools"));
}

TEST_F(PageCacheTest, NonOwnerPeekChangesNothing) {
  const QDateTime before = QDateTime::currentDateTime();
  PageCache::put(a.get(), "/v1/security", Json{{"n", 1}});
  const QDateTime after = QDateTime::currentDateTime();

  EXPECT_FALSE(PageCache::peek(b.get(), "/v1/security"));
  EXPECT_FALSE(PageCache::at(b.get(), "/v1/security"));
  EXPECT_FALSE(PageCache::peek(nullptr, "/v1/security"));

  EXPECT_EQ(keptN(a.get(), "/v1/security"), 1) << "still a's cache, still filled";
  const auto t = PageCache::at(a.get(), "/v1/security");
  ASSERT_TRUE(t);
  EXPECT_LE(before, *t);
  EXPECT_LE(*t, after);
  EXPECT_FALSE(PageCache::peek(a.get(), "/v1/other"));
  EXPECT_FALSE(PageCache::at(a.get(), "/v1/other"));

  // An empty answer is kept as a null value, not as nothing.
  server.route("GET", "/v1/empty", Reply{.status = 204});
  EXPECT_TRUE(runTask(PageCache::get(a.get(), "/v1/empty")).is_null());
  const auto empty = PageCache::peek(a.get(), "/v1/empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_null());
}

TEST_F(PageCacheTest, ForgetDuringARequestKeepsItsAnswerWhenItEnds) {
  serve("/v1/reminders");
  runTask(PageCache::get(a.get(), "/v1/reminders"));
  auto running = PageCache::get(a.get(), "/v1/reminders");
  PageCache::forget("/v1/reminders");
  EXPECT_FALSE(PageCache::peek(a.get(), "/v1/reminders"));
  EXPECT_FALSE(PageCache::at(a.get(), "/v1/reminders"));
  EXPECT_EQ(nOf(runTask(std::move(running))), 2);
  EXPECT_EQ(keptN(a.get(), "/v1/reminders"), 2);

  // A put replaces the kept value and its time.
  PageCache::put(a.get(), "/v1/reminders", Json{{"n", 9}});
  EXPECT_EQ(keptN(a.get(), "/v1/reminders"), 9);
}

TEST_F(PageCacheTest, ClearEmptiesEverythingAndRunningRequestsKeepNothing) {
  serve("/v1/users");
  serve("/v1/updates", {}, true);
  PageCache::put(a.get(), "/v1/users", Json{{"n", 5}});
  auto running = PageCache::get(a.get(), "/v1/updates");
  awaitRequests(1);
  PageCache::clear();
  for (Api* client : {a.get(), b.get(), static_cast<Api*>(nullptr)}) {
    EXPECT_FALSE(PageCache::peek(client, "/v1/users"));
    EXPECT_FALSE(PageCache::at(client, "/v1/users"));
  }

  // The same client owning the cache again (a new sign-in) neither joins the
  // request from before nor gets its answer kept when it ends last.
  EXPECT_EQ(nOf(runTask(PageCache::get(a.get(), "/v1/updates"))), 2);
  release();
  EXPECT_EQ(nOf(runTask(std::move(running))), 1);
  EXPECT_EQ(keptN(a.get(), "/v1/updates"), 2);
}

TEST_F(PageCacheTest, WarmGetsEveryPathAndIgnoresFailures) {
  serve("/v1/skills");
  serve("/v1/integrations", {{1, 503}});
  PageCache::put(a.get(), "/v1/skills", Json{{"n", 0}});
  runTask(PageCache::warm(b.get(), QSet<QString>{"/v1/skills", "/v1/integrations", "/v1/unrouted"}));
  EXPECT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(keptN(b.get(), "/v1/skills"), 1);
  EXPECT_FALSE(PageCache::peek(b.get(), "/v1/integrations"));
  EXPECT_FALSE(PageCache::peek(b.get(), "/v1/unrouted"));

  // Warming nothing still takes the cache over.
  runTask(PageCache::warm(a.get(), QStringList{}));
  EXPECT_FALSE(PageCache::peek(a.get(), "/v1/skills"));
  EXPECT_FALSE(PageCache::peek(b.get(), "/v1/skills"));
}
