#include "avatar/avatar_shared.h"

#include <QMutex>
#include <QPaintEngine>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>
#include <typeinfo>

#include "avatar/aside_thread.h"
#include "avatar/avatar_canvas.h"

namespace avatar {

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Fills `lines` with the segments of `floats`.
void toLines(const std::vector<float>& floats, std::vector<QLineF>& lines) {
  lines.clear();
  for (std::size_t i = 0; i + 3 < floats.size(); i += 4)
    lines.emplace_back(floats[i], floats[i + 1], floats[i + 2], floats[i + 3]);
}

void drawSegments(QPainter& p, const std::vector<QLineF>& lines, const QColor& c, double width) {
  if (lines.empty()) return;
  p.setPen(roundPen(c, width));
  drawLinesOnDevice(p, lines.data(), int(lines.size()));
}

// Rim strands: 256 segments per band, written afresh by every call.
constexpr std::size_t kRimFloats = 1024;
std::array<float, kRimFloats> _rimScratchTop, _rimScratchMid, _rimScratchBot;

}  // namespace

// ---- Painter contract ------------------------------------------------------------------

AvatarFrame AvatarPainter::frameAt(double side) const {
  AvatarFrame f;
  f.side = side;
  f.compact = side < 48;
  f.detailed = side >= 96;
  f.listening = _model.weight(AvatarMood::listening);
  f.thinking = _model.weight(AvatarMood::thinking);
  f.speaking = _model.weight(AvatarMood::speaking);
  f.working = _model.weight(AvatarMood::working);
  f.dx = 0.036 * _model.headTurn;
  f.dy = 0.024 * _model.headNod;
  return f;
}

void AvatarPainter::paint(QPainter& p, QSizeF size) const {
  const double side = std::min(size.width(), size.height());
  if (!(side > 0) || !std::isfinite(side)) return;
  if (_paintAside(p, side)) return;
  _paintFrame(p, side);
}

void AvatarPainter::_paintFrame(QPainter& p, double side) const {
  // The shared caches and scratch of the drawing are used by one frame at a time.
  static QMutex frames;
  QMutexLocker lock(&frames);
  const AvatarModel& m = _model;
  const AvatarFrame f = frameAt(side);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side, side);
  avatarRings(p, 1 / side, f.listening, f.working, m.wallClock, m.pulse);
  paintBody(p, f);
  if (f.thinking > 0.01) avatarDots(p, f.thinking, m.clock);
  if (f.working > 0.01 && !f.compact) avatarGear(p, f.working, m.wallClock);
  p.restore();
}

bool AvatarPainter::_paintAside(QPainter& p, double side) const {
  // Qt's raster engine hands every fill of more than a few rows of spans to the
  // global thread pool in parts and waits for them, unless it runs on one of the
  // pool's threads: a frame makes hundreds of such hand-offs, half its time. The
  // frame is drawn on a pool thread into a picture in one hand-off instead.
  if (QThreadPool::globalInstance()->contains(QThread::currentThread())) return false;
  QPaintEngine* engine = p.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || !p.device()) return false;
  if (p.opacity() < 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
  const QTransform t = p.combinedTransform();
  if (t.type() > QTransform::TxScale) return false;
  // The combined transform maps to device pixels: it holds the device's pixel ratio.
  const qreal dpr = std::max<qreal>(1, p.device()->devicePixelRatioF());
  const QTransform& toDevice = t;
  // The mood rings reach a little past the square.
  const double margin = 0.08 * side;
  QRect device = toDevice.mapRect(QRectF(-margin, -margin, side + 2 * margin, side + 2 * margin)).toAlignedRect();
  device &= QRect(0, 0, int(p.device()->width() * dpr), int(p.device()->height() * dpr));
  if (device.isEmpty() || qint64(device.width()) * device.height() > 2048LL * 2048LL) return false;
  if (_aside.size() != device.size()) _aside = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
  if (_aside.isNull()) return false;
  const QPainter::RenderHints hints = p.renderHints();
  const bool drawn = runAside([&] {
    _aside.fill(Qt::transparent);
    QPainter q(&_aside);
    q.setRenderHints(hints);
    q.setTransform(toDevice * QTransform::fromTranslate(-device.x(), -device.y()));
    _paintFrame(q, side);
  });
  // A full pool would keep the frame waiting: it is drawn here.
  if (!drawn) return false;
  p.save();
  p.resetTransform();
  p.drawImage(QRectF(QPointF(device.topLeft()) / dpr, QSizeF(device.size()) / dpr), _aside);
  p.restore();
  return true;
}

