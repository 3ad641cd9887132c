#pragma once

// A paint device that records what reaches its engine, for the avatar tests:
// each drawing call with its pen, brush and transform, and whether any
// coordinate was not finite.

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <cmath>
#include <vector>

namespace avatar::testing {

struct Op {
  enum Kind { path, lines, ellipse, rects, points, polygon, image } kind;
  QColor pen;
  double penWidth = 0;
  QBrush brush;
  QTransform transform;
  QRectF bounds;  // in device coordinates
  int count = 0;  // lines, rects or points in the call
  bool clipped = false;
};

class RecordingEngine : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }
  void updateState(const QPaintEngineState& s) override {
    if (s.state() & DirtyPen) _pen = s.pen();
    if (s.state() & DirtyBrush) _brush = s.brush();
    if (s.state() & DirtyTransform) _transform = s.transform();
    if (s.state() & (DirtyClipPath | DirtyClipRegion | DirtyClipEnabled)) {
      _clipped = s.isClipEnabled() && s.clipOperation() != Qt::NoClip;
      if (s.state() & DirtyClipPath) check(s.clipPath().boundingRect());
    }
    check(_transform);
    check(_pen.widthF());
  }
  void drawPath(const QPainterPath& p) override { add(Op::path, p.boundingRect(), 1); }
  void drawLines(const QLineF* l, int n) override {
    QRectF b;
    for (int i = 0; i < n; ++i) {
      check(l[i].p1());
      check(l[i].p2());
      b |= QRectF(l[i].p1(), l[i].p2()).normalized().adjusted(-1e-9, -1e-9, 1e-9, 1e-9);
    }
    add(Op::lines, b, n);
  }
  void drawEllipse(const QRectF& r) override { add(Op::ellipse, r, 1); }
  void drawRects(const QRectF* r, int n) override {
    for (int i = 0; i < n; ++i) check(r[i]);
    add(Op::rects, n ? r[0] : QRectF(), n);
  }
  void drawPoints(const QPointF* pts, int n) override {
    for (int i = 0; i < n; ++i) check(pts[i]);
    add(Op::points, QRectF(), n);
  }
  void drawPolygon(const QPointF* pts, int n, PolygonDrawMode) override {
    QPolygonF poly;
    for (int i = 0; i < n; ++i) {
      check(pts[i]);
      poly << pts[i];
    }
    add(Op::polygon, poly.boundingRect(), 1);
  }
  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { add(Op::image, r, 1); }
  void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    add(Op::image, r, 1);
  }

  std::vector<Op> ops;
  bool nonFinite = false;

 private:
  void check(double v) {
    if (!std::isfinite(v)) nonFinite = true;
  }
  void check(QPointF p) {
    check(p.x());
    check(p.y());
  }
  void check(const QRectF& r) {
    check(r.topLeft());
    check(r.bottomRight());
  }
  void check(const QTransform& t) {
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}) check(v);
  }
  void add(Op::Kind kind, const QRectF& local, int count) {
    check(local);
    Op op{kind, _pen.color(), _pen.widthF(), _brush, _transform, _transform.mapRect(local), count, _clipped};
    ops.push_back(op);
  }
  QPen _pen;
  QBrush _brush;
  QTransform _transform;
  bool _clipped = false;
};

class RecordingDevice : public QPaintDevice {
 public:
  explicit RecordingDevice(int w = 400, int h = 400) : _w(w), _h(h) {}
  QPaintEngine* paintEngine() const override { return &_engine; }
  RecordingEngine& engine() const { return _engine; }
  const std::vector<Op>& ops() const { return _engine.ops; }
  int count(Op::Kind kind) const {
    int n = 0;
    for (const Op& op : _engine.ops) n += op.kind == kind;
    return n;
  }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return _w;
      case PdmHeight: return _h;
      case PdmWidthMM: return _w * 254 / 960;
      case PdmHeightMM: return _h * 254 / 960;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmNumColors: return 1 << 24;
      case PdmDepth: return 32;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  int _w, _h;
  mutable RecordingEngine _engine;
};

}  // namespace avatar::testing
