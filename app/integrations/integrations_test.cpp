#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QScrollArea>
#include <QTest>

#include "api/tools_api.h"
#include "fake_integrations.h"
#include "fake_reply.h"
#include "integrations/integrations_apple.h"
#include "integrations/integrations_card.h"
#include "integrations/integrations_legacy.h"
#include "integrations/integrations_page.h"
#include "platform/hand_out.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using integrations::IntegrationPage;
using integrations::IntegrationsPage;
using vtest::FakeJson;
using vtest::runTask;

TEST(IntegrationsCalls, PatchSendsOnlyGivenKeysInFixedOrder) {
  using C = IntegrationsApi::Changes;
  struct Case {
    const char* name;
    C changes;
    std::string body;
  };
  C all;
  all.filterLabel = QStringLiteral("");
  all.mailFilter = QStringLiteral("inbox");
  all.labels = true;
  all.drafts = false;
  all.dailyLimit = 500;
  all.read = QStringLiteral("ask");
  all.enabled = true;
  C off;
  off.enabled = false;
  C filter;
  filter.mailFilter = QStringLiteral("without_label");
  filter.filterLabel = QStringLiteral("");
  const Case cases[] = {
      {"enabled alone", off, R"({"enabled":false})"},
      {"filter with empty label", filter, R"({"mail_filter":"without_label","filter_label":""})"},
      {"every key", all,
       R"({"enabled":true,"read":"ask","daily_limit":500,"drafts":false,"labels":true,"mail_filter":"inbox","filter_label":""})"},
      {"nothing", C{}, "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntegrationsApi::_patchBody(c.changes).dump(), c.body) << c.name;
}

TEST(IntegrationsCalls, ListsKeepOnlyMaps) {
  EXPECT_EQ(IntegrationsApi::_mapsOf(Json()).dump(), "[]");
  EXPECT_EQ(IntegrationsApi::_mapsOf(Json::parse(R"([1,{"a":1},"x",null])")).dump(), R"([{"a":1}])");
  EXPECT_EQ(IntegrationsApi::_mapsOf(Json::parse(R"({"a":1})")).dump(), "[]");
}

TEST(IntegrationsText, StatusWords) {
  using settings::Tone;
  const std::pair<const char*, integrations::StatusLabel> cases[] = {
      {"connected", {"Подключено", Tone::ok}},       {"needs_key", {"Нужен ключ", Tone::warn}},
      {"waiting", {"Ждём Start", Tone::warn}},        {"reauth", {"Подключить снова", Tone::danger}},
      {"off", {"Выключено", Tone::neutral}},          {"unconfigured", {"Не настроено на сервере", Tone::neutral}},
      {"soon", {"Скоро", Tone::neutral}},             {"not_connected", {"Не подключено", Tone::neutral}},
      {"whatever", {"Не подключено", Tone::neutral}}, {"", {"Не подключено", Tone::neutral}},
  };
  for (const auto& [word, want] : cases) {
    const auto got = integrations::integrationStatus(QString::fromUtf8(word));
    EXPECT_EQ(got.label, want.label) << word;
    EXPECT_EQ(got.tone, want.tone) << word;
  }
}

TEST(IntegrationsText, GridShapeAcross520) {
  const std::tuple<int, int, int> cases[] = {{520, 3, 166}, {519, 2, 254}, {860, 3, 280}, {0, 2, 0}, {5, 2, 0}};
  for (const auto& [width, columns, card] : cases) {
    const auto shape = integrations::gridShape(width);
    EXPECT_EQ(shape.columns, columns) << width;
    EXPECT_EQ(shape.cardWidth, card) << width;
  }
}

// The card's height comes from its parts: head, subtitle lines, the status
// element below them, at least 96; it follows the text scale, and so does the grid.
TEST(IntegrationsCard, HeightFollowsSubtitleLinesAndTextScale) {
  const QString longText = QStringLiteral("Письма, события и файлы, которые агент может читать и менять");
  struct Case {
    const char* name;
    QString subtitle;
    int narrow, wide;  // lines at 166 and at 1000
  };
  const Case cases[] = {{"none", QString(), 0, 0},
                        {"short", QStringLiteral("Почта"), 1, 1},
                        {"long", longText, 2, 1},
                        {"forced break", QStringLiteral("А\nБ"), 2, 2}};
  for (const Case& c : cases) {
    integrations::IntegrationCard card(
        Json{{"id", "x"}, {"title", "Сервис"}, {"subtitle", c.subtitle.toStdString()}, {"status", "not_connected"}}, [] {});
    EXPECT_EQ(card.subtitleLines(166), c.narrow) << c.name;
    EXPECT_EQ(card.subtitleLines(1000), c.wide) << c.name;
    card.show();
    for (int width : {166, 1000}) {
      card.resize(width, card.heightForWidth(width));
      auto* state = card.findChild<AppButton*>();
      ASSERT_TRUE(state) << c.name;
      EXPECT_GE(card.height(), 96) << c.name;
      EXPECT_LE(state->geometry().bottom() + 1, card.height() - 12) << c.name << width;
      EXPECT_GE(state->y(), 12 + 26 + 10) << c.name << width;
    }
  }
  integrations::IntegrationCard one(Json{{"id", "x"}, {"title", "Т"}, {"subtitle", longText.toStdString()}}, [] {});
  EXPECT_EQ(one.heightForWidth(166) - one.heightForWidth(1000),
            int(std::ceil(lineHeightOf(AppText::caption()))));

  QWidget window;
  auto* grid = new integrations::IntegrationGrid(
      {new integrations::IntegrationCard(Json{{"id", "a"}, {"title", "А"}, {"subtitle", longText.toStdString()}}, [] {})},
      &window);
  grid->resize(520, grid->heightForWidth(520));
  window.show();
  const int before = grid->heightForWidth(520);
  AppTextScale::instance().setValue(1.5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int scaled = grid->heightForWidth(520);
  AppTextScale::instance().setValue(1.0);
  EXPECT_GT(scaled, before);
  EXPECT_EQ(grid->cards().front()->height(), scaled);
}

TEST(IntegrationsText, LimitFilterAndAddresses) {
  const std::pair<const char*, std::optional<int>> limits[] = {
      {" 500 ", 500}, {"1", 1}, {"0", std::nullopt}, {"501", std::nullopt}, {"", std::nullopt},
      {"-1", std::nullopt}, {"1e3", std::nullopt}, {"20 писем", std::nullopt}};
  for (const auto& [typed, want] : limits) EXPECT_EQ(integrations::parseLimit(QString::fromUtf8(typed)), want) << typed;
  EXPECT_EQ(integrations::filterTitle("inbox", "x"), "Только входящие");
  EXPECT_EQ(integrations::filterTitle("without_label", ""), "Все письма");
  EXPECT_EQ(integrations::filterTitle("without_label", "Счета"), "Без ярлыка «Счета»");
  EXPECT_EQ(integrations::filterTitle("odd", ""), "Все письма");
  const std::pair<const char*, bool> urls[] = {
      {"https://accounts.example/o?x=1", true}, {"http://127.0.0.1:8080/fake", true}, {"HTTPS://A.EXAMPLE", true},
      {"ftp://files.example/x", false},         {"javascript:alert(1)", false},       {"file:///etc/passwd", false},
      {"https://", false},                      {"", false},                          {"accounts.example", false}};
  for (const auto& [url, ok] : urls) EXPECT_EQ(integrations::webAddress(QString::fromUtf8(url)), ok) << url;
}

TEST(IntegrationsText, LogTimeInLocalTime) {
  const QByteArray tz = qgetenv("TZ");
  qputenv("TZ", "Asia/Kolkata");
  tzset();
  EXPECT_EQ(integrations::logTime("2027-03-07T03:35:00Z"), "07.03 09:05");
  EXPECT_EQ(integrations::logTime("2027-12-31T20:00:00.250Z"), "01.01 01:30");
  EXPECT_EQ(integrations::logTime("2027-03-07T09:05:00+05:30"), "07.03 09:05");
  EXPECT_EQ(integrations::logTime(""), std::nullopt);
  EXPECT_EQ(integrations::logTime("вчера"), std::nullopt);
  if (tz.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", tz);
  tzset();
}

TEST(IntegrationJournal, ActionsAndFailuresInWords) {
  const std::pair<const char*, const char*> actions[] = {
      {"gmail.search", "Поиск писем"}, {"calendar.create", "Новое событие"}, {"tinyfish.fetch", "tinyfish.fetch"}};
  for (const auto& [id, text] : actions) EXPECT_EQ(integrations::journalAction(id), QString::fromUtf8(text)) << id;
  const std::pair<const char*, const char*> failures[] = {
      {"rate_limited", "Слишком много запросов"}, {"needs_confirm", "Ждёт подтверждения"}, {"", "Ошибка"}, {"E_WHAT", "Ошибка"}};
  for (const auto& [code, text] : failures) EXPECT_EQ(integrations::journalFailure(code), QString::fromUtf8(text)) << code;
}

class IntegrationsTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    fake = std::make_unique<vtest::FakeIntegrations>(server, *auth);
    vtest::seedDemoIntegrations(*fake);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    desktop.openExternal = [this](const QUrl& url) {
      opened << url.toString();
      return true;
    };
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    uitest::settle();
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    fake.reset();
  }
  AppState& state() {
    auto& s = makeState();
    s.desktop = &desktop;
    return s;
  }
  IntegrationPage* servicePage(AppState& s, const char* id, const char* title) {
    auto* page = new IntegrationPage(&s, QString::fromUtf8(id), QString::fromUtf8(title), clock, &window);
    page->resize(640, 800);
    page->show();
    page->ask = [this](QWidget*, QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return answer;
    };
    settle(page);
    return page;
  }
  void settle(IntegrationPage* page) {
    ASSERT_TRUE(eventually([&] { return page->work() && page->work()->finished(); }));
    uitest::settle();
  }
  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }
  std::string lastBody(const std::string& method, const std::string& path) const {
    std::string body;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) body = r.body;
    return body;
  }
  template <class W>
  QList<W*> keyed(QWidget* root, const QString& key) {
    QList<W*> out;
    for (W* w : root->findChildren<W*>(key))
      if (w->isVisibleTo(root)) out << w;
    return out;
  }

  QWidget window;
  std::unique_ptr<vtest::FakeIntegrations> fake;
  platform::Desktop desktop;
  QStringList opened, asked;
  bool answer = true;
  core::ManualClock clock{QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)};
};

