// Links opened inside the app: the side panel beside the chat, its host's
// widths and chat rule, and the full-screen page on narrow windows.

#include <gtest/gtest.h>

#include "browser/browser_panel.h"
#include "browser/browser_panel_host.h"
#include "browser/browser_test_engine.h"
#include "browser/in_app_links.h"
#include "browser/link_prefs.h"
#include "files/doc_panel.h"
#include "platform/prefs.h"
#include "run_task.h"
#include "state/app_state_test_fixture.h"

using namespace browser;
using apptest::AppStateSendingTest;
using vtest::runTask;

TEST(BrowserPanelHostWidths, BoundsKeepTheChatAndThePanel) {
  struct Case {
    double share;
    int host, want;
  };
  const Case cases[] = {{0.4, 1200, 480}, {0.25, 1000, 320}, {0.65, 1000, 580}, {0.65, 740, 320},
                        {0.4, 740, 320},  {0.65, 2000, 1300}, {0.1, 1400, 320}};
  for (const auto& c : cases) {
    const int p = BrowserPanelHost::panelWidthFor(c.share, c.host);
    EXPECT_EQ(p, c.want) << c.share << " " << c.host;
    EXPECT_GE(p, 320);
    EXPECT_GE(c.host - p, 420);
  }
  BrowserPanelController panel;
  panel.resize(0.9);
  EXPECT_DOUBLE_EQ(panel.widthShare, 0.65);
  panel.resize(0.0);
  EXPECT_DOUBLE_EQ(panel.widthShare, 0.25);
}

namespace {

class PanelTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    factory = std::make_unique<browsertest::FakeFactory>();
    linkPrefs().reset();
  }
  void TearDown() override {
    host.reset();
    factory.reset();
    linkPrefs().reset();
    AppStateSendingTest::TearDown();
  }
  AppState& opened(const char* chat = "c1") {
    auto& s = started();
    runTask(s.openThread(apptest::chatRow(chat)));
    return s;
  }
  // A window of `width` with the host inside.
  void makeHost(AppState& s, int width) {
    window = std::make_unique<QWidget>();
    window->resize(width, 800);
    docs = new files::DocPanelHost(s, new QWidget);
    host = std::make_unique<BrowserPanelHost>(s, docs, window.get());
    host->panel().setEngines(factory->get());
    host->resize(width, 800);
    window->show();
  }
  std::unique_ptr<browsertest::FakeFactory> factory;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<BrowserPanelHost> host;
  files::DocPanelHost* docs = nullptr;
};

}  // namespace

TEST_F(PanelTest, WideWindowOpensThePanelNarrowOneTheFullScreenPage) {
  auto& s = opened();
  makeHost(s, 1100);
  EXPECT_TRUE(openLinkHere(host->child(), s, QStringLiteral("https://a.org/")));
  EXPECT_TRUE(host->panel().visible);
  EXPECT_TRUE(host->panelVisible());
  EXPECT_EQ(host->panelWidth(), 440);
  EXPECT_EQ(host->child()->width(), 1100 - 440 - 9);
  EXPECT_EQ(host->view()->objectName(), QStringLiteral("browser-panel"));
  browsertest::saveShot(window.get(), "panel-1100");
  host->panel().close();

  window->resize(1099, 800);
  EXPECT_TRUE(openLinkHere(host->child(), s, QStringLiteral("https://a.org/")));
  EXPECT_FALSE(host->panel().visible);
  auto* screen = window->findChild<BrowserScreen*>();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->session().tabs().size(), 1u);
  EXPECT_EQ(screen->geometry(), window->rect());
  browsertest::saveShot(window.get(), "screen-1099");
  // Its close action ends the page.
  QPointer<BrowserScreen> held(screen);
  browsertest::click(screen->view()->findChild<QWidget*>(QStringLiteral("browser-close")));
  ASSERT_TRUE(vtest::spinUntil([&] { return !held; }));
}

TEST_F(PanelTest, DeclinesOutsideLinksExternalPreferenceAndHeadlessRuns) {
  auto& s = opened();
  makeHost(s, 1200);
  for (const char* link : {"mailto:a@b.c", "javascript:alert(1)", "file:///etc/passwd", "kavri:x", ""})
    EXPECT_FALSE(openLinkHere(host->child(), s, QString::fromUtf8(link))) << link;
  prefs->setString(QString::fromLatin1(kLinkOpenKey), QStringLiteral("external"));
  EXPECT_FALSE(openLinkHere(host->child(), s, QStringLiteral("https://a.org/")));
  linkPrefs().reset();
  prefs->remove(QString::fromLatin1(kLinkOpenKey));
  const BrowserEngines saved = host->panel().engines();
  host->panel().setEngines(std::nullopt);
  EXPECT_FALSE(openLinkHere(host->child(), s, QStringLiteral("https://a.org/")));
  host->panel().setEngines(saved);
  EXPECT_TRUE(factory->made.empty());
  EXPECT_FALSE(host->panel().visible);
}

TEST_F(PanelTest, TabsBelongToOneChatAndASixthLinkGoesOutside) {
  auto& s = opened();
  makeHost(s, 1200);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(openLinkHere(host->child(), s, QStringLiteral("https://s%1.org/").arg(i)));
  EXPECT_TRUE(openLinkHere(host->child(), s, QStringLiteral("https://s2.org/")));
  EXPECT_EQ(host->panel().session()->index(), 2);
  EXPECT_FALSE(openLinkHere(host->child(), s, QStringLiteral("https://s9.org/")));
  EXPECT_EQ(host->panel().session()->tabs().size(), 5u);
  EXPECT_TRUE(host->panel().visible);

  // Another chat: the panel closes after the frame and its tabs go.
  runTask(s.openThread(apptest::chatRow("c2")));
  ASSERT_TRUE(vtest::spinUntil([this] { return !host->panel().visible; }));
  EXPECT_TRUE(host->panel().session()->tabs().empty());
  runTask(s.openThread(apptest::chatRow("c1")));
  EXPECT_FALSE(host->panelVisible());

  // A link of the new chat starts clean.
  ASSERT_TRUE(openLinkHere(host->child(), s, QStringLiteral("https://new.org/")));
  EXPECT_EQ(host->panel().session()->tabs().size(), 1u);
  host->panel().session()->close(0);
  EXPECT_FALSE(host->panel().visible);
  EXPECT_FALSE(host->panelVisible());
}

TEST_F(PanelTest, TheDocumentPanelAndTheBrowserTakeTurns) {
  auto& s = opened();
  makeHost(s, 1200);
  ASSERT_TRUE(openLinkHere(host->child(), s, QStringLiteral("https://a.org/")));
  docs->panel().show(QStringLiteral("/project/README.md"), s.currentThreadId());
  // The file wins the room; the browser keeps its tabs.
  EXPECT_FALSE(host->panelVisible());
  EXPECT_TRUE(host->panel().visible);
  EXPECT_EQ(host->panel().session()->tabs().size(), 1u);
  ASSERT_TRUE(openLinkHere(host->child(), s, QStringLiteral("https://b.org/")));
  EXPECT_FALSE(docs->panel().path);
  EXPECT_TRUE(host->panelVisible());
  EXPECT_EQ(host->panel().session()->tabs().size(), 2u);
}
