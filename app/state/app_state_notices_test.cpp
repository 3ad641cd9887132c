// The notices pass, its loop and the reminders check against the fake
// server's notices side.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QShowEvent>

#include "app_state_notices_test_fixture.h"
#include "platform/notifier.h"
#include "app_state_peer.h"

namespace {

using namespace apptest;

const QString kSeen = QStringLiteral("kavri.noticesSeen.anna");
const QString kRemindersSeen = QStringLiteral("kavri.remindersSeen.anna");

// ---- The pass -----------------------------------------------------------------

TEST_F(NoticesTest, FirstPassTakesOnlyTheServerPosition) {
  notices->push({{"kind", "done"}, {"title", "a"}});
  notices->push({{"kind", "done"}, {"title", "b"}});
  auto& s = state();
  EXPECT_EQ(check(s), 0);
  EXPECT_EQ(prefs->getInt(kSeen), 2);
  EXPECT_TRUE(notifier->shown.isEmpty());
  auto calls = requestsTo("/v1/notices");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query, "");

  // An answer without last_seq starts the cursor at 0.
  prefs->remove(kSeen);
  notices->answerWith(std::string(R"({"items": []})"));
  auto& fresh = state();
  EXPECT_EQ(check(fresh), 0);
  EXPECT_EQ(prefs->getInt(kSeen), 0);
}

TEST_F(NoticesTest, HandlesNewNoticesInSeqOrderAndEachOnce) {
  prefs->setInt(kSeen, 4);
  for (int seq : {7, 3, 5, 6}) notices->push({{"seq", seq}, {"title", std::to_string(seq)}});
  notices->push({{"title", "no seq"}, {"seq", nullptr}});
  auto& s = state();
  EXPECT_EQ(check(s), 3);
  EXPECT_EQ(shownTitles(), (QStringList{"5", "6", "7"}));
  EXPECT_EQ(notifier->shown[0].id, 5);
  EXPECT_EQ(prefs->getInt(kSeen), 7);
  EXPECT_EQ(requestsTo("/v1/notices").back().query, "after=4&limit=50");

  notices->answerWith(std::string(R"({"items": [{"seq": 6, "title": "6 again"}, {"seq": 8, "title": "8"}],
                                     "last_seq": 8})"));
  EXPECT_EQ(check(s), 1);
  EXPECT_EQ(shownTitles().last(), "8");
  EXPECT_EQ(requestsTo("/v1/notices").back().query, "after=7&limit=50");
}

TEST_F(NoticesTest, SwitchedOffStillCountsInvitationsAndRefreshesOnShare) {
  prefs->setInt(kSeen, 0);
  prefs->setBool(QStringLiteral("kavri.notices.on"), false);
  notices->push({{"kind", "fed_invite"}, {"title", "Приглашение"}});
  notices->push({{"kind", "share"}, {"title", "Поделились"}});
  auto& s = state();
  const auto before = chats->hits("/v1/threads");
  EXPECT_EQ(check(s), 0);
  EXPECT_TRUE(notifier->shown.isEmpty());
  EXPECT_EQ(s.fedIncomingCount, 1);
  EXPECT_TRUE(eventually([&] { return chats->hits("/v1/threads") > before; }));
  EXPECT_EQ(prefs->getInt(kSeen), 2);
}

TEST_F(NoticesTest, KindSwitchesMuteOnlyTheirKind) {
  prefs->setInt(kSeen, 0);
  prefs->setBool(QStringLiteral("kavri.notices.done"), false);
  prefs->setBool(QStringLiteral("kavri.notices.reminder"), false);
  notices->push({{"title", "done by default"}});
  notices->push({{"kind", "reminder"}, {"title", "reminder"}});
  notices->push({{"kind", "card"}, {"title", "card"}});
  notices->push({{"kind", 7}, {"title", "odd kind"}});
  auto& s = state();
  EXPECT_EQ(check(s), 2);
  EXPECT_EQ(shownTitles(), (QStringList{"card", "odd kind"}));
  EXPECT_EQ(notifier->shown[1].extras.kind, "7");
}

