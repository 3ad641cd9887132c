#include "files/picture_view.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QDialog>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "files/file_source.h"
#include "files/shown_name.h"

namespace files {

std::optional<QImage> decodePicture(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The header's claim is checked before any pixel memory is taken.
  const QSize claimed = reader.size();
  if (claimed.isValid() && qint64(claimed.width()) * claimed.height() > kPictureMaxPixels) return std::nullopt;
  reader.setAllocationLimit(int(kPictureMaxPixels * 4 / (1024 * 1024)));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

PictureView::PictureView(QImage image, QWidget* parent) : QWidget(parent), _image(std::move(image)) {
  setObjectName(QStringLiteral("viewer-picture"));
  setMinimumSize(120, 120);
}

QRectF PictureView::fitted() const {
  if (_image.isNull() || width() <= 0 || height() <= 0) return {};
  const QSizeF size = QSizeF(_image.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
  const QSizeF shown = size * _zoom;
  const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + _pan;
  return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

void PictureView::setZoom(qreal zoom, std::optional<QPointF> around) {
  const qreal next = std::clamp(zoom, 1.0, 8.0);
  if (around) {
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + _pan;
    _pan += (*around - centre) * (1 - next / _zoom);
  }
  _zoom = next;
  if (_zoom == 1) _pan = {};
  update();
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(fitted(), _image);
}

void PictureView::wheelEvent(QWheelEvent* event) {
  const qreal steps = event->angleDelta().y() / 120.0;
  setZoom(_zoom * std::pow(1.25, steps), event->position());
}

void PictureView::mousePressEvent(QMouseEvent* event) { _drag = event->position(); }

void PictureView::mouseMoveEvent(QMouseEvent* event) {
  if (_zoom <= 1) return;
  _pan += event->position() - _drag;
  _drag = event->position();
  update();
}

void PictureView::mouseDoubleClickEvent(QMouseEvent* event) { setZoom(_zoom > 1 ? 1 : 2, event->position()); }

ShowPicture& showPictureHook() {
  static ShowPicture hook = [](QPointer<QWidget> context, QString name, QByteArray bytes,
                               std::function<void()>) -> QCoro::Task<> {
    const std::optional<QImage> image = decodePicture(bytes);
    if (!context || !image) co_return;
    auto* dialog = new QDialog(context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(shownName(name));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PictureView(*image, dialog));
    dialog->resize(900, 700);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
  };
  return hook;
}

}  // namespace files
