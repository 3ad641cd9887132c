#include "api/device_proof.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <array>

#include "api/api.h"
#include "crypto/ed25519.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "api_peer.h"

using vtest::runTask;

namespace {

class DeviceProofTest : public ::testing::Test {
 protected:
  void TearDown() override { DeviceProof::serverZone.reset(); }
  std::shared_ptr<platform::MemorySecureStore> store = std::make_shared<platform::MemorySecureStore>();
  std::shared_ptr<platform::Secrets> secrets = std::make_shared<platform::Secrets>(store);
};

QByteArray unb64url(const QString& s) {
  return QByteArray::fromBase64(s.toLatin1(), QByteArray::Base64UrlEncoding);
}

}  // namespace

TEST_F(DeviceProofTest, ProofsVerifyAndNeverRepeat) {
  Api api(QStringLiteral("https://example.test"), secrets);
  api.signedIn(QStringLiteral("tok"));
  const auto headers = ApiPeer::_headersFor(api, QStringLiteral("get"), QStringLiteral("/v1/threads?all=true"));
  QString proof;
  for (const auto& [name, value] : headers)
    if (name == "X-Device-Proof") proof = QString::fromLatin1(value);
  const QStringList parts = proof.split(u'.');
  ASSERT_EQ(parts.size(), 4) << proof.toStdString();
  EXPECT_EQ(parts[0], QStringLiteral("v1"));
  EXPECT_EQ(parts[2].size(), 16);
  const QString text = QStringList{QString::fromLatin1(DeviceProof::kRequestLabel), QStringLiteral("GET"),
                                   QStringLiteral("/v1/threads"), parts[1], parts[2],
                                   QString::fromLatin1(QCryptographicHash::hash("tok", QCryptographicHash::Sha256).toHex())}
                           .join(u'\n');
  const QByteArray pub = unb64url(api.deviceProof->publicKey().mid(8));
  EXPECT_TRUE(api.deviceProof->publicKey().startsWith(QStringLiteral("ed25519:")));
  EXPECT_TRUE(crypto::verifyEd25519(pub, text.toUtf8(), unb64url(parts[3])));

  DeviceProof& p = *api.deviceProof;
  EXPECT_NE(p.signRequest(QStringLiteral("GET"), QStringLiteral("/v1/x"), QStringLiteral("t")),
            p.signRequest(QStringLiteral("GET"), QStringLiteral("/v1/x"), QStringLiteral("t")));
  EXPECT_TRUE(p.signMedia(QStringLiteral("t")).startsWith(QStringLiteral("v1m.")));
}