TEST_F(IntegrationsTest, CatalogueGridAt519And520) {
  auto& s = state();
  auto* page = new IntegrationsPage(&s, &window);
  page->resize(900, 800);
  page->show();
  ASSERT_TRUE(eventually([&] { return page->catalogue().is_object(); }));
  uitest::settle();
  for (int width : {520, 519}) {
    for (auto* grid : page->findChildren<integrations::IntegrationGrid*>()) {
      if (!grid->isVisibleTo(page)) continue;
      grid->resize(width, grid->heightForWidth(width));
      for (QWidget* card : grid->cards()) EXPECT_EQ(card->width(), width == 520 ? 166 : 254);
    }
    page->resize(width + 32, 1400);
    uitest::settle();
    QDir().mkpath(uitest::artifactDir());
    EXPECT_TRUE(page->grab().save(uitest::artifactDir() + QStringLiteral("/integrations_%1.png").arg(width)));
  }
  // Every status word shows; "soon" dims and only tells it comes later.
  auto* soon = page->findChild<integrations::IntegrationCard*>("integration-dropbox");
  ASSERT_TRUE(soon);
  EXPECT_TRUE(soon->graphicsEffect());
  EXPECT_TRUE(soon->findChild<AppBadge*>());
  const int pushed = page->lastOpened() ? 1 : 0;
  page->open(Json{{"id", "dropbox"}, {"status", "soon"}});
  EXPECT_EQ(SessionFace(s).notice().text, "Это появится позже");
  EXPECT_EQ(page->lastOpened() ? 1 : 0, pushed);
  EXPECT_FALSE(page->findChild<integrations::IntegrationCard*>("integration-gmail")->graphicsEffect());
}

