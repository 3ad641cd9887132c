#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>

#include "api/api.h"
#include "core/failures.h"
#include "core/async_timeout.h"
#include "api/api_test_fixture.h"
#include "fake_auth.h"
#include "fake_server.h"
#include "api/human_error.h"
#include "net/http_client.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "api_peer.h"

using namespace std::chrono_literals;
using vtest::FakeAuth;
using vtest::FakeServer;
using vtest::Reply;
using vtest::runTask;
using vtest::SseEvent;

namespace {

using Rec = std::pair<std::string, std::string>;  // name, compact JSON or "-"

struct Drained {
  std::vector<Rec> records;
  std::exception_ptr error;
};

// Pulls records until the end, the first error or `max` records.
QCoro::Task<Drained> drain(Api::EventStream* s, int max = 100) {
  Drained out;
  try {
    for (int i = 0; i < max; ++i) {
      auto ev = co_await s->next();
      if (!ev) break;
      out.records.emplace_back(ev->name.toStdString(), ev->data ? ev->data->dump() : "-");
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}


Reply events(std::vector<SseEvent> list, bool stall = false) {
  Reply r;
  r.sse = true;
  r.events = std::move(list);
  r.stallAtEnd = stall;
  return r;
}

SseEvent ping() {
  SseEvent e;
  e.raw = ": keep-alive\n\n";
  return e;
}

SseEvent event(std::string name, std::string data, std::chrono::milliseconds delay = 0ms) {
  SseEvent e;
  e.event = std::move(name);
  e.data = std::move(data);
  e.delayBefore = delay;
  return e;
}

// A signed-in Api whose stream clients come from a factory that keeps them.
class ApiStreamTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = streamApi({});
    signIn();
  }

  std::unique_ptr<Api> streamApi(std::shared_ptr<net::HttpTransport> given) {
    ApiOptions options;
    options.stream = std::move(given);
    options.streamClient = keptClients();
    options.streamSilence = 250ms;
    return makeApi(std::move(options));
  }

  void protectedEvents(const std::string& path, Reply reply) {
    auth->protectedRoute(
        "GET", path, [reply](const vtest::RecordedRequest&, const std::string&) { return reply; });
  }

  Drained drainPath(const char* path) {
    Api::EventStream s = ApiPeer::_sseStream(*api, QString::fromLatin1(path));
    return runTask(drain(&s), 5s);
  }

  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path == path) ++n;
    return n;
  }
};

}  // namespace

TEST_F(ApiStreamTest, DeliversEventsInOrderAndSendsNothingUntilListened) {
  protectedEvents("/v1/turns/t%2F1/stream",
                  events({ping(), event("delta", R"({"t":"a"})"), event("", "[1,\n2]"), ping(),
                          event("done", "{}")}));
  Api::EventStream s = api->turnEvents(QStringLiteral("t/1"));
  vtest::spin(50ms);
  EXPECT_EQ(server.requestCount(), 0u) << "lazy until the first next()";
  const Drained d = runTask(drain(&s), 5s);
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.records, (std::vector<Rec>{{"ping", "-"},
                                         {"delta", R"({"t":"a"})"},
                                         {"message", "[1,2]"},
                                         {"ping", "-"},
                                         {"done", "{}"}}));
  EXPECT_EQ(auth->lastProofError(), "") << "signed as a GET of the path";
  EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());
  EXPECT_EQ(made.size(), 1u) << "an ended body replaces nothing";
  EXPECT_FALSE(made[0]->isClosed());

  protectedEvents("/v1/threads/c%201/live", events({event("x", "1")}));
  Api::EventStream live = api->threadLiveEvents(QStringLiteral("c 1"));
  EXPECT_EQ(runTask(drain(&live), 5s).records, (std::vector<Rec>{{"x", "1"}}));
}

