// Following a reply against the fake server: the event table, reconnections
// and giving up, the paint throttle, the hand-over at the end; the live
// turn's step rules on their own.

#include <gtest/gtest.h>

#include <QProcess>
#include <future>
#include <QStandardPaths>

#include "api/api_error.h"
#include "app_state_test_fixture.h"
#include "fake_turns.h"
#include "run_task.h"

namespace apptest {
namespace {

using vtest::FakeTurns;
using vtest::SseEvent;

const QString kLost = QStringLiteral("Связь с ответом потеряна — обновите чат");
const QString kUnavailable =
    QStringLiteral("Ответ уже недоступен — возможно, чат удалён или открыт под другим аккаунтом");

SseEvent ev(const std::string& name, const FakeJson& data) { return FakeTurns::event(name, data); }
SseEvent delta(const std::string& text) { return ev("delta", {{"text", text}}); }
SseEvent endOf(const std::string& status = "completed") { return ev("end", {{"status", status}}); }

class WatchTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    vtest::FakeChat chat;
    chat.messages.push_back({{"id", "m1"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
    chat.updatedAt = "2026-01-02T00:00:00Z";
    chats->putChat("c1", chat);
    chats->putChat("c2", chat);
  }

  // The turns need the sign-in unless `turns` is set already.
  AppState& open() {
    if (!turns) turns = std::make_unique<FakeTurns>(*auth);
    auto& s = makeState();
    s.me = Json{{"id", "anna"}, {"chat_bundle", 1}};
    s.shelf = shelfOf();
    AppStatePeer::watchWait(s) = [this](std::chrono::milliseconds ms) { return pause(ms); };
    s.setThreads(Json::array({chatRow("c1"), chatRow("c2")}));
    runTask(s.openThread(chatRow("c1")));
    // What a reply's end sends is counted from here on: past the open's read mark.
    EXPECT_TRUE(eventually([&] { return hits("POST", "/v1/threads/c1/read") == 1; }));
    server.clearRequests();
    QObject::connect(&s, &AppState::changed, [this, &s] {
      ++changes;
      if (const LiveTurn* t = AppStatePeer::followedTurn(s); t && t->ended) endText = t->text;
    });
    return s;
  }

  QCoro::Task<> pause(std::chrono::milliseconds ms) {
    waits.push_back(int(ms.count() / 1000));
    if (onPause) onPause();
    co_return;
  }

  void follow(AppState& s, const QString& turn = QStringLiteral("t1")) {
    auto done = AppStatePeer::watch(s, turn, QStringLiteral("m1"));
    runTask(done->settle());
  }

  std::size_t hits(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }

  std::unique_ptr<FakeTurns> turns;
  std::vector<int> waits;
  std::function<void()> onPause;
  int changes = 0;
  QString endText;
};

TEST_F(WatchTest, ReplyStreamsThroughACutAndIsHandedOverAtTheEnd) {
  auto& s = open();
  turns->setRecord("t1", {{"id", "t1"}, {"status", "running"}, {"user_message_id", "m1"}});
  turns->script("t1", {FakeTurns::cut({ev("started", {{"model", "m2"}}), delta("При"), delta("вет")}, 2),
                       FakeTurns::play({ev("ping", nullptr), delta("При"), delta("вет"),
                                        ev("tokens", {{"n", 7.9}}), endOf()})});
  bool runningRow = false;
  QObject::connect(&s, &AppState::changed, [&] {
    if (const Json* row = jsonRowWithId(s.threads(), QStringLiteral("c1")); row && jsonTrue(*row, "running"))
      runningRow = true;
  });
  follow(s);

  EXPECT_EQ(endText, QStringLiteral("Привет"));  // not doubled by the reconnection
  EXPECT_EQ(waits, std::vector<int>{1});
  EXPECT_EQ(turns->connections("t1"), 2);
  EXPECT_TRUE(runningRow);
  EXPECT_TRUE(s.liveTurn.is_null());
  EXPECT_EQ(AppStatePeer::followedTurn(s), nullptr);
  EXPECT_TRUE(AppStatePeer::takenFlags(s).value(QStringLiteral("m1")));
  EXPECT_GE(hits("GET", "/v1/threads/c1/bundle"), 1u);
  EXPECT_TRUE(eventually([&] { return hits("POST", "/v1/threads/c1/read") == 1; }));
  EXPECT_TRUE(s.notice.isEmpty());
}

TEST_F(WatchTest, EventsBuildTheLiveTurn) {
  auto& s = open();
  turns->script("t1", {FakeTurns::stalled({
                          ev("action", {{"id", "a1"}, {"status", "running"}, {"tool", "run"}}),
                          ev("step", {{"n", 1}, {"kind", "think"}, {"text", "Ду"}}),
                          ev("step", {{"n", 1}, {"from", 2}, {"text", "маю"}, {"secs", 1.5}}),
                          ev("step", {{"n", 2}, {"text", "x"}}),
                          ev("step", {{"n", 2}, {"final", true}}),
                          ev("step_window", {{"keep", {1, "2", 2.5}}}),
                          ev("consilium", {{"round", 1}}),
                          ev("phase", {{"phase", "tool"}, {"route_meta", {{"via", "r"}}}}),
                          ev("action", {{"id", "a1"}, {"status", "done"}}),
                          ev("route", {{"model", "m3"}}),
                          ev("mystery", {{"x", 1}}),
                          ev("end", {{"status", "running"}}),
                          ev("tokens", {{"n", 3}}),
                      })});
  AppStatePeer::watch(s, QStringLiteral("t1"), QStringLiteral("m1"));
  ASSERT_TRUE(eventually(
      [&] { return AppStatePeer::followedTurn(s) && AppStatePeer::followedTurn(s)->tokens == 3; }));
  const LiveTurn& t = *AppStatePeer::followedTurn(s);
  ASSERT_EQ(t.steps.size(), 1u);  // step 2 fell out of the window
  EXPECT_EQ(t.steps.at(1).text, QStringLiteral("Думаю"));
  EXPECT_EQ(t.steps.at(1).kind, QStringLiteral("think"));
  EXPECT_EQ(t.steps.at(1).secs, 1.5);
  EXPECT_EQ(t.finalSteps, std::set<qint64>{2});
  EXPECT_EQ(t.consilium, Json({{"round", 1}}));
  ASSERT_TRUE(t.phase && t.phase->phase());
  EXPECT_EQ(*t.phase->phase(), QStringLiteral("tool"));
  EXPECT_EQ(t.routeMeta, Json({{"via", "r"}}));
  EXPECT_EQ(t.model, QStringLiteral("m3"));
  ASSERT_EQ(t.actions.size(), 1u);
  EXPECT_EQ(jsonString(*t.actions.find(QStringLiteral("a1")), "status"), QStringLiteral("done"));
  EXPECT_TRUE(t.actionSeenAt.contains(QStringLiteral("a1")));
  EXPECT_FALSE(t.ended);  // a running end goes on
  EXPECT_TRUE(t.taken);
  EXPECT_EQ(turns->connections("t1"), 1);
  AppStatePeer::_stopWatching(s);
}

TEST_F(WatchTest, FramesSplitAnywhereReadTheSame) {
  auto& s = open();
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf);
    endText.clear();
    turns->script("t1", {FakeTurns::play(FakeTurns::split(
                            {ev("started", FakeJson::object()), delta("Привет, "), delta("мир"), endOf()}, 3, crlf))});
    follow(s);
    EXPECT_EQ(endText, QStringLiteral("Привет, мир"));
    EXPECT_TRUE(s.liveTurn.is_null());
  }
}

TEST_F(WatchTest, WaitsGrowToSixSecondsAndTwelveFailuresGiveUp) {
  auto& s = open();
  std::vector<FakeTurns::Connection> script(3, FakeTurns::fail(500));
  script.push_back(FakeTurns::play({ev("ping", nullptr)}));  // an event resets the count
  script.push_back(FakeTurns::fail(503));
  turns->script("t1", script);
  follow(s);

  EXPECT_EQ(waits, (std::vector<int>{1, 2, 3, 1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 6}));
  EXPECT_EQ(turns->connections("t1"), 3 + 1 + 12);
  EXPECT_EQ(s.notice, kLost);
  EXPECT_TRUE(s.noticeBad);
  ASSERT_TRUE(AppStatePeer::lostReplyMark(s));
  EXPECT_EQ(*AppStatePeer::lostReplyMark(s), std::make_pair(QStringLiteral("c1"), AppStatePeer::openGen(s)));
  EXPECT_TRUE(s.liveTurn.is_null());
  EXPECT_GE(hits("GET", "/v1/threads/c1/bundle"), 1u);
}

TEST_F(WatchTest, ACleanlyClosingStreamIsRetriedWithoutGivingUp) {
  auto& s = open();
  turns->script("t1", {FakeTurns::play({})});
  onPause = [&] {
    if (waits.size() == 14) AppStatePeer::_stopWatching(s);
  };
  follow(s);
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6}));
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_FALSE(AppStatePeer::lostReplyMark(s));
}