TEST_F(NoticesTest, RaisingFollowsOpenChatSilenceAndModes) {
  struct Case {
    const char* name;
    FakeNotices::Json notice;
    int away;  // 0 in the foreground, 1 paused, 2 shown without the focus
    bool pending;
    bool raised;
  };
  const std::vector<Case> cases = {
      {"open chat, foreground", {{"thread_id", "c1"}}, false, false, false},
      {"open chat, background", {{"thread_id", "c1"}}, true, false, true},
      {"open chat, another window focused", {{"thread_id", "c1"}}, 2, false, true},
      {"open chat, test kind", {{"thread_id", "c1"}, {"kind", "test"}}, false, false, true},
      {"silent true", {{"thread_id", "c3"}, {"silent", true}}, true, false, false},
      {"off chat", {{"thread_id", "c2"}}, true, false, false},
      {"off chat, silent false", {{"thread_id", "c2"}, {"silent", false}}, true, false, true},
      {"off chat, silent false, change pending", {{"thread_id", "c2"}, {"silent", false}}, true, true, false},
      {"off chat, test kind", {{"thread_id", "c2"}, {"kind", "test"}}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notifier->shown.clear();
    notices->reset(0);
    prefs->setInt(kSeen, 0);
    auto& s = state();
    s.setThreads(Json::array({chatRow("c1"), Json{{"id", "c2"}, {"notify_mode", "off"}}, chatRow("c3")}));
    s.currentThread = chatRow("c1");
    AppStatePeer::appPaused(s) = c.away == 1;
    s.appInactive = c.away == 2;
    if (c.pending) AppStatePeer::pendingNotifyThreads(s).insert(QStringLiteral("c2"));
    notices->push(c.notice);
    EXPECT_EQ(check(s), c.raised ? 1 : 0);
    EXPECT_EQ(prefs->getInt(kSeen), 1);
  }
}

TEST_F(NoticesTest, QuietFollowsTheServerWishTheLocalModeAndUrgency) {
  struct Case {
    const char* name;
    FakeNotices::Json notice;
    bool pending;
    bool quiet;
  };
  // c1 is "sound", c2 "silent"; c9 is not held by the client.
  const std::vector<Case> cases = {
      {"test kind ignores quiet", {{"kind", "test"}, {"quiet", true}, {"thread_id", "c2"}}, false, false},
      {"quiet true", {{"quiet", true}, {"thread_id", "c1"}}, false, true},
      {"quiet false", {{"quiet", false}, {"thread_id", "c2"}}, false, false},
      {"quiet false, pending, silent chat", {{"quiet", false}, {"thread_id", "c2"}}, true, true},
      {"quiet false, pending, sound chat", {{"quiet", false}, {"thread_id", "c1"}}, true, false},
      {"quiet false, pending, urgent",
       {{"quiet", false}, {"thread_id", "c2"}, {"urgency", "super_critical"}}, true, false},
      {"absent, silent chat", {{"thread_id", "c2"}}, false, true},
      {"absent, sound chat", {{"thread_id", "c1"}}, false, false},
      {"absent, unknown chat", {{"thread_id", "c9"}}, false, true},
      {"absent, critical card", {{"kind", "card"}, {"urgency", "critical"}, {"thread_id", "c2"}}, false, false},
      {"absent, critical done", {{"urgency", "critical"}, {"thread_id", "c2"}}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notifier->shown.clear();
    notices->reset(0);
    prefs->setInt(kSeen, 0);
    auto& s = state();
    s.setThreads(Json::array({Json{{"id", "c1"}, {"notify_mode", "sound"}},
                              Json{{"id", "c2"}, {"notify_mode", "silent"}}}));
    if (c.pending)
      AppStatePeer::pendingNotifyThreads(s) << QStringLiteral("c1") << QStringLiteral("c2");
    notices->push(c.notice);
    ASSERT_EQ(check(s), 1);
    EXPECT_EQ(notifier->shown[0].quiet, c.quiet);
  }
}

TEST_F(NoticesTest, ShownNoticeCarriesItsTextsAndIds) {
  prefs->setInt(kSeen, 0);
  notices->push({{"seq", (1LL << 33) + 5},
                 {"kind", "assistant"},
                 {"title", "  \t"},
                 {"body", "  Готово \n"},
                 {"thread_id", "c1"},
                 {"project_id", "p1"},
                 {"avatar", "a.png"},
                 {"urgency", "critical"}});
  auto& s = state();
  ASSERT_EQ(check(s), 1);
  const auto& n = notifier->shown[0];
  EXPECT_EQ(n.title, "Velmora");
  EXPECT_EQ(n.body, "Готово");
  EXPECT_EQ(n.id, 5);
  EXPECT_EQ(n.threadId, "c1");
  EXPECT_EQ(n.extras.projectId, "p1");
  EXPECT_EQ(n.extras.avatar, "a.png");
  EXPECT_EQ(n.extras.urgency, "critical");
  EXPECT_EQ(n.extras.kind, "assistant");
  EXPECT_EQ(prefs->getInt(kSeen), (1LL << 33) + 5);

  // A refused notification is not counted, and its notice is not asked again.
  notifier->accept = false;
  notices->push({{"title", "refused"}});
  EXPECT_EQ(check(s), 0);
  EXPECT_EQ(notifier->shown.size(), 2);
  EXPECT_EQ(prefs->getInt(kSeen), (1LL << 33) + 6);
}

TEST_F(NoticesTest, ANoticeNoDesktopServiceTakesShowsInTheApp) {
  prefs->setInt(kSeen, 1);
  notifier->accept = false;
  notices->push({{"seq", 2}, {"kind", "done"}, {"title", "Готово"}, {"body", "Отчёт собран"}});
  auto& s = state();
  EXPECT_EQ(check(s), 0);
  EXPECT_EQ(s.notice, QStringLiteral("Готово: Отчёт собран"));
  EXPECT_EQ(prefs->getInt(kSeen), 2) << "and it is not shown again";
}

TEST_F(NoticesTest, EmptyPageBelowTheCursorMovesItDown) {
  prefs->setInt(kSeen, 10);
  notices->reset(3);
  auto& s = state();
  EXPECT_EQ(check(s), 0);
  EXPECT_EQ(AppStatePeer::lastNoticeSeq(s), 3);
  EXPECT_EQ(prefs->getInt(kSeen), 3);
}

TEST_F(NoticesTest, ModelNoticeReloadsModelsAndChats) {
  prefs->setInt(kSeen, 0);
  notices->push({{"kind", "model"}, {"silent", true}});
  auto& s = state();
  const auto models = chats->hits("/v1/models");
  const auto threads = chats->hits("/v1/threads");
  EXPECT_EQ(check(s), 0);
  EXPECT_TRUE(eventually([&] {
    return chats->hits("/v1/models") > models && chats->hits("/v1/threads") > threads;
  }));
}

TEST_F(NoticesTest, BadFeedAnswersFailThePassWithoutMovingTheCursor) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"seq as text", R"({"items": [{"seq": "7"}], "last_seq": 7})"},
      {"seq as fraction", R"({"items": [{"seq": 7.5}], "last_seq": 7})"},
      {"seq beyond 2^53", R"({"items": [{"seq": 9007199254740993}], "last_seq": 7})"},
      {"seq beyond 64 bits", R"({"items": [{"seq": 1e300}], "last_seq": 7})"},
      {"items not a list", R"({"items": {"seq": 7}, "last_seq": 7})"},
      {"last_seq as text", R"({"items": [], "last_seq": "7"})"},
      {"last_seq beyond 2^53", R"({"items": [], "last_seq": 18446744073709551615})"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    prefs->setInt(kSeen, 4);
    notices->answerWith(body);
    auto& s = state();
    EXPECT_EQ(check(s), 0);
    EXPECT_EQ(prefs->getInt(kSeen), 4);
    EXPECT_TRUE(notifier->shown.isEmpty());
    EXPECT_FALSE(AppStatePeer::noticesUnsupported(s));
  }
}

