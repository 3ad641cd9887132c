#pragma once

// A picture fitted into its view, zoomed with the wheel up to 8 times and
// panned by dragging. Decoding refuses pictures that claim more pixels than
// the allocation limit lets through.

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <optional>

namespace files {

inline constexpr qint64 kPictureMaxPixels = 64LL * 1024 * 1024;

// The decoded picture; none for bytes that are no picture or claim too much.
std::optional<QImage> decodePicture(const QByteArray& bytes);

class PictureView : public QWidget {
  Q_OBJECT
 public:
  explicit PictureView(QImage image, QWidget* parent = nullptr);
  qreal zoom() const { return _zoom; }  // 1: fitted
  void setZoom(qreal zoom, std::optional<QPointF> around = std::nullopt);

 protected:
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QRectF fitted() const;
  QImage _image;
  qreal _zoom = 1;
  QPointF _pan;
  QPointF _drag;
};

}  // namespace files
