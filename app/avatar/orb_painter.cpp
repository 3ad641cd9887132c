#include "avatar/orb_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

constexpr quint32 kCoreLight = 0xFF3952D9, kCoreMid = 0xFF23278A, kCoreEdge = 0xFF12144D;
constexpr quint32 kCyan = 0xFF38EDE8, kMagenta = 0xFFE848A8, kViolet = 0xFF9A57FF, kMint = 0xFF7CF7D4;
constexpr quint32 kBlue = 0xFF4F8BFF, kPeach = 0xFFFFBE7D, kPink = 0xFFFF75BA, kPeriwinkle = 0xFF7C8CFF;
constexpr quint32 kRingTop = 0xFF3D498F, kRingBottom = 0xFFD8E2FF, kNearWhite = 0xFFF0F6FF, kWhite = 0xFFFFFFFF;
constexpr quint32 kClear = 0x00FFFFFF;

struct Blob {
  quint32 colour;
  double orbit, speed, phase, size, vertical;
};
constexpr Blob kBlobs[6] = {
    {kCyan, 0.44, 0.62, 0.0, 0.68, 0.82},    {kMagenta, 0.48, -0.46, 1.7, 0.72, 1.08},
    {kViolet, 0.4, 0.41, 3.2, 0.76, 0.9},    {kMint, 0.5, -0.64, 4.5, 0.56, 1.16},
    {kBlue, 0.36, 0.84, 5.4, 0.64, 0.96},    {kPeach, 0.46, 0.52, 2.4, 0.5, 0.86},
};
constexpr quint32 kRibbons[3][4] = {
    {kBlue, kCyan, kMint, kCyan},
    {kViolet, kMagenta, kPink, kViolet},
    {kMagenta, kPeach, kPink, kCoreLight},
};

constexpr ScreenLids kLids{0.28, 0.5, {kCoreEdge, kCoreMid, kCoreLight}, kCyan, 0.65, {kCoreLight, kCoreEdge}, kViolet, 0.72};

double finite(double v) { return std::isfinite(v) ? v : 0; }

QRectF grown(const QRectF& box, double by) { return box.adjusted(-by, -by, by, by); }

void fillPill(QPainter& p, const QRectF& box, double corner, const QBrush& brush) {
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  drawRoundedRectOnDevice(p, box, corner, corner);
}

}  // namespace

double OrbPainter::sphereRadius(double b, double v, double w) {
  return std::clamp(finite(0.388 + 0.01 * b + 0.022 * v - 0.01 * w), 0.36, 0.425);
}

void OrbPainter::paintBody(QPainter& p, const AvatarFrame& f) const {
  const AvatarModel& m = model();
  const double b = 0.5 - 0.5 * std::cos(2 * kPi * m.clock / 3.6), bob = std::sin(1.65 * m.clock);
  const double v = std::max(f.speaking * m.mouthOpen, 0.85 * f.listening * m.pulse);
  const double r = sphereRadius(b, v, f.working);
  const QPointF O(0.5 + 0.022 * m.headTurn, 0.462 + 0.016 * m.headNod - 0.016 * bob);
  _paintFloorHalo(p, f, bob, v);
  _paintOuterAura(p, O, r, v, f.listening);
  const QRectF sphere = boxAt(O, 2 * r, 2 * r);
  const QPainterPath ball = ovalPath(sphere);
  fillPath(p, ball,
           radialIn(sphere, 0.3 * m.headTurn - 0.24, 0.3 * m.headNod - 0.32, 1.06,
                    stopsOf({0, 0.54, 1}, {kCoreLight, kCoreMid, kCoreEdge})));
  drawClipped(p, ball, [&](QPainter& g) {
    _paintAuroraPlasma(g, O, r, f, v);
    _paintThinkingMotes(g, O, r, f);
    _paintPlasmaEyes(g, O, r, f, m.eyeOpen());
    _paintVoiceEnergyArc(g, O, r, f);
    _paintGlassShell(g, O, sphere, f, r, v);
  });
}

