#include "crypto/ed25519.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// Field elements mod p = 2^255 - 19 use five 51-bit limbs; scalars mod L use four 64-bit
// words. Everything that handles a secret (the seed's scalar, the nonce) runs without
// branches or table indexes that depend on it.

namespace crypto {
namespace {

using u8 = std::uint8_t;
using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr u64 kMask51 = (u64{1} << 51) - 1;

// ---- Field arithmetic ----------------------------------------------------------------------

// Every operation below returns limbs under 2^52 and accepts limbs under 2^52.
struct Fe {
  u64 v[5];
};

constexpr Fe kZero{{0, 0, 0, 0, 0}};
constexpr Fe kOne{{1, 0, 0, 0, 0}};

// Carries each limb into the next, the top one back into the lowest times 19 (2^255 = 19).
Fe carry(Fe a) {
  for (int i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= kMask51;
  }
  a.v[0] += 19 * (a.v[4] >> 51);
  a.v[4] &= kMask51;
  return a;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return carry(r);
}

// a - b, computed as a + 4p - b so no limb goes below zero.
Fe sub(const Fe& a, const Fe& b) {
  constexpr u64 k4p0 = (u64{1} << 53) - 76;
  constexpr u64 k4pi = (u64{1} << 53) - 4;
  Fe r;
  r.v[0] = a.v[0] + k4p0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + k4pi - b.v[i];
  return carry(r);
}

Fe neg(const Fe& a) { return sub(kZero, a); }

Fe mul(const Fe& a, const Fe& b) {
  const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const u64 b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const u64 b1x = 19 * b1, b2x = 19 * b2, b3x = 19 * b3, b4x = 19 * b4;
  u128 r0 = (u128)a0 * b0 + (u128)a1 * b4x + (u128)a2 * b3x + (u128)a3 * b2x + (u128)a4 * b1x;
  u128 r1 = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4x + (u128)a3 * b3x + (u128)a4 * b2x;
  u128 r2 = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4x + (u128)a4 * b3x;
  u128 r3 = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4x;
  u128 r4 = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;
  r1 += (u64)(r0 >> 51);
  r2 += (u64)(r1 >> 51);
  r3 += (u64)(r2 >> 51);
  r4 += (u64)(r3 >> 51);
  Fe r;
  r.v[0] = (u64)r0 & kMask51;
  r.v[1] = (u64)r1 & kMask51;
  r.v[2] = (u64)r2 & kMask51;
  r.v[3] = (u64)r3 & kMask51;
  r.v[4] = (u64)r4 & kMask51;
  r.v[0] += 19 * (u64)(r4 >> 51);
  r.v[1] += r.v[0] >> 51;
  r.v[0] &= kMask51;
  return r;
}

Fe sq(const Fe& a) { return mul(a, a); }

// a^e for an exponent given as 32 little-endian bytes (the exponents are public).
Fe pow(const Fe& a, const std::array<u8, 32>& e) {
  Fe r = kOne;
  for (int bit = 255; bit >= 0; --bit) {
    r = sq(r);
    if ((e[bit / 8] >> (bit % 8)) & 1) r = mul(r, a);
  }
  return r;
}

// Exponents: p - 2 (inversion), (p - 5) / 8 (square roots), (p - 1) / 4 (sqrt(-1)).
constexpr std::array<u8, 32> exponent(u8 low, u8 high) {
  std::array<u8, 32> e{};
  for (auto& byte : e) byte = 0xff;
  e[0] = low;
  e[31] = high;
  return e;
}
constexpr auto kPMinus2 = exponent(0xeb, 0x7f);
constexpr auto kPMinus5Over8 = exponent(0xfd, 0x0f);
constexpr auto kPMinus1Over4 = exponent(0xfb, 0x1f);

Fe invert(const Fe& a) { return pow(a, kPMinus2); }

Fe fromInt(u64 n) { return Fe{{n & kMask51, n >> 51, 0, 0, 0}}; }

// The canonical 32 little-endian bytes (value below p).
std::array<u8, 32> toBytes(const Fe& a) {
  Fe h = carry(a);
  // Carry without wrapping: limbs 0..3 below 2^51, limb 4 at most 2^51.
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kMask51;
  }
  const u64 top = h.v[4] >> 51;
  h.v[4] &= kMask51;
  h.v[0] += 19 * top;
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kMask51;
  }
  // Now h < 2^255 with every limb below 2^51; h >= p exactly when h + 19 >= 2^255.
  Fe t = h;
  t.v[0] += 19;
  for (int i = 0; i < 4; ++i) {
    t.v[i + 1] += t.v[i] >> 51;
    t.v[i] &= kMask51;
  }
  const u64 over = 0 - (t.v[4] >> 51);  // all ones when h >= p
  t.v[4] &= kMask51;
  for (int i = 0; i < 5; ++i) h.v[i] = (t.v[i] & over) | (h.v[i] & ~over);

