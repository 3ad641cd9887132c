// A link opened beside the chat on a real X display with no GPU, in a child
// made as the app makes its application (no Chromium flags of its own): the
// panel shows the page and reads it back. Qt's GL integration loads with the
// first page, not before; the window composes through GL only while a page
// shows in it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QWidget>

#include "browser/browser_panel.h"
#include "browser/browser_panel_host.h"
#include "browser/in_app_links.h"
#include "browser/link_prefs.h"
#include "browser/page_text.h"
#include "browser/web_engine.h"
#include "fake_browser_pages.h"
#include "files/doc_panel.h"
#include "platform/prefs.h"
#include "run_task.h"
#include "state/app_state_test_fixture.h"
#include "ui/peer_test_util.h"

#include <QtWidgets/private/qwidget_p.h>

using namespace browser;
using namespace std::chrono_literals;

namespace {

constexpr char kChildFlag[] = "VELMORA_WEB_PANEL_CHILD";

class WebPanelChild : public apptest::AppStateSendingTest {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
    AppStateSendingTest::SetUp();
    linkPrefs().reset();
  }
  void TearDown() override {
    if (qEnvironmentVariableIsEmpty(kChildFlag)) return;
    host.reset();
    window.reset();
    linkPrefs().reset();
    AppStateSendingTest::TearDown();
  }
  std::unique_ptr<QWidget> window;
  std::unique_ptr<BrowserPanelHost> host;
};

TEST_F(WebPanelChild, Serve) {
  auto& s = started();
  vtest::runTask(s.openThread(apptest::chatRow("c1")));
  vtest::FakeBrowserPages pages;
  window = std::make_unique<QWidget>();
  window->resize(1200, 800);
  host = std::make_unique<BrowserPanelHost>(s, new files::DocPanelHost(s, new QWidget), window.get());
  host->resize(1200, 800);
  window->show();
  auto engine = [this] {
    const BrowserTab* tab = host->panel().session()->tab();
    return tab ? tab->engine : nullptr;
  };
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    if (line == QLatin1String("open"))
      return openLinkHere(host->child(), s, QString::fromStdString(pages.url("/text"))) ? QStringLiteral("opened")
                                                                                        : QStringLiteral("refused");
    if (line == QLatin1String("gl")) {
      QFile maps(QStringLiteral("/proc/self/maps"));
      if (!maps.open(QIODevice::ReadOnly)) return QString();
      return maps.readAll().contains("glx-integration") ? QStringLiteral("loaded") : QStringLiteral("none");
    }
    if (line == QLatin1String("close")) {
      host->panel().close();
      return QStringLiteral("closed");
    }
    if (line == QLatin1String("composition"))
      return QWidgetPrivate::get(window.get())->usesRhiFlush ? QStringLiteral("gl") : QStringLiteral("raster");
    if (line == QLatin1String("window")) return QString::number(window->winId());
    if (line == QLatin1String("maximize")) {
      window->showMaximized();
      return QStringLiteral("maximized");
    }
    // The state the native window is asked for, and the widget's.
    if (line == QLatin1String("state"))
      return QStringLiteral("%1/%2").arg(int(window->windowHandle()->windowStates())).arg(int(window->windowState()));
    if (line == QLatin1String("title")) {
      BrowserEngine* e = engine();
      return e && !e->value().loading ? e->value().title : QString();
    }
    if (line == QLatin1String("text")) {
      const auto page = vtest::runTask(readPage(engine()), 60s);
      return page ? page->text.section(u'\n', 0, 0) : QString();
    }
    if (line == QLatin1String("shot")) {
      const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS) + QStringLiteral("/browser");
      QDir().mkpath(dir);
      return window->grab().save(dir + QStringLiteral("/panel-on-xvfb.png")) ? QStringLiteral("saved") : QString();
    }
    return QStringLiteral("unknown");
  });
  commands.run(240s);
}

class WebPanelPeer : public uitest::XvfbPeer {
 protected:
  void SetUp() override {
    if (!webEngineBuilt()) GTEST_SKIP() << "built without QtWebEngine";
    if (!have({"Xvfb"})) GTEST_SKIP() << "Xvfb is missing";
    ASSERT_TRUE(startXvfb(QStringLiteral("1400x900x24")));
  }
  bool start() { return startChild(QStringLiteral("WebPanelChild.Serve"), QString::fromLatin1(kChildFlag)); }
  // The child's answer, or "(no answer)" once it has gone.
  std::string answer(const char* line) {
    return ask(QString::fromLatin1(line)).value_or(QStringLiteral("(no answer)")).toStdString();
  }
  // Opens the local page beside the chat and waits for its title.
  bool openPage() {
    if (answer("open") != "opened") return false;
    std::string title;
    const bool loaded = vtest::spinUntil([&] {
      return (title = answer("title")) == vtest::FakeBrowserPages::textTitle || child.state() != QProcess::Running;
    }, 180s) && child.state() == QProcess::Running;
    if (!loaded) ADD_FAILURE() << title << " " << child.readAllStandardError().toStdString();
    return loaded;
  }
  void quit() {
    say(QStringLiteral("quit"));
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
  }
};

TEST_F(WebPanelPeer, ALinkOpensBesideTheChatAndThePageReadsBack) {
  ASSERT_TRUE(start());
  EXPECT_EQ(answer("gl"), "none");
  ASSERT_TRUE(openPage());
  EXPECT_EQ(answer("text"), vtest::FakeBrowserPages::textBody);
  EXPECT_EQ(answer("gl"), "loaded");
  EXPECT_EQ(answer("shot"), "saved");
  quit();
}

// Once the panel closes the window flushes without GL again, on the same
// native window; the next page composes through GL again, still without the
// window being made anew. The one native window Qt makes anew for the first
// page is asked for the window's state (here maximized) too.
TEST_F(WebPanelPeer, TheWindowComposesThroughGlOnlyWhileAPageShows) {
  ASSERT_TRUE(start());
  ASSERT_EQ(answer("maximize"), "maximized");
  const std::string maximized = std::to_string(int(Qt::WindowMaximized));
  ASSERT_EQ(answer("state"), maximized + "/" + maximized);
  EXPECT_EQ(answer("composition"), "raster");
  ASSERT_TRUE(openPage());
  EXPECT_EQ(answer("composition"), "gl");
  EXPECT_EQ(answer("state"), maximized + "/" + maximized);
  const std::string window = answer("window");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(answer("close"), "closed");
    EXPECT_TRUE(vtest::spinUntil([&] { return answer("composition") == "raster"; }, 60s));
    EXPECT_EQ(answer("window"), window);
    ASSERT_TRUE(openPage());
    EXPECT_EQ(answer("composition"), "gl");
    EXPECT_EQ(answer("text"), vtest::FakeBrowserPages::textBody);
    EXPECT_EQ(answer("window"), window);
  }
  EXPECT_EQ(answer("state"), maximized + "/" + maximized);
  quit();
}

}  // namespace
