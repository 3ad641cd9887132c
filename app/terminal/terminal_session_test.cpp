// The terminal client against the fake server, and sessions over real
// WebSockets of a scripted endpoint with a driven clock.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "api/vault_reveal.h"
#include "fake_ws_server.h"
#include "machines/link_clock.h"
#include "run_task.h"
#include "terminal/terminal_api.h"
#include "terminal/terminal_session.h"
#include "api/terminal_socket.h"
#include "terminal/utf8_stream.h"

using namespace terminal;
using vtest::runTask;
using vtest::spinUntil;

namespace {

class TerminalClientTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    client = std::make_shared<TerminalApi>(shared);
  }
  void TearDown() override {
    client.reset();
    shared.reset();
    ApiFixture::TearDown();
  }
  void answer(const std::string& method, const std::string& path, std::string body, int status = 200) {
    auth->protectedRoute(method, path, [body, status](const vtest::RecordedRequest&, const std::string&) {
      return vtest::Reply{.status = status, .body = body};
    });
  }
  std::shared_ptr<Api> shared;
  std::shared_ptr<TerminalApi> client;
};

TEST_F(TerminalClientTest, TargetsAreReadLeniently) {
  answer("GET", "/v1/terminal/targets",
         R"({"targets":[{"id":"a","title":"A"},7,{"kind":"ssh","id":"s","title":"S","subtitle":"x","online":false},
            {"kind":"machine","id":1,"title":"M","online":null},{"kind":"odd","id":"o","title":"O"}]})");
  const auto list = runTask(client->targets());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (TerminalTarget{"sandbox", "a", "A", "", true}));
  EXPECT_EQ(list[1], (TerminalTarget{"ssh", "s", "S", "x", false}));
  EXPECT_EQ(list[2], (TerminalTarget{"machine", "1", "M", "", true}));
  EXPECT_EQ(list[3].kind, "odd");
  EXPECT_TRUE(list[2].needsProof());
  EXPECT_FALSE(list[0].needsProof());

  answer("GET", "/v1/terminal/targets", R"({"targets":null})");
  EXPECT_TRUE(runTask(client->targets()).empty());
  answer("GET", "/v1/terminal/targets", R"([1,2])");
  EXPECT_TRUE(runTask(client->targets()).empty());
}

TEST_F(TerminalClientTest, CreateFillsWhatTheAnswerLacksAndCloseEncodesTheId) {
  std::string body;
  auth->protectedRoute("POST", "/v1/terminal/sessions", [&](const vtest::RecordedRequest& r, const std::string&) {
    body = r.body;
    return vtest::Reply{.body = R"({"id":"t 1/2"})"};
  });
  const TerminalTarget target{"machine", "m1", "Ноутбук", "", true};
  const TerminalInfo info = runTask(client->create(target));
  EXPECT_EQ(jsonParse(body), jsonParse(std::string(R"({"target":{"kind":"machine","id":"m1"},"cols":80,"rows":24})")));
  EXPECT_EQ(info.id, "t 1/2");
  EXPECT_EQ(info.title, "Ноутбук");
  EXPECT_EQ(info.ws, "/v1/terminal/sessions/t%201%2F2/ws");

  answer("DELETE", "/v1/terminal/sessions/t%201%2F2", "{}", 500);
  runTask(client->close(info.id));  // a failure is swallowed
  bool deleted = false;
  for (const auto& r : server.requests())
    deleted = deleted || (r.method == "DELETE" && r.path == "/v1/terminal/sessions/t%201%2F2");
  EXPECT_TRUE(deleted);

  answer("POST", "/v1/terminal/sessions", R"({"detail":"terminal_limit"})", 409);
  EXPECT_THROW(runTask(client->create(target)), ApiError);
}

