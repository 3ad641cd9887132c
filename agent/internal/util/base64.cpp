#include "internal/util/base64.h"

#include <array>

namespace util {

namespace {

constexpr char kStdChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsURL(B64 enc) { return enc == B64::kURL || enc == B64::kRawURL; }
bool Padded(B64 enc) { return enc == B64::kStd || enc == B64::kURL; }

std::array<int, 256> DecodeMap(const char* chars) {
  std::array<int, 256> m;
  m.fill(-1);
  for (int i = 0; i < 64; ++i) m[static_cast<unsigned char>(chars[i])] = i;
  return m;
}

}  // namespace

std::string Base64Encode(std::string_view bytes, B64 enc) {
  const char* chars = IsURL(enc) ? kURLChars : kStdChars;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += chars[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    if (rest == 2) out += chars[(v >> 6) & 63];
    if (Padded(enc)) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, B64 enc) {
  static const std::array<int, 256> kStdMap = DecodeMap(kStdChars);
  static const std::array<int, 256> kURLMap = DecodeMap(kURLChars);
  const std::array<int, 256>& map = IsURL(enc) ? kURLMap : kStdMap;
  const bool padded = Padded(enc);

  std::string out;
  uint32_t acc = 0;
  int have = 0;  // sextets in the current quantum
  int pads = 0;
  for (char ch : text) {
    if (ch == '\r' || ch == '\n') continue;
    if (pads > 0 || (padded && ch == '=')) {
      // Padding may only complete a quantum of two or three sextets.
      if (!padded || ch != '=') return std::nullopt;
      ++pads;
      if (have + pads > 4 || have < 2) return std::nullopt;
      continue;
    }
    const int v = map[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      have = 0;
    }
  }
  if (have == 1) return std::nullopt;
  if (padded && have != 0 && have + pads != 4) return std::nullopt;
  if (have == 2) {
    out += static_cast<char>((acc >> 4) & 0xFF);
  } else if (have == 3) {
    out += static_cast<char>((acc >> 10) & 0xFF);
    out += static_cast<char>((acc >> 2) & 0xFF);
  }
  return out;
}

}  // namespace util
