#pragma once

// Pure Ed25519 as RFC 8032 (section 5.1) defines it: no pre-hashing, no context.
//
//   QByteArray pub = crypto::ed25519PublicKeyFromSeed(seed);
//   QByteArray sig = crypto::signEd25519(seed, message);
//   bool ok = crypto::verifyEd25519(pub, message, sig);
//
// A caller that signs many messages with one seed keeps an Ed25519Signer, which makes the
// key and derives the public key once:
//
//   const crypto::Ed25519Signer signer(seed);
//   QByteArray sig = signer.sign(message);

#include <QByteArray>
#include <array>

namespace crypto {

// The key of one seed, made once: signs with it and knows its public key.
// Signing and derivation run in libsodium, in constant time; verification
// handles only public values. Signing keeps no state between calls, so one
// signer may sign on several threads at once.
class Ed25519Signer {
 public:
  // Throws std::invalid_argument("Ed25519 seed must be 32 bytes") for another length.
  explicit Ed25519Signer(const QByteArray& seed);
  Ed25519Signer(const Ed25519Signer&) = default;
  Ed25519Signer& operator=(const Ed25519Signer&) = default;
  // Wipes the secret key.
  ~Ed25519Signer();

  // The 32-byte encoded public key.
  QByteArray publicKey() const;
  // The 64-byte signature of message: the encoded point R, then S in little-endian order.
  QByteArray sign(const QByteArray& message) const;

 private:
  std::array<unsigned char, 64> _secretKey;  // the seed, then the public key
};

// The 32-byte encoded public key of a 32-byte seed.
// Throws std::invalid_argument("Ed25519 seed must be 32 bytes") for another length.
QByteArray ed25519PublicKeyFromSeed(const QByteArray& seed);

// The 64-byte signature of message: the encoded point R, then S in little-endian order.
// Throws like ed25519PublicKeyFromSeed on a seed that is not 32 bytes.
QByteArray signEd25519(const QByteArray& seed, const QByteArray& message);

// Whether signature is a valid signature of message under publicKey. False for a key or
// signature of the wrong length, a point that does not decode and S >= L; never throws.
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature);

namespace detail {

// A little-endian number of at most 64 bytes mod L, as 32 little-endian bytes (the scalar
// reduction signing uses). Throws std::invalid_argument for more than 64 bytes.
QByteArray ed25519ReduceModL(const QByteArray& littleEndian);

}  // namespace detail
}  // namespace crypto