TEST_F(NoticesTest, NoFeedTurnsChecksIntoTheRemindersCheck) {
  for (const auto& how : {std::string("404"), std::string("list")}) {
    SCOPED_TRACE(how);
    server.clearRequests();
    notices->status = how == "404" ? 404 : 0;
    notices->answerWith(how == "404" ? std::nullopt : std::optional<std::string>("[]"));
    prefs->setInt(kSeen, 0);
    auto& s = state();
    EXPECT_EQ(check(s), 0);
    EXPECT_TRUE(AppStatePeer::noticesUnsupported(s));
    EXPECT_EQ(requestsTo("/v1/reminders/fired").size(), 1u);
    EXPECT_EQ(check(s), 0);
    EXPECT_EQ(requestsTo("/v1/reminders/fired").size(), 2u);
    EXPECT_EQ(noticeCalls(), 1u);
  }
}

TEST_F(NoticesTest, OtherFailuresGiveZeroAndKeepTheFeed) {
  prefs->setInt(kSeen, 0);
  notices->status = 503;
  auto& s = state();
  EXPECT_EQ(check(s), 0);
  EXPECT_FALSE(AppStatePeer::noticesUnsupported(s));
  EXPECT_TRUE(requestsTo("/v1/reminders/fired").empty());
}

TEST_F(NoticesTest, NoCheckForGuestsOrWithoutDesktopPolling) {
  auto& guest = state(/*guest=*/true);
  EXPECT_EQ(check(guest), 0);
  guest.startNotices();
  EXPECT_FALSE(AppStatePeer::noticesRunning(guest));

  auto& s = state(/*guest=*/false, /*polls=*/false);
  EXPECT_EQ(check(s), 0);
  s.startNotices();
  EXPECT_FALSE(AppStatePeer::noticesRunning(s));
  EXPECT_EQ(noticeCalls(), 0u);
}

