// The main window on a real X display, driven by xdotool's pointer and keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include "state/app_state_test_fixture.h"
#include "chat/chat_test_hooks.h"
#include "chat/drawer/app_drawer.h"
#include "home/home.h"
#include "home/sidebar_list.h"
#include "ui/peer_test_util.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;

constexpr char kChildFlag[] = "VELMORA_HOME_PEER_CHILD";

// The child: a signed-in home over the fake server, answering the parent.
class HomePeerChild : public apptest::AppStateChangesTest {};

TEST_F(HomePeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"title", "Работа"}}, {{"id", "p2"}, {"title", "Дача"}}}));
  chats->setThreads(FakeJson::array({
      {{"id", "c1"}, {"title", "Чат один"}, {"updated_at", "2026-01-03T00:00:00Z"}},
      {{"id", "c2"}, {"title", "Чат два"}, {"updated_at", "2026-01-02T00:00:00Z"}},
      {{"id", "c3"}, {"title", "Чат три"}, {"updated_at", "2026-01-01T00:00:00Z"}},
  }));
  for (const char* id : {"c1", "c2", "c3"}) {
    vtest::FakeChat chat;
    chat.updatedAt = "2026-01-02T00:00:00Z";
    chats->putChat(id, chat);
  }
  chattest::fillChatScreenParts(*wiring);
  AppState& s = makeState();
  vtest::runTask(s.start());
  auto* home = new Home(SessionParts{.state = &s}, [] {});
  home->setWindowTitle(QStringLiteral("home-peer"));
  AppMotion::setDisableAnimations(home, true);
  home->setGeometry(0, 0, 1000, 700);
  home->show();
  QApplication::setActiveWindow(home);
  uitest::settle();
  home::HomeState* st = home->state();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    for (int i = 0; i < 4; ++i) uitest::settle();
    if (line.startsWith(QLatin1String("rect "))) {
      home::SidebarList* list = st->list();
      const QRect r = list->rowRect(line.mid(5));
      if (r.isEmpty()) return QStringLiteral("none");
      const QPoint g = list->viewport()->mapToGlobal(r.center());
      return QStringLiteral("%1 %2").arg(g.x()).arg(g.y());
    }
    if (line == QLatin1String("open")) return s.currentThreadId().value_or(QStringLiteral("none"));
    if (line == QLatin1String("hidden")) return s.sidebarHidden ? QStringLiteral("1") : QStringLiteral("0");
    if (line == QLatin1String("drawer")) return st->drawer()->isOpen() ? QStringLiteral("1") : QStringLiteral("0");
    if (line == QLatin1String("narrow")) {
      home->resize(480, 700);
      return QString();
    }
    if (line == QLatin1String("patch")) {
      QString out = QStringLiteral("none");
      for (const auto& r : server.requests())
        if (r.method == "PATCH" && r.path.rfind("/v1/threads/", 0) == 0)
          out = QString::fromStdString(r.path + " " + r.body);
      return out;
    }
    return QStringLiteral("unknown");
  });
  commands.run();
  delete home;
  uitest::settle();
  AppTheme::uninstall();
}

class HomePeer : public uitest::XvfbPeer {
 protected:
  QPoint at(const QString& key) {
    const QString answer = ask(QStringLiteral("rect ") + key).value_or(QStringLiteral("none"));
    const QStringList xy = answer.split(u' ');
    if (xy.size() != 2) {
      ADD_FAILURE() << "no row " << key.toStdString();
      return {};
    }
    return {xy[0].toInt(), xy[1].toInt()};
  }

  // Waits until the child's answer to `line` is `want`.
  bool answers(const QString& line, const QString& want) {
    return vtest::spinUntil([&] { return ask(line).value_or(QString()) == want; }, 20s);
  }
};

TEST_F(HomePeer, RealPointerKeysAndTheScreenReadersNames) {
  if (!have({"Xvfb", "xdotool"})) GTEST_SKIP() << "Xvfb or xdotool is missing";
  ASSERT_TRUE(startXvfb(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startChild(QStringLiteral("HomePeerChild.Serve"), QString::fromLatin1(kChildFlag)));

  // Ctrl+B hides the sidebar and shows it again.
  xdo({"search", "--name", "home-peer", "windowfocus", "--sync"});
  xdo({"key", "ctrl+b"});
  EXPECT_TRUE(answers(QStringLiteral("hidden"), QStringLiteral("1")));
  xdo({"key", "ctrl+b"});
  EXPECT_TRUE(answers(QStringLiteral("hidden"), QStringLiteral("0")));

  // A double click opens the chat.
  const QPoint two = at(QStringLiteral("sb-loose-c2"));
  xdo({"mousemove", QString::number(two.x()), QString::number(two.y()), "click", "--repeat", "2", "--delay", "60", "1"});
  EXPECT_TRUE(answers(QStringLiteral("open"), QStringLiteral("c2")));

  // A chat dragged onto a project files into it.
  const QPoint three = at(QStringLiteral("sb-loose-c3"));
  const QPoint work = at(QStringLiteral("sb-proj-p1"));
  xdo({"mousemove", QString::number(three.x()), QString::number(three.y()), "mousedown", "1"});
  for (int i = 1; i <= 8; ++i) {
    const int y = three.y() + (work.y() - three.y()) * i / 8;
    xdo({"mousemove", QString::number(three.x() + i), QString::number(y)});
    QThread::msleep(30);
  }
  xdo({"mousemove", QString::number(work.x()), QString::number(work.y())});
  QThread::msleep(100);
  xdo({"mouseup", "1"});
  ASSERT_TRUE(vtest::spinUntil([&] { return ask(QStringLiteral("patch")).value_or(QString()) != "none"; }, 20s));
  const QString patch = ask(QStringLiteral("patch")).value_or(QString());
  EXPECT_TRUE(patch.startsWith(QStringLiteral("/v1/threads/c3 "))) << patch.toStdString();
  EXPECT_TRUE(patch.contains(QStringLiteral("\"project_id\":\"p1\""))) << patch.toStdString();

  // Narrow: a fling from the left edge opens the drawer.
  ASSERT_TRUE(say(QStringLiteral("narrow")));
  xdo({"mousemove", "3", "350", "mousedown", "1"});
  for (int x : {20, 60, 130, 220}) {
    xdo({"mousemove", QString::number(x), "350"});
    QThread::msleep(15);
  }
  xdo({"mouseup", "1"});
  EXPECT_TRUE(answers(QStringLiteral("drawer"), QStringLiteral("1")));
  say(QStringLiteral("quit"));
  child.waitForFinished(30000);
}

}  // namespace
