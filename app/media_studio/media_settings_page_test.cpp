#include "media_studio/media_settings_page.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "held_route.h"
#include "media_studio/media_accounts_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

class MediaSettingsPagePeer {
 public:
  static std::optional<double> parse(const QString& t) { return MediaSettingsPage::_parse(t); }
  static QString plain(const Json& v) { return MediaSettingsPage::_plain(v); }
  static QString summary(const MediaSubscriptionStatus& s) { return MediaSettingsPage::_subSummary(s); }
  static QString subtitle(const MediaSubscriptionStatus& s) { return MediaSettingsPage::_subSubtitle(s); }
  static QString icon(const MediaSubscriptionStatus& s) { return MediaSettingsPage::_subIcon(s); }
  static QString label(const MediaMode& m, const QString& choice) { return MediaSettingsPage::_modelLabel(m, choice); }
};

namespace {

using vtest::FakeJson;
using vtest::FakeMedia;
using vtest::FakeMediaAccounts;
using Peer = MediaSettingsPagePeer;

TEST(MediaSettingsTexts, AmountsAsFieldTextsAndTyped) {
  EXPECT_EQ(Peer::plain(Json(1)), "1");
  EXPECT_EQ(Peer::plain(Json(20)), "20");
  EXPECT_EQ(Peer::plain(Json(20.0)), "20");
  EXPECT_EQ(Peer::plain(Json(2.5)), "2,5");
  EXPECT_EQ(Peer::plain(Json(0.1)), "0,1");
  EXPECT_EQ(Peer::plain(Json("2")), "");
  const std::vector<std::pair<QString, std::optional<double>>> typed = {
      {"$3,5", 3.5}, {" 2 ", 2.0}, {"0", 0.0}, {"$", std::nullopt}, {"", std::nullopt},
      {"abc", std::nullopt}, {"3,5,1", std::nullopt}, {"-1", -1.0}, {"inf", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& [text, want] : typed) EXPECT_EQ(Peer::parse(text), want) << text.toStdString();
}

MediaSubscriptionStatus sub(bool photo, bool video, bool audio, bool zdr = false, QString id = "x") {
  MediaSubscriptionStatus s;
  s.id = id;
  s.connected = true;
  s.photoSub = photo;
  s.videoSub = video;
  s.audioSub = audio;
  s.zdrActive = zdr;
  return s;
}

TEST(MediaSettingsTexts, SubscriptionRows) {
  struct Case {
    const char* name;
    MediaSubscriptionStatus s;
    QString summary, subtitle, icon;
  };
  MediaSubscriptionStatus off;
  off.id = "grok";
  MediaSubscriptionStatus noted = sub(true, false, true);
  noted.photoNote = "Картинки";
  noted.audioNote = "Песни до 2 мин";
  MediaSubscriptionStatus team = sub(true, false, false, true, "grok");
  team.teamZdr = true;
  team.audioNote = "Звук отдельно";
  const std::vector<Case> cases = {
      {"not connected", off, "Не подключено", "Подключите аккаунт в «Настройки → Модели»", "sparkles"},
      {"all three", sub(true, true, true), "Фото · Видео · Звук (без доплаты)", "Фото, видео 1–15 с и звук без доплаты",
       "film"},
      {"photo and video", sub(true, true, false), "Фото + Видео (без доплаты)",
       "Фото и видео 1–15 с со звуком + продление без доплаты", "film"},
      {"no photo", sub(false, false, false), "Чат → студии", "", "sparkles"},
      {"photo only", sub(true, false, false), "Фото (без доплаты)", "", "image"},
      {"photo, zdr", sub(true, false, false, true), "Фото (без доплаты) · Видео ждёт ZDR", "", "image"},
      {"photo and sound, zdr", sub(true, false, true, true), "Фото · Звук (без доплаты) · Видео ждёт ZDR", "", "image"},
      {"sound only", sub(false, false, true), "Звук (без доплаты)", "", "music"},
      {"notes", noted, "Фото · Звук (без доплаты)", "Картинки · Песни до 2 мин", "image"},
      {"grok zdr", sub(true, true, false, true, "grok"), "Фото + Видео (без доплаты)",
       "Включён /privacy (ZDR) — нажмите, чтобы выключить для видео без доплаты", "film"},
      {"grok team zdr", team, "Фото (без доплаты) · Видео ждёт ZDR",
       "Командный ZDR ограничивает генерацию видео · Звук отдельно", "image"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Peer::summary(c.s), c.summary) << c.name;
    EXPECT_EQ(Peer::subtitle(c.s), c.subtitle) << c.name;
    EXPECT_EQ(Peer::icon(c.s), c.icon) << c.name;
  }
}

TEST(MediaSettingsTexts, DefaultModelLabel) {
  const MediaMode mode = MediaMode::fromJson(Json::parse(R"({"id": "image.create", "kind": "image", "models": [
      {"id": "a", "title": "Альфа", "ready": false}, {"id": "b", "title": "Бета", "ready": true}]})"));
  EXPECT_EQ(Peer::label(mode, "a"), "Альфа");
  EXPECT_EQ(Peer::label(mode, "gone"), "Авто (Бета)");
  EXPECT_EQ(Peer::label(mode, "auto"), "Авто (Бета)");
  const MediaMode none = MediaMode::fromJson(Json::parse(R"({"id": "video.text", "kind": "video", "models": [
      {"id": "a", "title": "Альфа", "ready": false}]})"));
  EXPECT_EQ(Peer::label(none, "auto"), "Авто");
  const MediaMode other = MediaMode::fromJson(Json::parse(R"({"id": "x.y", "kind": "text", "models": [
      {"id": "b", "title": "Бета"}]})"));
  EXPECT_EQ(Peer::label(other, "auto"), "Авто");
}

