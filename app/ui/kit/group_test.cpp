#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

class Group : public uitest::KitWindow<QVBoxLayout> {
 protected:
  void SetUp() override {
    KitWindow::SetUp();
    AppMotion::setDisableAnimations(&window, true);
  }
};

TEST_F(Group, HairlinesBetweenRowsOnly) {
  auto* one = new AppGroup({new AppRow({.title = "Один"})});
  auto* three = new AppGroup(
      {new AppRow({.title = "А"}), new AppRow({.title = "Б", .subtitle = QString("подпись")}),
       new AppRow({.title = "В"})},
      QMargins(16, 0, 16, 0), true, 56);
  layout->addWidget(one);
  layout->addWidget(three);
  window.resize(400, 400);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(one->hairlines().isEmpty());
  ASSERT_EQ(three->hairlines().size(), 2);
  EXPECT_EQ(three->hairlines()[0].x(), 16 + 56);
  EXPECT_EQ(three->rows()[0]->height(), 44);
  EXPECT_EQ(three->rows()[1]->height(), 54);
}

TEST_F(Group, RowClickFlipsTheSwitchOnlyWithoutOnTap) {
  QList<bool> flips;
  int taps = 0;
  auto* bySwitch = new AppRow(
      {.title = "Звук", .switchValue = true, .onSwitch = [&](bool v) { flips << v; }});
  auto* byTap = new AppRow({.title = "Открыть",
                            .onTap = [&] { ++taps; },
                            .switchValue = false,
                            .onSwitch = [&](bool v) { flips << v; }});
  auto* inert = new AppRow({.title = "Нет", .switchValue = true});
  for (QWidget* w : {bySwitch, byTap, inert}) layout->addWidget(w);
  window.resize(400, 300);
  window.show();
  QCoreApplication::processEvents();
  QTest::mouseClick(bySwitch, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(flips, QList<bool>{false});
  QTest::mouseClick(byTap, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(taps, 1);
  QTest::mouseClick(byTap->rowSwitch(), Qt::LeftButton);
  EXPECT_EQ(flips, (QList<bool>{false, true}));
  EXPECT_FALSE(inert->active());
  EXPECT_FALSE(inert->rowSwitch()->active());
}

}  // namespace
