#include "avatar/cat_painter.h"

#include <cmath>
#include <numbers>

#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

struct CatStyle {
  quint32 lightest = 0xFFF0F4FC, light = 0xFFD6DFEE, mid = 0xFF9EAAC4, midDeep = 0xFF8190B0;
  quint32 shade = 0xFF566382, deep = 0xFF333D56, stripe = 0xFF5D6987;
  quint32 rimBottom = 0xFF4B5775, rimMid = 0xFFA9B6D1, rimTop = 0xFFF5F8FF;
  quint32 innerEar[3] = {0xFFC45B76, 0xFFF48DA6, 0xFFFFC4D2};
  quint32 pad = 0xFFF7F9FD, padMid = 0xFFDCE3F0;
  quint32 cavity = 0xFF3E1620, tongueLight = 0xFFFF7A8C, tongueDeep = 0xFFC93040;
  quint32 nose[3] = {0xFFFF9EB5, 0xFFE86485, 0xFFA83855};
  quint32 whisker = 0xD8F4F7FC;
  EyeColours eye{deep, 0xFFFFEA8A, 0xFFF09E18, 0xFFA85E04, light, mid, shade, 0xFF181D29,
                 0xFFF2F5FA, 0xFFF2F5FA, 0xFFC2CAD8, 0xFF3D4866};
  quint32 ruby[4] = {0xFFFF758F, 0xFFE63E62, 0xFF9E1C3B, 0xFF5C0B20};
  quint32 gold[3] = {0xFFFFF0A8, 0xFFF5BC2E, 0xFFA87008};
};
const CatStyle& catStyle() {
  static const CatStyle s;
  return s;
}

constexpr OutlineAnchor kHeadAnchors[] = {
    {0, 0.94, 0.178, 0.85, 1}, {0.242, 0.94, 0.242, 0.85, 1}, {0.326, 0.72, 0.376, 0.65},
    {0.415, 0.45, 0.562, 0.38}, {0, 0.45, 0.785, 0.38}};
constexpr OutlineControl kHeadFirst[] = {{0, 0.115}, {1, 0.052, 0.0384}, {2, 0.035, 0.077}, {3, 0, 0.125}};
constexpr OutlineControl kHeadSecond[] = {{1, -0.065, -0.048}, {2, -0.025, -0.055}, {3, 0, -0.105}, {4, 0.225}};

}  // namespace

QPainterPath CatPainter::_sculptedHeadPath(double dx, double dy, double perk) const {
  return symmetricOutline({kHeadAnchors, kHeadFirst, kHeadSecond}, 0.032 * model().headTurn, dx, dy, 0.01 * perk);
}

double CatPainter::earFlick(int k, double clock) {
  const double cycle = k < 0 ? 6.3 : 8.1, phase = k < 0 ? 0 : 2.2;
  if (!std::isfinite(clock)) return 0;
  double g = std::fmod(clock + phase, cycle);
  if (g < 0) g += cycle;
  g /= cycle;
  return g < 0.07 ? std::sin(kPi * g / 0.07) : 0;
}

void CatPainter::paintLayers(QPainter& p, const AvatarFrame& f) const {
  _paintEars(p, f);
  _paintPlushHead(p, _sculptedHeadPath(f.dx, f.dy, model().perk), f);
  _paintEyes(p, f);
  _paintMuzzleAndMouth(p, f);
  _paintRubyCollarAndBell(p, f);
}