class MediaSettingsPageTest : public MediaAccountsTest {
 protected:
  void SetUp() override {
    MediaAccountsTest::SetUp();
    accounts->seedDemo();
  }
  void TearDown() override {
    dismissModals();
    delete page;
    uitest::settle();
    stopFakes();
  }

  MediaSettingsPage* open() {
    page = new MediaSettingsPage(api, &window, clock);
    page->resize(800, 760);
    page->show();
    EXPECT_TRUE(eventually([&] { return page->settings() || page->error(); }));
    uitest::settle();
    return page;
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    return page->findChild<W*>(name);
  }
  AppTextField* field(const char* name) const { return find<AppTextField>(QString::fromLatin1(name)); }
  size_t saves() const { return media->bodies(FakeMedia::kSaveSettings).size(); }
  FakeJson lastSave() const { return media->bodies(FakeMedia::kSaveSettings).back(); }
  void type(const char* name, const QString& text) { retype(field(name), text); }

  core::ManualClock clock;
  QPointer<MediaSettingsPage> page;
};

TEST_F(MediaSettingsPageTest, ShowsTheSettingsSpendingTasksAndSubscriptions) {
  open();
  EXPECT_EQ(field("media-auto-usd")->text(), "1");
  EXPECT_EQ(field("media-day-usd")->text(), "20");
  ASSERT_TRUE(find("media-spent"));
  ASSERT_TRUE(find("media-default-image.create"));
  ASSERT_TRUE(find("media-default-audio.song"));
  EXPECT_TRUE(find("media-sub-gemini"));
  EXPECT_TRUE(find("media-sub-claude"));
  // Grok's ZDR is on and may be switched: the button stands for the value.
  auto* zdr = find<AppButton>("media-grok-zdr-off");
  ASSERT_TRUE(zdr);
  EXPECT_EQ(zdr->label(), "Снять ZDR");
  EXPECT_FALSE(find<KitLabel>("media-settings-error")->isVisible());
  EXPECT_FALSE(find<KitLabel>("media-settings-saving")->isVisible());
}

TEST_F(MediaSettingsPageTest, AmountsSentAsTextsFillTheFields) {
  // The fake keeps what it is given: amounts as texts, one that is no number.
  vtest::runTask(api->call("PUT", "/v1/media/settings",
                           Json{{"auto_usd", "2.5"}, {"day_usd", "много"}, {"defaults", "x"}}));
  open();
  ASSERT_TRUE(page->settings());
  EXPECT_EQ(field("media-auto-usd")->text(), "2,5");
  EXPECT_EQ(field("media-day-usd")->text(), "20");
  EXPECT_TRUE(find("media-default-image.create"));
}

