// Terminals end to end: the hub opens a session on the fake server, whose
// relay runs bash under a real pseudo terminal; the pane shows it.

#include <gtest/gtest.h>

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QProcess>
#include <QTest>

#include "api/api_test_fixture.h"
#include "fake_terminal.h"
#include "held_route.h"
#include "run_task.h"
#include "state/app_state.h"
#include "terminal/terminal_hub.h"
#include "terminal/terminal_pane.h"
#include "api/terminal_socket.h"
#include "terminal/terminal_view.h"
#include "ui/kit/group.h"

using namespace terminal;
using vtest::runTask;
using vtest::spinUntil;

namespace {

class PtyTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    state = std::make_unique<AppState>(shared);
    fake = std::make_unique<vtest::FakeTerminal>(*auth);
    clock = std::make_shared<machines::DrivenClock>();
    hub.clock = clock;
    hub.makeClient = [this](std::shared_ptr<Api> api) {
      auto c = std::make_shared<TerminalApi>(api);
      // The relay listens on its own port; the path and headers are the client's.
      c->_connector = [this, api](QString path) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
        auto headers = api->socketTarget(path).headers;
        co_return co_await connectTerminalSocket(fake->relayUrl(path).toEncoded(), headers);
      };
      return c;
    };
  }
  void TearDown() override {
    hub.tabs.clear();
    fake.reset();
    state->dispose();
    state.reset();
    shared.reset();
    ApiFixture::TearDown();
  }
  QString screen(TerminalSession* s) const {
    QStringList lines;
    for (int l = s->terminal.scrollbackLines(); l < s->terminal.totalLines(); ++l) lines << s->terminal.lineText(l);
    return lines.join(u'\n');
  }
  void type(TerminalSession* s, const QString& text) { s->_onOutput(text); }

  std::shared_ptr<Api> shared;
  std::unique_ptr<AppState> state;
  std::unique_ptr<vtest::FakeTerminal> fake;
  std::shared_ptr<machines::DrivenClock> clock;
  TerminalHub hub;
};

TEST_F(PtyTest, BashBehindTheRelayFollowsResizesTitlesAndExits) {
  ASSERT_TRUE(runTask(hub.openSandbox(*state)));
  TerminalSession* s = hub.active();
  ASSERT_TRUE(spinUntil([&] { return s->state == LinkState::live && screen(s).contains("sandbox"); }));
  EXPECT_EQ(s->title, "Песочница");
  for (const auto& [cols, rows] : std::vector<std::pair<int, int>>{{100, 30}, {57, 13}}) {
    s->terminal.resize(cols, rows);
    type(s, "clear; stty size\r");
    const QString want = QStringLiteral("%1 %2").arg(rows).arg(cols);
    ASSERT_TRUE(spinUntil([&] { return screen(s).contains(want); })) << screen(s).toStdString();
  }
  type(s, "printf '\\e]0;T\\a'\r");
  ASSERT_TRUE(spinUntil([&] { return s->title == "T"; }));

  // A dropped link comes back to the same shell.
  type(s, "/terminal drop\r");
  ASSERT_TRUE(spinUntil([&] { return s->state == LinkState::reconnecting; }));
  EXPECT_EQ(stripOf(*s).text, "Переподключаюсь…");
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return s->state == LinkState::live; }));
  type(s, "echo back-$((40+2))\r");
  ASSERT_TRUE(spinUntil([&] { return screen(s).contains("back-42"); }));

  type(s, "exit 2\r");
  ASSERT_TRUE(spinUntil([&] { return s->state == LinkState::exited; }));
  EXPECT_EQ(stripOf(*s).text, "Сеанс завершён (код 2)");
  runTask(hub.closeTab(0));
  EXPECT_EQ(fake->deleted().size(), 1u);
}

TEST_F(PtyTest, RefusalsBecomeTheHubsError) {
  fake->refuseNext(409, "terminal_limit");
  EXPECT_FALSE(runTask(hub.openSandbox(*state)));
  EXPECT_EQ(hub.error, "Открыто слишком много сеансов (не больше 4). Закройте один и попробуйте снова");
  auto api = hub.makeClient(shared);
  const auto targets = runTask(api->targets());
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_FALSE(targets[2].online);
}

TEST_F(PtyTest, ThePickerShowsACardPerKindAndOnlyOnlineTargetsOpen) {
  TerminalPane pane(*state, hub, true, [] {}, [] {}, {});
  pane.resize(480, 640);
  pane.show();
  ASSERT_TRUE(spinUntil([&] { return pane.findChild<AppRow*>("target-machine-m-office") != nullptr; }));
  auto* offline = pane.findChild<AppRow*>("target-machine-m-office");
  auto* faded = qobject_cast<QGraphicsOpacityEffect*>(offline->graphicsEffect());
  ASSERT_TRUE(faded);
  EXPECT_DOUBLE_EQ(faded->opacity(), 0.45);
  EXPECT_FALSE(pane.findChild<AppRow*>("target-sandbox-general")->graphicsEffect());
  EXPECT_EQ(pane.findChildren<AppGroup*>().size(), 3) << "sandbox, machine and ssh cards";
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  pane.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/terminal_picker.png"));

  QTest::mouseClick(offline, Qt::LeftButton);
  EXPECT_FALSE(hub.active()) << "an offline target is not chosen";
  QTest::mouseClick(pane.findChild<AppRow*>("target-sandbox-general"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return hub.active() != nullptr; }));
  EXPECT_EQ(hub.active()->target.id, "general");
}

