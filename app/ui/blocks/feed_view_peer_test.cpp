// The feed on a real X display, scrolled by xdotool's wheel clicks.

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/blocks/feed_view.h"
#include "ui/peer_test_util.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

constexpr char kChildFlag[] = "VELMORA_FEED_PEER_CHILD";

TEST(FeedViewPeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  auto list = std::make_shared<FeedList>();
  list->width = 560;
  for (int i = 0; i < 300; ++i)
    list->entries.push_back({"m" + QString::number(i), FeedEntryKind::message, i});
  auto* view = new feed::FeedView;
  const QColor ink = AppTokens::of(view).text;
  feed::RowSource source;
  source.make = [ink](const FeedEntry& e, const feed::BlockPtr& old) -> feed::BlockPtr {
    if (old) return old;
    return std::make_shared<feed::TextBlock>(QStringLiteral("Сообщение номер %1").arg(e.message),
                                             AppText::body(), ink);
  };
  source.estimate = [](const FeedEntry&, qreal) { return 24.0; };
  view->setSource(std::move(source));
  view->setList(list, {});
  view->setWindowTitle(QStringLiteral("feed-peer"));
  view->setGeometry(0, 0, 600, 500);
  view->show();
  QApplication::setActiveWindow(view);
  uitest::settle();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    for (int i = 0; i < 4; ++i) uitest::settle();
    view->layoutNow();
    if (line == QLatin1String("offset")) return QString::number(view->offset());
    if (line == QLatin1String("centre")) {
      const QPoint g = view->viewport()->mapToGlobal(view->viewport()->rect().center());
      return QStringLiteral("%1 %2").arg(g.x()).arg(g.y());
    }
    return QStringLiteral("unknown");
  });
  commands.run();
  delete view;
  uitest::settle();
  AppTheme::uninstall();
}

class FeedViewPeer : public uitest::XvfbPeer {
 protected:
  qreal offset() { return ask(QStringLiteral("offset")).value_or(QStringLiteral("-1")).toDouble(); }
};

TEST_F(FeedViewPeer, WheelClicksScrollTowardsOlderRowsAndBack) {
  if (!have({"Xvfb", "xdotool"})) GTEST_SKIP() << "Xvfb or xdotool is missing";
  ASSERT_TRUE(startXvfb(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(
      startChild(QStringLiteral("FeedViewPeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  const QStringList xy = ask(QStringLiteral("centre")).value_or(QString()).split(u' ');
  ASSERT_EQ(xy.size(), 2);
  ASSERT_TRUE(xdo({"mousemove", xy[0], xy[1]}));
  EXPECT_EQ(offset(), 0);

  // Wheel up (button 4) shows older rows: the offset grows.
  ASSERT_TRUE(xdo({"click", "--repeat", "3", "--delay", "40", "4"}));
  qreal up = 0;
  EXPECT_TRUE(vtest::spinUntil([&] { return (up = offset()) > 0; }, 20s));
  // Wheel down (button 5) as many times brings it back to the newest end.
  ASSERT_TRUE(xdo({"click", "--repeat", "3", "--delay", "40", "5"}));
  EXPECT_TRUE(vtest::spinUntil([&] { return offset() < up; }, 20s));
  EXPECT_TRUE(vtest::spinUntil([&] { return offset() == 0; }, 20s));
  say(QStringLiteral("quit"));
  child.waitForFinished(30000);
}

}  // namespace
