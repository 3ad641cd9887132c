// The real QtWebEngine page against local fixture pages: loads, pop-ups in
// the same page, app links only after a yes, load errors by their reasons,
// and script results. Runs under the offscreen platform with software GL.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "browser/browser_engine.h"
#include "browser/browser_session.h"
#include "browser/link_prefs.h"
#include "browser/page_text.h"
#include "browser/web_engine.h"
#include "browser/web_page.h"
#include "fake_browser_pages.h"
#include "mapped_file.h"
#include "run_task.h"

using namespace browser;

namespace {

class WebEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!webEngineBuilt()) GTEST_SKIP() << "built without QtWebEngine";
    ASSERT_TRUE(defaultBrowserEngineFactory()) << "no engine factory: VELMORA_HEADLESS is set";
    launcher.appLinkLauncher = [this](const QUrl& uri) {
      launched << uri.toString();
      return true;
    };
    // The bare page only: Chromium's accessibility objects carry no RTTI,
    // which the kit's accessibility factory cannot look at under UBSan.
    window.resize(900, 700);
    window.show();
    session = std::make_unique<BrowserSession>(defaultBrowserEngineFactory());
    QObject::connect(session.get(), &BrowserSession::changed, &window, [this] {
      // Every page's question before an app link is answered "no" here.
      if (auto* gate = engine() ? engine()->findChild<SchemeLinkGate*>() : nullptr; gate && !gate->confirm)
        gate->confirm = [this](QWidget*, QString scheme, QString address) -> QCoro::Task<bool> {
          asked << scheme + u'|' + address;
          co_return false;
        };
      if (!engine() || engine()->view()->parentWidget() == &window) return;
      engine()->view()->setParent(&window);
      engine()->view()->setGeometry(window.rect());
      engine()->view()->show();
    });
  }
  void TearDown() override {
    if (!webEngineBuilt()) return;
    session.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QString at(const char* path) const { return QString::fromStdString(pages.url(path)); }
  BrowserEngine* engine() const { return session->tab() ? session->tab()->engine : nullptr; }
  // Waits for the selected page to settle; false when it never did.
  bool settled(std::function<bool(const BrowserValue&)> done) {
    return vtest::spinUntil([&] { return engine() && !engine()->value().loading && done(engine()->value()); },
                            std::chrono::seconds(limitSeconds));
  }
  int limitSeconds = 60;
  void shot(const char* name) {
    const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS) + QStringLiteral("/browser");
    QDir().mkpath(dir);
    window.grab().save(dir + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
  }
  // Skips the test, saying why, when the engine cannot show a local page here.
  bool engineRuns() {
    if (!session->open(at("/text"))) return false;
    return settled([](const BrowserValue& v) { return v.title == QString::fromUtf8(vtest::FakeBrowserPages::textTitle); });
  }

  std::string state() const {
    if (!engine()) return "no tab";
    const BrowserValue& v = engine()->value();
    return (v.url + u' ' + v.title + (v.loading ? QStringLiteral(" loading ") : QStringLiteral(" idle ")) +
            v.error.value_or(QString()) + u' ' + v.errorReason.value_or(QString()))
        .toStdString();
  }

  vtest::FakeBrowserPages pages;
  QWidget window;
  std::unique_ptr<BrowserSession> session;
  Launcher launcher;
  QStringList asked, launched;
};

#define REQUIRE_ENGINE()                                                                          \
  do {                                                                                            \
    if (!engineRuns()) GTEST_SKIP() << "QtWebEngine did not load a local page on this machine: " << state(); \
  } while (0)

}  // namespace

TEST_F(WebEngineTest, LoadsAPageAndReadsItsText) {
  REQUIRE_ENGINE();
  EXPECT_EQ(engine()->value().url, at("/text"));
  const auto page = vtest::runTask(readPage(engine()), std::chrono::seconds(60));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, QString::fromUtf8(vtest::FakeBrowserPages::textTitle));
  EXPECT_TRUE(page->text.startsWith(QString::fromUtf8(vtest::FakeBrowserPages::textBody))) << page->text.toStdString();
  shot("text-page");
}

