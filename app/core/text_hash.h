#pragma once

// A hash for text keys in tables rebuilt often (a frame's, a chat's list).
// Qt's seeded string hash takes an AES path that some processors run slowly
// when it mixes instruction sets (about 0.2 us a key where this takes a few
// ns). SipHash-1-3 under a key drawn once per process, so keys a server
// picks cannot aim at one bucket.

#include <QString>
#include <QStringView>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace text_hash {

// SipHash-c-d of `bytes` under the key (k0, k1), words read in the
// machine's order (little-endian where its test vectors hold).
template <int Compress, int Final>
std::uint64_t sipHash(const void* bytes, std::size_t size, std::uint64_t k0, std::uint64_t k1) noexcept {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL,
                v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  const auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      v0 += v1;
      v1 = std::rotl(v1, 13) ^ v0;
      v0 = std::rotl(v0, 32);
      v2 += v3;
      v3 = std::rotl(v3, 16) ^ v2;
      v0 += v3;
      v3 = std::rotl(v3, 21) ^ v0;
      v2 += v1;
      v1 = std::rotl(v1, 17) ^ v2;
      v2 = std::rotl(v2, 32);
    }
  };
  const auto take = [&](std::uint64_t m) {
    v3 ^= m;
    rounds(Compress);
    v0 ^= m;
  };
  const auto* p = static_cast<const unsigned char*>(bytes);
  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, p + i, 8);
    take(m);
  }
  std::uint64_t last = std::uint64_t(size) << 56;
  for (std::size_t i = 0; i < size % 8; ++i) last |= std::uint64_t(p[whole + i]) << (8 * i);
  take(last);
  v2 ^= 0xff;
  rounds(Final);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace text_hash

struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(QStringView text) const noexcept;
  std::size_t operator()(const QString& text) const noexcept { return (*this)(QStringView(text)); }
};

// Equality for TextKeyHash tables, looked up by QString or QStringView.
struct TextKeyEqual {
  using is_transparent = void;
  bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
};

template <class Value>
using TextMap = std::unordered_map<QString, Value, TextKeyHash, TextKeyEqual>;
using TextSet = std::unordered_set<QString, TextKeyHash, TextKeyEqual>;
