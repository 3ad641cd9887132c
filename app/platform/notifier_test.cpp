// The notifier over "kavri/notify", quiet hours, the switches and the push
// pieces of the desktop.

#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "platform/notifier_test_support.h"
#include "platform/prefs.h"
#include "platform/push.h"
#include "run_task.h"

namespace {

using vtest::runTask;

const QString kDenied = QStringLiteral(
    "Windows скрывает уведомления Velmora. Включите их в Параметрах → Система → Уведомления.");
const QString kMissing =
    QStringLiteral("Служба уведомлений Velmora недоступна. Обновите и перезапустите приложение.");
const QString kGeneric = QStringLiteral(
    "Не удалось передать уведомление системе. Проверьте разрешение для Velmora и повторите "
    "проверку.");

NoticeExtras extrasOf(std::optional<QString> project, const char* kind = "reminder",
                      const char* urgency = "normal") {
  NoticeExtras e;
  e.projectId = std::move(project);
  e.kind = QString::fromLatin1(kind);
  e.urgency = QString::fromLatin1(urgency);
  return e;
}

QDateTime at(int hour, int minute) { return QDateTime(QDate(2026, 3, 1), QTime(hour, minute)); }

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notifier->prefs = [store = prefs.get()]() -> const platform::Prefs* { return store; };
    Notifier::failure().set(std::nullopt);
  }
  void TearDown() override {
    Notifier::failure().set(std::nullopt);
    platform::MethodChannels::instance().serve(QStringLiteral("kavri/notify"), {});
    platform::MethodChannels::instance().listen(QStringLiteral("kavri/notify"), {});
  }

  bool show(const QString& title, bool quiet = false, std::optional<QString> thread = std::nullopt,
            NoticeExtras extras = {}) {
    return runTask(
        notifier->show(title, QStringLiteral("b"), 7, quiet, std::move(thread), std::move(extras)));
  }

  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
  std::shared_ptr<platform::MemoryPrefs> prefs = std::make_shared<platform::MemoryPrefs>();
};

// ---- Quiet hours ----------------------------------------------------------------

TEST(QuietHours, ContainsTheStartButNotTheEnd) {
  struct Case {
    int from, to, hour, minute;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {1380, 540, 23, 0, true},   {1380, 540, 8, 59, true}, {1380, 540, 9, 0, false},
      {1380, 540, 22, 59, false}, {1380, 540, 0, 0, true},  {780, 840, 13, 0, true},
      {780, 840, 13, 59, true},   {780, 840, 14, 0, false}, {780, 840, 12, 59, false},
      {600, 600, 10, 0, false},   {600, 600, 3, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.from << "-" << c.to << " at " << c.hour << ":" << c.minute);
    const QuietHours q{true, c.from, c.to};
    EXPECT_EQ(q.contains(QTime(c.hour, c.minute)), c.quiet);
    EXPECT_FALSE(q.copyWith(false).contains(QTime(c.hour, c.minute)));
  }
}

TEST(QuietHours, StoredUnderPlainKeysWithDefaultsForOddMinutes) {
  platform::MemoryPrefs prefs;
  QuietHours q = QuietHours::read(prefs);
  EXPECT_FALSE(q.on);
  EXPECT_EQ(q.from, 1380);
  EXPECT_EQ(q.to, 540);

  q.copyWith(true, 60, 120).save(prefs);
  EXPECT_EQ(prefs.keys(), (QStringList{"quiet_on", "quiet_from", "quiet_to"}));
  q = QuietHours::read(prefs);
  EXPECT_TRUE(q.on);
  EXPECT_EQ(q.from, 60);
  EXPECT_EQ(q.to, 120);

  for (qint64 odd : {1440LL, -1LL, 1LL << 40}) {
    prefs.setInt(QStringLiteral("quiet_from"), odd);
    prefs.setInt(QStringLiteral("quiet_to"), odd);
    EXPECT_EQ(QuietHours::read(prefs).from, 1380);
    EXPECT_EQ(QuietHours::read(prefs).to, 540);
  }
  prefs.setString(QStringLiteral("quiet_from"), QStringLiteral("60"));
  EXPECT_EQ(QuietHours::read(prefs).from, 1380);
}