TEST(TerminalError, MessagesByStatusAndWords) {
  struct Case {
    std::exception_ptr error;
    const char* text;
  };
  auto api = [](int s, const char* m) { return std::make_exception_ptr(ApiError(s, QString::fromUtf8(m))); };
  const Case cases[] = {
      {api(403, "terminal_not_allowed"), "Включите право «Терминал» для машины в Настройки → Машины"},
      {api(403, "x"), "Нет доступа к этому устройству"},
      {api(404, ""), "Устройство не найдено"},
      {api(409, "terminal_limit, не в сети"), "Открыто слишком много сеансов (не больше 4). Закройте один и попробуйте снова"},
      {api(409, "машина не в сети"), "Машина не в сети. Запустите на ней агента Velmora"},
      {api(409, "busy"), "Открыто слишком много сеансов (не больше 4). Закройте один и попробуйте снова"},
      {api(429, ""), "Открыто слишком много сеансов (не больше 4). Закройте один и попробуйте снова"},
      {api(503, ""), "Устройство не отвечает. Проверьте, что оно включено"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalError(c.error), QString::fromUtf8(c.text));
  EXPECT_TRUE(terminalError(api(500, "")).startsWith("Не получилось открыть терминал. "));
}

// A device whose availability check answers as scripted.
class ScriptedDevice : public DeviceBiometrics {
 public:
  enum class Check { yes, no, fails, hangs };
  Check check = Check::no;
  bool confirms = true;
  QStringList reasons;
  platform::Latch never;
  QCoro::Task<bool> available() override {
    if (check == Check::fails) throw std::runtime_error("no hello");
    if (check == Check::hangs) co_await never.wait();
    co_return check == Check::yes;
  }
  QCoro::Task<bool> confirm(QString reason) override {
    reasons << reason;
    co_return confirms;
  }
};

TEST(TerminalOwner, AFailingOrSilentCheckRefuses) {
  using C = ScriptedDevice::Check;
  struct Case {
    const char* kind;
    C check;
    bool confirms;
    bool result;
    int asked;
  };
  const Case cases[] = {
      {"sandbox", C::fails, false, true, 0}, {"ssh", C::no, false, true, 0},   {"machine", C::yes, true, true, 1},
      {"machine", C::yes, false, false, 1},  {"ssh", C::fails, true, false, 0}, {"machine", C::hangs, true, false, 0},
  };
  for (const auto& c : cases) {
    auto device = std::make_shared<ScriptedDevice>();
    device->check = c.check;
    device->confirms = c.confirms;
    auto clock = std::make_shared<machines::DrivenClock>();
    TerminalApi api(nullptr, device);
    api.clockForTimeouts = clock;
    auto task = api.confirmOwner({QString::fromUtf8(c.kind), "1", "Сервер", "", true});
    if (c.check == C::hangs) clock->advance(api.availableWait);
    EXPECT_EQ(runTask(std::move(task)), c.result) << c.kind << int(c.check);
    EXPECT_EQ(device->reasons.size(), c.asked);
    if (c.asked) {
      EXPECT_EQ(device->reasons.front(), "Открыть терминал «Сервер»");
    }
    device->never.set();
  }
}

// Sessions over a scripted WebSocket endpoint.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<machines::DrivenClock>();
    api = std::make_shared<TerminalApi>(nullptr);
    api->_connector = [this](QString path) -> QCoro::Task<std::shared_ptr<TerminalSocket>> {
      ++connects;
      if (failConnect) throw ApiError(failConnect, "refused");
      auto c = clock;
      auto connecting = connectTerminalSocket(ws.url(path).toEncoded(), net::HttpHeaders(), c, SocketTimes());
      co_return co_await std::move(connecting);
    };
    session = std::make_unique<TerminalSession>(api, TerminalTarget{"sandbox", "general", "Песочница", "", true},
                                                TerminalInfo{"s1", "Песочница", "/v1/terminal/sessions/s1/ws"},
                                                clock);
  }
  void connect() {
    const int before = ws.openCount();
    const size_t seen = ws.connections().size();
    platform::quietly(session->_open());
    ASSERT_TRUE(spinUntil([&] { return ws.connections().size() > seen && ws.openCount() > before && session->hasSocket(); }));
  }
  void ready(const char* extra = "") {
    ws.sendText(QStringLiteral(R"({"type":"ready")") + QString::fromUtf8(extra) + "}");
    ASSERT_TRUE(spinUntil([&] { return session->state == LinkState::live; }));
  }
  QStringList resizes() {
    QStringList out;
    for (const auto& t : ws.receivedTexts())
      if (t.contains("resize")) out << t;
    return out;
  }
  vtest::FakeWsServer ws;
  std::shared_ptr<machines::DrivenClock> clock;
  std::shared_ptr<TerminalApi> api;
  std::unique_ptr<TerminalSession> session;
  int connects = 0;
  int failConnect = 0;
};

