// The hub of tabs against the fake server: limits, closing positions, the
// sandbox target, a refused confirmation and the end of a sign-in; the side
// panel's width rules and its host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <QWidget>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "api/api_test_fixture.h"
#include "api/vault_reveal.h"
#include "core/wiring.h"
#include "fake_ws_server.h"
#include "run_task.h"
#include "state/app_state.h"
#include "terminal/terminal_hub.h"
#include "terminal/terminal_pane.h"
#include "api/terminal_socket.h"

using namespace terminal;
using vtest::runTask;
using vtest::spinUntil;

namespace {

class RefusingDevice : public DeviceBiometrics {
 public:
  QCoro::Task<bool> available() override { co_return true; }
  QCoro::Task<bool> confirm(QString) override { co_return false; }
};

class HubTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    state = std::make_unique<AppState>(shared, false, wiring);
    auto n = std::make_shared<std::atomic<int>>(0);
    auth->protectedRoute("POST", "/v1/terminal/sessions", [n](const vtest::RecordedRequest&, const std::string&) {
      return vtest::Reply{.body = "{\"id\":\"t" + std::to_string(++*n) + "\"}"};
    });
    auth->protectedRoute("DELETE", "/v1/terminal/sessions/*", [this](const vtest::RecordedRequest& r, const std::string&) {
      std::lock_guard lock(deletedMu);  // each request has its own server thread
      deleted.push_back(r.path);
      return vtest::Reply{.body = "{}"};
    });
    hub.makeClient = [this](std::shared_ptr<Api> api) {
      auto c = std::make_shared<TerminalApi>(std::move(api), device);
      c->_connector = [this](QString path) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
        auto connecting = connectTerminalSocket(ws.url(path).toEncoded(), net::HttpHeaders());
        co_return co_await std::move(connecting);
      };
      return c;
    };
  }
  void TearDown() override {
    hub.tabs.clear();
    state->dispose();
    state.reset();
    shared.reset();
    ApiFixture::TearDown();
  }
  bool open(const QString& id, const QString& kind = "sandbox") {
    return runTask(hub.open(*state, TerminalTarget{kind, id, "T " + id, "", true}));
  }
  std::shared_ptr<Api> shared;
  std::shared_ptr<core::Wiring> wiring = std::make_shared<core::Wiring>();
  std::unique_ptr<AppState> state;
  std::shared_ptr<DeviceBiometrics> device = std::make_shared<DeviceBiometrics>();
  vtest::FakeWsServer ws;
  TerminalHub hub;
  std::mutex deletedMu;
  std::vector<std::string> deleted;
};

TEST_F(HubTest, FourTabsAtMostAndClosingKeepsTheRightOneSelected) {
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(open(id));
  EXPECT_EQ(hub.index, 3);
  EXPECT_FALSE(open("e"));
  EXPECT_EQ(hub.error, "Не больше 4 вкладок. Закройте одну");
  runTask(hub.closeTab(3));
  EXPECT_TRUE(open("e"));
  EXPECT_FALSE(hub.error.has_value());

  // Three tabs, the second selected: closing the first keeps index 1.
  runTask(hub.closeTab(3));
  hub.select(1);
  runTask(hub.closeTab(0));
  EXPECT_EQ(hub.index, 1);
  EXPECT_EQ(hub.active()->target.id, "c");
  runTask(hub.closeTab(5));  // out of range: nothing
  runTask(hub.closeTab(1));
  runTask(hub.closeTab(0));
  EXPECT_EQ(hub.index, 0);
  EXPECT_TRUE(hub.picking);
  EXPECT_EQ(deleted.size(), 5u);

  hub.zoom(100);
  EXPECT_EQ(hub.fontSize, 24);
  hub.zoom(-100);
  EXPECT_EQ(hub.fontSize, 10);
  hub.resize(0.9);
  EXPECT_EQ(hub.panelFraction, 0.7);
}

TEST_F(HubTest, ARefusedConfirmationLeavesTheTabsAlone) {
  device = std::make_shared<RefusingDevice>();
  EXPECT_FALSE(open("m1", "machine"));
  EXPECT_TRUE(hub.tabs.empty());
  EXPECT_EQ(hub.error, "Подтверждение не пройдено");
  EXPECT_FALSE(hub.opening.has_value());
  EXPECT_TRUE(open("s", "sandbox"));  // a sandbox needs no proof
}

TEST_F(HubTest, TheEndOfASignInShutsEveryTabDownWhileTheTokenHolds) {
  ASSERT_TRUE(open("a"));
  ASSERT_TRUE(open("b"));
  ASSERT_TRUE(spinUntil([&] { return ws.openCount() == 2; }));
  hub.openPanel();
  runTask(hub.endSignIn(shared));
  EXPECT_TRUE(hub.tabs.empty());
  EXPECT_FALSE(hub.panelOpen);
  std::sort(deleted.begin(), deleted.end());  // the two go out at once
  EXPECT_EQ(deleted, (std::vector<std::string>{"/v1/terminal/sessions/t1", "/v1/terminal/sessions/t2"}));
  ASSERT_TRUE(spinUntil([&] { return ws.openCount() == 0; }));
}

