#include "avatar/ghost_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

struct GhostStyle {
  quint32 white = 0xFFFFFFFF, snow = 0xFFFAFBFD, mist = 0xFFE8EEFF, haze = 0xFFCED9FA, lilac = 0xFFAABCF2;
  quint32 edge = 0xFF7B8FE0, deep = 0xFF4D5EB5, aura = 0xFFA9B8FF;
  EyeColours eye{deep, 0xFF6370C2, 0xFF36408A, 0xFF1A1F47, snow, mist, lilac, 0xFF070809,
                 0xFFF6F8FF, mist, 0xFFC5CEF0, 0xFF8B9CE3};
  quint32 blush = 0xFFFF9EC0, cavity = 0xFF392B5E, tongue = 0xFFFF88AA;
  quint32 star[3] = {0xFFFFFBE6, 0xFFFFDE7A, 0xFFE09F1F};
};
const GhostStyle& ghostStyle() {
  static const GhostStyle s;
  return s;
}

// The hover phase, a cycle of about 3.59 s.
double hoverOf(double clock) { return std::sin(1.75 * clock); }

}  // namespace

void GhostPainter::paintBody(QPainter& p, const AvatarFrame& frame) const {
  const AvatarModel& m = model();
  AvatarFrame f = frame;
  f.dx = 0.032 * m.headTurn;
  f.dy = 0.022 * m.headNod;
  const double h = hoverOf(m.clock);
  avatarShadow(p, 0.56 * (1 - 0.14 * (0.5 + 0.5 * h)), 0.93);
  const double b = 0.5 - 0.5 * std::cos(2 * kPi * m.clock / 3.4);
  const double sm = f.speaking * m.mouthOpen;
  p.save();
  p.translate(0.5, 0.54);
  p.rotate((1.12 * m.headTilt + 0.016 * std::sin(0.95 * m.clock)) * 180 / kPi);
  p.scale((1 + 0.016 * b - 0.01 * sm) * 0.93, (1 + 0.022 * b + 0.014 * sm) * 0.93);
  p.translate(-0.5, -0.54 - 0.026 * h + 0.008);
  paintLayers(p, f);
  p.restore();
}

void GhostPainter::paintLayers(QPainter& p, const AvatarFrame& f) const {
  _paintAura(p, f);
  _paintPlushArms(p, f);
  _paintVelourBody(p, _sculptedGhostPath(f.dx, f.dy, model().perk), f);
  _paintEyes(p, f);
  _paintCheeksAndMouth(p, f);
  _paintCompanionStar(p, f);
}

void GhostPainter::_paintAura(QPainter& p, const AvatarFrame& f) const {
  const GhostStyle& st = ghostStyle();
  const AvatarModel& m = model();
  const double h = hoverOf(m.clock);
  const double a = std::clamp(0.44 * (0.42 + 0.25 * (0.5 + 0.5 * h) + 0.42 * f.listening * m.pulse +
                                      0.24 * f.speaking * m.mouthOpen),
                              0.0, 0.78);
  const QRectF box = boxAt(QPointF(0.5 + 0.5 * f.dx, 0.5 + 0.5 * f.dy), 0.96, 0.96);
  fillOval(p, box, radialIn(box, 0, 0, 0.5, {{0.42, alpha(st.aura, a)}, {1, argb(0x00A9B8FF)}}));
}

void GhostPainter::_paintPlushArms(QPainter& p, const AvatarFrame& f) const {
  const GhostStyle& st = ghostStyle();
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const double w = std::sin(2.15 * m.clock + 1.4 * k) + 0.45 * f.speaking * m.mouthOpen;
    p.save();
    p.translate(0.5 + 0.345 * k * (1 - 0.04 * k * m.headTurn) + 0.75 * f.dx, 0.555 + 0.62 * f.dy + 0.018 * w);
    p.rotate(k * (0.62 + 0.16 * w) * 180 / kPi);
    const QRectF arm = boxAt(QPointF(0, 0), 0.092 * (1 - 0.1 * k * m.headTurn), 0.148);
    fillOval(p, arm,
             radialIn(arm, -0.25, -0.35, 0.5,
                      {{0, argb(st.white)}, {0.25, argb(st.snow)}, {0.55, argb(st.mist)}, {0.85, argb(st.lilac)},
                       {1, argb(st.edge)}}));
    if (!f.compact) {
      p.setPen(QPen(alpha(st.edge, 0.5), 0.007));
      p.setBrush(Qt::NoBrush);
      drawEllipseOnDevice(p, arm);
    }
    p.restore();
  }
}