TEST_F(SessionTest, ResizeGoesOncePerSizePerConnectionAndAgainAfterAReconnection) {
  connect();
  EXPECT_EQ(ws.connections().back().path(), "/v1/terminal/sessions/s1/ws");
  ready(R"(,"title":"bash")");
  EXPECT_EQ(session->title, "bash");
  ready();
  session->terminal.resize(0, 10);
  session->terminal.resize(100, 30);
  session->terminal.resize(100, 30);
  ASSERT_TRUE(spinUntil([&] { return resizes().size() == 2; }));
  EXPECT_EQ(resizes(), (QStringList{R"({"type":"resize","cols":80,"rows":24})",
                                    R"({"type":"resize","cols":100,"rows":30})"}));
  ws.closeAll(1011);
  ASSERT_TRUE(spinUntil([&] { return session->state == LinkState::reconnecting; }));
  EXPECT_EQ(clock->pending().back(), std::chrono::seconds(1));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return ws.openCount() == 1 && session->hasSocket(); }));
  ready(R"(,"title":"other")");
  EXPECT_EQ(session->title, "bash");  // a title already set stays
  ASSERT_TRUE(spinUntil([&] { return resizes().size() == 3; }));
  EXPECT_EQ(resizes().back(), R"({"type":"resize","cols":100,"rows":30})");
  EXPECT_EQ(session->attempts, 0);
}

TEST_F(SessionTest, CloseCodesDecideTheState) {
  struct Case {
    int code;
    LinkState state;
    std::optional<QString> notice;
  };
  const Case cases[] = {{4401, LinkState::closed, "Нет доступа к сеансу"},
                        {4403, LinkState::closed, "Нет доступа к сеансу"},
                        {4404, LinkState::closed, "Сеанс закрыт на сервере"},
                        {4409, LinkState::replaced, std::nullopt}};
  for (const auto& c : cases) {
    SetUp();
    connect();
    ready();
    ws.closeAll(c.code);
    ASSERT_TRUE(spinUntil([&] { return session->state != LinkState::live; }));
    EXPECT_EQ(session->state, c.state) << c.code;
    EXPECT_EQ(session->notice, c.notice) << c.code;
    EXPECT_TRUE(clock->pending().empty());
  }
  // Replaced: retry connects again with the count at 0.
  session->retry();
  EXPECT_EQ(session->state, LinkState::reconnecting);
  ASSERT_TRUE(spinUntil([&] { return session->hasSocket(); }));
  ready();
  EXPECT_EQ(session->attempts, 0);
}

TEST_F(SessionTest, TwelveFailedAttemptsAreLostAndOnlyRetryTriesAgain) {
  failConnect = 500;
  platform::quietly(session->_open());
  std::vector<int> delays;
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(session->state, LinkState::reconnecting) << i;
    const auto wait = clock->pending().back();
    delays.push_back(int(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    clock->advance(wait);
  }
  EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 15, 15, 15, 15, 15, 15, 15, 15}));
  EXPECT_EQ(session->state, LinkState::lost);
  EXPECT_EQ(connects, 13);
  clock->advance(std::chrono::minutes(5));
  EXPECT_EQ(connects, 13);
  session->retry();
  EXPECT_EQ(connects, 14);
  EXPECT_EQ(session->attempts, 1);

  // A refused connection (403 or 404) closes the session.
  failConnect = 404;
  clock->advance(clock->pending().back());
  EXPECT_EQ(session->state, LinkState::closed);
  EXPECT_EQ(session->notice, "Сеанс закрыт на сервере");
}

TEST_F(SessionTest, ExitTakesTheWholeCodeAndEndsTheLink) {
  for (const auto& [frame, code] : std::vector<std::pair<QString, std::optional<qint64>>>{
           {R"({"type":"exit","code":2.7})", 2}, {R"({"type":"exit","code":1e300})", std::nullopt},
           {R"({"type":"exit"})", std::nullopt}}) {
    SetUp();
    connect();
    ready();
    ws.sendText(frame);
    ASSERT_TRUE(spinUntil([&] { return session->state == LinkState::exited && !session->hasSocket(); }));
    EXPECT_EQ(session->exitCode, code) << frame.toStdString();
    ASSERT_TRUE(spinUntil([&] { return ws.openCount() == 0; }));
    vtest::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(session->state, LinkState::exited);
    EXPECT_TRUE(clock->pending().empty());
  }
}

