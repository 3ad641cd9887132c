#include "avatar/avatar_shared.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "avatar/avatar_canvas.h"
#include "avatar/avatar_test_util.h"

namespace {

using avatar::testing::Op;
using avatar::testing::RecordingDevice;

constexpr double kPi = std::numbers::pi;

// Records `draw` on a device scaled by `side`, as the painters draw.
template <class F>
std::vector<Op> record(double side, F draw, RecordingDevice* out = nullptr) {
  RecordingDevice local;
  RecordingDevice& dev = out ? *out : local;
  {
    QPainter p(&dev);
    p.scale(side, side);
    draw(p);
  }
  EXPECT_FALSE(dev.engine().nonFinite);
  return dev.ops();
}

int countKind(const std::vector<Op>& ops, Op::Kind kind) {
  int n = 0;
  for (const Op& op : ops) n += op.kind == kind;
  return n;
}

TEST(AvatarRings, WeightsAndGlowBlur) {
  EXPECT_TRUE(record(96, [](QPainter& p) { avatar::avatarRings(p, 1.0 / 96, 0.005, 0.005, 1, 0.5); }).empty());
  // 96 px and more: the glow is a blurred layer; below, a plain stroke.
  const auto at96 = record(96, [](QPainter& p) { avatar::avatarRings(p, 1.0 / 96, 1, 0, 0, 0.5); });
  EXPECT_EQ(countKind(at96, Op::image), 1);
  EXPECT_EQ(countKind(at96, Op::ellipse), 1);
  const auto at95 = record(95, [](QPainter& p) { avatar::avatarRings(p, 1.0 / 95, 1, 0, 0, 0.5); });
  EXPECT_EQ(countKind(at95, Op::image), 0);
  ASSERT_EQ(countKind(at95, Op::ellipse), 2);
  // The glow's width: two pixels at 40 px, the minimum 0.04 at 200.
  EXPECT_NEAR(record(40, [](QPainter& p) { avatar::avatarRings(p, 1.0 / 40, 1, 0, 0, 0); })[0].penWidth, 0.05, 1e-12);
  EXPECT_NEAR(record(95, [](QPainter& p) { avatar::avatarRings(p, 1.0 / 95, 1, 0, 0, 0); })[0].penWidth, 0.04, 1e-12);
}

// The working arc is a comet turning clockwise: clear at its tail at angle 0,
// solid toward its head at 288 degrees, nothing past it.
TEST(AvatarRings, SweepRunsClockwiseFromItsTail) {
  QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(200, 200);
    avatar::avatarRings(p, 1.0 / 200, 0, 1, 0, 0.5);
  }
  const auto alphaAt = [&](double degrees) {
    const double a = degrees * kPi / 180, r = 0.47 * 200;
    return qAlpha(img.pixel(int(100 + r * std::cos(a)), int(100 + r * std::sin(a))));
  };
  EXPECT_LT(alphaAt(15), 40);
  EXPECT_GT(alphaAt(144), 90);
  EXPECT_LT(alphaAt(144), 170);
  EXPECT_GT(alphaAt(270), 200);
  EXPECT_EQ(alphaAt(320), 0);
  EXPECT_GT(alphaAt(90), alphaAt(45));
}

TEST(AvatarDots, RestAtZeroAndNeverDip) {
  const auto dotCentres = [](double clock) {
    std::vector<double> ys;
    for (const Op& op : record(1, [clock](QPainter& p) { avatar::avatarDots(p, 1, clock); }))
      if (op.kind == Op::ellipse && op.brush.style() == Qt::RadialGradientPattern) ys.push_back(op.bounds.center().y());
    return ys;
  };
  for (double y : dotCentres(0)) EXPECT_NEAR(y, 0.058, 1e-9);
  const auto early = dotCentres(0.05);
  ASSERT_EQ(early.size(), 3u);
  EXPECT_LT(early[0], 0.058 - 1e-4);
  EXPECT_NEAR(early[1], 0.058, 1e-9);
  for (int i = 0; i < 400; ++i)
    for (double y : dotCentres(i * 0.0137)) EXPECT_LE(y, 0.058 + 1e-9);
  EXPECT_TRUE(record(1, [](QPainter& p) { avatar::avatarDots(p, 0.01, 0.3); }).empty());
}

