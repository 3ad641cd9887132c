// The decoders of the editor's input, the names and the tiny layers: pure
// picture work that runs off the UI thread.

#include <QBuffer>
#include <QImageReader>

#include "core/errors.h"
#include "core/text_cut.h"
#include "photo_editor/photo_decode.h"

namespace photo {

namespace {
constexpr int kAllocationMb = 1024;  // a 40 Mpx picture at 16 bits a channel still decodes
}  // namespace

QImage byEngine(const QByteArray& bytes) {
  static const bool raised = [] {
    const int limit = QImageReader::allocationLimit();
    if (limit != 0 && limit < kAllocationMb) QImageReader::setAllocationLimit(kAllocationMb);
    return true;
  }();
  Q_UNUSED(raised);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) throw FormatError(reader.errorString().toStdString());
  if (qint64(size.width()) * size.height() > kMaxPixels) throw TooBig();
  if (reader.supportsAnimation() && reader.imageCount() > 1) throw Animated();
  QImage image = reader.read();
  if (image.isNull()) throw FormatError(reader.errorString().toStdString());
  return image;
}

QString shortText(const QString& what) {
  const QString line = what.section(u'\n', 0, 0);
  return line.size() > 80 ? cutPrefix(line, 80) + u'…' : line;
}

QString jpegName(const QString& name) {
  const QString lower = name.toLower();
  if (lower.endsWith(u".jpg") || lower.endsWith(u".jpeg")) return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  return (dot > 0 ? name.left(dot) : name) + QStringLiteral(".jpg");
}

QImage shrunk(const QImage& picture, int cap, int cell) {
  const int M = std::max(picture.width(), picture.height());
  if (M <= 0) return {};
  const int n = std::max(1, std::min(cap, M / cell));
  const QSize to(std::max(1, qRound(qreal(picture.width()) * n / M)), std::max(1, qRound(qreal(picture.height()) * n / M)));
  return picture.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace photo
