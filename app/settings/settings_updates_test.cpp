#include "settings/settings_updates.h"

#include <gtest/gtest.h>

#include "fake_catalogue.h"
#include "fake_vault.h"
#include "held_route.h"
#include "platform/async.h"
#include "settings/page_blocks.h"
#include "settings/settings_reminders.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "state/session_services.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using settings::CiRuns;
using settings::ServerUpdates;
using settings::UpdatesPage;
using vtest::FakeJson;
using vtest::runTask;

TEST(UpdatesText, PluralsShortShasFilesAndLogs) {
  for (int n : {1, 21, 101}) EXPECT_EQ(settings::changesWord(n), "изменение") << n;
  for (int n : {2, 3, 4, 22}) EXPECT_EQ(settings::changesWord(n), "изменения") << n;
  for (int n : {5, 11, 12, 14, 111}) EXPECT_EQ(settings::changesWord(n), "изменений") << n;
  EXPECT_EQ(settings::short7("3f9c2a7e1b0d4c8f9a6e5d3c2b1a0f9e8d7c6b5a"), "3f9c2a7");
  EXPECT_EQ(settings::short7("a1b2c3d"), "a1b2c3d");

  auto files = [](int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back("f" + std::to_string(i));
    return Json{{"files", list}};
  };
  EXPECT_TRUE(settings::ciFilesLine(files(13)).startsWith("Файлы (13): f0, "));
  EXPECT_TRUE(settings::ciFilesLine(files(13)).endsWith("f11…"));
  EXPECT_TRUE(settings::ciFilesLine(files(12)).endsWith("f11"));
  EXPECT_EQ(settings::ciFilesLine({{"files", "не список"}}), "");

  QStringList lines;
  for (int i = 1; i <= 20; ++i) lines << QString("line %1").arg(i);
  EXPECT_EQ(settings::lastLogLines("\n" + lines.join('\n') + "\n\n"), lines.mid(12));

  EXPECT_TRUE(settings::githubCompare({{"compare_url", "https://github.com/a/b/compare/x"}}));
  for (const Json& bad : {Json("https://github.com.evil/x"), Json("http://github.com/a"), Json("https://github.com"),
                          Json(5)})
    EXPECT_FALSE(settings::githubCompare({{"compare_url", bad}})) << bad.dump();
}

TEST(UpdatesText, BriefsAndRunLists) {
  const auto b = settings::ciBrief({{"review", {{"feature", "  Лимит "}, {"affects", {" вход ", "", 5, "выход"}}}}});
  EXPECT_EQ(b.feature, "Лимит");
  EXPECT_EQ(b.areas, (QStringList{"вход", "выход"}));
  EXPECT_TRUE(settings::ciBrief({{"review", "нет"}}).areas.isEmpty());

  Json runs = Json::array({{{"status", "owner"}}, {{"status", "superseded"}}});
  for (int i = 0; i < 5; ++i) runs.push_back({{"status", "merged"}});
  runs.push_back({{"status", "error"}});  // the sixth recent run
  const auto l = settings::ciLists({{"runs", runs}});
  EXPECT_EQ(l.waiting.size(), 1);
  EXPECT_EQ(l.recent.size(), 5);
  EXPECT_FALSE(l.error);

  EXPECT_TRUE(settings::updatesUnknown({{"checking", true}, {"checked_at", nullptr}}));
  EXPECT_FALSE(settings::updatesUnknown({{"checking", true}, {"checked_at", "2026-01-01T00:00:00Z"}}));
}

class UpdatesTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    admin = std::make_unique<vtest::FakeAdminServer>(*auth);
    keys = std::make_unique<vtest::FakeVault>(*auth);
    vtest::seedDemoAdminServer(*admin);
    AppTheme::install(kavriTheme(Brightness::light));
  }
  void TearDown() override {
    delete page;
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    admin.reset();
    keys.reset();
  }
  AppState& started(bool isAdmin) {
    chats->setMe({{"id", "anna"}, {"role", isAdmin ? "admin" : "user"}});
    auto& s = makeState();
    runTask(s.start());
    return s;
  }
  template <class W>
  void settle(W* w) {
    ASSERT_TRUE(eventually([&] { return w->work() && w->work()->finished(); }));
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (auto& r : server.requests())
      if (r.path.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  std::unique_ptr<vtest::FakeAdminServer> admin;
  std::unique_ptr<vtest::FakeVault> keys;
  UpdatesPage* page = nullptr;
};

TEST_F(UpdatesTest, OthersGetNoAdminPaths) {
  auto& s = started(false);
  page = new UpdatesPage(&s, nullptr);
  vtest::spin(std::chrono::milliseconds(0));
  EXPECT_FALSE(page->ciRuns());
  EXPECT_FALSE(page->serverUpdates());
  EXPECT_EQ(count("/v1/admin"), 0u);
  // The versions block without the server's part; the check goes to the updater handed down.
  ASSERT_TRUE(page->versionInfo());
  EXPECT_FALSE(page->versionInfo()->findChild<QWidget*>("version-server"));
  EXPECT_EQ(count("/v1/version"), 0u);
  delete page;
  int checks = 0;
  wiring->fill<settings::PageBlocks>().updaterLink = [&checks](SessionUpdater*) {
    project::UpdaterLink link;
    link.view = [] {
      project::UpdateView v;
      v.state = project::UpdateView::State::latest;
      return v;
    };
    link.check = [&checks] { ++checks; };
    return link;
  };
  InertUpdater updater;
  page = new UpdatesPage(&s, &updater);
  wiring->fill<settings::PageBlocks>().updaterLink = nullptr;
  page->resize(600, 800);
  page->show();
  auto* check = page->findChild<AppButton*>("version-check");
  ASSERT_TRUE(check);
  uitest::click(check);
  EXPECT_EQ(checks, 1);
}

TEST_F(UpdatesTest, CiCardsSendUnsignedDecisionsAndOfferOnlyGithubLinks) {
  auto& s = started(true);
  page = new UpdatesPage(&s, nullptr);
  EXPECT_TRUE(page->versionInfo()->findChild<QWidget*>("version-server"));
  CiRuns* ci = page->ciRuns();
  ASSERT_TRUE(ci);
  settle(ci);
  settle(ci->devices());
  auto* card = ci->findChild<QWidget*>("ci-card-run-auth");
  ASSERT_TRUE(card);
  const QStringList lines = card->property("lines").toStringList();
  EXPECT_TRUE(lines.contains("коммит 3f9c2a7"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.endsWith("part12.go…"); }));
  EXPECT_TRUE(card->findChild<AppButton*>("ci-github"));
  auto* docs = ci->findChild<QWidget*>("ci-card-run-docs");
  ASSERT_TRUE(docs);
  EXPECT_FALSE(docs->findChild<AppButton*>("ci-github"));
  EXPECT_TRUE(ci->findChild<KitLabel*>("ci-error"));
  EXPECT_TRUE(ci->devices()->findChild<KitLabel*>("approval-no-sensor"));

  // A sensitive owner run on a device without an approval key: sent unsigned.
  runTask(ci->decide(ci->answer()["runs"][0], true));
  std::vector<vtest::RecordedRequest> decisions;
  for (auto& r : server.requests())
    if (r.path.find("/decision") != std::string::npos) decisions.push_back(r);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(FakeJson::parse(decisions[0].body), FakeJson({{"allow", true}}));
  EXPECT_EQ(s.notice, "Вливается и выкатывается");
  EXPECT_FALSE(ci->deciding());
}

TEST_F(UpdatesTest, ServerUpdatesPollWhileUnknownAndShowTheFailedLog) {
  admin->queueUpdates({{"checking", true}, {"pending", FakeJson::array()}});
  auto& s = started(true);
  page = new UpdatesPage(&s, nullptr);
  ServerUpdates* u = page->serverUpdates();
  core::ManualClock clock;  // the pause after a deploy ends at once
  u->setClock(clock);
  settle(u);
  EXPECT_TRUE(u->findChild<KitLabel*>("server-updates-checking"));
  EXPECT_TRUE(u->reloadPending());
  u->fireReload();
  settle(u);
  EXPECT_FALSE(u->reloadPending());  // checked now: no more polling
  auto* log = u->findChild<KitLabel*>("server-deploy-log");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->text().split(QChar::LineSeparator).size(), 8);
  EXPECT_TRUE(log->text().endsWith("deploy step 20: migration failed"));
  ASSERT_TRUE(u->findChild<AppButton*>("server-deploy"));

  runTask(u->deploy());
  uitest::settle();
  ASSERT_EQ(count("/v1/admin/deploy"), 1u);
  EXPECT_EQ(s.notice, "Выкатка началась — через пару минут сервер перезапустится");
  auto* go = u->findChild<AppButton*>("server-deploy");
  ASSERT_TRUE(go);
  EXPECT_FALSE(go->isEnabled());  // "activating" after the reload
}

// Closing the page while one of its blocks' loads is held aborts the request
// at the server.
TEST_F(UpdatesTest, ClosingThePageAbortsItsBlocksLoadsAtTheServer) {
  auto& s = started(true);
  // A held route answers empty after, so no case needs a route held before
  // it: the devices' load waits for the CI runs.
  for (const std::string path : {"/v1/approvals/keys", "/v1/admin/ci", "/v1/admin/updates"}) {
    SCOPED_TRACE(path);
    PageCache::clear();
    const std::size_t before = count(path);
    vtest::HeldRoute held(server, "GET", path);
    page = new UpdatesPage(&s, nullptr);
    ASSERT_TRUE(eventually([&] { return held.arrived(); }));
    delete page;
    page = nullptr;
    EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
    uitest::settle();  // the aborted load unwinds into no block
    EXPECT_EQ(count(path), before + 1);
  }
}

TEST_F(UpdatesTest, HostileUpdateAnswersDoNotBreakTheBlock) {
  admin->setUpdates({{"pending", "x"}, {"more", 1e300}, {"deploy", 5}, {"managed", "gitlab"}});
  auto& s = started(true);
  page = new UpdatesPage(&s, nullptr);
  settle(page->serverUpdates());
  auto* waiting = page->serverUpdates()->findChild<KitLabel*>("server-updates-waiting");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->text(), "Всё из main уже выпущено.");
  admin->setUpdates({{"pending", FakeJson::array({{{"subject", "a"}}})}, {"more", -1}, {"managed", "gitlab"}});
  runTask(page->serverUpdates()->load());
  uitest::settle();
  EXPECT_EQ(page->serverUpdates()->findChild<KitLabel*>("server-updates-waiting")->text(), "Ещё не выкачено: 1 изменение");
  EXPECT_FALSE(page->serverUpdates()->findChild<AppButton*>("server-deploy"));  // GitLab delivers
}

}  // namespace
