#include "ui/kit/kit_paint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

struct Difference {
  int most = 0;       // the largest of one channel
  double mean = 0;    // per channel over the image
};

Difference differenceOf(const QImage& a, const QImage& b) {
  Difference d;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int c : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                    std::abs(qAlpha(p) - qAlpha(q))}) {
        d.most = std::max(d.most, c);
        sum += c;
      }
    }
  d.mean = sum / (4.0 * a.width() * a.height());
  return d;
}

QImage canvas(qreal dpr) {
  QImage image(QSize(160, 120) * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::white);
  return image;
}

}  // namespace

// A shadow drawn from the kept image (from its second paint on) looks as one
// painted layer by layer, at whole and fractional places, at both scales,
// under a translated painter and under a scaled one (which paints directly).
TEST(PaintShadows, KeptShadowMatchesThePaintedOne) {
  const QList<BoxShadow> shadows{{QPointF(0, 4), 12, 0, QColor(0, 0, 0, 60)},
                                 {QPointF(0, 1), 3, 1, QColor(0, 0, 0, 40)}};
  struct Case {
    const char* name;
    QRectF rect;
    qreal dpr;
    QTransform transform;
  };
  const Case cases[] = {
      {"whole", QRectF(30, 20, 90, 60), 1, {}},
      {"fractional", QRectF(30.4, 20.7, 90.5, 60.25), 1, {}},
      {"translated", QRectF(30, 20, 90, 60), 1, QTransform::fromTranslate(3.5, -2.25)},
      {"scale 2", QRectF(30.3, 20.6, 90, 60), 2, {}},
      {"scaled painter", QRectF(30, 20, 60, 40), 1, QTransform::fromScale(1.5, 1.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage first = canvas(c.dpr), second = canvas(c.dpr);
    for (QImage* image : {&first, &second}) {
      QPainter p(image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setTransform(c.transform);
      paintShadows(p, c.rect, 12, shadows);
    }
    // The first paint went layer by layer, the second came from the kept
    // image: the same but for rounding where layers cover pixels in part (a
    // shadow one pixel off differs by over 30 at the shape's edge).
    EXPECT_GT(differenceOf(first, canvas(c.dpr)).most, 30);
    const Difference d = differenceOf(first, second);
    EXPECT_LE(d.most, 16);
    EXPECT_LE(d.mean, 0.5);
  }
}