TEST_F(SessionTest, FramesAreDecodedOnceAndOddTextChangesNothing) {
  connect();
  ready();
  const QByteArray zh = QStringLiteral("ж").toUtf8();
  ws.sendBinary(zh.left(1));
  ws.sendBinary(zh.mid(1) + QByteArray("\xff!", 2));
  ASSERT_TRUE(spinUntil([&] { return session->terminal.lineText(session->terminal.scrollbackLines()).size() == 3; }));
  EXPECT_EQ(session->terminal.lineText(session->terminal.scrollbackLines()), QStringLiteral("ж\uFFFD!"));

  QSignalSpy changed(session.get(), &TerminalSession::changed);
  for (const char* t : {"not json", "[1]", R"({"type":"other"})", R"({"type":7})"}) ws.sendText(t);
  ws.sendText(R"({"type":"error","message":"Диск заполнен"})");
  ASSERT_TRUE(spinUntil([&] { return session->notice.has_value(); }));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(session->notice, "Диск заполнен");
  EXPECT_EQ(session->state, LinkState::live);
  ws.sendText(R"({"type":"error"})");
  ASSERT_TRUE(spinUntil([&] { return session->notice == "Ошибка терминала"; }));
  ws.sendText(R"({"type":"ready"})");
  EXPECT_TRUE(spinUntil([&] { return !session->notice.has_value(); }));

  // A replaying ready clears screen and scrollback.
  ws.sendText(R"({"type":"ready","replay":true})");
  ASSERT_TRUE(spinUntil([&] { return session->terminal.lineText(session->terminal.scrollbackLines()).isEmpty(); }));
}

TEST_F(SessionTest, LatchesShapeOneCharacterAndInputWhileDownIsLost) {
  connect();
  ready();
  session->setCtrlLatch(true);
  session->_onOutput("c");
  session->setCtrlLatch(true);
  session->setAltLatch(true);
  session->_onOutput("x");
  session->setCtrlLatch(true);
  session->terminal.paste("ab");
  EXPECT_FALSE(session->ctrlLatch);
  session->_onOutput("");
  ASSERT_TRUE(spinUntil([&] { return ws.connections().back().binaries.size() == 3; }));
  const auto& got = ws.connections().back().binaries;
  EXPECT_EQ(got[0], QByteArray("\x03"));
  EXPECT_EQ(got[1], QByteArray("\x1b\x18"));
  EXPECT_TRUE(got[2].contains("ab"));

  ws.closeAll(1001);
  ASSERT_TRUE(spinUntil([&] { return session->state == LinkState::reconnecting; }));
  session->_onOutput("lost");
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(spinUntil([&] { return session->hasSocket(); }));
  ready();
  session->_onOutput("z");
  ASSERT_TRUE(spinUntil([&] { return !ws.connections().back().binaries.isEmpty(); }));
  EXPECT_EQ(ws.connections().back().binaries, QList<QByteArray>{"z"});
}

TEST_F(SessionTest, DisposeTwiceAndAfterwardsNothingMoves) {
  connect();
  ready();
  session->dispose();
  session->dispose();
  EXPECT_FALSE(session->hasSocket());
  ASSERT_TRUE(spinUntil([&] { return ws.openCount() == 0; }));
  EXPECT_TRUE(clock->pending().empty());
}

TEST(TermKeys, CtrlBytes) {
  const std::pair<const char*, std::optional<char>> cases[] = {
      {"a", 1}, {"z", 26}, {"C", 3}, {"[", 27}, {"_", 31}, {" ", 0}, {"@", 0}, {"?", 127}, {"1", std::nullopt},
      {"ab", std::nullopt}, {"", std::nullopt}};
  for (const auto& [c, b] : cases) EXPECT_EQ(TermKeys::ctrl(QString::fromUtf8(c)), b) << c;
}

