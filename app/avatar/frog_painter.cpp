#include "avatar/frog_painter.h"

#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

struct FrogStyle {
  quint32 brightest = 0xFF7BE041, light = 0xFF63CA2C, mid = 0xFF47AF19, midDark = 0xFF359310;
  quint32 shade = 0xFF1C6308, deep = 0xFF0E3B04, rimLight = 0xFF8BEE52, rimMid = 0xFF53BC22, rimBottom = 0xFF195708;
  quint32 socket = 0xFF154A07;
  quint32 ball[3] = {0xFFF0F2F0, 0xFFD8DDD9, 0xFFBEC5C0};
  quint32 pupil[3] = {0xFF222528, 0xFF111315, 0xFF070809};
  quint32 cavity = 0xFF3E1620, tongueLight = 0xFFFF7A8C, tongueDeep = 0xFFC93040;
  quint32 satin[4] = {0xFF4A4E54, 0xFF2D3035, 0xFF181A1D, 0xFF090A0C};
};
const FrogStyle& frogStyle() {
  static const FrogStyle s;
  return s;
}

// One half of the head, side k (-1 left, +1 right).
constexpr OutlineAnchor kHeadAnchors[] = {
    {0, 1.15, 0.232, 0.95, 0.6}, {0.178, 1.15, 0.14, 0.95, 1}, {0.312, 1.15, 0.268, 0.76, 0.8},
    {0.316, 0.75, 0.336, 0.65}, {0.414, 0.45, 0.568, 0.38},  {0, 0.45, 0.786, 0.38}};
constexpr OutlineControl kHeadFirst[] = {{0, 0.062}, {1, 0.084}, {2, 0, 0.03}, {3, 0, 0.064}, {4, 0, 0.138}};
constexpr OutlineControl kHeadSecond[] = {{1, -0.068}, {2, 0, -0.068}, {3, 0, -0.028}, {4, 0, -0.125}, {5, 0.245}};

}  // namespace

QPainterPath FrogPainter::_sculptedHeadPath(double dx, double dy, double perk) const {
  return symmetricOutline({kHeadAnchors, kHeadFirst, kHeadSecond}, 0.032 * model().headTurn, dx, dy, 0.014 * perk);
}

void FrogPainter::paintLayers(QPainter& p, const AvatarFrame& f) const {
  _paintPlushHead(p, _sculptedHeadPath(f.dx, f.dy, model().perk), f);
  _paintEyes(p, f);
  _paintMouthAndMuzzle(p, f);
  _paintSatinBowTie(p, f);
}

void FrogPainter::_paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const {
  const FrogStyle& st = frogStyle();
  const double dx = f.dx, dy = f.dy;
  const QPointF c(0.5 + 0.75 * dx, 0.47 + 0.65 * dy);
  paintPlushRimFuzz(p, head, st.rimBottom, c, f.detailed ? 148 : 88, st.rimMid, 0.0105, f.compact, st.rimLight);
  const QRectF box(QPointF(0.08, 0.13), QPointF(0.92, 0.8));
  fillPlushFur(p, head, box, dx, dy, {st.brightest, st.light, st.mid, st.midDark, st.shade, st.deep});
  drawClipped(p, head, [&](QPainter& g) {
    for (int k : {-1, 1}) {
      const QRectF dome = boxAt(QPointF(0.5 + 0.175 * k + 1.05 * dx, 0.235 + 0.9 * dy), 0.27, 0.23);
      fillOval(g, dome, radialIn(dome, -0.25, -0.45, 0.5, {{0, alpha(st.brightest, 0.42)}, {1, argb(0x00FFFFFF)}}));
    }
    glow(g, {0.5 + 0.9 * dx, 0.255 + 0.8 * dy}, 0.15, 0.11, st.shade, 0.26);
    glow(g, {0.5 + 0.75 * dx, 0.392 + 0.65 * dy}, 0.56, 0.085, st.shade, 0.24);
    glow(g, {0.48 + 0.85 * dx, 0.495 + 0.65 * dy}, 0.56, 0.26, st.brightest, 0.22);
    glow(g, {0.5 + 0.4 * dx, 0.8}, 0.84, 0.22, st.deep, 0.68);
    if (!f.compact) paintPlushFibres(g, c, st.shade, st.deep, f.detailed, 1.42, 0.9, st.rimLight, st.light);
    paintRimLine(g, head, box, 0.4, alpha(st.rimLight, 0.35), 0.48, alpha(st.deep, 0.4), f.detailed);
  });
}