TEST_F(MediaSettingsPageTest, TypedAmountIsSavedAfterTheDelayOfTheLastValidKeystroke) {
  open();
  type("media-day-usd", "$3,5");
  clock.advance(MediaSettingsPage::kSaveDelayMs - 1);
  uitest::settle();
  EXPECT_EQ(saves(), 0u);
  EXPECT_TRUE(page->savePending());
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return saves() == 1 && !page->saving(); }));
  EXPECT_EQ(lastSave()["day_usd"], 3.5);
  EXPECT_EQ(lastSave()["auto_usd"], 1);
  // Letters, a negative amount and an empty field change nothing.
  for (const char* text : {"abc", "-2", ""}) {
    type("media-auto-usd", text);
    clock.advance(5000);
  }
  uitest::settle();
  EXPECT_FALSE(page->savePending());
  EXPECT_EQ(saves(), 1u);
  EXPECT_EQ(page->settings()->autoUsd, 1);
  type("media-auto-usd", "0");
  clock.advance(MediaSettingsPage::kSaveDelayMs);
  ASSERT_TRUE(eventually([&] { return saves() == 2; }));
  EXPECT_EQ(lastSave()["auto_usd"], 0);
}

TEST_F(MediaSettingsPageTest, ClosingThePageSendsThePendingSave) {
  open();
  type("media-day-usd", "42");
  EXPECT_TRUE(page->savePending());
  delete page;
  ASSERT_TRUE(eventually([&] { return saves() == 1; }));
  EXPECT_EQ(lastSave()["day_usd"], 42);
  // Nothing fires later for the page that went.
  clock.advance(5000);
  uitest::settle();
  EXPECT_EQ(saves(), 1u);
}

TEST_F(MediaSettingsPageTest, ALateAnswerDoesNotUndoANewerAmount) {
  open();
  media->holdNext(FakeMedia::kSaveSettings);
  type("media-day-usd", "5");
  clock.advance(MediaSettingsPage::kSaveDelayMs);
  ASSERT_TRUE(eventually([&] { return media->held(FakeMedia::kSaveSettings) == 1; }));
  type("media-day-usd", "6");
  media->release(FakeMedia::kSaveSettings);
  ASSERT_TRUE(eventually([&] { return !page->saving(); }));
  EXPECT_EQ(page->settings()->dayUsd, 6);
  clock.advance(MediaSettingsPage::kSaveDelayMs);
  ASSERT_TRUE(eventually([&] { return saves() == 2 && !page->saving(); }));
  EXPECT_EQ(lastSave()["day_usd"], 6);
  EXPECT_EQ(page->settings()->dayUsd, 6);
}

TEST_F(MediaSettingsPageTest, SwitchSavesAtOnceAndALaterSuccessClearsTheErrorLine) {
  open();
  media->failRoute(FakeMedia::kSaveSettings, 500, "boom", 1);
  uitest::click(find("media-prefer"));
  ASSERT_TRUE(eventually([&] { return page->error().has_value() && !page->saving(); }));
  EXPECT_TRUE(page->error()->startsWith("Не сохранилось. ")) << page->error()->toStdString();
  EXPECT_FALSE(page->settings()->preferSubscriptions);
  uitest::settle();
  auto* line = find<KitLabel>("media-settings-error");
  EXPECT_TRUE(line->isVisible());
  uitest::click(find("media-prefer"));
  ASSERT_TRUE(eventually([&] { return saves() == 1 && !page->saving(); }));
  EXPECT_EQ(lastSave()["prefer_subscriptions"], true);
  EXPECT_FALSE(page->error());
  uitest::settle();
  EXPECT_FALSE(line->isVisible());
}

TEST_F(MediaSettingsPageTest, DefaultModelSheet) {
  open();
  uitest::click(find("media-default-image.create"));
  AppModalHost* host = uitest::openModal(window);
  ASSERT_TRUE(host);
  // The stored choice is "auto": choosing it again sends nothing.
  QWidget* autoRow = host->findChild<QWidget*>("media-default-image.create-auto");
  ASSERT_TRUE(autoRow);
  EXPECT_TRUE(autoRow->findChild<QWidget*>("media-default-check"));
  uitest::click(autoRow);
  ASSERT_TRUE(eventually([&] { return !uitest::openModal(window); }));
  uitest::settle();
  EXPECT_EQ(saves(), 0u);

  const MediaMode mode = *page->catalog()->mode("image.create");
  const auto ready = std::find_if(mode.models.begin(), mode.models.end(), [](const MediaModel& m) { return m.ready; });
  const auto idle = std::find_if(mode.models.begin(), mode.models.end(), [](const MediaModel& m) { return !m.ready; });
  ASSERT_NE(ready, mode.models.end());
  uitest::click(find("media-default-image.create"));
  host = uitest::openModal(window);
  ASSERT_TRUE(host);
  if (idle != mode.models.end()) {
    // A model that is not ready takes no tap.
    uitest::click(host->findChild<QWidget*>("media-default-image.create-" + idle->id));
    uitest::settle();
    EXPECT_TRUE(uitest::openModal(window));
  }
  uitest::click(host->findChild<QWidget*>("media-default-image.create-" + ready->id));
  ASSERT_TRUE(eventually([&] { return saves() == 1 && !page->saving(); }));
  EXPECT_EQ(lastSave()["defaults"]["image.create"], ready->id.toStdString());

  // Back to "Авто": stored as such.
  uitest::settle();
  uitest::click(find("media-default-image.create"));
  host = uitest::openModal(window);
  ASSERT_TRUE(host);
  uitest::click(host->findChild<QWidget*>("media-default-image.create-auto"));
  ASSERT_TRUE(eventually([&] { return saves() == 2; }));
  EXPECT_EQ(lastSave()["defaults"]["image.create"], "auto");
}