TEST_F(WatchTest, AGoneTurnEndsAtOnceWithTheUnavailableNotice) {
  auto& s = open();
  for (int status : {403, 404, 410}) {
    SCOPED_TRACE(status);
    AppStatePeer::lostReplyMark(s) = std::make_pair(QStringLiteral("c1"), AppStatePeer::openGen(s));
    s.clearNotice();
    waits.clear();
    server.clearRequests();
    turns->script("t1", {FakeTurns::fail(status)});
    follow(s);
    EXPECT_EQ(s.notice, kUnavailable);
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(AppStatePeer::lostReplyMark(s));
    EXPECT_TRUE(s.liveTurn.is_null());
    EXPECT_GE(hits("GET", "/v1/threads/c1/bundle"), 1u);
  }
}

TEST_F(WatchTest, WronglyShapedEventsDropTheLinkAndAreNotApplied) {
  auto& s = open();
  const std::vector<SseEvent> bad = {
      ev("delta", {{"text", 5}}),
      ev("delta", FakeJson::array({"text"})),
      ev("action", {{"id", 7}}),
      ev("step_window", {{"keep", "1"}}),
      ev("tokens", 5),
      ev("end", "completed"),
      FakeTurns::raw("event: delta\ndata: {oops\n\n"),
  };
  std::vector<FakeTurns::Connection> script;
  for (const SseEvent& e : bad) script.push_back(FakeTurns::play({delta("x"), e, delta("y")}));
  script.push_back(FakeTurns::play({delta("ok"), ev("step", {{"n", "1"}}), endOf()}));
  turns->script("t1", script);
  follow(s);
  EXPECT_EQ(turns->connections("t1"), int(bad.size()) + 1);
  EXPECT_EQ(waits.size(), bad.size());
  EXPECT_EQ(endText, QStringLiteral("ok"));
  EXPECT_TRUE(s.notice.isEmpty());
}

