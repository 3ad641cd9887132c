#include "avatar/robot_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

constexpr quint32 kWhite = 0xFFFFFFFF, kSilver = 0xFFF0F5FA, kSilver2 = 0xFFCBD8E6, kSilver3 = 0xFFA9BCD0;
constexpr quint32 kSteel = 0xFF768CA4, kDarkSteel = 0xFF485A70, kFrameBlue = 0xFF53708F, kNavy = 0xFF243B56;
constexpr quint32 kGlass = 0xFF0B1526, kGlassDeep = 0xFF050A14, kScan = 0xFF1DC2EB, kCyan = 0xFF5CE6FF;
constexpr quint32 kCyanGlow = 0x475CE6FF, kHot = 0xFFE6FCFF, kMint = 0xFF8BF7B6, kEyeEdge = 0xFF0B7AA8;
constexpr quint32 kMetalDark = 0xFF3F4F63, kMetalLight = 0xFFB5C4D4, kMetalMid = 0xFF6E8299;
constexpr quint32 kRed = 0xFFFF4D6D, kRedHot = 0xFFFFD6DF, kRedRim = 0xFF7A283B;
constexpr quint32 kOrange[4] = {0xFFFFB070, 0xFFFF7E29, 0xFFC44D08, 0xFF782B02};
constexpr quint32 kCheek = 0x55FF7AA0, kGlare = 0x2EFFFFFF, kClear = 0x00FFFFFF;

constexpr ScreenLids kShutters{0.26, 0.48, {kGlassDeep, kGlass, kNavy}, kScan, 0.7, {kNavy, kGlass}, kScan, 0.48};

QRectF grown(const QRectF& box, double by) { return box.adjusted(-by, -by, by, by); }

void fillRounded(QPainter& p, const QRectF& box, double corner, const QBrush& brush) {
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  drawRoundedRectOnDevice(p, box, corner, corner);
}

QPainterPath roundedPath(const QRectF& box, double corner) {
  QPainterPath path;
  path.addRoundedRect(box, corner, corner);
  return path;
}

constexpr OutlineAnchor kHelmetAnchors[] = {
    {0, 1.1, 0.238, 0.92, 1}, {0.325, 1.012, 0.305, 0.85 * 0.92, 0.85}, {0.382, 0.78, 0.505, 0.68},
    {0.348, 0.5, 0.678, 0.44}, {0, 0.5, 0.774, 0.44}};
constexpr OutlineControl kHelmetFirst[] = {{0, 0.16}, {1, 0.045, 0.06}, {2, 0, 0.088}, {3, -0.035, 0.082}};
constexpr OutlineControl kHelmetSecond[] = {{1, -0.04, -0.065}, {2, 0, -0.09}, {3, 0.02, -0.055}, {4, 0.19}};

}  // namespace

QPainterPath RobotPainter::_sculptedHelmetPath(double dx, double dy, double perk) const {
  return symmetricOutline({kHelmetAnchors, kHelmetFirst, kHelmetSecond}, 0.036 * model().headTurn, dx, dy, 0.01 * perk);
}

