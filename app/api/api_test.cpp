#include "api/api.h"
#include "api/rich_features.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <future>
#include <set>

#include "api/api_test_fixture.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "fake_auth.h"
#include "fake_server.h"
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

namespace {

// An Api against the fake server.
class ApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = makeApi();
  }

  Json call(const char* method, const char* path, std::optional<Json> body = std::nullopt) {
    return runTask(api->call(QString::fromLatin1(method), QString::fromLatin1(path), body));
  }

  // The ApiError a call ends with.
  ApiError callError(const char* method, const char* path) {
    try {
      call(method, path);
    } catch (const ApiError& e) {
      return e;
    }
    ADD_FAILURE() << path << " did not fail with ApiError";
    return ApiError(0, {});
  }

  void protectedJson(const char* path, std::string body, int status = 200) {
    auth->protectedRoute("*", path, [body, status](const vtest::RecordedRequest&, const std::string&) {
      Reply r;
      r.status = status;
      r.body = body;
      return r;
    });
  }

};

std::set<std::string> headerNames(const vtest::RecordedRequest& r) {
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(c));
    names.insert(lower);
  }
  return names;
}

}  // namespace

TEST_F(ApiTest, AnswersAndErrorBodies) {
  signIn();
  protectedJson("/v1/empty204", "", 204);
  protectedJson("/v1/empty200", "");
  protectedJson("/v1/obj", R"({"a":1,"b":2.0})");
  protectedJson("/v1/list422", R"({"detail":[{"loc":["body","title"],"msg":"required"}]})", 422);
  protectedJson("/v1/share", R"({"detail":"share_inactive"})", 403);
  protectedJson("/v1/listbody", "[1,2]", 400);
  protectedJson("/v1/textbody", "oops", 500);
  protectedJson("/v1/russian", R"({"detail":"Чат удалён"})", 404);
  server.route("GET", "/v1/moved", Reply{.status = 302, .headers = {{"Location", "/v1/obj"}}});

  EXPECT_TRUE(call("GET", "/v1/empty204").is_null());
  EXPECT_TRUE(call("DELETE", "/v1/empty200").is_null());
  const Json obj = call("GET", "/v1/obj");
  EXPECT_EQ(obj.dump(), R"({"a":1,"b":2.0})") << "key order and number forms survive";

  struct Case {
    const char* path;
    int status;
    const char* message;
    bool hasExtra;
  };
  for (const Case& c : {Case{"/v1/moved", 302, "http_302", false},
                        Case{"/v1/list422", 422, "http_422", true},
                        Case{"/v1/listbody", 400, "http_400", false},
                        Case{"/v1/textbody", 500, "http_500", false},
                        Case{"/v1/russian", 404, "Чат удалён", true}}) {
    ApiError e = callError("GET", c.path);
    EXPECT_EQ(e.status, c.status) << c.path;
    EXPECT_EQ(e.message, QString::fromUtf8(c.message)) << c.path;
    EXPECT_EQ(e.extra.has_value(), c.hasExtra) << c.path;
  }
  ApiError list = callError("GET", "/v1/list422");
  ASSERT_TRUE(list.extra);
  EXPECT_TRUE((*list.extra)["detail"].is_array());

  QString closedPath;
  api->onShareClosed = [&](const QString& p) { closedPath = p; };
  EXPECT_EQ(callError("GET", "/v1/share").message, QStringLiteral("share_inactive"));
  EXPECT_EQ(closedPath, QStringLiteral("/v1/share"));
}

TEST_F(ApiTest, ACallInFlightOutlivesItsLastOwner) {
  std::shared_ptr<Api> owned = makeApi();
  signIn(*owned);
  protectedJson("/v1/obj", R"({"a":1})");
  auto calling = owned->call(QStringLiteral("GET"), QStringLiteral("/v1/obj"));
  owned.reset();  // whoever asked is gone: the answer ends the call without touching the Api
  try {
    runTask(std::move(calling));
    ADD_FAILURE() << "a call of a released Api answered";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.message, QStringLiteral("session_closed"));
  }
}

