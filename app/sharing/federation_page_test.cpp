// The federation settings section against the fake server.

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QUrl>

#include "fake_fed_sharing.h"
#include "net/entry_route.h"
#include "net/http_client.h"
#include "sharing/federation_page.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/badge.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"

namespace {

using vtest::FakeFedSharing;
using vtest::runTask;
using J = FakeFedSharing::J;

TEST(FederationRules, PolicyFieldsWhenAndStatus) {
  const FedPolicy p = FedPolicy::fromJson(Json{{"file_bytes", 1572864}, {"max_shadows", 9}, {"quota_bytes", 5}});
  EXPECT_EQ(sharing::fedMebibytes(p.fileBytes), "2");
  EXPECT_EQ(sharing::fedMebibytes(20971520), "20");
  struct Case {
    const char *mb, *shadows;
    qint64 bytes, limit;
  } cases[] = {
      {"50", "12", 52428800, 12},  {" 100000 ", "x", 100000LL * 1048576, 9}, {"0", "-3", 1572864, 9},
      {"abc", "", 1572864, 9},     {"1.5", "7", 1572864, 7},
  };
  for (const auto& c : cases) {
    const FedPolicy read = sharing::_readPolicy(p, c.mb, c.shadows);
    EXPECT_EQ(read.fileBytes, c.bytes) << c.mb;
    EXPECT_EQ(read.maxShadows, c.limit) << c.shadows;
    EXPECT_EQ(read.quotaBytes, 5);
  }
  EXPECT_EQ(sharing::_when(std::nullopt), "ещё не было");
  EXPECT_EQ(sharing::_when(QDateTime(QDate(2026, 3, 5), QTime(9, 7))), "05.03.2026 09:07");

  EXPECT_EQ(sharing::_status(FedPeer::fromJson(Json{{"status", "suspended"}, {"suspended_by", "them"}})).label,
            "Приостановлена другим сервером");
  EXPECT_EQ(sharing::_status(FedPeer::fromJson(Json{{"status", "suspended"}})).label, "Приостановлена");
  EXPECT_EQ(sharing::_status(FedPeer::fromJson(Json{{"status", "degraded"}})).label, "Нет связи");
  EXPECT_EQ(sharing::_status(FedPeer::fromJson(Json::object())).label, "Работает");

  const sharing::FingerprintText long20("ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(long20.head(), "ABCDEFGHIJKL");
  EXPECT_EQ(long20.tail(), "MNOPQRST");
  const sharing::FingerprintText short6("ABCDEF");
  EXPECT_EQ(short6.head(), "");
  EXPECT_EQ(short6.tail(), "ABCDEF");
}

// Passes connections on to the fake server, but cuts the first `cuts` of
// them as soon as they open: their requests never reach it.
class CuttingProxy {
 public:
  CuttingProxy(const vtest::FakeServer& server, int cuts)
      : _scheme(QUrl(QString::fromStdString(server.baseUrl())).scheme()), _cuts(cuts) {
    const int target = server.port();
    _listener.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_listener, &QTcpServer::newConnection, [this, target] {
      while (QTcpSocket* in = _listener.nextPendingConnection()) {
        if (_cuts > 0) {
          --_cuts;
          ++cut;
          in->abort();
          in->deleteLater();
          continue;
        }
        auto* out = new QTcpSocket(in);
        out->connectToHost(QHostAddress::LocalHost, quint16(target));
        QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
        QObject::connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        QObject::connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
      }
    });
  }
  QString address() const { return _scheme + QStringLiteral("://127.0.0.1:%1").arg(_listener.serverPort()); }
  int cut = 0;

 private:
  QTcpServer _listener;
  QString _scheme;
  int _cuts;
};

class FederationPageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    fed = std::make_unique<FakeFedSharing>(server, *auth, *chats);
    vtest::seedDemoFedSharing(*fed);
  }
  void TearDown() override {
    fed->releaseAll();
    AppStateTest::TearDown();
    fed.reset();
  }
  AppState& admin() {
    AppState& s = makeState();
    s.me = Json{{"id", "anna"}, {"role", "admin"}};
    s.fedStatus.enabled = true;
    s.fedStatus.name = "Сервер Анны";
    return s;
  }
  template <class T>
  T* named(const QString& name) {
    for (T* w : window->findChildren<T*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  std::unique_ptr<FakeFedSharing> fed;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

TEST_F(FederationPageTest, OnlyAnAdministratorSeesThePeers) {
  AppState& s = makeState();
  s.me = Json{{"id", "anna"}, {"role", "user"}};
  s.fedStatus.enabled = true;
  new sharing::FederationPage(s, window.get());
  window->show();
  EXPECT_TRUE(named<KitLabel>("fed-admin-only"));
  EXPECT_EQ(server.requestCount("/v1/federation/peers"), 0u);
}

TEST_F(FederationPageTest, PeersShowTheirPillsAndActionsUpdateThem) {
  AppState& s = admin();
  auto* page = new sharing::FederationPage(s, window.get());
  window->resize(600, 900);
  window->show();
  ASSERT_TRUE(eventually([&] { return page->peers().has_value(); }));
  EXPECT_EQ(named<AppBadge>("peer-status-peer-beta")->text(), "Работает");
  EXPECT_EQ(named<AppBadge>("peer-status-peer-gamma")->text(), "Приостановлена другим сервером");
  EXPECT_EQ(named<AppBadge>("peer-status-peer-omega")->text(), "Нет связи");

  fed->failRoute(FakeFedSharing::kSuspend, 502, "peer_unreachable", 1);
  runTask(page->run(FedApi::of(s.api).suspend("peer-beta")));
  EXPECT_EQ(named<KitLabel>("fed-error")->text(), "Сервер недоступен");
  EXPECT_EQ(page->peers()->size(), 3u);
  EXPECT_FALSE(page->busy());

  runTask(page->run(FedApi::of(s.api).suspend("peer-beta")));
  EXPECT_EQ(named<AppBadge>("peer-status-peer-beta")->text(), "Приостановлена");
  EXPECT_FALSE(named<KitLabel>("fed-error"));

  FedPolicy wider = page->peers()->front().policy.copyWith({.fileBytes = 52428800});
  runTask(page->run(FedApi::of(s.api).setPolicy("peer-beta", wider)));
  EXPECT_EQ(jsonParse(server.requests().back().body)["policy"]["file_bytes"], 52428800);
  EXPECT_EQ(page->peers()->front().policy.fileBytes, 52428800);
}

// The first load of the page on a connection the server dropped during the
// TLS handshake, before any request came: one more connection, one request.
TEST(FederationConnection, ACutBeforeTheRequestOpensOnceMore) {
  const std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  vtest::FakeServer tls{vtest::TlsOptions{"127.0.0.1"}};
  const net::EntryRoute::Settings kept = net::EntryRoute::instance().settings();
  net::EntryRoute::Settings settings = kept;
  settings.trustedCertificates = QByteArray::fromStdString(tls.caPem());
  net::EntryRoute::startForProcess(settings);
  {
    auto auth = vtest::authWithAnna(tls);
    vtest::FakeChats chats(tls, *auth);
    FakeFedSharing fed(tls, *auth, chats);
    vtest::seedDemoFedSharing(fed);
    const auto signedIn = [&](const QString& address) {
      auto api = std::make_shared<Api>(address, secrets);
      runTask(api->deviceProof->ensureLoaded());
      api->signedIn(QString::fromStdString(auth->mintSession("anna", api->deviceProof->publicKey().toStdString()).access));
      return api;
    };

    CuttingProxy once(tls, 1);
    auto api = signedIn(once.address());
    EXPECT_EQ(runTask(FedApi::of(api).peers()).size(), 3u);
    EXPECT_EQ(once.cut, 1);
    EXPECT_EQ(tls.requestCount("/v1/federation/peers"), 1u);

    // Cut twice, the failure stands: one more try, not a loop.
    CuttingProxy twice(tls, 3);
    auto other = signedIn(twice.address());
    bool failed = false;
    try {
      runTask(FedApi::of(other).peers());
    } catch (const net::HttpError& e) {
      failed = e.beforeSending();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(twice.cut, 2);
    EXPECT_EQ(tls.requestCount("/v1/federation/peers"), 1u);
    fed.releaseAll();
    tls.stop();
  }
  net::EntryRoute::startForProcess(kept);
}

}  // namespace
