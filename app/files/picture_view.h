#pragma once

// A picture fitted into its view, zoomed with the wheel up to 8 times and
// panned by dragging. Decoding refuses pictures that claim more pixels than
// the allocation limit lets through.

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <functional>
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

// The app's picture viewer: over the whole window, the picture's name, "Назад"
// and "Сохранить как…" (when a save action is given) above the zoomable
// view, or "Картинка не открылась" for bytes that don't decode. Escape or
// "Назад" closes it.
class PictureViewer : public QWidget {
  Q_OBJECT
 public:
  PictureViewer(QString name, const QByteArray& bytes, std::function<void()> save, QWidget* parent = nullptr);
  PictureView* view() const { return _view; }  // none when the bytes didn't decode

 Q_SIGNALS:
  void closed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  PictureView* _view = nullptr;
};

// The picture viewer open over a window, if any (tests).
PictureViewer* openPictureViewerOf(QWidget* window);

}  // namespace files