double RobotPainter::beaconBlink(double clock, double thinking, double working) {
  const double r = std::max(thinking, working);
  const double v = 0.5 + 0.5 * std::sin(kPi * clock * (1.4 + 3.2 * r));
  return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

void RobotPainter::paintBody(QPainter& p, const AvatarFrame& f) const {
  const AvatarModel& m = model();
  const double b = 0.5 - 0.5 * std::cos(2 * kPi * m.clock / 3.4);
  const double sm = f.speaking * m.mouthOpen;
  p.save();
  p.translate(0.5, 0.9);
  p.rotate((m.headTilt + 0.008 * std::sin(0.85 * m.clock)) * 180 / kPi);
  p.scale((1 + 0.014 * b - 0.01 * sm) * 0.93, (1 + 0.02 * b + 0.014 * sm) * 0.93);
  p.translate(-0.5, -0.9);
  avatarShadow(p, 0.56, 0.925);
  paintLayers(p, f);
  p.restore();
}

void RobotPainter::paintLayers(QPainter& p, const AvatarFrame& f) const {
  _paintCollarTorso(p, f);
  _paintAntenna(p, f);
  _paintAcousticCapsules(p, f);
  _paintHelmet(p, _sculptedHelmetPath(f.dx, f.dy, model().perk), f);
  _paintVisor(p, f);
}

void RobotPainter::_paintCollarTorso(QPainter& p, const AvatarFrame& f) const {
  const AvatarModel& m = model();
  const double sm = f.speaking * m.mouthOpen;
  const QPointF N(0.5 + 0.45 * f.dx, 0.842 + 0.3 * f.dy + 0.008 * sm);
  const double nx = N.x(), ny = N.y();
  for (int k : {-1, 1}) {
    const QRectF pad = boxAt(QPointF(nx + 0.192 * k, ny + 0.01 + 0.006 * std::sin(1.6 * m.clock + k)), 0.096, 0.105);
    fillRounded(p, pad, 0.048,
                linearIn(pad, -0.5 * k, -1, 0.5 * k, 1,
                         stopsOf({0, 0.38, 0.78, 1}, {kSilver, kSilver3, kSteel, kDarkSteel})));
  }
  QPainterPath torso(QPointF(nx - 0.165, ny - 0.048));
  torso.quadTo(QPointF(nx, ny - 0.066), QPointF(nx + 0.165, ny - 0.048));
  torso.cubicTo(QPointF(nx + 0.196, ny - 0.02), QPointF(nx + 0.19, ny + 0.046), QPointF(nx + 0.132, ny + 0.058));
  torso.quadTo(QPointF(nx, ny + 0.072), QPointF(nx - 0.132, ny + 0.058));
  torso.cubicTo(QPointF(nx - 0.19, ny + 0.046), QPointF(nx - 0.196, ny - 0.02), QPointF(nx - 0.165, ny - 0.048));
  torso.closeSubpath();
  fillPath(p, torso,
           radialIn(boxAt(N, 0.39, 0.14), -0.25, -0.55, 1.15,
                    stopsOf({0, 0.18, 0.45, 0.68, 0.88, 1}, {kWhite, kSilver, kSilver2, kSilver3, kSteel, kDarkSteel})));
  drawClipped(p, torso, [&](QPainter& g) {
    const QRectF shade = boxAt(QPointF(nx, ny - 0.058), 0.36, 0.08);
    fillOval(g, shade, radialIn(shade, 0, 0, 0.5, {{0.25, alpha(kDarkSteel, 0.72)}, {1, argb(kClear)}}));
  });
  const QPointF Q(nx, ny + 0.012);
  const double beat = 0.75 * (0.45 + 0.55 * std::sin(m.clock * (2.6 + 2.5 * f.working)));
  const double c = std::max({f.listening * m.pulse, sm, beat});
  const double g = std::isfinite(c) ? std::clamp(0.35 + 0.65 * c, 0.0, 1.0) : 0.35;
  glow(p, Q, 0.116, 0.116, kCyan, 0.38 * g);
  const QRectF bezel = boxAt(Q, 0.072, 0.072);
  fillOval(p, bezel, linearIn(bezel, -1, -1, 1, 1, evenStops({argb(kDarkSteel), argb(kFrameBlue), argb(kMetalLight)})));
  const QRectF lens = boxAt(Q, 0.054, 0.054);
  const double tint = std::clamp(0.65 * sm + 0.35 * f.working, 0.0, 1.0);
  fillOval(p, lens,
           radialIn(lens, -0.25, -0.3, 0.5,
                    {{0, argb(kHot)}, {0.35, QColor::fromRgba(blend(kCyan, kMint, tint))}, {0.72, argb(kScan)},
                     {1, argb(kEyeEdge)}}));
  if (!f.compact) {
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(kWhite, 0.85));
    drawEllipseOnDevice(p, Q + QPointF(-0.008, -0.009), 0.0065, 0.0065);
  }
}