TEST(AvatarGear, GrowsWithItsWeight) {
  const auto width = [](double w) {
    const auto ops = record(1, [w](QPainter& p) { avatar::avatarGear(p, w, 0); });
    return ops.empty() ? 0.0 : ops[0].bounds.width();
  };
  EXPECT_NEAR(width(1), 0.17, 1e-6);
  EXPECT_NEAR(width(0.5), 0.085, 1e-6);
  EXPECT_EQ(width(0.01), 0);
}

QPainterPath circle(QPointF c, double r) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  return path;
}

TEST(PlushRimFuzz, CapsCountsAndSpillsBands) {
  const quint32 top = 0xFFFF0000, mid = 0xFF00FF00, bottom = 0xFF0000FF;
  const auto linesOf = [&](const std::vector<Op>& ops, quint32 colour) {
    int n = 0;
    for (const Op& op : ops)
      if (op.kind == Op::lines && (op.pen.rgb() & 0xFFFFFF) == (colour & 0xFFFFFF)) n += op.count;
    return n;
  };
  const QPointF c(0.5, 0.5);
  const auto one = record(1, [&](QPainter& p) {
    avatar::paintPlushRimFuzz(p, circle(c, 0.3), bottom, c, 1000, mid, 0.01, false, top);
  });
  EXPECT_EQ(linesOf(one, top) + linesOf(one, mid) + linesOf(one, bottom), 240);
  // Two contours high up: 480 top-band strands, 256 fit, the rest go to the middle table.
  QPainterPath two = circle(QPointF(0.3, 0.2), 0.05);
  two.addPath(circle(QPointF(0.7, 0.2), 0.05));
  const auto spilled = record(1, [&](QPainter& p) {
    avatar::paintPlushRimFuzz(p, two, bottom, QPointF(0.5, 0.9), 240, mid, 0.01, false, top);
  });
  EXPECT_EQ(linesOf(spilled, top), 256);
  EXPECT_EQ(linesOf(spilled, mid), 224);
  EXPECT_EQ(linesOf(spilled, bottom), 0);
  const auto none = [&](const QPainterPath& path, int n, bool compact) {
    return record(1, [&](QPainter& p) { avatar::paintPlushRimFuzz(p, path, bottom, c, n, mid, 0.01, compact, top); })
        .empty();
  };
  EXPECT_TRUE(none(circle(c, 0.001), 100, false));
  EXPECT_TRUE(none(circle(c, 0.3), 100, true));
  EXPECT_TRUE(none(circle(c, 0.3), 0, false));
}

TEST(PlushEyelids, OpennessPlacesTheLid) {
  const QRectF eye(0.4, 0.4, 0.2, 0.2);
  EXPECT_TRUE(record(1, [&](QPainter& p) { avatar::paintPlushEyelids(p, eye, 1, 2, 3, 4, 1, 0, 0); }).empty());
  const auto shut = record(1, [&](QPainter& p) { avatar::paintPlushEyelids(p, eye, 1, 2, 3, 4, 0, 0, 0); });
  // Upper lid (a linear gradient fill), its lash line, the lower lid.
  std::vector<QRectF> lids;
  for (const Op& op : shut)
    if (op.kind == Op::path && op.brush.style() == Qt::LinearGradientPattern) lids.push_back(op.bounds);
  ASSERT_EQ(lids.size(), 2u);
  EXPECT_NEAR(lids[0].bottom(), eye.top() + 0.88 * eye.height(), 1e-6);
}

TEST(StudioEye, NoIrisWhenThePupilIsAsLarge) {
  avatar::StudioEye e;
  e.box = QRectF(0.4, 0.4, 0.2, 0.2);
  e.iris = 0.5;
  e.pupil = 0.5;
  e.open = 1;
  const auto ops = record(1, [&](QPainter& p) { avatar::paintStudioEye(p, e); });
  // Socket, eyeball, pupil, catch light, rim: no iris.
  std::vector<QRectF> ovals;
  for (const Op& op : ops)
    if (op.kind == Op::ellipse) ovals.push_back(op.bounds);
  ASSERT_EQ(ovals.size(), 5u);
  const double pw = 0.5 * 0.1, ph = 1.02 * 0.5 * 0.1;
  EXPECT_NEAR(ovals[2].width(), 2 * pw, 1e-9);
  EXPECT_NEAR(ovals[3].width(), 0.6 * pw, 1e-9);
  EXPECT_NEAR(ovals[3].center().y(), 0.5 - 0.32 * ph, 1e-9);
  e.iris = 0.84;
  int withIris = 0;
  for (const Op& op : record(1, [&](QPainter& p) { avatar::paintStudioEye(p, e); })) withIris += op.kind == Op::ellipse;
  EXPECT_EQ(withIris, 6);
}

