#include "avatar/avatar_canvas.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPolygonF>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace avatar {

namespace {

// Offscreen layers larger than this many pixels are not made: the drawing goes
// straight to the painter (blur left out, clip aliased).
constexpr qint64 kMaxLayerPixels = 2048LL * 2048LL;

template <class G>
void setStops(G& g, const Stops& stops) {
  for (const auto& [at, colour] : stops) g.setColorAt(std::clamp(at, 0.0, 1.0), colour);
}

bool finiteRect(const QRectF& r) {
  return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// An offscreen layer over the device pixels that `bounds` covers, grown by `margin` pixels.
struct Layer {
  QImage image;
  QImage* kept = nullptr;  // a kept picture drawn into instead of `image`
  QSize used;          // the part of `image` the layer covers, from its top left
  QTransform toLayer;  // painter coordinates to layer pixels
  QRect device;        // the layer's place, in device pixels
  qreal dpr = 1;
  int down = 1;  // device pixels per layer pixel

  QImage& picture() { return kept ? *kept : image; }
  const QImage& picture() const { return kept ? *kept : image; }
};

// The painter's device in device pixels; the painter's combined transform maps to them.
QRect devicePixels(const QPaintDevice& d) {
  const int type = d.devType();
  const qreal k = type == QInternal::Image || type == QInternal::Pixmap ? 1 : std::max<qreal>(1, d.devicePixelRatioF());
  return QRect(0, 0, int(std::ceil(d.width() * k)), int(std::ceil(d.height() * k)));
}

// Places `out` over `bounds`; its image is left to the caller.
bool placeLayer(QPainter& p, const QRectF& bounds, int margin, Layer& out, int down) {
  const QTransform t = p.combinedTransform();
  if (!t.isInvertible() || !finiteRect(bounds)) return false;
  out.dpr = p.device() ? std::max<qreal>(1, p.device()->devicePixelRatioF()) : 1;
  QRect r = t.mapRect(bounds).toAlignedRect().adjusted(-margin, -margin, margin, margin);
  if (p.device()) r = r.intersected(devicePixels(*p.device()));
  if (r.isEmpty() || qint64(r.width()) * r.height() > kMaxLayerPixels) return false;
  out.device = r;
  out.down = down;
  out.used = (r.size() + QSize(down - 1, down - 1)) / down;
  out.toLayer = t * QTransform::fromTranslate(-r.x(), -r.y()) * QTransform::fromScale(1.0 / down, 1.0 / down);
  return true;
}

bool makeLayer(QPainter& p, const QRectF& bounds, int margin, Layer& out, int down = 1) {
  if (!placeLayer(p, bounds, margin, out, down)) return false;
  out.image = QImage(out.used, QImage::Format_ARGB32_Premultiplied);
  if (out.image.isNull()) return false;
  out.image.fill(Qt::transparent);
  return true;
}

// Clip layers up to this many pixels draw into pictures kept per thread by size, which keep
// their raster engines from one frame to the next; the least recently used goes first.
constexpr qint64 kMaxKeptPixels = 128LL * 128LL;
constexpr std::size_t kKeptPictures = 8;
struct KeptPicture {
  QImage image;
  quint64 used = 0;  // when it was last taken
  bool busy = false;
};
thread_local std::array<KeptPicture, kKeptPictures> keptPictures;
thread_local quint64 keptClock = 0;

// A clip layer over `bounds`, cleared, in a kept picture of its exact size where there is one
// free; in a new picture otherwise.
bool makeClipLayer(QPainter& p, const QRectF& bounds, Layer& out) {
  if (!placeLayer(p, bounds, 1, out, 1)) return false;
  if (qint64(out.used.width()) * out.used.height() > kMaxKeptPixels) return makeLayer(p, bounds, 1, out);
  KeptPicture* pick = nullptr;
  for (KeptPicture& k : keptPictures) {
    if (k.busy) continue;
    if (k.image.size() == out.used) {
      pick = &k;
      break;
    }
    if (!pick || k.used < pick->used) pick = &k;
  }
  if (!pick) return makeLayer(p, bounds, 1, out);
  if (pick->image.size() != out.used) {
    pick->image = QImage(out.used, QImage::Format_ARGB32_Premultiplied);
    if (pick->image.isNull()) return false;
  }
  pick->image.fill(0);
  pick->used = ++keptClock;
  pick->busy = true;
  out.kept = &pick->image;
  return true;
}

// Gives the kept picture of `layer` back.
void endClipLayer(const Layer& layer) {
  for (KeptPicture& k : keptPictures)
    if (&k.image == layer.kept) k.busy = false;
}

void paintLayer(QPainter& p, const Layer& layer) {
  p.save();
  p.resetTransform();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const qreal s = 1 / layer.dpr;
  const QSizeF shown = QSizeF(layer.used) * layer.down;
  p.drawImage(QRectF(layer.device.x() * s, layer.device.y() * s, shown.width() * s, shown.height() * s), layer.picture(),
              QRectF(QPointF(0, 0), QSizeF(layer.used)));
  p.restore();
}

void beginLayerPainter(QPainter& q, const QPainter& p, const Layer& layer) {
  q.setRenderHints(p.renderHints());
  q.setTransform(layer.toLayer);
}

// Weights in 1/65536, summing to 65536.
std::vector<quint32> kernelOf(double sigma) {
  const int radius = std::max(1, int(std::ceil(3 * sigma)));
  std::vector<double> k(std::size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[std::size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
  std::vector<quint32> out(k.size());
  quint32 total = 0;
  for (std::size_t i = 0; i < k.size(); ++i) total += out[i] = quint32(std::lround(k[i] / sum * 65536));
  out[std::size_t(radius)] += 65536 - total;  // rounding goes to the centre
  return out;
}

// One pass over `count` pixels `along` apart, for `lines` lines `across` apart, of premultiplied ARGB32.
void blurPass(const quint32* src, quint32* dst, int count, int lines, int along, int across,
              const std::vector<quint32>& k) {
  const int radius = int(k.size() / 2);
  for (int line = 0; line < lines; ++line) {
    const quint32* s = src + std::ptrdiff_t(line) * across;
    quint32* d = dst + std::ptrdiff_t(line) * across;
    for (int i = 0; i < count; ++i) {
      quint32 a = 0, r = 0, g = 0, b = 0;
      const int lo = std::max(0, i - radius), hi = std::min(count - 1, i + radius);
      for (int j = lo; j <= hi; ++j) {
        const quint32 px = s[std::ptrdiff_t(j) * along];
        if (!px) continue;
        const quint32 w = k[std::size_t(j - i + radius)];
        a += w * (px >> 24);
        r += w * ((px >> 16) & 0xFF);
        g += w * ((px >> 8) & 0xFF);
        b += w * (px & 0xFF);
      }
      const auto c = [](quint32 v) { return std::min<quint32>(255, (v + 32768) >> 16); };
      d[std::ptrdiff_t(i) * along] = (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
    }
  }
}

}  // namespace

QColor argb(quint32 v) { return QColor::fromRgba(v); }

QColor alpha(quint32 v, double a) {
  QColor c = QColor::fromRgba(v);
  c.setAlphaF(float(std::isfinite(a) ? std::clamp(a, 0.0, 1.0) : 0.0));
  return c;
}

QRgb blend(quint32 from, quint32 to, double t) {
  t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
  const auto mix = [&](int shift) {
    const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
    return quint32(std::lround(a + (b - a) * t)) << shift;
  };
  return mix(24) | mix(16) | mix(8) | mix(0);
}

Stops evenStops(std::initializer_list<QColor> colours) {
  Stops out;
  const std::size_t n = colours.size();
  std::size_t i = 0;
  for (const QColor& c : colours) out.emplace_back(n > 1 ? double(i++) / double(n - 1) : 0.0, c);
  return out;
}

Stops stopsOf(std::initializer_list<double> at, std::initializer_list<quint32> colours) {
  Stops s;
  auto c = colours.begin();
  for (auto a = at.begin(); a != at.end() && c != colours.end(); ++a, ++c) s.emplace_back(*a, argb(*c));
  return s;
}

QPointF alignIn(const QRectF& box, double ax, double ay) {
  return QPointF(box.center().x() + ax * box.width() / 2, box.center().y() + ay * box.height() / 2);
}

QBrush radialIn(const QRectF& box, double ax, double ay, double r, const Stops& stops) {
  const QPointF c = alignIn(box, ax, ay);
  QRadialGradient g(c, std::max(1e-6, r * std::min(box.width(), box.height())));
  setStops(g, stops);
  return QBrush(g);
}

QBrush linearIn(const QRectF& box, double bx, double by, double ex, double ey, const Stops& stops) {
  QLinearGradient g(alignIn(box, bx, by), alignIn(box, ex, ey));
  setStops(g, stops);
  return QBrush(g);
}

QBrush sweepAt(QPointF centre, double start, double sweep, const Stops& stops) {
  // QConicalGradient counts degrees counter-clockwise on screen: a stop at the
  // clockwise fraction f of `sweep` sits at 1 - f * sweep / 2pi from the start.
  QConicalGradient g(centre, -start * 180 / std::numbers::pi);
  const double span = std::clamp(sweep / (2 * std::numbers::pi), 0.0, 1.0);
  if (stops.empty()) return QBrush(g);
  g.setColorAt(0, stops.back().second);
  for (const auto& [at, colour] : stops) g.setColorAt(std::clamp(1 - std::clamp(at, 0.0, 1.0) * span, 0.0, 1.0), colour);
  g.setColorAt(1, stops.front().second);
  return QBrush(g);
}

QRectF boxAt(QPointF c, double w, double h) { return QRectF(c.x() - w / 2, c.y() - h / 2, w, h); }

void fillOval(QPainter& p, const QRectF& box, const QBrush& brush) {
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  drawEllipseOnDevice(p, box);
}

void fillPath(QPainter& p, const QPainterPath& path, const QBrush& brush) {
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  drawPathOnDevice(p, path);
}

QPen roundPen(const QColor& c, double width) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void strokePath(QPainter& p, const QPainterPath& path, const QPen& pen) {
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  drawPathOnDevice(p, path);
}

namespace {

bool patterned(const QBrush& b) { return b.style() != Qt::NoBrush && b.style() != Qt::SolidPattern; }

// The painter's world transform moved into its pen and brush, which are put
// back (with the transform) when it ends. Inactive when the transform is
// already (nearly) device pixels, is not affine, or a view transform is set.
class OnDevice {
 public:
  explicit OnDevice(QPainter& p) : _p(p) {
    // Other engines (recordings, printers) get the calls as they were made.
    if (!p.paintEngine() || p.paintEngine()->type() != QPaintEngine::Raster || p.viewTransformEnabled()) return;
    t = p.transform();
    if (t.type() <= QTransform::TxTranslate || t.type() == QTransform::TxProject) return;
    const double s = std::sqrt(std::abs(t.determinant()));
    if (!(s > 0) || !std::isfinite(s)) return;
    _pen = p.pen();
    _brush = p.brush();
    if (_pen.style() != Qt::NoPen) {
      QPen pen = _pen;
      if (!pen.isCosmetic()) pen.setWidthF(pen.widthF() * s);
      if (patterned(pen.brush())) {
        QBrush pb = pen.brush();
        pb.setTransform(pb.transform() * t);
        pen.setBrush(pb);
      }
      p.setPen(pen);
    }
    if (patterned(_brush)) {
      QBrush brush = _brush;
      brush.setTransform(brush.transform() * t);
      p.setBrush(brush);
    }
    p.setWorldTransform(QTransform());
    active = true;
  }
  ~OnDevice() {
    if (!active) return;
    _p.setWorldTransform(t);
    _p.setPen(_pen);
    _p.setBrush(_brush);
  }
  OnDevice(const OnDevice&) = delete;
  OnDevice& operator=(const OnDevice&) = delete;

  bool active = false;
  QTransform t;  // the painter's transform

 private:
  QPainter& _p;
  QPen _pen;
  QBrush _brush;
};

// Contours flattened in device pixels: the points of all of them in a row, and where each
// begins. Kept per thread, so its buffers grow once.
struct Flat {
  std::vector<QPointF> points;
  std::vector<int> starts;

  void clear() {
    points.clear();
    starts.clear();
  }
  void begin(QPointF at) {
    starts.push_back(int(points.size()));
    points.push_back(at);
  }
  // A cubic from the last point, in chords that stray at most `tolerance` from it.
  void cubic(QPointF c1, QPointF c2, QPointF end, double tolerance) {
    const QPointF from = points.back();
    // A chord of a cubic strays at most 1/8 of its second derivative's bound times the step squared.
    const QPointF d1 = from - 2 * c1 + c2, d2 = c1 - 2 * c2 + end;
    const double bound = 6 * std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
    const double steps = std::ceil(std::sqrt(bound / (8 * tolerance)));
    const int n = std::isfinite(steps) ? int(std::clamp(steps, 1.0, 256.0)) : 1;
    for (int k = 1; k < n; ++k) {
      const double u = double(k) / n, v = 1 - u;
      points.push_back(v * v * v * from + 3 * v * v * u * c1 + 3 * v * u * u * c2 + u * u * u * end);
    }
    points.push_back(end);
  }
};

constexpr double kFlatness = 0.05;  // device pixels: finer than the engine's own quarter pixel,
                                    // so filled edges stay close to the exact curves

// `path` mapped by `t` and flattened into `out`.
void flatten(const QPainterPath& path, const QTransform& t, Flat& out) {
  out.clear();
  const int count = path.elementCount();
  for (int i = 0; i < count; ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPointF at = t.map(QPointF(e.x, e.y));
    if (e.isMoveTo()) {
      out.begin(at);
    } else if (out.starts.empty()) {
      continue;
    } else if (e.isLineTo()) {
      out.points.push_back(at);
    } else if (e.isCurveTo() && i + 2 < count) {
      out.cubic(at, t.map(QPointF(path.elementAt(i + 1))), t.map(QPointF(path.elementAt(i + 2))), kFlatness);
      i += 2;
    }
  }
}

// The oval in `box` as QPainterPath::addEllipse builds it (four cubics from the right end
// down round), mapped by `t` and flattened into `out`.
void flattenOval(const QRectF& box, const QTransform& t, Flat& out) {
  constexpr double kappa = 0.5522847498;
  const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
  const double w2 = w / 2, h2 = h / 2, w2k = w2 * kappa, h2k = h2 * kappa;
  const QPointF pts[13] = {{x + w, y + h2},        {x + w, y + h2 + h2k}, {x + w2 + w2k, y + h}, {x + w2, y + h},
                           {x + w2 - w2k, y + h},  {x, y + h2 + h2k},     {x, y + h2},           {x, y + h2 - h2k},
                           {x + w2 - w2k, y},      {x + w2, y},           {x + w2 + w2k, y},     {x + w, y + h2 - h2k},
                           {x + w, y + h2}};
  out.clear();
  out.begin(t.map(pts[0]));
  for (int i = 1; i < 13; i += 3) out.cubic(t.map(pts[i]), t.map(pts[i + 1]), t.map(pts[i + 2]), kFlatness);
}

Flat& flatScratch() {
  static thread_local Flat flat;
  return flat;
}

// Fills `flat` with the painter's brush, on a painter already in device pixels.
void fillFlat(QPainter& p, const Flat& flat, Qt::FillRule rule) {
  if (flat.starts.empty()) return;
  const QPen pen = p.pen();
  p.setPen(Qt::NoPen);
  if (flat.starts.size() == 1) {
    p.drawPolygon(flat.points.data(), int(flat.points.size()), rule);
  } else {
    QPainterPath path;
    path.setFillRule(rule);
    path.reserve(int(flat.points.size()));
    for (std::size_t c = 0; c < flat.starts.size(); ++c) {
      const int from = flat.starts[c], to = c + 1 < flat.starts.size() ? flat.starts[c + 1] : int(flat.points.size());
      path.moveTo(flat.points[std::size_t(from)]);
      for (int i = from + 1; i < to; ++i) path.lineTo(flat.points[std::size_t(i)]);
    }
    p.drawPath(path);
  }
  p.setPen(pen);
}

// Fills with the painter's brush what `path` mapped by `t` covers, then strokes it with its
// pen, on a painter already in device pixels.
void drawMapped(QPainter& p, const QPainterPath& path, const QTransform& t) {
  if (p.brush().style() != Qt::NoBrush) {
    Flat& flat = flatScratch();
    flatten(path, t, flat);
    fillFlat(p, flat, path.fillRule());
  }
  if (p.pen().style() == Qt::NoPen) return;
  p.setBrush(Qt::NoBrush);
  p.drawPath(t.map(path));
}

}  // namespace

void drawPathOnDevice(QPainter& p, const QPainterPath& path) {
  OnDevice on(p);
  if (!on.active) {
    p.drawPath(path);
    return;
  }
  drawMapped(p, path, on.t);
}

void drawEllipseOnDevice(QPainter& p, const QRectF& box) {
  OnDevice on(p);
  if (!on.active) {
    p.drawEllipse(box);
    return;
  }
  if (p.pen().style() != Qt::NoPen) {
    drawMapped(p, ovalPath(box), on.t);
    return;
  }
  Flat& flat = flatScratch();
  flattenOval(box, on.t, flat);
  fillFlat(p, flat, Qt::OddEvenFill);
}

void drawRoundedRectOnDevice(QPainter& p, const QRectF& box, double rx, double ry) {
  QPainterPath path;
  path.addRoundedRect(box, rx, ry);
  drawPathOnDevice(p, path);
}

void drawLinesOnDevice(QPainter& p, const QLineF* lines, int count) {
  if (count <= 0) return;
  OnDevice on(p);
  if (!on.active) {
    p.drawLines(lines, count);
    return;
  }
  static thread_local std::vector<QLineF> mapped;
  mapped.assign(lines, lines + count);
  for (QLineF& l : mapped) l = on.t.map(l);
  p.drawLines(mapped.data(), count);
}

QPainterPath ovalPath(const QRectF& box) {
  QPainterPath path;
  path.addEllipse(box);
  return path;
}

void glow(QPainter& p, QPointF c, double w, double h, quint32 colour, double a) {
  const QRectF box = boxAt(c, w, h);
  fillOval(p, box, radialIn(box, 0, 0, 0.5, {{0, alpha(colour, a)}, {1, argb(0x00FFFFFF)}}));
}

void gaussianBlur(QImage& img, double sigma) {
  if (img.isNull() || !(sigma > 0.05) || !std::isfinite(sigma)) return;
  if (img.format() != QImage::Format_ARGB32_Premultiplied) img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const auto k = kernelOf(sigma);
  const int w = img.width(), h = img.height();
  const int stride = int(img.bytesPerLine() / 4);
  std::vector<quint32> tmp(std::size_t(stride) * std::size_t(h));
  auto* px = reinterpret_cast<quint32*>(img.bits());
  blurPass(px, tmp.data(), w, h, 1, stride, k);
  // Columns: each column is a line whose pixels lie `stride` apart.
  for (int x = 0; x < w; ++x) blurPass(tmp.data() + x, px + x, h, 1, stride, 0, k);
}

void drawBlurred(QPainter& p, double sigma, const QRectF& bounds, const std::function<void(QPainter&)>& draw) {
  const QTransform t = p.combinedTransform();
  const double px = sigma * std::sqrt(std::abs(t.determinant()));
  // Wide blurs run on a smaller layer: a blur hides what the lower resolution loses.
  const int down = px > 6 ? 4 : px > 1.5 ? 2 : 1;
  Layer layer;
  if (!(px > 0.05) || !std::isfinite(px) || !makeLayer(p, bounds, int(std::ceil(3 * px)) + 1, layer, down)) {
    draw(p);
    return;
  }
  {
    QPainter q(&layer.image);
    beginLayerPainter(q, p, layer);
    draw(q);
  }
  gaussianBlur(layer.image, px / down);
  paintLayer(p, layer);
}

namespace {

// Clears what lies outside `path` in the layer `q` paints, its edge anti-aliased.
void clearOutside(QPainter& q, const Layer& layer, const QPainterPath& path) {
  q.setTransform(layer.toLayer);
  QPainterPath outside;
  outside.addRect(layer.toLayer.inverted().mapRect(QRectF(QPointF(0, 0), QSizeF(layer.used))).adjusted(-1, -1, 1, 1));
  outside.addPath(path);
  outside.setFillRule(Qt::OddEvenFill);
  q.setCompositionMode(QPainter::CompositionMode_Clear);
  q.setPen(Qt::NoPen);
  q.setBrush(Qt::black);
  drawPathOnDevice(q, outside);
}

// Fills `path` on `p` with the layer as its texture, each pixel where it lies: the layer shows
// through the path with an anti-aliased edge. False when the layer's pixels cannot be placed
// exactly (a view transform, a pixel ratio that is not a power of two).
bool fillThrough(QPainter& p, const Layer& layer, const QPainterPath& path) {
  const double dpr = layer.dpr;
  if (p.viewTransformEnabled() || !(dpr == 1 || dpr == 2 || dpr == 4)) return false;
  QBrush texture(layer.picture());
  texture.setTransform(QTransform::fromScale(1 / dpr, 1 / dpr) *
                       QTransform::fromTranslate(layer.device.x() / dpr, layer.device.y() / dpr));
  const QTransform world = p.worldTransform();
  const QPen pen = p.pen();
  const QBrush brush = p.brush();
  const bool smooth = p.testRenderHint(QPainter::Antialiasing);
  p.setWorldTransform(QTransform());
  p.setPen(Qt::NoPen);
  p.setBrush(texture);
  p.setRenderHint(QPainter::Antialiasing);
  drawMapped(p, path, world);
  p.setRenderHint(QPainter::Antialiasing, smooth);
  p.setWorldTransform(world);
  p.setPen(pen);
  p.setBrush(brush);
  return true;
}

}  // namespace

void drawClipped(QPainter& p, const QPainterPath& path, const std::function<void(QPainter&)>& draw) {
  // Only the raster engine gets a mask layer; other devices (recordings,
  // printers) take the path as their own clip.
  Layer layer;
  const bool raster = p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster;
  if (!raster || !makeClipLayer(p, path.boundingRect(), layer)) {
    p.save();
    p.setClipPath(path, Qt::IntersectClip);
    draw(p);
    p.restore();
    return;
  }
  {
    QPainter q(&layer.picture());
    beginLayerPainter(q, p, layer);
    q.setRenderHint(QPainter::Antialiasing);
    draw(q);
  }
  if (!fillThrough(p, layer, path)) {
    {
      QPainter q(&layer.picture());
      clearOutside(q, layer, path);
    }
    paintLayer(p, layer);
  }
  endClipLayer(layer);
}

Contour::Contour(std::vector<QPointF> points) : _points(std::move(points)) {
  _length.reserve(_points.size());
  double sum = 0;
  for (std::size_t i = 0; i < _points.size(); ++i) {
    if (i) sum += std::hypot(_points[i].x() - _points[i - 1].x(), _points[i].y() - _points[i - 1].y());
    _length.push_back(sum);
  }
}

bool Contour::at(double d, QPointF& point, QPointF& tangent) const {
  if (_points.size() < 2 || !(length() > 0) || !std::isfinite(d)) return false;
  d = std::clamp(d, 0.0, length());
  auto it = std::upper_bound(_length.begin(), _length.end(), d);
  std::size_t i = it == _length.end() ? _length.size() - 1 : std::size_t(it - _length.begin());
  i = std::max<std::size_t>(1, i);
  // Step over zero-length pieces to one with a direction.
  while (i < _points.size() && _length[i] - _length[i - 1] <= 0) ++i;
  if (i >= _points.size()) return false;
  const QPointF a = _points[i - 1], b = _points[i];
  const double seg = _length[i] - _length[i - 1];
  const double f = std::clamp((d - _length[i - 1]) / seg, 0.0, 1.0);
  point = a + (b - a) * f;
  tangent = (b - a) / seg;
  return true;
}

std::vector<Contour> contoursOf(const QPainterPath& path) {
  // Qt flattens curves to half a unit; scale up so a unit-square path keeps its shape
  // (a thousandth of the side).
  constexpr double k = 300;
  std::vector<Contour> out;
  for (const QPolygonF& poly : path.toSubpathPolygons(QTransform::fromScale(k, k))) {
    std::vector<QPointF> pts;
    pts.reserve(std::size_t(poly.size()));
    for (const QPointF& q : poly) pts.push_back(q / k);
    out.emplace_back(std::move(pts));
  }
  return out;
}

}  // namespace avatar