void RobotPainter::_paintAntenna(QPainter& p, const AvatarFrame& f) const {
  const AvatarModel& m = model();
  const QPointF O(0.5 + 1.08 * f.dx, 0.244 + 0.9 * f.dy);
  const double w = std::sin(2.5 * m.clock) * (0.012 + 0.01 * f.listening + 0.008 * f.working) + 0.016 * m.gazeX -
                   0.22 * m.headTilt;
  const QPointF T(O.x() + w, 0.114 + 0.75 * f.dy + 0.003 * std::cos(2.5 * m.clock));
  glow(p, O + QPointF(0, 0.002), 0.092, 0.032, kDarkSteel, 0.55);
  const Stops metal = stopsOf({0, 0.3, 0.65, 1}, {kMetalDark, kMetalLight, kMetalMid, kMetalDark});
  const QRectF socket = boxAt(O - QPointF(0, 0.005), 0.068, 0.024);
  const QSizeF corner = avatarCorner(0.012);
  fillRounded(p, socket, corner.width(), linearIn(socket, -1, 0, 1, 0, metal));
  const double my = (O.y() + T.y()) / 2;
  QPainterPath stalk(QPointF(O.x() - 0.013, O.y() - 0.006));
  stalk.quadTo(QPointF(O.x() + 0.35 * w - 0.009, my), QPointF(T.x() - 0.007, T.y()));
  stalk.lineTo(T.x() + 0.007, T.y());
  stalk.quadTo(QPointF(O.x() + 0.35 * w + 0.009, my), QPointF(O.x() + 0.013, O.y() - 0.006));
  stalk.closeSubpath();
  fillPath(p, stalk,
           linearIn(grown(QRectF(O, T).normalized(), 0.02), -1, 0, 1, 0,
                    stopsOf({0, 0.32, 0.68, 1}, {kMetalDark, kMetalLight, kMetalMid, kMetalDark})));
  const double lv = std::max({beaconBlink(m.clock, f.thinking, f.working), f.listening * m.pulse,
                              0.85 * f.speaking * m.mouthOpen});
  const double l = std::isfinite(lv) ? std::clamp(lv, 0.0, 1.0) : 0.0;
  const double d = 0.144 * (0.68 + 0.35 * l);
  const QRectF halo = boxAt(T, d, d);
  fillOval(p, halo,
           radialIn(halo, 0, 0, 0.5, {{0, alpha(kRed, 0.48 * l)}, {0.55, alpha(kRed, 0.14 * l)}, {1, argb(kClear)}}));
  const double q = 0.35 + 0.65 * l;
  const QRectF bulb = boxAt(T, 0.072, 0.072);
  fillOval(p, bulb,
           radialIn(bulb, -0.3, -0.35, 0.5,
                    {{0, QColor::fromRgba(blend(kRed, kRedHot, q))}, {0.52, QColor::fromRgba(blend(kRedRim, kRed, q))},
                     {1, argb(kRedRim)}}));
  p.setPen(QPen(alpha(kRedRim, 0.75), 0.004));
  p.setBrush(Qt::NoBrush);
  drawEllipseOnDevice(p, bulb);
  if (!f.compact) {
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(kWhite, 0.85));
    drawEllipseOnDevice(p, T + QPointF(-0.011, -0.012), 0.0095, 0.0095);
  }
}

void RobotPainter::_paintAcousticCapsules(QPainter& p, const AvatarFrame& f) const {
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const double g = std::clamp(1 - 0.14 * k * m.headTurn, 0.82, 1.14);
    const QPointF A(0.5 + 0.386 * k * (1 - 0.05 * k * m.headTurn) + 0.72 * f.dx, 0.51 + 0.68 * f.dy);
    const double W = 0.094 * g, H = 0.215 * (0.95 + 0.05 * g);
    if (f.listening > 0.01) {
      const QRectF ring = boxAt(A + QPointF(0.014 * k, 0), W * (1.28 + 0.18 * m.pulse), H * (1.14 + 0.1 * m.pulse));
      const double a = std::clamp(f.listening * (0.28 + 0.55 * m.pulse * (0.75 + 0.25 * std::sin(6 * m.clock))), 0.0, 0.9);
      p.setPen(QPen(alpha(kCyan, a), f.compact ? 0.012 : 0.009));
      p.setBrush(Qt::NoBrush);
      drawRoundedRectOnDevice(p, ring, W / 2, W / 2);
    }
    fillRounded(p, boxAt(A - QPointF(0.012 * k, 0), 0.75 * W, 0.86 * H), 0.35 * W, argb(kMetalDark));
    const QRectF capsule = boxAt(A, W, H);
    fillRounded(p, capsule, 0.48 * W,
                linearIn(capsule, -0.4 * k, -1, 0.6 * k, 1,
                         stopsOf({0, 0.3, 0.74, 1}, {kOrange[0], kOrange[1], kOrange[2], kOrange[3]})));
    if (f.compact) continue;
    const QRectF slot = boxAt(A + QPointF(0.006 * k, 0), 0.5 * W, 0.62 * H);
    fillRounded(p, slot, 0.25 * W, linearIn(slot, 0, -1, 0, 1, {{0, argb(kOrange[3])}, {1, argb(kOrange[2])}}));
    glow(p, {A.x() - 0.14 * k * W, A.y() - 0.24 * H}, 0.26 * W, 0.22 * H, kWhite, 0.32);
  }
}