void CatPainter::_paintEars(QPainter& p, const AvatarFrame& f) const {
  const CatStyle& st = catStyle();
  const AvatarModel& m = model();
  for (int k : {-1, 1}) {
    const double W = 1 + 0.035 * k * m.headTurn, o = 0.48 * f.dy;
    const auto X = [&](double q) { return 0.5 + q * k * W + 0.55 * f.dx; };
    const double flick = earFlick(k, m.clock);
    const QPointF E(X(0.225), 0.275 + o);
    p.save();
    rotateAbout(p, E,
                k * (0.05 * m.pulse + 0.09 * f.listening) - 0.24 * k * flick + 0.012 * std::sin(0.8 * m.clock + k) -
                    0.14 * m.headTilt);
    QPainterPath outer(QPointF(X(0.348), 0.335 + o));
    outer.cubicTo(QPointF(X(0.358), 0.225 + o), QPointF(X(0.305) + 0.03 * k, 0.137 + o), QPointF(X(0.305), 0.105 + o));
    outer.cubicTo(QPointF(X(0.305) - 0.028 * k, 0.093 + o), QPointF(X(0.178), 0.145 + o), QPointF(X(0.105), 0.228 + o));
    outer.closeSubpath();
    paintPlushRimFuzz(p, outer, st.rimBottom, E, f.detailed ? 48 : 28, st.rimMid, 0.009, f.compact, st.rimTop);
    fillPath(p, outer,
             linearIn(outer.boundingRect(), -0.35 * k, -1, 0.35 * k, 1,
                      {{0, argb(st.light)}, {0.34, argb(st.mid)}, {0.78, argb(st.shade)}, {1, argb(st.deep)}}));
    QPainterPath inner(QPointF(X(0.312), 0.315 + o));
    inner.cubicTo(QPointF(X(0.32), 0.235 + o), QPointF(X(0.285) + 0.018 * k, 0.17 + o), QPointF(X(0.285), 0.145 + o));
    inner.cubicTo(QPointF(X(0.285) - 0.018 * k, 0.14 + o), QPointF(X(0.19), 0.185 + o), QPointF(X(0.148), 0.258 + o));
    inner.closeSubpath();
    fillPath(p, inner,
             radialIn(inner.boundingRect(), 0.15 * k, 0.25, 1.05,
                      {{0, argb(st.innerEar[0])}, {0.56, argb(st.innerEar[1])}, {1, argb(st.innerEar[2])}}));
    if (!f.compact) {
      drawClipped(p, inner, [&](QPainter& g) {
        const QPointF T(X(0.165), 0.27 + o);
        const QPainterPath a = quadLoop(T, k, {-0.02, 0.015}, {{{0.048, -0.032}, {0.088, -0.008}}, {{0.045, 0.015}, {-0.01, 0.04}}});
        fillPath(g, a, linearIn(a.boundingRect(), -1, 0, 1, 0, {{0, argb(st.lightest)}, {1, alpha(st.light, 0.72)}}));
        const QPainterPath b =
            quadLoop(T, k, {-0.01, -0.015}, {{{0.038, -0.055}, {0.068, -0.038}}, {{0.025, -0.02}, {-0.01, 0.005}}});
        fillPath(g, b, alpha(st.lightest, 0.85));
      });
    }
    p.restore();
  }
}

