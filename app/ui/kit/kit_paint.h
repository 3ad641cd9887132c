#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QStringList>
#include <QVariant>
#include <QVariantAnimation>

#include <chrono>

#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

class QPainter;
class QWidget;

// The kit's easing curves.
namespace curves {
QEasingCurve easeOutQuint();          // cubic (0.23, 1, 0.32, 1)
QEasingCurve emphasizedAccelerate();  // cubic (0.3, 0, 0.8, 0.15)
QEasingCurve sheetOpen();             // cubic (0.32, 0.72, 0, 1)
}  // namespace curves

// Paints a shadow list under a rounded rectangle, outermost entry first. Blur is approximated by
// stacked translucent outlines.
void paintShadows(QPainter& p, const QRectF& rect, qreal radius, const QList<BoxShadow>& shadows);
// The same for a rectangle whose top corners only are rounded.
void paintTopShadows(QPainter& p, const QRectF& rect, qreal radius,
                     const QList<BoxShadow>& shadows);
QPainterPath roundedRect(const QRectF& rect, qreal radius);
QPainterPath topRoundedRect(const QRectF& rect, qreal radius);
// Paints what setPen(pen), setBrush(fill) and drawRoundedRect of `box` less `inset` on each side
// paint, from a kept picture cut into nine parts (three, or one, for a box too low or narrow to
// cut): an antialiased path of many lines is filled on the raster engine's thread pool, which
// costs more than the drawing. A box off whole pixels, or a pen reaching past it, is drawn as a
// path. Leaves the painter's pen and brush set to those given.
void drawRoundedBox(QPainter& p, const QRectF& box, qreal inset, qreal radius, const QPen& pen,
                    const QColor& fill);

// Text broken into lines of at most a width: at most `maxLines` lines (0: no limit), the last one
// cut with an ellipsis when text remains.
struct LaidText {
  QFont font;
  QStringList lines;
  QList<qreal> widths;
  qreal lineHeight = 0;
  qreal baseline = 0;  // from the top of a line
  QSizeF size;
};
LaidText layText(const QString& text, const TextStyle& style, qreal width, int maxLines);
// Draws laid text from `box`'s top, each line aligned in the box by `align` (horizontal part).
void drawText(QPainter& p, const LaidText& text, const QRectF& box, Qt::Alignment align,
              const QColor& color);
// One line, cut with an ellipsis, centred vertically in `box`.
void drawLine(QPainter& p, const QString& text, const TextStyle& style, const QRectF& box,
              Qt::Alignment align, const QColor& color);
qreal lineHeightOf(const TextStyle& style);
qreal textWidth(const QString& text, const TextStyle& style);
// The width of `text` laid out on one line, left to right, in `style` at the
// text scale in force at `context` (any scale when it is null).
qreal textWidth(const QWidget* context, const QString& text, const TextStyle& style);

// A style with a size, line-height factor and weight set, as the kit's tables give them.
TextStyle styled(const TextStyle& base, double size, std::optional<double> height, double weight);

// A value that eases towards its target and repaints its owner on every step. The first target
// is taken at once; a zero duration jumps.
class Tween : public QObject {
 public:
  explicit Tween(QWidget* owner, QVariant initial = {});

  void to(const QVariant& target, std::chrono::milliseconds duration, const QEasingCurve& curve);
  const QVariant& value() const { return _value; }
  const QVariant& target() const { return _target; }
  QColor color() const { return _value.value<QColor>(); }
  qreal real() const { return _value.toReal(); }
  bool running() const { return _anim.state() == QAbstractAnimation::Running; }

 private:
  QWidget* _owner;
  QVariant _value, _target;
  QVariantAnimation _anim;
};