TEST(QuietHours, LabelIsZeroPaddedHoursAndMinutes) {
  EXPECT_EQ(QuietHours::label(5), "00:05");
  EXPECT_EQ(QuietHours::label(1380), "23:00");
  EXPECT_EQ(QuietHours::label(1439), "23:59");
  EXPECT_EQ(QuietHours::label(605), "10:05");
}

TEST(NoticePrefs, ReadsAndWritesTheStoreItIsGivenAndCopies) {
  auto prefs = std::make_shared<platform::MemoryPrefs>();
  NoticePrefs p = NoticePrefs::from(*prefs);
  EXPECT_TRUE(p.on && p.done && p.card && p.reminder);
  p.copyWith(std::nullopt, false, std::nullopt, false).save(*prefs);
  p = NoticePrefs::from(*prefs);
  EXPECT_TRUE(p.on);
  EXPECT_FALSE(p.done);
  EXPECT_TRUE(p.card);
  EXPECT_FALSE(p.reminder);
  EXPECT_EQ(prefs->getBool(QStringLiteral("kavri.notices.done")), false);
}

// ---- Showing --------------------------------------------------------------------

TEST_F(NotifierTest, PayloadKeysAndQuiet) {
  struct Case {
    const char* name;
    bool hoursOn;
    QDateTime time;
    bool callerQuiet;
    std::optional<QString> thread;
    NoticeExtras extras;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {"bare",
       false,
       at(12, 0),
       false,
       std::nullopt,
       {},
       R"({"title":"t","body":"b","thread":null,"quiet":false})"},
      {"chat, project, urgency", false, at(12, 0), false, QStringLiteral("c1"),
       extrasOf(QStringLiteral("p1"), "card", "critical"),
       R"({"title":"t","body":"b","thread":"c1","project":"p1","quiet":false,"urgency":"critical"})"},
      {"empty project", false, at(12, 0), false, std::nullopt, extrasOf(QString()),
       R"({"title":"t","body":"b","thread":null,"quiet":false})"},
      {"inside quiet hours",
       true,
       at(23, 30),
       false,
       std::nullopt,
       {},
       R"({"title":"t","body":"b","thread":null,"quiet":true})"},
      {"at their end",
       true,
       at(9, 0),
       false,
       std::nullopt,
       {},
       R"({"title":"t","body":"b","thread":null,"quiet":false})"},
      {"test kind inside quiet hours", true, at(23, 30), true, std::nullopt,
       extrasOf(std::nullopt, "test"), R"({"title":"t","body":"b","thread":null,"quiet":false})"},
      {"caller's wish outside quiet hours",
       true,
       at(12, 0),
       true,
       std::nullopt,
       {},
       R"({"title":"t","body":"b","thread":null,"quiet":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingNotify notify(notifier.get());
    QuietHours{c.hoursOn, 1380, 540}.save(*prefs);
    const QDateTime time = c.time;
    notifier->now = [time] { return time; };
    EXPECT_TRUE(show(QStringLiteral("t"), c.callerQuiet, c.thread, c.extras));
    ASSERT_EQ(notify.count("show"), 1);
    EXPECT_EQ(notify.argumentsOf("show")[0].dump(), c.payload);
    ASSERT_EQ(notify.shown.size(), 1);
    EXPECT_EQ(notify.shown[0].id, 7);
    EXPECT_EQ(notify.shown[0].extras.kind, c.extras.kind);
  }
}

TEST_F(NotifierTest, FailureTextsAndClearing) {
  QSignalSpy changes(&Notifier::failure(), &NoticeFailure::changed);
  // Nobody serves the channel.
  EXPECT_FALSE(show(QStringLiteral("t")));
  EXPECT_EQ(Notifier::failure().value(), kMissing);

  struct Case {
    const char* code;
    QString text;
  };
  for (const auto& c :
       {Case{"denied", kDenied}, Case{"unavailable", kDenied}, Case{"notify_failed", kGeneric}}) {
    SCOPED_TRACE(c.code);
    RecordingNotify notify;
    notify.accept = false;
    notify.refusal = QString::fromLatin1(c.code);
    EXPECT_FALSE(show(QStringLiteral("t")));
    EXPECT_EQ(Notifier::failure().value(), c.text);
  }
  EXPECT_EQ(Notifier::_error(std::make_exception_ptr(std::runtime_error("x"))), kGeneric);

  RecordingNotify notify;
  EXPECT_TRUE(show(QStringLiteral("t")));
  EXPECT_FALSE(Notifier::failure().value());
  EXPECT_EQ(changes.count(), 4);  // missing, denied, generic, cleared

  // permit's failure is kept; cancelAll clears it and still reaches the runner.
  platform::MethodChannels::instance().serve(QStringLiteral("kavri/notify"), {});
  runTask(Notifier::permit());
  EXPECT_EQ(Notifier::failure().value(), kMissing);
  RecordingNotify again;
  runTask(Notifier::cancelAll());
  EXPECT_FALSE(Notifier::failure().value());
  EXPECT_EQ(again.count("cancelAll"), 1);
}

TEST_F(NotifierTest, NothingGoesOutFromASessionThatDoesNotPoll) {
  RecordingNotify notify;
  notifier->polls = false;
  EXPECT_FALSE(show(QStringLiteral("t")));
  runTask(notifier->start());
  EXPECT_TRUE(notify.calls.empty());
  EXPECT_FALSE(platform::MethodChannels::instance().listening(QStringLiteral("kavri/notify")));
}

// ---- Targets and clicks ---------------------------------------------------------

TEST(NotifierTargets, Readers) {
  struct Case {
    Json target;
    std::optional<QString> thread, project;
    bool list;
  };
  const std::vector<Case> cases = {
      {"c1", QStringLiteral("c1"), std::nullopt, false},
      {"project:p1", std::nullopt, QStringLiteral("p1"), false},
      {"project:", std::nullopt, std::nullopt, false},
      {"list:", std::nullopt, std::nullopt, true},
      {"", std::nullopt, std::nullopt, false},
      {Json{{"thread", "c1"}, {"project", "p1"}}, QStringLiteral("c1"), QStringLiteral("p1"),
       false},
      {Json{{"thread", "project:x"}, {"project", ""}, {"list", true}}, std::nullopt, std::nullopt,
       true},
      {Json{{"thread", 5}, {"list", "yes"}}, std::nullopt, std::nullopt, false},
      {42, std::nullopt, std::nullopt, false},
      {nullptr, std::nullopt, std::nullopt, false},
      // A link is no chat id.
      {"https://h/s/t", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.dump());
    EXPECT_EQ(Notifier::linkOf(c.target).has_value(), c.target == Json("https://h/s/t"));
    EXPECT_EQ(Notifier::threadOf(c.target), c.thread);
    EXPECT_EQ(Notifier::projectOf(c.target), c.project);
    EXPECT_EQ(Notifier::isList(c.target), c.list);
  }
}

TEST(NotifierOpeners, ClearingLeavesAReplacement) {
  QStringList opened;
  Notifier notifier;
  const auto first = notifier.chatOpener.set([&](QString id) { opened << "first " + id; });
  const auto second = notifier.chatOpener.set([&](QString id) { opened << "second " + id; });
  notifier.chatOpener.clear(first);
  EXPECT_TRUE(notifier.chatOpener(QStringLiteral("c1")));
  notifier.chatOpener.clear(second);
  EXPECT_FALSE(notifier.chatOpener(QStringLiteral("c2")));
  EXPECT_EQ(opened, QStringList{"second c1"});
}

class NotifierClicks : public NotifierTest {
 protected:
  void SetUp() override {
    NotifierTest::SetUp();
    tokens = {notifier->chatOpener.set([this](QString id) { opened << "chat " + id; }),
              notifier->projectOpener.set([this](QString id) { opened << "project " + id; }),
              notifier->listOpener.set([this] { opened << "list"; }),
              notifier->linkOpener.set([this](QString link) { opened << "link " + link; })};
  }
  void TearDown() override {
    notifier->chatOpener.clear(tokens[0]);
    notifier->projectOpener.clear(tokens[1]);
    notifier->listOpener.clear(tokens[2]);
    notifier->linkOpener.clear(tokens[3]);
    NotifierTest::TearDown();
  }
  void click(const Json& target) {
    platform::MethodChannels::instance().tell(QStringLiteral("kavri/notify"),
                                              QStringLiteral("open"), target);
  }

  QStringList opened;
  std::vector<quint64> tokens;
};

TEST_F(NotifierClicks, StartOpensTheStartTargetProjectFirst) {
  struct Case {
    Json target;
    const char* opened;
  };
  const std::vector<Case> cases = {
      {"list:", "list"},     {"project:p1", "project p1"},
      {"c1", "chat c1"},     {Json{{"thread", "c1"}, {"project", "p1"}}, "project p1"},
      {"HTTPS://h/s/t", "link HTTPS://h/s/t"},
      {"project:", nullptr}, {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.dump());
    opened.clear();
    RecordingNotify notify;
    notify.startTarget = c.target;
    runTask(notifier->start());
    EXPECT_EQ(notify.count("permit"), 1);
    EXPECT_EQ(notify.count("take"), 1);
    EXPECT_EQ(opened, c.opened ? QStringList{c.opened} : QStringList{});
    EXPECT_TRUE(platform::MethodChannels::instance().listening(QStringLiteral("kavri/notify")));
  }
}

TEST_F(NotifierClicks, ClickOpensTheChatFirstThenDropsTheStartTarget) {
  RecordingNotify notify;
  runTask(notifier->start());
  struct Case {
    Json target;
    const char* opened;
  };
  const std::vector<Case> cases = {
      {"list:", "list"},
      {"c1", "chat c1"},
      {"project:p1", "project p1"},
      {Json{{"thread", "c1"}, {"project", "p1"}}, "chat c1"},
      {Json{{"list", true}, {"thread", "c1"}}, "list"},
      {"https://h/s/t", "link https://h/s/t"},
      {"project:", nullptr},
      {7, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.dump());
    opened.clear();
    notify.calls.clear();
    click(c.target);
    EXPECT_EQ(opened, c.opened ? QStringList{c.opened} : QStringList{});
    EXPECT_EQ(notify.count("take"), c.opened ? 1 : 0);
  }

  // Without a home shell a click opens nothing and takes nothing.
  notifier->chatOpener.clear(tokens[0]);
  notifier->listOpener.clear(tokens[2]);
  opened.clear();
  notify.calls.clear();
  click("c1");
  click("list:");
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_EQ(notify.count("take"), 0);
}

TEST_F(NotifierClicks, TakeStartedHandsTheTargetOutOnce) {
  EXPECT_EQ(runTask(Notifier::takeStarted()), std::nullopt);  // no channel
  RecordingNotify notify;
  notify.startTarget = "project:p1";
  EXPECT_EQ(runTask(Notifier::takeStarted()), QStringLiteral("project:p1"));
  EXPECT_EQ(runTask(Notifier::takeStarted()), std::nullopt);
  // The start then finds nothing to open.
  runTask(notifier->start());
  EXPECT_TRUE(opened.isEmpty());
}

// Clicks reach the openers of the notifier started last, and nobody's once
// that notifier is gone.
TEST_F(NotifierTest, ClicksGoToTheNotifierStartedLastWhileItLives) {
  RecordingNotify notify;
  QStringList opened;
  auto older = std::make_shared<Notifier>();
  older->chatOpener.set([&](QString id) { opened << "older " + id; });
  runTask(older->start());
  notifier->chatOpener.set([&](QString id) { opened << "newer " + id; });
  runTask(notifier->start());
  auto click = [](const QString& chat) {
    platform::MethodChannels::instance().tell(QStringLiteral("kavri/notify"),
                                              QStringLiteral("open"), chat.toStdString());
  };
  click(QStringLiteral("c1"));
  EXPECT_EQ(opened, QStringList{"newer c1"});

  notifier.reset();
  notify.calls.clear();
  click(QStringLiteral("c2"));
  EXPECT_EQ(opened, QStringList{"newer c1"});
  EXPECT_EQ(notify.count("take"), 0);
}

// ---- Push pieces ----------------------------------------------------------------

TEST(PushHealth, CarriesOnlyFreshDeliveredPushes) {
  const QDateTime push = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  auto health = [&](std::optional<QDateTime> notice, QDateTime now, bool configured = true,
                    bool registered = true) {
    PushHealth h;
    h.configured = configured;
    h.registered = registered;
    h.lastPushAt = push;
    h.lastNoticeAt = notice;
    h.now = now;
    return h;
  };
  const QDateTime notice = push.addSecs(89);
  EXPECT_TRUE(health(notice, notice.addSecs(89)).carries());
  EXPECT_FALSE(health(notice, notice.addSecs(90)).carries());
  EXPECT_TRUE(
      health(notice, notice.addSecs(-30)).carries());  // a notice from the future is not old
  EXPECT_TRUE(health(std::nullopt, push.addDays(30)).carries());
  EXPECT_TRUE(health(push, push.addDays(30)).carries());  // not after the last push
  EXPECT_FALSE(health(notice, notice.addSecs(60), false).carries());
  EXPECT_FALSE(health(notice, notice.addSecs(60), true, false).carries());
  const QDateTime later = push.addSecs(72 * 3600);
  EXPECT_FALSE(health(later.addSecs(-10), later).carries());
  EXPECT_TRUE(health(later.addSecs(-10), later.addSecs(-1)).carries());

  PushHealth never = health(std::nullopt, push);
  never.lastPushAt.reset();
  EXPECT_FALSE(never.carries());
}

TEST(PushHealth, FromPrefs) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  auto h = PushHealth::fromPrefs(
      Json{{"delivery", {{"configured", true}}}, {"last_notice_at", "2026-03-01T10:00:00Z"}}, now,
      now, true);
  EXPECT_TRUE(h.configured);
  EXPECT_TRUE(h.registered);
  EXPECT_EQ(h.lastPushAt, now);
  EXPECT_EQ(h.lastNoticeAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));

  for (const Json& odd :
       {Json(nullptr), Json::array(), Json{{"delivery", true}, {"last_notice_at", "2026-03-01"}},
        Json{{"delivery", {{"configured", "yes"}}}, {"last_notice_at", "soon"}}}) {
    SCOPED_TRACE(odd.dump());
    const auto bad = PushHealth::fromPrefs(odd, std::nullopt, now, true);
    EXPECT_FALSE(bad.configured);
    EXPECT_FALSE(bad.lastNoticeAt);
  }
}

