// The paired-server sharing panel on a real X display: xdotool types a handle
// into the field and presses the buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include "fake_fed_sharing.h"
#include "sharing/fed_share_panel.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/field.h"
#include "ui/peer_test_util.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;

constexpr char kChildFlag[] = "VELMORA_FED_SHARE_PEER_CHILD";

// The child: the panel of one chat over the fake server, answering the parent.
class FedSharePeerChild : public apptest::AppStateTest {};

TEST_F(FedSharePeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  vtest::FakeFedSharing fed(server, *auth, *chats);
  vtest::seedDemoFedSharing(fed);
  AppState& s = makeState();
  QWidget window;
  window.setWindowTitle(QStringLiteral("fed-share-peer"));
  AppMotion::setDisableAnimations(&window, true);
  auto* panel = new sharing::FedSharePanel(s, QStringLiteral("c-long"), std::nullopt, &window);
  auto* lay = new QVBoxLayout(&window);
  lay->addWidget(panel);
  lay->addStretch(1);
  window.setGeometry(0, 0, 480, 700);
  window.show();
  QApplication::setActiveWindow(&window);
  uitest::settle();
  const auto shown = [&](const QString& name) -> QWidget* {
    for (QWidget* w : window.findChildren<QWidget*>(name))
      if (w->isVisibleTo(&window)) return w;
    return nullptr;
  };
  const auto lastBody = [&](const std::string& path) {
    QString out = QStringLiteral("none");
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path == path) out = QString::fromStdString(r.body);
    return out;
  };
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    for (int i = 0; i < 4; ++i) uitest::settle();
    if (line.startsWith(QLatin1String("where "))) {
      QWidget* w = shown(line.mid(6));
      if (auto* field = qobject_cast<AppTextField*>(w)) w = field->lineEdit();
      if (!w) return QStringLiteral("none");
      const QPoint g = w->mapToGlobal(w->rect().center());
      return QStringLiteral("%1 %2").arg(g.x()).arg(g.y());
    }
    // Bracketed: the line protocol trims answers.
    if (line == QLatin1String("text")) return u'[' + panel->handleField()->text() + u']';
    if (line == QLatin1String("found")) return panel->found() ? panel->found()->name : QStringLiteral("none");
    if (line == QLatin1String("resolve")) return lastBody("/v1/federation/resolve");
    if (line == QLatin1String("invite")) return lastBody("/v1/federation/shares");
    if (line == QLatin1String("shares")) return QString::number(panel->shares().size());
    return QStringLiteral("unknown");
  });
  commands.run();
  AppTheme::uninstall();
}

class FedSharePeer : public uitest::XvfbPeer {
 protected:
  // Moves the pointer to the shown view of that name and clicks it.
  void click(const QString& name) {
    const QStringList xy = ask(QStringLiteral("where ") + name).value_or(QString()).split(u' ');
    ASSERT_EQ(xy.size(), 2) << name.toStdString();
    ASSERT_TRUE(xdo({"mousemove", "--sync", xy[0], xy[1], "click", "1"}));
  }
  bool answers(const QString& line, const QString& want) {
    return vtest::spinUntil([&] { return ask(line).value_or(QString()) == want; }, 20s);
  }
};

TEST_F(FedSharePeer, TypedHandleFindsTheGuestAndTheButtonInvites) {
  if (!have({"Xvfb", "xdotool"})) GTEST_SKIP() << "Xvfb or xdotool is missing";
  ASSERT_TRUE(startXvfb(QStringLiteral("800x800x24")));
  ASSERT_TRUE(startChild(QStringLiteral("FedSharePeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  ASSERT_TRUE(answers(QStringLiteral("shares"), QStringLiteral("1")));

  // Typed as keys, with the spaces around it; the request carries it trimmed.
  click(QStringLiteral("fed-handle"));
  ASSERT_TRUE(xdo({"type", "--delay", "15", " vera@beta.example.org "}));
  ASSERT_TRUE(answers(QStringLiteral("text"), QStringLiteral("[ vera@beta.example.org ]")));
  click(QStringLiteral("fed-find"));
  ASSERT_TRUE(answers(QStringLiteral("found"), QStringLiteral("Вера Рой")));
  EXPECT_EQ(ask(QStringLiteral("resolve")), QStringLiteral(R"({"handle":"vera@beta.example.org"})"));

  click(QStringLiteral("fed-invite"));
  ASSERT_TRUE(answers(QStringLiteral("shares"), QStringLiteral("2")));
  const QString invite = ask(QStringLiteral("invite")).value_or(QString());
  EXPECT_TRUE(invite.contains(QStringLiteral(R"("handle":"vera@beta.example.org")"))) << invite.toStdString();
  EXPECT_EQ(ask(QStringLiteral("text")), QStringLiteral("[]"));

  // Return in the field finds as the button does; a handle with "/" and "?"
  // goes in the body, not the address, and the server's refusal shows.
  click(QStringLiteral("fed-handle"));
  ASSERT_TRUE(xdo({"type", "--delay", "15", "a/b?c@beta.example.org"}));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(answers(QStringLiteral("resolve"), QStringLiteral(R"({"handle":"a/b?c@beta.example.org"})")));
  EXPECT_EQ(ask(QStringLiteral("found")), QStringLiteral("none"));
  say(QStringLiteral("quit"));
}

}  // namespace