TEST(PlushFlock, BuildsTheSameEveryTime) {
  const auto a = avatar::PlushFlock::build(26, 24, false), b = avatar::PlushFlock::build(26, 24, false);
  EXPECT_EQ(a.highlight, b.highlight);
  EXPECT_EQ(a.shade, b.shade);
  EXPECT_TRUE(avatar::PlushFlock::compact().specks.empty());
  EXPECT_FALSE(avatar::PlushFlock::hero().specks.empty());
  const auto& hero = avatar::PlushFlock::hero();
  EXPECT_GT(hero.highlight.size() + hero.mid.size() + hero.shade.size() + hero.deepShade.size(),
            4 * avatar::PlushFlock::compact().mid.size());
  for (float v : hero.mid) EXPECT_LE(std::abs(v), 0.6f);
}

TEST(AvatarCanvas, ClipIsAntialiased) {
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    avatar::drawClipped(p, circle(QPointF(20, 20), 15.3), [](QPainter& q) { q.fillRect(QRectF(0, 0, 40, 40), Qt::black); });
  }
  int partial = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) partial += qAlpha(img.pixel(x, y)) > 10 && qAlpha(img.pixel(x, y)) < 245;
  EXPECT_GT(partial, 20);
  EXPECT_EQ(qAlpha(img.pixel(20, 20)), 255);
  EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
}

// Clip layers of one size reuse a picture: what an earlier layer drew never shows in a later
// one, and a layer inside another of the same size gets a picture of its own.
TEST(AvatarCanvas, KeptClipPicturesStartClear) {
  const QPainterPath disc = circle(QPointF(20, 20), 15.3);
  const auto paint = [&](const std::function<void(QPainter&)>& draw) {
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(1.0 + 1e-9, 1);  // not in device pixels already, as the painters draw
    draw(p);
    return img;
  };
  const auto fill = [](const QColor& c, const QRectF& r) { return [=](QPainter& q) { q.fillRect(r, c); }; };
  paint([&](QPainter& p) { avatar::drawClipped(p, disc, fill(Qt::red, QRectF(0, 0, 40, 40))); });
  const QImage after = paint([&](QPainter& p) { avatar::drawClipped(p, disc, fill(Qt::blue, QRectF(18, 18, 4, 4))); });
  EXPECT_EQ(after.pixel(20, 20), QColor(Qt::blue).rgba());
  EXPECT_EQ(qAlpha(after.pixel(10, 20)), 0) << "an earlier layer shows through";
  const QImage nested = paint([&](QPainter& p) {
    avatar::drawClipped(p, disc, [&](QPainter& q) {
      q.fillRect(QRectF(0, 0, 40, 40), Qt::red);
      avatar::drawClipped(q, disc, fill(Qt::blue, QRectF(18, 18, 4, 4)));
    });
  });
  EXPECT_EQ(nested.pixel(20, 20), QColor(Qt::blue).rgba());
  EXPECT_EQ(nested.pixel(10, 20), QColor(Qt::red).rgba()) << "the inner layer cleared the outer one";
}