TEST(SocketPath, OnlyPlainPathsOnTheServersHost) {
  for (const char* p : {"/v1/terminal/sessions/a/ws", "/ws?x=1"}) EXPECT_TRUE(safeSocketPath(p)) << p;
  for (const char* p : {"v1/ws", "//evil.example/ws", "/v1//ws", "/@evil/ws", "", "https://evil/ws"})
    EXPECT_FALSE(safeSocketPath(p)) << p;
}

}  // namespace

namespace {

TEST_F(SessionTest, HostileOutputNeitherHangsNorBreaksTheSession) {
  connect();
  ready();
  QString titles;
  session->terminal.onTitle = [&](const QString& t) { titles = t; };
  // A megabyte of one unterminated escape sequence, a long title full of
  // controls, invalid UTF-8, then plain text that must still land.
  ws.sendBinary("\x1b[" + QByteArray(1 << 20, '9'));
  ws.sendBinary("\x1b]0;" + QByteArray(100000, 'b').replace(500, 3, "\x01\x02\x7f") + "\a");
  ws.sendBinary(QByteArray("\xc3\x28\xa0\xa1\xf0\x28\x8c\xbc", 8));
  ws.sendBinary("\r\nend-of-test");
  ASSERT_TRUE(spinUntil([&] {
    const int last = session->terminal.totalLines() - 1;
    for (int l = session->terminal.scrollbackLines(); l <= last; ++l)
      if (session->terminal.lineText(l).contains("end-of-test")) return true;
    return false;
  }));
  EXPECT_EQ(session->state, LinkState::live);
  // Sizes out of reason: nothing for 0 × 0, a bounded emulator for 10,000 × 10,000.
  session->terminal.resize(0, 0);
  EXPECT_EQ(session->terminal.cols(), 80);
  session->terminal.resize(10000, 10000);
  EXPECT_EQ(session->terminal.cols(), TermModel::kMaxCols);
  EXPECT_EQ(session->terminal.rows(), TermModel::kMaxRows);
  ASSERT_TRUE(spinUntil([&] { return resizes().size() == 2; }));
  EXPECT_EQ(resizes().back(), QStringLiteral(R"({"type":"resize","cols":%1,"rows":%2})")
                                  .arg(TermModel::kMaxCols)
                                  .arg(TermModel::kMaxRows));
}

TEST(TermModelBuffer, ScrollbackKeepsTenThousandLinesAndSelectionSpansThem) {
  TermModel m(20, 5);
  QString out;
  for (int i = 0; i < 10100; ++i) out += QStringLiteral("line %1\r\n").arg(i);
  m.write(out);
  EXPECT_EQ(m.scrollbackLines(), TermModel::kScrollback);
  EXPECT_EQ(m.lineText(0), "line 96");
  EXPECT_EQ(m.text(TermRange{{TermModel::kScrollback - 1, 5}, {TermModel::kScrollback, 4}}), "10095\nline");
  EXPECT_EQ(m.text(TermRange{{3, 2}, {3, 2}}), "");
}

}  // namespace

namespace {

TEST(Utf8Stream, SplitsJoinAndMalformedBytesBecomeReplacements) {
  struct Case {
    std::vector<QByteArray> pieces;
    QString text;
  };
  const Case cases[] = {
      {{"a\xd0", "\xb6z"}, QStringLiteral("aжz")},
      {{"\xe2\x82", "", "\xac"}, QStringLiteral("€")},
      {{"\xf0\x9f\x98", "\x80!"}, QStringLiteral("😀!")},
      {{"\xff\xc3\x28"}, QStringLiteral("\uFFFD\uFFFD(")},
      {{"\xed\xa0\x80"}, QStringLiteral("\uFFFD\uFFFD\uFFFD")},  // a surrogate half
      {{"\xc0\xaf"}, QStringLiteral("\uFFFD\uFFFD")},             // overlong
  };
  for (const auto& c : cases) {
    Utf8Stream s;
    QByteArray out;
    for (const auto& p : c.pieces) out += s.feed(p);
    EXPECT_EQ(QString::fromUtf8(out), c.text) << c.pieces.front().toHex().toStdString();
    EXPECT_EQ(out, c.text.toUtf8());
  }
}

}  // namespace