void AvatarPainter::paintBody(QPainter& p, const AvatarFrame& f) const {
  const AvatarModel& m = _model;
  const double b = 0.5 - 0.5 * std::cos(2 * kPi * m.clock / 3.4);
  const double sm = f.speaking * m.mouthOpen;
  p.save();
  p.translate(0.5, 0.9);
  p.rotate(m.headTilt * 180 / kPi);
  p.scale((1 + 0.018 * b - 0.012 * sm) * 0.94, (1 + 0.026 * b + 0.016 * sm) * 0.94);
  p.translate(-0.5, -0.9);
  avatarShadow(p, 0.56, 0.925);
  paintLayers(p, f);
  p.restore();
}

bool AvatarPainter::shouldRepaint(const AvatarPainter& old) const {
  if (&old._model != &_model || typeid(old) != typeid(*this)) return true;
  return old._repaint != _repaint;
}

// ---- Mood overlays -----------------------------------------------------------------------

void avatarRings(QPainter& p, double px, double listening, double working, double wallClock, double pulse) {
  pulse = clamp01(pulse);
  if (!std::isfinite(px) || !std::isfinite(wallClock)) return;
  const QPointF c(0.5, 0.5);
  if (listening > 0.01) {
    const double k = listening * (0.25 + 0.6 * pulse);
    const double r = 0.47 + 0.02 * pulse;
    const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const QPen glowPen(alpha(0xFF4CD18A, 0.65 * k), std::max(0.04, 2 * px));
    const auto drawGlow = [&](QPainter& q) {
      q.setPen(glowPen);
      q.setBrush(Qt::NoBrush);
      drawEllipseOnDevice(q, circle);
    };
    if (px <= 1.0 / 96)
      drawBlurred(p, 0.024, circle.adjusted(-0.05, -0.05, 0.05, 0.05), drawGlow);
    else
      drawGlow(p);
    p.setPen(QPen(alpha(0xFF4CD18A, clamp01(k)), std::max(0.018, 1.5 * px)));
    p.setBrush(Qt::NoBrush);
    drawEllipseOnDevice(p, circle);
  }
  if (working > 0.01) {
    const QRectF box(0.03, 0.03, 0.94, 0.94);
    const double a0 = 2.6 * wallClock;
    QPen pen(sweepAt(c, a0, 1.6 * kPi, {{0, argb(0x00FFB000)}, {1, alpha(0xFFFFB000, working)}}),
             std::max(0.03, 2 * px));
    pen.setCapStyle(Qt::RoundCap);
    QPainterPath arc;
    const double startDeg = -std::fmod(a0, 2 * kPi) * 180 / kPi;
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, -288);
    strokePath(p, arc, pen);
  }
}

void avatarShadow(QPainter& p, double w, double y) {
  const QRectF box = boxAt(QPointF(0.5, y), 1.12 * w, 0.088);
  fillOval(p, box, radialIn(box, 0, 0, 0.5, {{0.25, argb(0x3D000000)}, {1, argb(0x00000000)}}));
}

void avatarDots(QPainter& p, double thinking, double clock) {
  if (!(thinking > 0.01) || !std::isfinite(clock)) return;
  for (int i = 0; i < 3; ++i) {
    double phase = std::fmod(1.6 * clock - 0.22 * i, 1.0);
    if (phase < 0) phase += 1;
    const double u = std::max(0.0, std::sin(2 * kPi * phase));
    const QPointF centre(0.38 + 0.12 * i, 0.058 - 0.012 * u);
    const double r = 0.03 + 0.011 * u;
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(0xFF000000, 0.18 * thinking));
    const double sr = 1.08 * r;
    drawEllipseOnDevice(p, QRectF(centre.x() - sr, centre.y() + 0.005 - sr, 2 * sr, 2 * sr));
    const QColor rest = argb(0xFF9AA8BD), up = argb(0xFF5B7BA8);
    QColor end = QColor::fromRgbF(float(rest.redF() + (up.redF() - rest.redF()) * u),
                                  float(rest.greenF() + (up.greenF() - rest.greenF()) * u),
                                  float(rest.blueF() + (up.blueF() - rest.blueF()) * u), float(clamp01(thinking)));
    const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    fillOval(p, box, radialIn(box, -0.35, -0.4, 0.5, {{0, alpha(0xFFFFFFFF, 0.95 * thinking)}, {1, end}}));
  }
}