void CatPainter::_paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const {
  const CatStyle& st = catStyle();
  const double dx = f.dx, dy = f.dy;
  const QPointF c(0.5 + 0.72 * dx, 0.49 + 0.6 * dy);
  paintPlushRimFuzz(p, head, st.rimBottom, c, f.detailed ? 148 : 88, st.rimMid, 0.0105, f.compact, st.rimTop);
  const QRectF box(QPointF(0.08, 0.17), QPointF(0.92, 0.79));
  fillPlushFur(p, head, box, dx, dy, {st.lightest, st.light, st.mid, st.midDeep, st.shade, st.deep});
  drawClipped(p, head, [&](QPainter& g) {
    glow(g, {0.48 + 0.92 * dx, 0.265 + 0.8 * dy}, 0.44, 0.19, st.lightest, 0.34);
    for (int k : {-1, 1}) glow(g, {0.5 + 0.165 * k + 0.95 * dx, 0.325 + 0.82 * dy}, 0.2, 0.11, st.lightest, 0.24);
    if (!f.compact) {
      for (int j : {-1, 0, 1}) {
        const double x = 0.5 + 0.068 * j + 0.96 * dx, t = 0.185 + 0.015 * std::abs(j) + 0.84 * dy;
        const double u = 0.295 + 0.008 * std::abs(j) + 0.84 * dy;
        QPainterPath stripe(QPointF(x + 0.008 * j, t));
        stripe.quadTo(QPointF(x + 0.003 * j, (t + u) / 2), QPointF(x - 0.005 * j, u));
        const QRectF sb(QPointF(x - 0.02, t), QPointF(x + 0.02, u));
        QPen pen(linearIn(sb, 0, -1, 0, 1,
                          {{0, alpha(st.stripe, 0.58)}, {0.62, alpha(st.stripe, 0.38)}, {1, argb(0x00FFFFFF)}}),
                 0.024);
        pen.setCapStyle(Qt::RoundCap);
        strokePath(g, stripe, pen);
      }
      for (int k : {-1, 1}) {
        for (int j : {0, 1}) {
          const double y = 0.525 + 0.065 * j + 0.45 * dy;
          const QPointF outer(0.5 + (0.415 - 0.015 * j) * k + 0.48 * dx, y);
          const QPointF inner(0.5 + (0.315 - 0.012 * j) * k + 0.56 * dx, y + 0.005);
          QPainterPath stripe(outer);
          stripe.quadTo(QPointF((outer.x() + inner.x()) / 2, y + 0.012), inner);
          const QRectF sb = QRectF(QPointF(outer.x(), y - 0.02), QPointF(inner.x(), y + 0.02)).normalized();
          // From the outer end (k) to the inner one (-k).
          QPen pen(linearIn(sb, k, 0, -k, 0, {{0, alpha(st.stripe, 0.54)}, {1, argb(0x00FFFFFF)}}), 0.022);
          pen.setCapStyle(Qt::RoundCap);
          strokePath(g, stripe, pen);
        }
      }
    }
    glow(g, {0.5 + 0.44 * dx, 0.79}, 0.78, 0.22, st.deep, 0.66);
    if (!f.compact) paintPlushFibres(g, c, st.shade, st.deep, f.detailed, 1.25, 0.9, st.rimTop, st.light);
    paintRimLine(g, head, box, 0.4, alpha(st.rimTop, 0.36), 0.48, alpha(st.deep, 0.42), f.detailed);
  });
}

void CatPainter::_paintEyes(QPainter& p, const AvatarFrame& f) const {
  const CatStyle& st = catStyle();
  const AvatarModel& m = model();
  const double open = std::clamp(m.eyeOpen() * (0.86 + 0.14 * f.listening), 0.0, 1.0);
  const double lid = std::clamp(m.energy + 0.14 * (1 - f.listening), 0.0, 1.0);
  for (int k : {-1, 1}) {
    const QPointF c(0.5 + 0.168 * k * (1 + 0.015 * k * m.headTurn) + 1.08 * f.dx, 0.43 + 0.9 * f.dy - 0.009 * m.perk);
    const double r = 0.088 * (1 + 0.06 * f.listening) * (1 + 0.036 * k * m.headTurn);
    StudioEye e = studioEye(boxAt(c, 2 * r, 2 * r), st.eye, m, f.compact);
    e.iris = 0.84;
    e.open = open;
    e.pupil = 0.56;
    e.slant = -k * (0.05 + 0.14 * f.thinking);
    e.lidWeight = lid;
    e.verticalSlit = true;
    paintStudioEye(p, e);
  }
}

