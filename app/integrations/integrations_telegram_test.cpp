#include "integrations/integrations_telegram.h"

#include <gtest/gtest.h>

#include <QDir>

#include "core/failure_kind.h"
#include "fake_catalogue.h"
#include "fake_reply.h"
#include "integrations/integrations_docs.h"
#include "platform/async.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using settings::TelegramPage;
using vtest::FakeJson;
using vtest::runTask;

const std::string kToken = "123456789:AAFdemoSecretOfThirtyLettersXYZ12";

FakeJson linkedBot(FakeJson extra = FakeJson::object()) {
  FakeJson t = {{"linked", true},       {"bot", true},          {"bot_username", "anna_helper_bot"},
                {"bot_title", "Помощник"}, {"chat_name", "  "},   {"linked_at", "2026-11-30T09:05:00Z"},
                {"two_way", true}};
  for (auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

class TelegramTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    vault = std::make_unique<vtest::FakeVaultList>(*auth);
    links = std::make_unique<vtest::FakeLinks>(server, *auth);
    links->setVault(vault.get());
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(520, 900);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    links.reset();
    vault.reset();
  }
  TelegramPage* open(AppState& s) {
    auto* page = new TelegramPage(&s, &window, clock);
    page->setGeometry(0, 0, window.width(), window.height());
    page->setLinkOpener([this](const QString& url) {
      opened << url;
      return true;
    });
    page->setUnlinkAsk([this](QWidget*) -> QCoro::Task<std::optional<bool>> { co_return forget; });
    page->show();
    settle(page);
    return page;
  }
  void settle(TelegramPage* page) {
    ASSERT_TRUE(eventually([&] { return page->running() == 0; }));
    uitest::settle();
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method, const std::string& path) const {
    std::vector<vtest::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  template <class W = QWidget>
  W* find(QWidget* page, const char* key) {
    return page->findChild<W*>(QString::fromLatin1(key));
  }
  QString pill(QWidget* page) { return find<settings::StatusPill>(page, "telegram-pill")->text(); }
  void shots(TelegramPage* page, const QString& name) {
    QDir().mkpath(uitest::artifactDir() + "/settings");
    for (int w : {519, 520}) {
      page->resize(w, 900);
      uitest::settle();
      EXPECT_TRUE(page->grab().save(uitest::artifactDir() + QStringLiteral("/settings/telegram-%1-%2.png").arg(name).arg(w)));
    }
  }

  QWidget window;
  std::unique_ptr<vtest::FakeVaultList> vault;
  std::unique_ptr<vtest::FakeLinks> links;
  QStringList opened;
  std::optional<bool> forget;
  core::ManualClock clock{QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)};
};

// Token, waiting, Start, linked: the whole way a new user goes.
TEST_F(TelegramTest, FromTokenThroughWaitingToLinked) {
  auto& s = makeState();
  runTask(s.start());
  PageCache::put(api.get(), "/v1/integrations", Json::array());
  auto* page = open(s);
  EXPECT_EQ(pill(page), "Не подключено");
  ASSERT_TRUE(find(page, "telegram-token")->isVisible());
  EXPECT_FALSE(page->polling());
  shots(page, "form");

  page->tokenField()->setText(QStringLiteral(" \t "));
  runTask(page->connectToken());
  EXPECT_EQ(page->error(), "Вставьте токен бота из @BotFather");
  EXPECT_TRUE(sent("POST", "/v1/telegram/token").empty());

  // A 10 KB paste goes to the server, which refuses it; the text stays for mending.
  const QString huge = QString(10 * 1024, QLatin1Char('7'));
  page->tokenField()->setText(huge);
  runTask(page->connectToken());
  ASSERT_EQ(sent("POST", "/v1/telegram/token").size(), 1u);
  ASSERT_TRUE(page->error());
  EXPECT_TRUE(page->error()->startsWith("Telegram не узнал токен"));
  EXPECT_EQ(page->tokenField()->text(), huge);
  EXPECT_FALSE(page->busy());
  EXPECT_TRUE(opened.isEmpty());

  page->tokenField()->setText(QStringLiteral("  ") + QString::fromStdString(kToken) + QStringLiteral("\n"));
  runTask(page->connectToken());
  settle(page);
  EXPECT_EQ(sent("POST", "/v1/telegram/token").back().body, R"({"token":")" + kToken + R"("})");
  EXPECT_FALSE(page->error());
  EXPECT_EQ(page->tokenField()->text(), "");
  EXPECT_FALSE(PageCache::peek(api.get(), "/v1/integrations"));
  EXPECT_EQ(vault->value("anna", "telegram_bot"), kToken);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].contains("/fake/telegram/start?user=anna"));
  EXPECT_TRUE(page->waiting());
  EXPECT_EQ(pill(page), "Ждём Start");
  auto* found = find<AppRow>(page, "telegram-found");
  ASSERT_TRUE(found);
  EXPECT_TRUE(page->polling());
  EXPECT_EQ(page->deadline(), clock.now().addSecs(15 * 60));
  shots(page, "waiting");

  // Opening again reuses the held link: no request, the poll runs on.
  const auto posts = server.requests().size();
  runTask(page->reopen());
  EXPECT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_TRUE(sent("POST", "/v1/telegram/link").empty());
  EXPECT_EQ(server.requests().size(), posts);

  page->tick();
  settle(page);
  EXPECT_TRUE(page->polling());  // not pressed yet
  ASSERT_TRUE(links->pressStart("anna"));
  page->tick();
  settle(page);
  EXPECT_FALSE(page->polling());
  EXPECT_TRUE(page->linkAnswer().is_null());
  EXPECT_EQ(pill(page), "Подключено");
  ASSERT_TRUE(find(page, "telegram-bot"));
  EXPECT_EQ(find<AppRow>(page, "telegram-set-approve")->rowSwitch()->value(), true);
  shots(page, "linked");
}