// Closing an Api, or its last owner's going, ends its calls in flight then
// and there, as a closed session; a client handed in stays its owner's.
TEST_F(ApiTest, AClosedOrReleasedApiEndsItsCallsAtOnce) {
  auth->protectedRoute("GET", "/v1/held", [](const vtest::RecordedRequest&, const std::string&) {
    return Reply{.body = "{}", .delayBefore = 1h};
  });
  auto failure = [](QCoro::Task<Json>& task) -> std::optional<ApiError> {
    if (!task.isReady()) return std::nullopt;
    try {
      runTask(std::move(task));
    } catch (const ApiError& e) {
      return e;
    }
    return std::nullopt;
  };
  for (const bool release : {false, true}) {
    std::shared_ptr<Api> owned = makeApi();
    signIn(*owned);
    const auto sent = server.requestCount();
    auto calling = owned->call(QStringLiteral("GET"), QStringLiteral("/v1/held"));
    ASSERT_TRUE(vtest::spinUntil([&] { return server.requestCount() > sent; }));
    if (release)
      owned.reset();
    else
      owned->close();
    const std::optional<ApiError> e = failure(calling);
    ASSERT_TRUE(e) << (release ? "released" : "closed") << ": the call still waits";
    EXPECT_EQ(e->status, 401);
    EXPECT_EQ(e->message, QStringLiteral("session_closed"));
    if (owned) {
      auto later = owned->call(QStringLiteral("GET"), QStringLiteral("/v1/held"));
      EXPECT_TRUE(failure(later)) << "a call after the close fails at once";
      EXPECT_EQ(server.requestCount(), sent + 1);
    }
  }
  auto given = std::make_shared<net::HttpClient>();
  makeApi({.client = given, .stream = given})->close();
  EXPECT_FALSE(given->isClosed());
}

TEST_F(ApiTest, BrokenBodiesFailWithoutCrashing) {
  signIn();
  protectedJson("/v1/malformed", "{not json");
  protectedJson("/v1/badutf8", "\"\xff\xfe\"");
  auth->protectedRoute("GET", "/v1/cut", [](const vtest::RecordedRequest&, const std::string&) {
    Reply r;
    r.body = R"({"items":[1,2,3,4,5,6,7,8,9]})";
    r.cutAfter = 10;
    return r;
  });
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  protectedJson("/v1/deep", deep);
  protectedJson("/v1/deep500", R"({"detail":"boom","x":)" + deep + "}", 500);
  for (const char* path : {"/v1/malformed", "/v1/badutf8", "/v1/deep"}) {
    EXPECT_THROW(call("GET", path), JsonFormatError) << path;
  }
  ApiError deepError = callError("GET", "/v1/deep500");
  EXPECT_EQ(deepError.message, QStringLiteral("http_500"));
  EXPECT_FALSE(deepError.extra);
  try {
    call("GET", "/v1/cut");
    ADD_FAILURE() << "a truncated body must fail";
  } catch (const net::HttpError& e) {
    EXPECT_EQ(e.kind(), net::HttpErrorKind::Network);
  }
  // An answer that does not come within the call's limit is the 408 callers show.
  auth->protectedRoute("GET", "/v1/late", [](const vtest::RecordedRequest&, const std::string&) {
    return Reply{.body = "{}", .delayBefore = 600ms};
  });
  api->callTimeout = 100ms;
  ApiError late = callError("GET", "/v1/late");
  EXPECT_EQ(late.status, 408);
  EXPECT_EQ(late.message, QStringLiteral("timeout"));
}

TEST_F(ApiTest, AnswersBeyondTheLimitAreRefused) {
  signIn();
  api->answerLimit = 1000;
  const std::string fits = "[\"" + std::string(996, 'a') + "\"]";
  const std::string over = "[\"" + std::string(997, 'a') + "\"]";
  protectedJson("/v1/fits", fits);
  protectedJson("/v1/over", over);
  protectedJson("/v1/over500", over, 500);
  auth->protectedRoute("GET", "/v1/chunked", [over](const vtest::RecordedRequest&, const std::string&) {
    Reply r;
    r.body = over;
    r.chunked = true;
    return r;
  });
  EXPECT_EQ(call("GET", "/v1/fits")[0].get<std::string>().size(), 996u) << "exactly at the limit";
  for (const char* path : {"/v1/over", "/v1/over500", "/v1/chunked"})
    EXPECT_THROW(call("GET", path), FormatError) << path;
}

