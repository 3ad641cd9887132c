// The picker on a real X display: xdotool clicks the limit chip, clicks the
// search field, types and erases a query and closes the popover with a click
// outside its card.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "model_picker/limit_chip.h"
#include "model_picker/model_picker.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/field.h"
#include "ui/peer_test_util.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;

constexpr char kChildFlag[] = "VELMORA_PICKER_PEER_CHILD";

QString globalCentre(const QWidget* w) {
  const QPoint g = w->mapToGlobal(w->rect().center());
  return QStringLiteral("%1 %2").arg(g.x()).arg(g.y());
}

// The child: the limit chip of a signed-in state over the fake server.
class PickerPeerChild : public apptest::AppStateChangesTest {};

TEST_F(PickerPeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  const auto model = [](const char* id, const char* label, const char* provider) {
    return FakeJson{{"id", id}, {"label", label}, {"provider", provider}};
  };
  chats->setModels({{"models", FakeJson::array({model("auto", "Авто", "auto"), model("claude/opus", "Claude · Opus", "claude"),
                                                model("claude/sonnet", "Claude · Sonnet", "claude"),
                                                model("gemini/pro", "Gemini · Pro", "gemini"),
                                                model("gemini/flash", "Gemini · Flash", "gemini"),
                                                model("openrouter/deepseek", "DeepSeek", "openrouter")})}});
  AppState& s = makeState();
  vtest::runTask(s.start());
  ASSERT_TRUE(
      eventually([&] { return AppStatePeer::modelsAt(s) && !AppStatePeer::modelsLoading(s); }));
  if (const Json* chat = jsonRowWithId(s.threads(), QStringLiteral("c1"))) s.currentThread = *chat;
  vtest::runTask(AppStatePeer::chooseModel(s, QStringLiteral("claude/sonnet")));

  QWidget window;
  window.setWindowTitle(QStringLiteral("picker-peer"));
  AppMotion::setDisableAnimations(&window, true);
  window.setGeometry(0, 0, 900, 700);
  auto* chip = new LimitChip(&s, &window);
  chip->adjustSize();
  chip->move(900 - 24 - chip->width(), 640);
  window.show();
  QApplication::setActiveWindow(&window);
  uitest::settle();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    for (int i = 0; i < 4; ++i) uitest::settle();
    auto* popover = window.findChild<ModelPopover*>();
    if (line == QLatin1String("chip")) return globalCentre(chip);
    if (line == QLatin1String("search"))
      return popover ? globalCentre(popover->picker()->searchField()->lineEdit()) : QStringLiteral("none");
    if (line == QLatin1String("outside")) {
      const QPoint g = window.mapToGlobal(QPoint(40, 40));
      if (popover && popover->card()->geometry().contains(QPoint(40, 40))) return QStringLiteral("none");
      return QStringLiteral("%1 %2").arg(g.x()).arg(g.y());
    }
    if (line == QLatin1String("state")) {
      if (!popover) return QStringLiteral("closed");
      ModelPicker* p = popover->picker();
      const QLineEdit* field = p->searchField()->lineEdit();
      QStringList rows;
      for (auto* r : p->findChildren<PickerRow*>())
        if (r->isVisibleTo(p) && r->objectName().startsWith(QLatin1String("model-row-"))) rows << r->objectName().mid(10);
      rows.sort();
      return QStringLiteral("open focus=%1 query=%2 groups=%3 rows=%4")
          .arg(int(field->hasFocus()))
          .arg(field->text(), p->providers().join(u','), rows.join(u','));
    }
    return QStringLiteral("unknown");
  });
  commands.run();
  uitest::settle();
  AppTheme::uninstall();
}

class PickerPeer : public uitest::XvfbPeer {
 protected:
  QStringList at(const QString& what) { return ask(what).value_or(QString()).split(u' '); }
  bool click(const QString& what) {
    const QStringList xy = at(what);
    if (xy.size() != 2) {
      ADD_FAILURE() << "nowhere to click for " << what.toStdString();
      return false;
    }
    return xdo({"mousemove", "--sync", xy[0], xy[1]}) && xdo({"click", "1"});
  }
  // Waits until the child's state is `want`.
  bool until(const QString& want) {
    QString last;
    const bool ok = vtest::spinUntil([&] { return (last = ask(QStringLiteral("state")).value_or(QString())) == want; }, 30s);
    if (!ok) ADD_FAILURE() << "never reached " << want.toStdString() << "; last " << last.toStdString();
    return ok;
  }
};

TEST_F(PickerPeer, TypesIntoTheRealSearchFieldAndAnOutsideClickCloses) {
  if (!have({"Xvfb", "xdotool"})) GTEST_SKIP() << "Xvfb or xdotool is missing";
  ASSERT_TRUE(startXvfb(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startChild(QStringLiteral("PickerPeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  xdo({"search", "--name", "picker-peer", "windowfocus", "--sync"});
  ASSERT_TRUE(until(QStringLiteral("closed")));

  ASSERT_TRUE(click(QStringLiteral("chip")));
  ASSERT_TRUE(until(QStringLiteral("open focus=0 query= groups=claude,gemini,openrouter rows=")));
  ASSERT_TRUE(click(QStringLiteral("search")));
  ASSERT_TRUE(until(QStringLiteral("open focus=1 query= groups=claude,gemini,openrouter rows=")));
  ASSERT_TRUE(xdo({"type", "--delay", "40", "gem"}));
  ASSERT_TRUE(until(QStringLiteral("open focus=1 query=gem groups=gemini rows=gemini/flash,gemini/pro")));
  ASSERT_TRUE(xdo({"key", "--delay", "40", "BackSpace", "BackSpace", "BackSpace"}));
  ASSERT_TRUE(until(QStringLiteral("open focus=1 query= groups=claude,gemini,openrouter rows=")));

  ASSERT_TRUE(click(QStringLiteral("outside")));
  ASSERT_TRUE(until(QStringLiteral("closed")));
  say(QStringLiteral("quit"));
  child.waitForFinished(30000);
}

}  // namespace
