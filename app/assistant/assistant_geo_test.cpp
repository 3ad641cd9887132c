// The location upload with a fake platform and a fake clock against the fake
// server: nothing leaves the device while sharing is off, back-offs, zones.

#include "state/assistant_geo.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "api/api_test_fixture.h"
#include "api/assistant_info.h"
#include "api/device_proof.h"
#include "fake_assistant_journal.h"
#include "fake_clock_geo.h"
#include "log_capture.h"
#include "state/assistant_hub.h"

namespace {

using namespace platform;
using vtest::FakeAssistantJournal;
using vtest::FakeClockGeo;
using vtest::runTask;
using J = nlohmann::ordered_json;

class FakeGeo : public GeoPlatform {
 public:
  GeoPerm perm = GeoPerm::granted;
  GeoPerm answer = GeoPerm::granted;  // what the prompt gives
  std::optional<GeoFix> fix = GeoFix{55.75, 37.62, 12.5};
  bool unavailable = false;
  int checks = 0, prompts = 0, positions = 0;

  QCoro::Task<GeoPerm> check() override {
    ++checks;
    if (unavailable) throw GeoUnavailable();
    co_return perm;
  }
  QCoro::Task<GeoPerm> request() override {
    ++prompts;
    perm = answer;
    co_return perm;
  }
  QCoro::Task<std::optional<GeoFix>> current(std::chrono::milliseconds) override {
    ++positions;
    co_return fix;
  }
};

class GeoUpload : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    fake = std::make_unique<FakeAssistantJournal>(*auth);
    clockGeo = std::make_unique<FakeClockGeo>(*auth);
    clockGeo->setZone("Europe/Moscow");
    platform = std::make_shared<FakeGeo>();
    geo = std::make_unique<AssistantGeo>(platform);
    geo->now = [this] { return clock; };
    DeviceProof::serverZone.reset();
  }
  void TearDown() override {
    DeviceProof::serverZone.reset();
    fake->releaseAll();
    clockGeo->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  int count(const char* path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  int uploads() const { return count("/v1/assistant/location"); }
  int clocks() const { return count("/v1/clock/geo"); }
  void after(int seconds) { clock = clock.addSecs(seconds); }
  static AssistantSettings sharing(bool on) { return AssistantSettings(J{{"geo_on", on}}); }

  QDateTime clock = QDateTime(QDate(2026, 3, 5), QTime(9, 0));
  std::shared_ptr<Api> shared;
  std::unique_ptr<FakeAssistantJournal> fake;
  std::unique_ptr<FakeClockGeo> clockGeo;
  std::shared_ptr<FakeGeo> platform;
  std::unique_ptr<AssistantGeo> geo;
};

TEST_F(GeoUpload, WithSharingOffNoPositionLeavesTheDeviceUnlessTheUserAsks) {
  for (const auto& settings : {std::optional<AssistantSettings>(), std::optional(sharing(false)),
                               std::optional(AssistantSettings(J{{"geo_on", "true"}}))}) {
    runTask(geo->sync(shared, settings));
    after(1000);
  }
  EXPECT_FALSE(runTask(geo->maybeSyncClockGeo(shared, false)));
  EXPECT_EQ(uploads() + clocks(), 0);
  EXPECT_EQ(platform->positions + platform->prompts, 0);

  // The user's own zone detection may prompt and send.
  platform->perm = GeoPerm::denied;
  const auto reply = runTask(geo->syncClockGeo(shared, true));
  ASSERT_TRUE(reply);
  EXPECT_EQ(platform->prompts, 1);
  EXPECT_EQ(clocks(), 1);
  EXPECT_EQ(server.requests().back().body, R"({"lat":55.75,"lon":37.62})");
  EXPECT_EQ(DeviceProof::serverZone, QStringLiteral("Europe/Moscow"));
  EXPECT_FALSE(geo->asked());
}

TEST_F(GeoUpload, ABurstMakesOneUploadAndTheBackOffsHold) {
  auto first = geo->sync(shared, sharing(true));
  auto second = geo->sync(shared, sharing(true));
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(uploads(), 1);
  EXPECT_LE(clocks(), 2);

  const J body = J::parse(server.requests()[0].path == "/v1/assistant/location" ? server.requests()[0].body
                                                                                   : server.requests()[1].body);
  EXPECT_EQ(body["accuracy_m"], 13);
  EXPECT_EQ(body["source"], "app");
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                  .match(QString::fromStdString(body["at"].get<std::string>()))
                  .hasMatch());

  const int clocksBefore = clocks();
  after(299);
  runTask(geo->sync(shared, sharing(true)));
  EXPECT_EQ(uploads(), 1);
  EXPECT_EQ(clocks(), clocksBefore);
  after(2);
  runTask(geo->sync(shared, sharing(true)));
  EXPECT_EQ(uploads(), 2);
  EXPECT_EQ(clocks(), clocksBefore);  // the clock is fresh for 900 s
}