void avatarGear(QPainter& p, double working, double wallClock) {
  if (!(working > 0.01) || !std::isfinite(wallClock)) return;
  p.save();
  p.translate(0.86, 0.84);
  p.scale(std::min(working, 1.0), std::min(working, 1.0));
  p.rotate(std::fmod(2.2 * wallClock, 2 * kPi) * 180 / kPi);
  QPainterPath gear;
  for (int i = 0; i < 16; ++i) {
    const double c = i % 2 == 0 ? 0.085 : 0.062;
    const double a = i * kPi / 8, b = a + kPi / 16;
    const QPointF first(c * std::cos(a), c * std::sin(a));
    if (i == 0)
      gear.moveTo(first);
    else
      gear.lineTo(first);
    gear.lineTo(c * std::cos(b), c * std::sin(b));
  }
  gear.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(linearIn(QRectF(-0.09, -0.09, 0.18, 0.18), -1, -1, 1, 1, {{0, argb(0xFFFFD25A)}, {1, argb(0xFFE08A00)}}));
  drawPathOnDevice(p, gear);
  p.setBrush(argb(0xFFFFF4D0));
  drawEllipseOnDevice(p, QRectF(-0.03, -0.03, 0.06, 0.06));
  p.restore();
}

// ---- Plush materials ---------------------------------------------------------------------

PlushFlock PlushFlock::build(int columns, int rows, bool specks) {
  PlushFlock f;
  AvatarRandom random(std::uint64_t(columns + 22077));
  auto r = [&random] { return random.next(); };
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      const double x = (j + 0.12 + 0.76 * r()) / columns - 0.5;
      const double y = (i + 0.12 + 0.76 * r()) / rows - 0.5;
      if (x * x + y * y > 0.35) continue;
      const double t = 0.45 * std::atan2(y, x) - kPi / 4 + 1.65 * (r() - 0.5);
      const double h = 0.0058 + 0.0068 * r();
      const double w = std::clamp(1 - 1.55 * std::hypot(x + 0.12, y + 0.24), 0.0, 1.0);
      const float seg[4] = {float(x - std::cos(t) * h / 2), float(y - std::sin(t) * h / 2),
                            float(x + std::cos(t) * h / 2), float(y + std::sin(t) * h / 2)};
      const double c = r();
      std::vector<float>& list = c < 0.06 + 0.36 * w ? f.highlight
                                 : c < 0.56          ? f.mid
                                 : y > 0.08 && c > 0.68 ? f.deepShade
                                                        : f.shade;
      list.insert(list.end(), seg, seg + 4);
      if (specks && (i + j) % 2 == 0) {
        const double sx = x + 0.007 * (r() - 0.5);
        const double sy = y + 0.007 * (r() - 0.5);
        f.specks.push_back(float(sx));
        f.specks.push_back(float(sy));
      }
    }
  }
  toLines(f.highlight, f.highlightLines);
  toLines(f.mid, f.midLines);
  toLines(f.shade, f.shadeLines);
  toLines(f.deepShade, f.deepShadeLines);
  for (std::size_t i = 0; i + 1 < f.specks.size(); i += 2) f.speckPoints.emplace_back(f.specks[i], f.specks[i + 1]);
  return f;
}

const PlushFlock& PlushFlock::compact() {
  static const PlushFlock f = build(26, 24, false);
  return f;
}

const PlushFlock& PlushFlock::hero() {
  static const PlushFlock f = build(48, 44, true);
  return f;
}

