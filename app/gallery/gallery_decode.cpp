#include "gallery/gallery_decode.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>

namespace gallery {

namespace {

constexpr int kAllocationLimitMb = 256;

QThreadPool& pool() {
  static QThreadPool* p = [] {
    auto* made = new QThreadPool(QCoreApplication::instance());
    made->setMaxThreadCount(2);
    return made;
  }();
  return *p;
}

}  // namespace

QImage decodeAtWidth(const QByteArray& bytes, int width) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  reader.setAllocationLimit(kAllocationLimitMb);
  const QSize stored = reader.size();
  if (stored.isValid() && !stored.isEmpty()) {
    if (qint64(stored.width()) * stored.height() * 4 > qint64(kAllocationLimitMb) * 1024 * 1024 &&
        !reader.supportsOption(QImageIOHandler::ScaledSize))
      return {};
    if (width > 0 && stored.width() > width)
      reader.setScaledSize(QSize(width, std::max(1, int(qint64(stored.height()) * width / stored.width()))));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (width > 0 && image.width() > width) image = image.scaledToWidth(width, Qt::SmoothTransformation);
  return image;
}

void decodeOffThread(QByteArray bytes, int width, QObject* context, std::function<void(QImage)> done) {
  QPointer<QObject> guard(context);
  if (!QCoreApplication::instance()) {
    done(decodeAtWidth(bytes, width));
    return;
  }
  pool().start([bytes = std::move(bytes), width, guard, done = std::move(done)]() mutable {
    QImage image = decodeAtWidth(bytes, width);
    // The guard is read on the UI thread only.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [guard, done = std::move(done), image = std::move(image)]() mutable {
          if (guard) done(std::move(image));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace gallery