TEST_F(ApiTest, HeadersAsListed) {
  // Without a token: only the clock and rich headers (and the body's type).
  const auto bare = ApiPeer::_headersFor(*api, QStringLiteral("POST"), QStringLiteral("/v1/x"), true);
  std::vector<QByteArray> names;
  for (const auto& h : bare) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<QByteArray>{"Content-Type", "X-KAVRI-Clock", "X-KAVRI-Rich"}));

  signIn();
  const auto full = ApiPeer::_headersFor(*api, QStringLiteral("GET"), QStringLiteral("/v1/x?y=1"));
  names.clear();
  for (const auto& h : full) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<QByteArray>{"Authorization", "X-Device-Proof", "X-KAVRI-Clock",
                                            "X-KAVRI-Rich", "X-Kavri-App-Version", "X-App-Build"}));

  protectedJson("/v1/threads", "[]");
  call("GET", "/v1/threads?all=true");
  call("POST", "/v1/threads", Json{{"title", "x"}});
  EXPECT_EQ(auth->lastProofError(), "") << "the proof verifies with OpenSSL";
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(headerNames(log[0]),
            (std::set<std::string>{"authorization", "x-device-proof", "x-kavri-clock", "x-kavri-rich",
                                   "x-kavri-app-version", "x-app-build", "host"}));
  EXPECT_EQ(headerNames(log[1]),
            (std::set<std::string>{"authorization", "x-device-proof", "content-type", "x-kavri-clock",
                                   "x-kavri-rich", "x-kavri-app-version", "x-app-build", "host",
                                   "content-length"}));
  EXPECT_EQ(log[0].header("x-app-build"), "2176");
  EXPECT_EQ(log[0].header("x-kavri-app-version"), "1.1.2176");
  // The 46 fence words of the block kinds, then the five features.
  const std::string rich = log[0].header("x-kavri-rich");
  EXPECT_EQ(rich, richFeatures().toStdString());
  EXPECT_EQ(QString::fromStdString(rich).split(u' ').size(), 51);
  EXPECT_TRUE(rich.rfind("velmora-places velmora-gallery ", 0) == 0);
  EXPECT_TRUE(rich.find("graphviz cite code-title doc-cite html-storage chart-v2") == rich.size() - 55);
  EXPECT_EQ(log[1].body, R"({"title":"x"})");
}

TEST_F(ApiTest, IdsReachTheWireAsEncodedSegments) {
  signIn();
  struct Case {
    const char* id;
    const char* wire;
  };
  for (const Case& c : {Case{"..", "%2E%2E"}, Case{".", "%2E"}, Case{"a/b", "a%2Fb"},
                        Case{"%2F", "%252F"}, Case{"?x", "%3Fx"}, Case{"#", "%23"},
                        Case{"a b", "a%20b"}, Case{"чат", "%D1%87%D0%B0%D1%82"}}) {
    const std::string wire = std::string("/v1/threads/") + c.wire + "/bundle";
    protectedJson(wire.c_str(), "{}");
    const QString path = QStringLiteral("/v1/threads/") + pathSegment(QString::fromUtf8(c.id)) +
                         QStringLiteral("/bundle");
    EXPECT_NO_THROW(runTask(api->call(QStringLiteral("GET"), path + QStringLiteral("?q=1")))) << c.id;
    const auto log = server.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().path, wire) << c.id;
    EXPECT_EQ(log.back().query, "q=1") << c.id;
    EXPECT_EQ(auth->lastProofError(), "") << c.id << ": the proof signs the path as sent";
  }
}

TEST_F(ApiTest, WrongProofIsRefusedByTheServer) {
  signIn();
  protectedJson("/v1/me", "{}");
  // Another device key than the one the session was bound to.
  api->deviceProof = std::make_shared<DeviceProof>(api->server, nullptr, nullptr);
  api->deviceProof->ensureSyncSeed();
  auth->refreshStatusOverride = 500;
  EXPECT_THROW(call("GET", "/v1/me"), ApiError);
  EXPECT_EQ(auth->lastProofError(), "device_key_mismatch");
}

TEST_F(ApiTest, TwoClockSkewAnswersResyncOnceThenRenew) {
  signIn();
  protectedJson("/v1/me", R"({"ok":true})");
  auth->clockSkewSec = 1000;
  auth->skewAnswersLeft = 2;
  EXPECT_EQ(call("GET", "/v1/me")["ok"], true);
  EXPECT_EQ(auth->refreshCount(), 1);
  EXPECT_NEAR(double(api->deviceProof->offsetSec), 1000.0, 2.0);
}

