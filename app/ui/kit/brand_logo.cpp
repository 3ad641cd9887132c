#include "ui/kit/brand_logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/kit/brand_table.h"
#include "ui/kit/svg_path.h"
#include "ui/tokens/app_tokens.h"

namespace {

QColor argb(quint32 v) { return QColor::fromRgba(v); }

// A gradient from the top left to the bottom right corner of a 24-unit box.
QBrush diagonal(quint32 from, quint32 to) {
  QLinearGradient g(0, 0, 24, 24);
  g.setColorAt(0, argb(from));
  g.setColorAt(1, argb(to));
  return g;
}

void disc(QPainter& p, QPointF centre, qreal r, const QBrush& brush) {
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  p.drawEllipse(centre, r, r);
}

void fill(QPainter& p, const QPainterPath& path, const QBrush& brush) {
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  p.drawPath(path);
}

void stroke(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width,
            Qt::PenCapStyle cap = Qt::RoundCap, Qt::PenJoinStyle join = Qt::RoundJoin) {
  p.setPen(QPen(colour, width, Qt::SolidLine, cap, join));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

void telegram(QPainter& p) {
  // Alignment (x, y) of the box maps to ((x + 1) / 2, (y + 1) / 2) of its 240 units.
  QLinearGradient g(QPointF(1.33 / 2 * 240, 0.33 / 2 * 240), QPointF(0.83 / 2 * 240, 1.5 / 2 * 240));
  g.setColorAt(0, argb(0xFF37AEE2));
  g.setColorAt(1, argb(0xFF1E96C8));
  disc(p, {120, 120}, 120, g);

  QPainterPath fold;
  fold.moveTo(98, 175);
  fold.cubicTo(94.112, 175, 94.773, 173.532, 93.432, 169.83);
  fold.lineTo(82, 132.207);
  fold.lineTo(170, 80);
  fold.closeSubpath();
  fill(p, fold, argb(0xFFC8DAEA));

  QPainterPath shadow;
  shadow.moveTo(98, 175);
  shadow.cubicTo(101, 175, 102.325, 173.628, 104, 172);
  shadow.lineTo(120, 156.442);
  shadow.lineTo(100.042, 144.407);
  shadow.closeSubpath();
  fill(p, shadow, argb(0xFFA9C9DD));

  QPainterPath wing;
  wing.moveTo(100.04, 144.41);
  wing.lineTo(148.4, 180.139);
  wing.cubicTo(153.919, 183.184, 157.901, 181.607, 159.276, 175.016);
  wing.lineTo(178.961, 82.253);
  wing.cubicTo(180.976, 74.173, 175.881, 70.507, 170.601, 72.904);
  wing.lineTo(55.011, 117.475);
  wing.cubicTo(47.121, 120.64, 47.168, 125.042, 53.573, 127.003);
  wing.lineTo(83.236, 136.262);
  wing.lineTo(151.909, 92.937);
  wing.cubicTo(155.151, 90.971, 158.127, 92.027, 155.685, 94.195);
  wing.closeSubpath();
  fill(p, wing, Qt::white);
}

void googleDrive(QPainter& p) {
  const QTransform toBox = QTransform::fromScale(87.3 / brand_table::kDriveSourceWidth,
                                                 78 / brand_table::kDriveSourceHeight);
  for (const auto& part : brand_table::kDriveParts)
    fill(p, toBox.map(parseSvgPath(part.data).path), argb(part.argb));
}

void github(QPainter& p, const QColor& fg) { fill(p, parseSvgPath(brand_table::kGithubMark).path, fg); }

void featherless(QPainter& p) {
  disc(p, {12, 12}, 12, diagonal(0xFF8B5CF6, 0xFF5B3FD6));
  QPainterPath feather;
  feather.moveTo(18.6, 5.2);
  feather.cubicTo(13.2, 5.4, 8.6, 9, 7.6, 15.6);
  feather.lineTo(9.6, 14.2);
  feather.cubicTo(11, 14.3, 14.4, 13.2, 16.3, 10.6);
  feather.cubicTo(15.2, 10.7, 14.2, 10.5, 13.6, 10.2);
  feather.cubicTo(15.4, 9.6, 17.6, 7.8, 18.6, 5.2);
  feather.closeSubpath();
  fill(p, feather, Qt::white);
  QPainterPath quill;
  quill.moveTo(5.6, 18.4);
  quill.lineTo(12.6, 11.4);
  stroke(p, quill, Qt::white, 1.3, Qt::RoundCap, Qt::MiterJoin);
}

void orcarouter(QPainter& p) {
  disc(p, {12, 12}, 12, diagonal(0xFF1E6FD9, 0xFF0B2A5B));
  QPainterPath fin;
  fin.moveTo(7.2, 15.4);
  fin.cubicTo(9.4, 13.6, 10.8, 9.8, 11.2, 4.8);
  fin.cubicTo(13.4, 7.6, 15.6, 11.6, 16.8, 15.4);
  fin.closeSubpath();
  fill(p, fin, Qt::white);
  QPainterPath wave;
  wave.moveTo(4.6, 17.6);
  wave.cubicTo(6.4, 16.4, 8.2, 16.4, 10, 17.6);
  wave.cubicTo(11.8, 18.8, 13.6, 18.8, 15.4, 17.6);
  wave.cubicTo(16.6, 16.8, 18, 16.6, 19.4, 17.2);
  stroke(p, wave, Qt::white, 1.4, Qt::RoundCap, Qt::MiterJoin);
}

void openrouter(QPainter& p) {
  disc(p, {12, 12}, 12, diagonal(0xFF7C80FF, 0xFF4347D9));
  QPainterPath fork;
  fork.moveTo(5.6, 12);
  fork.lineTo(8.6, 12);
  fork.cubicTo(11.2, 12, 11.6, 7.6, 14.4, 7.6);
  fork.lineTo(17.4, 7.6);
  fork.moveTo(8.6, 12);
  fork.cubicTo(11.2, 12, 11.6, 16.4, 14.4, 16.4);
  fork.lineTo(17.4, 16.4);
  for (qreal y : {7.6, 16.4}) {
    fork.moveTo(15.8, y - 2);
    fork.lineTo(18.2, y);
    fork.lineTo(15.8, y + 2);
  }
  stroke(p, fork, Qt::white, 1.7);
}

void tollvane(QPainter& p, const QColor& fg) {
  QPainterPath marks;
  marks.addRect(QRectF(QPointF(4, 3), QPointF(20, 21)));
  marks.moveTo(9, 7);
  marks.lineTo(9, 17);
  marks.moveTo(15, 7);
  marks.lineTo(15, 17);
  marks.moveTo(9, 12);
  marks.lineTo(15, 12);
  stroke(p, marks, fg, 1.8, Qt::FlatCap, Qt::MiterJoin);
}

qreal designWidth(Brand brand) {
  switch (brand) {
    case Brand::telegram: return 240;
    case Brand::googleDrive: return 87.3;
    case Brand::github: return 16;
    default: return 24;
  }
}

}  // namespace

QString brandText(Brand brand) {
  static const char* const names[] = {"telegram",   "googleDrive", "github",  "featherless",
                                      "orcarouter", "openrouter",  "tollvane"};
  return QStringLiteral("Brand.") + QLatin1String(names[static_cast<int>(brand)]);
}

QString brandLabel(Brand brand) {
  switch (brand) {
    case Brand::telegram: return QStringLiteral("Telegram");
    case Brand::googleDrive: return QStringLiteral("Google Диск");
    case Brand::github: return QStringLiteral("GitHub");
    case Brand::featherless: return QStringLiteral("Featherless");
    case Brand::orcarouter: return QStringLiteral("OrcaRouter");
    case Brand::openrouter: return QStringLiteral("OpenRouter");
    case Brand::tollvane: return QStringLiteral("Tollvane");
  }
  return {};
}

void paintBrand(QPainter& p, const QRectF& box, Brand brand, const QColor& fg) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(box.width(), box.height());
  const qreal k = side / designWidth(brand);
  p.translate(box.topLeft());
  if (brand == Brand::googleDrive)
    p.translate((box.width() - 87.3 * k) / 2, (box.height() - 78 * k) / 2);
  p.scale(k, k);
  switch (brand) {
    case Brand::telegram: telegram(p); break;
    case Brand::googleDrive: googleDrive(p); break;
    case Brand::github: github(p, fg); break;
    case Brand::featherless: featherless(p); break;
    case Brand::orcarouter: orcarouter(p); break;
    case Brand::openrouter: openrouter(p); break;
    case Brand::tollvane: tollvane(p, fg); break;
  }
  p.restore();
}

BrandLogo::BrandLogo(Brand brand, qreal size, QWidget* parent)
    : QWidget(parent), _brand(brand), _size(size) {
  const int px = qCeil(size);
  setFixedSize(px, px);
  setAccessibleName(brandLabel(brand));
}

QColor BrandLogo::foreground() const { return AppTokens::of(this).text; }

QSize BrandLogo::sizeHint() const { return {qCeil(_size), qCeil(_size)}; }

KitSemantics BrandLogo::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Graphic;
  s.name = brandLabel(_brand);
  return s;
}

void BrandLogo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintBrand(p, QRectF(0, 0, width(), height()), _brand, foreground());
}
