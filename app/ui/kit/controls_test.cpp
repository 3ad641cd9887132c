#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <algorithm>

#include "ui/kit/controls.h"
#include "ui/kit/stepper.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using uitest::css;

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&root, true);
  }
  void TearDown() override { AppTheme::uninstall(); }

  const AppTokens& t = AppTokens::light();
  QWidget root;
};

TEST_F(Controls, SwitchReportsTheOppositeAndWaitsForTheCaller) {
  QList<bool> got;
  AppSwitch sw(false, [&](bool v) { got << v; }, &root);
  EXPECT_EQ(sw.size(), QSize(36, 20));
  QTest::mouseClick(&sw, Qt::LeftButton);
  EXPECT_EQ(got, QList<bool>{true});
  EXPECT_FALSE(sw.value());
  EXPECT_EQ(sw.knobPosition(), 0.0);
  sw.setValue(true);
  EXPECT_EQ(sw.knobPosition(), 1.0);
  EXPECT_EQ(css(sw.trackColor()), css(t.accent));
  QTest::mouseClick(&sw, Qt::LeftButton);
  EXPECT_EQ(got, (QList<bool>{true, false}));

  AppSwitch off(true, {}, &root);
  QTest::mouseClick(&off, Qt::LeftButton);
  EXPECT_FALSE(off.active());
  EXPECT_EQ(off.toggled(), std::optional<bool>(true));
}

TEST_F(Controls, CheckboxFills) {
  AppCheckbox box(true, {}, &root);
  EXPECT_EQ(box.size(), QSize(44, 44));
  EXPECT_EQ(css(box.fillColor()), css(t.text4));
  box.setOnChanged([](bool) {});
  EXPECT_EQ(css(box.fillColor()), css(t.accent));
  box.setValue(false);
  EXPECT_EQ(box.fillColor().alpha(), 0);
}

TEST_F(Controls, SegmentedPillFollowsTheValue) {
  QList<QVariant> got;
  AppSegmented seg({{"a", "Один", {}}, {"b", "Два", {}}, {"c", "Три", "sparkles"}}, "b",
                   [&](const QVariant& v) { got << v; }, &root);
  seg.resize(300, seg.sizeHint().height());
  EXPECT_EQ(seg.pillAlignment(), 0.0);
  seg.setValue("c");
  EXPECT_EQ(seg.pillAlignment(), 1.0);
  EXPECT_EQ(seg.segmentButtons()[2]->selected(), std::optional<bool>(true));
  // A reader hears each segment as a radio button, the chosen one checked.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seg.segmentButtons()[i]->semantics().role, QAccessible::RadioButton);
    EXPECT_EQ(seg.segmentButtons()[i]->semantics().checked, std::optional<bool>(i == 2));
  }
  seg.setValue("zzz");  // no match: the pill rests under the first, nothing is selected
  EXPECT_EQ(seg.pillAlignment(), -1.0);
  EXPECT_EQ(seg.segmentButtons()[0]->selected(), std::optional<bool>(false));
  QTest::mouseClick(seg.segmentButtons()[1], Qt::LeftButton);
  EXPECT_EQ(got, QList<QVariant>{"b"});
}

// Too narrow for equal shares but wide enough for every label: each segment keeps
// its whole label, and the pill lies under the chosen one.
TEST_F(Controls, ANarrowSegmentedCutsNoLabelThatFits) {
  AppSegmented seg({{0, "С пользователями", "users"}, {1, "По ссылке", "link"}, {2, "Другой сервер", "globe"}}, 0,
                   {}, &root);
  const auto buttons = seg.segmentButtons();
  int sum = 0, widest = 0;
  for (const Pressable* b : buttons) {
    sum += b->sizeHint().width();
    widest = std::max(widest, b->sizeHint().width());
  }
  const int padding = seg.sizeHint().width() - widest * int(buttons.size());
  ASSERT_LT(sum + 6, widest * int(buttons.size()));
  root.show();
  seg.resize(sum + padding + 6, seg.sizeHint().height());
  QCoreApplication::processEvents();
  for (const Pressable* b : buttons) EXPECT_GE(b->width(), b->sizeHint().width());
  EXPECT_LT(buttons[0]->geometry().right(), buttons[1]->geometry().left() + 1);
  QImage shot(seg.size(), QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::transparent);
  seg.render(&shot);  // paints the pill over the first slot without a fault
}

TEST_F(Controls, StepperDisablesTheStepOutOfRange) {
  QList<int> got;
  AppStepper st(3, [&](int v) { got << v; }, daysText, 1, 3, "Хранить", &root);
  EXPECT_FALSE(st.plusButton()->active());
  EXPECT_TRUE(st.minusButton()->active());
  EXPECT_EQ(st.text(), "3 дня");
  QTest::mouseClick(st.minusButton(), Qt::LeftButton);
  QTest::mouseClick(st.plusButton(), Qt::LeftButton);
  EXPECT_EQ(got, QList<int>{2});
  st.setValue(1);
  EXPECT_FALSE(st.minusButton()->active());
  EXPECT_TRUE(st.plusButton()->active());
}

TEST(DaysText, Forms) {
  const std::pair<int, const char*> cases[] = {
      {0, "нет"},       {1, "1 день"},    {21, "21 день"},  {101, "101 день"},
      {3, "3 дня"},     {22, "22 дня"},   {104, "104 дня"}, {5, "5 дней"},
      {11, "11 дней"},  {12, "12 дней"},  {14, "14 дней"},  {112, "112 дней"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(daysText(n), QString::fromUtf8(want)) << n;
}

}  // namespace
