#include "crypto/ed25519.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <QByteArray>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using crypto::ed25519PublicKeyFromSeed;
using crypto::Ed25519Signer;
using crypto::signEd25519;
using crypto::verifyEd25519;

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// ---- OpenSSL as the reference ----

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytes(const QByteArray& a) {
  return reinterpret_cast<const unsigned char*>(a.constData());
}

QByteArray opensslPublicKey(const QByteArray& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  QByteArray out(32, '\0');
  size_t len = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()),
                                          &len) != 1) {
    return {};
  }
  return out;
}

QByteArray opensslSign(const QByteArray& seed, const QByteArray& message) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  QByteArray sig(64, '\0');
  size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message),
                     message.size()) != 1) {
    return {};
  }
  return sig;
}

bool opensslVerify(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature) {
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                          message.size()) == 1;
}

// ---- RFC 8032, section 7.1 ----

constexpr char kMessage1023[] =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f5"
    "4e9f77b1e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37"
    "c93a1b270b20329d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efc"
    "b8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b"
    "3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573c"
    "b116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204"
    "ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958"
    "d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
    "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f27088d78b7e883c8759d2c4f5c6"
    "5adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2"
    "cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a"
    "71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
    "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9"
    "b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb"
    "038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f672451"
    "7b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
    "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e"
    "2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d"
    "5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0"
    "f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041"
    "e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa9"
    "33a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c4185"
    "c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c"
    "15fc910840b94c00a0b9d0";

