#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "agentask/card_block.h"
#include "ui/tokens/app_tokens.h"

namespace {

// Its height for any width is its least height.
class Sized : public QWidget {
 public:
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int) const override { return minimumHeight(); }
};

// A green card with a field; it may rest while `still` says so.
class StillCard : public agentask::WidgetBlock {
 public:
  StillCard()
      : agentask::WidgetBlock([]() -> QWidget* {
          auto* w = new Sized();
          w->setAutoFillBackground(true);
          QPalette palette = w->palette();
          palette.setColor(QPalette::Window, Qt::green);
          w->setPalette(palette);
          auto* layout = new QVBoxLayout(w);
          layout->addWidget(new QLineEdit(w));
          layout->addStretch();
          w->setMinimumHeight(80);
          return w;
        }) {}
  bool still = true;

 protected:
  bool mayRest() const override { return true; }
  bool settled() const override { return still; }
};

QImage painted(const feed::Block& block, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  block.paint(p, QPointF(10.4, 20.6), env);
  return image;
}

TEST(WidgetBlockRest, PaintsAPictureWhileNothingHappensAndWakesForThePointerAndALayout) {
  QWidget viewport;
  viewport.resize(400, 300);
  viewport.setMouseTracking(true);
  viewport.show();
  auto block = std::make_shared<StillCard>();
  const QSizeF size = block->size(200);
  block->place(&viewport, QRectF(QPointF(10, 20), size));
  QWidget* widget = block->widget();
  ASSERT_TRUE(widget && widget->isVisible());
  EXPECT_EQ(painted(*block, {300, 200}).pixelColor(50, 60), QColor(Qt::white));  // the live widget shows itself

  // Changing by itself, or holding the focus: it stays live.
  block->still = false;
  EXPECT_FALSE(block->rest());
  block->still = true;
  viewport.activateWindow();
  widget->findChild<QLineEdit*>()->setFocus();
  if (widget->findChild<QLineEdit*>()->hasFocus()) {
    EXPECT_FALSE(block->rest());
  }
  viewport.setFocus();
  widget->findChild<QLineEdit*>()->clearFocus();

  // At rest: hidden, and painted from its picture at whole pixels.
  ASSERT_TRUE(block->rest());
  EXPECT_FALSE(widget->isVisible());
  const QImage picture = painted(*block, {300, 200});
  EXPECT_EQ(picture.pixelColor(12, 22), QColor(Qt::green));
  EXPECT_EQ(picture.pixelColor(9, 22), QColor(Qt::white));
  // Scrolled while resting: still hidden, moved along.
  block->place(&viewport, QRectF(QPointF(10, 40), size));
  EXPECT_TRUE(block->resting());
  EXPECT_EQ(widget->pos(), QPoint(10, 40));

  // The pointer over the picture brings the widget back.
  QMouseEvent away(QEvent::MouseMove, QPointF(390, 5), QPointF(390, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&viewport, &away);
  EXPECT_TRUE(block->resting());
  QMouseEvent over(QEvent::MouseMove, QPointF(30, 60), QPointF(30, 60), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&viewport, &over);
  EXPECT_FALSE(block->resting());
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(painted(*block, {300, 200}).pixelColor(12, 42), QColor(Qt::white));

  // A new layout (the widget changed) drops the picture too.
  ASSERT_TRUE(block->rest());
  block->markDirty();
  block->size(200);
  EXPECT_FALSE(block->resting());
  EXPECT_TRUE(widget->isVisible());

  // The widget asks for a layout: awake again, the row moves only when its height changes.
  ASSERT_TRUE(block->rest());
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(widget, &request);
  EXPECT_FALSE(block->resting());
  EXPECT_FALSE(block->dirty());
  widget->setMinimumHeight(120);
  QCoreApplication::sendEvent(widget, &request);
  EXPECT_TRUE(block->dirty());
  EXPECT_EQ(block->size(200).height(), 120);

  // Off the screen it hides; back on, it rests again once quiet.
  block->place(&viewport, std::nullopt);
  EXPECT_FALSE(widget->isVisible());
  block->place(&viewport, QRectF(QPointF(10, 20), size));
  EXPECT_TRUE(widget->isVisible());
  ASSERT_TRUE(block->rest());
}

}  // namespace