void OrbPainter::_paintFloorHalo(QPainter& p, const AvatarFrame& f, double bob, double v) const {
  const double h = 0.5 + 0.5 * bob;
  const QPointF F(0.5 + 0.014 * model().headTurn, 0.912);
  const double e = 0.082 * (1 - 0.06 * h), w = 0.54 * (1 - 0.1 * h + 0.06 * v);
  const QRectF shadow = boxAt(F, 1.15 * w, 1.1 * e);
  fillOval(p, shadow, radialIn(shadow, 0, 0, 0.5, {{0.22, alpha(kCoreEdge, 0.36 - 0.1 * h)}, {1, argb(kClear)}}));
  const QRectF ring = boxAt(QPointF(F.x(), 0.908), 0.92 * w, 0.72 * e);
  QPen pen(linearIn(ring, 0, -1, 0, 1,
                    {{0, alpha(kRingTop, 0.45)},
                     {0.55, alpha(blend(kPeriwinkle, kCyan, 0.35 + 0.45 * v), 0.55 + 0.25 * f.listening)},
                     {1, alpha(kRingBottom, 0.65 + 0.25 * v)}}),
           f.compact ? 0.012 : 0.01);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  drawEllipseOnDevice(p, ring);
}

void OrbPainter::_paintOuterAura(QPainter& p, QPointF O, double r, double v, double listening) const {
  const double A = r + 0.105;
  const QRectF box = boxAt(O, 2 * A, 2 * A);
  fillOval(p, box,
           radialIn(box, 0, 0, 0.5,
                    {{0.72 * r / A, alpha(blend(kPeriwinkle, kCyan, 0.25 * listening + 0.35 * v),
                                          std::min(0.78, 0.34 + 0.32 * v + 0.14 * listening))},
                     {0.96 * r / A, alpha(kViolet, 0.14 + 0.12 * v)},
                     {1, argb(kClear)}}));
}

void OrbPainter::_paintAuroraPlasma(QPainter& p, QPointF O, double r, const AvatarFrame& f, double v) const {
  const AvatarModel& m = model();
  const QPointF par(0.24 * r * m.headTurn, 0.2 * r * m.headNod);
  const double g = 1 + 1.15 * f.speaking * m.mouthOpen + 0.65 * f.working + 0.55 * f.listening * m.pulse;
  const double u = 0.28 + 0.55 * f.thinking + 0.32 * f.working, t = m.clock;
  const int blobs = f.compact ? 4 : 6, ribbons = f.compact ? 2 : 3;
  for (int i = 0; i < blobs; ++i) {
    const Blob& bl = kBlobs[i];
    const double theta = bl.phase + t * bl.speed * g + t * u * (i % 2 == 0 ? 1 : -0.65);
    const double rho = r * bl.orbit * (1 + 0.2 * std::sin(0.75 * t + i));
    const QPointF c = O + par + QPointF(rho * std::cos(theta), rho * std::sin(theta * bl.vertical));
    const double br = r * bl.size * (0.92 + 0.16 * std::sin(0.8 * theta + i)) * (1 + 0.14 * v);
    const QRectF box = boxAt(c, 2 * br, 2 * br);
    fillOval(p, box,
             radialIn(box, 0, 0, 0.5,
                      {{0, alpha(bl.colour, std::min(0.95, 0.78 + 0.18 * v))}, {0.52, alpha(bl.colour, 0.22)},
                       {1, alpha(bl.colour, 0)}}));
  }
  for (int i = 0; i < ribbons; ++i) {
    const quint32* c = kRibbons[i];
    const double E = t * (0.85 + 0.35 * i) * g + 2.1 * i, w = 0.32 * r * std::sin(E);
    p.save();
    p.translate(O + 0.7 * par);
    p.rotate((0.45 * i - 0.35 + 0.35 * std::sin(E / 2) + 0.6 * m.headTilt) * 180 / kPi);
    QPainterPath ribbon(QPointF(-1.1 * r, 0.4 * w));
    ribbon.cubicTo(QPointF(-0.4 * r, -0.55 * r + w), QPointF(0.35 * r + 0.22 * r * std::cos(0.8 * E), 0.55 * r - w),
                   QPointF(1.1 * r, -0.35 * w));
    QPen pen(linearIn(boxAt(QPointF(0, 0), 2 * r, 2 * r), -1, 0, 1, 0,
                      {{0, alpha(c[0], 0)}, {0.3, alpha(c[1], 0.34 + 0.16 * v)}, {0.7, alpha(c[2], 0.42 + 0.18 * v)},
                       {1, alpha(c[3], 0)}}),
             (0.34 + 0.1 * v) * r);
    pen.setCapStyle(Qt::RoundCap);
    strokePath(p, ribbon, pen);
    p.restore();
  }
  const QPointF gc = O + 1.1 * par + QPointF(0.08 * r * std::cos(0.6 * t), 0.08 * r * std::sin(0.7 * t));
  const double gr = r * (0.52 + 0.24 * v);
  const QRectF glowBox = boxAt(gc, 2 * gr, 2 * gr);
  fillOval(p, glowBox,
           radialIn(glowBox, 0, 0, 0.5,
                    {{0, alpha(kNearWhite, 0.32 + 0.28 * v)}, {0.55, alpha(kCyan, 0.14 + 0.12 * v)}, {1, argb(kClear)}}));
}

