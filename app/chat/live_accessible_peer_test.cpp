// A running reply read by a screen reader's library (pyatspi) over AT-SPI:
// the thought's unfolding button and the buttons of the cards under waiting
// actions.

#include <gtest/gtest.h>

#include <QDir>

#include "chat/chat_screen_test_fixture.h"
#include "feed/action_cards.h"
#include "state/live_turn.h"
#include "steps/actions_block.h"
#include "ui/atspi_peer_util.h"
#include "ui/blocks/feed_view.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

constexpr char kChildFlag[] = "VELMORA_LIVE_ACCESSIBLE_CHILD";
constexpr char kTitle[] = "live-accessible-peer";

class LiveAccessiblePeerChild : public chattest::ChatScreenTest {};

TEST_F(LiveAccessiblePeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  feed::registerActionCards(*wiring);
  AppState& s = started();
  window.setWindowTitle(QString::fromLatin1(kTitle));
  window.resize(900, 760);
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(0ms);
  const QDateTime now = QDateTime::currentDateTime();
  s.liveTurn = Json{{"id", "t9"}};
  s.live = std::make_shared<LiveTurn>(QStringLiteral("t9"), std::nullopt, std::nullopt, Json(), now);
  LiveTurn& live = *s.live;
  QString thought = QStringLiteral("**Проверяю настройки сервера**\n\n");
  for (int i = 1; i <= 12; ++i) thought += QStringLiteral("Строка размышления номер %1 о том, что делать дальше.\n\n").arg(i);
  live.steps.emplace(1, ActivityStep(1, QStringLiteral("thinking"), 0, thought, 4.0));
  live.actions.set(QStringLiteral("a1"), Json{{"id", "a1"}, {"seq", 1}, {"tool", "run"}, {"status", "waiting"},
                                              {"summary", "sudo systemctl restart nginx"}});
  live.actions.set(QStringLiteral("a2"), Json{{"id", "a2"}, {"seq", 2}, {"tool", "browser_handoff"},
                                              {"status", "waiting"}, {"thread_id", "c1"},
                                              {"summary", "Войдите в кабинет хостинга"}});
  live.lastEventAt = now;
  s.notifyListeners();
  vtest::spin(0ms);
  screen->build();
  for (int i = 0; i < 4; ++i) uitest::settle();
  screen->feedRows()->layoutNow();
  screen->feedRows()->viewport()->repaint();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    uitest::settle();
    if (line == QLatin1String("shot")) {
      QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
      window.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/live-accessible.png"));
      return QString();
    }
    return QStringLiteral("unknown");
  });
  commands.run();
}

using LiveAccessiblePeer = uitest::AtspiPeer;

TEST_F(LiveAccessiblePeer, AScreenReaderUnfoldsTheThoughtAndReadsTheCards) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1024x800x24")));
  ASSERT_TRUE(startChild(QStringLiteral("LiveAccessiblePeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  const QString title = QString::fromLatin1(kTitle);
  const QString show = QStringLiteral("Показать мысль целиком"), fold = QStringLiteral("Свернуть мысль");
  const QStringList cards = {QStringLiteral("Разрешить"), QStringLiteral("Отклонить"),
                             QStringLiteral("Взять управление")};

  const Read first = read(title, QStringList(cards) << show, show);
  for (const QString& name : cards) EXPECT_TRUE(first.has(name)) << name.toStdString();
  EXPECT_EQ(first.description(show), QStringLiteral("Проверяю настройки сервера"));
  EXPECT_TRUE(first.pressed);
  // Pressed, the tile unfolds and its button says so.
  const Read unfolded = read(title, {fold});
  EXPECT_TRUE(unfolded.has(fold));
  EXPECT_FALSE(unfolded.has(show));
  say(QStringLiteral("shot"));
  EXPECT_TRUE(read(title, {fold}, fold).pressed);
  EXPECT_TRUE(read(title, {show}).has(show));
  say(QStringLiteral("quit"));
}

}  // namespace
