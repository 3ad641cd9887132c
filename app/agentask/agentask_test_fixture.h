#pragma once

// A signed-in session against the fake server's agent routes, with a shown
// host widget for the cards and dialogs.

#include <QApplication>
#include <QDir>
#include <QTest>

#include "fake_actions.h"
#include "fake_agentask.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"

namespace agentask_test {

using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::runTask;

class AgentAskTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    ask = std::make_unique<vtest::FakeAgentAsk>(*auth);
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    host.resize(900, 700);
    host.show();
  }
  void TearDown() override {
    for (auto* h : host.findChildren<AppModalHost*>()) delete h;
    ask->releaseAll();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    ask.reset();
    actions.reset();
  }
  // A state with chat `chat` open and "anna" known.
  AppState& openState(const std::string& chat = "c1") {
    AppState& s = makeState();
    s.me = Json{{"id", "anna"}, {"role", "user"}};
    s.currentThread = Json{{"id", chat}, {"title", "Чат"}};
    return s;
  }
  static bool active(AppButton* b) { return b && b->isActive(); }
  static void press(AppButton* b) {
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }
  template <class W>
  static W* named(QWidget* root, const QString& name) {
    for (W* w : root->findChildren<W*>())
      if (w->objectName() == name) return w;
    return nullptr;
  }
  // A picture of `w` once open dialogs stand and colour transitions ended.
  static void shot(QWidget* w, const QString& name) {
    vtest::spinUntil([&] {
      for (auto* h : w->window()->findChildren<AppModalHost*>())
        if (h->progress() < 1) return false;
      return true;
    }, 3s);
    QTest::qWait(400);
    QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
    w->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/") + name + QStringLiteral(".png"));
  }
  // A card laid out 600 px wide in the host, then its picture.
  void shown(QWidget* card, const QString& name) {
    card->setParent(&host);
    const int h = card->hasHeightForWidth() ? card->heightForWidth(600) : -1;
    card->resize(600, h > 0 ? h : card->sizeHint().height());
    card->show();
    shot(card, name);
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& path) {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  QWidget host;
  std::unique_ptr<vtest::FakeAgentAsk> ask;
  std::unique_ptr<vtest::FakeActions> actions;
};

}  // namespace agentask_test