TEST_F(ApiTest, ConcurrentCallsShareOneRenewal) {
  signIn();
  protectedJson("/v1/me", R"({"ok":true})");
  auth->expireAccessTokens();
  auth->refreshDelayMs = 200;
  auto all = [](Api* a) -> QCoro::Task<int> {
    auto one = a->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
    auto two = a->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
    auto three = a->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
    int ok = 0;
    for (auto* t : {&one, &two, &three}) {
      Json j = co_await std::move(*t);
      if (j["ok"] == true) ++ok;
    }
    co_return ok;
  };
  EXPECT_EQ(runTask(all(api.get())), 3);
  EXPECT_EQ(auth->refreshCount(), 1);
  const Json body = Json::parse(auth->lastRefreshBody());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"refresh_token", "platform", "os_version", "device",
                                            "app_version", "app_build", "device_pubkey"}));
  EXPECT_TRUE(body["app_build"].is_number_integer());
}

// A kept session starts without an access token: a call whose 401 comes back
// after another call's renewal brought one goes again with it, without a
// second renewal.
TEST_F(ApiTest, ACallSentWithoutATokenTakesTheOneThatCameMeanwhile) {
  signIn();
  protectedJson("/v1/me", R"({"ok":true})");
  // The answer without a token waits until the other call is through.
  auto renewed = std::make_shared<std::promise<void>>();
  std::shared_future<void> through = renewed->get_future().share();
  server.route("GET", "/v1/late", [through](const vtest::RecordedRequest& r) {
    Reply reply;
    if (r.header("Authorization").empty()) {
      through.wait_for(30s);
      reply.status = 401;
      reply.body = R"({"detail":"not_authenticated"})";
    } else {
      reply.body = R"({"ok":true})";
    }
    return reply;
  });
  api->accessToken.reset();
  auto both = [](Api* a, std::shared_ptr<std::promise<void>> renewed) -> QCoro::Task<int> {
    auto late = a->call(QStringLiteral("GET"), QStringLiteral("/v1/late"));
    Json me = co_await a->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
    renewed->set_value();
    Json answer = co_await std::move(late);
    co_return int(me["ok"] == true) + int(answer["ok"] == true);
  };
  EXPECT_EQ(runTask(both(api.get(), renewed)), 2);
  EXPECT_EQ(auth->refreshCount(), 1);
}

TEST_F(ApiTest, SignOutWhileACallWaitsClosesIt) {
  signIn();
  auth->protectedRoute("GET", "/v1/slow", [](const vtest::RecordedRequest&, const std::string&) {
    Reply r;
    r.body = "{}";
    r.delayBefore = 300ms;
    return r;
  });
  const auto sent = server.requestCount();
  auto waiting = api->call(QStringLiteral("GET"), QStringLiteral("/v1/slow"));
  ASSERT_TRUE(vtest::spinUntil([&] { return server.requestCount() > sent; }));
  runTask(api->forgetAuth());
  try {
    runTask(std::move(waiting));
    ADD_FAILURE() << "the call must not deliver an answer after sign-out";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.message, QStringLiteral("session_closed"));
  }
  EXPECT_FALSE(runTask(api->hasSession()));
  // A closed Api sends nothing.
  const auto before = server.requestCount();
  EXPECT_EQ(callError("GET", "/v1/slow").message, QStringLiteral("session_closed"));
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(ApiTest, ServerTroubleDuringRenewalKeepsTheSession) {
  signIn();
  protectedJson("/v1/me", "{}");
  bool lost = false;
  api->onSessionLost = [&] { lost = true; };
  auth->expireAccessTokens();
  for (int status : {500, 502}) {
    auth->refreshStatusOverride = status;
    ApiError e = callError("GET", "/v1/me");
    EXPECT_EQ(e.status, 503);
    EXPECT_EQ(e.message, QStringLiteral("offline"));
  }
  EXPECT_TRUE(runTask(api->hasSession())) << "the stored token stays";
  EXPECT_FALSE(lost);

  // The server is gone altogether while renewing.
  auth->refreshStatusOverride = 0;
  const QString token = *api->accessToken;
  auto unreachable = std::make_shared<net::HttpClient>();
  const int deadPort = vtest::unusedPort();
  unreachable->setRouter([deadPort](const QUrl&) {
    return std::optional<net::HttpRoute>(
        net::HttpRoute{.address = QStringLiteral("127.0.0.1"), .port = deadPort});
  });
  api->client = unreachable;
  EXPECT_EQ(runTask(api->renew()), Renewed::offline);
  EXPECT_TRUE(api->renewOffline);
  EXPECT_EQ(*api->accessToken, token);
}