TEST_F(NoticesTest, NativeHandOverStartsAfreshFromTheServerPosition) {
  prefs->setInt(kSeen, 2);
  prefs->setBool(kSeen + QStringLiteral(".native"), true);
  notices->push({{"title", "backlog"}});
  notices->push({{"title", "backlog"}});
  notices->push({{"title", "backlog"}});
  auto& s = state();
  EXPECT_EQ(check(s), 0);
  EXPECT_TRUE(notifier->shown.isEmpty());
  EXPECT_EQ(prefs->getInt(kSeen), 3);
  EXPECT_FALSE(prefs->contains(kSeen + QStringLiteral(".native")));
  EXPECT_EQ(requestsTo("/v1/notices").back().query, "");
}

// ---- The loop -----------------------------------------------------------------

std::vector<long> seconds(const std::vector<std::chrono::milliseconds>& lengths) {
  std::vector<long> out;
  for (auto d : lengths) out.push_back(long(d.count() / 1000));
  return out;
}

class NoticeLoopTest : public NoticesTest {
 protected:
  // Starts the loop; true once it pauses after its first pass.
  bool startToFirstPause(AppState& s, Pauses& pauses) {
    pauses.attach(s);
    s.startNotices();
    return eventually([&] { return pauses.lengths.size() == 1; });
  }
};

TEST_F(NoticeLoopTest, PausesAfterQuickPassesAndLongPollsWithTheCursor) {
  auto& s = state();
  Pauses pauses;
  ASSERT_TRUE(startToFirstPause(s, pauses));
  EXPECT_EQ(seconds(pauses.lengths), std::vector<long>{1});  // the first pass answers at once
  EXPECT_EQ(noticeCalls(), 1u);

  pauses.endLast();
  ASSERT_TRUE(eventually([&] { return notices->held() == 1; }));
  auto wait = requestsTo("/v1/notices/wait");
  ASSERT_EQ(wait.size(), 1u);
  EXPECT_EQ(wait[0].query, "after=0&timeout=35");
  EXPECT_EQ(pauses.lengths.size(), 1u);

  notices->push({{"title", "Ответ готов"}});
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 2; }));
  EXPECT_EQ(shownTitles(), QStringList{"Ответ готов"});
  EXPECT_EQ(seconds(pauses.lengths), (std::vector<long>{1, 1}));
  EXPECT_EQ(noticeCalls(), 2u);
}

TEST_F(NoticesTest, LoopGoesStraightOnAfterASlowPass) {
  auto& s = state();
  auto t = std::make_shared<QDateTime>(QDateTime::fromSecsSinceEpoch(1'700'000'000));
  AppStatePeer::clock(s) = [t] { return *t = t->addSecs(2); };
  Pauses pauses;
  pauses.attach(s);
  prefs->setInt(kSeen, 0);
  notices->push({{"title", "x"}});
  s.startNotices();
  ASSERT_TRUE(eventually([&] { return notifier->shown.size() == 1 && notices->held() == 1; }));
  EXPECT_TRUE(pauses.lengths.empty());
  EXPECT_EQ(requestsTo("/v1/notices/wait").size(), 2u);
}

TEST_F(NoticesTest, LoopBacksOffAndResetsAfterSuccess) {
  auto& s = state();
  Pauses pauses;
  pauses.attach(s);
  notices->status = 503;
  s.startNotices();
  for (std::size_t n = 1; n <= 6; ++n) {
    ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == n; }));
    if (n < 6) pauses.endLast();
  }
  EXPECT_EQ(seconds(pauses.lengths), (std::vector<long>{5, 10, 20, 40, 60, 60}));
  EXPECT_EQ(noticeCalls(), 6u);

  notices->status = 0;
  pauses.endLast();  // the first pass of a cursor answers at once
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 7; }));
  notices->status = 503;
  pauses.endLast();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 8; }));
  EXPECT_EQ(seconds(pauses.lengths), (std::vector<long>{5, 10, 20, 40, 60, 60, 1, 5}));
}

TEST_F(NoticesTest, LoopBacksOffAfterABadAnswer) {
  auto& s = state();
  Pauses pauses;
  pauses.attach(s);
  notices->answerWith(std::string(R"({"last_seq": "soon"})"));
  s.startNotices();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 1; }));
  EXPECT_EQ(seconds(pauses.lengths), std::vector<long>{5});
  EXPECT_TRUE(AppStatePeer::noticesRunning(s));
}

TEST_F(NoticesTest, LoopIdlesWhenSwitchedOff) {
  prefs->setBool(QStringLiteral("kavri.notices.on"), false);
  auto& s = state();
  Pauses pauses;
  pauses.attach(s);
  s.startNotices();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 1; }));
  pauses.endLast();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 2; }));
  EXPECT_EQ(seconds(pauses.lengths), (std::vector<long>{20, 20}));
  EXPECT_EQ(noticeCalls(), 0u);
}

TEST_F(NoticesTest, LoopWaitsForTheAccountInOneSecondSteps) {
  auto& s = state();
  s.me = Json();
  Pauses pauses;
  pauses.attach(s);
  s.startNotices();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 1; }));
  pauses.endLast();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 2; }));
  EXPECT_EQ(seconds(pauses.lengths), (std::vector<long>{1, 1}));
  EXPECT_EQ(noticeCalls(), 0u);

  s.me = Json{{"id", "anna"}};
  pauses.endLast();
  ASSERT_TRUE(eventually([&] { return noticeCalls() == 1; }));
}

TEST_F(NoticesTest, NoFeedStopsTheLoopForGood) {
  notices->status = 404;
  auto& s = state();
  s.startNotices();
  ASSERT_TRUE(eventually([&] { return !AppStatePeer::noticesRunning(s); }));
  EXPECT_TRUE(AppStatePeer::noticesUnsupported(s));
  s.startNotices();
  EXPECT_FALSE(AppStatePeer::noticesRunning(s));
  vtest::spin(50ms);
  EXPECT_EQ(noticeCalls(), 1u);
}

TEST_F(NoticesTest, WakePollsAtOnceAndRestartsTheBackOff) {
  auto& s = state();
  Pauses pauses;
  pauses.attach(s);
  notices->status = 503;
  s.startNotices();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 1; }));
  pauses.endLast();
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 2; }));
  EXPECT_EQ(seconds(pauses.lengths), (std::vector<long>{5, 10}));

  AppStatePeer::_wakeNoticeLoop(s);  // the pause is not ended by its timer
  ASSERT_TRUE(eventually([&] { return pauses.lengths.size() == 3; }));
  EXPECT_EQ(noticeCalls(), 3u);
  EXPECT_EQ(seconds(pauses.lengths), (std::vector<long>{5, 10, 5}));
  pauses.ends[1]();  // a late end of the old pause changes nothing
  vtest::spin(20ms);
  EXPECT_EQ(noticeCalls(), 3u);

  s.stopNotices();
  EXPECT_FALSE(AppStatePeer::noticesRunning(s));
  EXPECT_EQ(AppStatePeer::noticePause(s), nullptr);
  vtest::spin(20ms);
  EXPECT_EQ(noticeCalls(), 3u);
}

TEST_F(NoticeLoopTest, StoppingEndsTheLongPollInFlight) {
  auto& s = state();
  Pauses pauses;
  ASSERT_TRUE(startToFirstPause(s, pauses));
  pauses.endLast();
  ASSERT_TRUE(eventually([&] { return notices->held() == 1; }));

  s.stopNotices();
  notices->push({{"title", "После остановки"}});
  vtest::spin(50ms);
  EXPECT_TRUE(shownTitles().isEmpty());
  EXPECT_EQ(pauses.lengths.size(), 1u);
}

TEST_F(NoticesTest, TimerEndsARealPause) {
  auto& s = state();
  s.startNotices();  // the first pass answers at once, then a 1 s pause
  ASSERT_TRUE(eventually([&] { return AppStatePeer::noticePauseTimer(s) != nullptr; }));
  EXPECT_EQ(AppStatePeer::noticePauseTimer(s)->interval(), 1000);
  ASSERT_TRUE(eventually([&] { return notices->held() == 1; }));
  EXPECT_EQ(AppStatePeer::noticePause(s), nullptr);
  EXPECT_EQ(AppStatePeer::noticePauseTimer(s), nullptr);
}

// ---- Reminders ------------------------------------------------------------------

class RemindersTest : public NoticesTest {
 protected:
  void SetUp() override {
    NoticesTest::SetUp();
    notices->setNow("2026-03-01T10:00:00Z");
  }
  int checkReminders(AppState& s) { return runTask(AppStatePeer::checkReminders(s)); }
};

TEST_F(RemindersTest, FirstCheckStoresTheServerTimeOnly) {
  notices->fire({{"fired_at", "2026-03-01T09:00:00Z"}, {"text", "old"}});
  prefs->setString(kRemindersSeen + QStringLiteral(".id"), QStringLiteral("stale"));
  auto& s = state();
  EXPECT_EQ(checkReminders(s), 0);
  EXPECT_EQ(prefs->getString(kRemindersSeen), QStringLiteral("2026-03-01T10:00:00Z"));
  EXPECT_FALSE(prefs->contains(kRemindersSeen + QStringLiteral(".id")));
  EXPECT_TRUE(notifier->shown.isEmpty());
  EXPECT_EQ(requestsTo("/v1/reminders/fired").back().query, "");
}

TEST_F(RemindersTest, ShowsFiredRemindersAndMovesTheCursorPastEach) {
  prefs->setString(kRemindersSeen, QStringLiteral("2026-03-01T10:00:00Z"));
  notices->fire({{"id", "r1"}, {"fired_at", "2026-03-01T10:01:00Z"}, {"text", "muted"}, {"thread_id", "c2"}});
  notices->fire({{"id", "r2"}, {"fired_at", "2026-03-01T10:02:00Z"}, {"text", "Позвонить"}});
  notices->fire({{"id", "r3"},
                 {"fired_at", "2026-03-01T10:03:00Z"},
                 {"text", "Созвон"},
                 {"fired_note", "  в 11:00 \n"},
                 {"thread_id", "c1"},
                 {"thread_title", "  Работа "}});
  notices->fire({{"id", "r4"}, {"fired_at", "2026-03-01T10:04:00Z"}, {"text", "open"}, {"thread_id", "c3"}});
  auto& s = state();
  s.setThreads(Json::array({Json{{"id", "c1"}, {"notify_mode", "sound"}},
                            Json{{"id", "c2"}, {"notify_mode", "off"}}, chatRow("c3")}));
  s.currentThread = chatRow("c3");
  EXPECT_EQ(checkReminders(s), 2);
  ASSERT_EQ(notifier->shown.size(), 2);
  const auto& plain = notifier->shown[0];
  EXPECT_EQ(plain.title, "Напоминание");
  EXPECT_EQ(plain.body, "Позвонить");
  EXPECT_TRUE(plain.quiet);
  EXPECT_FALSE(plain.threadId);
  EXPECT_EQ(plain.extras.kind, "reminder");
  EXPECT_EQ(plain.id, AppStatePeer::_reminderNoticeId("r2", "2026-03-01T10:02:00Z"));
  const auto& chat = notifier->shown[1];
  EXPECT_EQ(chat.title, "Напоминание · Работа");
  EXPECT_EQ(chat.body, "Созвон\nв 11:00");
  EXPECT_FALSE(chat.quiet);
  EXPECT_EQ(chat.threadId, "c1");
  EXPECT_EQ(prefs->getString(kRemindersSeen), QStringLiteral("2026-03-01T10:04:00Z"));
  EXPECT_EQ(prefs->getString(kRemindersSeen + QStringLiteral(".id")), QStringLiteral("r4"));

  // The next check asks only after the last one.
  EXPECT_EQ(checkReminders(s), 0);
  EXPECT_EQ(notifier->shown.size(), 2);
}

TEST_F(RemindersTest, NotificationIdIsAStableHash) {
  // FNV-1a 32 of "a" is 0xe40c292c.
  EXPECT_EQ(AppStatePeer::_reminderNoticeId("a", ""), 0x640c292c);
  EXPECT_EQ(AppStatePeer::_reminderNoticeId("r1", "2026-03-01T10:01:00Z"),
            AppStatePeer::_reminderNoticeId("r1", "2026-03-01T10:01:00Z"));
}

TEST_F(RemindersTest, SwitchedOffShowsNothingButMovesTheCursor) {
  prefs->setString(kRemindersSeen, QStringLiteral("2026-03-01T10:00:00Z"));
  prefs->setBool(QStringLiteral("kavri.notices.reminder"), false);
  notices->fire({{"id", "r1"}, {"fired_at", "2026-03-01T10:01:00Z"}, {"text", "a"}});
  notices->fire({{"id", "r2"}, {"fired_at", "2026-03-01T10:02:00Z"}, {"text", "b"}});
  auto& s = state();
  EXPECT_EQ(checkReminders(s), 0);
  EXPECT_TRUE(notifier->shown.isEmpty());
  EXPECT_EQ(prefs->getString(kRemindersSeen), QStringLiteral("2026-03-01T10:02:00Z"));
  EXPECT_EQ(prefs->getString(kRemindersSeen + QStringLiteral(".id")), QStringLiteral("r2"));
}

TEST_F(RemindersTest, FailedCheckLeavesTheCursor) {
  const std::vector<std::pair<int, std::string>> cases = {
      {503, ""}, {200, "[]"}, {200, R"({"fired": {"id": "r1"}})"}};
  for (const auto& [status, body] : cases) {
    SCOPED_TRACE(status);
    prefs->setString(kRemindersSeen, QStringLiteral("2026-03-01T10:00:00Z"));
    prefs->setString(kRemindersSeen + QStringLiteral(".id"), QStringLiteral("r0"));
    if (status == 200)
      server.route("GET", "/v1/reminders/fired", vtest::Reply{.body = body});
    else
      notices->remindersStatus = status;
    auto& s = state();
    EXPECT_EQ(checkReminders(s), 0);
    EXPECT_FALSE(AppStatePeer::remindersBusy(s));
    EXPECT_EQ(prefs->getString(kRemindersSeen), QStringLiteral("2026-03-01T10:00:00Z"));
    EXPECT_EQ(prefs->getString(kRemindersSeen + QStringLiteral(".id")), QStringLiteral("r0"));
  }
}

TEST_F(RemindersTest, CursorGoesOnTheWireEncoded) {
  prefs->setString(kRemindersSeen, QStringLiteral("2026-03-01T10:00:00+03:00"));
  prefs->setString(kRemindersSeen + QStringLiteral(".id"), QStringLiteral("r 1&x=2"));
  auto& s = state();
  EXPECT_EQ(checkReminders(s), 0);
  EXPECT_EQ(requestsTo("/v1/reminders/fired").back().query,
            "after=2026-03-01T10%3A00%3A00%2B03%3A00&after_id=r%201%26x%3D2");
}

}  // namespace
