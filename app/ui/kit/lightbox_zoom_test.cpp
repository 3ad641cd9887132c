// Double-tap zoom: the matrix rule and the zoom of a picture page.

#include "ui/kit/lightbox_zoom.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

namespace {

using zoom::doubleTapMatrix;

QTransform scaled(qreal s) { return QTransform::fromScale(s, s); }

TEST(DoubleTapMatrix, ZoomsInAtFitAndBackAboveTheThreshold) {
  const QPointF p(40, 30);
  struct Case {
    const char* name;
    QTransform current;
    bool zoomsIn;
  };
  const Case cases[] = {
      {"fit", QTransform(), true},
      {"pinched to 1.04", scaled(1.04), true},
      {"pinched to 1.06", scaled(1.06), false},
      {"zoomed", doubleTapMatrix(QTransform(), p), false},
      {"zoomed out", scaled(0.5), true},
      {"stretched on one axis", QTransform::fromScale(1, 1.2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QTransform m = doubleTapMatrix(c.current, p);
    if (c.zoomsIn) {
      EXPECT_DOUBLE_EQ(m.m11(), 2.5);
      EXPECT_DOUBLE_EQ(m.m22(), 2.5);
      EXPECT_EQ(m.map(p), p);  // the tapped point stays under the pointer
      EXPECT_EQ(m.map(QPointF(0, 0)), QPointF(-60, -45));
    } else {
      EXPECT_TRUE(m.isIdentity());
    }
  }
}

TEST(DoubleTapZoom, ADoubleClickZoomsAboutThePointAndTheNextGoesBack) {
  auto* controller = new zoom::ZoomController;
  auto* child = new QWidget;
  zoom::DoubleTapZoom zoom(controller, child);
  zoom.resize(200, 100);
  zoom.show();
  QSignalSpy changes(controller, &zoom::ZoomController::changed);

  QTest::mouseDClick(&zoom, Qt::LeftButton, {}, QPoint(50, 40));
  EXPECT_EQ(zoom.tapPosition(), QPointF(50, 40));
  EXPECT_DOUBLE_EQ(controller->value().m11(), 2.5);
  EXPECT_EQ(child->geometry(), QRect(-75, -60, 500, 250));
  EXPECT_EQ(changes.count(), 1);

  QTest::mouseDClick(&zoom, Qt::LeftButton, {}, QPoint(120, 10));
  EXPECT_TRUE(controller->value().isIdentity());
  EXPECT_EQ(child->geometry(), QRect(0, 0, 200, 100));
  EXPECT_EQ(changes.count(), 2);

  controller->setValue(QTransform());  // the same matrix: nobody is told
  EXPECT_EQ(changes.count(), 2);
}

}  // namespace
