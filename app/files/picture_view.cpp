#include "files/picture_view.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "files/file_source.h"
#include "files/fill_parent.h"
#include "files/shown_name.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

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

PictureViewer::PictureViewer(QString name, const QByteArray& bytes, std::function<void()> save, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("picture-viewer"));
  setFocusPolicy(Qt::StrongFocus);
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(52);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 4, 12, 4);
  row->addWidget(new AppIconButton(QStringLiteral("arrow-left"), [this] { Q_EMIT closed(); }, QStringLiteral("Назад")));
  auto* title = new KitLabel(shownName(name), AppText::weight(AppText::body(), 500), t.text, 1);
  title->setObjectName(QStringLiteral("picture-viewer-title"));
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row->addWidget(title, 1, Qt::AlignVCenter);
  if (save) {
    auto* button = new AppButton(QStringLiteral("Сохранить как…"), std::move(save), AppButtonKind::text,
                                 AppButtonSize::md);
    button->setIcon(QStringLiteral("download"));
    button->setObjectName(QStringLiteral("picture-viewer-save"));
    row->addWidget(button);
  }
  column->addWidget(header);
  if (const std::optional<QImage> image = decodePicture(bytes)) {
    _view = new PictureView(*image, this);
    column->addWidget(_view, 1);
  } else {
    auto* notice = new KitLabel(QStringLiteral("Картинка не открылась"), AppText::body(), t.text2);
    notice->setObjectName(QStringLiteral("picture-viewer-failed"));
    column->addWidget(notice, 1, Qt::AlignCenter);
  }
}

void PictureViewer::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Q_EMIT closed();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PictureViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTokens::of(this).bg);
}

PictureViewer* openPictureViewerOf(QWidget* window) {
  if (!window) return nullptr;
  const auto all = window->findChildren<PictureViewer*>(QString(), Qt::FindDirectChildrenOnly);
  return all.isEmpty() ? nullptr : all.back();
}

QCoro::Task<> showInPictureViewer(QPointer<QWidget> context, QString name, QByteArray bytes,
                                  std::function<void()> save) {
  if (!context) co_return;
  auto* viewer = new PictureViewer(std::move(name), bytes, std::move(save), context->window());
  new FillParent(viewer);
  viewer->show();
  viewer->raise();
  viewer->setFocus();
  QPointer<PictureViewer> held(viewer);
  co_await qCoro(viewer, &PictureViewer::closed);
  if (held) held->deleteLater();
}

}  // namespace files