TEST_F(ApiStreamTest, CancellingAbortsTheRequestAndReleasesTheClient) {
  api->streamSilence = 1h;  // a cancel must not wait for it
  protectedEvents("/v1/s", events({event("a", "1"), event("b", "2")}, /*stall=*/true));
  auto& client = made.at(0);
  {
    Api::EventStream s = ApiPeer::_sseStream(*api, QStringLiteral("/v1/s"));
    EXPECT_EQ(runTask(drain(&s, 2), 5s).records, (std::vector<Rec>{{"a", "1"}, {"b", "2"}}))
        << "records come while the body goes on";
    EXPECT_EQ(ApiPeer::_streamUses(*api)[api->stream], 1);
    EXPECT_EQ(client->activeRequests(), 1);
  }
  EXPECT_EQ(client->activeRequests(), 0) << "dropping the stream aborts its request";
  EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());

  // Cancelled while a next() waits for bytes: that next() ends with none.
  Api::EventStream s = ApiPeer::_sseStream(*api, QStringLiteral("/v1/s"));
  runTask(drain(&s, 2), 5s);
  auto waiting = s.next();
  vtest::spin(20ms);
  s.cancel();
  EXPECT_EQ(client->activeRequests(), 0);
  EXPECT_FALSE(runTask(std::move(waiting), 5s).has_value()) << "well before the silence limit";
  EXPECT_FALSE(runTask(s.next(), 1s).has_value()) << "a cancelled stream stays ended";
  EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());
  EXPECT_EQ(made.size(), 1u) << "cancelling replaces nothing";

  // A stream that outlives its Api is dropped safely.
  Api::EventStream late = ApiPeer::_sseStream(*api, QStringLiteral("/v1/s"));
  runTask(drain(&late, 1), 5s);
  api.reset();
}

TEST_F(ApiStreamTest, A401RenewsOnceAndReopens) {
  protectedEvents("/v1/s", events({event("a", "1")}));
  auth->expireAccessTokens();
  const Drained ok = drainPath("/v1/s");
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.records, (std::vector<Rec>{{"a", "1"}}));
  EXPECT_EQ(auth->refreshCount(), 1);
  EXPECT_EQ(requestsTo("/v1/s"), 2u);

  // Still 401 after the renewal: "stream_401", no second renewal.
  server.route("GET", "/v1/never", Reply{.status = 401, .body = R"({"detail":"unauthenticated"})"});
  const auto e = failureAs<ApiError>(drainPath("/v1/never").error);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 401);
  EXPECT_EQ(e->message, QStringLiteral("stream_401"));
  EXPECT_EQ(auth->refreshCount(), 2);
  EXPECT_EQ(requestsTo("/v1/never"), 2u);
  EXPECT_EQ(made.size(), 1u) << "server answers replace nothing";

  // A renewal the server refuses ends the stream with the same error.
  runTask(ApiPeer::_saveRefresh(*api, QStringLiteral("ref-unknown")));
  const auto refused = failureAs<ApiError>(drainPath("/v1/never").error);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, QStringLiteral("stream_401"));
}

TEST_F(ApiStreamTest, ClockSkewResyncsOnceThenRenewsThenFails) {
  // Skew once on a protected route: resync and the stream opens.
  protectedEvents("/v1/s", events({event("a", "1")}));
  auth->clockSkewSec = 1000;
  auth->skewAnswersLeft = 1;
  EXPECT_EQ(drainPath("/v1/s").records, (std::vector<Rec>{{"a", "1"}}));
  EXPECT_EQ(auth->refreshCount(), 0);
  EXPECT_NEAR(double(api->deviceProof->offsetSec), 1000.0, 2.0);

  // Skew on every answer: one resync, one renewal, then "stream_401".
  server.route("GET", "/v1/skewed", [this](const vtest::RecordedRequest&) {
    Reply r;
    r.status = 401;
    r.body =
        R"({"detail":"device_clock_skew","server_time":)" + std::to_string(auth->serverNow()) + "}";
    return r;
  });
  const auto e = failureAs<ApiError>(drainPath("/v1/skewed").error);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, QStringLiteral("stream_401"));
  EXPECT_EQ(requestsTo("/v1/skewed"), 3u);
  EXPECT_EQ(auth->refreshCount(), 1);
}

