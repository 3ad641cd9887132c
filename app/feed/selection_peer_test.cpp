// The feed's selection on a real X display: xdotool drags across three rows,
// Ctrl+C copies, xclip reads the clipboard; a right click on the selection
// opens the selection's menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>

#include "platform/async.h"
#include "ui/blocks/feed_view.h"
#include "feed/text_selection.h"
#include "ui/kit/mac_menu.h"
#include "ui/peer_test_util.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

constexpr char kChildFlag[] = "VELMORA_SELECTION_PEER_CHILD";

const QStringList& texts() {
  static const QStringList t{"Первая строка текста", "Вторая строка", "Третья строка тоже"};
  return t;
}

TEST(SelectionPeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  auto list = std::make_shared<FeedList>();
  list->width = 560;
  for (int i = 0; i < texts().size(); ++i)
    list->entries.push_back({"r" + QString::number(i), FeedEntryKind::message, i});
  QWidget window;
  window.setWindowTitle(QStringLiteral("selection-peer"));
  window.setGeometry(0, 0, 600, 400);
  auto* view = new feed::FeedView(&window);
  view->setGeometry(0, 0, 600, 400);
  const QColor ink = AppTokens::of(view).text;
  feed::RowSource source;
  source.make = [ink](const FeedEntry& e, const feed::BlockPtr& old) -> feed::BlockPtr {
    if (old) return old;
    return std::make_shared<feed::TextBlock>(texts()[e.message], AppText::body(), ink);
  };
  view->setSource(std::move(source));
  view->setList(list, {});
  view->onSelectionAt = [view](QPointF p) {
    return isOnSelection(p, view->selectedText(), view->selectionEnds());
  };
  view->selectionMenu = [&window](QPoint global) {
    QList<MacMenuItem<QString>> items{{.label = QStringLiteral("Копировать"), .value = QStringLiteral("copy")},
                                      MacMenuItem<QString>::divider(),
                                      {.label = QStringLiteral("Снять выделение"), .value = QStringLiteral("clear")}};
    platform::quietly([](QWidget* w, QPoint at, QList<MacMenuItem<QString>> rows) -> QCoro::Task<> {
      auto shown = showMacMenu<QString>(w, QPointF(at), std::move(rows));
      co_await std::move(shown);
    }(&window, global, std::move(items)));
  };
  window.show();
  QApplication::setActiveWindow(&window);
  uitest::settle();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    for (int i = 0; i < 4; ++i) uitest::settle();
    view->layoutNow();
    const QStringList words = line.split(u' ');
    if (words.value(0) == QLatin1String("point") && words.size() == 3) {
      const QString key = "r" + words[1];
      const auto r = view->rowOnScreen(key);
      const auto c = r ? view->rowBlock(key)->caretAt(words[2].toInt(), false) : std::nullopt;
      if (!c) return QStringLiteral("none");
      const QPointF p = r->topLeft() + c->bottom - QPointF(-1, c->lineHeight / 2);
      const QPoint g = view->viewport()->mapToGlobal(p.toPoint());
      return QStringLiteral("%1 %2").arg(g.x()).arg(g.y());
    }
    if (line == QLatin1String("state")) {
      auto* menu = uitest::openMenu(window);
      return QStringLiteral("menu=%1 selected=%2").arg(int(menu != nullptr)).arg(int(view->hasSelection()));
    }
    return QStringLiteral("unknown");
  });
  commands.run();
  uitest::settle();
  AppTheme::uninstall();
}

class SelectionPeer : public uitest::XvfbPeer {
 protected:
  QStringList point(int row, int offset) {
    return ask(QStringLiteral("point %1 %2").arg(row).arg(offset)).value_or(QString()).split(u' ');
  }
  bool until(const QString& want) {
    const bool ok = vtest::spinUntil([&] { return ask(QStringLiteral("state")).value_or(want) == want; }, 30s);
    if (!ok) ADD_FAILURE() << "never reached " << want.toStdString();
    return ok;
  }
  QString clipboard() {
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return QStringLiteral("<xclip failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
  }
};

TEST_F(SelectionPeer, ADragCopiesThroughTheRealClipboardAndARightClickOpensTheMenu) {
  if (!have({"Xvfb", "xdotool", "xclip"})) GTEST_SKIP() << "Xvfb, xdotool or xclip is missing";
  ASSERT_TRUE(startXvfb(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startChild(QStringLiteral("SelectionPeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  const QStringList from = point(0, 7), to = point(2, 6);
  ASSERT_EQ(from.size(), 2);
  ASSERT_EQ(to.size(), 2);
  ASSERT_TRUE(xdo({"mousemove", from[0], from[1]}));
  ASSERT_TRUE(xdo({"mousedown", "1"}));
  ASSERT_TRUE(xdo({"mousemove", from[0], QString::number((from[1].toInt() + to[1].toInt()) / 2)}));
  ASSERT_TRUE(xdo({"mousemove", to[0], to[1]}));
  ASSERT_TRUE(xdo({"mouseup", "1"}));
  ASSERT_TRUE(until(QStringLiteral("menu=0 selected=1")));
  ASSERT_TRUE(xdo({"key", "ctrl+c"}));
  const QString want = texts()[0].mid(7) + "\n\n" + texts()[1] + "\n\n" + texts()[2].left(6);
  EXPECT_TRUE(vtest::spinUntil([&] { return clipboard() == want; }, 20s)) << clipboard().toStdString();

  // A right click on the middle row lies on the selection.
  const QStringList middle = point(1, 3);
  ASSERT_EQ(middle.size(), 2);
  ASSERT_TRUE(xdo({"mousemove", middle[0], middle[1]}));
  ASSERT_TRUE(xdo({"click", "3"}));
  ASSERT_TRUE(until(QStringLiteral("menu=1 selected=1")));
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(until(QStringLiteral("menu=0 selected=1")));
  say(QStringLiteral("quit"));
  child.waitForFinished(30000);
}

}  // namespace
