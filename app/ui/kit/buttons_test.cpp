#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using uitest::css;

class Buttons : public uitest::KitWindow<QHBoxLayout> {
 protected:
  void SetUp() override {
    KitWindow::SetUp();
    before = new AppButton("До", [] {});
    layout->addWidget(before);
  }

  AppButton* before = nullptr;
};

TEST_F(Buttons, KeyboardFocusShowsRingAndPointerFocusDoesNot) {
  int taps = 0;
  auto* button = new AppButton("Сохранить", [&] { ++taps; });
  layout->addWidget(button);
  show();
  before->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(button->hasFocus());
  EXPECT_TRUE(button->focusShown());
  const QImage ring = button->grab().toImage();
  const QPoint edge(button->width() / 2, 1);

  QTest::keyClick(button, Qt::Key_Return);
  QTest::keyClick(button, Qt::Key_Enter);
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(taps, 3);

  before->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(button->focusShown());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(button->hasFocus());
  EXPECT_FALSE(button->focusShown());
  EXPECT_EQ(taps, 4);
  const QImage plain = button->grab().toImage();
  EXPECT_EQ(css(plain.pixelColor(edge)), css(t.ink));
  // The ring is the text's colour at the edge with a line of the page's colour inside it, so it
  // stands out on the dark fill.
  EXPECT_EQ(css(ring.pixelColor(edge)), css(t.text));
  EXPECT_EQ(css(ring.pixelColor(QPoint(button->width() / 2, 2))), css(t.bg));
}

// A chosen chip's accent ring and the keyboard's ring differ, so the focus is seen on it: the
// ring is drawn in the text's colour, the chosen one in the accent.
TEST_F(Buttons, TheFocusRingIsUnlikeTheRingOfAChosenItem) {
  const auto inked = [](const QImage& image, const QColor& c) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == c ? 1 : 0;
    return n;
  };
  for (const bool dark : {false, true}) {
    AppTheme::install(kavriTheme(dark ? Brightness::dark : Brightness::light));
    const AppTokens& tokens = dark ? AppTokens::dark() : AppTokens::light();
    auto* chip = new AppChip(QStringLiteral("Фото"), true, [] {});
    layout->addWidget(chip);
    chip->show();
    show();
    before->setFocus(Qt::OtherFocusReason);
    const QImage chosen = chip->grab().toImage();
    // By a key, as a user would: a click in an earlier test hides rings until the next key.
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(chip->hasFocus()) << dark;
    ASSERT_TRUE(chip->focusShown()) << dark;
    const QImage ring = chip->grab().toImage();
    EXPECT_GT(inked(ring, tokens.text) - inked(chosen, tokens.text), chip->width()) << dark;
    delete chip;
  }
}

TEST_F(Buttons, DragOffCancelsTheTap) {
  int taps = 0;
  auto* button = new AppButton("Сохранить", [&] { ++taps; });
  layout->addWidget(button);
  show();
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(button->pressed());
  QTest::mouseMove(button, QPoint(-40, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(-40, 10), button->mapToGlobal(QPointF(-40, 10)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(button, &move);
  EXPECT_FALSE(button->pressed());
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-40, 10));
  EXPECT_EQ(taps, 0);
  QTRY_COMPARE(button->scale(), 1.0);
}

TEST_F(Buttons, PressScalesUnlessReducedOrDisabled) {
  auto* button = new AppButton("Да", [] {});
  auto* disabled = new AppButton("Нет");
  layout->addWidget(button);
  layout->addWidget(disabled);
  show();
  QTest::mousePress(button, Qt::LeftButton);
  QTRY_COMPARE(button->scale(), 0.97);
  QTest::mouseRelease(button, Qt::LeftButton);

  QTest::mousePress(disabled, Qt::LeftButton);
  EXPECT_FALSE(disabled->pressed());
  EXPECT_EQ(disabled->scale(), 1.0);
  EXPECT_EQ(disabled->focusPolicy(), Qt::NoFocus);
  EXPECT_NE(disabled->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);

  AppMotion::setDisableAnimations(&window, true);
  QTest::mouseRelease(button, Qt::LeftButton);
  QTRY_COMPARE(button->scale(), 1.0);
  QTest::mousePress(button, Qt::LeftButton);
  EXPECT_TRUE(button->pressed());
  EXPECT_EQ(button->scale(), 1.0);
  button->setKind(AppButtonKind::danger);  // colours change at once
  EXPECT_EQ(css(button->backgroundColor()), css(t.card));
  QTest::mouseRelease(button, Qt::LeftButton);
}

TEST_F(Buttons, DisabledAndBusyLooks) {
  AppMotion::setDisableAnimations(&window, true);
  struct Case {
    const char* name;
    AppButtonKind kind;
    bool enabled, busy;
    QColor bg, fg, border;
  };
  const Case cases[] = {
      {"primary", AppButtonKind::primary, true, false, t.ink, t.onInk, Qt::transparent},
      {"secondary", AppButtonKind::secondary, true, false, t.card, t.text, t.border},
      {"disabled secondary", AppButtonKind::secondary, false, false, t.fill, t.text4,
       Qt::transparent},
      {"disabled text", AppButtonKind::text, false, false, Qt::transparent, t.text4,
       Qt::transparent},
      {"busy secondary", AppButtonKind::secondary, true, true, t.card, t.text4, Qt::transparent},
      {"dangerFill", AppButtonKind::dangerFill, true, false, t.red, Qt::white, Qt::transparent},
  };
  for (const Case& c : cases) {
    int taps = 0;
    auto* b = new AppButton("Кнопка", c.enabled ? std::function<void()>([&] { ++taps; }) : nullptr,
                            c.kind, AppButtonSize::md, &window);
    b->setBusy(c.busy);
    b->resize(b->sizeHint());
    EXPECT_EQ(css(b->backgroundColor()), css(c.bg)) << c.name;
    EXPECT_EQ(css(b->foregroundColor()), css(c.fg)) << c.name;
    EXPECT_EQ(css(b->borderColor()), css(c.border)) << c.name;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(taps, c.enabled && !c.busy ? 1 : 0) << c.name;
    delete b;
  }
}

TEST_F(Buttons, IconButtonAndSendButton) {
  AppMotion::setDisableAnimations(&window, true);
  AppIconButton icon("x", {}, "Закрыть", &window);
  EXPECT_EQ(icon.size(), QSize(48, 48));
  EXPECT_EQ(css(icon.iconColor()), css(t.text4));
  icon.setSquareSize(40);
  icon.setTapSize(48, 36);
  EXPECT_EQ(icon.height(), 40);
  icon.setOnPressed([] {});
  EXPECT_EQ(css(icon.iconColor()), css(t.text2));
  EXPECT_EQ(icon.toolTip(), "Закрыть");

  SendButton send({}, &window);
  EXPECT_EQ(send.size(), QSize(48, 36));
  EXPECT_EQ(css(send.fillColor()), css(t.fill));
  EXPECT_EQ(send.accessibleName(), "Отправить");
  send.setRunning(true);
  EXPECT_EQ(css(send.fillColor()), css(t.ink));
  EXPECT_EQ(send.accessibleName(), "Остановить");
  const QImage image = send.grab().toImage();
  EXPECT_EQ(css(image.pixelColor(24, 18)), css(t.onInk));
  send.setRunning(false);
  send.setOnPressed([] {});
  EXPECT_EQ(css(send.fillColor()), css(t.accent));
}

}  // namespace