// The poll's length: the link's minutes, else the state's, else 30; never under 1.
TEST_F(TelegramTest, ACachedWaitingStatePollsAtOnceForTheLinksMinutes) {
  struct Case {
    const char* name;
    FakeJson minutes;  // null: absent
    qint64 expected;
  };
  const Case cases[] = {
      {"absent", nullptr, 30}, {"zero", 0, 1},          {"negative", -4, 1},         {"fraction", 7.9, 7},
      {"text", "20", 30},      {"huge", 1e300, 30},     {"beyond a week", 1e9, 7 * 24 * 60},
  };
  auto& s = makeState();
  runTask(s.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJson state = {{"linked", false}, {"waiting", true}, {"bot_username", "anna_helper_bot"}};
    if (!c.minutes.is_null()) state["minutes_left"] = c.minutes;
    PageCache::put(api.get(), "/v1/telegram", state);
    links->setTelegram("anna", state);
    auto* page = new TelegramPage(&s, &window, clock);
    page->show();
    EXPECT_TRUE(page->polling());  // before the fresh load answers
    EXPECT_EQ(page->deadline(), clock.now().addSecs(c.expected * 60));
    settle(page);
    delete page;
  }
  // The deadline passed: the next tick ends the poll without a load.
  PageCache::put(api.get(), "/v1/telegram", {{"waiting", true}, {"minutes_left", 2}});
  auto* page = new TelegramPage(&s, &window, clock);
  page->show();
  settle(page);
  const auto gets = sent("GET", "/v1/telegram").size();
  clock.advance(2 * 60 * 1000 + 1);
  page->tick();
  EXPECT_FALSE(page->polling());
  EXPECT_EQ(sent("GET", "/v1/telegram").size(), gets);
}

TEST_F(TelegramTest, ReopenWithoutALinkAsksForOneAndPolls) {
  links->setTelegram("anna", {{"linked", false}, {"bot", true}, {"waiting", true}, {"bot_username", "anna_helper_bot"},
                              {"bot_title", "anna_helper_bot"}});
  auto& s = makeState();
  runTask(s.start());
  auto* page = open(s);
  EXPECT_FALSE(page->polling());  // nothing cached: the poll waits for a link
  auto* found = find<AppRow>(page, "telegram-found");
  ASSERT_TRUE(found);
  runTask(page->reopen());
  EXPECT_EQ(sent("POST", "/v1/telegram/link").size(), 1u);
  EXPECT_TRUE(page->polling());
  EXPECT_EQ(page->deadline(), clock.now().addSecs(15 * 60));
  ASSERT_EQ(opened.size(), 1);
  // "Сменить бота" shows the form under the note; "Отмена" goes back.
  page->setChanging(true);
  EXPECT_FALSE(page->waiting());
  EXPECT_TRUE(find(page, "telegram-token")->isVisible());
  EXPECT_TRUE(find(page, "telegram-cancel"));
  page->setChanging(false);
  uitest::settle();
  EXPECT_TRUE(find(page, "telegram-reopen"));
}

// Switch saves go one after another; a refused one puts back only its own key.
TEST_F(TelegramTest, SwitchSavesRunInTurnAndAFailureRestoresOnlyItsKey) {
  links->setTelegram("anna", linkedBot());  // no "settings": every switch reads off
  links->failSetting("approve", 500);
  auto& s = makeState();
  runTask(s.start());
  auto* page = open(s);
  for (const char* key : {"telegram-set-approve", "telegram-set-chat", "telegram-set-topics", "telegram-set-guest"})
    EXPECT_FALSE(find<AppRow>(page, key)->rowSwitch()->value()) << key;
  page->toggle("approve", true);
  page->toggle("chat", true);
  page->toggle("approve", false);  // still saving: ignored
  EXPECT_TRUE(find<AppRow>(page, "telegram-set-chat")->rowSwitch()->value());  // moved before any answer
  EXPECT_TRUE(page->saving("approve"));
  settle(page);
  const auto puts = sent("PUT", "/v1/telegram/settings");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].body, R"({"approve":true})");
  EXPECT_EQ(puts[1].body, R"({"chat":true})");
  EXPECT_FALSE(find<AppRow>(page, "telegram-set-approve")->rowSwitch()->value());
  EXPECT_TRUE(find<AppRow>(page, "telegram-set-chat")->rowSwitch()->value());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(s.notice.startsWith("Не получилось сохранить. "));
  EXPECT_EQ(PageCache::peek(api.get(), "/v1/telegram")->value("settings", Json()), Json({{"chat", true}}));
}

