#include "avatar/fox_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

struct FoxStyle {
  quint32 palest = 0xFFFFC98B, light = 0xFFFFA857, orange = 0xFFF0731E, deepOrange = 0xFFD65811;
  quint32 rust = 0xFF9E3808, darkest = 0xFF5E1D03;
  quint32 rimLight = 0xFFFFD6A3, rimMid = 0xFFF4812E, rimBottom = 0xFF8C3006;
  quint32 earTip = 0xFF29120B, earMid = 0xFF4A2518;
  quint32 creamWhite = 0xFFFFFBF4, cream = 0xFFFFF2DE, creamShade = 0xFFEAD1B0, innerEarMid = 0xFFF5D8BA;
  quint32 creamDeep = 0xFFC9A67D;
  EyeColours eye{darkest, 0xFFD99441, 0xFF8C4E18, 0xFF4A2406, light, orange, rust, 0xFF3A2320,
                 0xFFF7F4EC, 0xFFF7F4EC, 0xFFD1C7B8, 0xFF6B2406};
  quint32 line = 0xFF3A2320;
  quint32 nose[2] = {0xFF4B3836, 0xFF1F1414};
  quint32 blush = 0xFFFF8FA3, cavity = 0xFF3E1620, tongueLight = 0xFFFF7A8C, tongueDeep = 0xFFC93040;
  quint32 teal[4] = {0xFF5CE0D2, 0xFF22B8AA, 0xFF0E7D74, 0xFF064A45};
};
const FoxStyle& foxStyle() {
  static const FoxStyle s;
  return s;
}

constexpr OutlineAnchor kHeadAnchors[] = {
    {0, 0.94, 0.184, 0.85, 1},  {0.228, 0.94, 0.252, 0.85, 1}, {0.306, 0.72, 0.388, 0.65},
    {0.428, 0.66, 0.542, 0.4256}, {0.278, 0.45, 0.692, 0.38},  {0, 0.45, 0.786, 0.38}};
constexpr OutlineControl kHeadFirst[] = {{0, 0.105}, {1, 0.048, 0.0352}, {2, 0.03, 0.076}, {3, -0.038, 0.052},
                                         {4, -0.068, 0.046}};
constexpr OutlineControl kHeadSecond[] = {{1, -0.06, -0.044}, {2, -0.022, -0.056}, {3, -0.044, -0.058},
                                          {4, 0.068, -0.046}, {5, 0.145}};

}  // namespace

QPainterPath FoxPainter::_sculptedHeadPath(double dx, double dy, double perk) const {
  return symmetricOutline({kHeadAnchors, kHeadFirst, kHeadSecond}, 0.032 * model().headTurn, dx, dy, 0.01 * perk);
}

double FoxPainter::earFlick(int k, double clock) {
  const double cycle = k < 0 ? 7.1 : 5.6, phase = k < 0 ? 1 : 0;
  if (!std::isfinite(clock)) return 0;
  double g = std::fmod(clock + phase, cycle);
  if (g < 0) g += cycle;
  g /= cycle;
  return g < 0.07 ? std::sin(kPi * g / 0.07) : 0;
}

double FoxPainter::eyeOpenness(double eyeOpen, double listening) {
  return std::clamp(eyeOpen * (0.88 + 0.12 * listening), 0.0, 1.0);
}

double FoxPainter::lidWeight(double energy, double listening) {
  return std::clamp(energy + 0.12 * (1 - listening), 0.0, 1.0);
}

void FoxPainter::paintLayers(QPainter& p, const AvatarFrame& f) const {
  _paintEars(p, f);
  _paintPlushHead(p, _sculptedHeadPath(f.dx, f.dy, model().perk), f);
  _paintEyes(p, f);
  _paintSnoutAndMouth(p, f);
  _paintTealKnitScarf(p, f);
}

