#include "api/device_proof.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <array>

#include "crypto/ed25519.h"
#include "crypto/random_bytes.h"
#include "platform/secure_store.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.api")

namespace {

QString b64url(const QByteArray& bytes) {
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decodeSeed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(text->trimmed().toLatin1(),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != 32) return std::nullopt;
  return decoded.decoded;
}

}  // namespace

namespace appinfo {
QString platformName() {
#ifdef Q_OS_WIN
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}
QString platformLabel() {
#ifdef Q_OS_WIN
  return QStringLiteral("Windows");
#else
  return QStringLiteral("Linux");
#endif
}
}  // namespace appinfo

const char* const DeviceProof::kRequestLabel = "velmora device request proof v1";
const char* const DeviceProof::kMediaLabel = "velmora device media proof v1";
std::optional<QString> DeviceProof::serverZone;

DeviceProof::DeviceProof(QString server, std::shared_ptr<platform::SecureStore> store)
    : DeviceProof(std::move(server), keyReader(store), keyWriter(store)) {}

DeviceProof::DeviceProof(QString server, ReadKey readKey, WriteKey writeKey, Random random)
    : server(std::move(server)),
      readKey(std::move(readKey)),
      writeKey(std::move(writeKey)),
      random(std::move(random)) {}

QByteArray DeviceProof::secureRandom(int count) {
  if (count <= 0) return {};
  // The short draws, a request's nonce above all, come from a pool the system fills a
  // kilobyte at a time: one system call for many requests. Each byte is handed out once.
  // A key's seed (32 bytes and more) is drawn on its own and left in no pool.
  constexpr int kShort = 32;
  constexpr int kPoolBytes = 1024;
  thread_local std::array<char, kPoolBytes> pool;
  thread_local int left = 0;  // bytes not handed out yet, at the pool's end
  if (count < kShort) {
    if (left < count) {
      crypto::fillRandom(pool.data(), sizeof pool);
      left = kPoolBytes;
    }
    const char* from = pool.data() + (kPoolBytes - left);
    left -= count;
    return QByteArray(from, count);
  }
  QByteArray out(count, Qt::Uninitialized);
  crypto::fillRandom(out.data(), size_t(count));
  return out;
}

void DeviceProof::_setSeed(QByteArray seed) {
  _seed = std::move(seed);
  _publicKey.reset();
  _signer.reset();
}

const crypto::Ed25519Signer& DeviceProof::_signerOf() {
  if (!_signer) _signer.emplace(ensureSyncSeed());
  return *_signer;
}

QByteArray DeviceProof::ensureSyncSeed() {
  if (!_seed) _setSeed(random(32));
  return *_seed;
}

QCoro::Task<> DeviceProof::ensureLoaded() {
  if (persisted && _seed) co_return;
  std::function<QCoro::Task<bool>()> start = [this] { return _load(); };
  co_await _loading.run(std::move(start));
}

QCoro::Task<bool> DeviceProof::_load() {
  std::optional<QString> stored;
  try {
    stored = co_await readKey(_secretKey());
  } catch (...) {
    stored.reset();  // unreadable counts as none
  }
  if (auto seed = decodeSeed(stored)) {
    _setSeed(*seed);
    persisted = true;
    co_return true;
  }
  if (!_seed) _setSeed(random(32));
  const QString text = QString::fromLatin1(_seed->toBase64());
  try {
    co_await writeKey(_secretKey(), text);
    persisted = true;
  } catch (...) {
    logDropped(lcArea(), "keeping the device key");
    persisted = false;
  }
  co_return true;
}

QString DeviceProof::publicKey() {
  if (!_publicKey)
    _publicKey = QStringLiteral("ed25519:") + b64url(_signerOf().publicKey());
  return *_publicKey;
}

qint64 DeviceProof::_nowUnixSec() const {
  return QDateTime::currentSecsSinceEpoch() + offsetSec;
}

