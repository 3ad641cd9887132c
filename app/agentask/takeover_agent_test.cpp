// The takeover screen against the built agent program: the local server
// relays its frames and inputs over the device link to the agent's own
// private browser (Chromium on an X server of the test's own), with the
// agent run as a user who is not root, as a machine's owner runs it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

#include <unistd.h>

#include "agentask/agentask_test_fixture.h"
#include "agentask/takeover.h"
#include "fake_agent_script.h"
#include "fake_device_link.h"
#include "linked_agent.h"
#include "platform/async.h"
#include "ui/kit/field.h"

namespace {

using namespace agentask_test;
using agentask::BrowserTakeoverScreen;
using agentask::TakeoverApi;

// A sign-in form: a field at a known place that has the focus once tapped,
// and a second page to go to and back from.
constexpr char kForm[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Вход</title>"
    "<style>body{margin:0}#q{position:absolute;left:100px;top:100px;width:300px;height:40px}</style></head>"
    "<body><form action='/done' method='get'><input id='q' name='q' autocomplete='off'></form></body></html>";
constexpr char kNext[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Дальше</title></head><body>Дальше</body></html>";

class TakeoverAgentTest : public AgentAskTest {
 protected:
  void SetUp() override {
    AgentAskTest::SetUp();
    BrowserTakeoverScreen::pollPeriod = std::chrono::hours(1);  // the test fetches
  }
  void TearDown() override {
    delete screen.data();
    agent.reset();
    if (xvfb.state() != QProcess::NotRunning) {
      xvfb.terminate();
      if (!xvfb.waitForFinished(10000)) xvfb.kill();
    }
    BrowserTakeoverScreen::pollPeriod = std::chrono::milliseconds(700);
    AgentAskTest::TearDown();
    link.reset();
  }
  // An X server on a display it picks itself; empty when none starts.
  QString startXvfb() {
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x900x24"});
    if (!xvfb.waitForStarted(10000)) return {};
    QByteArray line;
    vtest::spinUntil([&] {
      xvfb.waitForReadyRead(100);
      line += xvfb.readAllStandardOutput();
      return line.contains('\n') || xvfb.state() == QProcess::NotRunning;
    }, 30s);
    bool ok = false;
    const int n = line.trimmed().toInt(&ok);
    return ok && xvfb.state() == QProcess::Running ? QStringLiteral(":%1").arg(n) : QString();
  }
  // The frame's page point of widget point `at` inverted: where to tap the
  // picture for page point (x, y).
  QPointF widgetPointOf(double x, double y) const {
    const QRectF box = screen->picture()->box();
    const auto* p = screen->picture();
    return {box.left() + x / p->frameWidth() * box.width(), box.top() + y / p->frameHeight() * box.height()};
  }
  bool fetched(const std::function<bool()>& what) {
    return eventually([&] {
      if (!screen->fetching()) platform::quietly(screen->fetch());
      return screen->frame() && what();
    }, 90s);
  }
  QString shownUrl() const { return screen->frame() ? screen->frame()->url : QString(); }

  QProcess xvfb;
  std::unique_ptr<vtest::FakeDeviceLink> link;
  std::unique_ptr<vtest::LinkedAgent> agent;
  QPointer<BrowserTakeoverScreen> screen;
};

TEST_F(TakeoverAgentTest, TheOwnerWorksTheAgentsOwnBrowser) {
  if (!QFile::exists(QStringLiteral("/usr/bin/chromium")) || QStandardPaths::findExecutable("Xvfb").isEmpty())
    GTEST_SKIP() << "chromium or Xvfb is missing";
  const QString display = startXvfb();
  if (display.isEmpty()) GTEST_SKIP() << "Xvfb did not start";

  vtest::FakeServer pages;  // plain HTTP on loopback, which the agent's browser may reach
  pages.route("GET", "/form", vtest::Reply{200, {}, "text/html; charset=utf-8", kForm});
  pages.route("GET", "/done", vtest::Reply{200, {}, "text/html; charset=utf-8", kNext});
  pages.route("GET", "/next", vtest::Reply{200, {}, "text/html; charset=utf-8", kNext});
  const std::string form = pages.baseUrl() + "/form";

  link = std::make_unique<vtest::FakeDeviceLink>(vtest::TlsOptions{"127.0.0.1"});
  vtest::relayTakeover(*link, *ask, form);
  agent = std::make_unique<vtest::LinkedAgent>(*link, QStringLiteral(VELMORA_AGENT_EXE), "m-box");
  agent->setEnv(QStringLiteral("DISPLAY"), display);
  // The browser does not start as root: the agent runs as nobody then.
  if (::geteuid() == 0 && !agent->runAs(65534, 65534)) GTEST_SKIP() << "root without setpriv";
  QString why;
  ASSERT_TRUE(agent->start(&why)) << why.toStdString();
  ASSERT_TRUE(link->sendGrants({"browser"}, false));
  ASSERT_TRUE(eventually([&] {
    const auto all = link->statuses();
    return !all.empty() && all.back().value("grants", nlohmann::ordered_json::array()).dump() == R"(["browser"])";
  }, 40s));

  ask->openHandoff("c1");
  screen = new BrowserTakeoverScreen(std::make_shared<TakeoverApi>(api, QStringLiteral("c1")),
                                     QStringLiteral("Войдите в аккаунт"), &host);
  screen->setGeometry(host.rect());
  screen->show();
  // The first look opens the agent's browser on the page.
  ASSERT_TRUE(fetched([&] { return shownUrl() == QString::fromStdString(form); }))
      << (screen->error() ? screen->error()->toStdString() : shownUrl().toStdString());
  EXPECT_TRUE(screen->picture()->decoded());
  EXPECT_GT(screen->picture()->frameWidth(), 400) << "the agent measured the page";
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS "/ui"));
  shot(screen, QStringLiteral("ui/takeover_agent_page"));

  // A tap on the field, the owner's text and Enter: the form goes.
  screen->tapAt(widgetPointOf(250, 120));
  ASSERT_TRUE(eventually([&] { return !screen->busy(); }, 90s));
  ASSERT_FALSE(screen->error()) << screen->error()->toStdString();
  named<AppTextField>(screen, QStringLiteral("takeover-text"))->setText(QStringLiteral("секрет"));
  runTask(screen->sendText(), 90s);
  ASSERT_FALSE(screen->error()) << screen->error()->toStdString();
  runTask(screen->send(Json{{"type", "key"}, {"key", "Enter"}}), 90s);
  ASSERT_FALSE(screen->error()) << screen->error()->toStdString();
  ASSERT_TRUE(fetched([&] { return shownUrl().contains(QStringLiteral("/done?")); })) << shownUrl().toStdString();
  EXPECT_EQ(QUrlQuery(QUrl(shownUrl())).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
            QStringLiteral("секрет"));
  shot(screen, QStringLiteral("ui/takeover_agent_sent"));

  // An address, then back.
  screen->askAddress = [next = QString::fromStdString(pages.baseUrl() + "/next")](QWidget*)
      -> QCoro::Task<std::optional<QString>> { co_return next; };
  runTask(screen->askUrl(), 90s);
  ASSERT_TRUE(fetched([&] { return shownUrl().endsWith(QStringLiteral("/next")); })) << shownUrl().toStdString();
  runTask(screen->send(Json{{"type", "back"}}), 90s);
  ASSERT_TRUE(fetched([&] { return shownUrl().contains(QStringLiteral("/done?")); })) << shownUrl().toStdString();
  // A key the agent does not know is refused in the agent's words.
  runTask(screen->send(Json{{"type", "key"}, {"key", "F5"}}), 90s);
  ASSERT_TRUE(screen->error());
  EXPECT_TRUE(screen->error()->contains(QStringLiteral("такой клавиши нет"))) << screen->error()->toStdString();

  // The agent gone: the card says so.
  agent.reset();
  const std::optional<QString> unavailable = QStringLiteral("Агент сейчас недоступен — проверьте, что он запущен");
  EXPECT_TRUE(fetched([&] { return screen->error() == unavailable; }))
      << (screen->error() ? screen->error()->toStdString() : "no error");
  shot(screen, QStringLiteral("ui/takeover_agent_gone"));
  press(named<AppButton>(screen, QStringLiteral("takeover-continue")));
  ASSERT_TRUE(vtest::spinUntil([&] { return screen.isNull(); }));
  EXPECT_EQ(ask->browser("c1").handbacks, (std::vector<FakeJson>{FakeJson{{"ok", true}}}));
}

}  // namespace