void FoxPainter::_paintEars(QPainter& p, const AvatarFrame& f) const {
  const FoxStyle& st = foxStyle();
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const double w = earFlick(k, m.clock), g = 1 + 0.035 * k * m.headTurn;
    const auto X = [&](double q) { return 0.5 + 0.55 * f.dx + k * q * g; };
    const auto Y = [&](double q) { return q + 0.48 * f.dy; };
    const QPointF E(X(0.22), Y(0.285));
    p.save();
    rotateAbout(p, E,
                k * (0.05 * m.pulse + 0.11 * f.listening) - 0.22 * k * w + 0.014 * std::sin(0.85 * m.clock + k) -
                    0.14 * m.headTilt);
    const QPointF T(X(0.305), Y(0.098));
    QPainterPath outer(QPointF(X(0.336), Y(0.355)));
    outer.cubicTo(QPointF(X(0.36), Y(0.238)), QPointF(T.x() + 0.03 * k, Y(0.14)), T);
    outer.cubicTo(QPointF(T.x() - 0.022 * k, Y(0.088)), QPointF(X(0.168), Y(0.14)), QPointF(X(0.098), Y(0.242)));
    outer.closeSubpath();
    paintPlushRimFuzz(p, outer, st.earTip, E, f.detailed ? 52 : 30, st.deepOrange, 0.009, f.compact, st.earMid);
    fillPath(p, outer,
             linearIn(outer.boundingRect(), 0, -1, 0, 1,
                      {{0, argb(st.earTip)}, {0.62, argb(st.earMid)}, {1, argb(st.rust)}}));
    const QPointF Q(X(0.28), Y(0.145));
    QPainterPath inner(QPointF(X(0.296), Y(0.33)));
    inner.cubicTo(QPointF(X(0.312), Y(0.245)), QPointF(Q.x() + 0.015 * k, Y(0.177)), Q);
    inner.cubicTo(QPointF(Q.x() - 0.015 * k, Y(0.141)), QPointF(X(0.184), Y(0.192)), QPointF(X(0.148), Y(0.275)));
    inner.closeSubpath();
    fillPath(p, inner,
             radialIn(inner.boundingRect(), 0.12 * k, 0.28, 1.05,
                      {{0, argb(st.creamShade)}, {0.55, argb(st.innerEarMid)}, {1, argb(st.cream)}}));
    if (!f.compact) {
      drawClipped(p, inner, [&](QPainter& c) {
        const QPointF G(X(0.162), Y(0.288));
        const QPainterPath a = quadLoop(G, k, {-0.016, 0.018}, {{{0.045, -0.036}, {0.082, -0.01}}, {{0.042, 0.018}, {-0.008, 0.044}}});
        fillPath(c, a, linearIn(a.boundingRect(), -1, 0, 1, 0, {{0, argb(st.creamWhite)}, {1, alpha(st.cream, 0.78)}}));
        const QPainterPath b =
            quadLoop(G, k, {-0.008, -0.015}, {{{0.036, -0.056}, {0.062, -0.038}}, {{0.022, -0.018}, {-0.008, 0.006}}});
        fillPath(c, b, alpha(st.creamWhite, 0.88));
      });
    }
    p.restore();
  }
}

void FoxPainter::_paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const {
  const FoxStyle& st = foxStyle();
  const double dx = f.dx, dy = f.dy;
  const QPointF C(0.5 + 0.72 * dx, 0.49 + 0.62 * dy);
  paintPlushRimFuzz(p, head, st.rimBottom, C, f.detailed ? 156 : 92, st.rimMid, 0.011, f.compact, st.rimLight);
  const QRectF box(QPointF(0.07, 0.18), QPointF(0.93, 0.79));
  fillPlushFur(p, head, box, dx, dy, {st.palest, st.light, st.orange, st.deepOrange, st.rust, st.darkest});
  drawClipped(p, head, [&](QPainter& g) {
    glow(g, {0.48 + 0.92 * dx, 0.275 + 0.8 * dy}, 0.4, 0.18, st.palest, 0.36);
    const double m = 0.492 + 0.64 * dy;
    QPainterPath mask(QPointF(0.02, m - 0.015));
    mask.cubicTo(QPointF(0.16, m - 0.025), QPointF(0.34, m + 0.022), QPointF(0.5 + 1.18 * dx, 0.548 + 0.78 * dy));
    mask.cubicTo(QPointF(0.66, m + 0.022), QPointF(0.84, m - 0.025), QPointF(0.98, m - 0.015));
    mask.lineTo(0.98, 0.88);
    mask.lineTo(0.02, 0.88);
    mask.closeSubpath();
    if (!f.compact) {
      const QPainterPath seam = mask.translated(0, -0.005);
      const QPen pen = roundPen(alpha(st.cream, 0.45), 0.024);
      if (f.detailed)
        drawBlurred(g, 0.008, seam.boundingRect(), [&](QPainter& q) { strokePath(q, seam, pen); });
      else
        strokePath(g, seam, pen);
    }
    const QRectF maskBox(QPointF(0.06, 0.46), QPointF(0.94, 0.82));
    fillPath(g, mask,
             radialIn(maskBox, 1.4 * dx - 0.18, 1.4 * dy - 0.2, 1.02,
                      {{0, argb(st.creamWhite)}, {0.42, argb(st.cream)}, {0.78, argb(st.creamShade)},
                       {1, argb(st.creamDeep)}}));
    for (int k : {-1, 1}) glow(g, {0.5 + 0.255 * k + 0.75 * dx, 0.578 + 0.62 * dy}, 0.22, 0.14, st.creamWhite, 0.52);
    glow(g, {0.5 + 0.44 * dx, 0.79}, 0.68, 0.22, st.creamDeep, 0.74);
    if (!f.compact) paintPlushFibres(g, C, st.rust, st.darkest, f.detailed, 1.35, 0.9, st.rimLight, st.cream);
    paintRimLine(g, head, box, 0.4, alpha(st.rimLight, 0.36), 0.48, alpha(st.darkest, 0.42), f.detailed);
  });
}