TEST_F(TelegramTest, ConnectedRowsFollowTheState) {
  struct Case {
    const char* name;
    FakeJson extra;
    bool admin;
    QString botTitle, chat;
    bool openRow, linkedAt, hint;
    int sends;
  };
  const Case cases[] = {
      {"named", {{"has_topics", false}}, true, "Помощник", "личный", true, true, true, 8},
      {"nameless",
       {{"bot_title", " "}, {"bot_username", ""}, {"chat_name", "Семья"}, {"linked_at", "вчера"}, {"two_way", false}},
       false, "Ваш бот", "Семья", false, false, false, 7},
      {"numbers", {{"bot_title", 7}, {"linked_at", nullptr}, {"has_topics", true}}, false, "@anna_helper_bot", "личный",
       true, false, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chats->setMe({{"id", "anna"}, {"role", c.admin ? "admin" : "user"}});
    links->setTelegram("anna", linkedBot(c.extra));
    auto& s = makeState();
    runTask(s.start());
    auto* page = open(s);
    auto* bot = find<AppRow>(page, "telegram-bot");
    ASSERT_TRUE(bot);
    EXPECT_EQ(bot->accessibleName(), c.botTitle);
    EXPECT_EQ(find(page, "telegram-chat")->property("rowValue").toString(), c.chat);
    EXPECT_EQ(!!find(page, "telegram-open"), c.openRow);
    EXPECT_EQ(!!find(page, "telegram-linked-at"), c.linkedAt);
    EXPECT_EQ(!!find(page, "telegram-topics-hint"), c.hint);
    EXPECT_EQ(find<AppGroup>(page, "telegram-sends")->rows().size(), c.sends);
    QStringList texts;
    for (auto* l : page->findChildren<KitLabel*>()) texts << l->text();
    EXPECT_EQ(texts.contains("Команды бота: /pulse, /work, /ci, /usage, /new, /stop, /help"), c.admin);
    if (c.linkedAt) {
      EXPECT_EQ(find(page, "telegram-linked-at")->property("rowValue").toString(),
                QDateTime(QDate(2026, 11, 30), QTime(9, 5), Qt::UTC)
                    .toLocalTime()
                    .toString("dd.MM HH:mm"));
    }
    if (c.admin) shots(page, "linked-admin");
    delete page;
  }
}

TEST_F(TelegramTest, PulseTestAndTheirFailures) {
  links->setTelegram("anna", linkedBot());
  auto& s = makeState();
  runTask(s.start());
  auto* page = open(s);
  runTask(page->pulse());
  EXPECT_EQ(s.notice, "Пульс закреплён в Telegram");
  EXPECT_FALSE(s.noticeBad);
  runTask(page->test());
  EXPECT_EQ(s.notice, "Проверка отправлена: посмотрите в Telegram");
  links->setTelegram("anna", linkedBot({{"two_way", false}}));
  runTask(page->pulse());
  EXPECT_EQ(s.notice, "Пульс не отправлен: бот только пишет");
  EXPECT_TRUE(s.noticeBad);
  links->failWrites(503);
  runTask(page->pulse());
  EXPECT_TRUE(s.notice.startsWith("Не получилось прислать пульс. "));
  runTask(page->test());
  ASSERT_TRUE(page->error());
  uitest::settle();
  EXPECT_TRUE(find(page, "integration-error"));
  EXPECT_FALSE(find<AppRow>(page, "telegram-pulse")->findChild<QWidget*>());  // no spinner left on
  EXPECT_FALSE(find<AppRow>(page, "telegram-test")->findChild<QWidget*>());
  server.route("POST", "/v1/telegram/pulse", vtest::jsonReply(200, FakeJson::array({true})));
  runTask(page->pulse());
  EXPECT_EQ(s.notice, "Не получилось прислать пульс");
  EXPECT_TRUE(s.noticeBad);
}

TEST_F(TelegramTest, UnlinkAsksAndForgetsTheTokenWhenTicked) {
  vault->add("anna", {{"name", "telegram_bot"}, {"kind", "token"}}, kToken);
  links->setTelegram("anna", linkedBot());
  auto& s = makeState();
  runTask(s.start());
  auto* page = open(s);
  forget.reset();  // declined
  runTask(page->unlink());
  EXPECT_TRUE(sent("DELETE", "/v1/telegram").empty());
  forget = false;
  runTask(page->unlink());
  ASSERT_EQ(sent("DELETE", "/v1/telegram").size(), 1u);
  EXPECT_EQ(sent("DELETE", "/v1/telegram")[0].query, "");
  EXPECT_TRUE(vault->value("anna", "telegram_bot"));
  // Ticked in the app's own dialog.
  links->setTelegram("anna", linkedBot());
  runTask(page->load());
  page->setUnlinkAsk({});
  auto done = platform::Completion::start(page->unlink());
  AppCheckbox* tick = nullptr;
  ASSERT_TRUE(eventually([&] { return (tick = window.findChild<AppCheckbox*>("telegram-forget")) && tick->isVisible(); }));
  uitest::click(tick);
  EXPECT_TRUE(tick->value());
  uitest::click(window.findChild<QWidget*>("telegram-unlink-confirm"));
  ASSERT_TRUE(eventually([&] { return done->finished(); }));
  EXPECT_EQ(sent("DELETE", "/v1/telegram").back().query, "forget=1");
  EXPECT_FALSE(vault->value("anna", "telegram_bot"));
  EXPECT_FALSE(page->linked());
  uitest::settle();
  EXPECT_TRUE(find(page, "telegram-token")->isVisible());

  page->setUnlinkAsk([](QWidget*) -> QCoro::Task<std::optional<bool>> { co_return false; });
  links->setTelegram("anna", linkedBot());
  runTask(page->load());
  links->failWrites(500);
  runTask(page->unlink());
  ASSERT_TRUE(page->error());
  EXPECT_TRUE(page->error()->startsWith("Не вышло. "));
  EXPECT_TRUE(page->linked());
}

TEST_F(TelegramTest, AFailedFirstLoadOffersARetryAndBadStatesAreIgnored) {
  server.route("GET", "/v1/telegram", vtest::jsonReply(500, {{"detail", "boom"}}));
  auto& s = makeState();
  runTask(s.start());
  auto* page = open(s);
  ASSERT_TRUE(page->loadError());
  EXPECT_TRUE(page->loadError()->startsWith(failureLine(FailureKind::loadFailed)));
  EXPECT_TRUE(page->findChild<settings::LoadError*>());
  server.route("GET", "/v1/telegram", vtest::jsonReply(200, FakeJson::array({1, 2})));
  runTask(page->load());
  EXPECT_TRUE(page->telegram().is_null());
  EXPECT_TRUE(page->findChild<settings::LoadError*>());
  server.route("GET", "/v1/telegram", vtest::jsonReply(200, {{"linked", "yes"}, {"waiting", 1}, {"bot_username", 5}}));
  runTask(page->load());
  EXPECT_FALSE(page->loadError());
  EXPECT_FALSE(page->linked());
  EXPECT_FALSE(page->waiting());
  EXPECT_EQ(page->bot(), "");
}

// Both pages come from their factories and leave by their back buttons.
TEST_F(TelegramTest, ThePagesPushAndGoBack) {
  auto& s = makeState();
  runTask(s.start());
  auto* stack = settings::PageStack::over(&window);
  for (QWidget* page : {settings::makeTelegramPage(&s), settings::makeGoogleDocsPage(&s)}) {
    stack->push(page);
    uitest::settle();
    ASSERT_EQ(stack->top(), page);
    auto* screen = qobject_cast<settings::SubScreen*>(page);
    ASSERT_TRUE(screen);
    uitest::click(screen->backButton());
    ASSERT_TRUE(eventually([&] { return stack->depth() == 0; }));
  }
}

}  // namespace