TEST_F(ApiTest, RefusedRenewalEndsTheSession) {
  signIn();
  protectedJson("/v1/me", "{}");
  bool lost = false;
  api->onSessionLost = [&] { lost = true; };
  auth->expireAccessTokens();
  runTask(ApiPeer::_saveRefresh(*api, QStringLiteral("ref-unknown")));
  ApiError e = callError("GET", "/v1/me");
  EXPECT_EQ(e.status, 401);
  EXPECT_TRUE(lost);
  EXPECT_FALSE(runTask(api->hasSession())) << "a refused token is deleted";
  EXPECT_FALSE(api->accessToken.has_value());
}

// Two instances on one data folder, each with the store read into memory: the
// other one renewed with the stored token and saved its new one. The refusal
// of the old token takes the newer one from the file instead of signing out,
// and nothing the other instance saved is lost.
TEST_F(ApiTest, ATokenRenewedByAnotherInstanceIsTakenNotRefused) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("secure/store.json"));
  auto fileStore = std::make_shared<platform::FileSecureStore>(file);
  secrets = std::make_shared<platform::Secrets>(fileStore);
  api = makeApi();
  signIn();
  protectedJson("/v1/me", "{}");
  bool lost = false;
  api->onSessionLost = [&] { lost = true; };
  const QString key = QStringLiteral("refresh.") + api->server;
  const std::string mine = runTask(secrets->read(key)).value().toStdString();

  platform::Secrets other(std::make_shared<platform::FileSecureStore>(file));
  const std::string rotated = auth->renewElsewhere(mine);
  ASSERT_FALSE(rotated.empty());
  runTask(other.write(key, QString::fromStdString(rotated)));
  runTask(other.write(QStringLiteral("reveal.") + api->server, QStringLiteral("other's")));
  auth->expireAccessTokens();

  EXPECT_EQ(call("GET", "/v1/me"), Json::object());
  EXPECT_FALSE(lost);
  EXPECT_EQ(auth->refreshCount(), 3) << "the other's renewal, the refused one and the one with its token";
  platform::Secrets fresh(std::make_shared<platform::FileSecureStore>(file));
  const std::optional<QString> now = runTask(fresh.read(key));
  ASSERT_TRUE(now);
  EXPECT_NE(now->toStdString(), rotated) << "renewed again, and saved";
  EXPECT_EQ(runTask(fresh.read(QStringLiteral("reveal.") + api->server)), QStringLiteral("other's"));
}

TEST_F(ApiTest, OneRenewalPerCallAndNoneForLogin) {
  signIn();
  protectedJson("/v1/never", R"({"detail":"nope"})", 401);
  EXPECT_EQ(callError("GET", "/v1/never").status, 401);
  EXPECT_EQ(auth->refreshCount(), 1);

  try {
    runTask(api->call(QStringLiteral("POST"), QStringLiteral("/v1/auth/login"),
                      Json{{"login", "anna"}, {"password", "wrong"}}));
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(e.message, QStringLiteral("Неверное имя или пароль"));
  }
  EXPECT_EQ(auth->refreshCount(), 1);
}

TEST_F(ApiTest, CookieModeRenewsWithoutATokenInTheBody) {
  auth->cookieMode = true;
  runTask(api->deviceProof->ensureLoaded());
  Json login{{"login", "anna"}, {"password", "secret"},
             {"device_pubkey", api->deviceProof->publicKey().toStdString()}};
  auto answer = runTask(ApiPeer::_authPost(*api, QStringLiteral("/v1/auth/login"), login, 5s));
  ASSERT_EQ(answer.status, 200);
  const Json reply = Json::parse(answer.body.toStdString());
  runTask(ApiPeer::_saveRefresh(*api, ApiPeer::_extractRefreshMarker(reply)));
  api->signedIn(QString::fromStdString(reply["access_token"].get<std::string>()));
  EXPECT_EQ(store->entries().count(QStringLiteral("kavri.secrets")), 1u);

  protectedJson("/v1/me", R"({"ok":true})");
  auth->expireAccessTokens();
  EXPECT_EQ(call("GET", "/v1/me")["ok"], true);
  EXPECT_EQ(auth->refreshCount(), 1);
  EXPECT_EQ(auth->lastProofError(), "") << "the proof signs the text \"cookie\"";
  const Json body = Json::parse(auth->lastRefreshBody());
  EXPECT_FALSE(body.contains("refresh_token"));
  // The marker and the cookie stay in the secure store.
  EXPECT_EQ(runTask(secrets->read(QStringLiteral("refresh.") + api->server)),
            std::optional<QString>(QString::fromLatin1(Api::kCookieMarker)));
}

