#pragma once

// Picture bytes for tests: encoded with Qt, or headers written by hand, and
// the EXIF, PNG and JPEG pieces the readers look for.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <cstdint>
#include <initializer_list>

namespace imgtest {

inline QByteArray bytesOf(std::initializer_list<char> chars) {
  return QByteArray(chars.begin(), qsizetype(chars.size()));
}
inline QByteArray be16(uint32_t v) { return bytesOf({char(v >> 8), char(v)}); }
inline QByteArray be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline QByteArray le16(uint32_t v) { return bytesOf({char(v), char(v >> 8)}); }
inline QByteArray le24(uint32_t v) { return le16(v & 0xFFFF) + QByteArray(1, char(v >> 16)); }
inline QByteArray le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A TIFF structure whose first directory holds one orientation entry of
// the given type (3: 16-bit, 4: 32-bit, 1: byte), after `before` other
// entries.
inline QByteArray tiff(uint32_t orientation, bool little = true, uint32_t type = 3,
                       int before = 0) {
  auto u16 = [&](uint32_t v) { return little ? le16(v) : be16(v); };
  auto u32 = [&](uint32_t v) { return little ? le32(v) : be32(v & 0xFFFF'FFFFu); };
  QByteArray t = little ? QByteArray("II") : QByteArray("MM");
  t += u16(42) + u32(8) + u16(uint32_t(before + 1));
  for (int i = 0; i < before; ++i) t += u16(0x010F) + u16(2) + u32(1) + u32(0);
  t += u16(0x0112) + u16(type) + u32(1);
  if (type == 4) {
    t += u32(orientation);
  } else if (type == 1) {
    t += QByteArray(1, char(orientation)) + QByteArray(3, '\0');
  } else {
    t += u16(orientation) + u16(0);
  }
  return t + u32(0);
}

// An APP1 segment (marker and length included) around an EXIF payload.
inline QByteArray app1(const QByteArray& payload) {
  return QByteArray("\xFF\xE1", 2) + be16(uint32_t(payload.size() + 2)) + payload;
}
inline QByteArray exifApp1(uint32_t orientation) {
  return app1(QByteArray("Exif\0\0", 6) + tiff(orientation));
}

// The segment put right after the JPEG's start-of-image marker.
inline QByteArray withJpegSegment(const QByteArray& jpeg, const QByteArray& segment) {
  return jpeg.left(2) + segment + jpeg.mid(2);
}

// A JPEG header: SOI, the given segments, then a frame header.
inline QByteArray jpegHeader(uint32_t width, uint32_t height, const QByteArray& segments = {},
                             uint8_t sof = 0xC0) {
  QByteArray frame =
      QByteArray(1, '\x08') + be16(height) + be16(width) + QByteArray("\x01\x01\x11\x00", 4);
  return QByteArray("\xFF\xD8", 2) + segments + QByteArray(1, '\xFF') + QByteArray(1, char(sof)) +
         be16(uint32_t(frame.size() + 2)) + frame;
}

inline uint32_t crc32(const QByteArray& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) {
    c ^= uint8_t(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
  return be32(uint32_t(data.size())) + type + data + be32(crc32(type + data));
}

// The chunk put right after the PNG's header chunk.
inline QByteArray withPngChunk(const QByteArray& png, const QByteArray& chunk) {
  return png.left(33) + chunk + png.mid(33);
}

// A PNG header declaring the size, with tiny image data.
inline QByteArray pngHeader(uint32_t width, uint32_t height) {
  const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
         pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", {});
}

inline QByteArray riff(const QByteArray& chunks) {
  return QByteArray("RIFF") + le32(uint32_t(chunks.size() + 4)) + "WEBP" + chunks;
}

inline QByteArray encoded(const QImage& img, const char* format, int quality = -1) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, format);
  writer.setQuality(quality);
  writer.write(img);
  return out;
}

// Pixels that no encoder squeezes much, so files stay large.
inline QImage noise(int w, int h, QImage::Format format = QImage::Format_RGB32, quint32 seed = 7) {
  QImage img(w, h, format);
  QRandomGenerator gen(seed);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = gen.generate() | 0xFF000000u;
  }
  return img;
}

}  // namespace imgtest
