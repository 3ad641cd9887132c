// The decoders of the editor's input, the names and the tiny layers: pure
// picture work that runs off the UI thread.

#include <QBuffer>
#include <QImageReader>
#include <limits>

#include "core/errors.h"
#include "core/text_cut.h"
#include "photo_editor/photo_decode.h"

#if defined(VELMORA_HAVE_STB)
#include <stb/stb_image.h>
#endif
#if defined(VELMORA_HAVE_WEBP)
#include <webp/decode.h>
#endif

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

std::optional<qint64> softwareSize(const QByteArray& bytes) {
  int w = 0, h = 0;
#if defined(VELMORA_HAVE_WEBP)
  if (WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), &w, &h) && w > 0 && h > 0)
    return qint64(w) * h;
#endif
#if defined(VELMORA_HAVE_STB)
  int comp = 0;
  if (bytes.size() <= std::numeric_limits<int>::max() &&
      stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.constData()), int(bytes.size()), &w, &h, &comp) &&
      w > 0 && h > 0)
    return qint64(w) * h;
#endif
  Q_UNUSED(w);
  Q_UNUSED(h);
  Q_UNUSED(bytes);
  return std::nullopt;
}

QImage bySoftware(const QByteArray& bytes) {
  int w = 0, h = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
#if defined(VELMORA_HAVE_WEBP)
  if (uint8_t* rgba = WebPDecodeRGBA(data, size_t(bytes.size()), &w, &h)) {
    QImage out = QImage(rgba, w, h, 4 * w, QImage::Format_RGBA8888).copy();
    WebPFree(rgba);
    return out;
  }
#endif
#if defined(VELMORA_HAVE_STB)
  int comp = 0;
  if (bytes.size() <= std::numeric_limits<int>::max()) {
    if (stbi_uc* rgba = stbi_load_from_memory(data, int(bytes.size()), &w, &h, &comp, 4)) {
      QImage out = QImage(rgba, w, h, 4 * w, QImage::Format_RGBA8888).copy();
      stbi_image_free(rgba);
      return out;
    }
  }
#endif
  Q_UNUSED(data);
  Q_UNUSED(w);
  Q_UNUSED(h);
  throw FormatError("not a picture");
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