struct Rfc8032Vector {
  const char* name;
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

const Rfc8032Vector kRfc8032Vectors[] = {
    {"Test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
     "f9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"Test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
     "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"Test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
     "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"Test1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", kMessage1023,
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c4"
     "36d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"ShaAbc", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
     "feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c664"
     "31e0303dca179c138ac17ad9bef1177331a704"},
};

class Rfc8032 : public testing::TestWithParam<Rfc8032Vector> {};

TEST_P(Rfc8032, DerivesSignsAndVerifies) {
  const Rfc8032Vector& v = GetParam();
  const QByteArray seed = hex(v.seed), message = hex(v.message);
  EXPECT_EQ(ed25519PublicKeyFromSeed(seed).toHex(), v.publicKey);
  EXPECT_EQ(signEd25519(seed, message).toHex(), v.signature);
  EXPECT_TRUE(verifyEd25519(hex(v.publicKey), message, hex(v.signature)));
}

TEST_P(Rfc8032, AnyFlippedBitFails) {
  const Rfc8032Vector& v = GetParam();
  const QByteArray publicKey = hex(v.publicKey), message = hex(v.message);
  const QByteArray signature = hex(v.signature);
  // Low, middle and top bits of R (the top one is x's sign) and of S.
  for (int bit : {0, 1, 77, 200, 255, 256, 257, 300, 400, 508}) {
    QByteArray flipped = signature;
    flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_FALSE(verifyEd25519(publicKey, message, flipped)) << "signature bit " << bit;
  }
  if (!message.isEmpty()) {
    for (int bit : {0, 7, int(message.size()) * 8 - 1}) {
      QByteArray flipped = message;
      flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(verifyEd25519(publicKey, flipped, signature)) << "message bit " << bit;
    }
  }
  EXPECT_FALSE(verifyEd25519(publicKey, message + '\0', signature));
}

INSTANTIATE_TEST_SUITE_P(Ed25519, Rfc8032, testing::ValuesIn(kRfc8032Vectors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Against OpenSSL ----

QByteArray randomBytes(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> byte(0, 255);
  QByteArray out(n, '\0');
  for (char& c : out) c = char(byte(rng));
  return out;
}

TEST(Ed25519, MatchesOpenSslOnRandomKeysAndMessages) {
  std::mt19937 rng(20260425);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 300);
  auto randomBytes = [&](int n) {
    QByteArray out(n, '\0');
    for (char& c : out) c = char(byte(rng));
    return out;
  };
  for (int i = 0; i < 100; ++i) {
    const QByteArray seed = randomBytes(32);
    const QByteArray message = randomBytes(length(rng));
    const QByteArray publicKey = ed25519PublicKeyFromSeed(seed);
    const QByteArray ours = signEd25519(seed, message);
    const QByteArray theirs = opensslSign(seed, message);
    ASSERT_EQ(publicKey.toHex(), opensslPublicKey(seed).toHex()) << "seed " << seed.toHex().data();
    ASSERT_EQ(ours.toHex(), theirs.toHex()) << "seed " << seed.toHex().data();
    EXPECT_TRUE(opensslVerify(publicKey, message, ours));
    EXPECT_TRUE(verifyEd25519(publicKey, message, theirs));
  }
}

TEST(Ed25519, SignerMatchesFreeFunctionsAndOpenSsl) {
  std::mt19937 rng(7411);
  std::vector<QByteArray> seeds = {QByteArray(32, '\0'), QByteArray(32, '\xff'),
                                   hex(kRfc8032Vectors[0].seed)};
  for (int i = 0; i < 5; ++i) seeds.push_back(randomBytes(rng, 32));
  const QByteArray messages[] = {QByteArray(),           "m",
                                 QByteArray(200, '\0'),  randomBytes(rng, 129),
                                 randomBytes(rng, 4096), randomBytes(rng, 65537)};
  for (const QByteArray& seed : seeds) {
    SCOPED_TRACE(seed.toHex().toStdString());
    const Ed25519Signer signer(seed);
    ASSERT_EQ(signer.publicKey().toHex(), opensslPublicKey(seed).toHex());
    // One signer for every message, so a cached key that goes stale shows.
    for (const QByteArray& message : messages) {
      const QByteArray sig = signer.sign(message);
      EXPECT_EQ(sig.toHex(), opensslSign(seed, message).toHex()) << message.size() << " bytes";
      EXPECT_EQ(sig, signEd25519(seed, message));
      EXPECT_TRUE(verifyEd25519(signer.publicKey(), message, sig));
    }
  }
  // A copy keeps signing after the signer it came from is gone.
  std::optional<Ed25519Signer> original(std::in_place, seeds[3]);
  const Ed25519Signer copy = *original;
  original.reset();
  EXPECT_EQ(copy.sign("after").toHex(), opensslSign(seeds[3], "after").toHex());
  EXPECT_EQ(copy.publicKey().toHex(), opensslPublicKey(seeds[3]).toHex());
}

// ---- Scalar reduction ----

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bn bnFromLE(const QByteArray& le) { return Bn(BN_lebin2bn(bytes(le), int(le.size()), nullptr)); }

QByteArray leFromBn(const BIGNUM* n, int size) {
  QByteArray out(size, '\0');
  if (BN_bn2lebinpad(n, reinterpret_cast<unsigned char*>(out.data()), size) != size) return {};
  return out;
}

const QByteArray kLBytes = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// x mod L computed by OpenSSL, as 32 little-endian bytes.
QByteArray bnModL(const QByteArray& x) {
  const BnCtx ctx(BN_CTX_new());
  const Bn n = bnFromLE(x), l = bnFromLE(kLBytes), r(BN_new());
  if (!ctx || !n || !l || !r || BN_nnmod(r.get(), n.get(), l.get(), ctx.get()) != 1) return {};
  return leFromBn(r.get(), 32);
}

// q * L + offset as `size` little-endian bytes; q is little-endian, offset is -1, 0 or 1.
QByteArray nearMultipleOfL(const BIGNUM* q, int offset, int size) {
  const BnCtx ctx(BN_CTX_new());
  const Bn l = bnFromLE(kLBytes), r(BN_new());
  if (!ctx || !l || !r || BN_mul(r.get(), q, l.get(), ctx.get()) != 1) return {};
  if (offset > 0) BN_add_word(r.get(), static_cast<BN_ULONG>(offset));
  if (offset < 0) BN_sub_word(r.get(), static_cast<BN_ULONG>(-offset));
  return leFromBn(r.get(), size);
}

TEST(Ed25519, ReduceModLMatchesBigNumbers) {
  using crypto::detail::ed25519ReduceModL;
  struct Case {
    std::string name;
    QByteArray x;
  };
  const QByteArray max512(64, '\xff');
  std::vector<Case> cases = {
      {"0", QByteArray(32, '\0')},
      {"0 in 64 bytes", QByteArray(64, '\0')},
      {"empty", QByteArray()},
      {"2^256 - 1", QByteArray(32, '\xff')},
      {"2^511", QByteArray(63, '\0') + char(0x80)},
      {"2^512 - 1", max512},
  };
  // Just below, at and just above L, 2L and the largest multiple of L below 2^512, where the
  // quotient estimate is most often one short.
  const BnCtx ctx(BN_CTX_new());
  const Bn l = bnFromLE(kLBytes), top(BN_new());
  ASSERT_TRUE(ctx && l && top);
  ASSERT_EQ(BN_div(top.get(), nullptr, bnFromLE(max512).get(), l.get(), ctx.get()), 1);
  const Bn one = bnFromLE(hex("01")), two = bnFromLE(hex("02"));
  const std::pair<const char*, const BIGNUM*> quotients[] = {
      {"L", one.get()}, {"2L", two.get()}, {"top L", top.get()}};
  for (const auto& [name, q] : quotients) {
    cases.push_back({std::string(name) + " - 1", nearMultipleOfL(q, -1, 64)});
    cases.push_back({name, nearMultipleOfL(q, 0, 64)});
    cases.push_back({std::string(name) + " + 1", nearMultipleOfL(q, 1, 64)});
  }
  std::mt19937 rng(252);
  for (int i = 0; i < 200; ++i) cases.push_back({"random 64 bytes", randomBytes(rng, 64)});
  for (int i = 0; i < 50; ++i) cases.push_back({"random 32 bytes", randomBytes(rng, 32)});
  // The same around random multiples q L, q from 1 to 32 bytes.
  for (int i = 0; i < 64; ++i) {
    QByteArray qBytes = randomBytes(rng, 1 + i % 32);
    qBytes[0] = char(qBytes[0] | 1);
    const Bn q = bnFromLE(qBytes);
    for (int offset : {-1, 0, 1}) {
      cases.push_back({"q L " + std::to_string(offset), nearMultipleOfL(q.get(), offset, 64)});
    }
  }
  for (const Case& c : cases) {
    ASSERT_EQ(c.x.isEmpty(), c.name == "empty") << c.name;  // else a helper failed
    EXPECT_EQ(ed25519ReduceModL(c.x).toHex(), bnModL(c.x).toHex())
        << c.name << ": " << c.x.toHex().data();
  }
  EXPECT_THROW(ed25519ReduceModL(QByteArray(65, '\0')), std::invalid_argument);
}

// ---- Errors and rejections ----

TEST(Ed25519, SeedOfAnotherLengthThrows) {
  for (int size : {0, 31, 33, 64}) {
    const QByteArray seed(size, '\x01');
    for (int call = 0; call < 3; ++call) {
      try {
        if (call == 0) {
          ed25519PublicKeyFromSeed(seed);
        } else if (call == 1) {
          signEd25519(seed, "m");
        } else {
          Ed25519Signer signer(seed);
        }
        ADD_FAILURE() << "no error for a seed of " << size << " bytes";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Ed25519 seed must be 32 bytes");
      }
    }
  }
}

// The little-endian sum of two 32-byte numbers (no overflow in the cases used).
QByteArray addLE(const QByteArray& a, const QByteArray& b) {
  QByteArray out(32, '\0');
  int carry = 0;
  for (int i = 0; i < 32; ++i) {
    const int sum = quint8(a[i]) + quint8(b[i]) + carry;
    out[i] = char(sum & 0xff);
    carry = sum >> 8;
  }
  return out;
}

const QByteArray kL = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
// The neutral point (0, 1), its encoding with y = p + 1, and with x = 0 but the sign bit set.
const QByteArray kNeutral = hex("0100000000000000000000000000000000000000000000000000000000000000");
const QByteArray kNeutralAbove =
    hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const QByteArray kNeutralSigned =
    hex("0100000000000000000000000000000000000000000000000000000000000080");
const QByteArray kZero32(32, '\0');

TEST(Ed25519, VerifyRejects) {
  const QByteArray seed = hex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7");
  const QByteArray message = "release notes";
  const QByteArray pub = ed25519PublicKeyFromSeed(seed);
  const QByteArray sig = signEd25519(seed, message);
  const QByteArray otherPub = ed25519PublicKeyFromSeed(QByteArray(32, '\x07'));
  const QByteArray r = sig.first(32), s = sig.mid(32);
  ASSERT_TRUE(verifyEd25519(pub, message, sig));
  // With A and R the neutral point, [S]B = R + [k]A holds for S = 0 and for S = L, so only
  // the range and encoding rules refuse the variants below; small-order points themselves are
  // allowed.
  ASSERT_TRUE(verifyEd25519(kNeutral, message, kNeutral + kZero32));

  struct Case {
    const char* name;
    QByteArray publicKey, signature;
  };
  const Case cases[] = {
      {"S = L + S", pub, r + addLE(s, kL)},
      {"S = L", kNeutral, kNeutral + kL},
      {"S all ones", pub, r + QByteArray(32, '\xff')},
      {"wrong key", otherPub, sig},
      {"key y = p + 1", kNeutralAbove, kNeutral + kZero32},
      {"R y = p + 1", kNeutral, kNeutralAbove + kZero32},
      {"key x = 0 with sign", kNeutralSigned, kNeutral + kZero32},
      {"R x = 0 with sign", kNeutral, kNeutralSigned + kZero32},
      {"key y with no x", hex("02") + QByteArray(31, '\0'), sig},
      {"R y with no x", pub, hex("02") + QByteArray(31, '\0') + s},
      {"key 31 bytes", pub.first(31), sig},
      {"key 33 bytes", pub + '\0', sig},
      {"empty key", QByteArray(), sig},
      {"signature 63 bytes", pub, sig.first(63)},
      {"signature 65 bytes", pub, sig + '\0'},
      {"empty signature", pub, QByteArray()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(verifyEd25519(c.publicKey, message, c.signature)) << c.name;
  }
}

}  // namespace
