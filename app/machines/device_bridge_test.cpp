#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include "fake_ws_server.h"
#include "machines/device_bridge.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "run_task.h"

namespace machines {
namespace {

using namespace std::chrono_literals;

class BridgeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/home/work"));
    make(QStringLiteral("http://127.0.0.1:%1").arg(ws.port()));
  }
  void make(const QString& server) {
    DeviceBridge::Options o;
    o.prefs = &prefs;
    o.secrets = secrets;
    o.home = dir.path() + "/home";
    o.clock = clock;
    o.pingEvery = 25000ms;
    o.call = [this](QString method, QString path, std::optional<Json> body) -> QCoro::Task<Json> {
      calls << method + " " + path + (body ? " " + QString::fromStdString(body->dump()) : QString());
      co_return Json{{"token", "tok-1"}, {"id", "dev-1"}};
    };
    bridge = std::make_unique<DeviceBridge>(server, "u1", o);
  }
  std::optional<QString> stored(const QString& what) {
    return vtest::runTask(secrets->read(bridge->keyBase() + "." + what));
  }
  // The reconnection waits asked so far (time-outs and pings left out).
  std::vector<long> waits() const {
    std::vector<long> out;
    for (auto d : clock->asked())
      if (d != 15000ms && d != 25000ms) out.push_back(long(d.count()));
    return out;
  }
  QTemporaryDir dir;
  vtest::FakeWsServer ws;
  platform::MemoryPrefs prefs;
  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  QStringList calls;
  std::unique_ptr<DeviceBridge> bridge;
};

TEST_F(BridgeLinkTest, RegistersSendsHelloAndAnswers) {
  vtest::runTask(bridge->addFolder(dir.path() + "/home/work"));
  QFile f(dir.path() + "/home/work/a.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("hello");
  f.close();
  vtest::runTask(bridge->registerDevice("box"));
  EXPECT_EQ(calls, QStringList{R"(POST /v1/devices {"name":"box","platform":"linux"})"});
  EXPECT_EQ(stored("token"), "tok-1");
  ASSERT_TRUE(vtest::spinUntil([&] { return !ws.receivedTexts().isEmpty(); }));
  const auto& c = ws.connections().back();
  EXPECT_EQ(c.path(), "/v1/devices/connect");
  EXPECT_EQ(c.header("Authorization"), "Bearer tok-1");
  const Json hello = jsonParse(ws.receivedTexts()[0].toStdString());
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["folders"][0]["alias"], "work");
  EXPECT_EQ(hello["folders"][0]["root_id"].get<std::string>().size(), 32u);

  // Requests before the welcome are answered all the same.
  ws.sendText(R"({"id":"r1","op":"read","folder":"work","path":"a.txt"})");
  ws.sendText(R"({"type":"welcome"})");
  ws.sendText(R"({"type":"ping","id":"p"})");
  ws.sendText(QStringLiteral(R"({"id":"r2","op":"read","folder":"work","path":"%1."})").arg(QString(600, 'x')));
  ws.sendText(R"({"id":"c1","op":"cancel"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return ws.receivedTexts().size() >= 4; }));
  EXPECT_TRUE(bridge->connected());
  const QStringList got = ws.receivedTexts();
  EXPECT_TRUE(got.contains(R"({"type":"pong"})"));
  Json r1, r2;
  for (const auto& t : got) {
    const Json j = jsonParseOrDiscarded(t);
    if (j.value("id", "") == "r1") r1 = j;
    if (j.value("id", "") == "r2") r2 = j;
  }
  EXPECT_EQ(r1["ok"], true);
  EXPECT_EQ(r1["raw"], "hello");
  EXPECT_EQ(r2["ok"], false);
  EXPECT_EQ(r2["error"].get<std::string>().size(), 500u);
  // Nothing answers the cancel: the next text after a ping is its pong.
  ws.sendText(R"({"type":"ping"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return ws.receivedTexts().size() >= 5; }));
  EXPECT_EQ(ws.receivedTexts()[4], R"({"type":"pong"})");

  // Removing the folder closes the link; the next hello has no folders.
  vtest::runTask(bridge->removeFolder("work"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->connected(); }));
  clock->advance(1000ms);
  ASSERT_TRUE(vtest::spinUntil([&] { return ws.connections().size() == 2 && !ws.connections()[1].texts.isEmpty(); }));
  EXPECT_EQ(jsonParse(ws.connections()[1].texts[0].toStdString())["folders"], Json::array());
  vtest::runTask(bridge->stop());
}

TEST_F(BridgeLinkTest, RevokedByCloseCodeKeepsTheId) {
  vtest::runTask(bridge->registerDevice("box"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !ws.receivedTexts().isEmpty(); }));
  ws.sendText(R"({"type":"welcome"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return bridge->connected(); }));
  ws.closeAll(4403);
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->deviceToken(); }));
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->looping(); }));
  EXPECT_FALSE(bridge->connected());
  EXPECT_EQ(bridge->errorText(), DeviceBridge::revokedText());
  EXPECT_FALSE(stored("token"));
  EXPECT_EQ(stored("id"), "dev-1");
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(ws.connections().size(), 1u);
}