  const u64 w[4] = {h.v[0] | h.v[1] << 51, h.v[1] >> 13 | h.v[2] << 38, h.v[2] >> 26 | h.v[3] << 25,
                    h.v[3] >> 39 | h.v[4] << 12};
  std::array<u8, 32> out;
  for (int i = 0; i < 32; ++i) out[i] = u8(w[i / 8] >> (8 * (i % 8)));
  return out;
}

// The low 255 bits of 32 little-endian bytes; the top bit is ignored.
Fe fromBytes(const u8* s) {
  u64 w[4] = {0, 0, 0, 0};
  for (int i = 0; i < 32; ++i) w[i / 8] |= u64{s[i]} << (8 * (i % 8));
  return Fe{{w[0] & kMask51, (w[0] >> 51 | w[1] << 13) & kMask51,
             (w[1] >> 38 | w[2] << 26) & kMask51, (w[2] >> 25 | w[3] << 39) & kMask51,
             (w[3] >> 12) & kMask51}};
}

bool isZero(const Fe& a) {
  const auto b = toBytes(a);
  u8 acc = 0;
  for (u8 byte : b) acc |= byte;
  return acc == 0;
}

bool equal(const Fe& a, const Fe& b) { return toBytes(a) == toBytes(b); }

bool isOdd(const Fe& a) { return toBytes(a)[0] & 1; }

// Copies b over a when flag is 1, without branching on it.
void select(Fe& a, const Fe& b, u64 flag) {
  const u64 mask = 0 - flag;
  for (int i = 0; i < 5; ++i) a.v[i] ^= (a.v[i] ^ b.v[i]) & mask;
}

// ---- Curve ---------------------------------------------------------------------------------

// A point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Pt {
  Fe X, Y, Z, T;
};

constexpr Pt kNeutral{kZero, kOne, kOne, kZero};

struct Consts {
  Fe d;       // -121665 / 121666
  Fe d2;      // 2d
  Fe sqrtM1;  // a square root of -1
};

const Consts& consts() {
  static const Consts c = [] {
    Consts k;
    k.d = mul(neg(fromInt(121665)), invert(fromInt(121666)));
    k.d2 = add(k.d, k.d);
    k.sqrtM1 = pow(fromInt(2), kPMinus1Over4);
    return k;
  }();
  return c;
}