void RobotPainter::_paintHelmet(QPainter& p, const QPainterPath& helmet, const AvatarFrame& f) const {
  const double dx = f.dx, dy = f.dy;
  const QRectF box(QPointF(0.11, 0.23), QPointF(0.89, 0.78));
  fillPath(p, helmet,
           radialIn(box, 1.8 * dx - 0.26, 1.8 * dy - 0.56, 1.08,
                    stopsOf({0, 0.2, 0.48, 0.7, 0.9, 1}, {kWhite, kSilver, kSilver2, kSilver3, kSteel, kDarkSteel})));
  drawClipped(p, helmet, [&](QPainter& g) {
    glow(g, {0.45 + dx, 0.285 + 0.85 * dy}, 0.44, 0.15, kWhite, 0.65);
    glow(g, {0.5 + 0.5 * dx, 0.775}, 0.76, 0.16, kDarkSteel, 0.55);
    if (!f.compact) {
      for (int k : {-1, 1}) {
        QPainterPath seam(QPointF(0.5 + 0.36 * k + 0.8 * dx, 0.4 + 0.7 * dy));
        seam.quadTo(QPointF(0.5 + 0.33 * k + 0.7 * dx, 0.56 + 0.6 * dy),
                    QPointF(0.5 + 0.28 * k + 0.6 * dx, 0.72 + 0.5 * dy));
        strokePath(g, seam, QPen(alpha(kSteel, 0.28), 0.005));
      }
      const double c = std::clamp(0.55 + 0.35 * f.speaking + 0.25 * f.listening, 0.0, 1.0);
      for (int k : {-1, 1}) glow(g, {0.5 + 0.265 * k + 0.82 * dx, 0.635 + 0.62 * dy}, 0.095, 0.055, kCheek, 0.45 * c);
      paintPlushFibres(g, QPointF(0.5 + 0.78 * dx, 0.5 + 0.68 * dy), kSilver3, kSteel, f.detailed, 0.38, 0.88, kWhite,
                       kSilver);
    }
    paintRimLine(g, helmet, box, 0.5, argb(kWhite), 0.48, argb(kDarkSteel), f.detailed, 0.016, 0.008);
  });
  strokePath(p, helmet, QPen(alpha(kSteel, 0.5), f.compact ? 0.01 : 0.006));
}