TEST_F(ApiStreamTest, OtherStatusesFailUnreadAsStreamErrors) {
  for (int status : {404, 503, 500, 302}) {
    Reply r;
    r.status = status;
    r.headers = {{"Location", "/v1/elsewhere"}};
    // Reading this body would take a minute, past drainPath's limit.
    r.body = std::string(64 * 1024, ' ');
    r.chunkSize = 1024;
    r.chunkDelay = 1s;
    server.route("GET", "/v1/s", r);
    const auto e = failureAs<ApiError>(drainPath("/v1/s").error);
    ASSERT_TRUE(e) << status;
    EXPECT_EQ(e->status, status);
    EXPECT_EQ(e->message, QStringLiteral("stream_") + QString::number(status));
    EXPECT_FALSE(e->extra);
  }
  EXPECT_EQ(requestsTo("/v1/elsewhere"), 0u) << "redirects are not followed";
  EXPECT_EQ(made.size(), 1u) << "statuses never replace the client";
  EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());
}

TEST_F(ApiStreamTest, SilenceEndsTheStreamWithTheTimeoutError) {
  Reply slowHead = events({event("a", "1")});
  // The server would go on only after drainPath's limit.
  slowHead.delayBefore = 1h;
  protectedEvents("/v1/head", slowHead);
  protectedEvents("/v1/body", events({event("a", "1"), event("b", "2", 1h)}));
  struct Case {
    const char* path;
    std::vector<Rec> before;
  };
  for (const Case& c : {Case{"/v1/head", {}}, Case{"/v1/body", {{"a", "1"}}}}) {
    const std::size_t before = made.size();
    QElapsedTimer clock;
    clock.start();
    const Drained d = drainPath(c.path);
    EXPECT_EQ(d.records, c.before) << c.path;
    EXPECT_TRUE(failureAs<TimeoutError>(d.error)) << c.path;
    EXPECT_GE(clock.elapsed(), 200) << c.path;  // the 250 ms timer, less 5% early at most
    EXPECT_EQ(made.size(), before + 1) << c.path << ": a time-out replaces the client";
    EXPECT_TRUE(made[before - 1]->isClosed()) << c.path << ": its last stream has ended";
    EXPECT_EQ(made[before - 1]->activeRequests(), 0) << c.path;
  }
}

TEST_F(ApiStreamTest, BrokenBodiesFailBelowTheHttpLevel) {
  struct Case {
    const char* label;
    Reply reply;
    std::function<bool(const std::exception_ptr&)> isError;
  };
  Reply cut = events({event("a", "1"), event("b", "2"), event("c", "3")});
  cut.cutAfterEvents = 1;  // the link closes halfway through "b"
  SseEvent badUtf8;
  badUtf8.raw = "data: \"\xff\"\n\n";
  SseEvent badJson;
  badJson.raw = "data: {nope\n\n";
  const Case cases[] = {
      {"cut mid-event", cut,
       [](const std::exception_ptr& e) {
         auto http = failureAs<net::HttpError>(e);
         return http && http->kind() == net::HttpErrorKind::Network;
       }},
      {"malformed UTF-8", events({event("a", "1"), badUtf8, event("c", "3")}),
       [](const std::exception_ptr& e) { return failureAs<FormatError>(e).has_value(); }},
      {"malformed JSON", events({event("a", "1"), badJson, event("c", "3")}),
       [](const std::exception_ptr& e) { return failureAs<JsonFormatError>(e).has_value(); }},
  };
  for (const Case& c : cases) {
    protectedEvents("/v1/s", c.reply);
    const std::size_t before = made.size();
    const Drained d = drainPath("/v1/s");
    EXPECT_EQ(d.records, (std::vector<Rec>{{"a", "1"}})) << c.label;
    EXPECT_TRUE(c.isError(d.error)) << c.label;
    EXPECT_EQ(made.size(), before + 1) << c.label;
    EXPECT_EQ(api->stream, made.back()) << c.label;
    EXPECT_TRUE(made[before - 1]->isClosed()) << c.label;
  }
  EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());

  // A client given to the constructor is never replaced.
  auto given = std::make_shared<net::HttpClient>();
  api = streamApi(given);
  signIn();
  protectedEvents("/v1/s", cut);
  const std::size_t before = made.size();
  EXPECT_TRUE(drainPath("/v1/s").error);
  EXPECT_EQ(api->stream, given);
  EXPECT_EQ(made.size(), before);
  EXPECT_FALSE(given->isClosed());
}

