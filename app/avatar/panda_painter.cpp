#include "avatar/panda_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

struct PandaStyle {
  quint32 white = 0xFFFFFFFF, light = 0xFFF9FAFC, light2 = 0xFFEEF1F6, pale = 0xFFD5DCE6, grey = 0xFFB3BDCC;
  quint32 rim = 0xFF8693A6;
  quint32 litBlack = 0xFF525866, black = 0xFF3B404C, deepBlack = 0xFF20232B, darkest = 0xFF0D0F14;
  quint32 nose[2] = {0xFF3E434F, 0xFF14161B};
  EyeColours eye{darkest, 0xFF6B4F3B, 0xFF3B281B, darkest, black, deepBlack, darkest, darkest,
                 0xFFF3F5F8, 0xFFEEF1F6, 0xFFC5CCD6, darkest};
  quint32 blush = 0xFFFF9DB2, cavity = 0xFF4A1824, tongue = 0xFFFF7A8C;
  quint32 bamboo[4] = {0xFFA8E86B, 0xFF5EC239, 0xFF2F851E, 0xFF184D0E};
  quint32 leafMid = 0xFF5CBB4C;
};
const PandaStyle& pandaStyle() {
  static const PandaStyle s;
  return s;
}

constexpr OutlineAnchor kHeadAnchors[] = {
    {0, 1.05, 0.148, 0.9, 1},  {0.245, 1.05, 0.212, 0.9, 1}, {0.352, 0.78, 0.352, 0.65},
    {0.422, 0.48, 0.562, 0.38}, {0.305, 0.48, 0.735, 0.38},  {0, 0.48, 0.796, 0.38}};
constexpr OutlineControl kHeadFirst[] = {{0, 0.118}, {1, 0.068, 0.032}, {2, 0.044, 0.068}, {3, 0, 0.112},
                                         {4, -0.07, 0.048}};
constexpr OutlineControl kHeadSecond[] = {{1, -0.072, -0.028}, {2, 0.014, -0.068}, {3, 0, -0.105},
                                          {4, 0.048, -0.022}, {5, 0.14}};

}  // namespace

QPainterPath PandaPainter::_sculptedHeadPath(double dx, double dy, double perk) const {
  return symmetricOutline({kHeadAnchors, kHeadFirst, kHeadSecond}, 0.032 * model().headTurn, dx, dy, 0.01 * perk);
}

PandaPainter::Ear PandaPainter::earOf(int k, double headTurn, double listening, double pulse, double dx, double dy) {
  const double g = 1 + 0.032 * k * headTurn;
  return {QPointF(0.5 + 0.72 * dx + 0.295 * k * g,
                  0.215 - 0.02 * listening * (0.45 + 0.55 * pulse) + 0.72 * dy + 0.008 * k * headTurn),
          0.126 * g * (1 + 0.08 * listening * (0.4 + 0.6 * pulse))};
}

void PandaPainter::paintLayers(QPainter& p, const AvatarFrame& f) const {
  const QPainterPath head = _sculptedHeadPath(f.dx, f.dy, model().perk);
  _paintEars(p, f);
  _paintPlushHead(p, head, f);
  _paintPatchesAndEyes(p, f);
  _paintMuzzleAndNose(p, f);
  _paintBambooAccessory(p, f);
}