namespace {

// The hem's lobe values shared by the outline and the body's lights.
struct Hem {
  double right, width;  // G5.x and the lobe width W
  double sway[4];
};

Hem hemOf(double g5, double g5l, double dx, double clock) {
  Hem h{g5, (g5 - g5l) / 4, {}};
  for (int i = 0; i < 4; ++i) h.sway[i] = 0.012 * std::cos(1.9 * clock + 1.1 * i) - 0.28 * dx;
  return h;
}

double sideX(int k, double q, double s, double f, double dx) { return 0.5 + k * q * s + f * dx; }

}  // namespace

QPainterPath GhostPainter::_sculptedGhostPath(double dx, double dy, double perk) const {
  const AvatarModel& m = model();
  const double R = 1 + 0.034 * m.headTurn, L = 1 - 0.034 * m.headTurn, P = 0.01 * perk, Y = 0.92 * dy - P;
  const QPointF g0(0.455 + 1.12 * dx, 0.144 + Y);
  const QPointF g1(0.515 + 1.344 * dx + 0.01 * std::sin(2 * m.clock) - 0.016 * m.headTurn, 0.095 + Y);
  const QPointF g2(0.558 + 1.12 * dx, 0.152 + Y);
  const QPointF g3(sideX(1, 0.295, R, 0.952, dx), 0.28 + 0.8 * Y), g3l(sideX(-1, 0.295, L, 0.952, dx), 0.28 + 0.8 * Y);
  const QPointF g4(sideX(1, 0.352, R, 0.78, dx), 0.495 + 0.65 * dy), g4l(sideX(-1, 0.352, L, 0.78, dx), 0.495 + 0.65 * dy);
  const QPointF g5(sideX(1, 0.358, R, 0.36, dx), 0.79 + 0.36 * dy), g5l(sideX(-1, 0.358, L, 0.36, dx), 0.79 + 0.36 * dy);
  QPainterPath path(g0);
  path.cubicTo(QPointF(g0.x() + 0.008, 0.112 + Y), QPointF(g1.x() - 0.025, g1.y() + 0.004), g1);
  path.cubicTo(QPointF(g1.x() + 0.012, g1.y() + 0.018), QPointF(g2.x() + 0.008, 0.125 + Y), g2);
  path.cubicTo(QPointF(0.67 + 0.896 * dx, 0.155 + Y), g3 + QPointF(-0.015 * R, -0.075), g3);
  path.cubicTo(g3 + QPointF(0.025 * R, 0.068), g4 + QPointF(0, -0.085), g4);
  path.cubicTo(g4 + QPointF(0, 0.105), g5 + QPointF(0.008 * R, -0.085), g5);
  const Hem hem = hemOf(g5.x(), g5l.x(), dx, m.clock);
  const double W = hem.width, N = 0.16 * W, O = 0.18 * W;
  for (int i = 0; i < 4; ++i) {
    const double E = g5.x() - i * W, X = E - W / 2, s = hem.sway[i];
    const double B = 0.888 + 0.36 * dy + 0.032 * std::sin(2.35 * m.clock + 1.35 * i);
    const double V = 0.784 + 0.36 * dy + 0.01 * std::cos(2.35 * m.clock + 1.35 * i + 0.7);
    path.cubicTo(QPointF(E - N + 0.4 * s, B - 0.01), QPointF(X + O + s, B + 0.016), QPointF(X + s, B));
    const QPointF end = i == 3 ? g5l : QPointF(E - W, V);
    path.cubicTo(QPointF(X - O + s, B + 0.012), QPointF(E - W + N + 0.3 * s, V + 0.012), end);
  }
  path.cubicTo(g5l + QPointF(-0.008 * L, -0.085), g4l + QPointF(0, 0.105), g4l);
  path.cubicTo(g4l + QPointF(0, -0.085), g3l + QPointF(-0.025 * L, 0.068), g3l);
  path.cubicTo(g3l + QPointF(0.015 * L, -0.075), QPointF(0.33 + 0.896 * dx, 0.155 + Y), g0);
  path.closeSubpath();
  return path;
}