namespace {

struct FlockKey {
  bool hero;
  quint32 shade, deepShade, mid, highlight;
  double strength;
  int pixels;  // side of the flock's square on the device
  bool operator==(const FlockKey&) const = default;
};

// The fibres of one flock in one set of colours, drawn once at a pixel size.
QImage flockImage(const PlushFlock& flock, const FlockKey& key) {
  const int side = key.pixels + 4;
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter g(&img);
  g.setRenderHint(QPainter::Antialiasing);
  g.translate(side / 2.0, side / 2.0);
  g.scale(key.pixels, key.pixels);
  const double q = key.hero ? 0.0052 : 0.0068, a = key.strength;
  drawSegments(g, flock.shadeLines, alpha(key.shade, 0.3 * a), 1.1 * q);
  drawSegments(g, flock.deepShadeLines, alpha(key.deepShade, 0.36 * a), 1.15 * q);
  drawSegments(g, flock.midLines, alpha(key.mid, 0.3 * a), q);
  drawSegments(g, flock.highlightLines, alpha(key.highlight, 0.46 * a), 0.95 * q);
  if (key.hero && !flock.speckPoints.empty()) {
    g.setPen(roundPen(alpha(key.highlight, 0.24 * a), 0.0042));
    g.drawPoints(flock.speckPoints.data(), int(flock.speckPoints.size()));
  }
  return img;
}

// Rendered flocks by key; painting happens on the UI thread only.
const QImage& cachedFlock(const PlushFlock& flock, const FlockKey& key) {
  static std::vector<std::pair<FlockKey, QImage>> cache;
  for (const auto& [k, img] : cache)
    if (k == key) return img;
  if (cache.size() >= 12) cache.erase(cache.begin());
  cache.emplace_back(key, flockImage(flock, key));
  return cache.back().second;
}

// Largest flock square rendered; bigger ones are drawn stroke by stroke.
constexpr int kMaxFlockPixels = 1024;

}  // namespace

void paintPlushFibres(QPainter& p, QPointF c, quint32 shade, quint32 deepShade, bool detailed, double strength,
                      double scale, quint32 highlight, quint32 mid) {
  const PlushFlock& flock = detailed ? PlushFlock::hero() : PlushFlock::compact();
  if (!std::isfinite(scale) || !std::isfinite(strength) || !std::isfinite(c.x()) || !std::isfinite(c.y())) return;
  p.save();
  p.translate(c);
  p.scale(scale, scale);
  // The combined transform maps to device pixels, the device's pixel ratio included.
  const double pixels = std::sqrt(std::abs(p.combinedTransform().determinant()));
  const FlockKey key{detailed, shade, deepShade, mid, highlight, strength, int(std::ceil(pixels))};
  const bool raster = p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster;
  if (raster && key.pixels > 0 && key.pixels <= kMaxFlockPixels) {
    const QImage& img = cachedFlock(flock, key);
    const double unit = 1.0 / key.pixels;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(-img.width() * unit / 2, -img.height() * unit / 2, img.width() * unit, img.height() * unit), img);
  } else {
    const double q = detailed ? 0.0052 : 0.0068, a = strength;
    drawSegments(p, flock.shadeLines, alpha(shade, 0.3 * a), 1.1 * q);
    drawSegments(p, flock.deepShadeLines, alpha(deepShade, 0.36 * a), 1.15 * q);
    drawSegments(p, flock.midLines, alpha(mid, 0.3 * a), q);
    drawSegments(p, flock.highlightLines, alpha(highlight, 0.46 * a), 0.95 * q);
  }
  p.restore();
}

void paintPlushSurface(QPainter& p, const QPainterPath& outline, QPointF c, quint32 shade, quint32 deepShade,
                       bool detailed, double strength, double scale, quint32 highlight, quint32 mid, bool compact) {
  if (compact) return;
  drawClipped(p, outline, [&](QPainter& g) {
    paintPlushFibres(g, c, shade, deepShade, detailed, strength, scale, highlight, mid);
  });
}