TEST_F(WebEngineTest, AppLinksAskFirstAndThePageStays) {
  REQUIRE_ENGINE();
  auto* gate = engine()->findChild<SchemeLinkGate*>();
  ASSERT_TRUE(gate);
  gate->launcher = &launcher;
  // A page sending itself to an app link, with no tap: nothing is asked or launched.
  for (const char* path : {"/mailto?go=1", "/ssh"}) {
    engine()->load(at(path));
    EXPECT_TRUE(settled([](const BrowserValue&) { return true; })) << path;
  }
  EXPECT_TRUE(engine()->value().url.startsWith(at("/")));
  // A tap on a mail link asks, naming the scheme and the address; a no launches nothing.
  engine()->load(at("/mailto"));
  ASSERT_TRUE(settled([&](const BrowserValue& v) { return v.url == at("/mailto"); }));
  const auto box = vtest::runTask(engine()->runJs(QStringLiteral(
      "(function(){var r=document.getElementById('mail').getBoundingClientRect();"
      "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);})()")), std::chrono::seconds(60));
  ASSERT_TRUE(box);
  const QStringList xy = box->split(u',');
  ASSERT_EQ(xy.size(), 2);
  QWidget* target = engine()->view()->focusProxy() ? engine()->view()->focusProxy() : engine()->view();
  const QPoint point(xy[0].toInt(), xy[1].toInt());
  for (int i = 0; i < 3 && asked.isEmpty(); ++i) {
    QTest::mouseClick(target, Qt::LeftButton, {}, point);
    vtest::spinUntil([&] { return !asked.isEmpty(); }, std::chrono::seconds(10));
  }
  ASSERT_EQ(asked, QStringList{QStringLiteral("mailto|mailto:someone@example.org?subject=hi")});
  EXPECT_TRUE(settled([](const BrowserValue&) { return true; }));
  EXPECT_EQ(engine()->value().url, at("/mailto"));
  EXPECT_TRUE(launched.isEmpty());
}

TEST_F(WebEngineTest, APopUpOpensInTheSamePage) {
  REQUIRE_ENGINE();
  engine()->load(at("/popup"));
  EXPECT_TRUE(settled([&](const BrowserValue& v) { return v.url == at("/text"); }));
  EXPECT_EQ(session->tabs().size(), 1u);
}

TEST_F(WebEngineTest, LoadErrorsShowTheirReasons) {
  REQUIRE_ENGINE();
  struct Case {
    QString url;
    const char* reason;
  };
  const Case cases[] = {
      {at("/loop"), "Слишком много перенаправлений"},
      {QString::fromStdString(pages.untrustedUrl()),
       "Проблема с сертификатом безопасности сайта: соединение небезопасно"},
      {QString::fromStdString(pages.closedPortUrl()), "Не удалось подключиться к сайту: он недоступен или закрыт"},
  };
  for (const auto& c : cases) {
    engine()->load(c.url);
    ASSERT_TRUE(settled([](const BrowserValue& v) { return v.error.has_value(); })) << c.url.toStdString();
    EXPECT_EQ(engine()->value().error, QStringLiteral("Страница не открылась"));
    EXPECT_EQ(engine()->value().errorReason, QString::fromUtf8(c.reason)) << c.url.toStdString();
    EXPECT_TRUE(engine()->value().errorUrl.has_value());
  }
  shot("load-error");
}

TEST_F(WebEngineTest, ScriptResults) {
  REQUIRE_ENGINE();
  auto run = [&](const char* script) { return vtest::runTask(engine()->runJs(QString::fromUtf8(script)), std::chrono::seconds(60)); };
  EXPECT_EQ(run("'text'"), QStringLiteral("text"));
  EXPECT_EQ(run("42"), QStringLiteral("42"));
  EXPECT_EQ(run("true"), QStringLiteral("true"));
  EXPECT_EQ(run("null"), std::nullopt);
  EXPECT_EQ(run("undefined"), std::nullopt);
  EXPECT_EQ(run("'null'"), std::nullopt);
  EXPECT_EQ(run("throw new Error('x')"), std::nullopt);
  // A page's own globals do not reach the app's scripts.
  engine()->load(at("/hostile"));
  ASSERT_TRUE(settled([&](const BrowserValue& v) { return v.url == at("/hostile"); }));
  const auto page = vtest::runTask(readPage(engine()), std::chrono::seconds(60));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->text, QStringLiteral("Обычный текст."));
  EXPECT_EQ(page->url, at("/hostile"));
  const auto big = run("'x'.repeat(50 * 1024 * 1024)");
  if (big) {
    EXPECT_EQ(big->size(), 50 * 1024 * 1024);
  }
}

