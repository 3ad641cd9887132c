#include <gtest/gtest.h>

#include <QLineEdit>

#include "agentask/agentask_test_fixture.h"
#include "agentask/user_input.h"
#include "ui/kit/field.h"

namespace {

using namespace agentask_test;
using agentask::UserInputModal;
using agentask::UserInputSpec;

const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

TEST(UserInputSpecTest, DefaultsAndDeadlines) {
  struct Case {
    const char* what;
    Json action;
    const char* kind;
    const char* title;
    const char* prompt;
    const char* placeholder;
    const char* icon;
    std::optional<qint64> deadlineIn;  // seconds from now
  };
  const std::vector<Case> cases = {
      {"nothing", Json::object(), "sms", "Код из SMS", "Введите код для продолжения", "Введите код", "smartphone",
       std::nullopt},
      {"not a map", {{"input_request", "code"}, {"summary", " Код банка "}}, "sms", "Код из SMS", "Код банка",
       "Введите код", "smartphone", std::nullopt},
      {"text", {{"input_request", {{"kind", "text"}}}, {"summary", "   "}}, "text", "Нужен ваш ввод",
       "Введите код для продолжения", "Введите ответ", "message-square", std::nullopt},
      {"code", {{"input_request", {{"kind", "code"}, {"title", " Код "}, {"placeholder", "6 цифр"}}}}, "code", "Код",
       "Введите код для продолжения", "6 цифр", "key-round", std::nullopt},
      {"bad date, 90 s", {{"input_request", {{"expires_at", "завтра"}, {"timeout_s", 90.7}}}}, "sms", "Код из SMS",
       "Введите код для продолжения", "Введите код", "smartphone", 90},
      {"date wins", {{"input_request", {{"expires_at", "2026-03-01T15:00:30+03:00"}, {"timeout_s", 90}}}}, "sms",
       "Код из SMS", "Введите код для продолжения", "Введите код", "smartphone", 30},
      {"zero", {{"input_request", {{"timeout_s", 0.9}}}}, "sms", "Код из SMS", "Введите код для продолжения",
       "Введите код", "smartphone", std::nullopt},
      {"negative", {{"input_request", {{"timeout_s", -5}}}}, "sms", "Код из SMS", "Введите код для продолжения",
       "Введите код", "smartphone", std::nullopt},
      {"as text", {{"input_request", {{"timeout_s", "90"}}}}, "sms", "Код из SMS", "Введите код для продолжения",
       "Введите код", "smartphone", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = UserInputSpec::fromAction(c.action, kNow);
    EXPECT_EQ(s.kind, QString::fromUtf8(c.kind)) << c.what;
    EXPECT_EQ(s.title, QString::fromUtf8(c.title)) << c.what;
    EXPECT_EQ(s.prompt, QString::fromUtf8(c.prompt)) << c.what;
    EXPECT_EQ(s.placeholder, QString::fromUtf8(c.placeholder)) << c.what;
    EXPECT_EQ(s.icon, QString::fromUtf8(c.icon)) << c.what;
    ASSERT_EQ(s.deadline.has_value(), c.deadlineIn.has_value()) << c.what;
    if (c.deadlineIn) {
      EXPECT_EQ(kNow.secsTo(*s.deadline), *c.deadlineIn) << c.what;
    }
  }
  // A wait too long to count is still a deadline far ahead.
  const auto huge = UserInputSpec::fromAction(Json{{"input_request", {{"timeout_s", 1e300}}}}, kNow);
  ASSERT_TRUE(huge.deadline);
  EXPECT_GT(kNow.daysTo(*huge.deadline), 365 * 50);
}

TEST(UserInputSpecTest, RemainingReads) {
  using std::chrono::seconds;
  EXPECT_EQ(agentask::formatRemaining(seconds(245)), "4:05");
  EXPECT_EQ(agentask::formatRemaining(seconds(45)), "0:45");
  EXPECT_EQ(agentask::formatRemaining(seconds(3723)), "1:02:03");
  EXPECT_EQ(agentask::formatRemaining(seconds(3725)), "1:02:05");
}

class UserInputModalTest : public AgentAskTest {
 protected:
  void SetUp() override {
    AgentAskTest::SetUp();
    UserInputModal::tickPeriod = std::chrono::hours(1);  // the test ticks
  }
  void TearDown() override {
    UserInputModal::tickPeriod = std::chrono::milliseconds(1000);
    AgentAskTest::TearDown();
  }
  // Opens the modal and finds it.
  UserInputModal* open(AppState& s, const Json& action, std::function<void(QString)> onOpen = {}) {
    done = platform::Completion::start(agentask::showUserInputModal(&host, action, s, std::move(onOpen)));
    UserInputModal* m = nullptr;
    vtest::spinUntil([&] {
      auto all = host.window()->findChildren<UserInputModal*>();
      m = all.isEmpty() ? nullptr : all.last();
      return m != nullptr;
    });
    return m;
  }
  bool closesSoon() { return vtest::spinUntil([&] { return done && done->finished(); }); }
  std::shared_ptr<platform::Completion> done;
  QDateTime now = kNow;
};

TEST_F(UserInputModalTest, CountdownTurnsAmberAtThirtySecondsAndRedAtTheEnd) {
  AppState& s = openState();
  AppStatePeer::clock(s) = [this] { return now; };
  const Json action{{"id", "u1"}, {"status", "waiting"}, {"input_request", {{"timeout_s", 45}}}};
  actions->add(action);
  UserInputModal* m = open(s, action);
  ASSERT_TRUE(m);
  const AppTokens& t = AppTokens::of(m);
  EXPECT_EQ(m->countdown()->text(), QStringLiteral("Осталось 0:45"));
  EXPECT_EQ(m->countdown()->color(), t.text3);
  now = now.addSecs(15);
  m->tick();
  EXPECT_EQ(m->countdown()->text(), QStringLiteral("Осталось 0:30"));
  EXPECT_EQ(m->countdown()->color(), t.amber);
  shot(host.window(), "user_input_modal");
  now = now.addSecs(31);
  m->tick();
  EXPECT_EQ(m->countdown()->text(), QStringLiteral("Время ожидания истекло"));
  EXPECT_EQ(m->countdown()->color(), t.red);
  // Expired still sends; the server decides.
  QTest::keyClicks(m->field()->lineEdit(), QStringLiteral(" 1234 "));
  ASSERT_TRUE(active(m->sendButton()));
  press(m->sendButton());
  ASSERT_TRUE(closesSoon());
  const auto decisions = sent("/v1/actions/u1/decision");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(FakeJson::parse(decisions[0].body)["value"], "1234");
}

TEST_F(UserInputModalTest, ClosesOnceAnsweredElsewhereAfterBeingSeenWaiting) {
  AppState& s = openState();
  const Json action{{"id", "u2"}, {"tool", "ask_user_input"}, {"status", "waiting"}};
  actions->add(action);
  runTask(s.checkPendingInputs());
  ASSERT_EQ(s.pendingInputs().size(), 1u);
  UserInputModal* m = open(s, action);
  ASSERT_TRUE(m && m->stillWaiting());
  QTest::keyClicks(m->field()->lineEdit(), QStringLiteral("   "));
  EXPECT_FALSE(active(m->sendButton()));
  QTest::keyClick(m->field()->lineEdit(), Qt::Key_Return);
  EXPECT_FALSE(m->submitting());
  actions->setItems(FakeJson::array());  // answered in another window
  const int before = actions->listHits();
  for (int i = 0; i < 3; ++i) m->tick();
  QTest::qWait(0);
  EXPECT_EQ(actions->listHits(), before);
  m->tick();  // the fourth reloads
  ASSERT_TRUE(closesSoon());
  EXPECT_EQ(actions->listHits(), before + 1);
}

// A request left unanswered past its deadline is let go by the server, and
// the dialog that waited for it closes on the next reload.
TEST_F(UserInputModalTest, AnExpiredRequestClosesItsDialog) {
  auto serverNow = std::chrono::system_clock::now();
  actions->clock = [&serverNow] { return serverNow; };
  AppState& s = openState();
  const Json action{{"id", "u9"}, {"tool", "ask_user_input"}, {"status", "waiting"},
                    {"input_request", {{"kind", "sms"}, {"timeout_s", 120}}}};
  actions->add(action);
  runTask(s.checkPendingInputs());
  ASSERT_EQ(s.pendingInputs().size(), 1u);
  EXPECT_FALSE(jsonString(s.pendingInputs()[0]["input_request"], "expires_at").value_or("").isEmpty());
  UserInputModal* m = open(s, action);
  ASSERT_TRUE(m && m->stillWaiting());
  serverNow += std::chrono::seconds(119);
  const int before = actions->listHits();
  for (int i = 0; i < 4; ++i) m->tick();
  ASSERT_TRUE(vtest::spinUntil([&] { return actions->listHits() == before + 1; }));
  QTest::qWait(50);
  EXPECT_FALSE(m->closed()) << "still in time";
  serverNow += std::chrono::seconds(2);
  for (int i = 0; i < 4; ++i) m->tick();
  ASSERT_TRUE(closesSoon());
  EXPECT_EQ(actions->action("u9").value("status", ""), "expired");
}

TEST_F(UserInputModalTest, NotYetSeenStaysOpenAndTheChatLine) {
  AppState& s = openState("c1");
  QString opened;
  const Json action{{"id", "u3"}, {"thread_id", "c7"}, {"thread_title", " Банк "}};
  UserInputModal* m = open(s, action, [&](QString id) { opened = id; });
  ASSERT_TRUE(m);
  s.notifyListeners();
  s.notifyListeners();
  EXPECT_FALSE(m->closed());
  ASSERT_TRUE(m->chatLine());
  EXPECT_EQ(m->chatLine()->text(), QStringLiteral("Чат: Банк"));
  m->openThread();
  ASSERT_TRUE(closesSoon());
  EXPECT_EQ(opened, "c7");

  struct Line {
    Json action;
    bool shown;
  };
  for (const auto& l : std::vector<Line>{{{{"id", "x"}, {"thread_id", "c1"}, {"thread_title", "Этот"}}, false},
                                         {{{"id", "x"}, {"thread_id", "c7"}, {"thread_title", "  "}}, false}}) {
    UserInputModal probe(s, l.action, nullptr);
    EXPECT_EQ(probe.chatLine() != nullptr, l.shown);
  }
}

TEST_F(UserInputModalTest, DeclinedOnTheServerMeanwhileShowsTheNoticeAndCloses) {
  AppState& s = openState();
  const Json action{{"id", "u4"}, {"status", "waiting"}};  // the server does not know it: 409 not_waiting
  UserInputModal* m = open(s, action);
  ASSERT_TRUE(m);
  m->field()->setText(QStringLiteral("77"));
  runTask(m->submit());
  ASSERT_TRUE(closesSoon());
  EXPECT_EQ(s.notice, QStringLiteral("Запрос уже обработан"));
}

TEST_F(UserInputModalTest, AFailedSendKeepsTheAnswerAndShowsTheError) {
  AppState& s = openState();
  const Json action{{"id", "u5"}, {"status", "waiting"}, {"input_request", {{"kind", "text"}}}};
  actions->add(action);
  actions->failDecision("u5", 500);
  UserInputModal* m = open(s, action);
  ASSERT_TRUE(m);
  m->field()->setText(QStringLiteral("ответ"));
  runTask(m->submit());
  EXPECT_FALSE(m->closed());
  EXPECT_FALSE(m->submitting());
  EXPECT_EQ(m->field()->text(), QStringLiteral("ответ"));
  ASSERT_TRUE(m->field()->messageLabel());
  EXPECT_FALSE(m->field()->messageLabel()->text().isEmpty());
  press(m->collapseButton());
  ASSERT_TRUE(closesSoon());
  EXPECT_EQ(sent("/v1/actions/u5/decision").size(), 1u);  // nothing sent on leaving
}

}  // namespace
