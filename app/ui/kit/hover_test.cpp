#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

#include "ui/kit/buttons.h"
#include "ui/kit/hover.h"

namespace {

TEST(HoverReveal, FollowsPointerAndFocusOfItsScope) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* outside = new QLineEdit;
  int taps = 0;
  auto* action = new AppIconButton("x", [&] { ++taps; }, "Убрать");
  auto* field = new QLineEdit;
  auto* rowBox = new QWidget;
  auto* row = new QHBoxLayout(rowBox);
  row->addWidget(field);
  auto* reveal = new HoverReveal(action);
  row->addWidget(reveal);
  auto* scope = new HoverScope(rowBox);
  layout->addWidget(outside);
  layout->addWidget(scope);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  EXPECT_EQ(reveal->opacity(), 0.0);
  EXPECT_TRUE(action->testAttribute(Qt::WA_TransparentForMouseEvents));

  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(scope, &enter);
  EXPECT_TRUE(scope->active());
  QTRY_COMPARE_WITH_TIMEOUT(reveal->opacity(), 1.0, 500);
  EXPECT_FALSE(action->testAttribute(Qt::WA_TransparentForMouseEvents));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(scope, &leave);
  QTRY_COMPARE_WITH_TIMEOUT(reveal->opacity(), 0.0, 500);

  field->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(scope->active());
  outside->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(scope->active());
}

TEST(HoverReveal, WithoutScopeShowsAndTakesInput) {
  int taps = 0;
  auto* action = new AppIconButton("x", [&] { ++taps; }, "Убрать");
  HoverReveal reveal(action);
  reveal.resize(reveal.sizeHint());
  EXPECT_EQ(reveal.opacity(), 1.0);
  QTest::mouseClick(action, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

}  // namespace