// The device-pixel calls draw what QPainter draws in the painter's units: the pen's width and
// the gradients follow the transform, the fill rule holds, edges move by a fraction of a pixel.
// Only the mean scale reaches a pen: the transform here is as uneven as a breath.
TEST(AvatarCanvas, DeviceCallsMatchThePainter) {
  const QBrush gradient = avatar::linearIn(QRectF(0.2, 0.2, 0.6, 0.6), -1, -1, 1, 1,
                                           {{0, avatar::argb(0xFFFF0000)}, {1, avatar::argb(0xFF0000FF)}});
  QPainterPath ring = circle(QPointF(0.5, 0.5), 0.35);
  ring.addEllipse(QPointF(0.5, 0.5), 0.2, 0.2);
  ring.setFillRule(Qt::OddEvenFill);
  const QLineF lines[] = {{0.2, 0.3, 0.8, 0.35}, {0.3, 0.8, 0.6, 0.6}};
  struct Case {
    const char* name;
    std::function<void(QPainter&, bool)> draw;  // true: the device-pixel call
  };
  const Case cases[] = {
      {"gradient oval", [&](QPainter& p, bool device) {
         p.setPen(Qt::NoPen);
         p.setBrush(gradient);
         const QRectF box(0.15, 0.25, 0.7, 0.5);
         device ? avatar::drawEllipseOnDevice(p, box) : p.drawEllipse(box);
       }},
      {"odd-even ring with a gradient pen", [&](QPainter& p, bool device) {
         p.setPen(QPen(gradient, 0.03));
         p.setBrush(avatar::argb(0xFF20A040));
         device ? avatar::drawPathOnDevice(p, ring) : p.drawPath(ring);
       }},
      {"rounded rect", [&](QPainter& p, bool device) {
         p.setPen(Qt::NoPen);
         p.setBrush(gradient);
         const QRectF box(0.2, 0.3, 0.6, 0.4);
         device ? avatar::drawRoundedRectOnDevice(p, box, 0.1, 0.1) : p.drawRoundedRect(box, 0.1, 0.1);
       }},
      {"round-capped lines", [&](QPainter& p, bool device) {
         p.setPen(avatar::roundPen(avatar::argb(0xFF303030), 0.04));
         device ? avatar::drawLinesOnDevice(p, lines, 2) : p.drawLines(lines, 2);
       }},
  };
  const auto paint = [](const Case& c, bool device) {
    QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(100, 100);
    p.rotate(17);
    p.scale(180, 175);
    p.translate(-0.5, -0.5);
    c.draw(p, device);
    return img;
  };
  for (const Case& c : cases) {
    const QImage want = paint(c, false), got = paint(c, true);
    int far = 0, drawn = 0;
    double sum = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) {
        const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        far += d > 128;
        sum += d;
        drawn += qAlpha(a) > 0;
      }
    }
    EXPECT_GT(drawn, 1000) << c.name;
    EXPECT_LT(far, drawn / 100) << c.name;
    EXPECT_LT(sum / drawn, 4) << c.name;
  }
}

TEST(AvatarCanvas, ContoursMeasureEachSubpath) {
  QPainterPath path = circle(QPointF(0.5, 0.5), 0.25);
  path.addRect(QRectF(0.1, 0.1, 0.2, 0.1));
  const auto contours = avatar::contoursOf(path);
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_NEAR(contours[0].length(), 2 * kPi * 0.25, 1e-3);
  EXPECT_NEAR(contours[1].length(), 0.6, 1e-9);
  QPointF pt, tan;
  ASSERT_TRUE(contours[1].at(0.25, pt, tan));
  EXPECT_NEAR(pt.x(), 0.3, 1e-9);
  EXPECT_NEAR(pt.y(), 0.15, 1e-9);
  EXPECT_NEAR(std::hypot(tan.x(), tan.y()), 1, 1e-9);
}

// ImageMagick's -blur 0xS on the same mask is the reference.
TEST(AvatarCanvas, BlurMatchesImageMagick) {
  const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
  if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (double sigma : {1.5, 4.0}) {
    QImage mask(96, 80, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::black);
    {
      QPainter p(&mask);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(24, 20, 40, 30));
      p.fillRect(QRectF(60, 30, 10, 30), QColor(128, 128, 128));
    }
    const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.png"));
    ASSERT_TRUE(mask.convertToFormat(QImage::Format_RGB32).save(in));
    QProcess proc;
    proc.start(convert, {in, QStringLiteral("-blur"), QStringLiteral("0x%1").arg(sigma), out});
    ASSERT_TRUE(proc.waitForFinished(60000));
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
    const QImage ref = QImage(out).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ref.size(), mask.size());
    QImage mine = mask;
    avatar::gaussianBlur(mine, sigma);
    double sum = 0;
    for (int y = 0; y < mine.height(); ++y)
      for (int x = 0; x < mine.width(); ++x) {
        const double d = (qRed(mine.pixel(x, y)) - qRed(ref.pixel(x, y))) / 255.0;
        sum += d * d;
      }
    EXPECT_LT(std::sqrt(sum / (mine.width() * mine.height())), 0.01) << sigma;
  }
}

}  // namespace
