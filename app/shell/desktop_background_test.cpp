// Background mode over a scripted "kavri/background": stored keys and what
// goes to the runner, the refused autostart, and the switch rows that follow
// it in place.

#include "shell/desktop_background.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include "api/api_test_fixture.h"
#include "platform/method_channel.h"
#include "run_task.h"
#include "shell/background_switches.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::runTask;

class DesktopBackgroundTest : public uitest::KitWindow<QVBoxLayout> {
 protected:
  void SetUp() override {
    KitWindow::SetUp();
    AppMotion::setDisableAnimations(&window, true);
  }
  void TearDown() override {
    platform::MethodChannels::instance().serve(QStringLiteral("kavri/background"), {});
    KitWindow::TearDown();
  }
  // The runner: records each configure and answers "autostart" as told.
  void serveRunner() {
    platform::MethodChannels::instance().serve(
        QStringLiteral("kavri/background"),
        [this](QString method, Json argument) -> QCoro::Task<Json> {
          calls.push_back(method.toStdString() + " " + argument.dump());
          Json answer = Json::object();
          answer["autostart"] = autostartWorks;
          co_return answer;
        });
  }

  std::shared_ptr<platform::MemoryPrefs> prefs = std::make_shared<platform::MemoryPrefs>();
  DesktopBackground::Store store = [this]() -> platform::Prefs& { return *prefs; };
  std::vector<std::string> calls;
  bool autostartWorks = true;
};

TEST_F(DesktopBackgroundTest, StartsOnceWithBothOnWhenNothingIsStored) {
  serveRunner();
  DesktopBackground bg(store);
  int notes = 0;
  QObject::connect(&bg, &DesktopBackground::changed, [&] { ++notes; });
  runTask(bg.start());
  runTask(bg.start());
  EXPECT_TRUE(bg.started());
  EXPECT_EQ(bg.prefs(), (BackgroundPrefs{true, true}));
  EXPECT_EQ(calls, std::vector<std::string>{R"(configure {"background":true,"autostart":true})"});
  EXPECT_EQ(notes, 1);
  EXPECT_FALSE(bg.autostartRefused());

  // Stored values are read back; copyWith changes only what it is given.
  BackgroundPrefs{false, true}.save(*prefs);
  EXPECT_EQ(prefs->getBool(QStringLiteral("kavri.desktop.background")), false);
  EXPECT_EQ(BackgroundPrefs::load(*prefs), (BackgroundPrefs{false, true}));
  EXPECT_EQ(BackgroundPrefs{}.copyWith(std::nullopt, false), (BackgroundPrefs{true, false}));
}

