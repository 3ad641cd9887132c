#pragma once

// Checks that a downloaded app build or agent program was released by the maker: an Ed25519
// signature over a short text naming the file, against a public key built into the client.
//
// A signature text is "ed25519:<key id>:<standard Base64 of the 64-byte signature>".

#include <QString>
#include <QtGlobal>
#include <map>

namespace crypto {

// Release key id -> Ed25519 public key in standard Base64 with padding.
using ReleaseKeyTable = std::map<QString, QString>;

// The table in use: the built-in one unless a ReleaseKeyTableOverride is alive.
const ReleaseKeyTable& releaseKeyTable();

// Replaces the release key table while it lives, so tests can sign with their own key.
// Tests only; create and destroy it on the thread that verifies.
class ReleaseKeyTableOverride {
 public:
  explicit ReleaseKeyTableOverride(ReleaseKeyTable keys);
  ~ReleaseKeyTableOverride();
  ReleaseKeyTableOverride(const ReleaseKeyTableOverride&) = delete;
  ReleaseKeyTableOverride& operator=(const ReleaseKeyTableOverride&) = delete;

 private:
  ReleaseKeyTable _keys;
  const ReleaseKeyTable* _previous;
};

// The platform name app builds are released under: "windows" or "linux".
QString releasePlatformName();

// Whether signature signs the app build of this number for platform, with this SHA-256
// (hexadecimal, either case) and size. Never throws.
bool verifyReleaseSignature(qint64 build, const QString& platform, const QString& sha256Hex,
                            const QString& signature, qint64 size);

// Whether signature signs the agent file of this name and version, SHA-256 (64 hexadecimal
// digits, either case) and size (1 byte to 150 MiB). Never throws.
bool verifyAgentReleaseSignature(const QString& fileName, const QString& sha256Hex,
                                 const QString& signature, qint64 size, const QString& version);

}  // namespace crypto
