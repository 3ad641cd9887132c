#include "avatar/owl_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

struct OwlStyle {
  quint32 darkest = 0xFF331C0C, deep = 0xFF54331A, brown = 0xFF7A4E2B, mid = 0xFF96653B, tan = 0xFFC99866;
  quint32 lightTan = 0xFFE3B98A, rimLight = 0xFFEBC89E, rimMid = 0xFFA67346, rimBottom = 0xFF4D2E17;
  quint32 lash = 0xFF4B2F1C;
  quint32 disc[4] = {0xFFFFFAF0, 0xFFFAF0DC, 0xFFE3C99E, 0xFFC29E6B};
  quint32 bib[4] = {0xFFFFFAF0, 0xFFF7E7C6, 0xFFE2C896, 0xFFC29E6B};
  EyeColours eye{lash, 0xFFFFEC80, 0xFFF59B00, 0xFFA35600, tan, mid, deep, 0xFF1E130D,
                 0xFFF6F4EE, 0xFFFAF0DC, 0xFFD4C9B6, 0xFF4A2C16};
  quint32 beak[3] = {0xFFFFCE6B, 0xFFF59E1B, 0xFFB86200};
  quint32 cavity = 0xFF3E1620, tongue[2] = {0xFFFF7A8C, 0xFF6B1224};
  quint32 bow[4] = {0xFFD94C64, 0xFFA6263E, 0xFF6B1224, 0xFF3D0712};
};
const OwlStyle& owlStyle() {
  static const OwlStyle s;
  return s;
}

constexpr OutlineAnchor kHeadAnchors[] = {
    {0, 1.12, 0.168, 0.92, 1},  {0.245, 1.12, 0.212, 0.92, 1}, {0.355, 0.8, 0.345, 0.66},
    {0.418, 0.46, 0.535, 0.38}, {0.312, 0.46, 0.71, 0.38},    {0, 0.46, 0.788, 0.38}};
constexpr OutlineControl kHeadFirst[] = {{0, 0.105}, {1, 0.068, 0.028}, {2, 0.048, 0.065}, {3, 0, 0.092},
                                         {4, -0.065, 0.056}};
constexpr OutlineControl kHeadSecond[] = {{1, -0.072, -0.024}, {2, 0.012, -0.065}, {3, 0, -0.095},
                                          {4, 0.045, -0.025}, {5, 0.135}};

// The facial disc about its centre line 0.5 + 1.12 dx, lifted by P = λ.
constexpr OutlineAnchor kDiscAnchors[] = {
    {0, 1.12, 0.328, 0.9, 0.35}, {0.182, 1.12, 0.258, 0.9, 1}, {0.352, 1.12, 0.445, 0.9},
    {0.228, 1.12, 0.652, 0.9},   {0, 0.952, 0.668, 0.9}};
constexpr OutlineControl kDiscFirst[] = {{0, 0.055, -0.058}, {1, 0.118, 0.005}, {2, 0, 0.118}, {3, -0.088}};
constexpr OutlineControl kDiscSecond[] = {{1, -0.068}, {2, 0, -0.112}, {3, 0.072}, {4, 0.055, 0.006}};

}  // namespace

QPainterPath OwlPainter::_sculptedHeadPath(double dx, double dy, double perk) const {
  return symmetricOutline({kHeadAnchors, kHeadFirst, kHeadSecond}, 0.032 * model().headTurn, dx, dy, 0.012 * perk);
}

QPointF OwlPainter::tuftTip(int k, const AvatarModel& m, double L, double T, double dx, double dy) {
  const double q = 1 + 0.032 * k * m.headTurn, w = 0.005 * std::sin(1.4 * m.clock);
  return {0.5 + k * (0.375 + 0.018 * L - 0.024 * T) * q + 1.05 * dx + k * w,
          0.105 + 0.88 * dy - 0.032 * L - 0.026 * m.perk + 0.018 * T};
}

void OwlPainter::paintLayers(QPainter& p, const AvatarFrame& f) const {
  const QPainterPath head = _sculptedHeadPath(f.dx, f.dy, model().perk);
  _paintChestBib(p, f);
  _paintEarTufts(p, f);
  _paintPlushHead(p, head, f);
  _paintFacialDisc(p, f);
  _paintEyes(p, f);
  _paintBeak(p, f);
  _paintBurgundyBowTie(p, f);
}

