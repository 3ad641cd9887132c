#pragma once

// Pure Ed25519 as RFC 8032 (section 5.1) defines it: no pre-hashing, no context.
//
//   QByteArray pub = crypto::ed25519PublicKeyFromSeed(seed);
//   QByteArray sig = crypto::signEd25519(seed, message);
//   bool ok = crypto::verifyEd25519(pub, message, sig);

#include <QByteArray>

namespace crypto {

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

}  // namespace crypto
