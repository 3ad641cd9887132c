// The software codecs' side of decoding with the codecs linked in, so that the
// fuzzer reaches them with its coverage; the app opens them from velmora-codecs.

#include "core/errors.h"
#include "photo_editor/photo_decode.h"

extern "C" bool velmora_codecs_size(const QByteArray& bytes, qint64* pixels);
extern "C" bool velmora_codecs_decode(const QByteArray& bytes, QImage* out);

namespace photo {

std::optional<qint64> softwareSize(const QByteArray& bytes) {
  qint64 pixels = 0;
  if (velmora_codecs_size(bytes, &pixels)) return pixels;
  return std::nullopt;
}

QImage bySoftware(const QByteArray& bytes) {
  QImage out;
  if (velmora_codecs_decode(bytes, &out)) return out;
  throw FormatError("not a picture");
}

}  // namespace photo