TEST_F(DesktopBackgroundTest, RefusedAutostartShowsUntilTurnedOff) {
  serveRunner();
  autostartWorks = false;
  DesktopBackground bg(store);
  BackgroundSwitches switches(bg, nullptr, [] { return true; });
  layout->addWidget(&switches);
  window.resize(420, 220);
  show();
  runTask(bg.start());
  EXPECT_TRUE(bg.autostartRefused());
  EXPECT_EQ(switches.autostartSubtitle(), QStringLiteral("Система не дала добавить автозапуск"));
  QDir().mkpath(uitest::artifactDir());
  const QString png = uitest::artifactDir() + QStringLiteral("/background_switches_refused.png");
  EXPECT_TRUE(switches.grab().save(png));
  std::cout << "picture: " << png.toStdString() << "\n";

  // Turning autostart off: the switch moves at once, the subtitle at the answer.
  AppRow* row = switches.autostartRow();
  row->setFocus(Qt::TabFocusReason);
  QTest::mouseClick(row->rowSwitch(), Qt::LeftButton);
  EXPECT_FALSE(row->rowSwitch()->value());
  EXPECT_FALSE(bg.prefs().autostart);
  EXPECT_EQ(prefs->getBool(QStringLiteral("kavri.desktop.autostart")), false);
  EXPECT_EQ(prefs->getBool(QStringLiteral("kavri.desktop.background")), true);
  EXPECT_EQ(calls.back(), R"(configure {"background":true,"autostart":false})");
  EXPECT_FALSE(bg.autostartRefused());
  EXPECT_EQ(switches.autostartSubtitle(),
            QStringLiteral("Запускается свёрнутым в трей, чтобы уведомления приходили сразу"));
  // Updated in place: the same row, still focused.
  EXPECT_EQ(switches.autostartRow(), row);
  EXPECT_TRUE(row->hasFocus() || row->isAncestorOf(QApplication::focusWidget()));

  // A tap on the row itself follows the current value, not the first one.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_TRUE(bg.prefs().autostart);
  EXPECT_TRUE(row->rowSwitch()->value());
  EXPECT_TRUE(bg.autostartRefused());
  QTest::mouseClick(switches.backgroundRow(), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_FALSE(bg.prefs().background);
  EXPECT_FALSE(switches.backgroundRow()->rowSwitch()->value());
  EXPECT_EQ(calls.back(), R"(configure {"background":false,"autostart":true})");
}

TEST_F(DesktopBackgroundTest, WithoutTheRunnerTheChoiceIsKeptAndNothingIsRefused) {
  DesktopBackground bg(store);
  runTask(bg.start());
  runTask(bg.setPrefs(bg.prefs().copyWith(false, true)));
  EXPECT_FALSE(bg.autostartRefused());
  EXPECT_EQ(BackgroundPrefs::load(*prefs), (BackgroundPrefs{false, true}));
}

TEST_F(DesktopBackgroundTest, SwitchRowsLookRight) {
  serveRunner();
  DesktopBackground bg(store);
  runTask(bg.start());
  BackgroundSwitches switches(bg);
  layout->addWidget(&switches);
  window.resize(420, 220);
  show();
  AppRow* background = window.findChild<AppRow*>(QStringLiteral("background-switch"));
  AppRow* autostart = window.findChild<AppRow*>(QStringLiteral("autostart-switch"));
  ASSERT_TRUE(background && autostart);
  EXPECT_TRUE(background->rowSwitch()->value());
  EXPECT_TRUE(autostart->rowSwitch()->value());
  EXPECT_GE(autostart->height(), 54);
  QDir().mkpath(uitest::artifactDir());
  const QString png = uitest::artifactDir() + QStringLiteral("/background_switches.png");
  EXPECT_TRUE(switches.grab().save(png));
  std::cout << "picture: " << png.toStdString() << "\n";

  // Narrow: the subtitles wrap and the rows grow to hold them.
  EXPECT_GT(autostart->heightForWidth(300), autostart->heightForWidth(420));
}

TEST_F(DesktopBackgroundTest, NoTrayIsPromisedWhereTheDesktopHasNone) {
  serveRunner();
  DesktopBackground bg(store);
  runTask(bg.start());
  for (const bool tray : {false, true}) {
    BackgroundSwitches switches(bg, nullptr, [tray] { return tray; });
    EXPECT_EQ(switches.backgroundSubtitle().contains(QStringLiteral("трей")), tray) << tray;
    EXPECT_EQ(switches.autostartSubtitle().contains(QStringLiteral("трей")), tray) << tray;
  }
  BackgroundSwitches bare(bg, nullptr, [] { return false; });
  EXPECT_EQ(bare.backgroundSubtitle(),
            QStringLiteral("Закрытие окна завершает Velmora: на этом рабочем столе нет трея"));
  // A hidden start would have no way back there.
  EXPECT_EQ(bare.autostartSubtitle(), QStringLiteral("Запускается с открытым окном, чтобы уведомления приходили сразу"));
}

TEST(DesktopQuick, HoldsNothingAndDoesNothing) {
  runTask(DesktopQuick::instance().start());
  runTask(DesktopQuick::instance().screenAction());
  EXPECT_TRUE(DesktopQuick::instance().notes().isEmpty());
}

}  // namespace
