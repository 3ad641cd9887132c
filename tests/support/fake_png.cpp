#include "fake_png.h"

#include <QByteArray>
#include <array>

namespace vtest {

std::uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

namespace {

void putBig32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  putBig32(png, std::uint32_t(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  putBig32(png, crc32(typed));
}

}  // namespace

std::string rgbPng(int width, int height, const std::string& rows) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  putBig32(header, std::uint32_t(width));
  putBig32(header, std::uint32_t(height));
  header += std::string{char(8), char(2), char(0), char(0), char(0)};  // 8 bits, RGB
  chunk(png, "IHDR", header);
  // qCompress gives a zlib stream behind its own 4-byte length.
  const QByteArray packed = qCompress(QByteArray::fromRawData(rows.data(), qsizetype(rows.size())), 9);
  chunk(png, "IDAT", std::string(packed.constData() + 4, std::size_t(packed.size() - 4)));
  chunk(png, "IEND", "");
  return png;
}

}  // namespace vtest