void paintPlushRimFuzz(QPainter& p, const QPainterPath& outline, quint32 bottom, QPointF c, int strands,
                       quint32 middle, double length, bool compact, quint32 top) {
  if (compact || strands <= 0) return;
  const int n = std::min(strands, 240);
  std::size_t kT = 0, kM = 0, kB = 0;
  const double cy = c.y();
  for (const Contour& contour : contoursOf(outline)) {
    const double lc = contour.length();
    if (!(lc > 0.01)) continue;
    for (int l = 0; l < n; ++l) {
      const double ja = double((131 * l + 43) % 89) / 89, jd = double((73 * l + 19) % 97) / 97;
      const double d = std::clamp(lc / n * (l + 0.7 * jd), 0.0, lc);
      QPointF pt, tan;
      if (!contour.at(d, pt, tan)) continue;
      QPointF normal(-tan.y(), tan.x());
      if (QPointF::dotProduct(normal, pt - c) < 0) normal = -normal;
      const double turn = 0.55 * (ja - 0.5);
      const QPointF dir(normal.x() * std::cos(turn) - normal.y() * std::sin(turn),
                        normal.x() * std::sin(turn) + normal.y() * std::cos(turn));
      const double f = (0.55 + 0.75 * jd) * length;
      const QPointF a = pt - 0.35 * f * dir, b = pt + f * dir;
      const double band = std::clamp((pt.y() - (cy - 0.32)) / 0.62, 0.0, 1.0);
      int table = band < 0.36 ? 0 : band < 0.72 ? 1 : 2;
      if (table == 0 && kT + 4 > kRimFloats) table = 1;
      if (table == 1 && kM + 4 > kRimFloats) table = 2;
      if (table == 2 && kB + 4 > kRimFloats) continue;
      float* dst = table == 0 ? &_rimScratchTop[kT] : table == 1 ? &_rimScratchMid[kM] : &_rimScratchBot[kB];
      (table == 0 ? kT : table == 1 ? kM : kB) += 4;
      dst[0] = float(a.x());
      dst[1] = float(a.y());
      dst[2] = float(b.x());
      dst[3] = float(b.y());
    }
  }
  static std::vector<QLineF> lines;
  const auto draw = [&p](const std::array<float, kRimFloats>& table, std::size_t used, quint32 colour) {
    if (!used) return;
    lines.clear();
    for (std::size_t i = 0; i + 3 < used; i += 4) lines.emplace_back(table[i], table[i + 1], table[i + 2], table[i + 3]);
    drawSegments(p, lines, alpha(colour, 0.58), 0.0056);
  };
  draw(_rimScratchTop, kT, top);
  draw(_rimScratchMid, kM, middle);
  draw(_rimScratchBot, kB, bottom);
}

void paintPlushEyelids(QPainter& p, const QRectF& eye, quint32 lash, quint32 darkLid, quint32 lightLid,
                       quint32 midLid, double open, double slant, double weight) {
  const double o = clamp01(open);
  const double e = std::isfinite(weight) ? weight : 0;
  const double u = 0.88 * (1 - o), v = 0.22 * (1 - o) + 0.24 * e;
  if (u <= 0.01 && v <= 0.01) return;
  const double W = eye.width(), H = eye.height(), cx = eye.center().x();
  const double s = std::isfinite(slant) ? slant : 0;
  const double grow = 0.03 * W;
  drawClipped(p, ovalPath(eye.adjusted(-grow, -grow, grow, grow)), [&](QPainter& g) {
    const double xL = cx - 0.54 * W, xR = cx + 0.54 * W, gap = 0.216 * H;
    if (u > 0.01) {
      const double y0 = eye.top() + u * H, t = 0.22 * s * H, yc = y0 - 0.16 * (1 - u) * H;
      g.setPen(Qt::NoPen);
      if (o > 0.06) {
        const double sh = 0.0864 * H;
        QPainterPath cast;
        cast.moveTo(xL, eye.top() - 0.162 * H);
        cast.lineTo(xR, eye.top() - 0.162 * H);
        cast.lineTo(xR, y0 + t + sh);
        cast.quadTo(cx, yc + sh, xL, y0 - t + sh);
        cast.closeSubpath();
        g.setBrush(alpha(0xFF070809, 0.16));
        drawPathOnDevice(g, cast);
      }
      QPainterPath lid;
      lid.moveTo(xL, eye.top() - gap);
      lid.lineTo(xR, eye.top() - gap);
      lid.lineTo(xR, y0 + t);
      lid.quadTo(cx, yc, xL, y0 - t);
      lid.closeSubpath();
      g.setBrush(linearIn(eye, 0, -1, 0, 1, {{0, argb(lightLid)}, {0.68, argb(midLid)}, {1, argb(darkLid)}}));
      drawPathOnDevice(g, lid);
      QPainterPath edge;
      edge.moveTo(xL, y0 - t);
      edge.quadTo(cx, yc, xR, y0 + t);
      strokePath(g, edge, roundPen(alpha(lash, 0.55), 0.045 * H));
    }
    if (v > 0.01) {
      const double yv = eye.bottom() - v * H + 0.04 * H;
      QPainterPath lower;
      lower.moveTo(xL, eye.bottom() + gap);
      lower.lineTo(xR, eye.bottom() + gap);
      lower.lineTo(xR, yv);
      lower.quadTo(cx, eye.bottom() - v * H - 0.1 * H, xL, yv);
      lower.closeSubpath();
      g.setPen(Qt::NoPen);
      g.setBrush(linearIn(eye, 0, -1, 0, 1, {{0, argb(midLid)}, {1, argb(darkLid)}}));
      drawPathOnDevice(g, lower);
    }
  });
}

