#include "core/image_dimensions.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <ostream>

#include "core/image_test_bytes.h"

namespace image_dims {
void PrintTo(const Dimensions& d, std::ostream* os) { *os << d.width << "x" << d.height; }
}  // namespace image_dims

namespace {

using image_dims::Dimensions;
using image_dims::peekImageDimensions;
using namespace imgtest;

using Dims = std::optional<Dimensions>;

QByteArray gif(const char* version, uint32_t w, uint32_t h) {
  return QByteArray(version) + le16(w) + le16(h) + QByteArray(3, '\0');
}

QByteArray vp8x(uint32_t wMinus1, uint32_t hMinus1) {
  return riff(QByteArray("VP8X") + le32(10) + QByteArray(4, '\0') + le24(wMinus1) + le24(hMinus1));
}

QByteArray vp8l(uint32_t w, uint32_t h) {
  const uint32_t v = (w - 1) | ((h - 1) << 14);
  return riff(QByteArray("VP8L") + le32(5) + QByteArray(1, '\x2F') + le32(v) + QByteArray(1, '\0'));
}

QByteArray vp8(uint32_t w, uint32_t h) {
  return riff(QByteArray("VP8 ") + le32(10) + QByteArray(3, '\0') + QByteArray("\x9D\x01\x2A", 3) +
              le16(w) + le16(h) + QByteArray(2, '\0'));
}

struct Case {
  const char* what;
  QByteArray bytes;
  Dims want;
};

TEST(ImageDimensions, ReadsTheHeadersOfEachFormat) {
  const QByteArray exif6 = exifApp1(6);
  const Case cases[] = {
      {"png", pngHeader(4000, 3000), Dimensions{4000, 3000}},
      {"png at the largest side", pngHeader(0x7FFFFFFF, 1), Dimensions{0x7FFFFFFF, 1}},
      {"png width 0", pngHeader(0, 3000), std::nullopt},
      {"png side of 2^31", pngHeader(0x80000000u, 10), std::nullopt},
      {"png side of 2^32 - 1", pngHeader(10, 0xFFFFFFFFu), std::nullopt},
      {"png cut before its height", pngHeader(4000, 3000).left(23), std::nullopt},
      {"gif89a", gif("GIF89a", 640, 480), Dimensions{640, 480}},
      {"gif87a at the largest side", gif("GIF87a", 65535, 1), Dimensions{65535, 1}},
      {"gif88a is no gif", gif("GIF88a", 640, 480), std::nullopt},
      {"gif with height 0", gif("GIF89a", 640, 0), std::nullopt},
      {"webp VP8X", vp8x(3999, 2999), Dimensions{4000, 3000}},
      {"webp VP8X at 2^24", vp8x(0xFFFFFF, 0), Dimensions{0x1000000, 1}},
      {"webp VP8X cut at 29 bytes", vp8x(3999, 2999).left(29), std::nullopt},
      {"webp VP8L", vp8l(16384, 3), Dimensions{16384, 3}},
      {"webp VP8L without its signature byte", vp8l(10, 10).replace(20, 1, QByteArray(1, '\x2E')),
       std::nullopt},
      {"webp VP8 keeps 14 bits of each side", vp8(0xC000 | 640, 0x4000 | 480),
       Dimensions{640, 480}},
      {"webp VP8 side 0", vp8(0, 480), std::nullopt},
      {"webp VP8 without its start code", vp8(640, 480).replace(23, 1, QByteArray(1, '\x9C')),
       std::nullopt},
      {"webp of another kind", riff(QByteArray("ALPH") + QByteArray(20, '\x01')), std::nullopt},
      {"jpeg", jpegHeader(4000, 3000), Dimensions{4000, 3000}},
      {"jpeg turned by EXIF 6", jpegHeader(4000, 3000, exif6), Dimensions{3000, 4000}},
      {"jpeg turned by EXIF 8", jpegHeader(4000, 3000, exifApp1(8)), Dimensions{3000, 4000}},
      {"jpeg turned by EXIF 5", jpegHeader(4000, 3000, exifApp1(5)), Dimensions{3000, 4000}},
      {"jpeg upside down (EXIF 3) keeps its sides", jpegHeader(4000, 3000, exifApp1(3)),
       Dimensions{4000, 3000}},
      {"jpeg: a later non-EXIF APP1 keeps the orientation",
       jpegHeader(4000, 3000, exif6 + app1(QByteArray("http://ns.adobe.com/xap/1.0/\0xmp", 32))),
       Dimensions{3000, 4000}},
      {"jpeg: an APP1 under 16 bytes is not read",
       jpegHeader(40, 30, app1(QByteArray("Exif\0\0II*\0", 10))), Dimensions{40, 30}},
      {"jpeg progressive frame", jpegHeader(800, 600, {}, 0xC2), Dimensions{800, 600}},
      {"jpeg: the Huffman table segment is no frame",
       jpegHeader(800, 600, QByteArray("\xFF\xC4\x00\x04\xAA\xBB", 6)), Dimensions{800, 600}},
      {"jpeg with fill bytes and restart markers",
       jpegHeader(800, 600, QByteArray("\x00\xFF\xFF\xFF\xD0\xFF\x01", 7)), Dimensions{800, 600}},
      {"jpeg: scan before the frame", jpegHeader(800, 600, QByteArray("\xFF\xDA\x00\x02", 4)),
       std::nullopt},
      {"jpeg: end of image before the frame",
       jpegHeader(800, 600, QByteArray("\xFF\xD9\x00\x00", 4)), std::nullopt},
      {"jpeg: a first segment running past the data",
       jpegHeader(800, 600, QByteArray("\xFF\xE0\xFF\xFF", 4)), std::nullopt},
      {"jpeg: a segment length below 2", jpegHeader(800, 600, QByteArray("\xFF\xE0\x00\x01", 4)),
       std::nullopt},
      {"jpeg frame with width 0", jpegHeader(0, 600), std::nullopt},
      {"jpeg frame header cut short",
       QByteArray("\xFF\xD8\xFF\xC0\x00\x05\x08\x02\x58\x03\x20", 11), std::nullopt},
      {"jpeg of only fill bytes", QByteArray("\xFF\xD8") + QByteArray(20, '\xFF'), std::nullopt},
      {"nine bytes", QByteArray("GIF89a\x01\x00\x01", 9), std::nullopt},
      {"text", QByteArray("not a picture at all"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(peekImageDimensions(c.bytes), c.want) << c.what;
}

// Files from Qt's own encoders (it writes no GIF): the header reader agrees
// with the decoder.
TEST(ImageDimensions, AgreesWithTheDecoderOnEncodedFiles) {
  struct Enc {
    const char* format;
    int quality;
  };
  const Enc encs[] = {{"png", -1}, {"jpeg", 90}, {"webp", 100}, {"webp", 60}};
  const QSize sizes[] = {{1, 1}, {37, 5}, {300, 200}, {1025, 17}};
  for (const auto& e : encs) {
    for (const QSize s : sizes) {
      QImage img(s, QImage::Format_ARGB32);
      img.fill(qRgba(10, 200, 30, 255));
      const QByteArray bytes = encoded(img, e.format, e.quality);
      ASSERT_FALSE(bytes.isEmpty()) << e.format;
      QBuffer buf;
      buf.setData(bytes);
      buf.open(QIODevice::ReadOnly);
      const QSize read = QImageReader(&buf).size();
      EXPECT_EQ(peekImageDimensions(bytes), (Dimensions{read.width(), read.height()}))
          << e.format << " q" << e.quality << " " << s.width() << "x" << s.height();
    }
  }
}

TEST(ImageDimensions, ReadsTheExifOrientation) {
  const QByteArray head("Exif\0\0", 6);
  struct OCase {
    const char* what;
    QByteArray payload;
    std::optional<int> want;
  };
  QByteArray farDirectory = head + tiff(6);
  farDirectory.replace(10, 4, le32(0xFFFFFFF8u));
  QByteArray manyEntries = head + tiff(6);
  manyEntries.replace(14, 2, le16(0xFFFF));
  manyEntries.replace(16, 2, le16(0x010F));  // the one entry that fits is another tag
  QByteArray nearDirectory = head + tiff(6);
  nearDirectory.replace(10, 4, le32(7));
  const OCase cases[] = {
      {"little-endian 16-bit", head + tiff(6), 6},
      {"big-endian 16-bit", head + tiff(8, false), 8},
      {"32-bit value", head + tiff(3, true, 4), 3},
      {"big-endian 32-bit value", head + tiff(7, false, 4), 7},
      {"byte value", head + tiff(5, true, 1), 5},
      {"after other entries", head + tiff(2, false, 3, 3), 2},
      {"value 0", head + tiff(0), std::nullopt},
      {"value 9", head + tiff(9), std::nullopt},
      {"32-bit value over 2^32 - 8", head + tiff(0xFFFFFFFEu, true, 4), std::nullopt},
      {"no TIFF byte order", head + tiff(6).replace(0, 2, "IM"), std::nullopt},
      {"not 42", head + tiff(6).replace(2, 2, le16(43)), std::nullopt},
      {"not Exif", QByteArray("Exif\0\1", 6) + tiff(6), std::nullopt},
      {"directory offset below 8", nearDirectory, std::nullopt},
      {"directory offset near 2^32", farDirectory, std::nullopt},
      {"65535 entries in a few bytes", manyEntries, std::nullopt},
      {"13 bytes", (head + tiff(6)).left(13), std::nullopt},
      {"entry cut short", (head + tiff(6)).left(27), std::nullopt},
  };
  for (const auto& c : cases) {
    // Inside other bytes, so reads past the payload would show.
    const QByteArray data = QByteArray("abc") + c.payload + QByteArray(16, '\x12');
    EXPECT_EQ(image_dims::_jpegExifOrientation(data, 3, c.payload.size()), c.want) << c.what;
  }
  const QByteArray good = head + tiff(6);
  EXPECT_EQ(image_dims::_jpegExifOrientation(good, 0, good.size() + 1), std::nullopt)
      << "past the data";
  EXPECT_EQ(image_dims::_jpegExifOrientation(good, -1, good.size()), std::nullopt);
  EXPECT_EQ(image_dims::_jpegExifOrientation(good, 0x7FFFFFFFFFFFFFF0, 0x7FFFFFFF), std::nullopt);
}

TEST(ImageDimensions, ReadsOrientationAndFramesOfPngAndWebpContainers) {
  using image_dims::containerExifOrientation;
  using image_dims::pngFrameCount;
  const QByteArray png = pngHeader(30, 20);
  EXPECT_EQ(containerExifOrientation(png), std::nullopt);
  EXPECT_EQ(containerExifOrientation(withPngChunk(png, pngChunk("eXIf", tiff(6, false)))), 6);
  EXPECT_EQ(containerExifOrientation(
                withPngChunk(png, pngChunk("tEXt", "a\0b") + pngChunk("eXIf", tiff(7)))),
            7);
  // A chunk length near 2^32 ends the walk.
  EXPECT_EQ(containerExifOrientation(
                withPngChunk(png, be32(0xFFFFFFF0u) + "tEXt" + pngChunk("eXIf", tiff(7)))),
            std::nullopt);

  const QByteArray t8 = tiff(8);
  const QByteArray even = QByteArray("VP8L") + le32(6) + "\x2F" + le32(0) + QByteArray(1, '\0');
  const QByteArray odd = QByteArray("VP8L") + le32(5) + "\x2F" + le32(0);
  EXPECT_EQ(containerExifOrientation(riff(even + "EXIF" + le32(t8.size()) + t8)), 8);
  const QByteArray prefixed = QByteArray("Exif\0\0", 6) + tiff(3);
  EXPECT_EQ(containerExifOrientation(riff(even + "EXIF" + le32(prefixed.size()) + prefixed)), 3);
  // An odd-length chunk is padded to an even length.
  EXPECT_EQ(
      containerExifOrientation(riff(odd + QByteArray(1, '\0') + "EXIF" + le32(t8.size()) + t8)), 8);
  EXPECT_EQ(containerExifOrientation(riff(odd + "EXIF" + le32(t8.size()) + t8)), std::nullopt);
  EXPECT_EQ(containerExifOrientation(riff(even + "EXIF" + le32(0xFFFFFFFFu) + t8)), std::nullopt);
  EXPECT_EQ(containerExifOrientation(jpegHeader(10, 10, exifApp1(6))), std::nullopt);

  const QByteArray actl = pngChunk("acTL", be32(3) + be32(0));
  EXPECT_EQ(pngFrameCount(png), 1);
  EXPECT_EQ(pngFrameCount(withPngChunk(png, actl)), 3);
  EXPECT_EQ(pngFrameCount(withPngChunk(png, pngChunk("acTL", be32(0xFFFFFFFFu) + be32(0)))),
            0xFFFFFFFFll);
  const QByteArray idatFirst = png.left(png.size() - 12) + actl + png.right(12);
  EXPECT_EQ(pngFrameCount(idatFirst), 1) << "acTL after the image data does not count";
  EXPECT_EQ(pngFrameCount(vp8l(10, 10)), 1);
}

TEST(ImageDimensions, ShelfBlobKeyIsPrefixAnd28HexDigitsOfTheSha1) {
  // SHA-1("abc") = a9993e364706816aba3e25717850c26c9cd0d89d
  EXPECT_EQ(image_dims::shelfBlobKey(QStringLiteral("img"), QStringLiteral("abc")),
            QStringLiteral("img-a9993e364706816aba3e25717850"));
  const QString key =
      image_dims::shelfBlobKey(QStringLiteral("tile"), QStringLiteral("https://т.example/a?b=ü"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^tile-[0-9a-f]{28}$")).match(key).hasMatch())
      << key.toStdString();
}

}  // namespace
