#include "ui/kit/kit_paint.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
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

QImage canvas(qreal dpr, QSize size = QSize(160, 120)) {
  QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::white);
  return image;
}

}  // namespace

// A shadow drawn from the kept image (from its second paint on) looks as one
// painted layer by layer, at whole and fractional places, at three scales,
// under a translated painter and under a scaled one (which paints directly);
// a box long enough is kept cut and drawn from its pieces.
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
      {"cut both ways", QRectF(40.4, 30.7, 300.5, 200.25), 1, {}},
      {"cut, translated", QRectF(40, 30, 310, 190), 1, QTransform::fromTranslate(2.5, 1.75)},
      {"cut at scale 1.5", QRectF(40.3, 30.6, 290, 180), 1.5, {}},
      {"cut at scale 2", QRectF(40, 30, 300, 200), 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QSize size = c.rect.width() > 100 ? QSize(400, 280) : QSize(160, 120);
    QImage first = canvas(c.dpr, size), second = canvas(c.dpr, size);
    for (QImage* image : {&first, &second}) {
      QPainter p(image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setTransform(c.transform);
      paintShadows(p, c.rect, 12, shadows);
    }
    // The first paint went layer by layer, the second came from the kept
    // image: the same but for rounding where layers cover pixels in part (a
    // shadow one pixel off differs by over 30 at the shape's edge).
    EXPECT_GT(differenceOf(first, canvas(c.dpr, size)).most, 30);
    const Difference d = differenceOf(first, second);
    EXPECT_LE(d.most, 16);
    EXPECT_LE(d.mean, 0.5);
  }
}

// A rounded box drawn from its kept picture looks as the path painted
// directly: cut in nine, in three (a pill), too small to cut, at scale 2,
// translucent; off whole pixels, under a scaled painter or with a pen past
// the box it is drawn as a path.
TEST(PaintRoundedBox, KeptPictureMatchesThePath) {
  struct Case {
    const char* name;
    QRectF box;
    qreal inset, radius;
    QPen pen;
    QColor fill;
    qreal dpr;
    QTransform transform;
  };
  const QPen border(QColor(0, 0, 0, 40), 1);
  const QColor card(250, 248, 244);
  const Case cases[] = {
      {"card", QRectF(10, 8, 130, 100), 0.5, 12, border, card, 1, {}},
      {"card at scale 2", QRectF(10, 8, 130, 100), 0.5, 12, border, card, 2, {}},
      {"pill", QRectF(12, 40, 120, 24), 0, 12, Qt::NoPen, QColor(40, 160, 80, 50), 1, {}},
      {"narrow and tall", QRectF(60, 4, 24, 110), 0.5, 11.5, border, card, 1, {}},
      {"pen past the box", QRectF(60, 4, 24, 110), 0, 12, border, card, 1, {}},
      {"too small to cut", QRectF(60, 40, 26, 26), 0, 8, Qt::NoPen, card, 1, {}},
      {"translated", QRectF(10, 8, 130, 100), 0.5, 12, border, card, 1,
       QTransform::fromTranslate(3, -2)},
      {"off whole pixels", QRectF(10.5, 8.25, 130, 100), 0.5, 12, border, card, 1, {}},
      {"scaled painter", QRectF(10, 8, 80, 60), 0.5, 12, border, card, 1,
       QTransform::fromScale(1.5, 1.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage direct = canvas(c.dpr), kept = canvas(c.dpr);
    {
      QPainter p(&direct);
      p.setRenderHint(QPainter::Antialiasing);
      p.setTransform(c.transform);
      p.setPen(c.pen);
      p.setBrush(c.fill);
      p.drawRoundedRect(c.box.adjusted(c.inset, c.inset, -c.inset, -c.inset), c.radius, c.radius);
    }
    for (int twice = 0; twice < 2; ++twice) {
      kept = canvas(c.dpr);
      QPainter p(&kept);
      p.setRenderHint(QPainter::Antialiasing);
      p.setTransform(c.transform);
      drawRoundedBox(p, c.box, c.inset, c.radius, c.pen, c.fill);
      EXPECT_EQ(p.brush().color(), c.fill);
    }
    const Difference d = differenceOf(direct, kept);
    EXPECT_LE(d.most, 2);
    EXPECT_LE(d.mean, 0.05);
  }
}

// A width comes from the text and the whole font: kept widths never stand in
// for another size, weight, spacing or text, and a repeat gives the same.
TEST(TextWidth, EachTextAndFontMeasuresItsOwn) {
  TextStyle base;
  base.family = QStringLiteral("Inter");
  base.size = 13;
  struct Case {
    const char* name;
    QString text;
    TextStyle style;
  } cases[] = {
      {"plain", QStringLiteral("Заметки"), base},
      {"larger", QStringLiteral("Заметки"), [&] { auto s = base; s.size = 21; return s; }()},
      {"bolder", QStringLiteral("Заметки"), [&] { auto s = base; s.weight = 700; return s; }()},
      {"spaced", QStringLiteral("Заметки"), [&] { auto s = base; s.letterSpacing = 2; return s; }()},
      {"longer", QStringLiteral("Заметки к выпуску"), base},
      {"empty", QString(), base},
  };
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases)
      EXPECT_DOUBLE_EQ(textWidth(c.text, c.style), QFontMetricsF(c.style.font()).horizontalAdvance(c.text))
          << c.name << " round " << round;
  EXPECT_GT(textWidth(cases[1].text, cases[1].style), textWidth(cases[0].text, cases[0].style));
  EXPECT_GT(textWidth(cases[3].text, cases[3].style), textWidth(cases[0].text, cases[0].style));
}