void PandaPainter::_paintEars(QPainter& p, const AvatarFrame& f) const {
  const PandaStyle& st = pandaStyle();
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const Ear ear = earOf(k, m.headTurn, f.listening, m.pulse, f.dx, f.dy);
    const double r = ear.radius;
    p.save();
    p.translate(ear.centre);
    p.rotate(k * (0.08 * m.headTurn - 0.06 * f.listening + 0.014 * f.listening * std::sin(2.4 * m.clock)) * 180 / kPi);
    const QRectF box = boxAt(QPointF(0, 0), 2 * r, 2 * r);
    const QPainterPath circle = ovalPath(box);
    paintPlushRimFuzz(p, circle, st.darkest, QPointF(0, 0), f.detailed ? 48 : 26, st.black, 0.009, f.compact,
                      st.litBlack);
    fillPath(p, circle,
             radialIn(box, 1.4 * f.dx - 0.28, 1.4 * f.dy - 0.45, 1.02,
                      stopsOf({0, 0.28, 0.7, 1}, {st.litBlack, st.black, st.deepBlack, st.darkest})));
    const QRectF inner = boxAt(QPointF(-0.08 * k * r, 0.1 * r), 1.04 * r, 0.96 * r);
    fillOval(p, inner,
             radialIn(inner, 0.15 * k, -0.25, 0.5,
                      {{0, argb(st.darkest)}, {0.52, argb(st.deepBlack)}, {0.82, alpha(st.black, 0.45)},
                       {1, argb(0x00FFFFFF)}}));
    paintPlushSurface(p, circle, QPointF(0, 0), st.darkest, st.darkest, f.detailed, 0.9, 2.1 * r, st.litBlack, st.black,
                      f.compact);
    p.restore();
  }
}

void PandaPainter::_paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const {
  const PandaStyle& st = pandaStyle();
  const double dx = f.dx, dy = f.dy;
  const QPointF C(0.5 + 0.75 * dx, 0.48 + 0.65 * dy);
  paintPlushRimFuzz(p, head, st.rim, C, f.detailed ? 148 : 88, st.pale, 0.0105, f.compact, st.white);
  const QRectF box(QPointF(0.08, 0.14), QPointF(0.92, 0.8));
  fillPlushFur(p, head, box, dx, dy, {st.white, st.light, st.light2, st.pale, st.grey, st.rim}, -0.54, 0.24);
  drawClipped(p, head, [&](QPainter& g) {
    for (int k : {-1, 1}) glow(g, {0.5 + 0.29 * k + 0.82 * dx, 0.215 + 0.78 * dy}, 0.18, 0.1, st.grey, 0.34);
    glow(g, {0.47 + 0.95 * dx, 0.265 + 0.82 * dy}, 0.44, 0.22, st.white, 0.45);
    for (int k : {-1, 1}) {
      const QRectF cheek = boxAt(QPointF(0.5 + 0.29 * k + 0.68 * dx, 0.555 + 0.55 * dy), 0.25, 0.22);
      fillOval(g, cheek,
               radialIn(cheek, -0.2 * k, -0.3, 0.5, {{0, alpha(st.white, k < 0 ? 0.36 : 0.22)}, {1, argb(0x00FFFFFF)}}));
    }
    glow(g, {0.5 + 0.42 * dx, 0.805}, 0.84, 0.22, st.rim, 0.62);
    if (!f.compact) paintPlushFibres(g, C, st.grey, st.rim, f.detailed, 0.95, 0.9, st.white, st.pale);
    paintRimLine(g, head, box, 0.4, alpha(st.white, 0.45), 0.48, alpha(st.rim, 0.44), f.detailed);
  });
}