TEST_F(WatchTest, PaintsAreThrottledToOnePerHundredMilliseconds) {
  auto& s = open();
  QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
  AppStatePeer::clock(s) = [&now] { return now; };
  const auto chat = s.currentThreadId();
  AppStatePeer::_lastPaintAt(s) = now.addMSecs(-10);
  const int ticks = s.liveTick.value(), before = changes;
  AppStatePeer::_askPaint(s, false, false, chat, AppStatePeer::openGen(s), AppStatePeer::watchGen(s));
  ASSERT_NE(AppStatePeer::paintTimer(s), nullptr);
  EXPECT_EQ(AppStatePeer::paintTimer(s)->interval(), 90);
  now = now.addMSecs(30);
  QTimer* first = AppStatePeer::paintTimer(s);
  AppStatePeer::_askPaint(s, false, false, chat, AppStatePeer::openGen(s), AppStatePeer::watchGen(s));
  EXPECT_EQ(AppStatePeer::paintTimer(s), first);
  EXPECT_EQ(AppStatePeer::paintTimer(s)->interval(), 90);
  ASSERT_TRUE(eventually([&] { return AppStatePeer::paintTimer(s) == nullptr; }));
  EXPECT_EQ(s.liveTick.value(), ticks + 1);  // partial: the live row only
  EXPECT_EQ(changes, before);

  // A full request on the way makes the pending paint full; an immediate
  // one paints now.
  AppStatePeer::_askPaint(s, false, false, chat, AppStatePeer::openGen(s), AppStatePeer::watchGen(s));
  AppStatePeer::_askPaint(s, true, false, chat, AppStatePeer::openGen(s), AppStatePeer::watchGen(s));
  ASSERT_TRUE(eventually([&] { return AppStatePeer::paintTimer(s) == nullptr; }));
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(s.liveTick.value(), ticks + 1);
  AppStatePeer::_askPaint(s, false, true, chat, AppStatePeer::openGen(s), AppStatePeer::watchGen(s));
  EXPECT_EQ(AppStatePeer::paintTimer(s), nullptr);
  EXPECT_EQ(s.liveTick.value(), ticks + 2);
  AppStatePeer::clock(s) = [] { return QDateTime::currentDateTimeUtc(); };
}

