#include "crypto/release_signature.h"

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <utility>

#include "crypto/ed25519.h"

namespace crypto {
namespace {

// Fixed values the release signer uses as well.
constexpr char kAppContext[] = "app-release1";      // 12 characters
constexpr char kAgentContext[] = "agent-release1";  // 14 characters
constexpr char kProduct[] = "velmora";              // 7 characters

constexpr qint64 kMaxAgentFileSize = 150LL * 1024 * 1024;

const ReleaseKeyTable& builtInKeys() {
  static const ReleaseKeyTable keys = {
      {QStringLiteral("r1"), QStringLiteral("A/iMWeRJga8jDDpR482xh6gktK3AXEKDllScQT4qzVY=")},
  };
  return keys;
}

const ReleaseKeyTable* overrideKeys = nullptr;

// Standard Base64 with padding; anything else (other alphabets, missing padding, spare bits
// set, white space) is an error.
std::optional<QByteArray> decodeBase64(const QString& text) {
  const QByteArray latin = text.toLatin1();
  auto result = QByteArray::fromBase64Encoding(
      latin, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!result || result.decoded.toBase64() != latin) return std::nullopt;
  return result.decoded;
}

struct Signature {
  QByteArray publicKey;
  QByteArray bytes;
};

// Parses "ed25519:<key id>:<Base64>" and looks the key id up in the release key table.
std::optional<Signature> parseSignature(const QString& text) {
  const QStringList fields = text.split(u':');
  if (fields.size() != 3 || fields[0] != u"ed25519" || fields[1].isEmpty() || fields[2].isEmpty()) {
    return std::nullopt;
  }
  const ReleaseKeyTable& keys = releaseKeyTable();
  const auto key = keys.find(fields[1]);
  if (key == keys.end()) return std::nullopt;
  auto publicKey = decodeBase64(key->second);
  auto bytes = decodeBase64(fields[2]);
  if (!publicKey || !bytes) return std::nullopt;
  return Signature{*publicKey, *bytes};
}

bool verifyText(const QString& signature, const QStringList& lines) {
  const std::optional<Signature> sig = parseSignature(signature);
  return sig && verifyEd25519(sig->publicKey, lines.join(u'\n').toUtf8(), sig->bytes);
}

bool isAsciiAlnum(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isAgentVersion(const QString& version) {
  if (version.isEmpty() || version.size() > 40 || !isAsciiAlnum(version[0])) return false;
  for (QChar c : version) {
    if (!isAsciiAlnum(c) && c != u'.' && c != u'+' && c != u'-') return false;
  }
  return true;
}

bool isSha256Hex(const QString& text) {
  if (text.size() != 64) return false;
  for (QChar c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
      return false;
    }
  }
  return true;
}

bool isPlainFileName(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') &&
         !name.contains(u'\n') && !name.contains(u'\r');
}

}  // namespace

const ReleaseKeyTable& releaseKeyTable() { return overrideKeys ? *overrideKeys : builtInKeys(); }

ReleaseKeyTableOverride::ReleaseKeyTableOverride(ReleaseKeyTable keys)
    : _keys(std::move(keys)), _previous(overrideKeys) {
  overrideKeys = &_keys;
}

ReleaseKeyTableOverride::~ReleaseKeyTableOverride() { overrideKeys = _previous; }

QString releasePlatformName() {
#ifdef Q_OS_WIN
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

bool verifyReleaseSignature(qint64 build, const QString& platform, const QString& sha256Hex,
                            const QString& signature, qint64 size) {
  return verifyText(signature,
                    {QString::fromLatin1(kAppContext), QString::fromLatin1(kProduct), platform,
                     QString::number(build), sha256Hex.toLower(), QString::number(size)});
}

bool verifyAgentReleaseSignature(const QString& fileName, const QString& sha256Hex,
                                 const QString& signature, qint64 size, const QString& version) {
  if (!isAgentVersion(version) || !isSha256Hex(sha256Hex) || size < 1 || size > kMaxAgentFileSize ||
      !isPlainFileName(fileName)) {
    return false;
  }
  return verifyText(signature, {QString::fromLatin1(kAgentContext), version, fileName,
                                sha256Hex.toLower(), QString::number(size)});
}

}  // namespace crypto
