#include "internal/util/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_B64_SSSE3 1
#endif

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

#ifdef VELMORA_B64_SSSE3

bool HaveSSSE3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// Groups of 12 bytes into 16 characters of the standard or URL-safe
// alphabet, while at least 16 bytes can be loaded; returns the bytes done.
__attribute__((target("ssse3"))) size_t EncodeBlocks(const unsigned char* in, size_t n, char* out,
                                                     bool url) {
  const __m128i shuffle = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  // The offset from a sextet to its character, by the sextet's range.
  const __m128i shift =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, static_cast<char>((url ? '-' : '+') - 62),
                    static_cast<char>((url ? '_' : '/') - 63), 'A', 0, 0);
  size_t i = 0;
  for (; i + 16 <= n; i += 12, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, shuffle);
    const __m128i t0 = _mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00));
    const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
    const __m128i t2 = _mm_and_si128(v, _mm_set1_epi32(0x003f03f0));
    const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
    const __m128i idx = _mm_or_si128(t1, t3);
    __m128i r = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    const __m128i less = _mm_cmpgt_epi8(_mm_set1_epi8(26), idx);
    r = _mm_or_si128(r, _mm_and_si128(less, _mm_set1_epi8(13)));
    r = _mm_add_epi8(_mm_shuffle_epi8(shift, r), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
  }
  return i;
}

// Runs of 16 standard-alphabet characters into 12 bytes each, up to the
// first block holding anything else; `out` has 4 bytes to spare. Returns
// the characters done.
__attribute__((target("ssse3"))) size_t DecodeBlocks(const char* in, size_t n, unsigned char* out) {
  const __m128i lut_lo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lut_hi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i lut_roll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i nib = _mm_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 16 <= n; i += 16, out += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(v, 4), nib);
    const __m128i lo = _mm_and_si128(v, nib);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo), _mm_shuffle_epi8(lut_hi, hi));
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(bad, _mm_setzero_si128())) != 0) break;
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    const __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(slash, hi));
    const __m128i sextets = _mm_add_epi8(v, roll);
    const __m128i pairs = _mm_maddubs_epi16(sextets, _mm_set1_epi32(0x01400140));
    const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(words, pack));
  }
  return i;
}

#endif

}  // namespace

std::string Base64Encode(std::string_view bytes, B64 enc) {
  const char* chars = IsURL(enc) ? kURLChars : kStdChars;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  size_t i = 0;
#ifdef VELMORA_B64_SSSE3
  if (HaveSSSE3()) {
    i = EncodeBlocks(in, bytes.size(), o, IsURL(enc));
    o += i / 3 * 4;
  }
#endif
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = chars[(v >> 18) & 63];
    o[1] = chars[(v >> 12) & 63];
    o[2] = chars[(v >> 6) & 63];
    o[3] = chars[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    *o++ = chars[(v >> 18) & 63];
    *o++ = chars[(v >> 12) & 63];
    if (rest == 2) *o++ = chars[(v >> 6) & 63];
    if (Padded(enc)) {
      *o++ = '=';
      if (rest == 1) *o++ = '=';
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, B64 enc) {
  static const std::array<int, 256> kStdMap = DecodeMap(kStdChars);
  static const std::array<int, 256> kURLMap = DecodeMap(kURLChars);
  const std::array<int, 256>& map = IsURL(enc) ? kURLMap : kStdMap;
  const bool padded = Padded(enc);

  // Room for every character as a sextet, and the vector stores' spare bytes.
  std::string out(text.size() / 4 * 3 + 3 + 4, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  size_t start = 0;
#ifdef VELMORA_B64_SSSE3
  // Whole runs of plain characters; line ends, padding and anything else
  // are left to the loop below, which starts on a quantum's boundary.
  if (!IsURL(enc) && HaveSSSE3()) {
    start = DecodeBlocks(text.data(), text.size(), o);
    o += start / 4 * 3;
  }
#endif
  uint32_t acc = 0;
  int have = 0;  // sextets in the current quantum
  int pads = 0;
  for (const char ch : text.substr(start)) {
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
      o[0] = static_cast<unsigned char>(acc >> 16);
      o[1] = static_cast<unsigned char>(acc >> 8);
      o[2] = static_cast<unsigned char>(acc);
      o += 3;
      acc = 0;
      have = 0;
    }
  }
  if (have == 1) return std::nullopt;
  if (padded && have != 0 && have + pads != 4) return std::nullopt;
  if (have == 2) {
    *o++ = static_cast<unsigned char>(acc >> 4);
  } else if (have == 3) {
    *o++ = static_cast<unsigned char>(acc >> 10);
    *o++ = static_cast<unsigned char>(acc >> 2);
  }
  out.resize(static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace util
