#include "integrations/integrations_docs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>

#include "core/failure_kind.h"
#include "fake_catalogue.h"
#include "fake_reply.h"
#include "integrations/integrations_legacy.h"
#include "settings_kit/tools_common.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using settings::GoogleBox;
using settings::GoogleDocsPage;
using vtest::FakeJson;
using vtest::runTask;

class DocsTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    links = std::make_unique<vtest::FakeLinks>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(520, 800);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    links.reset();
  }
  GoogleDocsPage* open(AppState& s) {
    auto* page = new GoogleDocsPage(&s, &window);
    page->setGeometry(0, 0, 520, 800);
    GoogleBox* box = page->box();
    box->setClock(clock);
    box->setLinkOpener([this](const QString& url) {
      opened << url;
      return true;
    });
    box->setSureAsk([this](QWidget*, QString, QString, QString) -> QCoro::Task<bool> { co_return answer; });
    page->show();
    settle(page);
    return page;
  }
  void settle(GoogleDocsPage* page) {
    ASSERT_TRUE(eventually([&] { return page->box()->work() && page->box()->work()->finished(); }));
    uitest::settle();
  }
  void shots(QWidget* page, const QString& name) {
    QDir().mkpath(uitest::artifactDir() + "/settings");
    for (int w : {519, 520}) {
      page->resize(w, 800);
      uitest::settle();
      EXPECT_TRUE(page->grab().save(uitest::artifactDir() + QStringLiteral("/settings/docs-%1-%2.png").arg(name).arg(w)));
    }
  }
  QString title(QWidget* page, const char* key) {
    auto* r = page->findChild<AppRow*>(QString::fromLatin1(key));
    return r ? r->accessibleName() : QStringLiteral("(none)");
  }

  QWidget window;
  std::unique_ptr<vtest::FakeLinks> links;
  QStringList opened;
  bool answer = false;
  core::ManualClock clock{QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)};
};

TEST_F(DocsTest, TheRecordDecidesTheRows) {
  struct Case {
    const char* name;
    FakeJson record;
    QString account, folder;  // "(none)": no such row
    bool pickers, openLink, connect;
  };
  const Case cases[] = {
      {"configured missing", {{"connected", true}, {"email", "a@b.ru"}}, "(none)", "(none)", false, false, false},
      {"not connected", {{"configured", true}, {"connected", false}, {"picker", true}}, "(none)", "(none)", false, false,
       true},
      {"blank email, no folder, no picker",
       {{"configured", true}, {"connected", true}, {"email", "  "}, {"picker", false}},
       "Подключён", "Рабочая папка: «Velmora»", false, false, false},
      {"a folder",
       {{"configured", true}, {"connected", true}, {"email", "anna@example.ru"}, {"picker", true},
        {"folder", {{"id", 5}, {"name", "Отчёты"}, {"link", "javascript:alert(1)"}}}},
       "Подключён: anna@example.ru", "Рабочая папка: «Отчёты»", true, true, false},
  };
  auto& s = makeState();
  runTask(s.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    links->setGoogle("anna", c.record);
    auto* page = open(s);
    EXPECT_EQ(title(page, "docs-account"), c.account);
    EXPECT_EQ(title(page, "docs-working-folder"), c.folder);
    EXPECT_EQ(!!page->findChild<AppRow*>("docs-folder"), c.pickers);
    EXPECT_EQ(!!page->findChild<AppRow*>("docs-files"), c.pickers);
    EXPECT_EQ(!!page->findChild<AppRow*>("docs-disconnect"), c.account != "(none)");
    EXPECT_EQ(!!page->findChild<AppRow*>("docs-unconfigured"), c.name == std::string("configured missing"));
    EXPECT_EQ(!!page->findChild<AppButton*>("docs-connect"), c.connect);
    auto* link = page->findChild<QWidget*>("docs-folder-open");
    EXPECT_EQ(!!link, c.openLink);
    if (link) {
      uitest::click(link);
      ASSERT_EQ(opened.size(), 1);
      EXPECT_EQ(opened[0], "javascript:alert(1)");  // the opener alone checks what it takes
      EXPECT_FALSE(settings::openInBrowser(opened[0]));
      opened.clear();
    }
    if (c.connect) shots(page, "connect");
    delete page;
  }
}

// A folder pick through the fake Google page: the poll ends when the folder changes.
TEST_F(DocsTest, AFolderPickedInTheBrowserShowsOnTheNextPoll) {
  links->setGoogle("anna", {{"configured", true}, {"connected", true}, {"email", "anna@example.ru"}, {"picker", true}});
  auto& s = makeState();
  runTask(s.start());
  auto* page = open(s);
  shots(page, "no-folder");
  GoogleBox* box = page->box();
  uitest::click(page->findChild<AppRow*>("docs-folder"));
  settle(page);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(box->polling());
  box->tick();
  settle(page);
  EXPECT_TRUE(box->polling());  // not chosen yet
  // The browser presses the page's button.
  const QUrl url(opened[0]);
  httplib::Client browser(url.host().toStdString(), url.port());
  auto res = browser.Post((url.path() + "?" + url.query()).toStdString(), "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  box->tick();
  settle(page);
  EXPECT_FALSE(box->polling());
  EXPECT_EQ(title(page, "docs-working-folder"), "Рабочая папка: «Velmora — работа»");
  shots(page, "folder");
}

TEST_F(DocsTest, FailuresShowWhereThePartSays) {
  server.route("GET", "/v1/google", vtest::jsonReply(503, {{"detail", "down"}}));
  auto& s = makeState();
  runTask(s.start());
  auto* page = open(s);
  auto* retry = page->findChild<settings::LoadError*>();
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->label()->text().startsWith(failureLine(FailureKind::loadFailed)));
  server.route("GET", "/v1/google", vtest::jsonReply(200, {{"configured", true}, {"connected", true}}));
  uitest::click(retry->retryButton());
  settle(page);
  EXPECT_FALSE(page->findChild<settings::LoadError*>());
  // A failed reload keeps the record and shows nothing.
  server.route("GET", "/v1/google", vtest::jsonReply(503, {{"detail", "down"}}));
  runTask(page->box()->load());
  uitest::settle();
  EXPECT_TRUE(page->findChild<AppRow*>("docs-account"));
  EXPECT_FALSE(page->findChild<QWidget*>("docs-error"));
  // A refused disconnect: the error line under the description.
  answer = true;
  links->failWrites(500);
  runTask(page->box()->disconnectGoogle());
  uitest::settle();
  EXPECT_TRUE(page->findChild<QWidget*>("docs-error"));
}

}  // namespace