void GhostPainter::_paintVelourBody(QPainter& p, const QPainterPath& body, const AvatarFrame& f) const {
  const GhostStyle& st = ghostStyle();
  const AvatarModel& m = model();
  const double dx = f.dx, dy = f.dy;
  const QPointF c(0.5 + 0.75 * dx, 0.5 + 0.65 * dy);
  paintPlushRimFuzz(p, body, st.edge, c, f.detailed ? 148 : 88, st.mist, 0.01, f.compact, st.white);
  const QRectF box(QPointF(0.13, 0.09), QPointF(0.87, 0.92));
  fillPath(p, body,
           radialIn(box, 1.7 * dx - 0.26, 1.7 * dy - 0.52, 1.08,
                    {{0, argb(st.white)}, {0.22, argb(st.snow)}, {0.48, argb(st.mist)}, {0.72, argb(st.haze)},
                     {0.9, argb(st.lilac)}, {1, argb(st.edge)}}));
  const double R = 1 + 0.034 * m.headTurn, L = 1 - 0.034 * m.headTurn;
  const Hem hem = hemOf(sideX(1, 0.358, R, 0.36, dx), sideX(-1, 0.358, L, 0.36, dx), dx, m.clock);
  const double W = hem.width;
  drawClipped(p, body, [&](QPainter& g) {
    glow(g, {0.46 + dx, 0.2 + 0.85 * dy}, 0.36, 0.18, st.white, 0.75);
    for (int k : {-1, 1}) glow(g, {0.5 + 0.22 * k + 0.82 * dx, 0.48 + 0.68 * dy}, 0.22, 0.18, st.snow, 0.42);
    for (int i = 0; i < 4; ++i) {
      const QRectF lobe = boxAt(QPointF(hem.right - (i + 0.5) * W + hem.sway[i], 0.77 + 0.35 * dy), 0.72 * W, 0.25);
      fillOval(g, lobe,
               radialIn(lobe, -0.15, -0.35, 0.5,
                        {{0, alpha(st.snow, 0.46)}, {0.55, alpha(st.mist, 0.16)}, {1, argb(0x00FFFFFF)}}));
    }
    for (int i = 1; i < 4; ++i) {
      const QRectF fold = boxAt(QPointF(hem.right - i * W - 0.18 * dx, 0.8 + 0.35 * dy), 0.62 * W, 0.24);
      fillOval(g, fold,
               radialIn(fold, 0, 0.35, 0.5,
                        {{0, alpha(st.deep, 0.58)}, {0.38, alpha(st.edge, 0.34)}, {0.72, alpha(st.lilac, 0.14)},
                         {1, argb(0x00FFFFFF)}}));
    }
    glow(g, {0.5 + 0.36 * dx, 0.88 + 0.35 * dy}, 0.76, 0.16, st.deep, 0.4);
    if (!f.compact) paintPlushFibres(g, c, st.haze, st.edge, f.detailed, 0.88, 0.94, st.white, st.snow);
    paintRimLine(g, body, box, 0.5, argb(st.white), 0.5, argb(st.deep), f.detailed);
  });
}

void GhostPainter::_paintEyes(QPainter& p, const AvatarFrame& f) const {
  const GhostStyle& st = ghostStyle();
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const double g = 1 + 0.08 * f.listening, sf = 1 + 0.042 * k * m.headTurn;
    const QPointF c(0.5 + 0.142 * k * (1 + 0.015 * k * m.headTurn) + 1.08 * f.dx, 0.398 + 0.9 * f.dy - 0.01 * m.perk);
    StudioEye e = studioEye(boxAt(c, 2 * 0.072 * g * sf, 2 * 0.088 * g * sf), st.eye, m, f.compact);
    e.iris = 0.84;
    e.open = m.eyeOpen();
    e.pupil = 0.64;
    e.slant = -0.18 * k * f.thinking;
    e.lidWeight = m.energy;
    paintStudioEye(p, e);
  }
}