TEST_F(BridgeLinkTest, BacksOffWhileTheServerIsAway) {
  // A port that nothing listens on.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  probe.close();
  make(QStringLiteral("http://127.0.0.1:%1").arg(port));
  vtest::runTask(bridge->registerDevice("box"));
  for (long want : {1000L, 2000L, 4000L, 8000L, 16000L, 32000L, 30000L, 30000L}) {
    ASSERT_TRUE(vtest::spinUntil([&] { return waits().size() >= 1 && clock->pending().size() == 1 &&
                                                clock->pending()[0] != 15000ms; }))
        << want;
    EXPECT_EQ(waits().back(), want);
    EXPECT_EQ(bridge->errorText(), DeviceBridge::offlineText());
    clock->advance(std::chrono::milliseconds(want));
  }
  vtest::runTask(bridge->stop());
  EXPECT_TRUE(clock->pending().empty());
}

TEST_F(BridgeLinkTest, AnUpgradeRefusedWith403Revokes) {
  // A plain HTTP server that refuses every upgrade.
  QTcpServer http;
  ASSERT_TRUE(http.listen(QHostAddress::LocalHost));
  int status = 403;
  QObject::connect(&http, &QTcpServer::newConnection, &http, [&] {
    QTcpSocket* s = http.nextPendingConnection();
    QObject::connect(s, &QTcpSocket::readyRead, s, [s, &status] {
      s->readAll();
      s->write(QStringLiteral("HTTP/1.1 %1 No\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").arg(status).toUtf8());
      s->disconnectFromHost();
    });
  });
  make(QStringLiteral("http://127.0.0.1:%1").arg(http.serverPort()));
  status = 401;
  vtest::runTask(bridge->registerDevice("box"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !waits().empty(); }));
  EXPECT_EQ(bridge->errorText(), DeviceBridge::offlineText());
  EXPECT_TRUE(bridge->deviceToken());
  status = 403;
  clock->advance(1000ms);
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->deviceToken(); }));
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->looping(); }));
  EXPECT_EQ(bridge->errorText(), DeviceBridge::revokedText());
  EXPECT_FALSE(stored("token"));
  EXPECT_EQ(stored("id"), "dev-1");
}

TEST_F(BridgeLinkTest, CancelsReusedIdsAndBadFrames) {
  vtest::runTask(bridge->addFolder(dir.path() + "/home/work"));
  vtest::runTask(bridge->registerDevice("box"));
  ASSERT_TRUE(vtest::spinUntil([&] { return !ws.receivedTexts().isEmpty(); }));
  ws.sendText(R"({"type":"welcome"})");
  ws.sendText(R"({"id":"slow","op":"run","folder":"work","command":"sleep 600"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return bridge->trackedProcesses() == 1; }));
  // A second request under the running id fails at once; an id that is no text is ignored.
  ws.sendText(R"({"id":"slow","op":"list","folder":"work"})");
  ws.sendText(R"({"id":7,"op":"list","folder":"work"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return ws.receivedTexts().size() >= 2; }));
  EXPECT_EQ(ws.receivedTexts()[1], R"({"id":"slow","ok":false,"error":"request already running"})");
  // The cancel ends the process and nothing answers the run.
  ws.sendText(R"({"id":"slow","op":"cancel"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return bridge->trackedProcesses() == 0; }));
  ws.sendText(R"({"type":"ping"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return ws.receivedTexts().size() >= 3; }));
  EXPECT_EQ(ws.receivedTexts()[2], R"({"type":"pong"})");
  // A frame that is no JSON object ends the connection; the next try waits 1 s.
  ws.sendText("[1,2]");
  ASSERT_TRUE(vtest::spinUntil([&] { return !bridge->connected() && !waits().empty(); }));
  EXPECT_EQ(bridge->errorText(), DeviceBridge::offlineText());
  EXPECT_EQ(waits().back(), 1000);
  // A run still going when the link stops is not answered.
  clock->advance(1000ms);
  ASSERT_TRUE(vtest::spinUntil([&] { return ws.connections().size() == 2 && !ws.connections()[1].texts.isEmpty(); }));
  ws.sendText(R"({"id":"late","op":"run","folder":"work","command":"sleep 600"})");
  ASSERT_TRUE(vtest::spinUntil([&] { return bridge->trackedProcesses() == 1; }));
  vtest::runTask(bridge->stop());
  EXPECT_EQ(bridge->trackedProcesses(), 0);
  EXPECT_EQ(ws.connections()[1].texts.size(), 1);  // the hello alone
}

TEST_F(BridgeLinkTest, DamagedStoredRootsGetNewIds) {
  prefs.setString(bridge->keyBase() + ".folders", R"({"work":")" + dir.path() + R"(/home/work"})");
  prefs.setString(bridge->keyBase() + ".roots", "not json");
  vtest::runTask(bridge->start());
  ASSERT_EQ(bridge->folders().size(), 1u);
  const auto id = bridge->roots().idFor("work", dir.path() + "/home/work");
  ASSERT_TRUE(id);
  EXPECT_TRUE(RootBindings::validId(*id));
  EXPECT_EQ(RootBindings::decode(prefs.getString(bridge->keyBase() + ".roots")->toUtf8()).idFor("work", dir.path() + "/home/work"), id);
}

TEST_F(BridgeLinkTest, StartWithoutTokenOpensNothing) {
  int notified = 0;
  QObject::connect(bridge.get(), &DeviceBridge::changed, [&] { ++notified; });
  vtest::runTask(bridge->start());
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(bridge->looping());
  EXPECT_TRUE(ws.connections().empty());
}

}  // namespace
}  // namespace machines