void FoxPainter::_paintEyes(QPainter& p, const AvatarFrame& f) const {
  const FoxStyle& st = foxStyle();
  const AvatarModel& m = model();
  const double open = eyeOpenness(m.eyeOpen(), f.listening), lid = lidWeight(m.energy, f.listening);
  for (int k : {-1, 1}) {
    const double w = 1 + 0.06 * f.listening, g = 1 + 0.036 * k * m.headTurn;
    const QPointF c(0.5 + 0.158 * k * (1 + 0.015 * k * m.headTurn) + 1.08 * f.dx, 0.432 + 0.9 * f.dy - 0.01 * m.perk);
    StudioEye e = studioEye(boxAt(c, 2 * 0.078 * w * g, 2 * 0.082 * w * g), st.eye, m, f.compact);
    e.iris = 0.82;
    e.open = open;
    e.pupil = 0.6;
    e.slant = 0.12 * k - 0.18 * k * f.thinking;
    e.lidWeight = lid;
    paintStudioEye(p, e);
  }
}

void FoxPainter::_paintSnoutAndMouth(QPainter& p, const AvatarFrame& f) const {
  const FoxStyle& st = foxStyle();
  const double F = 0.5 + 1.28 * f.dx, G = 0.604 + 0.85 * f.dy;
  glow(p, {F, G + 0.026}, 0.25, 0.15, st.creamDeep, 0.42);
  const QRectF muzzle = boxAt(QPointF(F, G + 0.006), 0.235, 0.152);
  fillOval(p, muzzle,
           radialIn(muzzle, -0.18, -0.38, 0.96,
                    {{0, argb(st.creamWhite)}, {0.66, argb(st.cream)}, {1, argb(st.creamShade)}}));
  if (!f.compact)
    for (int k : {-1, 1}) {
      const QRectF cheek = boxAt(QPointF(0.5 + 0.235 * k + 0.9 * f.dx, 0.565 + 0.68 * f.dy), 0.115, 0.062);
      fillOval(p, cheek, radialIn(cheek, 0, 0, 0.5, {{0, alpha(st.blush, 0.28)}, {1, argb(0x00FF8FA3)}}));
    }
  const QPointF N(F, G - 0.032);
  QPainterPath nose(QPointF(N.x(), N.y() - 0.024));
  nose.cubicTo(QPointF(N.x() + 0.036, N.y() - 0.024), QPointF(N.x() + 0.052, N.y() - 0.004), QPointF(N.x() + 0.044, N.y() + 0.016));
  nose.cubicTo(QPointF(N.x() + 0.034, N.y() + 0.034), QPointF(N.x() + 0.014, N.y() + 0.04), QPointF(N.x(), N.y() + 0.04));
  nose.cubicTo(QPointF(N.x() - 0.014, N.y() + 0.04), QPointF(N.x() - 0.034, N.y() + 0.034), QPointF(N.x() - 0.044, N.y() + 0.016));
  nose.cubicTo(QPointF(N.x() - 0.052, N.y() - 0.004), QPointF(N.x() - 0.036, N.y() - 0.024), QPointF(N.x(), N.y() - 0.024));
  nose.closeSubpath();
  fillPath(p, nose.translated(0, 0.006), alpha(st.creamDeep, 0.36));
  fillPath(p, nose,
           radialIn(boxAt(QPointF(N.x(), N.y() + 0.006), 0.1, 0.072), -0.32, -0.4, 0.94,
                    {{0, argb(st.nose[0])}, {0.72, argb(st.nose[1])}}));
  if (!f.compact) glow(p, {N.x() - 0.014, N.y() - 0.006}, 0.034, 0.017, 0xFFFFFFFF, 0.32);
  const double m = model().mouthOpen, M = G + 0.038;
  if (m > 0.03) {
    const double h = 0.068 + 0.044 * m, e = 0.016 + 0.09 * m;
    OpenMouth mouth;
    mouth.corners = {F, M};
    mouth.halfWidth = h;
    mouth.upperDip = 0.012;
    mouth.lowerDip = 0.024 + 1.48 * e;
    mouth.lip = alpha(st.creamWhite, 0.55);
    mouth.cavity = argb(st.cavity);
    mouth.tongue = !f.compact && m > 0.22;
    mouth.tongueBox = boxAt(QPointF(F, M + 0.02 + 1.05 * e), 1.32 * h, 0.062);
    mouth.tongueLight = argb(st.tongueLight);
    mouth.tongueDeep = argb(st.tongueDeep);
    mouth.line = alpha(st.darkest, 0.68);
    paintOpenMouth(p, mouth);
    return;
  }
  QPainterPath mouth(QPointF(F, G + 0.008));
  mouth.lineTo(F, M - 0.006);
  mouth.moveTo(F - 0.068, M - 0.01);
  mouth.quadTo(QPointF(F - 0.032, M + 0.022), QPointF(F, M - 0.006));
  mouth.quadTo(QPointF(F + 0.034, M + 0.024), QPointF(F + 0.074, M - 0.014));
  strokePath(p, mouth, roundPen(alpha(st.line, 0.74), f.compact ? 0.013 : 0.0105));
}