void OwlPainter::_paintChestBib(QPainter& p, const AvatarFrame& f) const {
  const OwlStyle& st = owlStyle();
  const QPointF K(0.5 + 0.48 * f.dx, 0.835 + 0.34 * f.dy);
  const QRectF box = boxAt(K, 0.48, 0.155);
  const QPainterPath bib = ovalPath(box);
  paintPlushRimFuzz(p, bib, st.bib[2], K, f.detailed ? 48 : 26, st.bib[1], 0.0085, f.compact, st.bib[0]);
  fillPath(p, bib,
           radialIn(box, -0.15, -0.35, 1.05, stopsOf({0, 0.42, 0.78, 1}, {st.bib[0], st.bib[1], st.bib[2], st.bib[3]})));
  if (f.compact) return;
  drawClipped(p, bib, [&](QPainter& g) {
    for (int j : {-1, 1}) {
      const double x = K.x() + 0.095 * j;
      QPainterPath scallop(QPointF(x - 0.026, K.y() + 0.028));
      scallop.quadTo(QPointF(x, K.y() + 0.052), QPointF(x + 0.026, K.y() + 0.028));
      strokePath(g, scallop, roundPen(alpha(st.brown, 0.42), 0.012));
    }
  });
}

void OwlPainter::_paintEarTufts(QPainter& p, const AvatarFrame& f) const {
  const OwlStyle& st = owlStyle();
  const AvatarModel& m = model();
  const double By = 0.235 + 0.85 * f.dy;
  for (int k : {-1, 1}) {
    const double q = 1 + 0.032 * k * m.headTurn, mx = 0.5 + 0.225 * k * q + 0.92 * f.dx;
    const QPointF tip = tuftTip(k, m, f.listening, f.thinking, f.dx, f.dy);
    const double o = tip.x(), Ty = tip.y();
    QPainterPath tuft(QPointF(mx - 0.075 * k * q, By + 0.018));
    tuft.cubicTo(QPointF(mx - 0.025 * k * q, By - 0.075), QPointF(o - 0.088 * k * q, Ty - 0.008), tip);
    tuft.cubicTo(QPointF(o + 0.028 * k * q, Ty + 0.038), QPointF(mx + 0.125 * k * q, By + 0.045),
                 QPointF(mx + 0.095 * k * q, By + 0.115));
    tuft.closeSubpath();
    const QPointF Ct((mx + o) / 2, (By + Ty) / 2);
    paintPlushRimFuzz(p, tuft, st.rimBottom, Ct, f.detailed ? 38 : 22, st.rimMid, 0.009, f.compact, st.rimLight);
    const QRectF bounds = tuft.boundingRect();
    fillPath(p, tuft,
             linearIn(bounds, -0.35 * k, -1, 0.35 * k, 1,
                      stopsOf({0, 0.28, 0.65, 1}, {st.lightTan, st.tan, st.mid, st.deep})));
    drawClipped(p, tuft, [&](QPainter& g) {
      QPainterPath streak(tip);
      streak.quadTo(QPointF(o - 0.045 * k, Ty + 0.055), QPointF(mx + 0.035 * k, By + 0.075));
      streak.lineTo(o + 0.035 * k, Ty + 0.055);
      streak.closeSubpath();
      fillPath(g, streak,
               linearIn(bounds, 0, -1, 0, 1,
                        {{0, alpha(st.darkest, 0.72)}, {0.5, alpha(st.lash, 0.32)}, {1, argb(0x00FFFFFF)}}));
      if (!f.compact) paintPlushFibres(g, Ct, st.deep, st.darkest, f.detailed, 1.05, 0.28, st.rimLight, st.tan);
    });
  }
}