void RobotPainter::_paintVisor(QPainter& p, const AvatarFrame& f) const {
  const AvatarModel& m = model();
  const double px = 1 / f.side;
  const QPointF V(0.5 + 1.15 * f.dx, 0.512 + 0.92 * f.dy);
  const QRectF visor(QPointF(V.x() - 0.305 * (1 - 0.048 * m.headTurn), V.y() - 0.188),
                     QPointF(V.x() + 0.305 * (1 + 0.048 * m.headTurn), V.y() + 0.188));
  const double corner = avatarCorner(0.132).width();
  const QRectF frame = grown(visor, 0.018);
  fillRounded(p, frame, 0.148,
              linearIn(frame, -1, -1, 1, 1, stopsOf({0, 0.32, 0.7, 1}, {kDarkSteel, kFrameBlue, kNavy, kWhite})));
  fillRounded(p, grown(visor, 0.006), corner + 0.006,
              linearIn(visor, 0, -1, 0, 1, {{0, argb(kFrameBlue)}, {1, argb(kNavy)}}));
  const QPainterPath glass = roundedPath(visor, corner);
  fillPath(p, glass,
           radialIn(visor, 1.2 * f.dx - 0.15, 1.2 * f.dy - 0.25, 0.95, stopsOf({0, 0.45, 1}, {kNavy, kGlass, kGlassDeep})));
  drawClipped(p, glass, [&](QPainter& g) {
    if (f.detailed) {
      std::vector<QLineF> lines;
      for (double y = visor.top() + 0.018; y < visor.bottom() - 1e-9 && lines.size() < 64; y += 0.018)
        lines.emplace_back(visor.left(), y, visor.right(), y);
      g.setPen(QPen(alpha(kScan, 0.045), 0.0025));
      drawLinesOnDevice(g, lines.data(), int(lines.size()));
    }
    const double o = m.eyeOpen();
    for (int k : {-1, 1}) {
      const double w = 1 + 0.14 * f.listening, s = 1 + 0.055 * k * m.headTurn;
      const QPointF E(V.x() + 0.142 * k * (1 + 0.02 * k * m.headTurn) + 0.048 * m.gazeX,
                      V.y() - 0.024 + 0.036 * m.gazeY - 0.012 * m.perk);
      const double Ew = 0.104 * w * s, Eh = 0.132 * w * (0.96 + 0.04 * s);
      const QRectF eye = boxAt(E, Ew, Eh);
      const QRectF halo = grown(eye, 0.42 * Ew);
      fillOval(g, halo,
               radialIn(halo, 0, 0, 0.5,
                        {{0.15, alpha(kCyanGlow, (0.42 + 0.25 * f.listening) * (0.35 + 0.65 * o))}, {1, argb(kClear)}}));
      if (f.detailed && o > 0.1) {
        const QRectF outline = grown(eye, 0.008);
        drawBlurred(g, 0.014, grown(outline, 0.01),
                    [&](QPainter& q) { fillRounded(q, outline, 0.46 * Ew + 0.008, alpha(kCyanGlow, 0.45 * o)); });
      }
      fillRounded(g, eye, 0.46 * Ew,
                  radialIn(eye, 0.28 * m.gazeX, 0.25 * m.gazeY - 0.18, 0.85,
                           stopsOf({0, 0.36, 0.72, 1}, {kHot, kCyan, kScan, kEyeEdge})));
      if (!f.compact && o > 0.35)
        glow(g, {E.x() - 0.2 * Ew + 0.004 * m.gazeX, E.y() - 0.24 * Eh + 0.004 * m.gazeY}, 0.3 * Ew, 0.22 * Eh, kWhite,
             0.82);
      paintScreenLids(g, eye, o, -0.2 * k * f.thinking, m.energy, kShutters);
    }
    const QPointF M(V.x() + 0.016 * m.gazeX, V.y() + 0.104 + 0.008 * m.gazeY);
    const double a = m.mouthOpen;
    if (a >= 0.04) {
      const double h = 0.095 + 0.022 * a;
      QPainterPath wave;
      for (int i = 0; i <= 24; ++i) {
        const double th = kPi * i / 24;
        const QPointF pt(M.x() - h + 2 * h * i / 24,
                         M.y() + 0.016 * std::sin(th) +
                             (0.65 * std::sin(5 * th - 14 * m.clock) + 0.35 * std::sin(9 * th + 9.5 * m.clock)) *
                                 (0.01 + 0.044 * a) * std::sin(th));
        if (i == 0)
          wave.moveTo(pt);
        else
          wave.lineTo(pt);
      }
      strokePath(g, wave, roundPen(alpha(kCyan, 0.42), std::max(3 * px, 0.028)));
      strokePath(g, wave,
                 QPen(linearIn(boxAt(M, 2 * h, 0.12), -1, 0, 1, 0,
                               stopsOf({0, 0.32, 0.5, 0.68, 1}, {kCyan, kHot, kMint, kHot, kCyan})),
                      std::max(1.4 * px, 0.012), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    } else {
      QPainterPath smile(QPointF(M.x() - 0.068, M.y() - 0.01));
      smile.quadTo(QPointF(M.x(), M.y() + 0.032), QPointF(M.x() + 0.068, M.y() - 0.01));
      strokePath(g, smile, roundPen(argb(kCyanGlow), std::max(2.4 * px, 0.022)));
      strokePath(g, smile, roundPen(argb(kHot), std::max(1.3 * px, 0.012)));
    }
    strokePath(g, glass, QPen(alpha(kGlassDeep, 0.65), 0.018));
    const double l = visor.left(), t = visor.top();
    QPainterPath glare(QPointF(l + 0.025, t + 0.14));
    glare.cubicTo(QPointF(l + 0.03, t + 0.022), QPointF(l + 0.12, t + 0.014), QPointF(l + 0.255, t + 0.014));
    glare.cubicTo(QPointF(l + 0.155, t + 0.056), QPointF(l + 0.072, t + 0.105), QPointF(l + 0.042, t + 0.175));
    glare.closeSubpath();
    fillPath(g, glare, linearIn(visor, -1, -1, 1, 1, {{0, argb(kGlare)}, {1, argb(kClear)}}));
    if (!f.compact) glow(g, {visor.right() - 0.085, visor.bottom() - 0.028}, 0.14, 0.036, kCyan, 0.14);
  });
}


}  // namespace avatar
