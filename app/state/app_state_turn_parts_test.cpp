#include <gtest/gtest.h>

#include "app_state_test_fixture.h"
#include "fake_turn_parts.h"

namespace {

using namespace apptest;

Json actions(int n, const char* status = "done") {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back({{"seq", i + 1}, {"status", status}});
  return out;
}

ActivityStep step(qint64 n, const char* kind, const char* text,
                  std::optional<qint64> len = std::nullopt) {
  return ActivityStep(n, QString::fromUtf8(kind), 0, QString::fromUtf8(text), std::nullopt, len);
}

class TurnParts : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    parts = std::make_unique<vtest::FakeTurnParts>(*auth);
  }
  void TearDown() override {
    parts->release();
    AppStateTest::TearDown();
    parts.reset();
  }

  AppState& openState() {
    AppState& s = makeState();
    s.currentThread = Json{{"id", "c1"}};
    return s;
  }

  std::unique_ptr<vtest::FakeTurnParts> parts;
};

TEST_F(TurnParts, CutListsAndCounts) {
  AppState& s = openState();
  s.actionsByTurn = Json{{"t1", actions(3)},
                         {"t2", Json::array({{{"status", "failed"}},
                                             {{"exit_code", 2}},
                                             {{"status", "declined"}},
                                             {{"exit_code", 0}},
                                             {{"exit_code", "1"}}})}};
  s.actionCounts.set(QStringLiteral("t1"), {4, 12});

  EXPECT_TRUE(AppStatePeer::actionsOf(s, std::nullopt).empty());
  EXPECT_TRUE(AppStatePeer::actionsOf(s, QStringLiteral("none")).empty());
  EXPECT_TRUE(AppStatePeer::actionsCut(s, QStringLiteral("t1")));
  EXPECT_EQ(s.actionCount(QStringLiteral("t1")), (std::pair<qint64, qint64>{4, 12}));
  // Without a server count a turn is never cut; failures are counted here.
  EXPECT_FALSE(AppStatePeer::actionsCut(s, QStringLiteral("t2")));
  EXPECT_EQ(s.actionCount(QStringLiteral("t2")), (std::pair<qint64, qint64>{3, 5}));

  AppStatePeer::fullActions(s).insert(QStringLiteral("t1"), actions(10));
  EXPECT_TRUE(AppStatePeer::actionsCut(s, QStringLiteral("t1")));
  EXPECT_EQ(AppStatePeer::actionsOf(s, QStringLiteral("t1")).size(), 3u);

  AppStatePeer::fullActions(s).insert(QStringLiteral("t1"), actions(12, "failed"));
  EXPECT_FALSE(AppStatePeer::actionsCut(s, QStringLiteral("t1")));
  EXPECT_EQ(AppStatePeer::actionsOf(s, QStringLiteral("t1")).size(), 12u);
  EXPECT_EQ(s.actionCount(QStringLiteral("t1")), (std::pair<qint64, qint64>{12, 12}));
}

