// The journal's load and the activity and self-check pages' states against
// the fake server: 404 and hostile answers, stale periods, repairs.

#include <gtest/gtest.h>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "assistant/activity_journal.h"
#include "assistant/activity_model.h"
#include "assistant/doctor_model.h"
#include "fake_assistant_journal.h"
#include "log_capture.h"

namespace {

using namespace assistant;
using vtest::FakeAssistantJournal;
using vtest::runTask;
using vtest::spinUntil;
using J = nlohmann::ordered_json;

class AssistantPages : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    fake = std::make_unique<FakeAssistantJournal>(*auth);
  }
  void TearDown() override {
    fake->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  int countOf(const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<FakeAssistantJournal> fake;
};

TEST_F(AssistantPages, JournalLoadsAndReadsOddAnswersAsNone) {
  auto month = runTask(loadActivity(shared, 30));
  ASSERT_TRUE(month);
  EXPECT_EQ(server.requests().back().query, "days=30");
  EXPECT_EQ(month->feed.size(), 12u);
  EXPECT_GT(month->summary.tokens(), 1000000);

  for (const char* body : {"[1,2]", "\"журнал\"", "", "null"}) {
    fake->answerWith(FakeAssistantJournal::kJournal, 200, body);
    EXPECT_FALSE(runTask(loadActivity(shared, 7))) << body;
  }
  fake->answerWith(FakeAssistantJournal::kJournal, 404, R"({"detail":"not_found"})");
  EXPECT_FALSE(runTask(loadActivity(shared, 7)));
  fake->answerWith(FakeAssistantJournal::kJournal, 500, R"({"detail":"boom"})");
  EXPECT_THROW(runTask(loadActivity(shared, 7)), ApiError);
}

TEST_F(AssistantPages, ActivityShowsAFailureAndKeepsTheJournalOnAFailedReload) {
  fake->answerWith(FakeAssistantJournal::kJournal, 200, R"({"summary":{"tasks":{"total":"3"}}})");
  ActivityModel first(shared);
  first.load();
  ASSERT_TRUE(spinUntil([&] { return !first.loading(); }));
  EXPECT_FALSE(first.journal());
  EXPECT_EQ(first.error(), QString::fromUtf8("Не загрузилось. Проверьте связь и попробуйте ещё раз."));

  fake->answerWith(FakeAssistantJournal::kJournal, 200, FakeAssistantJournal::seededJournal(7, "2026-03-05").dump());
  first.load();
  ASSERT_TRUE(spinUntil([&] { return !first.loading(); }));
  ASSERT_TRUE(first.journal());
  EXPECT_FALSE(first.error());
  EXPECT_EQ(first.journal()->feed.size(), 3u);

  fake->failRoute(FakeAssistantJournal::kJournal, 500);
  first.choose(30);
  EXPECT_TRUE(first.loading());
  ASSERT_TRUE(spinUntil([&] { return !first.loading(); }));
  EXPECT_TRUE(first.error());
  ASSERT_TRUE(first.journal());
  EXPECT_EQ(first.journal()->feed.size(), 3u);
  EXPECT_EQ(first.days(), 30);

  const int before = countOf("/v1/assistant/journal");
  first.choose(30);
  EXPECT_FALSE(first.loading());
  EXPECT_EQ(countOf("/v1/assistant/journal"), before);
}

TEST_F(AssistantPages, AResultForAPeriodNoLongerChosenIsDropped) {
  vtest::LogCapture log("velmora.assistant");
  ActivityModel model(shared);
  fake->holdNext(FakeAssistantJournal::kJournal);
  model.load();
  ASSERT_TRUE(spinUntil([&] { return fake->held(FakeAssistantJournal::kJournal) == 1; }));
  model.choose(30);
  ASSERT_TRUE(spinUntil([&] { return !model.loading(); }));
  EXPECT_EQ(model.journal()->feed.size(), 12u);
  fake->release(FakeAssistantJournal::kJournal);
  ASSERT_TRUE(spinUntil([&] { return !log.lines().empty(); }));
  EXPECT_EQ(model.journal()->feed.size(), 12u);
  EXPECT_EQ(model.days(), 30);
}

TEST_F(AssistantPages, ActivityWithoutAJournalIsMissing) {
  fake->answerWith(FakeAssistantJournal::kJournal, 404, R"({"detail":"not_found"})");
  ActivityModel model(shared);
  model.load();
  ASSERT_TRUE(spinUntil([&] { return !model.loading(); }));
  EXPECT_TRUE(model.missing());
  EXPECT_FALSE(model.error());
}

TEST_F(AssistantPages, DoctorChecksRepairsOneAndAllAndReloadsTheHub) {
  int reloads = 0;
  DoctorModel doctor(shared, [&] { ++reloads; });
  doctor.check();
  ASSERT_TRUE(spinUntil([&] { return !doctor.loading(); }));
  ASSERT_TRUE(doctor.report());
  EXPECT_EQ(doctor.report()->problems(), 1);
  EXPECT_TRUE(doctor.report()->fixable());
  EXPECT_EQ(doctorUsageText(*doctor.report()),
            QString::fromUtf8("За 7 дней: обращений к моделям 42, токенов 15000, около $0.37"));

  doctor.fix(QStringList{QStringLiteral("google_refresh")});
  EXPECT_TRUE(doctor.fixing());
  ASSERT_TRUE(spinUntil([&] { return !doctor.fixing(); }));
  EXPECT_EQ(doctor.done(), QStringList{QString::fromUtf8("Исправлено: Доступ к Google")});
  EXPECT_EQ(doctor.report()->problems(), 0);
  EXPECT_EQ(doctor.report()->warnings(), 1);
  EXPECT_EQ(reloads, 1);

  doctor.fix();
  ASSERT_TRUE(spinUntil([&] { return !doctor.fixing(); }));
  EXPECT_FALSE(doctor.report()->fixable());
  EXPECT_EQ(reloads, 2);
  const auto asked = fake->fixRequests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], J::array({"google_refresh"}));
  EXPECT_EQ(asked[1], J::array());
  EXPECT_TRUE(server.requests().back().body.empty());

  // A later check keeps what the repair did.
  doctor.check();
  ASSERT_TRUE(spinUntil([&] { return !doctor.loading(); }));
  EXPECT_EQ(doctor.done().size(), 1);
}

