#include "held_route.h"
#include "settings/notifications_page.h"

#include <gtest/gtest.h>

#include "fake_clock_geo.h"
#include "fake_settings.h"
#include "state/assistant_geo.h"
#include "settings/settings_shell.h"
#include "settings_kit/tools_common.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace settings {
namespace {

using namespace std::chrono_literals;
using vtest::FakeSettings;
using vtest::runTask;
using vtest::spinUntil;

// A granted permission and the position the test puts.
class PlacedGeo : public platform::GeoPlatform {
 public:
  std::optional<platform::GeoFix> fix;
  QCoro::Task<platform::GeoPerm> check() override { co_return platform::GeoPerm::granted; }
  QCoro::Task<platform::GeoPerm> request() override { co_return platform::GeoPerm::granted; }
  QCoro::Task<std::optional<platform::GeoFix>> current(std::chrono::milliseconds) override { co_return fix; }
};

class NoticesTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    PageCache::clear();
    fake = std::make_unique<FakeSettings>(*auth, *chats);
    clockGeo = std::make_unique<vtest::FakeClockGeo>(*auth, [this](const std::string& zone) { fake->zoneFromGeo(zone); });
    AssistantGeo::instance().setPlatform(geo);
    fake->setPrefs({{"done", true}, {"card", false}, {"quiet", {{"on", false}, {"from", "22:30"}, {"to", "07:00"}}},
                    {"timezone", "Europe/Moscow"}});
    window = std::make_unique<QWidget>();
    window->resize(900, 1400);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    fake->releaseAll();
    clockGeo->releaseAll();
    server.stop();
    PageCache::clear();
    AssistantGeo::instance().detach();
    AssistantGeo::instance().setPlatform(platform::systemGeoPlatform());
    AppTheme::uninstall();
    AppStateTest::TearDown();
    clockGeo.reset();
    fake.reset();
  }
  // The page of a new session; `polls`: the session polls for notices itself.
  NotificationsPage* open(bool polls = false) {
    AppState& state = makeState();
    state.notifier->polls = polls;
    auto* page = new NotificationsPage(&state, window.get());
    page->resize(800, 1300);
    page->show();
    spinUntil([&] { return page->loaded() && !page->saving(); });
    uitest::settle();
    return page;
  }
  AppRow* row(QWidget* page, const QString& name) { return page->findChild<AppRow*>(name); }
  Json lastPut() {
    const auto all = server.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->method == "PUT") return jsonParse(it->body);
    return Json();
  }
  std::unique_ptr<FakeSettings> fake;
  std::unique_ptr<vtest::FakeClockGeo> clockGeo;
  std::shared_ptr<PlacedGeo> geo = std::make_shared<PlacedGeo>();
  std::unique_ptr<QWidget> window;
};

TEST_F(NoticesTest, EachSwitchSendsOnlyItsChangeAndQuietHoursReachTheDevice) {
  NotificationsPage* page = open();
  ASSERT_TRUE(row(page, "notice-watch"));  // missing key: on
  EXPECT_EQ(row(page, "notice-watch")->rowSwitch()->value(), true);
  EXPECT_EQ(row(page, "notice-card")->rowSwitch()->value(), false);
  EXPECT_FALSE(row(page, "notice-assistant"));  // no key, no assistant info
  runTask(page->put(Json{{"watch", false}}));
  EXPECT_EQ(lastPut(), (Json{{"watch", false}}));
  EXPECT_EQ(fake->prefs()["watch"], false);
  runTask(page->put(Json{{"quiet", {{"on", true}}}}));
  EXPECT_EQ(lastPut(), (Json{{"quiet", {{"on", true}}}}));
  EXPECT_EQ((*page->prefs())["quiet"]["from"], "22:30");  // merged, not replaced
  const QuietHours device = QuietHours::read(*prefs);
  EXPECT_TRUE(device.on);
  EXPECT_EQ(device.from, 22 * 60 + 30);
  EXPECT_EQ(device.to, 7 * 60);
  uitest::settle();
  EXPECT_TRUE(row(page, "notice-quiet-from"));
  // The picker sends only "from".
  page->setTimePicker([](QWidget*, QTime at, QString) -> QCoro::Task<std::optional<QTime>> {
    EXPECT_EQ(at, QTime(22, 30));
    co_return QTime(23, 15);
  });
  uitest::click(row(page, "notice-quiet-from"));
  spinUntil([&] { return lastPut() == Json{{"quiet", {{"from", "23:15"}}}} && !page->saving(); });
  EXPECT_EQ(QuietHours::read(*prefs).from, 23 * 60 + 15);
}