TEST_F(DeviceProofTest, RequestProofIsTheSignedTextExactly) {
  // A fixed seed and nonce: Ed25519 is deterministic, so the whole proof is known.
  const QByteArray seed(32, '\x07');
  DeviceProof p(QStringLiteral("s"), DeviceProof::keyReader(store), DeviceProof::keyWriter(store),
                [](int count) { return QByteArray(count, '\xfe'); });
  runTask(DeviceProof::keyWriter(store)(QStringLiteral("device_auth_seed.s"), QString::fromLatin1(seed.toBase64())));
  runTask(p.ensureLoaded());
  const QString tokenHash =
      QString::fromLatin1(QCryptographicHash::hash("tök", QCryptographicHash::Sha256).toHex());
  const struct {
    QString method, path;
  } cases[] = {
      {QStringLiteral("get"), QStringLiteral("/v1/threads")},
      {QStringLiteral("Post"), QStringLiteral("/v1/files/отчёт 1.txt")},
      {QStringLiteral("DELETE"), QStringLiteral("/v1/a%2E/b")},
      {QStringLiteral("GET"), QStringLiteral("/v1/") + QChar(0xd800) + QStringLiteral("x")},  // lone surrogate
      {QStringLiteral("GET"), QString()},
  };
  for (const auto& c : cases) {
    const QString proof = p.signRequest(c.method, c.path, QStringLiteral("tök"));
    const QStringList parts = proof.split(u'.');
    ASSERT_EQ(parts.size(), 4) << proof.toStdString();
    const QString nonce = QString::fromLatin1(
        QByteArray(12, '\xfe').toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    EXPECT_EQ(parts[2], nonce);
    const QString text = QStringList{QString::fromLatin1(DeviceProof::kRequestLabel), c.method.toUpper(),
                                     c.path, parts[1], nonce, tokenHash}
                             .join(u'\n');
    const QByteArray signature = crypto::signEd25519(seed, text.toUtf8());
    EXPECT_EQ(proof, QStringLiteral("v1.") + parts[1] + u'.' + nonce + u'.' +
                         QString::fromLatin1(signature.toBase64(QByteArray::Base64UrlEncoding |
                                                                QByteArray::OmitTrailingEquals)))
        << c.path.toStdString();
  }
}

TEST(DeviceProofRandom, GivesTheCountAskedForFreshEachTime) {
  for (int count : {0, 1, 3, 12, 32, 33, 100}) {
    EXPECT_EQ(DeviceProof::secureRandom(count).size(), count) << count;
  }
  // Every byte position, also the last of a partial word, varies between draws.
  const QByteArray first = DeviceProof::secureRandom(13);
  std::array<bool, 13> varied{};
  for (int draw = 0; draw < 64; ++draw) {
    const QByteArray next = DeviceProof::secureRandom(13);
    for (int i = 0; i < 13; ++i) varied[i] = varied[i] || next[i] != first[i];
  }
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(varied[i]) << "byte " << i;
  // A seed-sized draw comes straight from the system, fresh each time.
  EXPECT_NE(DeviceProof::secureRandom(32), DeviceProof::secureRandom(32));
  // Nonce-sized draws over several refills of the pool they come from: none comes twice.
  QSet<QByteArray> nonces;
  for (int draw = 0; draw < 300; ++draw) nonces.insert(DeviceProof::secureRandom(12));
  EXPECT_EQ(nonces.size(), 300);
}

TEST_F(DeviceProofTest, ServerClockFromHeadersAndSkewBodies) {
  DeviceProof p(QStringLiteral("s"), store);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  p.updateFromHeaders({{"X-SERVER-TIME", QByteArray::number(now + 500)}});
  EXPECT_NEAR(double(p.offsetSec), 500, 2);
  p.updateFromHeaders({{"x-server-time", "soon"}});
  EXPECT_NEAR(double(p.offsetSec), 500, 2) << "a value that is not an integer is ignored";

  Api api(QStringLiteral("https://example.test"), secrets);
  for (const Json& body : {Json{{"server_time", now - 100}}, Json{{"server_time", double(now - 100) + 0.7}},
                           Json{{"server_time", std::to_string(now - 100)}}}) {
    api.deviceProof->offsetSec = 0;
    ApiPeer::_syncServerTime(api, net::HttpHeaders{}, body);
    EXPECT_NEAR(double(api.deviceProof->offsetSec), -100, 2) << body.dump();
  }
  ApiPeer::_syncServerTime(api, net::HttpHeaders{}, Json{{"server_time", "later"}});
  EXPECT_NEAR(double(api.deviceProof->offsetSec), -100, 2);

  // Times no clock shows are ignored, and signing still works.
  for (const char* wild : {"-9223372036854775808", "9223372036854775807", "-1", "253402300800"}) {
    p.updateFromHeaders({{"x-server-time", wild}});
    EXPECT_NEAR(double(p.offsetSec), 500, 2) << wild;
    ApiPeer::_syncServerTime(api, net::HttpHeaders{}, Json{{"server_time", wild}});
    ApiPeer::_syncServerTime(api, net::HttpHeaders{}, Json{{"server_time", std::stoll(wild)}});
    EXPECT_NEAR(double(api.deviceProof->offsetSec), -100, 2) << wild;
  }
  ApiPeer::_syncServerTime(api, net::HttpHeaders{}, Json::parse(R"({"server_time":18446744073709551615})"));
  ApiPeer::_syncServerTime(api, net::HttpHeaders{}, Json::parse(R"({"server_time":-1e300})"));
  EXPECT_NEAR(double(api.deviceProof->offsetSec), -100, 2);
  EXPECT_TRUE(p.signMedia(QStringLiteral("t")).startsWith(QStringLiteral("v1m.")));
}

TEST_F(DeviceProofTest, SeedIsStoredAndReloaded) {
  DeviceProof first(QStringLiteral("https://example.test"), store);
  runTask(first.ensureLoaded());
  EXPECT_TRUE(first.persisted);
  ASSERT_EQ(store->entries().size(), 1u);
  EXPECT_TRUE(store->entries().begin()->first.startsWith(QStringLiteral("velmora_device_key_")));
  EXPECT_EQ(store->entries().begin()->first.size(), 19 + 24);

  DeviceProof second(QStringLiteral("https://example.test"), store);
  second.ensureSyncSeed();  // a fresh unstored seed is replaced by the stored one
  runTask(second.ensureLoaded());
  EXPECT_EQ(second.publicKey(), first.publicKey());

  // An empty stored value is no seed; an unwritable store leaves persisted false.
  int writes = 0;
  DeviceProof failing(
      QStringLiteral("https://other.test"),
      [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("  "); },
      [&writes](QString, std::optional<QString>) -> QCoro::Task<> {
        ++writes;
        throw std::runtime_error("locked");
        co_return;
      });
  runTask(failing.ensureLoaded());
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(failing.persisted);
  EXPECT_TRUE(failing.hasSeed());
}

TEST_F(DeviceProofTest, SeedMovesToTheCanonicalAddress) {
  DeviceProof old(QStringLiteral("https://old.test/"), store);
  runTask(old.ensureLoaded());
  EXPECT_TRUE(runTask(
      DeviceProof::migrateServerSeed(store, QStringLiteral("https://old.test/"), QStringLiteral("https://old.test"))));
  DeviceProof moved(QStringLiteral("https://old.test"), store);
  runTask(moved.ensureLoaded());
  EXPECT_EQ(moved.publicKey(), old.publicKey());
  EXPECT_EQ(store->entries().size(), 1u) << "the old entry is deleted";
  // Nothing to move, and the new address already has a seed: false.
  EXPECT_FALSE(runTask(
      DeviceProof::migrateServerSeed(store, QStringLiteral("https://none.test"), QStringLiteral("https://old.test"))));
}

TEST_F(DeviceProofTest, ClientFactsAndClockHeader) {
  const Json meta = DeviceProof::clientMeta();
  std::vector<std::string> keys;
  for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "device", "os_version", "app_version", "app_build"}));
  EXPECT_EQ(meta["app_build"], "2176");
  EXPECT_EQ(meta["app_version"], "1.1.2176");
  EXPECT_LE(QString::fromStdString(meta["device"].get<std::string>()).size(), 80);

  static const QRegularExpression shape(QStringLiteral("^[+-]\\d+( [A-Za-z0-9/_+-]{1,64})?$"));
  EXPECT_TRUE(shape.match(DeviceProof::clockHeader()).hasMatch()) << DeviceProof::clockHeader().toStdString();
  DeviceProof::serverZone = QStringLiteral(" Europe/Moscow ");
  EXPECT_TRUE(DeviceProof::clockHeader().endsWith(QStringLiteral(" Europe/Moscow")));
  DeviceProof::serverZone = QStringLiteral("Moscow");  // not an IANA name: the platform's zone
  EXPECT_FALSE(DeviceProof::clockHeader().endsWith(QStringLiteral(" Moscow")));
  DeviceProof::serverZone = QStringLiteral("Area/") + QString(80, u'x');
  EXPECT_EQ(DeviceProof::clockHeader().section(u' ', 1).size(), 64);
}