Pt add(const Pt& p, const Pt& q) {
  const Fe a = mul(sub(p.Y, p.X), sub(q.Y, q.X));
  const Fe b = mul(add(p.Y, p.X), add(q.Y, q.X));
  const Fe c = mul(mul(p.T, consts().d2), q.T);
  const Fe zz = mul(p.Z, q.Z);
  const Fe d = add(zz, zz);
  const Fe e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
  return Pt{mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Pt dbl(const Pt& p) {
  const Fe a = sq(p.X);
  const Fe b = sq(p.Y);
  const Fe zz = sq(p.Z);
  const Fe c = add(zz, zz);
  const Fe h = add(a, b);
  const Fe e = sub(h, sq(add(p.X, p.Y)));
  const Fe g = sub(a, b);
  const Fe f = add(c, g);
  return Pt{mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

void select(Pt& a, const Pt& b, u64 flag) {
  select(a.X, b.X, flag);
  select(a.Y, b.Y, flag);
  select(a.Z, b.Z, flag);
  select(a.T, b.T, flag);
}

// table[index], reading every entry so the memory access does not depend on index.
Pt lookup(const std::array<Pt, 16>& table, unsigned index) {
  Pt r = kNeutral;
  for (unsigned j = 0; j < 16; ++j) select(r, table[j], u64((j ^ index) == 0));
  return r;
}

std::array<u8, 32> encodePoint(const Pt& p) {
  const Fe zInv = invert(p.Z);
  const Fe x = mul(p.X, zInv);
  auto out = toBytes(mul(p.Y, zInv));
  out[31] |= u8(isOdd(x) << 7);
  return out;
}

// The point with this y whose x has the given parity, if there is one.
std::optional<Pt> recoverPoint(const Fe& y, bool xOdd) {
  const Fe yy = sq(y);
  const Fe u = sub(yy, kOne);
  const Fe v = add(mul(consts().d, yy), kOne);
  // x = u v^3 (u v^7)^((p - 5) / 8), a root of u / v when one exists.
  const Fe v3 = mul(sq(v), v);
  const Fe v7 = mul(sq(v3), v);
  Fe x = mul(mul(u, v3), pow(mul(u, v7), kPMinus5Over8));
  const Fe vxx = mul(v, sq(x));
  if (equal(vxx, neg(u))) {
    x = mul(x, consts().sqrtM1);
  } else if (!equal(vxx, u)) {
    return std::nullopt;
  }
  if (isZero(x) && xOdd) return std::nullopt;
  if (isOdd(x) != xOdd) x = neg(x);
  return Pt{x, y, kOne, mul(x, y)};
}

std::optional<Pt> decodePoint(const u8* s) {
  std::array<u8, 32> yBytes;
  std::memcpy(yBytes.data(), s, 32);
  const bool xOdd = yBytes[31] >> 7;
  yBytes[31] &= 0x7f;
  const Fe y = fromBytes(yBytes.data());
  if (toBytes(y) != yBytes) return std::nullopt;  // y >= p
  return recoverPoint(y, xOdd);
}

// The base point: y = 4/5, x even.
Pt makeBase() { return *recoverPoint(mul(fromInt(4), invert(fromInt(5))), false); }

// baseTable()[i][j] = j * 16^i * B, so [s]B takes one addition per 4-bit digit of s.
using BaseTable = std::array<std::array<Pt, 16>, 64>;

const BaseTable& baseTable() {
  static const std::unique_ptr<const BaseTable> table = [] {
    auto t = std::make_unique<BaseTable>();
    Pt step = makeBase();
    for (auto& row : *t) {
      row[0] = kNeutral;
      for (int j = 1; j < 16; ++j) row[j] = add(row[j - 1], step);
      step = add(row[15], step);
    }
    return std::unique_ptr<const BaseTable>(std::move(t));
  }();
  return *table;
}

unsigned nibble(const std::array<u8, 32>& s, int i) { return (s[i / 2] >> (4 * (i % 2))) & 15; }

// [s]B for a scalar of 32 little-endian bytes.
Pt mulBase(const std::array<u8, 32>& s) {
  const BaseTable& table = baseTable();
  Pt r = kNeutral;
  for (int i = 0; i < 64; ++i) r = add(r, lookup(table[i], nibble(s, i)));
  return r;
}

// [s]P for a scalar of 32 little-endian bytes, four bits at a time from the top.
Pt mul(const Pt& p, const std::array<u8, 32>& s) {
  std::array<Pt, 16> table;
  table[0] = kNeutral;
  for (int j = 1; j < 16; ++j) table[j] = add(table[j - 1], p);
  Pt r = kNeutral;
  for (int i = 63; i >= 0; --i) {
    for (int k = 0; k < 4; ++k) r = dbl(r);
    r = add(r, lookup(table, nibble(s, i)));
  }
  return r;
}

// ---- Scalars mod L -------------------------------------------------------------------------

using U256 = std::array<u64, 4>;

// L = 2^252 + 27742317777372353535851937790883648493.
constexpr U256 kL = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};

U256 fromLE(const u8* s) {
  U256 r{};
  for (int i = 0; i < 32; ++i) r[i / 8] |= u64{s[i]} << (8 * (i % 8));
  return r;
}

std::array<u8, 32> toLE(const U256& n) {
  std::array<u8, 32> out;
  for (int i = 0; i < 32; ++i) out[i] = u8(n[i / 8] >> (8 * (i % 8)));
  return out;
}

bool lessThanL(const U256& n) {
  for (int i = 3; i >= 0; --i) {
    if (n[i] != kL[i]) return n[i] < kL[i];
  }
  return false;
}

// The remainder mod L of a number given as little-endian 64-bit words, one bit at a time.
template <std::size_t N>
U256 modL(const std::array<u64, N>& words) {
  U256 rem{};
  for (int bit = int(N) * 64 - 1; bit >= 0; --bit) {
    // rem < L < 2^253, so doubling it stays within 256 bits.
    rem[3] = rem[3] << 1 | rem[2] >> 63;
    rem[2] = rem[2] << 1 | rem[1] >> 63;
    rem[1] = rem[1] << 1 | rem[0] >> 63;
    rem[0] = rem[0] << 1 | ((words[bit / 64] >> (bit % 64)) & 1);
    U256 diff;
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const u128 t = (u128)rem[i] - kL[i] - borrow;
      diff[i] = u64(t);
      borrow = u64(t >> 64) & 1;
    }
    const u64 keep = 0 - borrow;  // all ones when rem < L
    for (int i = 0; i < 4; ++i) rem[i] = (rem[i] & keep) | (diff[i] & ~keep);
  }
  return rem;
}

// A 64-byte hash read little-endian, mod L.
U256 reduceHash(const QByteArray& hash) {
  std::array<u64, 8> words{};
  const auto* s = reinterpret_cast<const u8*>(hash.constData());
  for (int i = 0; i < 64; ++i) words[i / 8] |= u64{s[i]} << (8 * (i % 8));
  return modL(words);
}

// (r + k * a) mod L.
U256 mulAddModL(const U256& k, const U256& a, const U256& r) {
  std::array<u64, 8> w{};
  for (int i = 0; i < 4; ++i) {
    u64 carryOut = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 t = (u128)k[i] * a[j] + w[i + j] + carryOut;
      w[i + j] = u64(t);
      carryOut = u64(t >> 64);
    }
    w[i + 4] = carryOut;
  }
  u64 c = 0;
  for (int i = 0; i < 8; ++i) {
    const u128 t = (u128)w[i] + (i < 4 ? r[i] : 0) + c;
    w[i] = u64(t);
    c = u64(t >> 64);
  }
  return modL(w);
}

// ---- Keys ----------------------------------------------------------------------------------

const u8* bytes(const QByteArray& a) { return reinterpret_cast<const u8*>(a.constData()); }

QByteArrayView view(const std::array<u8, 32>& a) {
  return QByteArrayView(reinterpret_cast<const char*>(a.data()), 32);
}

QByteArray sha512(std::initializer_list<QByteArrayView> parts) {
  QCryptographicHash hash(QCryptographicHash::Sha512);
  for (QByteArrayView part : parts) hash.addData(part);
  return hash.result();
}

struct Expanded {
  std::array<u8, 32> scalar;  // clamped
  QByteArray prefix;          // 32 bytes
};

Expanded expandSeed(const QByteArray& seed) {
  if (seed.size() != 32) throw std::invalid_argument("Ed25519 seed must be 32 bytes");
  const QByteArray h = sha512({seed});
  Expanded e;
  std::memcpy(e.scalar.data(), h.constData(), 32);
  e.scalar[0] &= 248;
  e.scalar[31] &= 127;
  e.scalar[31] |= 64;
  e.prefix = h.mid(32);
  return e;
}

QByteArray toQByteArray(const std::array<u8, 32>& a) { return view(a).toByteArray(); }

}  // namespace