TEST_F(IntegrationsTest, CatalogueCacheFirstAndOldServer) {
  auto& s = state();
  PageCache::put(s.api.get(), "/v1/integrations",
                 Json::parse(R"({"configured":false,"categories":[7,{"title":12,"items":[1,{"id":"x","title":3,
                 "status":"martian"}]}]})"));
  server.route("GET", "/v1/integrations", vtest::Reply{404, {}, "application/json", R"({"detail":"not_found"})"});
  auto* page = new IntegrationsPage(&s, &window);
  // The cached catalogue shows at once and a 404 afterwards changes nothing.
  EXPECT_TRUE(page->findChild<QWidget*>("integrations-unconfigured"));
  auto* card = page->findChild<integrations::IntegrationCard*>("integration-x");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->findChild<settings::StatusPill*>()->text(), "Не подключено");
  ASSERT_TRUE(eventually([&] { return count("GET", "/v1/integrations") == 1; }));
  uitest::settle();
  EXPECT_FALSE(page->oldServer());
  EXPECT_TRUE(page->findChild<integrations::IntegrationCard*>("integration-x"));
  // With nothing kept, a 404 shows the older block.
  PageCache::clear();
  auto* fresh = new IntegrationsPage(&s, &window);
  ASSERT_TRUE(eventually([&] { return fresh->oldServer(); }));
  uitest::settle();
  EXPECT_TRUE(fresh->findChild<settings::LegacyIntegrations*>());
}