void PandaPainter::_paintPatchesAndEyes(QPainter& p, const AvatarFrame& f) const {
  const PandaStyle& st = pandaStyle();
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const QPointF Pc(0.5 + 0.172 * k * (1 + 0.015 * k * m.headTurn) + 1.1 * f.dx, 0.435 + 0.88 * f.dy - 0.008 * m.perk);
    const double e = 1 + 0.036 * k * m.headTurn;
    p.save();
    p.translate(Pc);
    p.rotate(0.36 * k * 180 / kPi);
    p.scale(e, 1);
    QPainterPath patch(QPointF(0, -0.132));
    patch.cubicTo(QPointF(0.095 * k, -0.128), QPointF(0.118 * k, -0.025), QPointF(0.112 * k, 0.055));
    patch.cubicTo(QPointF(0.105 * k, 0.128), QPointF(0.035 * k, 0.148), QPointF(-0.022 * k, 0.136));
    patch.cubicTo(QPointF(-0.088 * k, 0.12), QPointF(-0.106 * k, 0.03), QPointF(-0.096 * k, -0.048));
    patch.cubicTo(QPointF(-0.086 * k, -0.114), QPointF(-0.048 * k, -0.134), QPointF(0, -0.132));
    patch.closeSubpath();
    const QRectF halo(QPointF(-0.1225, -0.144), QPointF(0.1225, 0.156));
    fillOval(p, halo, radialIn(halo, 0, 0, 0.5, {{0.6, alpha(st.grey, 0.38)}, {1, argb(0x00FFFFFF)}}));
    fillPath(p, patch,
             radialIn(patch.boundingRect(), 1.2 * f.dx - 0.26, 1.2 * f.dy - 0.42, 1.05,
                      stopsOf({0, 0.28, 0.72, 1}, {st.litBlack, st.black, st.deepBlack, st.darkest})));
    paintPlushSurface(p, patch, QPointF(0, 0), st.darkest, st.darkest, f.detailed, 0.88, 0.3, st.litBlack, st.black,
                      f.compact);
    p.restore();
    const double w = 1 + 0.055 * f.listening;
    const QPointF c(Pc.x() - 0.012 * k + 0.05 * f.dx, Pc.y() - 0.018);
    StudioEye eye = studioEye(boxAt(c, 2 * 0.068 * w * e, 2 * 0.074 * w * e), st.eye, m, f.compact);
    eye.iris = 0.8;
    eye.open = m.eyeOpen();
    eye.pupil = 0.66 + 0.025 * f.listening;
    eye.slant = -0.18 * k * f.thinking;
    eye.lidWeight = m.energy;
    eye.pupilLight = st.litBlack;
    eye.pupilEdge = st.deepBlack;
    paintStudioEye(p, eye);
  }
}