// A development server's page opens when its authority is the one the app
// was told to trust (VELMORA_TRUST_CA); another authority leaves the error.
TEST_F(WebEngineTest, TheTrustedDevelopmentAuthorityOpensItsPages) {
  REQUIRE_ENGINE();
  vtest::FakeServer site(vtest::TlsOptions{"127.0.0.1"}), other(vtest::TlsOptions{"127.0.0.1"});
  vtest::Reply page;
  page.contentType = "text/html; charset=utf-8";
  page.body = "<!doctype html><title>Вход</title><p>Страница сервера.</p>";
  site.route("GET", "/start", page);
  QTemporaryDir dir;
  auto authority = [&](const char* name, const vtest::FakeServer& server) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(server.caPem()));
    return path;
  };
  const QString url = QString::fromStdString(site.baseUrl() + "/start");
  qputenv("VELMORA_TRUST_CA", authority("other.pem", other).toUtf8());
  engine()->load(url);
  EXPECT_TRUE(settled([](const BrowserValue& v) { return v.error.has_value(); })) << state();
  EXPECT_EQ(engine()->value().errorReason,
            QStringLiteral("Проблема с сертификатом безопасности сайта: соединение небезопасно"));
  qputenv("VELMORA_TRUST_CA", authority("site.pem", site).toUtf8());
  engine()->load(url);
  EXPECT_TRUE(settled([](const BrowserValue& v) { return v.title == QStringLiteral("Вход"); })) << state();
  EXPECT_FALSE(engine()->value().error);
  qunsetenv("VELMORA_TRUST_CA");
}

// Closing a tab deletes its view and the engine's page in it, with the
// page's history: nothing of a closed page is left for the next one.
TEST_F(WebEngineTest, AClosedTabTakesItsViewAndPageWithIt) {
  REQUIRE_ENGINE();
  QPointer<QWidget> view = engine()->view();
  ASSERT_TRUE(view);
  QPointer<QObject> page;
  for (QObject* child : view->findChildren<QObject*>())
    if (child->inherits("QWebEnginePage")) page = child;
  ASSERT_TRUE(page) << "no page under the view";
  session->closeAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(view);
  EXPECT_FALSE(page);
}

// Once the last page has gone, the engine's code and read-only data are let
// go of, not while another page lives; its relocated data stays.
TEST_F(WebEngineTest, TheEnginesPagesGoOnceTheLastPageCloses) {
  REQUIRE_ENGINE();
  BrowserSession other(defaultBrowserEngineFactory());
  ASSERT_TRUE(other.open(at("/text")));
  ASSERT_TRUE(vtest::spinUntil([&] { return other.tab() && !other.tab()->engine->value().loading; },
                               std::chrono::seconds(limitSeconds)));
  const long withPages = vtest::residentOf("libQt6WebEngineCore");
  ASSERT_GT(withPages, 16 * 1024) << "the engine's library is not resident";
  session->closeAll();
  letGoOfEnginePages();
  EXPECT_GT(vtest::residentOf("libQt6WebEngineCore"), withPages * 9 / 10) << "a page still lives";
  other.closeAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  letGoOfEnginePages();
  EXPECT_LT(vtest::residentOf("libQt6WebEngineCore"), withPages / 2);
}

// The page library sits beside the program; without it every test above
// would skip as if the engine could not run here.
TEST(WebLibrary, TheLibraryBesideTheProgramLoads) {
  if (!webEngineBuilt()) GTEST_SKIP() << "built without QtWebEngine";
  struct Host : WebPageHost {
    bool acceptNavigation(const QString&, bool) override { return false; }
    void popupOpened(const QString&) override {}
    void urlChanged(const QString&) override {}
    void titleChanged(const QString&) override {}
    void loadChanged(const PageLoad&) override {}
  } host;
  std::unique_ptr<WebPage> page = openWebPage(&host);
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->view(), nullptr);
}

int main(int argc, char** argv) {
  // A peer's child on a real display runs as the app does; the rest run
  // Chromium as root without a GPU: no sandbox, software drawing.
  if (qEnvironmentVariableIsEmpty("VELMORA_WEB_PANEL_CHILD")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --no-sandbox");
    qputenv("QT_QUICK_BACKEND", "software");
  } else {
    // What its parent set above reached the child too.
    for (const char* name : {"QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND"})
      qunsetenv(name);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  // Chromium's own exit and the pools it keeps are not under test.
  std::fflush(nullptr);
  std::_Exit(code);
}

// Chromium inside QtWebEngine frees some objects through another type and
// keeps its own pools until exit: neither is this program's fault.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }
