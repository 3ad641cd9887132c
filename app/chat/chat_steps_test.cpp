#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include "chat/chat_screen_test_fixture.h"
#include "chat/live_clock.h"
#include "chat_state_peer.h"
#include "fake_steps.h"
#include "model_picker/consilium_live.h"
#include "state/live_turn.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

class ChatStepsTest : public chattest::ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    stepsServer = std::make_unique<vtest::FakeSteps>(*auth);
  }
  void TearDown() override {
    ChatScreenTest::TearDown();
    stepsServer.reset();
  }
  feed::Block* row(const QString& key) {
    screen->build();
    vtest::spin(0ms);
    screen->feedRows()->layoutNow();
    return screen->feedRows()->rowBlock(key);
  }
  QString rowText(const QString& key) {
    feed::Block* b = row(key);
    return b ? b->plainText() : QString();
  }
  // The live row's status line (left out of the row's selectable text).
  QString liveStatus() {
    row(QStringLiteral("live"));
    auto clock = ChatStatePeer::_liveClockRow(*screen).lock();
    return clock ? static_cast<LiveClock&>(*clock).status() : QString();
  }
  // Presses the target `key` inside the row, as a click on it does.
  bool press(const QString& rowKey, const QString& key) {
    feed::Block* b = row(rowKey);
    if (!b) return false;
    const QSizeF size = b->lastSize();
    for (qreal y = 1; y < size.height(); y += 2)
      for (qreal x = 1; x < size.width(); x += 3)
        if (auto hit = b->hitTest(QPointF(x, y)); hit && hit->key == key && hit->press) {
          hit->press(QPoint(), QRect());
          return true;
        }
    return false;
  }
  static QWidget* dialogButton(const char* name) {
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
  }
  void shot(const QString& name) {
    QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
    window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/") + name + QStringLiteral(".png"));
  }
  std::unique_ptr<vtest::FakeSteps> stepsServer;
};

TEST_F(ChatStepsTest, TheLiveLineIsRedrawnEachSecond) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(0ms);
  const QDateTime t0 = QDateTime::fromString("2026-01-02T10:00:00Z", Qt::ISODate);
  QDateTime now = t0.addSecs(37);
  screen->clock = [&now] { return now; };
  s.liveTurn = Json{{"id", "t9"}};
  s.live = std::make_shared<LiveTurn>(QStringLiteral("t9"), std::nullopt, QStringLiteral("claude/opus"), Json(), t0);
  s.live->lastEventAt = t0;
  EXPECT_EQ(liveStatus(), "Думаю…");
  ASSERT_TRUE(ChatStatePeer::liveClock(*screen) && ChatStatePeer::liveClock(*screen)->isActive());
  now = t0.addSecs(38);
  fire(ChatStatePeer::liveClock(*screen));
  EXPECT_EQ(liveStatus(), "Нет связи с сервером 38 с — переподключаюсь…");
  // A phase event and a running command.
  s.live->lastEventAt = now;
  s.live->phase = LivePhase::fromJson({{"phase", "slot"}, {"info", {{"provider", "claude"}, {"limit", 4}}}}, now);
  fire(ChatStatePeer::liveClock(*screen));
  EXPECT_EQ(liveStatus(), "Жду свободного места у Claude (заняты все 4)…");
  s.live->actions.set(QStringLiteral("a1"), Json{{"id", "a1"}, {"tool", "run"}, {"status", "running"}, {"summary", "npm test"}});
  s.liveTick.bump();
  EXPECT_EQ(liveStatus(), "Выполняю: npm test…");
  shot(QStringLiteral("live-line"));
  // No reply: the clock stops.
  s.liveTurn = Json();
  s.live.reset();
  fire(ChatStatePeer::liveClock(*screen));
  EXPECT_FALSE(ChatStatePeer::liveClock(*screen)->isActive());
}