TEST_F(IntegrationsTest, ConnectOpensBrowserAndPollsUntilConnected) {
  auto& s = state();
  auto* page = servicePage(s, "gmail", "Gmail");
  EXPECT_EQ(page->titleLabel()->text(), "");
  page->connectService();
  settle(page);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].contains("/fake/integrations/connect?id=gmail"));
  EXPECT_TRUE(page->polling());
  // While the browser has the sign-in, the page says it waits for it.
  EXPECT_EQ(keyed<QWidget>(page, "integration-waiting").size(), 1);
  const int loads = count("GET", "/v1/integrations/gmail");
  clock.advance(3000);
  settle(page);
  EXPECT_EQ(count("GET", "/v1/integrations/gmail"), loads + 1);
  EXPECT_TRUE(page->polling());
  // The consent page's button connects; the next tick sees it and stops.
  fake->setRecord("anna", "gmail", {{"status", "connected"}, {"account", "anna@example.ru"}});
  clock.advance(3000);
  settle(page);
  EXPECT_FALSE(page->polling());
  EXPECT_TRUE(keyed<QWidget>(page, "integration-waiting").isEmpty());
  EXPECT_TRUE(keyed<AppButton>(page, "integration-disconnect").size() == 1);
  clock.advance(30000);
  EXPECT_EQ(count("GET", "/v1/integrations/gmail"), loads + 2);
}

TEST_F(IntegrationsTest, PollGivesUpAfterFiveMinutes) {
  auto& s = state();
  auto* page = servicePage(s, "calendar", "Google Календарь");
  page->connectService();
  settle(page);
  ASSERT_TRUE(page->polling());
  for (int i = 0; i < 101; ++i) {
    clock.advance(3000);
    uitest::settle();
  }
  EXPECT_FALSE(page->polling());
  settle(page);
  EXPECT_TRUE(keyed<QWidget>(page, "integration-waiting").isEmpty()) << "no wait once the poll gave up";
}

TEST_F(IntegrationsTest, PollStopsWithItsPage) {
  auto& s = state();
  auto* page = servicePage(s, "calendar", "Google Календарь");
  page->connectService();
  settle(page);
  ASSERT_TRUE(page->polling());
  const int loads = count("GET", "/v1/integrations/calendar");
  delete page;
  clock.advance(30000);
  uitest::settle();
  EXPECT_EQ(count("GET", "/v1/integrations/calendar"), loads);
}

TEST_F(IntegrationsTest, BadSignInAddressesNeverReachTheBrowser) {
  auto& s = state();
  for (const char* url : {"ftp://files.example/x", "javascript:alert(1)", "file:///etc/passwd", "https://"}) {
    server.route("POST", "/v1/integrations/calendar/connect", vtest::jsonReply(200, {{"url", url}}));
    auto* page = servicePage(s, "calendar", "Google Календарь");
    page->connectService();
    settle(page);
    EXPECT_TRUE(opened.isEmpty()) << url;
    EXPECT_FALSE(page->polling()) << url;
    ASSERT_TRUE(page->actionError()) << url;
    EXPECT_TRUE(page->actionError()->startsWith("Не вышло. ")) << url;
    delete page;
  }
}

