#include "crypto/ed25519.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sodium.h>

// Signing and key derivation are libsodium's. Verification, here, handles only public values:
// field elements mod p = 2^255 - 19 use five 51-bit limbs; scalars mod L use 64-bit words.

namespace crypto {
namespace {

using u8 = unsigned char;
using i8 = std::int8_t;
using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr u64 kMask51 = (u64{1} << 51) - 1;

// ---- Field arithmetic ----------------------------------------------------------------------

// Limbs are "tight" when below 2^52, as carry, sub, mul and sq return them. add returns plain
// limb sums (below 2^53 for tight inputs); mul and sq accept limbs below 2^54, and sub a
// subtrahend with limbs below 2^53.
struct Fe {
  u64 v[5];
};

constexpr Fe kZero{{0, 0, 0, 0, 0}};
constexpr Fe kOne{{1, 0, 0, 0, 0}};
// d = -121665 / 121666, 2d, and sqrt(-1) = 2^((p - 1) / 4).
constexpr Fe kD{
    {0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff}};
constexpr Fe kD2{
    {0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977, 0x2406d9dc56dff}};
constexpr Fe kSqrtM1{
    {0x61b274a0ea0b0, 0x0d5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e, 0x2b8324804fc1d}};

// Carries each limb into the next, the top one back into the lowest times 19 (2^255 = 19), as
// two chains side by side. Limbs below 2^63 come out tight.
[[gnu::always_inline]] inline Fe carry(const Fe& a) {
  u64 h0 = a.v[0] & kMask51, h1 = a.v[1] + (a.v[0] >> 51);
  u64 h3 = a.v[3] & kMask51, h4 = a.v[4] + (a.v[3] >> 51);
  u64 h2 = a.v[2] + (h1 >> 51);
  h0 += 19 * (h4 >> 51);
  h3 += h2 >> 51;
  return Fe{{h0, h1 & kMask51, h2 & kMask51, h3, h4 & kMask51}};
}

[[gnu::always_inline]] inline Fe add(const Fe& a, const Fe& b) {
  return Fe{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// a - b, computed as a + 4p - b so no limb goes below zero.
[[gnu::always_inline]] inline Fe sub(const Fe& a, const Fe& b) {
  constexpr u64 k4p0 = (u64{1} << 53) - 76;
  constexpr u64 k4pi = (u64{1} << 53) - 4;
  return carry(Fe{{a.v[0] + k4p0 - b.v[0], a.v[1] + k4pi - b.v[1], a.v[2] + k4pi - b.v[2],
                   a.v[3] + k4pi - b.v[3], a.v[4] + k4pi - b.v[4]}});
}

Fe neg(const Fe& a) { return sub(kZero, a); }

// Tight limbs from the column sums of a product. For inputs below 2^54 every sum is below
// 2^115, so each carry fits 64 bits, and so does 19 times the top one. Two carry chains run
// side by side to shorten the dependency path.
[[gnu::always_inline]] inline Fe carryWide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += u64(r0 >> 51);
  r4 += u64(r3 >> 51);
  u64 h0 = u64(r0) & kMask51, h3 = u64(r3) & kMask51;
  r2 += u64(r1 >> 51);
  h0 += 19 * u64(r4 >> 51);
  const u64 h1 = u64(r1) & kMask51, h4 = u64(r4) & kMask51;
  h3 += u64(r2 >> 51);
  const u64 h2 = u64(r2) & kMask51;
  return Fe{{h0 & kMask51, h1 + (h0 >> 51), h2, h3 & kMask51, h4 + (h3 >> 51)}};
}

[[gnu::always_inline]] inline Fe mul(const Fe& a, const Fe& b) {
  const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const u64 b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const u64 b1x = 19 * b1, b2x = 19 * b2, b3x = 19 * b3, b4x = 19 * b4;
  return carryWide(
      (u128)a0 * b0 + (u128)a1 * b4x + (u128)a2 * b3x + (u128)a3 * b2x + (u128)a4 * b1x,
      (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4x + (u128)a3 * b3x + (u128)a4 * b2x,
      (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4x + (u128)a4 * b3x,
      (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4x,
      (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0);
}

// mul(a, a) with the symmetric products taken once: 15 multiplications instead of 25.
[[gnu::always_inline]] inline Fe sq(const Fe& a) {
  const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const u64 d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2, d3 = 2 * a3;
  const u64 a3x = 19 * a3, a4x = 19 * a4;
  return carryWide((u128)a0 * a0 + (u128)d1 * a4x + (u128)d2 * a3x,
                   (u128)d0 * a1 + (u128)d2 * a4x + (u128)a3 * a3x,
                   (u128)d0 * a2 + (u128)a1 * a1 + (u128)d3 * a4x,
                   (u128)d0 * a3 + (u128)d1 * a2 + (u128)a4 * a4x,
                   (u128)d0 * a4 + (u128)d1 * a3 + (u128)a2 * a2);
}

// a^(2^n).
Fe sqn(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = sq(a);
  return a;
}

// z^(2^250 - 1), and z^11 on the side: the common start of the two addition chains below.
Fe pow2to250minus1(const Fe& z, Fe& z11) {
  const Fe z2 = sq(z);
  const Fe z9 = mul(sqn(z2, 2), z);
  z11 = mul(z9, z2);
  const Fe e5 = mul(sq(z11), z9);  // eN = z^(2^N - 1)
  const Fe e10 = mul(sqn(e5, 5), e5);
  const Fe e20 = mul(sqn(e10, 10), e10);
  const Fe e40 = mul(sqn(e20, 20), e20);
  const Fe e50 = mul(sqn(e40, 10), e10);
  const Fe e100 = mul(sqn(e50, 50), e50);
  const Fe e200 = mul(sqn(e100, 100), e100);
  return mul(sqn(e200, 50), e50);
}

// z^(p - 2) = z^(2^255 - 21): 1 / z, and 0 for 0.
Fe invert(const Fe& z) {
  Fe z11;
  return mul(sqn(pow2to250minus1(z, z11), 5), z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3), for square roots.
Fe powPMinus5Over8(const Fe& z) {
  Fe z11;
  return mul(sqn(pow2to250minus1(z, z11), 2), z);
}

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

// ---- Curve ---------------------------------------------------------------------------------

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Ext {
  Fe X, Y, Z, T;
};

// Projective coordinates, enough for doubling: x = X/Z, y = Y/Z.
struct Proj {
  Fe X, Y, Z;
};

// What additions and doublings produce: x = X/Z, y = Y/T.
struct Completed {
  Fe X, Y, Z, T;
};

// An affine point prepared for mixed addition: y + x, y - x, 2d*x*y.
struct Affine {
  Fe yPlusX, yMinusX, xy2d;
};

// A point prepared for addition: Y + X, Y - X, Z, 2d*T.
struct Cached {
  Fe yPlusX, yMinusX, Z, T2d;
};

constexpr Ext kNeutral{kZero, kOne, kOne, kZero};

Proj toProj(const Completed& p) { return Proj{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T)}; }

Ext toExt(const Completed& p) {
  return Ext{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T), mul(p.X, p.Y)};
}

Cached toCached(const Ext& p) { return Cached{add(p.Y, p.X), sub(p.Y, p.X), p.Z, mul(p.T, kD2)}; }

Affine negate(const Affine& p) { return Affine{p.yMinusX, p.yPlusX, neg(p.xy2d)}; }

Cached negate(const Cached& p) { return Cached{p.yMinusX, p.yPlusX, p.Z, neg(p.T2d)}; }

// Doubling and addition use the formulas for a = -1 that hold for all points. Each ends in
// e, f, g, h with X3 = e*f, Y3 = g*h, Z3 = f*g and T3 = e*h, kept as Completed{e, h, g, f}.

Completed dbl(const Proj& p) {
  const Fe a = sq(p.X);
  const Fe b = sq(p.Y);
  const Fe zz = sq(p.Z);
  const Fe h = add(a, b);
  const Fe e = sub(h, sq(add(p.X, p.Y)));
  const Fe g = sub(a, b);
  const Fe f = add(add(zz, zz), g);
  return Completed{e, h, g, f};
}

Completed dbl(const Ext& p) { return dbl(Proj{p.X, p.Y, p.Z}); }

Completed add(const Ext& p, const Cached& q) {
  const Fe a = mul(sub(p.Y, p.X), q.yMinusX);
  const Fe b = mul(add(p.Y, p.X), q.yPlusX);
  const Fe c = mul(p.T, q.T2d);
  const Fe zz = mul(p.Z, q.Z);
  const Fe d = add(zz, zz);
  const Fe e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
  return Completed{e, h, g, f};
}

// The same for a point with Z = 1, one multiplication fewer.
Completed add(const Ext& p, const Affine& q) {
  const Fe a = mul(sub(p.Y, p.X), q.yMinusX);
  const Fe b = mul(add(p.Y, p.X), q.yPlusX);
  const Fe c = mul(p.T, q.xy2d);
  const Fe d = add(p.Z, p.Z);
  const Fe e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
  return Completed{e, h, g, f};
}

std::array<u8, 32> encodePoint(const Fe& X, const Fe& Y, const Fe& Z) {
  const Fe zInv = invert(Z);
  const Fe x = mul(X, zInv);
  auto out = toBytes(mul(Y, zInv));
  out[31] |= u8(isOdd(x) << 7);
  return out;
}

// The point with this y whose x has the given parity, if there is one.
std::optional<Ext> recoverPoint(const Fe& y, bool xOdd) {
  const Fe yy = sq(y);
  const Fe u = sub(yy, kOne);
  const Fe v = add(mul(kD, yy), kOne);
  // x = u v^3 (u v^7)^((p - 5) / 8), a root of u / v when one exists.
  const Fe v3 = mul(sq(v), v);
  const Fe v7 = mul(sq(v3), v);
  Fe x = mul(mul(u, v3), powPMinus5Over8(mul(u, v7)));
  const Fe vxx = mul(v, sq(x));
  if (equal(vxx, neg(u))) {
    x = mul(x, kSqrtM1);
  } else if (!equal(vxx, u)) {
    return std::nullopt;
  }
  if (isZero(x) && xOdd) return std::nullopt;
  if (isOdd(x) != xOdd) x = neg(x);
  return Ext{x, y, kOne, mul(x, y)};
}

std::optional<Ext> decodePoint(const u8* s) {
  std::array<u8, 32> yBytes;
  std::memcpy(yBytes.data(), s, 32);
  const bool xOdd = yBytes[31] >> 7;
  yBytes[31] &= 0x7f;
  const Fe y = fromBytes(yBytes.data());
  if (toBytes(y) != yBytes) return std::nullopt;  // y >= p
  return recoverPoint(y, xOdd);
}

// Affine forms of the points, with one inversion for all of them (Montgomery's trick).
std::vector<Affine> toAffine(const std::vector<Ext>& points) {
  std::vector<Fe> prefix(points.size());  // prefix[i] = Z[0] * ... * Z[i]
  Fe acc = kOne;
  for (std::size_t i = 0; i < points.size(); ++i) prefix[i] = acc = mul(acc, points[i].Z);
  Fe inv = invert(acc);  // 1 / (Z[0] * ... * Z[i]) for the i of the loop below
  std::vector<Affine> out(points.size());
  for (std::size_t i = points.size(); i-- > 0;) {
    const Fe zInv = i > 0 ? mul(inv, prefix[i - 1]) : inv;
    inv = mul(inv, points[i].Z);
    const Fe x = mul(points[i].X, zInv), y = mul(points[i].Y, zInv);
    out[i] = Affine{carry(add(y, x)), sub(y, x), mul(mul(x, y), kD2)};
  }
  return out;
}

struct BaseTables {
  // odd[j] = (2j + 1) * B, for the sliding windows of verification.
  std::array<Affine, 64> odd;
};

const BaseTables& baseTables() {
  static const std::unique_ptr<const BaseTables> tables = [] {
    // The base point: y = 4/5, x even.
    const Ext base = *recoverPoint(mul(fromInt(4), invert(fromInt(5))), false);
    std::vector<Ext> points;
    points.reserve(64);
    const Cached twice = toCached(toExt(dbl(base)));
    points.push_back(base);
    for (int j = 1; j < 64; ++j) points.push_back(toExt(add(points.back(), twice)));

    const std::vector<Affine> affine = toAffine(points);
    auto t = std::make_unique<BaseTables>();
    for (int j = 0; j < 64; ++j) t->odd[j] = affine[j];
    return std::unique_ptr<const BaseTables>(std::move(t));
  }();
  return *tables;
}

// ---- Scalars mod L -------------------------------------------------------------------------

using U256 = std::array<u64, 4>;
using U512 = std::array<u64, 8>;

// L = 2^252 + 27742317777372353535851937790883648493.
constexpr U256 kL = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};
// floor(2^512 / L).
constexpr std::array<u64, 5> kMu = {0xed9ce5a30a2c131bULL, 0x2106215d086329a7ULL,
                                    0xffffffffffffffebULL, 0xffffffffffffffffULL, 0xf};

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

// x mod L by Barrett reduction on 64-bit words. The quotient estimate
// q = ((x >> 192) * mu) >> 320 is at most floor(x / L) and at most 1 below it, since the two
// truncations lose less than (2^512 / L - mu) + 2^-60 < 0.23. So x - q*L < 2L < 2^254 can be
// computed mod 2^256, and one masked subtraction of L finishes. No branches or indexes depend
// on x.
U256 reduceModL(const U512& x) {
  u64 qmu[10] = {};
  for (int i = 0; i < 5; ++i) {
    u64 c = 0;
    for (int j = 0; j < 5; ++j) {
      const u128 t = (u128)x[3 + i] * kMu[j] + qmu[i + j] + c;
      qmu[i + j] = u64(t);
      c = u64(t >> 64);
    }
    qmu[i + 5] = c;
  }
  const u64* q = qmu + 5;

  U256 ql{};  // q * L mod 2^256
  for (int i = 0; i < 4; ++i) {
    u64 c = 0;
    for (int j = 0; i + j < 4; ++j) {
      const u128 t = (u128)q[i] * kL[j] + ql[i + j] + c;
      ql[i + j] = u64(t);
      c = u64(t >> 64);
    }
  }
  U256 r;
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = (u128)x[i] - ql[i] - borrow;
    r[i] = u64(t);
    borrow = u64(t >> 64) & 1;
  }
  U256 diff;
  borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = (u128)r[i] - kL[i] - borrow;
    diff[i] = u64(t);
    borrow = u64(t >> 64) & 1;
  }
  const u64 keep = 0 - borrow;  // all ones when r < L
  for (int i = 0; i < 4; ++i) r[i] = (r[i] & keep) | (diff[i] & ~keep);
  return r;
}

// A 64-byte hash read little-endian, mod L.
U256 reduceHash(const QByteArray& hash) {
  U512 words{};
  const auto* s = reinterpret_cast<const u8*>(hash.constData());
  for (int i = 0; i < 64; ++i) words[i / 8] |= u64{s[i]} << (8 * (i % 8));
  return reduceModL(words);
}

// Signed digits of n < 2^253 with n = sum digits[i] 2^i: each nonzero digit is odd and below
// 2^(width - 1) in size, and is followed by at least width - 1 zeros.
std::array<i8, 256> slidingDigits(U256 n, int width) {
  std::array<i8, 256> digits{};
  const u64 window = u64{1} << width;
  for (int i = 0; i < 256; ++i) {
    if (n[0] & 1) {
      int d = int(n[0] & (window - 1));
      if (d >= int(window / 2)) d -= int(window);
      digits[i] = i8(d);
      if (d > 0) {
        n[0] -= u64(d);  // no borrow: d is n's low bits
      } else {
        u64 c = u64(-d);
        for (int w = 0; w < 4 && c; ++w) {
          n[w] += c;
          c = n[w] < c;
        }
      }
    }
    for (int w = 0; w < 3; ++w) n[w] = n[w] >> 1 | n[w + 1] << 63;
    n[3] >>= 1;
  }
  return digits;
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

}  // namespace

static_assert(crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == 64);

Ed25519Signer::Ed25519Signer(const QByteArray& seed) {
  if (seed.size() != 32) throw std::invalid_argument("Ed25519 seed must be 32 bytes");
  if (sodium_init() < 0) throw std::runtime_error("libsodium not initialised");
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  if (crypto_sign_seed_keypair(publicKey, _secretKey.data(), bytes(seed)) != 0)
    throw std::runtime_error("Ed25519 key not made");
}

Ed25519Signer::~Ed25519Signer() { sodium_memzero(_secretKey.data(), _secretKey.size()); }

QByteArray Ed25519Signer::publicKey() const {
  return QByteArray(reinterpret_cast<const char*>(_secretKey.data()) + 32, 32);
}

QByteArray Ed25519Signer::sign(const QByteArray& message) const {
  QByteArray out(crypto_sign_BYTES, Qt::Uninitialized);
  if (crypto_sign_detached(reinterpret_cast<u8*>(out.data()), nullptr, bytes(message),
                           static_cast<unsigned long long>(message.size()), _secretKey.data()) != 0)
    throw std::runtime_error("Ed25519 signing failed");
  return out;
}

QByteArray ed25519PublicKeyFromSeed(const QByteArray& seed) {
  return Ed25519Signer(seed).publicKey();
}

QByteArray signEd25519(const QByteArray& seed, const QByteArray& message) {
  return Ed25519Signer(seed).sign(message);
}

bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  const std::optional<Ext> a = decodePoint(bytes(publicKey));
  if (!a) return false;
  const U256 s = fromLE(bytes(signature) + 32);
  if (!lessThanL(s)) return false;
  const U256 k = reduceHash(sha512({QByteArrayView(signature).first(32), publicKey, message}));

  // [s]B - [k]A, sharing the doublings. Odd multiples of -A: minusA[j] = (2j + 1)(-A).
  const Ext negA{neg(a->X), a->Y, a->Z, neg(a->T)};
  const Cached twiceNegA = toCached(toExt(dbl(negA)));
  std::array<Cached, 8> minusA;
  Ext multiple = negA;
  minusA[0] = toCached(multiple);
  for (int j = 1; j < 8; ++j) {
    multiple = toExt(add(multiple, twiceNegA));
    minusA[j] = toCached(multiple);
  }
  const auto& odd = baseTables().odd;
  const std::array<i8, 256> kDigits = slidingDigits(k, 5);
  const std::array<i8, 256> sDigits = slidingDigits(s, 8);
  int top = 255;
  while (top >= 0 && kDigits[top] == 0 && sDigits[top] == 0) --top;
  Proj r{kZero, kOne, kOne};
  for (int i = top; i >= 0; --i) {
    Completed t = dbl(r);
    if (kDigits[i] > 0) t = add(toExt(t), minusA[kDigits[i] / 2]);
    if (kDigits[i] < 0) t = add(toExt(t), negate(minusA[-kDigits[i] / 2]));
    if (sDigits[i] > 0) t = add(toExt(t), odd[sDigits[i] / 2]);
    if (sDigits[i] < 0) t = add(toExt(t), negate(odd[-sDigits[i] / 2]));
    r = toProj(t);
  }
  // R must be the encoding of [s]B - [k]A; as encodings are canonical, comparing the bytes
  // also rejects an R that does not decode.
  const auto expectedR = encodePoint(r.X, r.Y, r.Z);
  return std::memcmp(signature.constData(), expectedR.data(), 32) == 0;
}

namespace detail {

QByteArray ed25519ReduceModL(const QByteArray& littleEndian) {
  if (littleEndian.size() > 64) throw std::invalid_argument("more than 64 bytes to reduce");
  U512 words{};
  for (int i = 0; i < int(littleEndian.size()); ++i) {
    words[i / 8] |= u64{u8(littleEndian[i])} << (8 * (i % 8));
  }
  return view(toLE(reduceModL(words))).toByteArray();
}

}  // namespace detail
}  // namespace crypto