void paintStudioEye(QPainter& p, const StudioEye& e) {
  const QRectF& R = e.box;
  const double rx = R.width() / 2, ry = R.height() / 2;
  const QPointF c = R.center();
  const double gx = std::isfinite(e.gazeX) ? e.gazeX : 0, gy = std::isfinite(e.gazeY) ? e.gazeY : 0;
  paintEyeSocket(p, R, e.socket, 0.7, 0.36);
  fillOval(p, R,
           radialIn(R, -0.22, -0.3, 0.96, {{0, argb(e.ballCentre)}, {0.74, argb(e.ballMid)}, {1, argb(e.ballEdge)}}));
  drawClipped(p, ovalPath(R), [&](QPainter& g) {
    const QPointF look(c.x() + 0.34 * rx * gx, c.y() + 0.3 * ry * gy);
    double hx = 0, hy = 0;
    if (e.iris > e.pupil) {
      hx = e.iris * rx;
      hy = e.iris * ry;
      const QRectF iris = boxAt(look, 2 * hx, 2 * hy);
      fillOval(g, iris,
               radialIn(iris, 0.18 + 0.15 * gx, 0.28 + 0.15 * gy, 0.95,
                        {{0, argb(e.irisCentre)}, {0.62, argb(e.irisMid)}, {1, argb(e.irisRim)}}));
    }
    const double pw = e.pupil * rx * (e.verticalSlit ? 0.64 : 1), ph = 1.02 * e.pupil * ry;
    const QRectF pupil = boxAt(look, 2 * pw, 2 * ph);
    fillOval(g, pupil,
             radialIn(pupil, -0.35, -0.42, 0.92,
                      {{0, argb(e.pupilLight)}, {0.36, argb(e.pupilEdge)}, {1, argb(e.outerPupil)}}));
    if (!e.compact) {
      if (!(e.iris > e.pupil)) {
        hx = pw;
        hy = ph;
      }
      const QPointF at(look.x() - 0.28 * hx + 0.003 * gx, look.y() - 0.32 * hy + 0.003 * gy);
      glow(g, at, 0.6 * hx, 0.4 * hy, 0xFFFFFFFF, 0.22);
    }
    g.setPen(QPen(alpha(e.socket, 0.44), 0.11 * rx));
    g.setBrush(Qt::NoBrush);
    drawEllipseOnDevice(g, R);
  });
  paintPlushEyelids(p, R, e.lash, e.darkLid, e.lightLid, e.midLid, e.open, e.slant, e.lidWeight);
}

