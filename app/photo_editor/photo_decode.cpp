// The decoders of the editor's input, the names and the tiny layers: pure
// picture work that runs off the UI thread.

#include <QBuffer>
#include <QImageReader>
#include <mutex>

#include "core/errors.h"
#include "core/module_entry.h"
#include "core/text_cut.h"
#include "photo_editor/photo_decode.h"
#include "photo_editor/picture_codecs.h"

namespace photo {

namespace {
constexpr int kAllocationMb = 1024;  // a 40 Mpx picture at 16 bits a channel still decodes

// A function of the codecs' library; null, said once in the log, without it.
template <typename Entry>
Entry codecs(const char* symbol) {
  static core::ModuleEntry library(QStringLiteral("velmora-codecs"), symbol);
  QString why;
  const auto entry = library.get<Entry>(QString(), &why);
  if (!entry) {
    static std::once_flag told;
    std::call_once(told, [&why] { qWarning("no software picture codecs: %s", qPrintable(why)); });
  }
  return entry;
}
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
  qint64 pixels = 0;
  const auto size = codecs<VelmoraCodecsSize>(VELMORA_CODECS_SIZE_SYMBOL);
  if (size && size(bytes, &pixels)) return pixels;
  return std::nullopt;
}

QImage bySoftware(const QByteArray& bytes) {
  QImage out;
  const auto decode = codecs<VelmoraCodecsDecode>(VELMORA_CODECS_DECODE_SYMBOL);
  if (decode && decode(bytes, &out)) return out;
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
