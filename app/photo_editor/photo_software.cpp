// The software codecs' side of decoding, from the library velmora-codecs.

#include <mutex>

#include "core/errors.h"
#include "core/module_entry.h"
#include "photo_editor/photo_decode.h"
#include "photo_editor/picture_codecs.h"

namespace photo {

namespace {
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

}  // namespace photo
