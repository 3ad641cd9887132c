// Painting the scene, the labels and the crop overlay.

#include "photo_editor/photo_paint.h"

#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QPolygonF>
#include <QRawFont>
#include <QTextLayout>
#include <cmath>

// Qt's blur of an image, the one its blur effect uses.
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                int transposed = 0);

namespace photo {

namespace {

constexpr qreal kLayoutSize = 100;  // labels are laid out at this size, then scaled
constexpr qreal kLineHeight = 1.2;
constexpr qreal kMarkerAlpha = 0.4;
constexpr qreal kBarbAngle = 0.5;

qreal channel(qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

void strokePath(QPainter& p, const QPainterPath& path, const QColor& c, qreal width, Qt::PenCapStyle cap) {
  QPen pen(c, width, Qt::SolidLine, cap, Qt::RoundJoin);
  p.strokePath(path, pen);
}

// A soft shadow of `path` under the painter's transform.
void paintShadow(QPainter& p, const QPainterPath& path, const QColor& color, qreal radius) {
  const QTransform t = p.worldTransform();
  const qreal k = std::sqrt(std::abs(t.determinant()));
  if (!(k > 0)) return;
  const QRectF box = path.boundingRect().adjusted(-3 * radius, -3 * radius, 3 * radius, 3 * radius);
  const qreal px = std::min(k, 2048 / std::max(box.width(), box.height()));
  const QSize size(std::max(1, int(std::ceil(box.width() * px))), std::max(1, int(std::ceil(box.height() * px))));
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter q(&img);
    q.setRenderHint(QPainter::Antialiasing);
    q.scale(px, px);
    q.translate(-box.topLeft());
    q.fillPath(path, color);
  }
  QImage blurred(size, QImage::Format_ARGB32_Premultiplied);
  blurred.fill(Qt::transparent);
  {
    QPainter q(&blurred);
    qt_blurImage(&q, img, radius * px, true, false);
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(box, blurred);
  p.restore();
}

}  // namespace

LaidText layText(const QString& text, qreal size, qreal wrap, const QString& font) {
  LaidText out;
  if (!(size > 0)) return out;
  const qreal k = size / kLayoutSize;
  QFont f(font);
  f.setPixelSize(int(kLayoutSize));
  f.setWeight(QFont::Bold);
  QTextLayout layout(text, f);
  QTextOption option(Qt::AlignLeft);  // lines are centred below, on the widest
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const qreal lineWidth = std::isfinite(wrap) && wrap > 0 ? wrap / k : 1e7;
  const qreal lineHeight = kLineHeight * kLayoutSize;
  struct Line {
    qreal y, width;
  };
  layout.beginLayout();
  int n = 0;
  qreal widest = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(lineWidth);
    const qreal lead = (lineHeight - (line.ascent() + line.descent())) / 2;
    line.setPosition(QPointF(0, n * lineHeight + lead));
    widest = std::max(widest, line.naturalTextWidth());
    ++n;
  }
  layout.endLayout();
  QPainterPath path;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    const qreal shift = (widest - line.naturalTextWidth()) / 2 - line.x();
    for (const QGlyphRun& run : line.glyphRuns()) {
      const QRawFont raw = run.rawFont();
      const QList<quint32> glyphs = run.glyphIndexes();
      const QList<QPointF> at = run.positions();
      for (qsizetype g = 0; g < glyphs.size() && g < at.size(); ++g)
        path.addPath(raw.pathForGlyph(glyphs[g]).translated(at[g] + QPointF(shift, 0)));
    }
  }
  out.path = QTransform::fromScale(k, k).map(path);
  out.size = QSizeF(widest * k, std::max(n, 1) * lineHeight * k);
  return out;
}