TEST_F(TurnParts, StepCompleteness) {
  const struct {
    std::vector<ActivityStep> steps;
    bool complete;
  } cases[] = {
      {{}, false},
      {{step(1, "plan", "")}, true},
      {{step(1, "text", "", 5)}, false},
      {{step(1, "text", "", 0)}, true},
      {{step(1, "think", "")}, true},
      {{step(1, "text", "abc", 5)}, false},
      {{step(1, "text", "abcde", 5), step(2, "text", "x")}, true},
      {{step(1, "plan", "ab", 5)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(AppStatePeer::stepsComplete(c.steps), c.complete);

  AppState& s = openState();
  AppStatePeer::stepsByTurn(s).set(QStringLiteral("t1"), {step(1, "text", "ok")});
  AppStatePeer::stepsByTurn(s).set(QStringLiteral("t2"), {step(1, "text", "ab", 9)});
  AppStatePeer::stepsFull(s).insert(QStringLiteral("t2"));
  AppStatePeer::_syncStepsFull(s);
  EXPECT_EQ(AppStatePeer::stepsFull(s), (QSet<QString>{QStringLiteral("t1")}));
}

TEST_F(TurnParts, LoadActionsOnlyForCutTurnsAndOnce) {
  AppState& s = openState();
  s.actionsByTurn = Json{{"t1", actions(2)}, {"t/2", actions(2)}};
  s.actionCounts.set(QStringLiteral("t1"), {0, 3});
  parts->setActions("t1", actions(3));

  runTask(AppStatePeer::loadTurnActions(s, QStringLiteral("t/2")));
  EXPECT_EQ(parts->hits("t/2", "actions"), 0);

  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  auto first = AppStatePeer::loadTurnActions(s, QStringLiteral("t1"));
  auto second = AppStatePeer::loadTurnActions(s, QStringLiteral("t1"));
  EXPECT_TRUE(AppStatePeer::actionsLoading(s).contains(QStringLiteral("t1")));
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(parts->hits("t1", "actions"), 1);
  EXPECT_FALSE(AppStatePeer::actionsLoading(s).contains(QStringLiteral("t1")));
  EXPECT_FALSE(AppStatePeer::actionsCut(s, QStringLiteral("t1")));
  EXPECT_EQ(AppStatePeer::actionsOf(s, QStringLiteral("t1")).size(), 3u);
  EXPECT_EQ(notified, 1);
}

TEST_F(TurnParts, FailedActionsLoadLeavesTurnCutAndRetries) {
  AppState& s = openState();
  s.actionCounts.set(QStringLiteral("t1"), {0, 3});
  parts->failWith(500);
  runTask(AppStatePeer::loadTurnActions(s, QStringLiteral("t1")));
  EXPECT_TRUE(AppStatePeer::actionsCut(s, QStringLiteral("t1")));
  EXPECT_FALSE(AppStatePeer::actionsLoading(s).contains(QStringLiteral("t1")));
  EXPECT_EQ(s.notice, QString());

  parts->failWith(0);
  parts->setActions("t1", Json{{"not", "a list"}});
  runTask(AppStatePeer::loadTurnActions(s, QStringLiteral("t1")));
  EXPECT_TRUE(AppStatePeer::actionsCut(s, QStringLiteral("t1")));
  EXPECT_EQ(parts->hits("t1", "actions"), 2);
}

TEST_F(TurnParts, LoadStepsOnceAndAgainAfterFailure) {
  AppState& s = openState();
  AppStatePeer::stepsByTurn(s).set(QStringLiteral("t1"),
                                   {step(1, "text", "ab", 5), step(2, "plan", "")});
  AppStatePeer::stepsByTurn(s).set(QStringLiteral("t2"), {step(1, "text", "done")});
  parts->setSteps("t1",
                  Json::array({{{"n", 1}, {"kind", "text"}, {"text", "abcde"}, {"text_len", 5}},
                               {{"kind", "text"}, {"text", "no number"}},
                               {{"n", 2}, {"kind", "plan"}, {"text", ""}}}));

  runTask(AppStatePeer::loadTurnSteps(s, QStringLiteral("t2")));  // nothing partial
  runTask(AppStatePeer::loadTurnSteps(s, QStringLiteral("t3")));  // no steps
  EXPECT_EQ(server.requestCount("/v1/turns"), 0u);

  parts->failWith(503);
  auto first = AppStatePeer::loadTurnSteps(s, QStringLiteral("t1"));
  auto second = AppStatePeer::loadTurnSteps(s, QStringLiteral("t1"));
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(parts->hits("t1", "steps"), 1);
  EXPECT_FALSE(AppStatePeer::stepsFull(s).contains(QStringLiteral("t1")));
  EXPECT_EQ(AppStatePeer::stepsByTurn(s).find(QStringLiteral("t1"))->front().text,
            QStringLiteral("ab"));

  parts->failWith(0);
  runTask(AppStatePeer::loadTurnSteps(s, QStringLiteral("t1")));
  EXPECT_EQ(parts->hits("t1", "steps"), 2);
  const auto& loaded = *AppStatePeer::stepsByTurn(s).find(QStringLiteral("t1"));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].text, QStringLiteral("abcde"));
  EXPECT_TRUE(AppStatePeer::stepsFull(s).contains(QStringLiteral("t1")));
  EXPECT_EQ(AppStatePeer::stepsByTurn(s).find(QStringLiteral("t2"))->front().text,
            QStringLiteral("done"));
}

TEST_F(TurnParts, AnswersForAnEarlierOpenChangeNothing) {
  AppState& s = openState();
  s.actionCounts.set(QStringLiteral("t1"), {0, 2});
  AppStatePeer::stepsByTurn(s).set(QStringLiteral("t1"), {step(1, "text", "a", 3)});
  parts->setActions("t1", actions(2));
  parts->setSteps("t1", Json::array({{{"n", 1}, {"kind", "text"}, {"text", "abc"}}}));
  parts->hold();

  auto acts = AppStatePeer::loadTurnActions(s, QStringLiteral("t1"));
  auto steps = AppStatePeer::loadTurnSteps(s, QStringLiteral("t1"));
  ASSERT_TRUE(
      eventually([&] { return parts->hits("t1", "actions") + parts->hits("t1", "steps") == 2; }));
  // Another chat is opened with a turn of the same id.
  AppStatePeer::_resetChatLoads(s);
  s.currentThread = Json{{"id", "c2"}};
  s.actionCounts.set(QStringLiteral("t1"), {0, 2});
  AppStatePeer::stepsByTurn(s).set(QStringLiteral("t1"), {step(1, "text", "x", 3)});
  AppStatePeer::actionsLoading(s).insert(QStringLiteral("t1"));  // c2's own load in flight
  parts->release();
  runTask(std::move(acts));
  runTask(std::move(steps));

  EXPECT_TRUE(AppStatePeer::fullActions(s).isEmpty());
  EXPECT_TRUE(AppStatePeer::actionsLoading(s).contains(QStringLiteral("t1")));
  EXPECT_EQ(AppStatePeer::stepsByTurn(s).find(QStringLiteral("t1"))->front().text,
            QStringLiteral("x"));
  EXPECT_TRUE(AppStatePeer::stepsFull(s).isEmpty());
}

}  // namespace