TEST_F(IntegrationsTest, ConnectWithoutAddressReloadsOnlyWhenConnected) {
  auto& s = state();
  const std::pair<const char*, int> cases[] = {{"connected", 1}, {"waiting", 0}};
  for (const auto& [status, reloads] : cases) {
    server.route("POST", "/v1/integrations/notion/connect", vtest::jsonReply(200, {{"status", status}}));
    auto* page = servicePage(s, "notion", "Notion");
    const int before = count("GET", "/v1/integrations/notion");
    page->connectService();
    settle(page);
    EXPECT_EQ(count("GET", "/v1/integrations/notion") - before, reloads) << status;
    if (!reloads) {
      EXPECT_EQ(jsonText(page->record(), "status"), status);
    }
    delete page;
  }
}

TEST_F(IntegrationsTest, NeedsKeyOffersNewKeyAndDisconnect) {
  auto& s = state();
  auto* page = servicePage(s, "tinyfish", "Облачный браузер");
  EXPECT_EQ(keyed<AppButton>(page, "integration-new-key").size(), 1);
  EXPECT_EQ(keyed<AppRow>(page, "integration-disconnect").size(), 1);
  EXPECT_EQ(keyed<KitLabel>(page, "integration-hint").value(0)->text(), "Добавьте ключ tinyfish в «Ключи и пароли».");
  // A cancelled disconnect sends nothing and does not reload.
  answer = false;
  const int loads = count("GET", "/v1/integrations/tinyfish");
  page->disconnect();
  settle(page);
  EXPECT_EQ(asked, QStringList{"Отключить «Облачный браузер»?"});
  EXPECT_EQ(count("DELETE", "/v1/integrations/tinyfish"), 0);
  EXPECT_EQ(count("GET", "/v1/integrations/tinyfish"), loads);
}

TEST_F(IntegrationsTest, JournalShowsTenAndRightsFollowTheServer) {
  auto& s = state();
  fake->setRecord("anna", "calendar", {{"status", "off"}, {"features", Json::parse(R"([{"text":"Смотреть","granted":true},"x",{"text":5}])")}});
  FakeJson events = FakeJson::array();
  for (int i = 0; i < 30; ++i) events.push_back({{"tool", "t" + std::to_string(i)}, {"at", "2026-12-01T10:00:00Z"}, {"ok", false}});
  events[0] = {{"tool", "calendar.list"}, {"at", "2026-12-01T10:00:00Z"}, {"ok", false}, {"error_code", "rate_limited"}};
  fake->setEvents("calendar", events);
  auto* page = servicePage(s, "calendar", "Google Календарь");
  EXPECT_EQ(page->events().size(), 30u);
  EXPECT_EQ(keyed<AppRow>(page, "integration-event-9").size(), 1);
  EXPECT_TRUE(keyed<AppRow>(page, "integration-event-10").isEmpty());
  {
    QAccessibleInterface* first = QAccessible::queryAccessibleInterface(keyed<AppRow>(page, "integration-event-0").value(0));
    ASSERT_NE(first, nullptr);
    const QString said = first->text(QAccessible::Name) + u' ' + first->text(QAccessible::Description) + u' ' +
                         first->text(QAccessible::Value);
    EXPECT_TRUE(said.contains("Просмотр событий")) << said.toStdString();
    EXPECT_FALSE(said.contains("calendar.list")) << said.toStdString();
  }
  EXPECT_EQ(keyed<AppRow>(page, "integration-feature-1").size(), 1);  // "x" skipped, 5 shown as "5"
  auto* enabled = keyed<AppRow>(page, "integration-enabled").value(0);
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(enabled->rowSwitch()->value());
  EXPECT_TRUE(keyed<QWidget>(page, "integration-connect").isEmpty());
  page->patch([] {
    IntegrationsApi::Changes c;
    c.enabled = true;
    return c;
  }());
  settle(page);
  EXPECT_EQ(jsonText(page->record(), "status"), "connected");
  EXPECT_EQ(lastBody("PATCH", "/v1/integrations/calendar"), R"({"enabled":true})");
}

