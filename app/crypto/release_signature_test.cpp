#include "crypto/release_signature.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "crypto/ed25519.h"

namespace {

using crypto::verifyAgentReleaseSignature;
using crypto::verifyReleaseSignature;

const QByteArray kTestSeed =
    QByteArray::fromHex("a1c3e5f7092b4d6f8193a5b7c9dbedff1032547698badcfe0123456789abcdef");
const QString kSha =
    QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// Signs text with the test key, as the release signer would with the real one.
QString sign(const QString& text, const QString& keyId = QStringLiteral("t9")) {
  return QStringLiteral("ed25519:%1:%2")
      .arg(keyId, QString::fromLatin1(crypto::signEd25519(kTestSeed, text.toUtf8()).toBase64()));
}

class ReleaseSignature : public testing::Test {
 protected:
  crypto::ReleaseKeyTableOverride _keys{{
      {QStringLiteral("t9"),
       QString::fromLatin1(crypto::ed25519PublicKeyFromSeed(kTestSeed).toBase64())},
  }};
};

QString appText(qint64 build, const QString& platform, const QString& sha, qint64 size) {
  return QStringLiteral("app-release1\nvelmora\n%1\n%2\n%3\n%4")
      .arg(platform)
      .arg(build)
      .arg(sha)
      .arg(size);
}

TEST(ReleaseKeys, BuiltInTableHoldsOneKeyUnlessOverridden) {
  const auto& builtIn = crypto::releaseKeyTable();
  ASSERT_EQ(builtIn.size(), 1u);
  const auto& [id, key] = *builtIn.begin();
  EXPECT_EQ(id.size(), 2);
  EXPECT_EQ(key.size(), 44);
  EXPECT_EQ(QByteArray::fromBase64(key.toLatin1()).size(), 32);
  EXPECT_EQ(crypto::releasePlatformName(), QStringLiteral("linux"));

  // The test key signing under the built-in id does not pass.
  const QString text = appText(2176, "linux", kSha, 1000);
  EXPECT_FALSE(verifyReleaseSignature(2176, "linux", kSha, sign(text, id), 1000));
  {
    crypto::ReleaseKeyTableOverride keys(crypto::ReleaseKeyTable{
        {id, QString::fromLatin1(crypto::ed25519PublicKeyFromSeed(kTestSeed).toBase64())}});
    EXPECT_TRUE(verifyReleaseSignature(2176, "linux", kSha, sign(text, id), 1000));
  }
  EXPECT_EQ(&crypto::releaseKeyTable(), &builtIn);
  EXPECT_FALSE(verifyReleaseSignature(2176, "linux", kSha, sign(text, id), 1000));
}

TEST_F(ReleaseSignature, AppBuild) {
  const QString good = sign(appText(2176, "linux", kSha, 48'213'504));
  const QString base64 = good.section(':', 2);
  struct Case {
    const char* name;
    qint64 build;
    QString platform, sha, signature;
    qint64 size;
    bool ok;
  };
  const Case cases[] = {
      {"good", 2176, "linux", kSha, good, 48'213'504, true},
      {"upper-case hash", 2176, "linux", kSha.toUpper(), good, 48'213'504, true},
      {"wrong size", 2176, "linux", kSha, good, 48'213'505, false},
      {"wrong hash", 2176, "linux", QString(kSha).replace(0, 1, "8"), good, 48'213'504, false},
      {"wrong build", 2177, "linux", kSha, good, 48'213'504, false},
      {"wrong platform", 2176, "windows", kSha, good, 48'213'504, false},
      {"unknown key id", 2176, "linux", kSha, sign(appText(2176, "linux", kSha, 48'213'504), "t8"),
       48'213'504, false},
      {"empty key id", 2176, "linux", kSha, "ed25519::" + base64, 48'213'504, false},
      {"empty signature", 2176, "linux", kSha, "ed25519:t9:", 48'213'504, false},
      {"bad Base64", 2176, "linux", kSha, "ed25519:t9:" + QString(base64).replace(5, 1, "!"),
       48'213'504, false},
      {"Base64 without padding", 2176, "linux", kSha, "ed25519:t9:" + QString(base64).remove('='),
       48'213'504, false},
      {"short signature", 2176, "linux", kSha, "ed25519:t9:" + base64.mid(4), 48'213'504, false},
      {"prefix in another case", 2176, "linux", kSha, "Ed25519" + good.mid(7), 48'213'504, false},
      {"other prefix", 2176, "linux", kSha, "ed448" + good.mid(7), 48'213'504, false},
      {"four fields", 2176, "linux", kSha, good + ":x", 48'213'504, false},
      {"two fields", 2176, "linux", kSha, "ed25519:" + base64, 48'213'504, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verifyReleaseSignature(c.build, c.platform, c.sha, c.signature, c.size), c.ok)
        << c.name;
  }
}

QString agentText(const QString& version, const QString& fileName, const QString& sha,
                  qint64 size) {
  return QStringLiteral("agent-release1\n%1\n%2\n%3\n%4").arg(version, fileName, sha).arg(size);
}

TEST_F(ReleaseSignature, AgentFile) {
  // Every case is signed over its own values, so a false answer comes from the rule tested.
  struct Case {
    const char* name;
    QString fileName, sha;
    qint64 size;
    QString version;
    bool ok;
  };
  const QString name = QStringLiteral("velmora-agent");
  const Case cases[] = {
      {"good", name, kSha, 7'340'032, "1.4.2+build-7", true},
      {"largest size", name, kSha, 157'286'400, "1.4.2", true},
      {"one byte", name, kSha, 1, "1", true},
      {"40-character version", name, kSha, 10, QString(40, 'a'), true},
      {"size 0", name, kSha, 0, "1.4.2", false},
      {"size above 150 MiB", name, kSha, 157'286'401, "1.4.2", false},
      {"negative size", name, kSha, -1, "1.4.2", false},
      {"backslash in name", "bin\\velmora-agent", kSha, 10, "1.4.2", false},
      {"slash in name", "bin/velmora-agent", kSha, 10, "1.4.2", false},
      {"line feed in name", "velmora\nagent", kSha, 10, "1.4.2", false},
      {"carriage return in name", "velmora\ragent", kSha, 10, "1.4.2", false},
      {"empty name", "", kSha, 10, "1.4.2", false},
      {"version starts with .", name, kSha, 10, ".1.4", false},
      {"version starts with -", name, kSha, 10, "-1.4", false},
      {"version with _", name, kSha, 10, "1_4", false},
      {"version with a non-ASCII letter", name, kSha, 10, QStringLiteral("1.4\u00e9"), false},
      {"41-character version", name, kSha, 10, QString(41, 'a'), false},
      {"empty version", name, kSha, 10, "", false},
      {"63-digit hash", name, kSha.left(63), 10, "1.4.2", false},
      {"hash with a non-hex digit", name, QString(kSha).replace(10, 1, "g"), 10, "1.4.2", false},
  };
  for (const Case& c : cases) {
    const QString sig = sign(agentText(c.version, c.fileName, c.sha.toLower(), c.size));
    EXPECT_EQ(verifyAgentReleaseSignature(c.fileName, c.sha, sig, c.size, c.version), c.ok)
        << c.name;
  }

  const QString good = sign(agentText("1.4.2", name, kSha, 4096));
  EXPECT_TRUE(verifyAgentReleaseSignature(name, kSha.toUpper(), good, 4096, "1.4.2"));
  EXPECT_FALSE(verifyAgentReleaseSignature(name, kSha, good, 4097, "1.4.2"));
  EXPECT_FALSE(verifyAgentReleaseSignature("other", kSha, good, 4096, "1.4.2"));
  EXPECT_FALSE(verifyAgentReleaseSignature(name, kSha, good, 4096, "1.4.3"));
  EXPECT_FALSE(verifyAgentReleaseSignature(name, kSha, "Ed25519" + good.mid(7), 4096, "1.4.2"));
  EXPECT_FALSE(verifyAgentReleaseSignature(name, kSha, "ed25519:t9:", 4096, "1.4.2"));
  // An app build's signature over the same values is not an agent's.
  EXPECT_FALSE(verifyAgentReleaseSignature(name, kSha, sign(appText(4096, "linux", kSha, 4096)),
                                           4096, "1.4.2"));
}

}  // namespace