QString DeviceProof::_sign(const QString& text) {
  return b64url(_signerOf().sign(text.toUtf8()));
}

const QByteArray& DeviceProof::_tokenHash(const QString& token) {
  if (token != _hashedToken || _tokenHex.isEmpty()) {
    _hashedToken = token;
    _tokenHex = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
  }
  return _tokenHex;
}

QString DeviceProof::signRequest(const QString& method, const QString& path, const QString& token) {
  return QString::fromLatin1(requestProof(method, path, token));
}

QByteArray DeviceProof::requestProof(const QString& method, QStringView path, const QString& token) {
  ensureSyncSeed();
  const QByteArray ts = QByteArray::number(_nowUnixSec());
  const QByteArray nonce =
      random(12).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  // The lines of the signed text, in UTF-8: the label, method, path, time,
  // nonce and token hash.
  static const QByteArray label = QByteArray(kRequestLabel) + '\n';
  const QByteArray verb = method.toUpper().toUtf8();
  const QByteArray where = path.toUtf8();
  const QByteArray& hash = _tokenHash(token);
  QByteArray text;
  text.reserve(label.size() + verb.size() + where.size() + ts.size() + nonce.size() + hash.size() + 4);
  text.append(label).append(verb).append('\n').append(where).append('\n').append(ts).append('\n');
  text.append(nonce).append('\n').append(hash);
  const QByteArray signature = _signerOf().sign(text).toBase64(QByteArray::Base64UrlEncoding |
                                                               QByteArray::OmitTrailingEquals);
  QByteArray proof;
  proof.reserve(3 + ts.size() + nonce.size() + signature.size() + 2);
  proof.append("v1.").append(ts).append('.').append(nonce).append('.').append(signature);
  return proof;
}

QString DeviceProof::signMedia(const QString& token) {
  ensureSyncSeed();
  const QString ts = QString::number(_nowUnixSec());
  const QString nonce = b64url(random(12));
  const QString text =
      QStringList{QString::fromLatin1(kMediaLabel), ts, nonce, QString::fromLatin1(_tokenHash(token))}
          .join(u'\n');
  return QStringLiteral("v1m.") + ts + u'.' + nonce + u'.' + _sign(text);
}

void DeviceProof::updateServerTime(qint64 serverSeconds) {
  // Up to the end of year 9999; anything else is no clock reading.
  constexpr qint64 kLatest = 253402300799;
  if (serverSeconds < 0 || serverSeconds > kLatest) return;
  offsetSec = serverSeconds - QDateTime::currentSecsSinceEpoch();
}

void DeviceProof::updateFromHeaders(const net::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (QByteArrayView(name).compare("x-server-time", Qt::CaseInsensitive) != 0) continue;
    bool ok = false;
    const qint64 s = value.trimmed().toLongLong(&ok);
    if (ok) updateServerTime(s);
    return;
  }
}

const QByteArray& DeviceProof::appVersionHeader() {
  static const QByteArray value = effectiveAppVersion().value_or(QString()).toUtf8();
  return value;
}

std::optional<QString> DeviceProof::effectiveAppVersion() {
  const QString v = QString::fromLatin1(appinfo::kVersion).trimmed();
  if (v.isEmpty()) return std::nullopt;
  return v.left(60);
}

Json DeviceProof::clientMeta() {
  QString host = QSysInfo::machineHostName();
  host.remove(QStringLiteral(".local"));
  host = host.trimmed();
  const QString device = host.isEmpty() ? QStringLiteral("Velmora for ") + appinfo::platformLabel()
                                        : appinfo::platformLabel() + QStringLiteral(" · ") + host;
  Json meta = Json::object();
  meta["platform"] = appinfo::platformName().toStdString();
  meta["device"] = device.left(80).toStdString();
  meta["os_version"] = QSysInfo::prettyProductName().trimmed().left(80).toStdString();
  if (auto v = effectiveAppVersion()) meta["app_version"] = v->toStdString();
  meta["app_build"] = std::to_string(appinfo::kBuild);
  return meta;
}