TEST_F(IntegrationsTest, LoadBegunBeforeAChangeIsDropped) {
  auto& s = state();
  fake->setRecord("anna", "notion", {{"status", "connected"}, {"permissions", {{"read", "ask"}}}});
  auto* page = servicePage(s, "notion", "Notion");
  // A load answered with the old right lands after the change's answer.
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.route("GET", "/v1/integrations/notion", [release](const vtest::RecordedRequest&) {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return vtest::jsonReply(200, {{"status", "connected"}, {"permissions", {{"read", "ask"}}}});
  });
  page->reload();
  auto load = page->work();
  ASSERT_TRUE(eventually([&] { return count("GET", "/v1/integrations/notion") >= 2; }));
  IntegrationsApi::Changes c;
  c.read = QStringLiteral("always");
  page->patch(c);
  auto change = page->work();
  ASSERT_TRUE(eventually([&] { return change->finished(); }));
  EXPECT_EQ(jsonText(page->record()["permissions"], "read"), "always");
  *release = true;
  ASSERT_TRUE(eventually([&] { return load->finished() && change->finished(); }));
  EXPECT_EQ(jsonText(page->record()["permissions"], "read"), "always");
}

TEST_F(IntegrationsTest, OlderLoadAnsweredLastIsDropped) {
  auto& s = state();
  fake->setRecord("anna", "notion", {{"status", "connected"}, {"permissions", {{"read", "ask"}}}});
  auto* page = servicePage(s, "notion", "Notion");
  // The first of two loads holds the old right and answers after the second.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto calls = std::make_shared<std::atomic<int>>(0);
  server.route("GET", "/v1/integrations/notion", [release, calls](const vtest::RecordedRequest&) {
    if (++*calls == 1) {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return vtest::jsonReply(200, {{"status", "connected"}, {"permissions", {{"read", "ask"}}}});
    }
    return vtest::jsonReply(200, {{"status", "connected"}, {"permissions", {{"read", "always"}}}});
  });
  page->reload();
  auto older = page->work();
  ASSERT_TRUE(eventually([&] { return *calls == 1; }));
  page->reload();
  auto newer = page->work();
  ASSERT_TRUE(eventually([&] { return newer->finished(); }));
  EXPECT_EQ(jsonText(page->record()["permissions"], "read"), "always");
  uitest::settle();
  QPointer<QWidget> pill = keyed<QWidget>(page, "integration-status").value(0);
  ASSERT_TRUE(pill);
  *release = true;
  ASSERT_TRUE(eventually([&] { return older->finished(); }));
  uitest::settle();
  EXPECT_EQ(jsonText(page->record()["permissions"], "read"), "always");
  EXPECT_TRUE(pill);  // no late redraw either
}

TEST_F(IntegrationsTest, MailDraftsAskGoogleForTheRight) {
  auto& s = state();
  fake->setRecord("anna", "gmail", {{"status", "connected"}, {"drafts", false}, {"drafts_granted", false}});
  auto* page = servicePage(s, "gmail", "Gmail");
  EXPECT_EQ(keyed<AppRow>(page, "daily-limit").size(), 1);
  page->setExtra("drafts", true);
  settle(page);
  EXPECT_EQ(count("PATCH", "/v1/integrations/gmail"), 1);
  EXPECT_EQ(count("POST", "/v1/integrations/gmail_drafts/connect"), 1);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].contains("id=gmail_drafts"));
  EXPECT_TRUE(page->polling());
  // Mail is connected: the first poll load ends the poll.
  clock.advance(3000);
  settle(page);
  EXPECT_FALSE(page->polling());
  // The sheets' numbers reach the server only in range.
  page->limitSheet = [](QWidget*, int current) -> QCoro::Task<std::optional<int>> {
    EXPECT_EQ(current, 20);
    co_return 150;
  };
  page->editLimit();
  settle(page);
  EXPECT_EQ(lastBody("PATCH", "/v1/integrations/gmail"), R"({"daily_limit":150})");
  page->filterSheet = [](QWidget*, IntegrationPage::Filter) -> QCoro::Task<std::optional<IntegrationPage::Filter>> {
    co_return IntegrationPage::Filter{QStringLiteral("inbox"), QStringLiteral("Счета")};
  };
  page->editFilter();
  settle(page);
  EXPECT_EQ(lastBody("PATCH", "/v1/integrations/gmail"), R"({"mail_filter":"inbox","filter_label":""})");
}

