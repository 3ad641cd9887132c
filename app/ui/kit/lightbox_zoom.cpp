#include "ui/kit/lightbox_zoom.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

namespace zoom {

qreal largestScale(const QTransform& m) {
  const qreal x = std::hypot(m.m11(), m.m12());
  const qreal y = std::hypot(m.m21(), m.m22());
  return std::max({x, y, qreal(1)});
}

QTransform doubleTapMatrix(const QTransform& current, QPointF p) {
  if (largestScale(current) > 1.05) return QTransform();
  QTransform m;
  m.translate(-1.5 * p.x(), -1.5 * p.y());
  m.scale(2.5, 2.5);
  return m;
}

void ZoomController::setValue(const QTransform& value) {
  if (value == _value) return;
  _value = value;
  Q_EMIT changed();
}

DoubleTapZoom::DoubleTapZoom(ZoomController* controller, QWidget* child, QWidget* parent)
    : QWidget(parent), _controller(controller), _child(child) {
  setObjectName(QStringLiteral("double-tap-zoom"));
  if (_controller && !_controller->parent()) _controller->setParent(this);
  if (_child) {
    _child->setParent(this);
    _child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  if (_controller) connect(_controller, &ZoomController::changed, this, [this] { _place(); });
  _place();
}

QSize DoubleTapZoom::sizeHint() const { return _child ? _child->sizeHint() : QSize(); }

void DoubleTapZoom::mousePressEvent(QMouseEvent* event) { event->accept(); }

void DoubleTapZoom::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !_controller) return;
  _tap = event->position();
  _controller->setValue(doubleTapMatrix(_controller->value(), _tap));
}

void DoubleTapZoom::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

// The child fills the area at scale 1 and is scaled and moved with the
// transform; parts outside the area are clipped by it.
void DoubleTapZoom::_place() {
  if (!_child) return;
  const QTransform m = _controller ? _controller->value() : QTransform();
  const QRect natural = rect().isEmpty() ? QRect(QPoint(), _child->sizeHint()) : rect();
  _child->setGeometry(m.mapRect(natural));
}

}  // namespace zoom
