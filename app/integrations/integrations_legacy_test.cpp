#include "integrations/integrations_legacy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_catalogue.h"
#include "held_route.h"
#include "platform/async.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/group.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using settings::GoogleBox;
using settings::LegacyIntegrations;
using vtest::FakeJson;
using vtest::runTask;

TEST(TelegramRowText, FollowsLinkBotAndTokens) {
  auto linked = settings::telegramRow({{"linked", true}, {"chat_name", "  "}});
  EXPECT_TRUE(linked.actionable);
  EXPECT_FALSE(linked.subtitle);
  EXPECT_EQ(settings::telegramRow({{"bot", true}}).subtitle, "Токен бота — запись «telegram_bot»");
  auto none = settings::telegramRow({{"tokens", "not a list"}});
  EXPECT_FALSE(none.actionable);
  EXPECT_TRUE(none.subtitle->startsWith("Создайте бота у @BotFather"));
  auto names = settings::telegramRow({{"tokens", {"a", "b"}}});
  EXPECT_TRUE(names.actionable);
  EXPECT_EQ(names.names, (QStringList{"a", "b"}));
}

class LegacyTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    links = std::make_unique<vtest::FakeLinks>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    links.reset();
  }
  // Links and questions go to `opened` and `asked`; questions are answered with `answer`.
  template <class W>
  W* recorded(W* w) {
    if constexpr (requires { w->setSureAsk(settings::SureAsk()); })
      w->setSureAsk([this](QWidget*, QString title, QString, QString) -> QCoro::Task<bool> {
        asked << title;
        co_return answer;
      });
    w->setLinkOpener([this](const QString& url) {
      opened << url;
      return true;
    });
    return w;
  }
  template <class W>
  void settle(W* w) {
    ASSERT_TRUE(eventually([&] { return w->work() && w->work()->finished(); }));
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method,
                                           const std::string& prefix) const {
    std::vector<vtest::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  QWidget window;
  std::unique_ptr<vtest::FakeLinks> links;
  QStringList asked, opened;
  bool answer = false;
  core::ManualClock clock{QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)};
};

TEST_F(LegacyTest, TelegramConnectSendsTheEncodedEntryAndOpensTheLink) {
  links->setTelegram("anna", {{"linked", false}, {"bot", false}, {"tokens", {"my bot&x"}}});
  auto& s = makeState();
  runTask(s.start());
  auto* page = recorded(new LegacyIntegrations(&s, &window));
  settle(page);
  ASSERT_TRUE(page->findChild<AppRow*>("telegram-row"));
  runTask(page->connectBot(QStringLiteral("my bot&x")));
  ASSERT_EQ(sent("POST", "/v1/telegram/link").size(), 1u);
  EXPECT_EQ(sent("POST", "/v1/telegram/link")[0].query, "token_name=my%20bot%26x");
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].contains("/fake/telegram/start"));
  ASSERT_TRUE(page->linkMessage());
  EXPECT_TRUE(page->linkMessage()->startsWith("Откройте бота @velmora_demo_bot"));
  EXPECT_TRUE(jsonTrue(page->telegram(), "bot"));  // reloaded after naming the entry

  links->failWrites(503);
  runTask(page->unlink());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_FALSE(page->linkMessage());
}

TEST_F(LegacyTest, TheGooglePollEndsOnConnectANewFolderTheDeadlineOrDisposal) {
  auto& s = makeState();
  runTask(s.start());
  auto* box = recorded(new GoogleBox(&s, &window));
  box->setClock(clock);
  box->show();
  settle(box);
  EXPECT_FALSE(box->polling());
  runTask(box->connectGoogle());
  EXPECT_TRUE(box->polling());
  box->tick();
  settle(box);
  EXPECT_TRUE(box->polling());  // not yet connected
  links->setGoogle("anna", {{"configured", true},
                            {"connected", true},
                            {"picker", true},
                            {"folder", {{"id", "f1"}, {"name", "Старая"}}}});
  box->tick();
  settle(box);
  EXPECT_FALSE(box->polling());

  // The folder picker with a folder before: the same id keeps polling, until the deadline.
  runTask(box->pick(true));
  EXPECT_TRUE(box->waitingForFolder());
  box->tick();
  settle(box);
  EXPECT_TRUE(box->polling());
  clock.advance(301 * 1000);
  box->tick();
  EXPECT_FALSE(box->polling());

  runTask(box->pick(true));
  links->setGoogle(
      "anna",
      {{"configured", true}, {"connected", true}, {"folder", {{"id", "f2"}, {"name", "Новая"}}}});
  box->tick();
  settle(box);
  EXPECT_FALSE(box->polling());
  EXPECT_FALSE(box->waitingForFolder());

  runTask(box->pick(false));  // files: no poll
  EXPECT_FALSE(box->polling());
  runTask(box->pick(true));
  ASSERT_TRUE(box->polling());
  box->hide();  // off the screen: the next tick ends it
  box->tick();
  EXPECT_FALSE(box->polling());
  EXPECT_EQ(opened.size(), 5);
}

TEST_F(LegacyTest, GoogleRowsAndAFailedDisconnect) {
  links->setGoogle(
      "anna",
      {{"configured", true},
       {"connected", true},
       {"email", "   "},
       {"picker", false},
       {"folder", {{"id", "f"}, {"name", "Работа"}, {"link", "https://drive.google.com/x"}}}});
  auto& s = makeState();
  runTask(s.start());
  auto* box = recorded(new GoogleBox(&s, &window));
  box->setClock(clock);
  settle(box);
  auto* row = box->findChild<AppRow*>("google-row");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->property("rowTitle").toString(), "Подключён");
  EXPECT_FALSE(box->findChild<AppRow*>("google-files"));
  answer = false;
  runTask(box->disconnectGoogle());
  EXPECT_TRUE(sent("DELETE", "/v1/google").empty());
  answer = true;
  links->failWrites(500);
  runTask(box->disconnectGoogle());
  ASSERT_TRUE(box->error());
  EXPECT_TRUE(box->error()->startsWith("Не вышло. "));
}

// Closing the block or the box while its load is held aborts the request
// at the server.
TEST_F(LegacyTest, ClosingTheBlocksAbortsTheirLoadsAtTheServer) {
  auto& s = makeState();
  runTask(s.start());
  const std::vector<std::pair<std::string, std::function<QWidget*()>>> cases{
      {"/v1/telegram", [&]() -> QWidget* { return recorded(new LegacyIntegrations(&s, &window)); }},
      {"/v1/google", [&]() -> QWidget* { return recorded(new GoogleBox(&s, &window)); }},
  };
  for (const auto& [path, open] : cases) {
    SCOPED_TRACE(path);
    vtest::HeldRoute held(server, "GET", path);
    QWidget* block = open();
    ASSERT_TRUE(eventually([&] { return held.arrived(); }));
    delete block;
    EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
    uitest::settle();  // the aborted load unwinds into no block
    EXPECT_EQ(sent("GET", path).size(), 1u);
  }
}

}  // namespace