void CatPainter::_paintMuzzleAndMouth(QPainter& p, const AvatarFrame& f) const {
  const CatStyle& st = catStyle();
  const QPointF M(0.5 + 1.28 * f.dx, 0.592 + 0.85 * f.dy);
  const double m = model().mouthOpen;
  glow(p, {M.x(), M.y() + 0.028}, 0.34, 0.15, st.deep, 0.32);
  for (int k : {-1, 1}) {
    const QRectF pad = boxAt(QPointF(M.x() + 0.066 * k, M.y() + 0.01), 0.168, 0.128);
    fillOval(p, pad, radialIn(pad, -0.15 * k, -0.35, 0.96, {{0, argb(st.pad)}, {0.72, argb(st.padMid)}, {1, argb(st.light)}}));
  }
  if (m > 0.03) {
    const double h = 0.068 + 0.042 * m, e = 0.016 + 0.088 * m, y0 = M.y() + 0.05;
    OpenMouth mouth;
    mouth.corners = {M.x(), y0};
    mouth.halfWidth = h;
    mouth.upperDip = 0.012;
    mouth.lowerDip = 0.022 + 1.48 * e;
    mouth.lip = alpha(st.pad, 0.55);
    mouth.cavity = argb(st.cavity);
    mouth.tongue = !f.compact && m > 0.22;
    mouth.tongueBox = boxAt(QPointF(M.x(), y0 + 0.02 + 1.05 * e), 1.32 * h, 0.062);
    mouth.tongueLight = argb(st.tongueLight);
    mouth.tongueDeep = argb(st.tongueDeep);
    mouth.line = alpha(st.deep, 0.72);
    paintOpenMouth(p, mouth);
  } else {
    QPainterPath mouth(QPointF(M.x(), M.y() + 0.012));
    mouth.lineTo(M.x(), M.y() + 0.042);
    mouth.moveTo(M.x() - 0.072, M.y() + 0.048);
    mouth.quadTo(QPointF(M.x() - 0.034, M.y() + 0.07), QPointF(M.x(), M.y() + 0.042));
    mouth.quadTo(QPointF(M.x() + 0.034, M.y() + 0.07), QPointF(M.x() + 0.072, M.y() + 0.048));
    strokePath(p, mouth, roundPen(alpha(st.deep, 0.72), f.compact ? 0.014 : 0.011));
  }
  const double n = M.y() - 0.02;
  QPainterPath nose(QPointF(M.x(), n - 0.016));
  nose.cubicTo(QPointF(M.x() - 0.028, n - 0.032), QPointF(M.x() - 0.052, n - 0.012), QPointF(M.x() - 0.042, n + 0.01));
  nose.cubicTo(QPointF(M.x() - 0.032, n + 0.03), QPointF(M.x() - 0.012, n + 0.036), QPointF(M.x(), n + 0.04));
  nose.cubicTo(QPointF(M.x() + 0.012, n + 0.036), QPointF(M.x() + 0.032, n + 0.03), QPointF(M.x() + 0.042, n + 0.01));
  nose.cubicTo(QPointF(M.x() + 0.052, n - 0.012), QPointF(M.x() + 0.028, n - 0.032), QPointF(M.x(), n - 0.016));
  nose.closeSubpath();
  fillPath(p, nose.translated(0, 0.005), alpha(st.deep, 0.28));
  fillPath(p, nose,
           radialIn(boxAt(QPointF(M.x(), n + 0.006), 0.096, 0.072), -0.25, -0.35, 0.95,
                    {{0, argb(st.nose[0])}, {0.56, argb(st.nose[1])}, {1, argb(st.nose[2])}}));
  if (f.compact) return;
  glow(p, {M.x() - 0.014, n - 0.004}, 0.034, 0.018, 0xFFFFFFFF, 0.34);
  _paintWhiskers(p, M);
}

void CatPainter::_paintWhiskers(QPainter& p, QPointF M) const {
  const CatStyle& st = catStyle();
  const double clock = model().clock;
  for (int k : {-1, 1}) {
    for (int j = 0; j < 3; ++j) {
      const QPointF root(M.x() + k * (j == 1 ? 0.1 : 0.088), M.y() - 0.006 + 0.02 * j);
      p.setPen(Qt::NoPen);
      p.setBrush(alpha(st.shade, 0.38));
      drawEllipseOnDevice(p, root, 0.005, 0.005);
      const QPointF tip(M.x() + k * (0.31 - 0.018 * j),
                        M.y() - 0.022 + 0.034 * j + 0.005 * std::sin(1.4 * clock + 0.9 * j + k));
      QPainterPath whisker(root);
      whisker.quadTo(QPointF((root.x() + tip.x()) / 2, root.y() - 0.01 + 0.006 * j), tip);
      strokePath(p, whisker, roundPen(argb(st.whisker), 0.0072));
    }
  }
}