// Closing the pane while the targets are held aborts their load at the server.
TEST_F(PtyTest, ClosingThePaneAbortsTheTargetsLoadAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/terminal/targets");
  auto* pane = new TerminalPane(
      *state, hub, true, [] {}, [] {}, {});
  pane->show();
  ASSERT_TRUE(spinUntil([&] { return held.arrived(); }));
  delete pane;
  EXPECT_TRUE(spinUntil([&] { return held.hungUp(); }));
}

// The machines the server offers are those of the machine list, by name,
// and a machine's shell says whose it is, not "sandbox".
TEST_F(PtyTest, AMachinesTerminalIsThatMachinesShell) {
  const auto machines = nlohmann::ordered_json::parse(R"J([
    {"id": "m-laptop", "name": "Ноутбук Анны", "platform": "linux", "status": "online",
     "info": {"user": "anna", "hostname": "anna-laptop"}},
    {"id": "m-odd", "name": "$(touch pwned)", "platform": "windows", "status": "online"}])J");
  fake->machineTargets = [machines] { return vtest::machineTargetsOf(machines); };
  TerminalPane pane(*state, hub, true, [] {}, [] {}, {});
  pane.resize(480, 640);
  pane.show();
  ASSERT_TRUE(spinUntil([&] { return pane.findChild<AppRow*>("target-machine-m-laptop") != nullptr; }));
  EXPECT_EQ(pane.findChild<AppRow*>("target-machine-m-office"), nullptr) << "only the listed machines";
  ASSERT_TRUE(runTask(hub.open(*state, {"machine", "m-laptop", "Ноутбук Анны", "", true})));
  TerminalSession* s = hub.active();
  ASSERT_TRUE(spinUntil([&] { return s->state == LinkState::live && screen(s).contains("anna@anna-laptop:"); }))
      << screen(s).toStdString();
  EXPECT_FALSE(screen(s).contains("sandbox"));
  EXPECT_EQ(s->title, "Ноутбук Анны");
  // A name is no command for the shell's prompt.
  ASSERT_TRUE(runTask(hub.open(*state, {"machine", "m-odd", "x", "", true})));
  TerminalSession* odd = hub.active();
  ASSERT_TRUE(spinUntil([&] { return odd->state == LinkState::live && screen(odd).contains("(touch pwned):"); }))
      << screen(odd).toStdString();
}

TEST_F(PtyTest, ThePaneShowsTheShellAndTheSelectionActions) {
  ASSERT_TRUE(runTask(hub.openSandbox(*state)));
  TerminalSession* s = hub.active();
  TerminalPane pane(*state, hub, true, [] {}, [] {}, {});
  pane.resize(640, 420);
  pane.show();
  ASSERT_TRUE(spinUntil([&] { return s->state == LinkState::live && screen(s).contains("sandbox"); }));
  type(s, "printf '\\e[31mred\\e[0m \\e[1;34mblue\\e[0m\\n'\r");
  ASSERT_TRUE(spinUntil([&] { return screen(s).contains("red blue"); }));
  TerminalView* view = pane.viewOf(s);
  ASSERT_TRUE(view);
  EXPECT_GT(s->terminal.cols(), 40);
  EXPECT_EQ(pane.findChild<QWidget*>("terminal-copy")->isVisible(), false);
  view->setSelection(TermRange{{0, 0}, {s->terminal.totalLines(), 0}});
  EXPECT_TRUE(pane.findChild<QWidget*>("terminal-copy")->isVisible());
  QDir().mkpath(VELMORA_TEST_ARTIFACTS);
  pane.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/terminal_pane.png"));
  // Four tabs: "Новый сеанс" is shown but does nothing.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(runTask(hub.open(*state, {"sandbox", QString::number(i), "S", "", true})));
  auto* plus = pane.findChild<QWidget*>("terminal-new");
  ASSERT_TRUE(plus);
  QTest::mouseClick(plus, Qt::LeftButton);
  EXPECT_FALSE(hub.picking);
}

}  // namespace

namespace {

TEST_F(PtyTest, ARelayPeerInPythonSeesTheFramesAndCloseCodes) {
  auto api = hub.makeClient(shared);
  const TerminalInfo info = runTask(api->create({"sandbox", "general", "Песочница", "", true}));
  QProcess peer;
  const QUrl base = fake->relayUrl(QString());
  const QString token = QString::fromUtf8(shared->socketTarget(info.ws).headers.front().second).mid(7);
  peer.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(VELMORA_PEERS_DIR "/terminal_relay_peer.py"), base.toString(QUrl::StripTrailingSlash),
              info.ws, token});
  ASSERT_TRUE(spinUntil([&] { return peer.state() == QProcess::NotRunning; }, std::chrono::minutes(1)));
  const QString out = QString::fromUtf8(peer.readAllStandardOutput());
  EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  EXPECT_EQ(out, "ready Песочница\nsize 30 100\nexit 3\nclosed 1000\nunknown 4404\n");
}

}  // namespace
