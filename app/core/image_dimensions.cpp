#include "core/image_dimensions.h"

#include <QCryptographicHash>
#include <cstdint>
#include <cstring>

namespace image_dims {

namespace {

// Readers of unsigned values; a value that does not fit in the bytes reads
// as 0 (callers check the range first, this only keeps a slip harmless).
struct Bytes {
  QByteArrayView b;

  qint64 size() const { return b.size(); }
  bool fits(qint64 pos, qint64 len) const { return pos >= 0 && len >= 0 && pos <= size() - len; }
  uint32_t u8(qint64 i) const { return fits(i, 1) ? uint8_t(b[i]) : 0; }
  uint32_t be16(qint64 i) const { return fits(i, 2) ? (u8(i) << 8) | u8(i + 1) : 0; }
  uint32_t le16(qint64 i) const { return fits(i, 2) ? u8(i) | (u8(i + 1) << 8) : 0; }
  uint32_t le24(qint64 i) const { return fits(i, 3) ? le16(i) | (u8(i + 2) << 16) : 0; }
  uint32_t be32(qint64 i) const { return fits(i, 4) ? (be16(i) << 16) | be16(i + 2) : 0; }
  uint32_t le32(qint64 i) const { return fits(i, 4) ? le16(i) | (le16(i + 2) << 16) : 0; }
  bool is(qint64 i, const char* text) const {
    const auto len = qint64(std::strlen(text));
    return fits(i, len) && std::memcmp(b.data() + i, text, size_t(len)) == 0;
  }
};

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

bool isPng(const Bytes& d) {
  return d.fits(0, 8) && std::memcmp(d.b.data(), kPngSignature, 8) == 0;
}
bool isWebp(const Bytes& d) { return d.is(0, "RIFF") && d.is(8, "WEBP"); }

// The orientation entry of the first directory of the TIFF structure that
// starts at t and ends at end.
std::optional<int> tiffOrientation(const Bytes& d, qint64 t, qint64 end) {
  if (t < 0 || end > d.size() || end - t < 8) return std::nullopt;
  bool little;
  if (d.is(t, "II")) {
    little = true;
  } else if (d.is(t, "MM")) {
    little = false;
  } else {
    return std::nullopt;
  }
  auto u16 = [&](qint64 i) { return little ? d.le16(i) : d.be16(i); };
  auto u32 = [&](qint64 i) { return little ? d.le32(i) : d.be32(i); };
  if (u16(t + 2) != 42) return std::nullopt;
  const qint64 offset = u32(t + 4);
  if (offset < 8) return std::nullopt;
  const qint64 e = t + offset;
  if (e + 2 > end) return std::nullopt;
  const qint64 count = u16(e);
  for (qint64 k = 0; k < count; ++k) {
    const qint64 entry = e + 2 + 12 * k;
    if (entry + 12 > end) return std::nullopt;
    if (u16(entry) != 0x0112) continue;
    const uint32_t type = u16(entry + 2);
    const uint32_t value = type == 4   ? u32(entry + 8)
                           : type == 1 ? d.u8(entry + 8)
                                       : u16(entry + 8);
    if (value >= 1 && value <= 8) return int(value);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> exifOrientation(const Bytes& d, qint64 start, qint64 length) {
  if (length < 14 || start < 0 || !d.fits(start, length)) return std::nullopt;
  if (!d.is(start, "Exif") || d.u8(start + 4) != 0 || d.u8(start + 5) != 0) return std::nullopt;
  return tiffOrientation(d, start + 6, start + length);
}

std::optional<Dimensions> pngDimensions(const Bytes& d) {
  const uint32_t w = d.be32(16);
  const uint32_t h = d.be32(20);
  if (w < 1 || w > 0x7FFFFFFFu || h < 1 || h > 0x7FFFFFFFu) return std::nullopt;
  return Dimensions{int(w), int(h)};
}

std::optional<Dimensions> gifDimensions(const Bytes& d) {
  const uint32_t w = d.le16(6);
  const uint32_t h = d.le16(8);
  if (w == 0 || h == 0) return std::nullopt;
  return Dimensions{int(w), int(h)};
}

std::optional<Dimensions> webpDimensions(const Bytes& d) {
  const qint64 n = d.size();
  if (n >= 30 && d.is(12, "VP8X")) return Dimensions{int(d.le24(24) + 1), int(d.le24(27) + 1)};
  if (d.is(12, "VP8L") && d.u8(20) == 0x2F) {
    const uint32_t v = d.le32(21);
    return Dimensions{int((v & 0x3FFF) + 1), int(((v >> 14) & 0x3FFF) + 1)};
  }
  if (n >= 30 && d.is(12, "VP8 ") && d.u8(23) == 0x9D && d.u8(24) == 0x01 && d.u8(25) == 0x2A) {
    const uint32_t w = d.le16(26) & 0x3FFF;
    const uint32_t h = d.le16(28) & 0x3FFF;
    if (w == 0 || h == 0) return std::nullopt;
    return Dimensions{int(w), int(h)};
  }
  return std::nullopt;
}

std::optional<JpegFrame> jpegFrameOf(const Bytes& d) {
  const qint64 n = d.size();
  if (n < 2 || d.u8(0) != 0xFF || d.u8(1) != 0xD8) return std::nullopt;
  int orientation = 1;
  qint64 i = 2;
  while (i + 4 <= n) {
    if (d.u8(i) != 0xFF) {
      ++i;
      continue;
    }
    while (i < n && d.u8(i) == 0xFF) ++i;
    if (i >= n) return std::nullopt;
    const uint32_t m = d.u8(i);
    const qint64 p = i + 1;
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i = p;
      continue;
    }
    if (p + 2 > n) return std::nullopt;
    const qint64 len = d.be16(p);
    if (len < 2 || p + len > n) return std::nullopt;
    if (m == 0xE1 && len >= 16) {
      if (auto o = exifOrientation(d, p + 2, len - 2)) orientation = *o;
      i = p + len;
      continue;
    }
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (len < 7 || p + 7 > n) return std::nullopt;
      const uint32_t h = d.be16(p + 3);
      const uint32_t w = d.be16(p + 5);
      if (w == 0 || h == 0) return std::nullopt;
      return JpegFrame{int(m), int(w), int(h), orientation};
    }
    i = p + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Dimensions> peekImageDimensions(QByteArrayView bytes) {
  const Bytes d{bytes};
  const qint64 n = d.size();
  if (n < 10) return std::nullopt;
  if (n >= 24 && isPng(d) && d.is(12, "IHDR")) return pngDimensions(d);
  if (d.is(0, "GIF8") && (d.u8(4) == '7' || d.u8(4) == '9') && d.u8(5) == 'a')
    return gifDimensions(d);
  if (n >= 25 && isWebp(d)) return webpDimensions(d);
  if (d.u8(0) == 0xFF && d.u8(1) == 0xD8) {
    const auto frame = jpegFrameOf(d);
    if (!frame) return std::nullopt;
    if (frame->orientation >= 5) return Dimensions{frame->height, frame->width};
    return Dimensions{frame->width, frame->height};
  }
  return std::nullopt;
}

std::optional<int> _jpegExifOrientation(QByteArrayView bytes, qint64 start, qint64 length) {
  return exifOrientation(Bytes{bytes}, start, length);
}

QString shelfBlobKey(const QString& prefix, const QString& url) {
  const QByteArray digest =
      QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex();
  return prefix + u'-' + QString::fromLatin1(digest.left(28));
}

std::optional<JpegFrame> jpegFrame(QByteArrayView bytes) { return jpegFrameOf(Bytes{bytes}); }

std::optional<int> containerExifOrientation(QByteArrayView bytes) {
  const Bytes d{bytes};
  const qint64 n = d.size();
  if (isPng(d)) {
    // Chunks: length (big-endian), type, data, CRC.
    for (qint64 pos = 8; d.fits(pos, 12);) {
      const qint64 len = d.be32(pos);
      if (!d.fits(pos + 8, len + 4)) return std::nullopt;
      if (d.is(pos + 4, "eXIf")) return tiffOrientation(d, pos + 8, pos + 8 + len);
      if (d.is(pos + 4, "IEND")) return std::nullopt;
      pos += 12 + len;
    }
    return std::nullopt;
  }
  if (n >= 12 && isWebp(d)) {
    // Chunks: type, length (little-endian), data padded to an even length.
    for (qint64 pos = 12; d.fits(pos, 8);) {
      const qint64 len = d.le32(pos + 4);
      const qint64 data = pos + 8;
      if (!d.fits(data, len)) return std::nullopt;
      if (d.is(pos, "EXIF")) {
        // Some writers keep the JPEG's "Exif\0\0" before the TIFF header.
        const bool prefixed =
            len >= 6 && d.is(data, "Exif") && d.u8(data + 4) == 0 && d.u8(data + 5) == 0;
        return tiffOrientation(d, prefixed ? data + 6 : data, data + len);
      }
      pos = data + len + (len & 1);
    }
  }
  return std::nullopt;
}

qint64 pngFrameCount(QByteArrayView bytes) {
  const Bytes d{bytes};
  if (!isPng(d)) return 1;
  for (qint64 pos = 8; d.fits(pos, 12);) {
    const qint64 len = d.be32(pos);
    if (!d.fits(pos + 8, len + 4)) return 1;
    if (d.is(pos + 4, "IDAT") || d.is(pos + 4, "IEND")) return 1;
    if (d.is(pos + 4, "acTL") && len >= 8) return qint64(d.be32(pos + 8));
    pos += 12 + len;
  }
  return 1;
}

}  // namespace image_dims