TEST_F(NotifierTest, PushRegistrarStopCancelsTheRunnersNotification) {
  RecordingNotify notify;
  Notifier::failure().set(QStringLiteral("old"));
  PushRegistrar push(nullptr, [](const PushPayload&) {});
  runTask(push.ensureStarted());
  EXPECT_TRUE(notify.calls.empty());
  push.stop();
  EXPECT_TRUE(push.stopped());
  EXPECT_EQ(push.generation(), 1u);
  EXPECT_FALSE(push.status().enabled);
  EXPECT_FALSE(push.native().lastMessageAt());
  EXPECT_TRUE(vtest::spinUntil([&] { return notify.count("cancelAll") == 1; }));
  EXPECT_FALSE(Notifier::failure().value());
}

TEST_F(NotifierTest, TaskLiveStatusLoadsOnce) {
  TaskLiveStatus::_loaded = false;
  TaskLiveStatus::enabled().set(false);
  QSignalSpy changes(&TaskLiveStatus::enabled(), &LiveStatusFlag::changed);
  prefs->setBool(QStringLiteral("assistant_live_status_v2"), true);
  prefs->setBool(QStringLiteral("assistant_live_shown"), true);
  TaskLiveStatus::load(*prefs);
  EXPECT_TRUE(TaskLiveStatus::enabled().value());
  EXPECT_TRUE(TaskLiveStatus::shown());
  EXPECT_EQ(changes.count(), 1);
  prefs->setBool(QStringLiteral("assistant_live_status_v2"), false);
  TaskLiveStatus::load(*prefs);
  TaskLiveStatus::sync(Json::array(), Json::object(), QStringLiteral("a1"));
  EXPECT_TRUE(TaskLiveStatus::enabled().value());
  EXPECT_FALSE(TaskLiveStatus::supported);
  EXPECT_EQ(prefs->keys().size(), 2);  // nothing written
}

}  // namespace