void PandaPainter::_paintMuzzleAndNose(QPainter& p, const AvatarFrame& f) const {
  const PandaStyle& st = pandaStyle();
  const AvatarModel& m = model();
  if (!f.compact)
    for (int k : {-1, 1}) {
      const QRectF cheek =
          boxAt(QPointF(0.5 + 0.285 * k * (1 + 0.025 * k * m.headTurn) + 0.9 * f.dx, 0.582 + 0.64 * f.dy), 0.145, 0.09);
      fillOval(p, cheek, radialIn(cheek, 0, 0, 0.5, {{0, alpha(st.blush, 0.36)}, {1, argb(0x00FF9DB2)}}));
    }
  const QPointF Mz(0.5 + 1.25 * f.dx, 0.585 + 0.78 * f.dy);
  const QRectF shadow = boxAt(Mz + QPointF(0, 0.026), 0.34, 0.235);
  fillOval(p, shadow, radialIn(shadow, 0, 0, 0.5, {{0.35, alpha(st.grey, 0.34)}, {1, argb(0x00FFFFFF)}}));
  const QRectF muzzle = boxAt(Mz, 0.305, 0.212);
  fillOval(p, muzzle,
           radialIn(muzzle, 1.2 * f.dx - 0.2, 1.2 * f.dy - 0.45, 1.02,
                    stopsOf({0, 0.32, 0.72, 1}, {st.white, st.light, st.light2, st.pale})));
  paintPlushSurface(p, ovalPath(muzzle), Mz, st.grey, st.rim, f.detailed, 0.75, 0.32, st.white, st.pale, f.compact);
  const QPointF N(0.5 + 1.32 * f.dx, 0.542 + 0.76 * f.dy);
  const double nx = N.x(), ny = N.y();
  QPainterPath nose(QPointF(nx, ny - 0.032));
  nose.cubicTo(QPointF(nx + 0.046, ny - 0.034), QPointF(nx + 0.056, ny - 0.01), QPointF(nx + 0.044, ny + 0.014));
  nose.cubicTo(QPointF(nx + 0.03, ny + 0.036), QPointF(nx + 0.012, ny + 0.04), QPointF(nx, ny + 0.04));
  nose.cubicTo(QPointF(nx - 0.012, ny + 0.04), QPointF(nx - 0.03, ny + 0.036), QPointF(nx - 0.044, ny + 0.014));
  nose.cubicTo(QPointF(nx - 0.056, ny - 0.01), QPointF(nx - 0.046, ny - 0.034), QPointF(nx, ny - 0.032));
  nose.closeSubpath();
  fillPath(p, nose.translated(0, 0.005), alpha(st.grey, 0.42));
  fillPath(p, nose,
           radialIn(nose.boundingRect(), -0.25, -0.45, 1,
                    stopsOf({0, 0.26, 0.68, 1}, {st.litBlack, st.nose[0], st.nose[1], st.darkest})));
  if (!f.compact) glow(p, {nx - 0.014, ny - 0.012}, 0.038, 0.02, st.white, 0.3);
  const double D = Mz.y() + 0.028, mo = m.mouthOpen;
  p.setPen(roundPen(alpha(st.deepBlack, 0.72), 0.008));
  drawLineOnDevice(p, QPointF(nx, ny + 0.038), QPointF(Mz.x(), D - 0.002));
  if (mo > 0.03) {
    const double h = 0.066 + 0.042 * mo, e = 0.016 + 0.082 * mo;
    OpenMouth mouth;
    mouth.corners = {Mz.x(), D};
    mouth.halfWidth = h;
    mouth.upperDip = 0.01;
    mouth.lowerDip = 0.022 + 1.48 * e;
    mouth.lip = alpha(st.white, 0.55);
    mouth.cavity = argb(st.cavity);
    mouth.tongue = !f.compact && mo > 0.2;
    mouth.tongueBox = boxAt(QPointF(Mz.x(), D + 0.02 + 1.08 * e), 1.32 * h, 0.064);
    mouth.tongueLight = argb(st.tongue);
    mouth.tongueDeep = argb(st.cavity);
    mouth.line = alpha(st.deepBlack, 0.72);
    mouth.lineWidth = 0.0085;
    paintOpenMouth(p, mouth);
    return;
  }
  QPainterPath mouth(QPointF(Mz.x() - 0.068, D - 0.006));
  mouth.quadTo(QPointF(Mz.x() - 0.034, D + 0.026), QPointF(Mz.x(), D));
  mouth.quadTo(QPointF(Mz.x() + 0.034, D + 0.026), QPointF(Mz.x() + 0.068, D - 0.006));
  strokePath(p, mouth, roundPen(alpha(st.deepBlack, 0.78), 0.009));
}

