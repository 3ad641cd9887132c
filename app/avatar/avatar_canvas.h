#pragma once

// Drawing helpers of the avatar painters, on QPainter: gradients placed by
// box alignments, the sweep gradient, the normal blur mask, anti-aliased
// clips and per-contour path measuring.

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace avatar {

// 0xAARRGGBB.
QColor argb(quint32 v);
// The colour with its alpha replaced by `a` (0..1).
QColor alpha(quint32 v, double a);

// The colour a fraction `t` (0..1) of the way from `from` to `to`, channel by channel.
QRgb blend(quint32 from, quint32 to, double t);

using Stops = std::vector<std::pair<double, QColor>>;
// Colours spread evenly from 0 to 1.
Stops evenStops(std::initializer_list<QColor> colours);

// Opaque colours `colours` at the stops `at`, pairwise.
Stops stopsOf(std::initializer_list<double> at, std::initializer_list<quint32> colours);

// The point of `box` at alignment (ax, ay), each -1..1 across the box.
QPointF alignIn(const QRectF& box, double ax, double ay);
// A radial gradient over `box`: centre at alignment (ax, ay), radius r times the box's shorter side.
QBrush radialIn(const QRectF& box, double ax, double ay, double r, const Stops& stops);
// A linear gradient over `box` from alignment (bx, by) to (ex, ey).
QBrush linearIn(const QRectF& box, double bx, double by, double ex, double ey, const Stops& stops);
// A sweep gradient about `centre`: stops are fractions of `sweep` radians turning clockwise on
// screen from `start`; the end colours hold outside that span.
QBrush sweepAt(QPointF centre, double start, double sweep, const Stops& stops);

// The box of `w` x `h` centred at `c`.
QRectF boxAt(QPointF c, double w, double h);
// An oval `w` wide and `h` tall at `c` filled with a centred radial gradient of radius 0.5 from
// `colour` at alpha `a` to transparent white.
void glow(QPainter& p, QPointF c, double w, double h, quint32 colour, double a);
void fillOval(QPainter& p, const QRectF& box, const QBrush& brush);
void fillPath(QPainter& p, const QPainterPath& path, const QBrush& brush);
// A pen with round caps and joins.
QPen roundPen(const QColor& c, double width);
void strokePath(QPainter& p, const QPainterPath& path, const QPen& pen);
QPainterPath ovalPath(const QRectF& box);

// QPainter's drawing calls with the painter's pen and brush, made in device pixels on the raster
// engine: it flattens curves against a tolerance that, in units as large as the unit square's,
// splits every curve (round caps and joins included) into hundreds of lines. Fills are
// flattened here to a twentieth of a pixel.
void drawPathOnDevice(QPainter& p, const QPainterPath& path);
void drawEllipseOnDevice(QPainter& p, const QRectF& box);
inline void drawEllipseOnDevice(QPainter& p, QPointF c, double rx, double ry) {
  drawEllipseOnDevice(p, QRectF(c.x() - rx, c.y() - ry, 2 * rx, 2 * ry));
}
void drawRoundedRectOnDevice(QPainter& p, const QRectF& box, double rx, double ry);
void drawLinesOnDevice(QPainter& p, const QLineF* lines, int count);
inline void drawLineOnDevice(QPainter& p, QPointF a, QPointF b) {
  const QLineF line(a, b);
  drawLinesOnDevice(p, &line, 1);
}


// Blurs every channel of `img` (premultiplied) by a Gaussian of `sigma` pixels; outside the
// image counts as transparent.
void gaussianBlur(QImage& img, double sigma);

// Draws what `draw` paints (inside `bounds`, in the painter's coordinates) with a normal blur
// of `sigma` in those coordinates.
void drawBlurred(QPainter& p, double sigma, const QRectF& bounds, const std::function<void(QPainter&)>& draw);
// Draws what `draw` paints clipped to `path` with anti-aliased edges.
void drawClipped(QPainter& p, const QPainterPath& path, const std::function<void(QPainter&)>& draw);

// One contour of a path, flattened.
class Contour {
 public:
  explicit Contour(std::vector<QPointF> points);
  double length() const { return _length.empty() ? 0 : _length.back(); }
  // The point and unit tangent at distance `d` along the contour; false when there is none.
  bool at(double d, QPointF& point, QPointF& tangent) const;

 private:
  std::vector<QPointF> _points;
  std::vector<double> _length;
};
// The contours of `path`, each subpath flattened finely for paths in the unit square.
std::vector<Contour> contoursOf(const QPainterPath& path);

}  // namespace avatar
