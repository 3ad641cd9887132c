#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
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

// A row that flips its switch is one Tab stop read as a check box with its state; a row with an
// action of its own keeps its switch as a second stop.
TEST_F(Group, ASwitchRowIsOneStopReadWithItsState) {
  auto* on = new AppRow({.title = "Звук", .switchValue = true, .onSwitch = [](bool) {}});
  auto* off = new AppRow({.title = "Вибрация", .switchValue = false, .onSwitch = [](bool) {}});
  auto* byTap = new AppRow({.title = "Открыть", .onTap = [] {}, .switchValue = false, .onSwitch = [](bool) {}});
  for (QWidget* w : {on, off, byTap}) layout->addWidget(w);
  window.resize(400, 300);
  window.show();
  QCoreApplication::processEvents();
  on->setFocus(Qt::TabFocusReason);
  QList<QWidget*> walk{QApplication::focusWidget()};
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walk << QApplication::focusWidget();
  }
  EXPECT_EQ(walk, (QList<QWidget*>{on, off, byTap, byTap->rowSwitch()}));
  for (AppRow* row : {on, off}) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role(), QAccessible::CheckBox);
    EXPECT_TRUE(node->state().checkable);
    EXPECT_EQ(bool(node->state().checked), row == on);
  }
}

// Whether anything darker than the card is painted in columns [from, to) of a row.
bool inkBetween(QWidget* row, int from, int to) {
  const QImage img = row->grab().toImage();
  const QColor card = img.pixelColor(img.width() / 2, 1);
  for (int x = from; x < to; ++x)
    for (int y = 0; y < img.height(); ++y)
      if (qGray(img.pixel(x, y)) + 40 < qGray(card.rgb())) return true;
  return false;
}

TEST_F(Group, AValueTakesItsShareOfTheWindowInPlaceOfTheFixedCap) {
  const QString value = QStringLiteral("версия 1.1.2176 · локальная сборка из ветки");
  auto* fixed = new AppRow({.title = "А", .value = value});
  auto* shared = new AppRow({.title = "Б", .value = value, .valueShare = 0.42});
  for (QWidget* w : {fixed, shared}) layout->addWidget(w);
  window.resize(1000, 200);
  window.show();
  QCoreApplication::processEvents();
  // The fixed cap keeps the value within the row's last 160 px; a share of 0.42 reaches further left.
  EXPECT_FALSE(inkBetween(fixed, 560, fixed->width() - 170));
  EXPECT_TRUE(inkBetween(shared, 560, shared->width() - 170));
  EXPECT_FALSE(inkBetween(shared, 60, 560)) << "never past 42 % of the window";
}

}  // namespace