void OrbPainter::_paintThinkingMotes(QPainter& p, QPointF O, double r, const AvatarFrame& f) const {
  const double T = f.thinking, t = model().clock;
  if (!(T > 0.01)) return;
  p.setPen(Qt::NoPen);
  if (!f.compact)
    for (int i = 0; i < 8; ++i) {
      const double fl = T * std::pow(std::max(0.0, std::sin(3.2 * t + 1.8 * i)), 3);
      if (fl < 0.04) continue;
      const double a = 2.35 * i + 0.45 * t, d = (0.24 + 0.56 * (0.37 * i - std::floor(0.37 * i))) * r;
      const double mr = 0.01 + 0.01 * fl;
      p.setBrush(alpha(kWhite, 0.85 * fl));
      drawEllipseOnDevice(p, O + d * QPointF(std::cos(a), std::sin(a)), mr, mr);
    }
  p.setBrush(alpha(kNearWhite, 0.09 * T * (0.5 + 0.5 * std::sin(4.2 * t))));
  drawEllipseOnDevice(p, O, r, r);
}

void OrbPainter::_paintPlasmaEyes(QPainter& p, QPointF O, double r, const AvatarFrame& f, double open) const {
  const AvatarModel& m = model();
  const double o = std::isfinite(open) ? std::clamp(open, 0.0, 1.0) : 1.0, L = f.listening;
  for (int k : {-1, 1}) {
    const double lon = 0.36 * m.headTurn + 0.22 * m.gazeX + 0.35 * k, c = std::clamp(std::cos(lon), 0.4, 1.0);
    const double lat = 0.28 * m.headNod + 0.2 * m.gazeY - 0.06 * m.perk - 0.08;
    const QPointF E(O.x() + std::sin(lon) * 0.86 * r * std::cos(lat), O.y() + std::sin(lat) * 0.86 * r);
    const double z = 1 + 0.15 * L + 0.04 * L * m.pulse;
    const double ew = 0.255 * r * z * c * (0.86 + 0.14 * c), eh = 0.335 * r * z * (0.9 + 0.1 * c);
    const QRectF eye = boxAt(E, ew, eh);
    const QRectF socket = grown(eye, 0.38 * ew);
    fillOval(p, socket,
             radialIn(socket, 0, 0, 0.5,
                      {{0.42, alpha(kCoreEdge, 0.44)}, {0.72, alpha(kCoreMid, 0.2)}, {1, argb(kClear)}}));
    const QRectF halo = grown(eye, 0.48 * ew);
    fillOval(p, halo,
             radialIn(halo, 0, 0, 0.5,
                      {{0.15, alpha(kCyan, (0.46 + 0.22 * L) * (0.25 + 0.75 * o))}, {1, argb(kClear)}}));
    if (f.detailed && o > 0.1) {
      const QRectF outline = grown(eye, 0.006);
      drawBlurred(p, 0.012, grown(outline, 0.01),
                  [&](QPainter& g) { fillPill(g, outline, ew / 2 + 0.006, alpha(kCyan, 0.42 * o)); });
    }
    fillPill(p, eye, ew / 2,
             radialIn(eye, 0.26 * m.gazeX - 0.14, 0.24 * m.gazeY - 0.18, 0.88,
                      stopsOf({0, 0.38, 0.76, 1}, {kWhite, kNearWhite, kCyan, kBlue})));
    if (!f.compact && o > 0.35)
      glow(p, {E.x() - 0.18 * ew + 0.003 * m.gazeX, E.y() - 0.24 * eh + 0.003 * m.gazeY}, 0.3 * ew, 0.2 * eh, kWhite, 1);
    paintScreenLids(p, eye, o, -0.22 * k * f.thinking, m.energy, kLids);
  }
}