TEST_F(NoticesTest, ARefusedSaveRollsBackAndSaysSo) {
  NotificationsPage* page = open();
  fake->failRoute(FakeSettings::kPutPrefs, 500, "broken", 1);
  fake->holdNextBefore(FakeSettings::kPutPrefs);
  auto saving = page->put(Json{{"done", false}});
  spinUntil([&] { return fake->held(FakeSettings::kPutPrefs) == 1; });
  EXPECT_EQ((*page->prefs())["done"], false);  // shown at once
  fake->release(FakeSettings::kPutPrefs);
  runTask(std::move(saving));
  EXPECT_EQ((*page->prefs())["done"], true);
  ASSERT_TRUE(page->error());
  EXPECT_TRUE(page->error()->startsWith("Не сохранилось. "));
}

// The retry goes with a failed load only: the failure's kind decides, not its words.
TEST_F(NoticesTest, AFailedLoadOffersARetryAndAFailedSaveDoesNot) {
  fake->failRoute(FakeSettings::kGetPrefs, 500, "broken", 1);
  NotificationsPage* page = open();
  ASSERT_TRUE(page->error());
  auto* failed = page->findChild<LoadError*>();
  ASSERT_TRUE(failed);
  uitest::click(failed->retryButton());
  spinUntil([&] { return page->loaded() && !page->error(); });
  EXPECT_FALSE(page->error());
  fake->failRoute(FakeSettings::kPutPrefs, 500, "broken", 1);
  runTask(page->put(Json{{"done", false}}));
  ASSERT_TRUE(page->error());
  uitest::settle();
  EXPECT_FALSE(page->findChild<LoadError*>());
  EXPECT_TRUE(page->findChild<QWidget*>("notice-error"));
}

TEST_F(NoticesTest, ALoadBegunBeforeASaveDoesNotUndoIt) {
  NotificationsPage* page = open();
  // A resume's load answers with the old preferences, late.
  fake->holdNext(FakeSettings::kGetPrefs);
  auto stale = page->load(false);
  spinUntil([&] { return fake->held(FakeSettings::kGetPrefs) == 1; });
  runTask(page->put(Json{{"quiet", {{"on", true}}}}));
  fake->release(FakeSettings::kGetPrefs);
  runTask(std::move(stale));
  EXPECT_EQ((*page->prefs())["quiet"]["on"], true);
  EXPECT_TRUE(QuietHours::read(*prefs).on);
}

TEST_F(NoticesTest, WithoutServerPreferencesTheDeviceKeepsItsOwnQuietHours) {
  fake->setPrefs(nullptr);
  // A session that does not poll shows no notices, so no quiet hours either.
  NotificationsPage* silent = open(/*polls=*/false);
  EXPECT_TRUE(silent->unsupported());
  EXPECT_FALSE(row(silent, "quiet-switch"));
  delete silent;

  NotificationsPage* page = open(/*polls=*/true);
  EXPECT_TRUE(page->unsupported());
  EXPECT_TRUE(page->findChild<QWidget*>("notices-unsupported"));
  EXPECT_FALSE(page->findChild<QWidget*>("notice-test"));
  ASSERT_TRUE(row(page, "quiet-switch"));
  uitest::click(row(page, "quiet-switch"));
  uitest::settle();
  EXPECT_TRUE(QuietHours::read(*prefs).on);
  EXPECT_TRUE(row(page, "quiet-from"));
}

// The page keeps quiet hours in its session's store, the one the session's
// notices are made quiet by; the process's store (the fixture's) is left alone.
TEST_F(NoticesTest, QuietHoursSetOnThePageQuietTheSessionsOwnNotices) {
  fake->setPrefs(nullptr);
  platform::MemoryPrefs own;
  AppState& state = makeState();
  state.prefs = &own;
  state.notifier->polls = true;
  auto* page = new NotificationsPage(&state, window.get());
  page->resize(800, 1300);
  page->show();
  spinUntil([&] { return page->loaded() && !page->saving(); });
  uitest::settle();
  ASSERT_TRUE(row(page, "quiet-switch"));
  uitest::click(row(page, "quiet-switch"));
  EXPECT_TRUE(QuietHours::read(own).on);
  EXPECT_FALSE(prefs->contains(QStringLiteral("quiet_on")));

  std::vector<bool> quiet;
  state.notifier->watcher = [&](const ShownNotice& n) { quiet.push_back(n.quiet); };
  state.notifier->now = [] { return QDateTime(QDate(2026, 3, 1), QTime(23, 30)); };
  runTask(state.notifier->show(QStringLiteral("t"), QStringLiteral("b"), 1, false, std::nullopt));
  EXPECT_EQ(quiet, std::vector<bool>{true});
  Notifier::failure().set(std::nullopt);  // no runner here to take it
  delete page;
}