void FoxPainter::_paintTealKnitScarf(QPainter& p, const AvatarFrame& f) const {
  const FoxStyle& st = foxStyle();
  const AvatarModel& m = model();
  const QPointF B(0.5 + 0.5 * f.dx, 0.822 + 0.36 * f.dy + 0.01 * f.speaking * m.mouthOpen);
  const double bx = B.x(), by = B.y();
  p.save();
  rotateAbout(p, B, 0.007 * std::sin(1.9 * m.clock) - 0.32 * m.headTilt);
  paintCastShadows(p, B, {-0.022, 0.46, 0.12, 0.38, 0.32}, {0.056, 0.44, 0.105, 0.28, 0.28});
  const auto knit = [&](double s1, double s2) {
    return Stops{{0, argb(st.teal[0])}, {s1, argb(st.teal[1])}, {s2, argb(st.teal[2])}, {1, argb(st.teal[3])}};
  };
  QPainterPath upper(QPointF(bx - 0.218, by - 0.036));
  upper.cubicTo(QPointF(bx - 0.12, by + 0.006), QPointF(bx + 0.08, by - 0.004), QPointF(bx + 0.222, by - 0.034));
  upper.cubicTo(QPointF(bx + 0.242, by - 0.02), QPointF(bx + 0.236, by + 0.036), QPointF(bx + 0.205, by + 0.044));
  upper.cubicTo(QPointF(bx + 0.08, by + 0.068), QPointF(bx - 0.1, by + 0.064), QPointF(bx - 0.208, by + 0.036));
  upper.cubicTo(QPointF(bx - 0.236, by + 0.026), QPointF(bx - 0.238, by - 0.022), QPointF(bx - 0.218, by - 0.036));
  upper.closeSubpath();
  fillPath(p, upper, linearIn(boxAt(QPointF(bx, by + 0.012), 0.48, 0.11), -0.3, -1, 0.3, 1, knit(0.34, 0.74)));
  glow(p, {bx + 0.01, by + 0.024}, 0.38, 0.056, st.teal[3], 0.68);
  QPainterPath lower(QPointF(bx - 0.198, by + 0.002));
  lower.cubicTo(QPointF(bx - 0.085, by - 0.022), QPointF(bx + 0.065, by + 0.018), QPointF(bx + 0.202, by + 0.004));
  lower.cubicTo(QPointF(bx + 0.224, by + 0.014), QPointF(bx + 0.218, by + 0.064), QPointF(bx + 0.184, by + 0.072));
  lower.cubicTo(QPointF(bx + 0.055, by + 0.092), QPointF(bx - 0.085, by + 0.086), QPointF(bx - 0.186, by + 0.066));
  lower.cubicTo(QPointF(bx - 0.218, by + 0.056), QPointF(bx - 0.22, by + 0.014), QPointF(bx - 0.198, by + 0.002));
  lower.closeSubpath();
  fillPath(p, lower, linearIn(boxAt(QPointF(bx, by + 0.044), 0.44, 0.105), -0.4, -1, 0.4, 1, knit(0.28, 0.7)));
  if (!f.compact) {
    paintPlushSurface(p, upper.united(lower), QPointF(bx, by + 0.028), st.teal[2], st.teal[3], f.detailed, 1.05, 0.48,
                      st.teal[0], st.teal[1], f.compact);
    drawClipped(p, lower, [&](QPainter& g) {
      for (int i = -5; i <= 5; ++i) {
        const double x = bx + 0.036 * i;
        QPainterPath dark(QPointF(x - 0.01, by + 0.002));
        dark.quadTo(QPointF(x + 0.008, by + 0.04), QPointF(x + 0.022, by + 0.082));
        strokePath(g, dark, roundPen(alpha(st.teal[3], 0.34), 0.0075));
        QPainterPath light(QPointF(x - 0.016, by + 0.002));
        light.quadTo(QPointF(x + 0.002, by + 0.04), QPointF(x + 0.016, by + 0.082));
        strokePath(g, light, roundPen(alpha(st.teal[0], 0.3), 0.0055));
      }
    });
  }
  p.restore();
}

}  // namespace avatar