void fillPlushFur(QPainter& p, const QPainterPath& head, const QRectF& box, double dx, double dy,
                  const std::array<quint32, 6>& colours, double spotY, double second, double radius) {
  const double at[6] = {0, second, 0.5, 0.72, 0.9, 1};
  Stops stops;
  for (int i = 0; i < 6; ++i) stops.emplace_back(at[i], argb(colours[i]));
  fillPath(p, head, radialIn(box, 1.8 * dx - 0.24, 1.8 * dy + spotY, radius, stops));
}

QPainterPath symmetricOutline(const OutlineShape& shape, double spread, double dx, double dy, double P) {
  const auto& A = shape.anchors;
  const std::size_t n = std::min({shape.first.size(), shape.second.size(), A.empty() ? 0 : A.size() - 1});
  if (A.empty()) return {};
  const auto half = [&](int k) {
    const double s = 1 + k * spread;
    std::vector<QPointF> a;
    for (const OutlineAnchor& q : A) a.emplace_back(0.5 + k * q.side * s + q.turn * dx, q.y + q.nod * dy - q.perk * P);
    const auto at = [&](const OutlineControl& c) {
      const QPointF q = a[std::size_t(std::clamp(c.of, 0, int(a.size()) - 1))];
      return q + QPointF(k * c.out * s, c.down);
    };
    std::vector<QPointF> c1, c2;
    for (std::size_t i = 0; i < n; ++i) {
      c1.push_back(at(shape.first[i]));
      c2.push_back(at(shape.second[i]));
    }
    return std::tuple(a, c1, c2);
  };
  const auto [la, l1, l2] = half(-1);
  const auto [ra, r1, r2] = half(1);
  QPainterPath path(la.front());
  for (std::size_t i = 0; i < n; ++i) path.cubicTo(l1[i], l2[i], la[i + 1]);
  for (std::size_t i = n; i-- > 0;) path.cubicTo(r2[i], r1[i], ra[i]);
  path.closeSubpath();
  return path;
}

StudioEye studioEye(const QRectF& box, const EyeColours& colours, const AvatarModel& model, bool compact) {
  StudioEye e;
  e.box = box;
  e.lash = colours.lash;
  e.irisCentre = colours.irisCentre;
  e.irisMid = colours.irisMid;
  e.irisRim = colours.irisRim;
  e.lightLid = colours.lightLid;
  e.midLid = colours.midLid;
  e.darkLid = colours.darkLid;
  e.outerPupil = colours.outerPupil;
  e.ballCentre = colours.ballCentre;
  e.ballMid = colours.ballMid;
  e.ballEdge = colours.ballEdge;
  e.socket = colours.socket;
  e.gazeX = model.gazeX;
  e.gazeY = model.gazeY;
  e.compact = compact;
  return e;
}

void paintEyeSocket(QPainter& p, const QRectF& eye, quint32 socket, double inner, double outer) {
  const double grow = 0.28 * eye.width() / 2;
  const QRectF box = eye.adjusted(-grow, -grow, grow, grow).translated(0, 0.004);
  fillOval(p, box,
           radialIn(box, 0, 0, 0.5, {{0.55, alpha(socket, inner)}, {0.78, alpha(socket, outer)}, {1, argb(0x00FFFFFF)}}));
}

void paintRimLine(QPainter& p, const QPainterPath& outline, const QRectF& box, double endX, const QColor& light,
                  double clearAt, const QColor& shade, bool detailed, double width, double sigma) {
  const QPen pen(linearIn(box, -0.6, -1, endX, 1, {{0, light}, {clearAt, argb(0x00FFFFFF)}, {1, shade}}), width);
  if (detailed)
    drawBlurred(p, sigma, outline.boundingRect(), [&](QPainter& q) { strokePath(q, outline, pen); });
  else
    strokePath(p, outline, pen);
}

void rotateAbout(QPainter& p, QPointF pivot, double angle) {
  p.translate(pivot);
  p.rotate(angle * 180 / kPi);
  p.translate(-pivot);
}

void paintCastShadows(QPainter& p, QPointF B, const CastShadow& upper, const CastShadow& lower) {
  for (const CastShadow& s : {upper, lower}) {
    const QRectF box = boxAt(B + QPointF(0, s.y), s.w, s.h);
    fillOval(p, box, radialIn(box, 0, 0, 0.5, {{s.stop, alpha(0xFF000000, s.a)}, {1, argb(0x00FFFFFF)}}));
  }
}