void OwlPainter::_paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const {
  const OwlStyle& st = owlStyle();
  const double dx = f.dx, dy = f.dy;
  const QPointF C(0.5 + 0.75 * dx, 0.48 + 0.65 * dy);
  paintPlushRimFuzz(p, head, st.rimBottom, C, f.detailed ? 148 : 88, st.rimMid, 0.011, f.compact, st.rimLight);
  const QRectF box(QPointF(0.08, 0.16), QPointF(0.92, 0.8));
  fillPlushFur(p, head, box, dx, dy, {st.lightTan, st.tan, st.mid, st.brown, st.deep, st.darkest}, -0.54, 0.22, 1.08);
  drawClipped(p, head, [&](QPainter& g) {
    glow(g, {0.47 + 0.95 * dx, 0.23 + 0.85 * dy}, 0.48, 0.22, st.lightTan, 0.36);
    for (int k : {-1, 1}) {
      const QRectF cheek = boxAt(QPointF(0.5 + 0.32 * k + 0.65 * dx, 0.54 + 0.55 * dy), 0.24, 0.26);
      fillOval(g, cheek,
               radialIn(cheek, -0.25 * k, -0.35, 0.5,
                        {{0, alpha(k < 0 ? st.lightTan : st.tan, 0.24)}, {1, argb(0x00FFFFFF)}}));
    }
    for (int k : {-1, 1}) glow(g, {0.5 + 0.24 * k + 0.9 * dx, 0.22 + 0.82 * dy}, 0.16, 0.08, st.darkest, 0.25);
    glow(g, {0.5 + 0.42 * dx, 0.8}, 0.82, 0.22, st.darkest, 0.72);
    if (!f.compact) paintPlushFibres(g, C, st.deep, st.darkest, f.detailed, 1.35, 0.9, st.rimLight, st.tan);
    paintRimLine(g, head, box, 0.4, alpha(st.rimLight, 0.34), 0.48, alpha(st.darkest, 0.42), f.detailed);
  });
}

void OwlPainter::_paintFacialDisc(QPainter& p, const AvatarFrame& f) const {
  const OwlStyle& st = owlStyle();
  const AvatarModel& m = model();
  const double X = 0.5 + 1.12 * f.dx, Y = 0.9 * f.dy;
  const double lift = 0.012 * m.perk + 0.01 * f.listening - 0.014 * f.thinking;
  const QPainterPath disc = symmetricOutline({kDiscAnchors, kDiscFirst, kDiscSecond}, 0.032 * m.headTurn, f.dx, f.dy, lift);
  const QPainterPath drop = disc.translated(0, 0.004);
  const QPen dropPen(alpha(st.darkest, 0.34), 0.032);
  if (f.detailed)
    drawBlurred(p, 0.008, drop.boundingRect().adjusted(-0.02, -0.02, 0.02, 0.02),
                [&](QPainter& g) { strokePath(g, drop, dropPen); });
  else
    strokePath(p, drop, dropPen);
  strokePath(p, disc, QPen(alpha(st.deep, 0.42), 0.018));
  fillPath(p, disc,
           radialIn(disc.boundingRect(), 1.4 * f.dx - 0.18, 1.4 * f.dy - 0.36, 1.05,
                    stopsOf({0, 0.42, 0.78, 1}, {st.disc[0], st.disc[1], st.disc[2], st.disc[3]})));
  drawClipped(p, disc, [&](QPainter& g) {
    for (int k : {-1, 1}) {
      const QRectF ring = boxAt(QPointF(X + 0.165 * k, 0.415 + Y), 0.28, 0.28);
      fillOval(g, ring, radialIn(ring, -0.2, -0.35, 0.5, {{0, alpha(st.disc[0], 0.42)}, {1, argb(0x00FFFFFF)}}));
    }
    strokePath(g, disc, QPen(alpha(st.disc[3], 0.48), 0.022));
    if (!f.compact)
      paintPlushFibres(g, QPointF(X, 0.465 + Y), st.disc[2], st.disc[3], f.detailed, 0.78, 0.74, st.disc[0],
                       st.disc[1]);
  });
  const double Bi = 0.365 + Y + 0.015 * f.thinking, Bm = 0.268 + Y - 0.8 * lift + 0.018 * f.thinking;
  const double Bo = 0.255 + Y - 1.4 * lift;
  for (int k : {-1, 1}) {
    const double q = 1 + k * 0.032 * m.headTurn, x1 = X + 0.135 * k * q, x2 = X + 0.258 * k * q;
    QPainterPath brow(QPointF(X, Bi - 0.014));
    brow.quadTo(QPointF(x1, Bm - 0.026), QPointF(x2, Bo - 0.012));
    brow.quadTo(QPointF(x2 + 0.01 * k, Bo + 0.016), QPointF(x2 - 0.012 * k, Bo + 0.022));
    brow.quadTo(QPointF(x1, Bm + 0.01), QPointF(X, Bi + 0.018));
    brow.closeSubpath();
    fillPath(p, brow.translated(0, 0.005), alpha(st.disc[3], 0.38));
    fillPath(p, brow, linearIn(brow.boundingRect(), 0, -1, 0, 1, stopsOf({0, 0.55, 1}, {st.tan, st.mid, st.lash})));
    if (f.compact) continue;
    QPainterPath light(QPointF(X + 0.014 * k, Bi + 0.006));
    light.quadTo(QPointF(x1, Bm - 0.004), QPointF(x2 - 0.018 * k, Bo + 0.006));
    strokePath(p, light, roundPen(alpha(st.lightTan, 0.45), 0.008));
  }
}

