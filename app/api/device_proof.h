#pragma once

// The device key of this computer for one server, the proofs signed with it,
// the server clock offset and the client facts sent at sign-in.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "crypto/ed25519.h"
#include "core/json.h"
#include "net/http_client.h"
#include "platform/async.h"

namespace platform {
class SecureStore;
}

class DeviceProof {
 public:
  using ReadKey = std::function<QCoro::Task<std::optional<QString>>(QString name)>;
  using WriteKey = std::function<QCoro::Task<>(QString name, std::optional<QString> value)>;
  using Random = std::function<QByteArray(int count)>;

  // The device keys kept in `store` (the store of the session's secrets).
  DeviceProof(QString server, std::shared_ptr<platform::SecureStore> store);
  DeviceProof(QString server, ReadKey readKey, WriteKey writeKey, Random random = secureRandom);

  QString server;
  ReadKey readKey;
  WriteKey writeKey;
  Random random;
  bool persisted = false;  // the seed in use is known to be in the secure store
  qint64 offsetSec = 0;    // server time minus local time

  bool hasSeed() const { return _seed.has_value(); }
  // The seed, made at once (and not stored) when none is held.
  QByteArray ensureSyncSeed();
  // The stored seed in use, or a new one made and (when possible) stored.
  QCoro::Task<> ensureLoaded();
  // "ed25519:" and the public key in base64url without padding.
  QString publicKey();

  QString signRequest(const QString& method, const QString& path, const QString& token);
  // signRequest's proof as the header value.
  QByteArray requestProof(const QString& method, QStringView path, const QString& token);
  QString signMedia(const QString& token);

  void updateServerTime(qint64 serverSeconds);
  void updateFromHeaders(const net::HttpHeaders& headers);

  static Json clientMeta();
  static std::optional<QString> effectiveAppVersion();
  // effectiveAppVersion as a header value, made once; empty when there is none.
  static const QByteArray& appVersionHeader();
  // Moves a server's device key in `store` from one address to another:
  // true when the new address may take the old address's token.
  static QCoro::Task<bool> migrateServerSeed(std::shared_ptr<platform::SecureStore> store, QString oldAddress,
                                             QString newAddress);
  // Device keys in `store`, by name; a blank value reads as none.
  static ReadKey keyReader(std::shared_ptr<platform::SecureStore> store);
  static WriteKey keyWriter(std::shared_ptr<platform::SecureStore> store);
  static QByteArray secureRandom(int count);
  // The "X-KAVRI-Clock" value: UTC offset in minutes and the time zone.
  static QString clockHeader();
  // clockHeader in UTF-8.
  static QByteArray clockHeaderValue();
  // The IANA zone the server last reported for the user's place.
  static std::optional<QString> serverZone;

  // The secure-store key of a device-key name.
  static QString storeKeyOf(const QString& name);
  // Parts of the proofs, for servers that check them.
  static const char* const kRequestLabel;
  static const char* const kMediaLabel;

 private:
  struct ClockText {
    QString text;
    QByteArray utf8;
  };
  static const ClockText& _clock();

  QCoro::Task<bool> _load();
  QString _secretKey() const { return QStringLiteral("device_auth_seed.") + server; }
  qint64 _nowUnixSec() const;
  QString _sign(const QString& text);
  // The SHA-256 hex of the token, kept for the last token asked.
  const QByteArray& _tokenHash(const QString& token);

  // The signer of _seed; made again whenever the seed is replaced.
  const crypto::Ed25519Signer& _signerOf();
  void _setSeed(QByteArray seed);

  std::optional<QByteArray> _seed;
  std::optional<QString> _publicKey;
  std::optional<crypto::Ed25519Signer> _signer;
  platform::SingleFlight<bool> _loading;
  QString _hashedToken;
  QByteArray _tokenHex;
};

// The app's version, build and platform facts shared by headers and bodies.
namespace appinfo {
inline constexpr const char* kVersion = "1.1.2176";
inline constexpr int kBuild = 2176;
QString platformName();  // "windows" or "linux"
QString platformLabel();  // "Windows" or "Linux"
}  // namespace appinfo