void FrogPainter::_paintEyes(QPainter& p, const AvatarFrame& f) const {
  const FrogStyle& st = frogStyle();
  const AvatarModel& m = model();
  const double o = m.eyeOpen();
  for (int k : {-1, 1}) {
    const double w = 1 + 0.06 * f.listening, sf = 1 + 0.038 * k * m.headTurn;
    const QPointF e(0.5 + 0.178 * k * (1 + 0.015 * k * m.headTurn) + 1.12 * f.dx, 0.278 + 0.92 * f.dy - 0.01 * m.perk);
    const double rx = 0.072 * w * sf, ry = 0.079 * w * sf;
    const QRectF eye = boxAt(e, 2 * rx, 2 * ry);
    paintEyeSocket(p, eye, st.socket, 0.72, 0.38);
    fillOval(p, eye,
             radialIn(eye, -0.22, -0.3, 0.96, {{0, argb(st.ball[0])}, {0.74, argb(st.ball[1])}, {1, argb(st.ball[2])}}));
    drawClipped(p, ovalPath(eye), [&](QPainter& g) {
      const QPointF pc = e + QPointF(m.gazeX * 0.32 * rx, m.gazeY * 0.3 * ry);
      const double pw = rx * (0.72 + 0.03 * f.listening), ph = ry * (0.73 + 0.03 * f.listening);
      const QRectF pupil = boxAt(pc, 2 * pw, 2 * ph);
      fillOval(g, pupil,
               radialIn(pupil, -0.35, -0.42, 0.92,
                        {{0, argb(st.pupil[0])}, {0.36, argb(st.pupil[1])}, {1, argb(st.pupil[2])}}));
      if (!f.compact)
        glow(g, pc + QPointF(-0.28 * pw + 0.003 * m.gazeX, -0.32 * ph + 0.003 * m.gazeY), 2 * 0.31 * pw,
             2 * 0.21 * ph, 0xFFFFFFFF, 0.16);
      g.setPen(QPen(alpha(st.socket, 0.44), 0.11 * rx));
      g.setBrush(Qt::NoBrush);
      drawEllipseOnDevice(g, eye);
    });
    paintPlushEyelids(p, eye, st.deep, st.shade, st.light, st.mid, o, -0.18 * k * f.thinking, m.energy);
  }
}

void FrogPainter::_paintMouthAndMuzzle(QPainter& p, const AvatarFrame& f) const {
  const FrogStyle& st = frogStyle();
  const QPointF M(0.5 + 0.85 * f.dx, 0.625 + 0.55 * f.dy);
  const double m = model().mouthOpen;
  if (m > 0.03) {
    const double h = 0.085 + 0.055 * m, e = 0.018 + 0.105 * m;
    OpenMouth mouth;
    mouth.corners = M;
    mouth.halfWidth = h;
    mouth.upperDip = 0.014;
    mouth.lowerDip = 0.026 + 1.55 * e;
    mouth.lip = alpha(st.light, 0.45);
    mouth.lipWidth = 0.014;
    mouth.lipShift = 0.006;
    mouth.cavity = argb(st.cavity);
    mouth.tongue = !f.compact && m > 0.22;
    mouth.tongueBox = boxAt(QPointF(M.x(), M.y() + 0.022 + 1.12 * e), 1.35 * h, 0.072);
    mouth.tongueLight = argb(st.tongueLight);
    mouth.tongueDeep = argb(st.tongueDeep);
    mouth.line = alpha(st.deep, 0.72);
    mouth.lineWidth = 0.01;
    paintOpenMouth(p, mouth);
    return;
  }
  if (f.compact) return;
  QPainterPath smile(QPointF(M.x() - 0.105, M.y() - 0.004));
  smile.quadTo(QPointF(M.x(), M.y() + 0.024), QPointF(M.x() + 0.105, M.y() - 0.004));
  drawBlurred(p, 0.006, smile.boundingRect().adjusted(-0.01, -0.01, 0.01, 0.01),
              [&](QPainter& g) { strokePath(g, smile, roundPen(alpha(st.shade, 0.26), 0.011)); });
}