TEST_F(MediaSettingsPageTest, GrokActionTurnsZdrOffAndReloads) {
  open();
  uitest::click(find("media-grok-zdr-off"));
  ASSERT_TRUE(eventually([&] { return !page->zdrBusy(); }));
  uitest::settle();
  ASSERT_EQ(accounts->bodies(FakeMediaAccounts::kPrivacy).size(), 1u);
  EXPECT_EQ(accounts->bodies(FakeMediaAccounts::kPrivacy)[0], (FakeJson{{"opt_out", false}}));
  EXPECT_FALSE(find("media-grok-zdr-off"));
  const auto& subs = page->catalog()->subscriptions;
  const auto grok = std::find_if(subs.begin(), subs.end(), [](const auto& s) { return s.id == "grok"; });
  ASSERT_NE(grok, subs.end());
  EXPECT_FALSE(grok->zdrActive);

  // A failed switch says so; the page keeps what it showed.
  media->setCatalogue(FakeMedia::demoCatalogue());
  delete page;
  open();
  accounts->failRoute(FakeMediaAccounts::kPrivacy, 403, "forbidden", 1);
  uitest::click(find("media-grok-zdr-off"));
  ASSERT_TRUE(eventually([&] { return !page->zdrBusy() && page->error(); }));
  EXPECT_TRUE(page->error()->startsWith("Не удалось снять ZDR. ")) << page->error()->toStdString();
  EXPECT_TRUE(page->settings());
}

TEST_F(MediaSettingsPageTest, GrokWithoutToggleShowsItsValueAndNoButton) {
  FakeJson catalogue = FakeMedia::demoCatalogue();
  for (FakeJson& s : catalogue["subscriptions"])
    if (s["id"] == "grok") s["privacy"]["can_toggle"] = false;
  media->setCatalogue(catalogue);
  open();
  EXPECT_FALSE(find("media-grok-zdr-off"));
  EXPECT_TRUE(find("media-sub-grok"));
}

TEST_F(MediaSettingsPageTest, FirstLoadFailsThenRetries) {
  media->failRoute(FakeMedia::kSettings, 500, "boom", 1);
  open();
  EXPECT_FALSE(page->settings());
  auto* failed = find<KitLabel>("media-settings-failed");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->isVisible());
  EXPECT_FALSE(failed->text().isEmpty());
  EXPECT_FALSE(find("media-settings")->isVisible());
  uitest::click(find("media-settings-retry"));
  ASSERT_TRUE(eventually([&] { return page->settings().has_value(); }));
  uitest::settle();
  EXPECT_TRUE(find("media-settings")->isVisible());
  EXPECT_FALSE(page->error());
}

TEST_F(MediaSettingsPageTest, WithoutTheCatalogueTheTaskAndSubscriptionSectionsAreLeftOut) {
  media->failRoute(FakeMedia::kModes, 404, "not_found");
  open();
  ASSERT_TRUE(page->settings());
  EXPECT_FALSE(page->catalog());
  EXPECT_FALSE(find("media-default-image.create"));
  EXPECT_FALSE(find("media-sub-grok"));
  EXPECT_TRUE(find("media-spent"));
}

// Closing the page while its settings are held aborts the load at the server.
TEST_F(MediaSettingsPageTest, ClosingThePageAbortsItsLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/media/settings");
  page = new MediaSettingsPage(api, &window, clock);
  page->show();
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  delete page;
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  uitest::settle();
  EXPECT_EQ(server.requestCount("/v1/media/settings"), 1u);
}

}  // namespace