void CatPainter::_paintRubyCollarAndBell(QPainter& p, const AvatarFrame& f) const {
  const CatStyle& st = catStyle();
  const AvatarModel& m = model();
  const QPointF K(0.5 + 0.5 * f.dx, 0.802 + 0.36 * f.dy + 0.01 * f.speaking * m.mouthOpen);
  p.save();
  rotateAbout(p, K, -0.25 * m.headTilt);
  paintCastShadows(p, K, {-0.014, 0.44, 0.11, 0.38, 0.32}, {0.044, 0.42, 0.11, 0.28, 0.28});
  const double kx = K.x(), ky = K.y();
  QPainterPath band(QPointF(kx - 0.22, ky - 0.036));
  band.quadTo(QPointF(kx, ky + 0.022), QPointF(kx + 0.22, ky - 0.036));
  band.cubicTo(QPointF(kx + 0.232, ky - 0.018), QPointF(kx + 0.224, ky + 0.014), QPointF(kx + 0.205, ky + 0.022));
  band.quadTo(QPointF(kx, ky + 0.078), QPointF(kx - 0.205, ky + 0.022));
  band.cubicTo(QPointF(kx - 0.224, ky + 0.014), QPointF(kx - 0.232, ky - 0.018), QPointF(kx - 0.22, ky - 0.036));
  band.closeSubpath();
  fillPath(p, band,
           linearIn(boxAt(QPointF(kx, ky + 0.015), 0.46, 0.11), 0, -1, 0, 1,
                    {{0, argb(st.ruby[0])}, {0.3, argb(st.ruby[1])}, {0.72, argb(st.ruby[2])}, {1, argb(st.ruby[3])}}));
  if (!f.compact)
    drawClipped(p, band, [&](QPainter& g) {
      QPainterPath sheen(QPointF(kx - 0.19, ky - 0.018));
      sheen.quadTo(QPointF(kx, ky + 0.034), QPointF(kx + 0.19, ky - 0.018));
      strokePath(g, sheen, roundPen(alpha(st.ruby[0], 0.42), 0.012));
    });
  p.setPen(QPen(argb(st.gold[1]), 0.007));
  p.setBrush(Qt::NoBrush);
  drawEllipseOnDevice(p, QPointF(kx, ky + 0.034), 0.013, 0.013);
  const QPointF G(kx + 0.011 * std::sin(1.9 * m.clock) - 0.42 * m.headTilt - 0.016 * m.headTurn +
                      0.008 * f.speaking * m.mouthOpen * std::sin(12 * m.clock),
                  ky + 0.064);
  const QRectF shadow = boxAt(G + QPointF(0, 0.008), 0.09225, 0.08815);
  fillOval(p, shadow, radialIn(shadow, 0, 0, 0.5, {{0, alpha(0xFF000000, 0.4)}, {1, argb(0x00FFFFFF)}}));
  const QRectF bell = boxAt(G, 0.082, 0.082);
  fillOval(p, bell,
           radialIn(bell, -0.32, -0.38, 0.96,
                    {{0, argb(0xFFFFFFFF)}, {0.22, argb(st.gold[0])}, {0.62, argb(st.gold[1])}, {1, argb(st.gold[2])}}));
  drawClipped(p, ovalPath(bell), [&](QPainter& g) {
    g.setPen(QPen(alpha(st.gold[2], 0.55), 0.006));
    drawLineOnDevice(g, QPointF(G.x() - 0.041, G.y() + 0.004), QPointF(G.x() + 0.041, G.y() + 0.004));
    if (!f.compact) {
      g.setPen(QPen(alpha(st.gold[0], 0.72), 0.004));
      drawLineOnDevice(g, QPointF(G.x() - 0.041, G.y() - 0.001), QPointF(G.x() + 0.041, G.y() - 0.001));
    }
  });
  p.setPen(Qt::NoPen);
  p.setBrush(argb(st.ruby[3]));
  drawEllipseOnDevice(p, G + QPointF(0, 0.013), 0.009, 0.009);
  p.setPen(roundPen(argb(st.ruby[3]), 0.0065));
  drawLineOnDevice(p, G + QPointF(0, 0.014), G + QPointF(0, 0.036));
  if (f.detailed) glow(p, G + QPointF(-0.013, -0.015), 0.024, 0.014, 0xFFFFFFFF, 0.58);
  p.restore();
}

}  // namespace avatar
