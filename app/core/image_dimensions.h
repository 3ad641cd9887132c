#pragma once

// Picture sizes read from the first bytes of a file, without decoding any
// pixels, and the shelf key of a cached picture. Pure routines: they only
// look at headers and segment lengths inside the bytes they are given.

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace image_dims {

// Width and height, both positive.
struct Dimensions {
  int width = 0;
  int height = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// The size of a PNG, GIF, WebP or JPEG picture as it is shown: a JPEG whose
// EXIF orientation turns it a quarter (5 to 8) answers with the sides swapped.
std::optional<Dimensions> peekImageDimensions(QByteArrayView bytes);

// The EXIF orientation (1 to 8) of the APP1 payload of `length` bytes at
// `start` ("Exif", two zero bytes, then a TIFF header).
std::optional<int> _jpegExifOrientation(QByteArrayView bytes, qint64 start, qint64 length);

// prefix + "-" + the first 28 lower-case hex digits of the SHA-1 of the URL's
// UTF-8 bytes.
QString shelfBlobKey(const QString& prefix, const QString& url);

// The first frame header of a JPEG, found by the same walk as
// peekImageDimensions: its marker (C0 to CF), the stored size (before the
// orientation is applied) and the orientation of the APP1 segments before it.
struct JpegFrame {
  int marker = 0;
  int width = 0;
  int height = 0;
  int orientation = 1;
};
std::optional<JpegFrame> jpegFrame(QByteArrayView bytes);

// The EXIF orientation that a PNG ("eXIf" chunk) or a WebP ("EXIF" chunk)
// carries; none for other files and for files without one.
std::optional<int> containerExifOrientation(QByteArrayView bytes);

// The number of frames an animated PNG declares ("acTL" before the image
// data); 1 for a still PNG and for anything that is not a PNG.
qint64 pngFrameCount(QByteArrayView bytes);

}  // namespace image_dims