TEST_F(AssistantPages, DoctorFailuresKeepTheReportAnd404MeansNotOffered) {
  int reloads = 0;
  DoctorModel doctor(shared, [&] { ++reloads; });
  doctor.check();
  ASSERT_TRUE(spinUntil([&] { return !doctor.loading(); }));

  fake->failRoute(FakeAssistantJournal::kDoctorFix, 500);
  doctor.fix();
  ASSERT_TRUE(spinUntil([&] { return !doctor.fixing(); }));
  EXPECT_EQ(doctor.error(), QString::fromUtf8("Не получилось починить. Попробуйте ещё раз."));
  EXPECT_TRUE(doctor.report());
  EXPECT_EQ(reloads, 0);

  fake->failRoute(FakeAssistantJournal::kDoctor, 503);
  doctor.check();
  EXPECT_FALSE(doctor.error());
  ASSERT_TRUE(spinUntil([&] { return !doctor.loading(); }));
  EXPECT_EQ(doctor.error(), QString::fromUtf8("Не удалось проверить. Проверьте связь и попробуйте ещё раз."));
  EXPECT_TRUE(doctor.report());

  fake->failRoute(FakeAssistantJournal::kDoctor, 404);
  DoctorModel absent(shared, {});
  absent.check();
  ASSERT_TRUE(spinUntil([&] { return !absent.loading(); }));
  EXPECT_TRUE(absent.missing());
  EXPECT_FALSE(absent.error());
  EXPECT_FALSE(absent.report());
}

TEST_F(AssistantPages, AnOutcomeAfterThePageWentIsDropped) {
  vtest::LogCapture log("velmora.assistant");
  fake->holdNext(FakeAssistantJournal::kDoctor);
  auto doctor = std::make_unique<DoctorModel>(shared, [] { FAIL() << "no reload"; });
  int changes = 0;
  QObject::connect(doctor.get(), &DoctorModel::changed, [&] { ++changes; });
  doctor->check();
  ASSERT_TRUE(spinUntil([&] { return fake->held(FakeAssistantJournal::kDoctor) == 1; }));
  doctor.reset();
  fake->release(FakeAssistantJournal::kDoctor);
  ASSERT_TRUE(spinUntil([&] { return !log.lines().empty(); }));
  EXPECT_EQ(changes, 1);
}

}  // namespace