TEST_F(ApiStreamTest, AReplacedClientClosesAfterItsLastStream) {
  protectedEvents("/v1/long", events({event("x", "1"), event("y", "2", 100ms)}, /*stall=*/true));
  Reply cut = events({event("a", "1"), event("b", "2")});
  cut.cutAfterEvents = 0;
  protectedEvents("/v1/cut", cut);
  auto first = made.at(0);

  Api::EventStream longer = ApiPeer::_sseStream(*api, QStringLiteral("/v1/long"));
  EXPECT_EQ(runTask(drain(&longer, 1), 5s).records, (std::vector<Rec>{{"x", "1"}}));
  EXPECT_TRUE(failureAs<net::HttpError>(drainPath("/v1/cut").error));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(api->stream, made[1]);
  EXPECT_FALSE(first->isClosed()) << "a stream still runs on it";
  EXPECT_EQ(ApiPeer::_streamUses(*api).at(first), 1);

  // The old stream goes on; a new one opens on the new client.
  EXPECT_EQ(runTask(drain(&longer, 1), 5s).records, (std::vector<Rec>{{"y", "2"}}));
  Api::EventStream newer = ApiPeer::_sseStream(*api, QStringLiteral("/v1/long"));
  EXPECT_EQ(runTask(drain(&newer, 1), 5s).records, (std::vector<Rec>{{"x", "1"}}));
  EXPECT_EQ(made[1]->activeRequests(), 1);
  EXPECT_EQ(ApiPeer::_streamUses(*api).size(), 2u);

  longer.cancel();
  EXPECT_TRUE(first->isClosed());
  EXPECT_EQ(ApiPeer::_streamUses(*api).count(first), 0u);
  newer.cancel();
  EXPECT_FALSE(made[1]->isClosed()) << "the current client stays open";
  EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());
}

TEST_F(ApiStreamTest, SignOutClosesStreamsAtTheirNextStep) {
  protectedEvents("/v1/s", events({event("a", "1"), event("b", "2", 150ms)}, /*stall=*/true));
  Reply slowHead = events({event("a", "1")});
  slowHead.delayBefore = 150ms;
  protectedEvents("/v1/slow", slowHead);
  auto isSessionClosed = [](const std::exception_ptr& error) {
    auto e = failureAs<ApiError>(error);
    return e && e->status == 401 && e->message == QLatin1String("session_closed");
  };

  // Open: ends at the next piece instead of delivering it.
  Api::EventStream open = ApiPeer::_sseStream(*api, QStringLiteral("/v1/s"));
  EXPECT_EQ(runTask(drain(&open, 1), 5s).records.size(), 1u);
  Api::EventStream opening = ApiPeer::_sseStream(*api, QStringLiteral("/v1/slow"));
  auto waiting = drain(&opening);
  vtest::spin(30ms);
  runTask(api->forgetAuth());
  const Drained rest = runTask(drain(&open), 5s);
  EXPECT_TRUE(rest.records.empty());
  EXPECT_TRUE(isSessionClosed(rest.error));

  // Opening: fails as its response head arrives.
  const Drained late = runTask(std::move(waiting), 5s);
  EXPECT_TRUE(late.records.empty());
  EXPECT_TRUE(isSessionClosed(late.error));

  // Closed: fails before sending.
  const std::size_t sent = server.requestCount();
  EXPECT_TRUE(isSessionClosed(drainPath("/v1/s").error));
  EXPECT_EQ(server.requestCount(), sent);
  EXPECT_EQ(made.size(), 1u);
  EXPECT_TRUE(ApiPeer::_streamUses(*api).empty());
}
