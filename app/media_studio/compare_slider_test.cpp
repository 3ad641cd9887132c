#include <gtest/gtest.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QTest>

#include "media_studio/compare_slider.h"
#include "ui/theme/app_theme.h"

namespace {

QImage solid(QColor c) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(c);
  return image;
}

class CompareSliderTest : public ::testing::Test {
 protected:
  void SetUp() override { AppTheme::install(kavriTheme(Brightness::light)); }
  void TearDown() override { AppTheme::uninstall(); }
  CompareSlider* make(double start = 0.5, double aspect = 4.0 / 3.0) {
    slider = std::make_unique<CompareSlider>(solid(Qt::red), solid(Qt::blue), aspect, start, QStringLiteral("До"),
                                             QStringLiteral("После"));
    slider->resize(400, 300);
    return slider.get();
  }
  bool key(int k, QEvent::Type type = QEvent::KeyPress) {
    QKeyEvent e(type, k, Qt::NoModifier);
    QCoreApplication::sendEvent(slider.get(), &e);
    return e.isAccepted();
  }
  std::unique_ptr<CompareSlider> slider;
};

TEST_F(CompareSliderTest, KeysStepByFivePercentAndStopAtTheEdges) {
  struct Case {
    double from;
    int key;
    double to;
    bool handled;
  };
  const Case cases[] = {
      {0.5, Qt::Key_Left, 0.45, true}, {0.5, Qt::Key_Right, 0.55, true}, {0.03, Qt::Key_Left, 0, true},
      {0.97, Qt::Key_Right, 1, true},  {0.4, Qt::Key_Home, 0, true},     {0.4, Qt::Key_End, 1, true},
      {0.4, Qt::Key_A, 0.4, false},    {0.4, Qt::Key_Tab, 0.4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    make(c.from);
    slider->setFocus();
    EXPECT_EQ(key(c.key), c.handled);
    EXPECT_NEAR(slider->position(), c.to, 1e-9);
  }
  make(0.5);
  key(Qt::Key_Left, QEvent::KeyRelease);
  EXPECT_EQ(slider->position(), 0.5) << "a key-up moves nothing";
  make(0);
  key(Qt::Key_Home);
  EXPECT_EQ(slider->rebuilds(), 0) << "an unchanged place is not redrawn";
}

TEST_F(CompareSliderTest, PressesAndDragsFollowThePointerWithinTheFrame) {
  make();
  QTest::mousePress(slider.get(), Qt::LeftButton, {}, QPoint(0, 100));
  EXPECT_EQ(slider->position(), 0);
  QTest::mouseMove(slider.get(), QPoint(300, 100));
  QMouseEvent beyond(QEvent::MouseMove, QPointF(900, 100), QPointF(900, 100), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
  QCoreApplication::sendEvent(slider.get(), &beyond);
  EXPECT_EQ(slider->position(), 1);
  QTest::mouseRelease(slider.get(), Qt::LeftButton, {}, QPoint(400, 100));
  slider->resize(0, 0);
  EXPECT_EQ(slider->at(0), 0.5) << "a frame without width";
}

TEST_F(CompareSliderTest, ReadsAsASliderWithItsLabelAndPercent) {
  make();
  const KitSemantics s = slider->semantics();
  EXPECT_EQ(s.role, QAccessible::Slider);
  EXPECT_EQ(s.name, QStringLiteral("До и После: сравнение"));
  EXPECT_EQ(s.value, QStringLiteral("50 %"));
  EXPECT_EQ(CompareSlider::valueText(0.55), QStringLiteral("55 %"));
  EXPECT_EQ(CompareSlider::valueText(1.05), QStringLiteral("100 %"));
  ASSERT_EQ(s.actions.size(), 2);
  s.actions[0].second();
  EXPECT_NEAR(slider->position(), 0.55, 1e-9);
}

TEST_F(CompareSliderTest, AnAspectOfNothingIsFourToThree) {
  for (double a : {0.0, -2.0}) EXPECT_DOUBLE_EQ(make(0.5, a)->aspect(), 4.0 / 3.0);
  EXPECT_EQ(make(0.5, 2)->heightForWidth(400), 200);
}

}  // namespace