QString DeviceProof::storeKeyOf(const QString& name) {
  const QByteArray hex = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("velmora_device_key_") + QString::fromLatin1(hex.left(24));
}

namespace {

QCoro::Task<std::optional<QString>> readDeviceKey(std::shared_ptr<platform::SecureStore> store, QString name) {
  auto value = co_await store->read(DeviceProof::storeKeyOf(name));
  if (!value) co_return std::nullopt;
  const QString trimmed = value->trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  co_return trimmed;
}

QCoro::Task<> writeDeviceKey(std::shared_ptr<platform::SecureStore> store, QString name,
                             std::optional<QString> value) {
  if (value)
    co_await store->write(DeviceProof::storeKeyOf(name), *value);
  else
    co_await store->remove(DeviceProof::storeKeyOf(name));
}

}  // namespace

DeviceProof::ReadKey DeviceProof::keyReader(std::shared_ptr<platform::SecureStore> store) {
  return [store = std::move(store)](QString name) { return readDeviceKey(store, std::move(name)); };
}

DeviceProof::WriteKey DeviceProof::keyWriter(std::shared_ptr<platform::SecureStore> store) {
  return [store = std::move(store)](QString name, std::optional<QString> value) {
    return writeDeviceKey(store, std::move(name), std::move(value));
  };
}

QCoro::Task<bool> DeviceProof::migrateServerSeed(std::shared_ptr<platform::SecureStore> store, QString oldAddress,
                                                 QString newAddress) {
  try {
    const QString oldName = QStringLiteral("device_auth_seed.") + oldAddress;
    const QString newName = QStringLiteral("device_auth_seed.") + newAddress;
    auto old = co_await readDeviceKey(store, oldName);
    if (auto seed = decodeSeed(old)) {
      co_await writeDeviceKey(store, newName, QString::fromLatin1(seed->toBase64()));
      try {
        co_await writeDeviceKey(store, oldName, std::nullopt);
      } catch (...) {
        // a stale old entry does no harm
        logDropped(lcArea(), "removing the old device key");
      }
      co_return true;
    }
    auto current = co_await readDeviceKey(store, newName);
    co_return !current.has_value();
  } catch (...) {
    logDropped(lcArea(), "moving the device key to the new address");
    co_return false;
  }
}

QString DeviceProof::clockHeader() { return _clock().text; }

QByteArray DeviceProof::clockHeaderValue() { return _clock().utf8; }

const DeviceProof::ClockText& DeviceProof::_clock() {
  // Every request carries it: worked out once a minute, or when the zone
  // the server reported changes.
  static ClockText cached;
  static qint64 cachedMinute = -1;
  static std::optional<QString> cachedZone;
  // The minute from the plain clock: a local time would read the zone file
  // on each call.
  const qint64 minute = QDateTime::currentSecsSinceEpoch() / 60;
  if (minute == cachedMinute && cachedZone == serverZone) return cached;
  const QDateTime now = QDateTime::currentDateTime();

  static const QRegularExpression ianaZone(QStringLiteral("^[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)+$"));
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9/_+-]"));
  const int offset = now.offsetFromUtc() / 60;
  QString zone;
  const QString server = serverZone ? serverZone->trimmed() : QString();
  if (!server.isEmpty() && ianaZone.match(server).hasMatch()) {
    zone = server;
  } else {
    zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    zone.replace(unsafe, QStringLiteral("_"));
  }
  zone = zone.left(64);
  QString value = (offset >= 0 ? QStringLiteral("+") : QString()) + QString::number(offset);
  if (!zone.isEmpty()) value += u' ' + zone;
  cached.utf8 = value.toUtf8();
  cached.text = std::move(value);
  cachedMinute = minute;
  cachedZone = serverZone;
  return cached;
}