TEST_F(ChatStepsTest, TheLiveRowShowsTheConsiliumWhileTheTurnHasAStatus) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(0ms);
  const QDateTime t0 = QDateTime::fromString("2026-01-02T10:00:00Z", Qt::ISODate);
  QDateTime now = t0.addSecs(125);
  screen->clock = [&now] { return now; };
  s.liveTurn = Json{{"id", "t9"}};
  s.live = std::make_shared<LiveTurn>(QStringLiteral("t9"), std::nullopt, QStringLiteral("claude/opus"), Json(), t0);
  s.live->lastEventAt = now;
  EXPECT_FALSE(rowText("live-t9").contains("Консилиум")) << "no status, no strip";
  s.live->consilium = Json{{"stage", "answers"}, {"round", 1}, {"rounds_max", 2},
                           {"seats", {{{"letter", "A"}, {"model", "claude/opus"}, {"status", "writing"}, {"chars", 1234}}}}};
  s.liveTick.bump();
  const QString text = rowText("live-t9");
  EXPECT_TRUE(text.contains("Консилиум · Раунд 1 из 2")) << text.toStdString();
  EXPECT_TRUE(text.contains("2:05")) << "the strip runs on the screen's clock";
  EXPECT_TRUE(text.contains("пишет… 1,2 тыс. зн.")) << text.toStdString();
  shot(QStringLiteral("consilium-live-row"));
  s.liveTurn = Json();
  s.live.reset();
}

TEST_F(ChatStepsTest, TheWorkLogUnfoldsIntoStepsWithOutputChangesAndRollback) {
  vtest::seedDemoSteps(*chats, *stepsServer);
  AppState& s = started();
  window.resize(900, 2400);
  show(s);
  runTask(s.openThread(apptest::chatRow(vtest::DemoStepsChat::id)));
  vtest::spin(0ms);
  const QString reply = QString::fromUtf8(vtest::DemoStepsChat::id) + QStringLiteral("-m2");
  const QString turn = QString::fromUtf8(vtest::DemoStepsChat::turn);
  EXPECT_EQ(AppStatePeer::actionsOf(s, turn).size(), 6u);
  EXPECT_FALSE(rowText(reply).contains("Изменено")) << "folded at first";
  ASSERT_TRUE(press(reply, "activity-" + turn));
  EXPECT_TRUE(eventually([&] { return rowText(reply).contains("Изменено 2 файла · +538 −391"); }))
      << rowText(reply).toStdString();
  const QString id = QString::fromUtf8(vtest::DemoStepsChat::id);
  // The tool calls stand in one folded group.
  ASSERT_TRUE(press(reply, "group-tap-group-" + turn + "-" + id + "-a1"));
  ASSERT_TRUE(press(reply, "step-" + id + "-a2"));
  EXPECT_TRUE(eventually([&] { return rowText(reply).contains("Показать весь вывод · ещё 21 строка выше"); }))
      << rowText(reply).toStdString();
  EXPECT_TRUE(rowText(reply).contains("код 2 · 3 с"));
  ASSERT_TRUE(press(reply, "file-changes-title"));
  ASSERT_TRUE(press(reply, "file-src/app.js"));
  // The file's row sums its two edits; the big one tells its own counts.
  EXPECT_TRUE(rowText(reply).contains("+418 −391"));
  EXPECT_TRUE(rowText(reply).contains("слишком большой, +412 −388"));
  EXPECT_EQ(stepsServer->calls(id.toStdString() + "-a5").outputs, 0);
  shot(QStringLiteral("agent-work-log"));
  // The file's rollback: counts asked first, then rolled back, then undo offered.
  ASSERT_TRUE(press(reply, "rollback-ask-" + id + "-a4"));
  ASSERT_TRUE(eventually([] { return dialogButton("confirm-ok") != nullptr; }));
  KitLabel* message = nullptr;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* l = qobject_cast<KitLabel*>(w); l && l->text().contains("Будет восстановлено 2, удалено 1 файлов")) message = l;
  ASSERT_TRUE(message);
  // The paragraphs stand apart, an empty line between them.
  const QStringList lines = layText(message->text(), message->shownStyle(), message->width(), 0).lines;
  const qsizetype counts = lines.indexOf(QRegularExpression(QStringLiteral("Будет восстановлено.*")));
  ASSERT_GT(counts, 1) << lines.join(u'|').toStdString();
  EXPECT_EQ(lines[counts - 1], QString());
  EXPECT_TRUE(lines[counts - 2].endsWith(QStringLiteral("откат можно отменить."))) << lines.join(u'|').toStdString();
  shot(QStringLiteral("agent-rollback-dialog"));
  QTest::mouseClick(dialogButton("confirm-ok"), Qt::LeftButton);
  EXPECT_TRUE(eventually([&] { return rowText(reply).contains("Отменить откат"); })) << rowText(reply).toStdString();
  EXPECT_EQ(s.notice, "Файлы возвращены: восстановлено 2, удалено 1");
  EXPECT_EQ(stepsServer->calls(id.toStdString() + "-a4").rollbacks, 1);
}

}  // namespace