TEST_F(GeoUpload, ARefusalRetriesAfterAMinuteWithoutAnotherPrompt) {
  vtest::LogCapture log("velmora.assistant.geo");
  platform->perm = GeoPerm::denied;
  platform->answer = GeoPerm::denied;
  runTask(geo->sync(shared, sharing(true)));
  EXPECT_EQ(platform->prompts, 1);
  EXPECT_TRUE(geo->asked());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().front(), QStringLiteral("assistant_geo: no permission: GeoPerm.denied"));

  after(59);
  EXPECT_FALSE(runTask(geo->maybeSend(shared, sharing(true))));
  const int checks = platform->checks;
  after(2);
  EXPECT_FALSE(runTask(geo->maybeSend(shared, sharing(true))));
  EXPECT_EQ(platform->checks, checks + 1);
  EXPECT_EQ(platform->prompts, 1);

  platform->answer = GeoPerm::granted;
  geo->detach();
  EXPECT_TRUE(runTask(geo->maybeSend(shared, sharing(true))));
  EXPECT_EQ(platform->prompts, 2);
  EXPECT_EQ(uploads(), 1);
}

TEST_F(GeoUpload, AReplysZoneSkipsTheClockCallFor900Seconds) {
  fake->setLocationZone("Asia/Tokyo");
  EXPECT_TRUE(runTask(geo->send(shared, false)));
  EXPECT_EQ(DeviceProof::serverZone, QStringLiteral("Asia/Tokyo"));
  EXPECT_EQ(clocks(), 0);
  EXPECT_EQ(geo->nextClockAt(), clock.addSecs(900));

  fake->setLocationZone(nullptr);
  clockGeo->setZone("");
  after(400);
  EXPECT_TRUE(runTask(geo->send(shared, false)));
  EXPECT_EQ(clocks(), 0);
  after(600);
  EXPECT_TRUE(runTask(geo->send(shared, false)));
  EXPECT_EQ(clocks(), 1);
  EXPECT_EQ(DeviceProof::serverZone, QStringLiteral("Asia/Tokyo"));  // an empty zone changes nothing

  fake->setLocationZone(42);
  clockGeo->setZone(nullptr);
  after(1000);
  EXPECT_TRUE(runTask(geo->send(shared, false)));
  EXPECT_EQ(DeviceProof::serverZone, QStringLiteral("Asia/Tokyo"));
}

TEST_F(GeoUpload, UnusablePositionsAndAMissingFacilityBackOff) {
  vtest::LogCapture log("velmora.assistant.geo");
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const std::optional<GeoFix> bad[] = {std::nullopt, GeoFix{nan, 1, 5}, GeoFix{1, inf, 5}, GeoFix{1, 1, nan},
                                       GeoFix{1, 1, inf}, GeoFix{91, 1, 5}};
  for (const auto& fix : bad) {
    platform->fix = fix;
    EXPECT_FALSE(runTask(geo->maybeSend(shared, sharing(true))));
    EXPECT_EQ(geo->nextSendAt(), clock.addSecs(60));
    after(61);
  }
  EXPECT_EQ(uploads(), 0);

  const size_t lines = log.lines().size();
  platform->unavailable = true;
  EXPECT_FALSE(runTask(geo->maybeSend(shared, sharing(true))));
  EXPECT_FALSE(runTask(geo->syncClockGeo(shared, true)));
  EXPECT_EQ(log.lines().size(), lines);
  EXPECT_EQ(geo->nextClockAt(), clock.addSecs(60));

  platform->unavailable = false;
  platform->fix = GeoFix{1, 1, 0};
  fake->failRoute(FakeAssistantJournal::kLocation, 500);
  after(61);
  EXPECT_FALSE(runTask(geo->maybeSend(shared, sharing(true))));
  EXPECT_EQ(geo->nextSendAt(), clock.addSecs(60));
  EXPECT_TRUE(log.lines().back().startsWith(QStringLiteral("assistant_geo: failed:")));
}

TEST_F(GeoUpload, ABurstOfHubChangesMakesOneUpload) {
  AssistantHub hub(shared);
  GeoWatch watch(*geo, hub, shared);  // nothing loaded yet: sharing counts as off
  const auto info = AssistantInfo::parse(J{{"settings", {{"geo_on", true}}}});
  ASSERT_TRUE(info);
  for (int i = 0; i < 3; ++i) hub.set(info);
  ASSERT_TRUE(vtest::spinUntil([&] { return uploads() == 1 && !geo->busy(); }));
  for (int i = 0; i < 3; ++i) hub.set(info);
  EXPECT_FALSE(geo->busy());
  EXPECT_EQ(uploads(), 1);
}

}  // namespace
