#pragma once

// Double-tap zoom of a picture page: a double click zooms 2.5 times about the
// clicked point, the next one (or one after zooming in by other means) goes
// back to fit. The page's transform lives in a controller that notifies only
// when it really changes; the child is placed by that transform.
//
//   auto* page = new zoom::DoubleTapZoom(new zoom::ZoomController(), picture, parent);

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTransform>
#include <QWidget>

namespace zoom {

// Back to fit when any axis of `current` is scaled by more than 1.05;
// otherwise 2.5 times with `p` staying where it is.
QTransform doubleTapMatrix(const QTransform& current, QPointF p);
// The largest scale of the transform's axes (z counts as 1).
qreal largestScale(const QTransform& m);

class ZoomController : public QObject {
  Q_OBJECT
 public:
  explicit ZoomController(QObject* parent = nullptr) : QObject(parent) {}
  const QTransform& value() const { return _value; }
  void setValue(const QTransform& value);

 Q_SIGNALS:
  void changed();

 private:
  QTransform _value;
};

// Holds the child at its natural size and shows it through the controller's
// transform (scale and offset). Takes every press over its area.
class DoubleTapZoom : public QWidget {
  Q_OBJECT
 public:
  // Takes the controller unless it already has a parent.
  DoubleTapZoom(ZoomController* controller, QWidget* child, QWidget* parent = nullptr);

  ZoomController* controller() const { return _controller; }
  QWidget* child() const { return _child; }
  QPointF tapPosition() const { return _tap; }
  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _place();

  QPointer<ZoomController> _controller;
  QPointer<QWidget> _child;
  QPointF _tap;
};

}  // namespace zoom