void OwlPainter::_paintEyes(QPainter& p, const AvatarFrame& f) const {
  const OwlStyle& st = owlStyle();
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const double g = 1 + 0.045 * f.listening, s = 1 + 0.036 * k * m.headTurn;
    const QPointF c(0.5 + 0.168 * k * (1 + 0.015 * k * m.headTurn) + 1.15 * f.dx, 0.445 + 0.9 * f.dy - 0.008 * m.perk);
    StudioEye e = studioEye(boxAt(c, 2 * 0.105 * g * s, 2 * 0.108 * g * s), st.eye, m, f.compact);
    e.iris = 0.88;
    e.pupil = 0.66 + 0.03 * f.listening;
    e.open = m.eyeOpen();
    e.slant = -0.16 * k * f.thinking;
    e.lidWeight = m.energy;
    paintStudioEye(p, e);
  }
}

void OwlPainter::_paintBeak(QPainter& p, const AvatarFrame& f) const {
  const OwlStyle& st = owlStyle();
  const QPointF Q(0.5 + 1.25 * f.dx, 0.5 + 0.92 * f.dy);
  const double qx = Q.x(), qy = Q.y(), m = model().mouthOpen, e = 0.0225 * m;
  const QRectF shade = boxAt(QPointF(qx, qy + 0.044 + e), 0.118, 0.095 + 0.03 * m);
  fillOval(p, shade, radialIn(shade, 0, 0, 0.5, {{0.25, alpha(st.disc[3], 0.62)}, {1, argb(0x00FFFFFF)}}));
  if (m > 0.03) {
    QPainterPath cavity(QPointF(qx - 0.036, qy + 0.022));
    cavity.quadTo(QPointF(qx, qy + 0.012), QPointF(qx + 0.036, qy + 0.022));
    cavity.quadTo(QPointF(qx, qy + 0.056 + 0.0625 * m), QPointF(qx - 0.036, qy + 0.022));
    cavity.closeSubpath();
    fillPath(p, cavity, argb(st.cavity));
    if (!f.compact && m > 0.2)
      drawClipped(p, cavity, [&](QPainter& g) {
        const QRectF tongue = boxAt(QPointF(qx, qy + 0.042 + 0.036 * m), 0.046, 0.034);
        fillOval(g, tongue, radialIn(tongue, 0, -0.3, 0.5, {{0, argb(st.tongue[0])}, {1, argb(st.tongue[1])}}));
      });
    QPainterPath jaw(QPointF(qx - 0.034, qy + 0.028 + e));
    jaw.quadTo(QPointF(qx, qy + 0.042 + 0.0375 * m), QPointF(qx + 0.034, qy + 0.028 + e));
    jaw.quadTo(QPointF(qx, qy + 0.068 + 0.0625 * m), QPointF(qx - 0.034, qy + 0.028 + e));
    jaw.closeSubpath();
    fillPath(p, jaw, linearIn(jaw.boundingRect(), 0, -1, 0, 1, {{0, argb(st.beak[1])}, {1, argb(st.beak[2])}}));
  }
  QPainterPath beak(QPointF(qx, qy - 0.022));
  beak.cubicTo(QPointF(qx + 0.034, qy - 0.016), QPointF(qx + 0.044, qy + 0.016), QPointF(qx + 0.034, qy + 0.036));
  beak.cubicTo(QPointF(qx + 0.02, qy + 0.056), QPointF(qx + 0.008, qy + 0.072), QPointF(qx, qy + 0.078));
  beak.cubicTo(QPointF(qx - 0.008, qy + 0.072), QPointF(qx - 0.02, qy + 0.056), QPointF(qx - 0.034, qy + 0.036));
  beak.cubicTo(QPointF(qx - 0.044, qy + 0.016), QPointF(qx - 0.034, qy - 0.016), QPointF(qx, qy - 0.022));
  beak.closeSubpath();
  fillPath(p, beak,
           radialIn(beak.boundingRect(), -0.28, -0.38, 1.05, stopsOf({0, 0.48, 1}, {st.beak[0], st.beak[1], st.beak[2]})));
  if (!f.compact) glow(p, {qx - 0.011, qy + 0.01}, 0.024, 0.036, 0xFFFFFFFF, 0.36);
  strokePath(p, beak, QPen(alpha(st.beak[2], 0.65), 0.0055));
}

