// The photo editor's decoders on any bytes: the platform codec (which reads
// the size from the header first and refuses over 40 Mpx and animations),
// the software codecs' header and decode. A picture that comes back is
// never over the pixel limit and never empty.

#include <QGuiApplication>
#include <cstdint>

#include "core/errors.h"
#include "fuzz_check.h"
#include "photo_editor/photo_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "photo_decode_fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  Q_UNUSED(app);
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const QImage image = photo::byEngine(bytes);
    FUZZ_CHECK(!image.isNull());
    FUZZ_CHECK(qint64(image.width()) * image.height() <= photo::kMaxPixels);
  } catch (const photo::TooBig&) {
    // refused by the header, as it should be
  } catch (const photo::Animated&) {
    // refused, as it should be
  } catch (const FormatError&) {
    // not a picture the codec reads
  }
  if (const std::optional<qint64> n = photo::softwareSize(bytes); n && *n <= photo::kMaxPixels) {
    FUZZ_CHECK(*n > 0);
    try {
      FUZZ_CHECK(!photo::bySoftware(bytes).isNull());
    } catch (const FormatError&) {
      // a header that the pixels do not follow
    }
  }
  return 0;
}