// Right after a paint only immediate paints reach the listeners at once: a
// ping after a drop, a waiting action, the end.
TEST_F(WatchTest, ImmediatePaintsAndTheFirstContentEvent) {
  auto& s = open();
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
  AppStatePeer::clock(s) = [now] { return now; };
  auto turn = std::make_shared<LiveTurn>(QStringLiteral("t9"), std::nullopt, std::nullopt, Json(), now);
  turn->text = QStringLiteral("старое");
  s.live = turn;
  s.liveTurn = Json{{"id", "t9"}};
  AppStatePeer::_lastPaintAt(s) = now;
  const auto chat = s.currentThreadId();
  bool first = true;
  auto apply = [&](const char* name, const Json& data) {
    const int before = changes;
    AppStatePeer::_watchEvent(s, *turn, QString::fromLatin1(name), data, first, chat, AppStatePeer::openGen(s), AppStatePeer::watchGen(s));
    return changes - before;
  };

  EXPECT_EQ(apply("ping", Json()), 0);
  EXPECT_EQ(AppStatePeer::paintTimer(s), nullptr);  // a ping asks for no paint
  turn->staleSince = now.addSecs(-5);
  EXPECT_EQ(apply("ping", Json()), 1);
  EXPECT_FALSE(turn->staleSince);
  EXPECT_EQ(apply("action", {{"id", "a1"}, {"status", "running"}}), 0);
  EXPECT_NE(AppStatePeer::paintTimer(s), nullptr);
  EXPECT_EQ(turn->text, QStringLiteral("старое"));  // an action empties nothing
  EXPECT_EQ(apply("action", {{"id", "a2"}, {"status", "waiting"}}), 1);
  EXPECT_EQ(AppStatePeer::paintTimer(s), nullptr);
  EXPECT_EQ(apply("delta", {{"text", "н"}}), 0);
  EXPECT_EQ(apply("delta", {{"text", "овое"}}), 0);
  EXPECT_EQ(turn->text, QStringLiteral("новое"));
  EXPECT_EQ(apply("end", {{"status", "failed"}}), 1);
  EXPECT_TRUE(turn->ended);

  AppStatePeer::_stopWatching(s);
  AppStatePeer::clock(s) = [] { return QDateTime::currentDateTimeUtc(); };
}

TEST_F(WatchTest, TheTurnRecordNeverReplacesAConcreteModelWithAuto) {
  struct Case {
    const char* seed;
    const char* record;
    const char* shown;
  };
  for (const Case& c : {Case{"m1", "auto", "m1"}, Case{"auto", "m2", "m2"}}) {
    SCOPED_TRACE(c.record);
    auto& s = open();
    turns->setRecord("t1", {{"id", "t1"}, {"model", c.record}, {"started_at", "2026-01-02T03:04:05Z"}});
    turns->script("t1", {FakeTurns::stalled({})});
    AppStatePeer::_seedWatchMeta(s, QStringLiteral("t1"), Json(c.seed), Json());
    AppStatePeer::watch(s, QStringLiteral("t1"), QStringLiteral("m1"));
    ASSERT_TRUE(eventually([&] {
      return AppStatePeer::followedTurn(s) &&
             AppStatePeer::followedTurn(s)->startedAt ==
                 QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate);
    }));
    EXPECT_EQ(AppStatePeer::followedTurn(s)->model, QString::fromLatin1(c.shown));
    EXPECT_TRUE(AppStatePeer::takenFlags(s).value(QStringLiteral("m1")));  // began: it has a start time
    AppStatePeer::_stopWatching(s);
  }
}

TEST_F(WatchTest, OpeningAnotherChatStopsTheOldFollowQuietly) {
  auto& s = open();
  turns->script("t1", {FakeTurns::stalled({delta("Пр")}), FakeTurns::play({delta("x"), endOf()})});
  auto done = AppStatePeer::watch(s, QStringLiteral("t1"), QStringLiteral("m1"));
  ASSERT_TRUE(eventually([&] {
    return AppStatePeer::followedTurn(s) &&
           AppStatePeer::followedTurn(s)->text == QStringLiteral("Пр");
  }));
  runTask(s.openThread(chatRow("c2")));
  runTask(done->settle());
  EXPECT_TRUE(s.liveTurn.is_null());
  EXPECT_EQ(hits("POST", "/v1/threads/c1/read"), 0u);
  EXPECT_EQ(turns->connections("t1"), 1);
  EXPECT_TRUE(s.notice.isEmpty());
}