void PandaPainter::_paintBambooAccessory(QPainter& p, const AvatarFrame& f) const {
  const PandaStyle& st = pandaStyle();
  const AvatarModel& m = model();
  const double mo = m.mouthOpen, sm = f.speaking * mo;
  const double b = 0.5 - 0.5 * std::cos(2 * kPi * m.clock / 3.4);
  const QPointF B(0.5 + 0.52 * f.dx, 0.842 + 0.34 * f.dy + 0.01 * sm);
  const double bx = B.x(), by = B.y();
  p.save();
  rotateAbout(p, B,
              0.026 * (b - 0.5) + 0.014 * std::sin(2.1 * m.clock) + 0.024 * sm * std::sin(7.2 * m.clock) -
                  0.34 * m.headTilt - 0.06);
  paintCastShadows(p, B, {-0.012, 0.44, 0.115, 0.34, 0.3}, {0.036, 0.42, 0.088, 0.26, 0.25});
  const double l = 0.185, t = 0.033;
  QPainterPath stalk(QPointF(bx - l, by - t));
  for (int side : {-1, 1}) {
    // side -1: the upper edge left to right, then the right end; +1: the lower edge back and the left end.
    const double s = -side;  // x direction of this edge
    const double y = side;   // -1 upper, +1 lower
    stalk.quadTo(QPointF(bx - s * 0.125, by + y * 0.86 * t), QPointF(bx - s * 0.068, by + y * 1.06 * t));
    stalk.quadTo(QPointF(bx, by + y * 0.84 * t), QPointF(bx + s * 0.068, by + y * 1.06 * t));
    stalk.quadTo(QPointF(bx + s * 0.125, by + y * 0.86 * t), QPointF(bx + s * l, by + y * t));
    stalk.cubicTo(QPointF(bx + s * (l + 0.016), by + y * 0.4 * t), QPointF(bx + s * (l + 0.016), by - y * 0.4 * t),
                  QPointF(bx + s * l, by - y * t));
  }
  stalk.closeSubpath();
  const Stops green = stopsOf({0, 0.34, 0.74, 1}, {st.bamboo[0], st.bamboo[1], st.bamboo[2], st.bamboo[3]});
  fillPath(p, stalk, linearIn(stalk.boundingRect(), 0, -1, 0, 1, green));
  if (!f.compact)
    drawClipped(p, stalk, [&](QPainter& g) { glow(g, {bx, by - 0.48 * t}, 1.85 * l, 0.72 * t, st.white, 0.24); });
  for (double x0 : {-0.068, 0.068}) {
    const QRectF node(QPointF(bx + x0 - 0.012, by - 1.12 * t), QPointF(bx + x0 + 0.012, by + 1.12 * t));
    p.setPen(Qt::NoPen);
    p.setBrush(linearIn(node, 0, -1, 0, 1,
                        stopsOf({0, 0.3, 0.72, 1}, {st.bamboo[0], st.bamboo[1], st.bamboo[2], st.bamboo[3]})));
    drawRoundedRectOnDevice(p, node, 0.012, 0.012);
    p.setPen(roundPen(alpha(st.bamboo[3], 0.72), 0.005));
    drawLineOnDevice(p, QPointF(bx + x0 + 0.003, by - 0.96 * t), QPointF(bx + x0 + 0.003, by + 0.96 * t));
  }
  const QRectF cut = boxAt(QPointF(bx + l, by), 0.02, 1.82 * t);
  fillOval(p, cut,
           radialIn(cut, -0.2, -0.2, 0.5, stopsOf({0, 0.55, 1}, {st.bamboo[0], st.bamboo[1], st.bamboo[2]})));
  const double v = 0.04 * std::sin(2.6 * m.clock) + 0.05 * sm;
  _paintBambooLeaf(p, QPointF(bx + 0.074, by - 0.72 * t), f.compact, v - 0.46, 0.135, 0.052);
  _paintBambooLeaf(p, QPointF(bx + 0.078, by + 0.45 * t), f.compact, 0.28 - 0.7 * v, 0.115, 0.044);
  p.restore();
}

void PandaPainter::_paintBambooLeaf(QPainter& p, QPointF base, bool compact, double angle, double length,
                                    double width) const {
  const PandaStyle& st = pandaStyle();
  const double l = length, w = width;
  p.save();
  p.translate(base);
  p.rotate(angle * 180 / kPi);
  QPainterPath leaf(QPointF(0, 0));
  leaf.cubicTo(QPointF(0.28 * l, -w), QPointF(0.72 * l, -0.78 * w), QPointF(l, 0));
  leaf.cubicTo(QPointF(0.72 * l, 0.78 * w), QPointF(0.28 * l, w), QPointF(0, 0));
  leaf.closeSubpath();
  fillPath(p, leaf.translated(0, 0.005), alpha(0xFF000000, 0.25));
  fillPath(p, leaf,
           linearIn(leaf.boundingRect(), -1, -1, 1, 1,
                    stopsOf({0, 0.35, 0.78, 1}, {st.bamboo[0], st.leafMid, st.bamboo[2], st.bamboo[3]})));
  if (!compact) {
    QPainterPath rib(QPointF(0.06 * l, 0));
    rib.quadTo(QPointF(0.5 * l, -0.06 * w), QPointF(0.9 * l, 0));
    strokePath(p, rib, roundPen(alpha(st.bamboo[0], 0.65), 0.0055));
  }
  p.restore();
}

}  // namespace avatar