void OrbPainter::_paintVoiceEnergyArc(QPainter& p, QPointF O, double r, const AvatarFrame& f) const {
  const AvatarModel& m = model();
  const double level = std::isfinite(m.mouthOpen) ? std::clamp(m.mouthOpen, 0.0, 1.0) : 0.0;
  const double lon = 0.34 * m.headTurn + 0.12 * m.gazeX, c = std::clamp(std::cos(lon), 0.55, 1.0);
  const double lat = 0.3 + 0.26 * m.headNod;
  const QPointF M(O.x() + std::sin(lon) * 0.86 * r * std::cos(lat), O.y() + 0.86 * r * std::sin(lat));
  const double hw = (0.2 + 0.08 * level) * r * c;
  if (!(level > 0.03)) {
    QPainterPath smile(QPointF(M.x() - hw, M.y() - 0.02 * r));
    smile.quadTo(QPointF(M.x(), M.y() + 0.055 * r), QPointF(M.x() + hw, M.y() - 0.02 * r));
    strokePath(p, smile, roundPen(alpha(kCyan, 0.38 + 0.25 * f.listening), f.compact ? 0.012 : 0.008));
    return;
  }
  const QRectF glowBox = boxAt(QPointF(M.x(), M.y() + 0.02 * r), 3 * hw, 0.36 * r);
  fillOval(p, glowBox,
           radialIn(glowBox, 0, 0, 0.5,
                    {{0, alpha(kPink, 0.42 * level)}, {0.55, alpha(kPeach, 0.2 * level)}, {1, argb(kClear)}}));
  QPainterPath wave;
  for (int j = 0; j <= 22; ++j) {
    const double u = j / 22.0, tau = kPi * u;
    const QPointF pt(M.x() - hw + 2 * hw * u,
                     M.y() + 0.055 * r * std::sin(tau) +
                         (0.025 + 0.095 * level) * r *
                             (0.65 * std::sin(4 * tau - 13.5 * m.clock) + 0.35 * std::cos(7 * tau + 8.5 * m.clock)) *
                             std::sin(tau));
    if (j == 0)
      wave.moveTo(pt);
    else
      wave.lineTo(pt);
  }
  const QRectF box = boxAt(QPointF(M.x(), M.y() + 0.03 * r), 2.2 * hw, 0.24 * r);
  const QPen outer = roundPen(Qt::white, f.compact ? 0.026 : 0.022);
  QPen glowPen(linearIn(box, -1, 0, 1, 0, stopsOf({0, 0.3, 0.5, 0.7, 1}, {kPeach, kPink, kWhite, kPink, kPeach})),
               outer.widthF(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (f.detailed)
    drawBlurred(p, 0.01, grown(wave.boundingRect(), 0.03), [&](QPainter& g) { strokePath(g, wave, glowPen); });
  else
    strokePath(p, wave, glowPen);
  strokePath(p, wave,
             QPen(linearIn(box, -1, 0, 1, 0, stopsOf({0, 0.5, 1}, {kPeach, kWhite, kPeach})),
                  f.compact ? 0.011 : 0.0085, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void OrbPainter::_paintGlassShell(QPainter& p, QPointF O, const QRectF& sphere, const AvatarFrame& f, double r,
                                  double v) const {
  fillOval(p, sphere,
           radialIn(sphere, 0, 0, 0.5,
                    {{0.64, argb(kClear)}, {0.84, alpha(kViolet, 0.24 + 0.1 * v)}, {0.96, alpha(kCyan, 0.44 + 0.16 * v)},
                     {1, alpha(kNearWhite, 0.36)}}));
  fillOval(p, sphere, radialIn(sphere, -0.28, -0.35, 1.15, {{0.76, argb(kClear)}, {1, alpha(kCoreEdge, 0.42)}}));
  if (!f.compact) {
    p.save();
    p.translate(O.x() + 0.38 * r, O.y() + 0.46 * r);
    p.rotate(-0.62 * 180 / kPi);
    const QRectF box = boxAt(QPointF(0, 0), 0.72 * r, 0.26 * r);
    fillOval(p, box,
             radialIn(box, 0, 0, 0.5,
                      {{0, alpha(kMint, 0.32 + 0.14 * v)}, {0.55, alpha(kCyan, 0.16)}, {1, argb(kClear)}}));
    p.restore();
  }
  p.save();
  p.translate(O.x() - 0.36 * r, O.y() - 0.48 * r);
  p.rotate(-0.62 * 180 / kPi);
  glow(p, {0, 0}, 0.68 * r, 0.26 * r, kWhite, 0.58);
  p.restore();
  if (f.compact) return;
  const QRectF arcBox = boxAt(O, 2 * 0.945 * r, 2 * 0.945 * r);
  QPainterPath arc;
  // Qt's angles turn counter-clockwise on screen.
  arc.arcMoveTo(arcBox, 0.86 * 180);
  arc.arcTo(arcBox, 0.86 * 180, -0.42 * 180);
  QPen pen(linearIn(sphere, -1, -1, 1, 1, {{0, alpha(kWhite, 0.52)}, {1, alpha(kNearWhite, 0.14)}}),
           f.detailed ? 0.008 : 0.01);
  pen.setCapStyle(Qt::RoundCap);
  strokePath(p, arc, pen);
}

}  // namespace avatar