qreal luminance(const QColor& c) {
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor against(const QColor& c) { return luminance(c) > 0.5 ? QColor(Qt::black) : QColor(Qt::white); }

QMarginsF platePad(qreal size) { return QMarginsF(0.4 * size, 0.18 * size, 0.4 * size, 0.18 * size); }

QSizeF textBox(QSizeF laid, TextLook look, qreal size) {
  switch (look) {
    case TextLook::plate: {
      const QMarginsF m = platePad(size);
      return laid.grownBy(m);
    }
    case TextLook::outline:
      return laid + QSizeF(size / 6, size / 6);
    case TextLook::plain:
      return laid;
  }
  return laid;
}

QSizeF Mark::box() const {
  if (!_box) _box = textBox(layText(text, width, maxWidth, font.isEmpty() ? QStringLiteral("Inter") : font).size, look, width);
  return *_box;
}

void paintLabel(QPainter& p, const LaidText& laid, const QColor& color, TextLook look, qreal size) {
  const QPointF topLeft(-laid.size.width() / 2, -laid.size.height() / 2);
  const QPainterPath path = laid.path.translated(topLeft);
  p.setRenderHint(QPainter::Antialiasing);
  switch (look) {
    case TextLook::plate: {
      const QSizeF b = textBox(laid.size, look, size);
      QPainterPath plate;
      plate.addRoundedRect(QRectF(-b.width() / 2, -b.height() / 2, b.width(), b.height()), plateRadius(size),
                           plateRadius(size));
      p.fillPath(plate, color);
      p.fillPath(path, against(color));
      break;
    }
    case TextLook::outline:
      strokePath(p, path, against(color), outlineWidth(size), Qt::RoundCap);
      p.fillPath(path, color);
      break;
    case TextLook::plain: {
      QColor shadow = against(color);
      shadow.setAlphaF(0.6);
      paintShadow(p, path, shadow, size / 6);
      p.fillPath(path, color);
      break;
    }
  }
}

void paintText(QPainter& p, const Mark& label) {
  const LaidText laid = layText(label.text, label.width, label.maxWidth, label.font.isEmpty() ? QStringLiteral("Inter") : label.font);
  paintLabel(p, laid, label.color, label.look, label.width);
}

void paintScene(QPainter& p, const QImage& photo, const QImage* squares, const QImage* blur, const Marks& marks,
                const Mark* skip) {
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QPointF(0, 0), photo);
  const QRectF whole(QPointF(), photo.size());
  p.setRenderHint(QPainter::Antialiasing);
  for (const MarkPtr& ptr : marks) {
    const Mark& m = *ptr;
    switch (m.kind) {
      case Kind::squares:
      case Kind::blur: {
        const QImage* layer = m.kind == Kind::squares ? squares : blur;
        if (!layer || layer->isNull() || m.points.size() < 3) break;
        p.save();
        QPainterPath clip;
        clip.addPolygon(QPolygonF(m.points));
        clip.closeSubpath();
        p.setClipPath(clip, Qt::IntersectClip);
        p.setRenderHint(QPainter::SmoothPixmapTransform, m.kind == Kind::blur);
        p.drawImage(whole, *layer);
        p.restore();
        break;
      }
      case Kind::pen:
      case Kind::marker: {
        if (m.points.isEmpty()) break;
        QColor c = m.color;
        if (m.kind == Kind::marker) c.setAlphaF(kMarkerAlpha);
        if (m.points.size() == 1) {
          p.setPen(Qt::NoPen);
          p.setBrush(c);
          p.drawEllipse(m.points[0], m.width / 2, m.width / 2);
          p.setBrush(Qt::NoBrush);
          break;
        }
        QPainterPath path(m.points[0]);
        for (qsizetype i = 1; i + 1 < m.points.size(); ++i)
          path.quadTo(m.points[i], (m.points[i] + m.points[i + 1]) / 2);
        path.lineTo(m.points.last());
        strokePath(p, path, c, m.width, m.kind == Kind::pen ? Qt::RoundCap : Qt::SquareCap);
        break;
      }
      case Kind::arrow: {
        if (m.points.size() < 2) break;
        const QPointF t = m.points.first(), h = m.points.last();
        const qreal a = std::atan2(h.y() - t.y(), h.x() - t.x());
        const qreal L = std::min(4.5 * m.width, 0.6 * std::hypot(h.x() - t.x(), h.y() - t.y()));
        QPainterPath shaft(t);
        shaft.lineTo(h);
        strokePath(p, shaft, m.color, m.width, Qt::RoundCap);
        QPainterPath head(h + L * QPointF(std::cos(a + M_PI - kBarbAngle), std::sin(a + M_PI - kBarbAngle)));
        head.lineTo(h);
        head.lineTo(h + L * QPointF(std::cos(a + M_PI + kBarbAngle), std::sin(a + M_PI + kBarbAngle)));
        strokePath(p, head, m.color, m.width, Qt::RoundCap);
        break;
      }
      case Kind::box: {
        if (m.points.size() < 2) break;
        QPainterPath path;
        path.addPolygon(QPolygonF(m.points));
        path.closeSubpath();
        p.strokePath(path, QPen(m.color, m.width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        break;
      }
      case Kind::text: {
        if (&m == skip || m.points.isEmpty()) break;
        p.save();
        p.translate(m.points[0]);
        p.setTransform(m.upright(), true);
        paintText(p, m);
        p.restore();
        break;
      }
    }
  }
}

void paintCanvas(QPainter& p, const PhotoEditorState& s, const View& v) {
  if (s.photo.isNull()) return;
  const Frame f = s.turned();
  p.save();
  p.translate(v.origin);
  p.scale(v.scale, v.scale);
  p.translate(-v.area.topLeft());
  p.setClipRect(v.area, Qt::IntersectClip);
  p.setTransform(f.matrix, true);
  paintScene(p, s.photo, s.squaresLayer ? &*s.squaresLayer : nullptr, s.blurLayer ? &*s.blurLayer : nullptr,
             s.marks, s.typingMark.get());
  p.restore();
  if (s.mode != PhotoMode::crop) return;
  const QRectF F = v.screenOf(QRectF(QPointF(), f.size));
  const QRectF C = v.screenOf(s.crop);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath outside;
  outside.setFillRule(Qt::OddEvenFill);
  outside.addRect(F);
  outside.addRect(C);
  p.fillPath(outside, QColor(0, 0, 0, 0xA6));
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRect(C);
  p.setPen(QPen(QColor(255, 255, 255, 0x61), 0.8));
  for (int i = 1; i <= 2; ++i) {
    const qreal x = C.left() + C.width() * i / 3, y = C.top() + C.height() * i / 3;
    p.drawLine(QPointF(x, C.top()), QPointF(x, C.bottom()));
    p.drawLine(QPointF(C.left(), y), QPointF(C.right(), y));
  }
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::SquareCap));
  constexpr qreal leg = 18;
  const QPointF corners[4] = {C.topLeft(), C.topRight(), C.bottomRight(), C.bottomLeft()};
  for (const QPointF& c : corners) {
    const qreal dx = c.x() < C.center().x() ? leg : -leg, dy = c.y() < C.center().y() ? leg : -leg;
    p.drawLine(c, c + QPointF(dx, 0));
    p.drawLine(c, c + QPointF(0, dy));
  }
  p.restore();
}

}  // namespace photo