void GhostPainter::_paintCheeksAndMouth(QPainter& p, const AvatarFrame& f) const {
  const GhostStyle& st = ghostStyle();
  const AvatarModel& m = model();
  if (!f.compact) {
    const double q = std::clamp(0.72 + 0.25 * f.speaking + 0.18 * f.listening, 0.0, 1.0);
    for (int k : {-1, 1}) {
      const QRectF cheek =
          boxAt(QPointF(0.5 + 0.232 * k * (1 + 0.03 * k * m.headTurn) + 0.92 * f.dx, 0.505 + 0.72 * f.dy), 0.125, 0.078);
      fillOval(p, cheek, radialIn(cheek, 0, 0, 0.5, {{0, alpha(st.blush, 0.68 * q)}, {1, argb(0x00FF9EC0)}}));
    }
  }
  const QPointF M(0.5 + 0.95 * f.dx + 0.01 * m.gazeX, 0.525 + 0.68 * f.dy);
  const double mo = m.mouthOpen;
  if (mo > 0.04) {
    const double a = 0.044 + 0.028 * mo, e = 0.024 + 0.088 * mo;
    QPainterPath outline(QPointF(M.x() - a, M.y() - 0.004));
    outline.quadTo(QPointF(M.x(), M.y() + 0.01), QPointF(M.x() + a, M.y() - 0.004));
    outline.cubicTo(QPointF(M.x() + 1.05 * a, M.y() + 0.95 * e), QPointF(M.x() + 0.55 * a, M.y() + 1.15 * e),
                    QPointF(M.x(), M.y() + 1.15 * e));
    outline.cubicTo(QPointF(M.x() - 0.55 * a, M.y() + 1.15 * e), QPointF(M.x() - 1.05 * a, M.y() + 0.95 * e),
                    QPointF(M.x() - a, M.y() - 0.004));
    outline.closeSubpath();
    strokePath(p, outline.translated(0, 0.006), QPen(alpha(st.white, 0.6), 0.012));
    fillPath(p, outline, argb(st.cavity));
    if (!f.compact && mo > 0.2)
      drawClipped(p, outline, [&](QPainter& g) {
        const QRectF tongue = boxAt(QPointF(M.x(), M.y() + 0.92 * e), 1.45 * a, 0.68 * e);
        fillOval(g, tongue, radialIn(tongue, 0, -0.35, 0.5, {{0, argb(st.tongue)}, {1, argb(st.cavity)}}));
      });
    strokePath(p, outline, QPen(alpha(st.deep, 0.45), 0.008));
    return;
  }
  QPainterPath smile(QPointF(M.x() - 0.052, M.y() - 0.006));
  smile.quadTo(QPointF(M.x(), M.y() + 0.032), QPointF(M.x() + 0.052, M.y() - 0.006));
  strokePath(p, smile.translated(0, 0.006), roundPen(alpha(st.white, 0.65), f.compact ? 0.016 : 0.012));
  strokePath(p, smile, roundPen(argb(st.cavity), f.compact ? 0.018 : 0.014));
}

void GhostPainter::_paintCompanionStar(QPainter& p, const AvatarFrame& f) const {
  const GhostStyle& st = ghostStyle();
  const AvatarModel& m = model();
  const double act = std::max(f.thinking, f.working), v = 0.95 + 0.65 * act;
  const QPointF S(0.835 + 0.032 * std::cos(v * m.clock) + 0.45 * f.dx, 0.235 + 0.024 * std::sin(2.4 * m.clock) + 0.4 * f.dy);
  const double t = 0.72 + 0.28 * std::sin(3.4 * m.clock);
  const double z = std::clamp(t + 0.25 * std::max(f.listening, act), 0.6, 1.25);
  const double r = z * (f.compact ? 0.044 : 0.048);
  glow(p, S, 3.9 * r, 3.9 * r, st.star[1], 0.45 * t);
  p.save();
  p.translate(S);
  p.rotate((0.18 * std::sin(1.5 * m.clock) + 0.5 * m.headTilt) * 180 / kPi);
  QPainterPath star(QPointF(0, -r));
  star.quadTo(QPointF(0.16 * r, -0.16 * r), QPointF(r, 0));
  star.quadTo(QPointF(0.16 * r, 0.16 * r), QPointF(0, r));
  star.quadTo(QPointF(-0.16 * r, 0.16 * r), QPointF(-r, 0));
  star.quadTo(QPointF(-0.16 * r, -0.16 * r), QPointF(0, -r));
  star.closeSubpath();
  fillPath(p, star,
           radialIn(QRectF(-r, -r, 2 * r, 2 * r), -0.28, -0.32, 0.5,
                    {{0, argb(st.star[0])}, {0.52, argb(st.star[1])}, {1, argb(st.star[2])}}));
  QPen outline(alpha(st.star[2], 0.75), 0.005);
  outline.setJoinStyle(Qt::RoundJoin);
  strokePath(p, star, outline);
  if (!f.compact) {
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(st.white, 0.85));
    drawEllipseOnDevice(p, QPointF(-0.14 * r, -0.18 * r), 0.15 * r, 0.15 * r);
  }
  p.restore();
}

}  // namespace avatar
