// Picture headers: sizes of PNG, GIF, WebP and JPEG files, the JPEG frame
// and EXIF orientation, and the PNG and WebP chunks the photo shrink reads
// before it decides to decode. Input: the file's bytes; its first eight
// bytes also give an EXIF payload's start and length, which may point
// anywhere.

#include <QByteArrayView>
#include <QRegularExpression>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "core/image_dimensions.h"

namespace {

bool isFrameMarker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

bool isOrientation(const std::optional<int>& o) { return !o || (*o >= 1 && *o <= 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

  const auto dims = image_dims::peekImageDimensions(bytes);
  if (dims) FUZZ_CHECK(dims->width >= 1 && dims->height >= 1);

  const auto frame = image_dims::jpegFrame(bytes);
  if (frame) {
    FUZZ_CHECK(isFrameMarker(frame->marker));
    FUZZ_CHECK(frame->width >= 1 && frame->width <= 0xFFFF && frame->height >= 1 &&
               frame->height <= 0xFFFF);
    FUZZ_CHECK(frame->orientation >= 1 && frame->orientation <= 8);
  }
  // The size of a JPEG is its frame's, turned by the orientation.
  if (size >= 10 && data[0] == 0xFF && data[1] == 0xD8) {
    FUZZ_CHECK(dims.has_value() == frame.has_value());
    if (frame) {
      const bool turned = frame->orientation >= 5;
      FUZZ_CHECK(dims->width == (turned ? frame->height : frame->width));
      FUZZ_CHECK(dims->height == (turned ? frame->width : frame->height));
    }
  }

  if (size >= 8) {
    int32_t start, length;
    std::memcpy(&start, data, 4);
    std::memcpy(&length, data + 4, 4);
    FUZZ_CHECK(isOrientation(image_dims::_jpegExifOrientation(bytes, start, length)));
    FUZZ_CHECK(
        isOrientation(image_dims::_jpegExifOrientation(bytes, uint32_t(start), uint32_t(length))));
    FUZZ_CHECK(isOrientation(image_dims::_jpegExifOrientation(bytes, start & 0xFF, qint64(size))));
  }
  FUZZ_CHECK(isOrientation(image_dims::containerExifOrientation(bytes)));
  const qint64 frames = image_dims::pngFrameCount(bytes);
  FUZZ_CHECK(frames >= 0 && frames <= 0xFFFFFFFFll);

  static const QRegularExpression key(QStringLiteral("^img-[0-9a-f]{28}$"));
  const QString url = QString::fromUtf8(bytes);
  FUZZ_CHECK(key.match(image_dims::shelfBlobKey(QStringLiteral("img"), url)).hasMatch());
  return 0;
}