TEST_F(IntegrationsTest, ABadDailyLimitSaysWhyInSightAndKeepsTheTyping) {
  auto& s = state();
  fake->setRecord("anna", "gmail", {{"status", "connected"}, {"account", "anna@example.ru"}});
  auto* page = servicePage(s, "gmail", "Gmail");
  ASSERT_EQ(keyed<AppRow>(page, "daily-limit").size(), 1);
  uitest::click(keyed<AppRow>(page, "daily-limit")[0]);
  AppTextField* field = nullptr;
  ASSERT_TRUE(eventually([&] { return (field = window.findChild<AppTextField*>("limit-field")) != nullptr; }));
  uitest::settle();
  QWidget* form = window.findChild<QWidget*>("tools-form");
  ASSERT_NE(form, nullptr);
  field->setText("900");
  AppButton* save = nullptr;
  for (auto* b : form->findChildren<AppButton*>())
    if (b->label() == "Сохранить") save = b;
  ASSERT_NE(save, nullptr);
  uitest::click(save);
  uitest::settle();
  ASSERT_TRUE(field->messageLabel());
  EXPECT_EQ(field->messageLabel()->text(), "От 1 до 500");
  // The reason lies inside the part of the form one sees, and typing goes on in the field.
  auto* scroll = form->findChild<QScrollArea*>("form-scroll");
  ASSERT_NE(scroll, nullptr);
  const auto inSight = [&] {
    const QRect seen(scroll->viewport()->mapTo(&window, QPoint()), scroll->viewport()->size());
    const QRect reason(field->messageLabel()->mapTo(&window, QPoint()), field->messageLabel()->size());
    return field->messageLabel()->isVisible() && seen.contains(reason);
  };
  EXPECT_TRUE(eventually(inSight, std::chrono::seconds(2))) << scroll->viewport()->height() << " " << field->height();
  EXPECT_EQ(QApplication::focusWidget(), field->input());
  QTest::keyClicks(field->input(), "30");
  QTest::keyClick(field->input(), Qt::Key_Return);
  settle(page);
  EXPECT_EQ(lastBody("PATCH", "/v1/integrations/gmail"), R"({"daily_limit":30})");
}

TEST_F(IntegrationsTest, AppleFormConnectsAndListsCalendars) {
  auto& s = state();
  auto* page = servicePage(s, "apple_calendar", "Календарь iCloud");
  auto* form = page->findChild<integrations::AppleConnectForm*>();
  ASSERT_TRUE(form);
  form->appleIdField()->setText("anna.icloud.com");
  form->submit();
  EXPECT_EQ(form->localError(), "Укажите Apple ID, например name@icloud.com");
  form->appleIdField()->setText("anna@icloud.com");
  form->passwordField()->setText("wrong");
  form->submit();
  ASSERT_TRUE(eventually([&] { return page->actionError() && !page->busy(); }));
  EXPECT_TRUE(page->actionError()->startsWith("Не вышло. "));
  EXPECT_EQ(form->passwordField()->text(), "wrong");  // kept after a refusal
  form->passwordField()->setText("  abcd-efgh-ijkl-mnop ");
  form->submit();
  // The list shows once the reload after the connect has fetched it.
  ASSERT_TRUE(eventually([&] {
    uitest::settle();
    return keyed<AppRow>(page, "apple-calendar-work").size() == 1;
  }));
  EXPECT_EQ(jsonText(page->record(), "status"), "connected");
  EXPECT_EQ(page->calendars().size(), 3u);
  bool trimmed = false;
  for (auto& r : server.requests())
    if (r.path == "/v1/apple-calendar/connect" && r.body.find("\"abcd-efgh-ijkl-mnop\"") != std::string::npos) trimmed = true;
  EXPECT_TRUE(trimmed);
  EXPECT_FALSE(page->findChild<integrations::AppleConnectForm*>() &&
               page->findChild<integrations::AppleConnectForm*>()->isVisibleTo(page));
}

TEST_F(IntegrationsTest, ServicePagesAt519And520) {
  auto& s = state();
  fake->setRecord("anna", "gmail", {{"status", "connected"}, {"account", "anna@example.ru"}, {"sent_today", 3}});
  for (const char* id : {"gmail", "calendar", "apple_calendar", "tinyfish"}) {
    auto* page = servicePage(s, id, id);
    for (int width : {519, 520}) {
      page->resize(width, 900);
      uitest::settle();
      QDir().mkpath(uitest::artifactDir());
      EXPECT_TRUE(page->grab().save(uitest::artifactDir() + QStringLiteral("/integration_%1_%2.png").arg(id).arg(width)));
    }
    delete page;
  }
}

}  // namespace