QPainterPath quadLoop(QPointF origin, int k, QPointF start, std::initializer_list<std::pair<QPointF, QPointF>> curves) {
  const auto at = [&](QPointF q) { return origin + QPointF(k * q.x(), q.y()); };
  QPainterPath path(at(start));
  for (const auto& [control, end] : curves) path.quadTo(at(control), at(end));
  path.closeSubpath();
  return path;
}

void paintOpenMouth(QPainter& p, const OpenMouth& m) {
  const double x = m.corners.x(), y = m.corners.y(), h = m.halfWidth;
  QPainterPath outline(QPointF(x - h, y));
  outline.quadTo(QPointF(x, y + m.upperDip), QPointF(x + h, y));
  outline.quadTo(QPointF(x, y + m.lowerDip), QPointF(x - h, y));
  outline.closeSubpath();
  strokePath(p, outline.translated(0, m.lipShift), QPen(m.lip, m.lipWidth));
  fillPath(p, outline, m.cavity);
  if (m.tongue)
    drawClipped(p, outline, [&](QPainter& g) {
      fillOval(g, m.tongueBox, radialIn(m.tongueBox, 0, -0.3, 0.5, {{0, m.tongueLight}, {1, m.tongueDeep}}));
    });
  strokePath(p, outline, QPen(m.line, m.lineWidth));
}

void paintScreenLids(QPainter& p, const QRectF& eye, double open, double slant, double energy, const ScreenLids& s) {
  const double c = 1 - (std::isfinite(open) ? std::clamp(open, 0.0, 1.0) : 1.0);
  const double U = 0.86 * c, D = 0.2 * c + s.energyLift * (std::isfinite(energy) ? energy : 0);
  if (!(U > 0.01) && !(D > 0.01)) return;
  const double W = eye.width(), H = eye.height(), cx = eye.center().x();
  const double x0 = cx - 0.56 * W, x1 = cx + 0.56 * W, over = 0.224 * H;
  QPainterPath clip;
  clip.addRoundedRect(eye.adjusted(-0.04 * W, -0.04 * W, 0.04 * W, 0.04 * W), s.clipCorner * W, s.clipCorner * W);
  drawClipped(p, clip, [&](QPainter& g) {
    if (U > 0.01) {
      const double y = eye.top() + U * H, t = slant * 0.22 * H, yc = y - (1 - U) * 0.14 * H;
      QPainterPath lid(QPointF(x0, eye.top() - over));
      lid.lineTo(x1, eye.top() - over);
      lid.lineTo(x1, y + t);
      lid.quadTo(QPointF(cx, yc), QPointF(x0, y - t));
      lid.closeSubpath();
      fillPath(g, lid, linearIn(eye, 0, -1, 0, 1, stopsOf({0, 0.72, 1}, {s.upper[0], s.upper[1], s.upper[2]})));
      QPainterPath edge(QPointF(x0, y - t));
      edge.quadTo(QPointF(cx, yc), QPointF(x1, y + t));
      strokePath(g, edge, roundPen(alpha(s.upperEdge, s.upperEdgeAlpha), 0.042 * H));
    }
    if (D > 0.01) {
      const double q = 0.12 * H, ye = eye.bottom() - D * H + 0.35 * q, yc = eye.bottom() - D * H - q;
      QPainterPath lid(QPointF(x0, eye.bottom() + over));
      lid.lineTo(x1, eye.bottom() + over);
      lid.lineTo(x1, ye);
      lid.quadTo(QPointF(cx, yc), QPointF(x0, ye));
      lid.closeSubpath();
      fillPath(g, lid, linearIn(eye, 0, -1, 0, 1, {{0, argb(s.lower[0])}, {1, argb(s.lower[1])}}));
      QPainterPath edge(QPointF(x0, ye));
      edge.quadTo(QPointF(cx, yc), QPointF(x1, ye));
      strokePath(g, edge, roundPen(alpha(s.lowerEdge, s.lowerEdgeAlpha), 0.032 * H));
    }
  });
}

}  // namespace avatar