QByteArray ed25519PublicKeyFromSeed(const QByteArray& seed) {
  return toQByteArray(encodePoint(mulBase(expandSeed(seed).scalar)));
}

QByteArray signEd25519(const QByteArray& seed, const QByteArray& message) {
  const Expanded e = expandSeed(seed);
  const auto publicKey = encodePoint(mulBase(e.scalar));
  const U256 r = reduceHash(sha512({e.prefix, message}));
  const auto encodedR = encodePoint(mulBase(toLE(r)));
  const U256 k = reduceHash(sha512({view(encodedR), view(publicKey), message}));
  const U256 s = mulAddModL(k, fromLE(e.scalar.data()), r);
  return toQByteArray(encodedR) + toQByteArray(toLE(s));
}

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  const std::optional<Pt> a = decodePoint(bytes(publicKey));
  if (!a) return false;
  const std::optional<Pt> r = decodePoint(bytes(signature));
  if (!r) return false;
  const U256 s = fromLE(bytes(signature) + 32);
  if (!lessThanL(s)) return false;
  const U256 k = reduceHash(sha512({QByteArrayView(signature).first(32), publicKey, message}));
  const Pt lhs = mulBase(toLE(s));
  const Pt rhs = add(*r, mul(*a, toLE(k)));
  return equal(mul(lhs.X, rhs.Z), mul(rhs.X, lhs.Z)) && equal(mul(lhs.Y, rhs.Z), mul(rhs.Y, lhs.Z));
}

}  // namespace crypto
