#include "shell/crash_reports.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <atomic>
#include <thread>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "core/async_timeout.h"
#include "api/device_proof.h"
#include "net/http_client.h"
#include "run_task.h"

using namespace std::chrono_literals;
using vtest::Reply;

namespace {

constexpr const char* kReportPath = "/v1/app/report";

// A reporter on a hand-moved clock, and a signed-in Api whose report
// endpoint the fake server answers.
class CrashReportsTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), secrets);
    signIn(*api);
    auth->protectedRoute("POST", kReportPath,
                         [this](const vtest::RecordedRequest&, const std::string&) {
                           Reply r;
                           r.status = reportStatus.load();
                           r.body = "{}";
                           return r;
                         });
    reports = std::make_unique<CrashReports>([this] { return now; });
  }
  void TearDown() override {
    settle();
    reports.reset();
    api.reset();
    ApiFixture::TearDown();
  }

  // Runs the loop until every post is answered.
  void settle() {
    QElapsedTimer t;
    t.start();
    while (reports && reports->postsInFlight() > 0 && t.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(!reports || reports->postsInFlight() == 0) << "posts still in flight";
  }

  // The report bodies the server got, in order.
  std::vector<Json> sent() {
    settle();
    std::vector<Json> out;
    for (const auto& r : server.requests()) {
      if (r.method == "POST" && r.path == kReportPath) out.push_back(Json::parse(r.body));
    }
    return out;
  }

  static QStringList messages(const std::vector<Json>& bodies) {
    QStringList out;
    for (const Json& b : bodies) out << jsonString(b, "message").value_or(QStringLiteral("?"));
    return out;
  }

  // Each error a given time after the one before.
  void reportEach(const QStringList& errors, std::chrono::seconds apart) {
    for (const QString& e : errors) {
      reports->dartError(e, QStringLiteral("#0 main"));
      now += apart;
    }
  }

  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::atomic<int> reportStatus{200};
  std::shared_ptr<Api> api;
  std::unique_ptr<CrashReports> reports;
};

QStringList numbered(const char* prefix, int n) {
  QStringList out;
  for (int i = 1; i <= n; ++i) out << QString::fromLatin1(prefix) + QString::number(i);
  return out;
}

}  // namespace

TEST_F(CrashReportsTest, BodyKeysCutsAndTrace) {
  reports->attach(api);
  reports->dartError(QString(3000, u'm'), QString(20000, u't'));
  settle();
  now += 60s;
  reports->dartError(QStringLiteral("no stack"), QString());

  auto bodies = sent();
  ASSERT_EQ(bodies.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : bodies[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "build", "stage", "message", "trace",
                                            "manufacturer", "model", "android", "sdk"}));
  EXPECT_EQ(bodies[0]["platform"], appinfo::platformName().toStdString());
  EXPECT_EQ(bodies[0]["build"], 2176);
  EXPECT_EQ(bodies[0]["stage"], "dart");
  EXPECT_EQ(bodies[0]["message"].get<std::string>(), std::string(500, 'm'));
  EXPECT_EQ(bodies[0]["trace"].get<std::string>(), std::string(16000, 't'));
  EXPECT_EQ(bodies[0]["manufacturer"], "");
  EXPECT_EQ(bodies[0]["model"], "");
  EXPECT_EQ(bodies[0]["android"], "");
  EXPECT_TRUE(bodies[0]["sdk"].is_number_integer() && bodies[0]["sdk"] == 0);
  EXPECT_FALSE(bodies[1].contains("trace")) << "an empty stack is left out";
  EXPECT_EQ(bodies[1]["message"], "no stack");

  // The body itself allows a longer message than a report makes.
  EXPECT_EQ(
      CrashReports::crashReportBody(QString(3000, u'm'), {})["message"].get<std::string>().size(),
      2000u);
}

TEST_F(CrashReportsTest, LimitsPerRun) {
  reports->attach(api);
  // Noise neither goes out nor counts, whatever the spacing.
  reports->dartError(QStringLiteral("read failed: Connection reset by peer"), {});
  reportEach(numbered("error ", 6), 60s);
  QStringList got = messages(sent());
  got.sort();  // posts run side by side
  EXPECT_EQ(got, numbered("error ", 5)) << "five a run, the sixth dropped";
  EXPECT_EQ(reports->reportCount(), 5);
}

TEST_F(CrashReportsTest, ReportsAreSpacedAMinuteApart) {
  reports->attach(api);
  reportEach({QStringLiteral("first"), QStringLiteral("thirty seconds on")}, 30s);
  reportEach({QStringLiteral("a minute after the first")}, 60s);
  QStringList got = messages(sent());
  got.sort();  // posts run side by side
  EXPECT_EQ(got,
            (QStringList{QStringLiteral("a minute after the first"), QStringLiteral("first")}));
  EXPECT_EQ(reports->reportCount(), 2) << "a dropped report does not count";
}