void OwlPainter::_paintBurgundyBowTie(QPainter& p, const AvatarFrame& f) const {
  const OwlStyle& st = owlStyle();
  const AvatarModel& m = model();
  const QPointF B(0.5 + 0.52 * f.dx, 0.818 + 0.36 * f.dy + 0.01 * f.speaking * m.mouthOpen);
  const double bx = B.x(), by = B.y();
  p.save();
  rotateAbout(p, B, 0.008 * std::sin(2.2 * m.clock) - 0.35 * m.headTilt);
  paintCastShadows(p, B, {-0.012, 0.42, 0.13, 0.4, 0.35}, {0.046, 0.4, 0.095, 0.28, 0.3});
  const Stops burgundy = stopsOf({0, 0.28, 0.72, 1}, {st.bow[0], st.bow[1], st.bow[2], st.bow[3]});
  for (int k : {-1, 1}) {
    QPainterPath wing(QPointF(bx + 0.008 * k, by - 0.008));
    wing.cubicTo(QPointF(bx + 0.068 * k, by - 0.045), QPointF(bx + 0.16 * k, by - 0.08), QPointF(bx + 0.192 * k, by - 0.066));
    wing.cubicTo(QPointF(bx + 0.216 * k, by - 0.052), QPointF(bx + 0.214 * k, by + 0.052), QPointF(bx + 0.19 * k, by + 0.066));
    wing.cubicTo(QPointF(bx + 0.156 * k, by + 0.08), QPointF(bx + 0.068 * k, by + 0.045), QPointF(bx + 0.008 * k, by + 0.009));
    wing.closeSubpath();
    const QRectF box = QRectF(QPointF(bx, by - 0.08), QPointF(bx + 0.216 * k, by + 0.08)).normalized();
    fillPath(p, wing, linearIn(box, -0.2 * k, -1, 0.3 * k, 1, burgundy));
    if (f.compact) continue;
    drawClipped(p, wing, [&](QPainter& g) {
      QPainterPath sheen(QPointF(bx + 0.028 * k, by - 0.004));
      sheen.quadTo(QPointF(bx + 0.118 * k, by - 0.052), QPointF(bx + 0.18 * k, by - 0.048));
      sheen.quadTo(QPointF(bx + 0.12 * k, by - 0.018), QPointF(bx + 0.028 * k, by + 0.006));
      sheen.closeSubpath();
      QPainterPath crease(QPointF(bx + 0.024 * k, by + 0.002));
      crease.lineTo(bx + 0.098 * k, by + 0.009);
      const QPen creasePen = roundPen(alpha(st.bow[3], 0.65), 0.009);
      if (f.detailed) {
        drawBlurred(g, 0.009, sheen.boundingRect(), [&](QPainter& q) { fillPath(q, sheen, alpha(0xFFFFFFFF, 0.16)); });
        drawBlurred(g, 0.004, crease.boundingRect().adjusted(-0.01, -0.01, 0.01, 0.01),
                    [&](QPainter& q) { strokePath(q, crease, creasePen); });
      } else {
        fillPath(g, sheen, alpha(0xFFFFFFFF, 0.16));
        strokePath(g, crease, creasePen);
      }
    });
  }
  const QRectF knot = boxAt(B + QPointF(0, 0.002), 0.048, 0.044);
  const QSizeF corner = avatarCorner(0.018);
  p.setPen(Qt::NoPen);
  p.setBrush(alpha(0xFF000000, 0.36));
  drawRoundedRectOnDevice(p, knot.translated(0, 0.004), corner.width(), corner.height());
  p.setBrush(linearIn(knot, -1, -1, 1, 1, stopsOf({0, 0.48, 1}, {st.bow[0], st.bow[1], st.bow[3]})));
  drawRoundedRectOnDevice(p, knot, corner.width(), corner.height());
  p.restore();
}

}  // namespace avatar