TEST_F(WatchTest, AnEndReloadThatLandsAfterANewReplyBeganKeepsTheNewReply) {
  auto& s = open();
  turns->script("t1", {FakeTurns::play({delta("a"), endOf()})});
  turns->script("t2", {FakeTurns::stalled({delta("b")})});
  // The end's reload waits on the server until the new reply has begun.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  server.onRequest([opened](const vtest::RecordedRequest& req) {
    if (req.path == "/v1/threads/c1/bundle") opened.wait();
  });
  auto first = AppStatePeer::watch(s, QStringLiteral("t1"), QStringLiteral("m1"));
  ASSERT_TRUE(eventually([&] { return hits("GET", "/v1/threads/c1/bundle") == 1; }));
  AppStatePeer::watch(s, QStringLiteral("t2"));
  gate.set_value();
  runTask(first->settle());
  server.onRequest(nullptr);
  ASSERT_TRUE(eventually([&] {
    return AppStatePeer::followedTurn(s) &&
           AppStatePeer::followedTurn(s)->text == QStringLiteral("b");
  }));
  EXPECT_EQ(AppStatePeer::_liveTurnId(s), QStringLiteral("t2"));
  EXPECT_EQ(hits("POST", "/v1/threads/c1/read"), 0u);
  AppStatePeer::_stopWatching(s);
}

// curl, an independent reader of the same stream, sees the events the client
// applied.
TEST_F(WatchTest, CurlSeesTheEventsTheClientApplied) {
  const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  if (curl.isEmpty()) GTEST_SKIP() << "no curl";
  turns = std::make_unique<FakeTurns>(server);  // open to curl
  auto& s = open();
  std::vector<SseEvent> events = {ev("started", FakeJson::object())};
  for (int i = 0; i < 50; ++i) events.push_back(delta("кусок " + std::to_string(i) + "; "));
  events.push_back(ev("action", {{"id", "a1"}, {"status", "done"}}));
  events.push_back(ev("tokens", {{"n", 50}}));
  events.push_back(endOf());
  turns->script("t1", {FakeTurns::play(FakeTurns::split(events, 7))});

  QProcess proc;
  proc.start(curl, {QStringLiteral("-sN"), QString::fromStdString(server.baseUrl()) + "/v1/turns/t1/stream"});
  ASSERT_TRUE(proc.waitForFinished(30000));
  const QString body = QString::fromUtf8(proc.readAllStandardOutput());
  QString text, name;
  QStringList names;
  for (const QString& line : body.split(u'\n')) {
    if (line.startsWith(QStringLiteral("event: "))) name = line.mid(7);
    if (line.startsWith(QStringLiteral("data: "))) {
      names << name;
      const Json data = jsonParse(line.mid(6).toStdString());
      if (name == QStringLiteral("delta")) text += *jsonString(data, "text");
    }
  }
  ASSERT_EQ(names.size(), int(events.size()));

  follow(s);
  EXPECT_EQ(endText, text);
  EXPECT_EQ(turns->connections("t1"), 2);
}

// Pieces append as QString::fromUtf8 would decode them, ASCII runs longer
// than a word and characters past the BMP included.
TEST(LiveTurnText, AppendsPiecesAsDecoded) {
  const std::string pieces[] = {"ab",          "",           "plain ascii longer than eight", "привет",
                                "ascii then ж", "\xF0\x9F\x98\x80", "bad \xC3 byte",               "\x7F\x01"};
  QString text = QStringLiteral("x");
  QString expected = text;
  for (const std::string& piece : pieces) {
    appendUtf8(text, piece);
    expected += QString::fromUtf8(piece.data(), qsizetype(piece.size()));
    EXPECT_EQ(text, expected) << piece;
  }
}

TEST(LiveTurnSteps, StepRules) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  LiveTurn t(QStringLiteral("t"), std::nullopt, std::nullopt, Json(), now);
  t.applyStep({{"n", 3}, {"from", 4}, {"text", "хвост"}, {"age", 1.2345}, {"after", 2}}, now);
  ASSERT_EQ(t.steps.count(3), 1u);
  EXPECT_EQ(t.steps.at(3).text, QStringLiteral("хвост"));  // appended to an empty text
  EXPECT_EQ(t.steps.at(3).kind, QStringLiteral("text"));
  EXPECT_EQ(t.steps.at(3).after, 2);
  EXPECT_EQ(t.steps.at(3).started, now.addMSecs(-1235));
  t.applyStep({{"n", 3}, {"text", "заново"}}, now);
  EXPECT_EQ(t.steps.at(3).text, QStringLiteral("заново"));
  t.applyStep({{"n", 3}, {"final", true}, {"text", "нет"}}, now);
  EXPECT_EQ(t.steps.at(3).text, QStringLiteral("заново"));
  EXPECT_EQ(t.finalSteps.count(3), 1u);
  t.applyStep({{"text", "без номера"}}, now);
  EXPECT_EQ(t.steps.size(), 1u);
  t.keepSteps(Json::array());
  EXPECT_TRUE(t.steps.empty());
  EXPECT_EQ(t.finalSteps.count(3), 1u);
}

}  // namespace
}  // namespace apptest