TEST_F(CrashReportsTest, ReportsBeforeSignInWaitForTheApi) {
  reportEach(numbered("early ", 4), 60s);
  EXPECT_EQ(reports->pending().size(), 3u);
  EXPECT_EQ(reports->reportCount(), 4) << "the dropped one counts";
  EXPECT_TRUE(sent().empty());

  reports->attach(api);
  EXPECT_TRUE(reports->pending().empty());
  QStringList early = messages(sent());
  early.sort();  // posts run side by side
  EXPECT_EQ(early, numbered("early ", 3));

  // A later attach has nothing queued to send again.
  reports->attach(api);
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(CrashReportsTest, FailedPostsAreDropped) {
  reports->attach(api);
  reportStatus = 500;
  reports->dartError(QStringLiteral("server down"), {});
  EXPECT_EQ(sent().size(), 1u);

  // After sign-out the post fails inside the call and goes nowhere.
  vtest::runTask(api->forgetAuth());
  now += 60s;
  reports->dartError(QStringLiteral("after sign-out"), {});
  EXPECT_EQ(sent().size(), 1u);

  // A client that is gone takes nothing either.
  api.reset();
  now += 60s;
  reports->dartError(QStringLiteral("no client"), {});
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(reports->reportCount(), 3);
}

TEST_F(CrashReportsTest, NoCredentialInAReport) {
  reports->attach(api);
  const QString token = *api->accessToken;
  reports->dartError(
      QStringLiteral(
          "refused %1 with Authorization: Bearer abc.def-1 at /x?access_token=s3cr3t&page=2")
          .arg(token),
      QStringLiteral("frame with eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJhbm5hIn0.c2ln"));
  auto bodies = sent();
  ASSERT_EQ(bodies.size(), 1u);
  const std::string text = bodies[0].dump();
  EXPECT_EQ(text.find(token.toStdString()), std::string::npos);
  EXPECT_EQ(text.find("abc.def-1"), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("eyJ"), std::string::npos);
  EXPECT_NE(text.find("page=2"), std::string::npos) << "the rest of the text stays";
}

TEST_F(CrashReportsTest, CaughtErrorsCarryTheirTypeAndPlace) {
  reports->attach(api);
  reports->reportError(std::make_exception_ptr(std::logic_error("bad state")),
                       QStringLiteral("chat send"));
  auto bodies = sent();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["message"], "std::logic_error: bad state");
  EXPECT_TRUE(QString::fromStdString(bodies[0]["trace"].get<std::string>())
                  .startsWith(QStringLiteral("caught in chat send\n")));

  // Network failures from the transports are noise.
  now += 60s;
  reports->reportError(
      std::make_exception_ptr(net::HttpError(net::HttpErrorKind::Tls, QStringLiteral("bad cert"))));
  reports->reportError(std::make_exception_ptr(TimeoutError()));
  EXPECT_EQ(reports->reportCount(), 1);
}

TEST(CrashReportTexts, ErrorTextsAndNoise) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;
    bool noise;
  };
  const Case cases[] = {
      {"api error", std::make_exception_ptr(ApiError(500, QStringLiteral("boom"))),
       QStringLiteral("ApiError(500, boom)"), false},
      {"runtime error", std::make_exception_ptr(std::runtime_error("x")),
       QStringLiteral("std::runtime_error: x"), false},
      {"http error",
       std::make_exception_ptr(net::HttpError(net::HttpErrorKind::Refused, QStringLiteral("no"))),
       QStringLiteral("net::HttpError: refused: no"), true},
      {"time-out", std::make_exception_ptr(TimeoutError()), QStringLiteral("TimeoutError: timeout"),
       true},
      {"thrown text", std::make_exception_ptr(QStringLiteral("Connection closed early")),
       QStringLiteral("Connection closed early"), true},
      {"thrown int", std::make_exception_ptr(42), QStringLiteral("unknown exception"), false},
      {"nothing", std::exception_ptr(), QStringLiteral("unknown error"), false},
  };
  for (const Case& c : cases) {
    const QString text = CrashReports::errorText(c.error);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(CrashReports::crashNoise(text), c.noise) << c.name;
  }
  EXPECT_EQ(CrashReports::_cut(std::nullopt, 3), QString());
  EXPECT_EQ(CrashReports::_cut(QStringLiteral("abcdef"), 3), QStringLiteral("abc"));
}

TEST_F(CrashReportsTest, FatalReportsGoOutBeforeReturning) {
  reports->attach(api);
  reports->reportFatal(QStringLiteral("dying on the loop's thread"), QStringLiteral("#0"));
  EXPECT_EQ(reports->postsInFlight(), 0);
  EXPECT_EQ(server.requestCount(), 1u) << "sent without further help of the loop";

  // From another thread the loop's thread posts while the caller waits.
  now += 60s;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    reports->reportFatal(QStringLiteral("dying on a worker"), {});
    returned = true;
  });
  QElapsedTimer t;
  t.start();
  while (!returned && t.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_EQ(messages(sent()), (QStringList{QStringLiteral("dying on the loop's thread"),
                                           QStringLiteral("dying on a worker")}));
}

// The hooks run in a child process, which reports to this test's server
// before it dies.
TEST_F(CrashReportsTest, HooksReportBeforeTheProcessEnds) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  auto dieOf = [this](auto fatal) {
    installErrorReports();
    CrashReports::shared().attach(api);
    fatal();
  };
  EXPECT_DEATH(dieOf([] { qFatal("fatal message %d", 7); }), "fatal message 7");
  // A worker's escaped exception is posted by the loop's thread meanwhile.
  EXPECT_DEATH(dieOf([] {
                 std::thread([] { throw std::runtime_error("escaped a worker"); }).detach();
                 for (;;) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
               }),
               "escaped a worker");
  GTEST_FLAG_SET(death_test_style, style);
  auto bodies = sent();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["message"], "fatal message 7");
  EXPECT_EQ(bodies[1]["message"], "std::runtime_error: escaped a worker");
  EXPECT_FALSE(bodies[1]["trace"].get<std::string>().empty());
}