// Closing the page while its preferences are held aborts the load at the server.
TEST_F(NoticesTest, ClosingThePageAbortsItsLoadAtTheServer) {
  AppState& state = makeState();
  vtest::HeldRoute held(server, "GET", "/v1/notices/prefs");
  auto* page = new NotificationsPage(&state, window.get());
  ASSERT_TRUE(spinUntil([&] { return held.arrived(); }));
  delete page;
  EXPECT_TRUE(spinUntil([&] { return held.hungUp(); }));
}

TEST_F(NoticesTest, QuietTextsAreReadLeniently) {
  struct Case {
    const char* from;
    int mirrored;
  };
  for (const Case& c : {Case{"25:61", 61}, Case{"7:5", 23 * 60}, Case{"07:30", 7 * 60 + 30}, Case{"x", 23 * 60}}) {
    const auto q = NotificationsPage::quietFromPrefs(Json{{"quiet", {{"from", c.from}}}});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->from, c.mirrored) << c.from;
    EXPECT_EQ(q->to, 9 * 60);
  }
  EXPECT_FALSE(NotificationsPage::quietFromPrefs(Json{{"quiet", "on"}}));
}

TEST_F(NoticesTest, TimeZoneLabels) {
  const QString device = NotificationsPage::formatUtcOffset(QDateTime::currentDateTime().offsetFromUtc() / 60) +
                         " · по часам устройства";
  struct Case {
    Json value;
    QString label;
  };
  for (const Case& c : {Case{Json{{"zone", "Europe/Moscow"}, {"offset_min", 180}, {"source", "geo"}},
                             "Europe/Moscow (UTC+03:00) · по геолокации"},
                        Case{Json{{"source", "device"}}, "по часам устройства"},
                        Case{Json{{"label", " Берлин "}}, "Берлин"},
                        Case{Json{{"offset", "UTC-05:30"}}, "UTC-05:30"},
                        Case{Json{{"offset_min", "x"}, {"zone", 5}}, "5"},
                        Case{Json("  "), device}, Case{Json(7), device}, Case{Json::array(), device}}) {
    EXPECT_EQ(NotificationsPage::timezoneLabel(c.value), c.label) << c.value.dump();
  }
  EXPECT_EQ(NotificationsPage::formatUtcOffset(-330), "UTC-05:30");
  EXPECT_EQ(NotificationsPage::formatUtcOffset(0), "UTC+00:00");
}

TEST_F(NoticesTest, TheTestNoticeReloadsEightTimesAndStaysBusy) {
  NotificationsPage* page = open();
  // Each wait between reloads ends at once and notes whether the page is busy.
  struct Waits : core::ManualClock {
    using ManualClock::ManualClock;
    std::function<void()> seen;
    QCoro::Task<> sleep(std::chrono::milliseconds ms) override {
      seen();
      return ManualClock::sleep(ms);
    }
  } clock(QDateTime::currentDateTime());
  std::vector<bool> busy;
  clock.seen = [&] { busy.push_back(page->testing()); };
  page->setClock(clock);
  server.clearRequests();
  uitest::click(page->findChild<QWidget*>("notice-test"));
  spinUntil([&] { return !page->testing(); });
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(8, 2000ms));
  EXPECT_EQ(busy, std::vector<bool>(8, true));
  EXPECT_EQ(fake->testNotices(), 1);
  EXPECT_EQ(server.requestCount("/v1/notices/prefs"), 8u);
  EXPECT_EQ(page->testText(), "Отправлено: уведомление придёт в течение нескольких секунд.");
}

TEST_F(NoticesTest, TimeZoneByPositionOrItsAbsence) {
  NotificationsPage* page = open();
  uitest::click(page->findChild<QWidget*>("detect-clock-geo-button"));
  spinUntil([&] { return page->detectText().has_value(); });
  EXPECT_EQ(page->detectText(), "Не удалось определить геолокацию — проверьте разрешение на доступ к месту.");
  EXPECT_TRUE(clockGeo->puts().empty());
  geo->fix = platform::GeoFix{52.52, 13.4, 30};
  uitest::settle();
  // Past the freshness of the opening's answer, so the reload asks the server.
  core::ManualClock later(QDateTime::currentDateTime().addSecs(11));
  page->setClock(later);
  uitest::click(page->findChild<QWidget*>("detect-clock-geo-button"));
  spinUntil([&] { return page->detectText() == "Часовой пояс обновлён по геолокации."; });
  ASSERT_EQ(clockGeo->puts().size(), 1u);
  EXPECT_EQ(clockGeo->puts()[0]["lat"], 52.52);
  EXPECT_EQ(NotificationsPage::timezoneLabel((*page->prefs())["timezone"]), "Europe/Berlin (UTC+01:00) · по геолокации");
}

}  // namespace
}  // namespace settings