TEST_F(HubTest, SandboxOfTheOpenChatOrProject) {
  state->currentThread = Json{{"id", "c9"}, {"title", "  Отчёт  "}, {"space_mode", "per_chat"}};
  TerminalTarget t = TerminalHub::sandboxOf(*state);
  EXPECT_EQ(t.id, "chat-c9");
  EXPECT_EQ(t.title, "Папка чата «Отчёт»");
  state->currentThread["shared"] = true;
  t = TerminalHub::sandboxOf(*state);
  EXPECT_EQ(t.id, "general");
  EXPECT_EQ(t.title, "Песочница");
  EXPECT_EQ(t.kind, "sandbox");
}

// The chat takes its room back as soon as another side panel opens beside
// the terminal in a window too narrow for both.
TEST_F(HubTest, PanelHostRelaysOutWhenAnotherPanelChanges) {
  bool other = false;
  std::function<void()> relayout;
  OtherPanels& others = wiring->fill<OtherPanels>();
  others.inUse = [&other](const QWidget*, const LiveFace&) { return other; };
  others.watch = [&relayout](QWidget*, std::function<void()> f) { relayout = std::move(f); };
  QWidget window;
  window.resize(1100, 700);
  auto* chat = new QWidget;
  auto* host = new TerminalPanelHost(*state, chat, &window);
  host->resize(1100, 700);
  terminalHub().openPanel();
  EXPECT_EQ(chat->width(), 1100 - 495 - 9);
  ASSERT_TRUE(relayout);
  other = true;
  relayout();
  EXPECT_EQ(chat->width(), 1100);
  other = false;
  relayout();
  EXPECT_EQ(chat->width(), 1100 - 495 - 9);
  terminalHub().closePanel();
}

// The focus taken into the panel goes back into the chat when the panel closes.
TEST_F(HubTest, ClosingThePanelGivesTheFocusBackToTheChat) {
  wiring->fill<OtherPanels>();  // no other panels
  QWidget window;
  window.resize(1400, 700);
  auto* chat = new QWidget;
  auto* field = new QLineEdit(chat);
  auto* host = new TerminalPanelHost(*state, chat, &window);
  host->resize(1400, 700);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  terminalHub().openPanel();
  auto* pane = window.findChild<QWidget*>(QStringLiteral("terminal-panel"));
  ASSERT_NE(pane, nullptr);
  QWidget* inside = nullptr;
  for (auto* w : pane->findChildren<QWidget*>())
    if (w->isVisible() && w->focusPolicy() != Qt::NoFocus) inside = w;
  ASSERT_NE(inside, nullptr);
  inside->setFocus();
  ASSERT_TRUE(pane->isAncestorOf(QApplication::focusWidget()));
  terminalHub().closePanel();
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(TerminalAsk, CutsAndTrims) {
  EXPECT_EQ(terminalAskText("ls\n\n  \n"), "Вывод терминала:\n```\nls\n```\n");
  const QString out = terminalAskText(QString(5000, u'x'));
  EXPECT_EQ(out.count(u'x'), 4000);
}

TEST(PanelWidth, RulesOfTheSidePanel) {
  struct Case {
    double w, fraction;
    bool other, shown;
    double width, upper;
  };
  const Case cases[] = {
      {1100, 0.45, true, false, 0, 0},     {1400, 0.45, true, true, 630, 642}, {1400, 0.7, true, true, 642, 642},
      {1200, 0.45, false, true, 540, 780}, {1200, 0.7, false, true, 780, 780}, {1200, 0.3, false, true, 380, 780},
  };
  for (const auto& c : cases) {
    const PanelBounds b = panelBounds(c.w, c.fraction, c.other);
    EXPECT_EQ(b.shown, c.shown) << c.w;
    if (c.shown) {
      EXPECT_DOUBLE_EQ(b.width, c.width) << c.w << " " << c.fraction;
      EXPECT_DOUBLE_EQ(b.upper, c.upper) << c.w;
    }
  }
}

TEST(Strip, LinesByState) {
  TerminalSession s(nullptr, {}, TerminalInfo{"x", "X", "/ws"});
  s.state = LinkState::exited;
  EXPECT_EQ(stripOf(s).text, "Сеанс завершён");
  s.exitCode = 2;
  EXPECT_EQ(stripOf(s).text, "Сеанс завершён (код 2)");
  EXPECT_EQ(stripOf(s).button, "Открыть заново");
  EXPECT_EQ(stripOf(s).action, StripLine::Action::reopen);
  s.state = LinkState::reconnecting;
  EXPECT_EQ(stripOf(s).text, "Переподключаюсь…");
  s.state = LinkState::live;
  EXPECT_TRUE(stripOf(s).text.isEmpty());
  s.notice = "Диск заполнен";
  EXPECT_EQ(stripOf(s).text, "Диск заполнен");
  EXPECT_TRUE(stripOf(s).error);
  EXPECT_EQ(stripOf(s).action, StripLine::Action::none);
  // Both «Подключиться» connect the same session again; the reopens open a new one.
  for (LinkState state : {LinkState::lost, LinkState::replaced}) {
    s.state = state;
    EXPECT_EQ(stripOf(s).button, "Подключиться");
    EXPECT_EQ(stripOf(s).action, StripLine::Action::retry);
  }
}

}  // namespace