void FrogPainter::_paintSatinBowTie(QPainter& p, const AvatarFrame& f) const {
  const FrogStyle& st = frogStyle();
  const AvatarModel& m = model();
  const QPointF B(0.5 + 0.52 * f.dx, 0.795 + 0.36 * f.dy + 0.012 * f.speaking * m.mouthOpen);
  p.save();
  rotateAbout(p, B, 0.008 * std::sin(2.2 * m.clock) - 0.35 * m.headTilt);
  paintCastShadows(p, B, {-0.012, 0.46, 0.14, 0.44, 0.35}, {0.05, 0.44, 0.105, 0.3, 0.3});
  const double bx = B.x(), by = B.y();
  for (int k : {-1, 1}) {
    QPainterPath wing(QPointF(bx + 0.008 * k, by - 0.008));
    wing.cubicTo(QPointF(bx + 0.072 * k, by - 0.048), QPointF(bx + 0.172 * k, by - 0.088), QPointF(bx + 0.206 * k, by - 0.072));
    wing.cubicTo(QPointF(bx + 0.232 * k, by - 0.056), QPointF(bx + 0.23 * k, by + 0.058), QPointF(bx + 0.204 * k, by + 0.074));
    wing.cubicTo(QPointF(bx + 0.168 * k, by + 0.09), QPointF(bx + 0.072 * k, by + 0.048), QPointF(bx + 0.008 * k, by + 0.01));
    wing.closeSubpath();
    const QRectF box = QRectF(QPointF(bx, by - 0.088), QPointF(bx + 0.232 * k, by + 0.09)).normalized();
    // The box runs from B.x outward, so its alignments turn with the side.
    const double kx = k;
    fillPath(p, wing,
             linearIn(box, -0.2 * kx, -1, 0.3 * kx, 1,
                      {{0, argb(st.satin[0])}, {0.24, argb(st.satin[1])}, {0.65, argb(st.satin[2])}, {1, argb(st.satin[3])}}));
    if (f.compact) continue;
    drawClipped(p, wing, [&](QPainter& g) {
      QPainterPath sheen(QPointF(bx + 0.03 * k, by - 0.004));
      sheen.quadTo(QPointF(bx + 0.125 * k, by - 0.058), QPointF(bx + 0.195 * k, by - 0.054));
      sheen.quadTo(QPointF(bx + 0.13 * k, by - 0.022), QPointF(bx + 0.03 * k, by + 0.006));
      sheen.closeSubpath();
      drawBlurred(g, 0.01, sheen.boundingRect(), [&](QPainter& q) { fillPath(q, sheen, alpha(0xFFFFFFFF, 0.13)); });
      QPainterPath crease(QPointF(bx + 0.025 * k, by + 0.002));
      crease.lineTo(bx + 0.105 * k, by + 0.01);
      drawBlurred(g, 0.005, crease.boundingRect().adjusted(-0.01, -0.01, 0.01, 0.01),
                  [&](QPainter& q) { strokePath(q, crease, roundPen(alpha(0xFF000000, 0.45), 0.01)); });
    });
  }
  const QRectF knot = boxAt(B + QPointF(0, 0.002), 0.052, 0.048);
  const QSizeF corner = avatarCorner(0.02);
  p.setPen(Qt::NoPen);
  p.setBrush(alpha(0xFF000000, 0.38));
  drawRoundedRectOnDevice(p, knot.translated(0, 0.004), corner.width(), corner.height());
  p.setBrush(linearIn(knot, -1, -1, 1, 1, {{0, argb(st.satin[0])}, {0.48, argb(st.satin[2])}, {1, argb(st.satin[3])}}));
  drawRoundedRectOnDevice(p, knot, corner.width(), corner.height());
  p.restore();
}

}  // namespace avatar