TEST_F(ApiTest, RefreshMarkers) {
  EXPECT_EQ(ApiPeer::_extractRefreshMarker(Json{{"refresh_token", "r1"}, {"cookie", true}}),
            QStringLiteral("r1"));
  EXPECT_EQ(ApiPeer::_extractRefreshMarker(Json{{"cookie", true}}), QString::fromLatin1(Api::kCookieMarker));
  for (const Json& bad : {Json{{"cookie", false}}, Json::object(), Json{{"refresh_token", 5}}, Json::array()})
    EXPECT_ANY_THROW(ApiPeer::_extractRefreshMarker(bad)) << bad.dump();

  struct Case {
    int status;
    const char* body;
    bool refused;
  };
  for (const Case& c : {Case{401, "", true}, Case{422, R"({"detail":[{"loc":["body","refresh_token"]}]})", true},
                        Case{422, R"({"detail":[{"loc":["body","other"]}]})", false},
                        Case{422, "not json", false}, Case{500, "", false}}) {
    Api::Answer a{.status = c.status, .body = c.body};
    EXPECT_EQ(ApiPeer::_refusedSession(a), c.refused) << c.status << " " << c.body;
  }
}

// Two sessions on one server in one process, each on secrets of its own: the
// token one signs in with, renews with or forgets never reaches the other.
TEST_F(ApiTest, TwoSessionsInOneProcessKeepTheirSecretsApart) {
  signIn();
  protectedJson("/v1/me", R"({"ok":true})");
  Api other(api->server, platform::Secrets::inMemory());
  EXPECT_FALSE(runTask(other.hasSession()));
  EXPECT_EQ(runTask(other.renew()), Renewed::none);
  runTask(other.deviceProof->ensureLoaded());
  EXPECT_NE(other.deviceProof->publicKey(), api->deviceProof->publicKey());

  signIn(other);
  const QString key = QStringLiteral("refresh.") + api->server;
  const std::optional<QString> mine = runTask(secrets->read(key));
  const std::optional<QString> theirs = runTask(other.secrets()->read(key));
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(*mine, *theirs);

  // The other's sign-out deletes nothing of this session, which renews with its own token.
  runTask(other.forgetAuth());
  EXPECT_FALSE(runTask(other.secrets()->read(key)));
  EXPECT_EQ(runTask(secrets->read(key)), mine);
  auth->expireAccessTokens();
  EXPECT_EQ(call("GET", "/v1/me")["ok"], true);
  EXPECT_EQ(auth->refreshCount(), 1);
  EXPECT_EQ(auth->lastProofError(), "");
}

// A session is made only with its secrets: none is a fatal error, not a store of its own.
TEST(ApiSecrets, AnApiWithoutSecretsIsFatal) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(Api(QStringLiteral("https://a.example"), nullptr), "needs the secrets of its session");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(ApiTest, ChildWindowBorrowsAndSignsWithTheStoredKey) {
  signIn();  // the main window's sign-in stored the device seed
  protectedJson("/v1/me", R"({"ok":true})");
  const QString mainAccess = *api->accessToken;

  Api child(api->server, vtest::childSecrets(store));
  int lends = 0;
  child.lendAccess = [&](std::optional<QString>) -> QCoro::Task<LendRecord> {
    ++lends;
    co_return LendRecord{.access = mainAccess, .how = Renewed::yes};
  };
  EXPECT_TRUE(runTask(child.hasSession()));
  EXPECT_EQ(runTask(child.renew()), Renewed::yes);
  EXPECT_EQ(lends, 1);
  Json me = runTask(child.call(QStringLiteral("GET"), QStringLiteral("/v1/me")));
  EXPECT_EQ(me["ok"], true);
  EXPECT_EQ(auth->lastProofError(), "") << "a child signs with the main window's stored key";
  EXPECT_EQ(child.deviceProof->publicKey(), api->deviceProof->publicKey());

  const auto before = server.requestCount();
  runTask(child.logout());
  EXPECT_EQ(server.requestCount(), before) << "a child's sign-out tells the server nothing";
  EXPECT_TRUE(child.isClosed());
}

TEST_F(ApiTest, LogoutTellsTheServerOnceAndForgets) {
  signIn();
  auto first = api->logout();
  auto second = api->logout();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(auth->logoutCount(), 1);
  EXPECT_TRUE(api->isClosed());
  EXPECT_FALSE(runTask(api->hasSession()));
}
