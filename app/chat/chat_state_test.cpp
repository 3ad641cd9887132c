#include "chat/chat_state.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>
#include <QVBoxLayout>

#include "state/app_state_test_fixture.h"
#include "chat/chat_screen_test_fixture.h"
#include "chat/composer_box.h"
#include "state/live_face.h"
#include "terminal/terminal_pane.h"
#include "chat/new_chat/new_chat_hero.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/kit_accessible.h"
#include "ui/kit/mac_menu.h"
#include "ui/peer_test_util.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "chat_state_peer.h"
#include "chat/chat_test_hooks.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

TEST(ChatColumn, WidthsOfTheColumnAndThePanel) {
  struct Case {
    bool assistant, narrow;
    qreal width, column;
  } cases[] = {
      {false, false, 728, 728},   {false, false, 729, 681},  {false, false, 1400, 1280},
      {false, false, 900, 852},   {false, true, 1400, 1400}, {true, false, 1400, 1400},
      {false, false, qInf(), qInf()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chatColumnWidth(c.assistant, c.narrow, c.width), c.column) << c.width;
  EXPECT_FALSE(artifactPanelBeside(819));
  EXPECT_TRUE(artifactPanelBeside(820));
  EXPECT_EQ(artifactPanelWidth(820), 344.4);
  EXPECT_EQ(artifactPanelWidth(700), 340);
  EXPECT_EQ(artifactPanelWidth(2000), 640);
}

TEST(ChatMidnight, OneSecondAfterTheNextLocalMidnight) {
  const QTimeZone berlin("Europe/Berlin");
  const QTimeZone tokyo("Asia/Tokyo");
  struct Case {
    const char* name;
    QDateTime now;
    qint64 delay;
  } cases[] = {
      {"month end", QDateTime(QDate(2026, 1, 31), QTime(23, 59, 58), berlin), 3'000},
      {"year end", QDateTime(QDate(2026, 12, 31), QTime(23, 0), tokyo), 3'601'000},
      {"leap day", QDateTime(QDate(2028, 2, 28), QTime(12, 0), tokyo), 12 * 3'600'000 + 1'000},
      // The clocks go forward that night: the day has 23 hours.
      {"short day", QDateTime(QDate(2026, 3, 29), QTime(0, 30), berlin), 22 * 3'600'000 + 1'800'000 + 1'000},
      {"at midnight", QDateTime(QDate(2026, 6, 1), QTime(0, 0), berlin), 24 * 3'600'000 + 1'000},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatState::midnightDelayMs(c.now), c.delay) << c.name;
}

// The real timer under a faked clock: the screen rebuilds one second after
// midnight, across a month end and a year end, in two time zones.
TEST(ChatMidnight, TheScreenRebuildsAfterMidnightUnderAFakedClock) {
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "faketime is not installed";
  struct Case {
    const char* start;
    const char* zone;
    const char* day;
  } cases[] = {
      // 15 s before midnight: a loaded machine may take seconds to start the probe.
      {"2026-01-31 23:59:45", "Asia/Yekaterinburg", "2026-02-01"},
      {"2026-12-31 23:59:45", "America/New_York", "2027-01-01"},
      {"2028-02-28 23:59:45", "Europe/Berlin", "2028-02-29"},
  };
  std::vector<std::unique_ptr<QProcess>> runs;
  for (const auto& c : cases) {
    auto run = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QString::fromUtf8(c.zone));
    // The faked clock is preloaded ahead of the sanitizer's runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    run->setProcessEnvironment(env);
    run->start(faketime, {QStringLiteral("-f"), QStringLiteral("@") + QString::fromUtf8(c.start),
                          QStringLiteral(VELMORA_BIN_DIR "/chat_midnight_probe")});
    runs.push_back(std::move(run));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    QProcess& run = *runs[i];
    ASSERT_TRUE(run.waitForFinished(150'000)) << cases[i].start;
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    EXPECT_EQ(run.exitCode(), 0) << qPrintable(out) << qPrintable(QString::fromUtf8(run.readAllStandardError()));
    const auto rebuilt = QRegularExpression(QStringLiteral("rebuilt (\\S+)")).match(out);
    ASSERT_TRUE(rebuilt.hasMatch()) << qPrintable(out);
    const QDateTime at = QDateTime::fromString(rebuilt.captured(1), Qt::ISODate);
    EXPECT_EQ(at.date().toString(Qt::ISODate), QString::fromUtf8(cases[i].day)) << qPrintable(out);
    // One second after midnight, or later on a busy machine; never before.
    EXPECT_GE(at.time(), QTime(0, 0, 1)) << qPrintable(out);
    EXPECT_LT(at.time(), QTime(0, 1)) << qPrintable(out);
  }
}

Json message(const std::string& id, const std::string& at, const std::string& role = "user",
             const std::string& text = "текст") {
  return Json{{"id", id}, {"role", role}, {"text", text}, {"created_at", at}};
}

QStringList keys(const FeedList& list) {
  QStringList out;
  for (const auto& e : list.entries) out << e.key;
  return out;
}

TEST(FeedEntries, StatusEntriesAndTheOrderOfTheRest) {
  FeedMemo days;
  const Json none = Json::array();
  FeedFacts facts;
  facts.messages = &none;
  EXPECT_EQ(keys(*makeFeedList(facts, days)), QStringList{"empty"});
  facts.loading = true;
  EXPECT_EQ(keys(*makeFeedList(facts, days)), QStringList{"loading-history"});
  facts.missing = true;
  EXPECT_EQ(keys(*makeFeedList(facts, days)), QStringList{"missing"});
  facts = FeedFacts{};
  facts.messages = &none;
  facts.waiting = true;
  EXPECT_EQ(keys(*makeFeedList(facts, days)), QStringList{"waiting"});

  const QString longCode = QStringLiteral("```") + QString(700, u'x');
  const Json messages = Json::array({
      message("a", "2026-03-01T10:00:00Z"),
      message("b", "2026-03-01T11:00:00Z", "assistant", QString(1801, u'y').toStdString()),
      message("c", "2026-03-03T10:00:00Z", "assistant", longCode.toStdString()),
      message("d", "2026-03-03T10:05:00Z", "user", longCode.toStdString()),
  });
  FeedFacts full;
  full.messages = &messages;
  full.moreOlder = true;
  full.unreadFrom = QStringLiteral("c");
  full.liveId = QStringLiteral("t9");
  full.assistantChat = true;
  full.sending = true;  // no typing bubble while a reply runs
  full.canRetry = true;
  full.approvals = true;
  full.waiting = true;
  const auto list = makeFeedList(full, days);
  EXPECT_EQ(keys(*list), (QStringList{"older", "day-a", "a", "b", "day-c", "unread-line", "c", "d", "live-t9",
                                      "retry", "approvals", "waiting"}));
  EXPECT_EQ(list->sliced, (QSet<QString>{"b", "c"}));  // a user's long text is not a reply
  EXPECT_EQ(list->indexOf("c"), 6);
  full.liveId.reset();
  EXPECT_TRUE(keys(*makeFeedList(full, days)).contains("typing"));
}

TEST(FeedEntries, HostileMessagesKeepTheirPlaces) {
  FeedMemo days;
  const Json messages = Json::array({
      Json{{"id", "a"}, {"text", "раз"}, {"created_at", "not a date"}},
      Json{{"id", 5}, {"text", "два"}},
      Json{{"id", "a"}, {"text", "три"}},
      "not a map",
      Json{{"id", "b"}, {"created_at", 17}},
      Json{{"id", "older"}},
      Json{{"id", "live-t1"}},
  });
  FeedFacts facts;
  facts.messages = &messages;
  EXPECT_EQ(keys(*makeFeedList(facts, days)), (QStringList{"day-a", "a", "#1", "#2", "b", "#5", "#6"}));
  const Json notAList = Json{{"id", "x"}};
  facts.messages = &notAList;
  EXPECT_EQ(keys(*makeFeedList(facts, days)), QStringList{"empty"});
}

TEST(FeedEntries, DayLabels) {
  const QDate today(2026, 12, 19);
  EXPECT_EQ(dayLabel(today, today), "Сегодня");
  EXPECT_EQ(dayLabel(today.addDays(-1), today), "Вчера");
  EXPECT_EQ(dayLabel(QDate(2026, 3, 5), today), "5 марта");
  EXPECT_EQ(dayLabel(QDate(2025, 12, 31), today), "31 дек. 2025");
  EXPECT_EQ(dayLabel(QDate(2027, 1, 1), QDate(2026, 12, 31)), "1 янв. 2027");
}

using chattest::ChatScreenTest;

TEST_F(ChatScreenTest, AGoodNoticeClearsAfterThreeSecondsUnlessReplaced) {
  AppState& s = started();
  show(s);
  s.say(QStringLiteral("Сохранено"));
  QTimer* first = screen->noticeTimer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->interval(), 3000);
  EXPECT_TRUE(first->isActive());

  // The same text said again is a new notice: the wait starts over.
  s.say(QStringLiteral("Сохранено"));
  QTimer* second = screen->noticeTimer();
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  fire(second);
  EXPECT_TRUE(s.notice.isEmpty());

  // A bad notice stays; a good one replacing it clears.
  s.say(QStringLiteral("Не получилось. Нет связи"), FailureKind::other);
  EXPECT_EQ(screen->noticeTimer(), nullptr);
  s.say(QStringLiteral("Готово"));
  fire(screen->noticeTimer());
  EXPECT_TRUE(s.notice.isEmpty());

  // A timer whose notice was replaced by a bad one clears nothing.
  s.say(QStringLiteral("Готово"));
  QPointer<QTimer> stale = screen->noticeTimer();
  s.notice = QStringLiteral("Ошибка");
  s.noticeBad = true;
  if (stale) fire(stale);
  EXPECT_EQ(s.notice, "Ошибка");
}

TEST_F(ChatScreenTest, TheNoticeLineOffersRefreshForErrorsAndOffline) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  auto* refresh = screen->findChild<QWidget*>(QStringLiteral("notice-refresh-btn"));
  ASSERT_TRUE(refresh);
  s.say(QStringLiteral("Готово"));
  screen->build();
  EXPECT_FALSE(refresh->isVisibleTo(screen));
  s.say(QStringLiteral("Не получилось. Сервер недоступен"), FailureKind::other);
  screen->build();
  EXPECT_TRUE(refresh->isVisibleTo(screen));
  s.say(QStringLiteral("Готово"));
  s.linkIsDown = true;
  screen->build();
  EXPECT_TRUE(refresh->isVisibleTo(screen));
  s.clearNotice();
  screen->build();
  EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("notice-line"))->isVisibleTo(screen));
}

// A notice that comes or goes moves nothing of the feed: the line lies over its foot.
TEST_F(ChatScreenTest, ANoticeLeavesTheFeedWhereItIs) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  screen->build();
  uitest::settle();
  auto* feed = screen->findChild<QWidget*>(QStringLiteral("feed"));
  auto* line = screen->findChild<QWidget*>(QStringLiteral("notice-line"));
  ASSERT_TRUE(feed && line);
  const QRect before(feed->mapTo(screen, QPoint(0, 0)), feed->size());
  s.say(QStringLiteral("Не получилось. Сервер недоступен"), FailureKind::other);
  screen->build();
  uitest::settle();
  ASSERT_TRUE(line->isVisibleTo(screen));
  EXPECT_EQ(QRect(feed->mapTo(screen, QPoint(0, 0)), feed->size()), before);
  // It sits at the foot of the feed, above the composer, in full.
  const QRect at(line->mapTo(screen, QPoint(0, 0)), line->size());
  EXPECT_EQ(at.bottom(), before.bottom());
  EXPECT_GE(at.height(), line->sizeHint().height());
  s.clearNotice();
  screen->build();
  uitest::settle();
  EXPECT_EQ(QRect(feed->mapTo(screen, QPoint(0, 0)), feed->size()), before);
}

TEST_F(ChatScreenTest, AChatSwitchResetsTheReadingStateAndKeepsTheSearch) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(0ms);
  EXPECT_EQ(ChatStatePeer::_shownChatId(*screen), "c1");
  ChatStatePeer::_openSearch(*screen);
  ChatStatePeer::_unreadFrom(*screen) = QStringLiteral("m1");
  screen->bottomWatch()->rowHeights.insert(QStringLiteral("m:m1"), 40);
  screen->placeKeeper()->_placeNeedsOlder = true;
  ChatStatePeer::_highlightId(*screen) = QStringLiteral("m1");
  ChatStatePeer::_selectedText(*screen) = QStringLiteral("выделено");
  const int restores = screen->placeRestores;

  runTask(s.openThread(apptest::chatRow("c2")));
  vtest::spin(0ms);
  EXPECT_EQ(ChatStatePeer::_shownChatId(*screen), "c2");
  EXPECT_FALSE(ChatStatePeer::_unreadFrom(*screen));
  EXPECT_FALSE(screen->bottomWatch()->rowHeights.contains(QStringLiteral("m:m1")));
  EXPECT_FALSE(screen->placeKeeper()->_placeNeedsOlder);
  EXPECT_TRUE(ChatStatePeer::_selectedText(*screen).isEmpty());
  EXPECT_GT(screen->placeRestores, restores);
  // Kept across the switch.
  EXPECT_TRUE(ChatStatePeer::_searchOpen(*screen));
  EXPECT_EQ(ChatStatePeer::_highlightId(*screen), "m1");

  // A new chat is a switch too.
  s.newChat();
  vtest::spin(0ms);
  EXPECT_FALSE(ChatStatePeer::_shownChatId(*screen));
}

TEST_F(ChatScreenTest, ANewChatGreetsAndSendingMakesTheChat) {
  AppState& s = started();
  s.me["display_name"] = "Анна Смирнова";
  show(s);
  s.newChat();
  screen->build();
  ASSERT_TRUE(screen->freshBodyView()->isVisibleTo(screen));
  EXPECT_TRUE(screen->heroView()->greeting().endsWith(QStringLiteral(", Анна")));
  EXPECT_TRUE(screen->tilesView()->isVisibleTo(screen));

  ChatStatePeer::_input(*screen)->setFocus();
  ChatStatePeer::_input(*screen)->insertPlainText(QStringLiteral("Привет"));
  QTest::keyClick(ChatStatePeer::_input(*screen), Qt::Key_Return);
  EXPECT_TRUE(ChatStatePeer::_input(*screen)->toPlainText().isEmpty());
  ASSERT_TRUE(eventually([&] { return jsonString(s.currentThread, "id") && !jsonTrue(s.currentThread, "local"); }));
  screen->build();
  EXPECT_FALSE(screen->freshBodyView()->isVisibleTo(screen));
  EXPECT_FALSE(screen->tilesView()->isVisibleTo(screen));
  ASSERT_TRUE(screen->feedList());
  EXPECT_TRUE(!screen->feedList()->entries.empty());
}

TEST_F(ChatScreenTest, TheFeedListIsMadeOncePerBuildAndWidth) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  screen->build();
  const auto first = screen->feedList();
  ASSERT_TRUE(first);
  // A relayout at the same width reuses the list; a new build makes it again.
  ChatStatePeer::_buildFeed(*screen, screen->feedView()->widget()->width());
  EXPECT_EQ(screen->feedList(), first);
  screen->build();
  EXPECT_NE(screen->feedList(), first);
}

TEST_F(ChatScreenTest, CtrlFOpensTheSearchAndEscapeClosesIt) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  screen->build();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ChatStatePeer::_input(*screen)->setFocus();
  QTest::keyClick(ChatStatePeer::_input(*screen), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(ChatStatePeer::_searchOpen(*screen));
  auto* bar = screen->findChild<QWidget*>(QStringLiteral("chat-search-bar"));
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->isVisibleTo(screen));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(ChatStatePeer::_searchOpen(*screen));
  EXPECT_FALSE(bar->isVisibleTo(screen));
}

TEST_F(ChatScreenTest, TheMidnightTimerRebuildsAndRearms) {
  AppState& s = started();
  screen = new ChatState(Chat{.state = &s}, chattest::testHooks(), &window);
  screen->clock = [] { return QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)); };
  ChatStatePeer::_atMidnight(*screen);
  ASSERT_TRUE(screen->midnightTimer()->isActive());
  EXPECT_EQ(screen->midnightTimer()->interval(), 2000);
  const int builds = screen->buildCount();
  screen->clock = [] { return QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1)); };
  fire(screen->midnightTimer());
  EXPECT_EQ(screen->buildCount(), builds + 1);
  EXPECT_EQ(screen->midnightTimer()->interval(), 24 * 3600 * 1000 - 1000 + 1000);
}

TEST_F(ChatScreenTest, ANewSessionTakesTheListenersAndTheDraftHook) {
  AppState& first = started();
  show(first);
  EXPECT_TRUE(first.draftFlush);
  AppState& second = started();
  screen->setView(Chat{.state = &second});
  EXPECT_FALSE(first.draftFlush);
  EXPECT_TRUE(second.draftFlush);
  // The old session's changes reach the screen no more.
  first.say(QStringLiteral("старое"));
  EXPECT_EQ(screen->noticeTimer(), nullptr);
  second.say(QStringLiteral("новое"));
  EXPECT_NE(screen->noticeTimer(), nullptr);
  // Going away saves the draft and takes the hook back.
  ChatStatePeer::_input(*screen)->setPlainText(QStringLiteral("черновик"));
  delete screen;
  EXPECT_FALSE(second.draftFlush);
  EXPECT_EQ(second.drafts.get(Drafts::keyFor(std::nullopt, std::nullopt)), "черновик");
}

class PanelHooks : public ChatPanels {
 public:
  QWidget* artifactPanel(AppState&, const QString& chatId, std::function<void()> close, bool over) override {
    auto* panel = new QWidget;
    panel->setProperty("chat", chatId);
    panel->setProperty("over", over);
    closePanel = std::move(close);
    return panel;
  }
  std::function<void()> closePanel;
};

TEST_F(ChatScreenTest, TheArtifactPanelStandsBesideOrOverTheChat) {
  AppState& s = started();
  auto panels = std::make_shared<PanelHooks>();
  ChatHooks hooks;
  hooks.panels = panels;
  show(s, hooks);
  ChatStatePeer::_openArtifacts(*screen);
  EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("artifact-panel-host")));  // no chat open
  runTask(s.openThread(apptest::chatRow("c1")));
  window.resize(1000, 700);
  screen->build();
  auto* panel = screen->findChild<QWidget*>(QStringLiteral("artifact-panel-host"));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->property("chat").toString(), "c1");
  EXPECT_FALSE(panel->property("over").toBool());
  EXPECT_EQ(panel->width(), 420);
  window.resize(700, 700);
  vtest::spin(0ms);
  screen->build();
  vtest::spin(0ms);
  panel = screen->findChild<QWidget*>(QStringLiteral("artifact-panel-host"));
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->property("over").toBool());
  EXPECT_EQ(panel->parentWidget(), screen->columnView());
  panels->closePanel();
  vtest::spin(0ms);
  EXPECT_FALSE(ChatStatePeer::_artifactsOpen(*screen));
  EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("artifact-panel-host")));
}

// One side panel at a time: the artifacts close the document panel, and the
// document panel opened for the chat closes the artifacts.
TEST_F(ChatScreenTest, TheArtifactPanelAndTheOtherSidePanelsTakeTurns) {
  bool docOpen = true;
  int closed = 0;
  std::function<void()> relayout;
  terminal::OtherPanels& others = wiring->fill<terminal::OtherPanels>();
  others.inUse = [&docOpen](const QWidget*, const LiveFace&) { return docOpen; };
  others.close = [&](const QWidget*) {
    ++closed;
    docOpen = false;
    if (relayout) relayout();
  };
  others.watch = [&relayout](QWidget*, std::function<void()> f) { relayout = std::move(f); };
  AppState& s = started();
  ChatHooks hooks;
  hooks.panels = std::make_shared<PanelHooks>();
  show(s, hooks);
  runTask(s.openThread(apptest::chatRow("c1")));
  window.resize(1400, 700);
  ChatStatePeer::_openArtifacts(*screen);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(docOpen);
  EXPECT_TRUE(ChatStatePeer::_artifactsOpen(*screen));
  EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("artifact-panel-host")));

  ASSERT_TRUE(relayout);
  docOpen = true;  // a file opened in the document panel
  relayout();
  vtest::spin(0ms);
  EXPECT_FALSE(ChatStatePeer::_artifactsOpen(*screen));
  EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("artifact-panel-host")));
}

class AssistantSwitch : public ChatAssistantHooks {
 public:
  bool assistantMode(const AppState&) const override { return on; }
  bool on = false;
};

TEST_F(ChatScreenTest, ApprovalsRebuildOnlyTheAssistantsOwnChat) {
  AppState& s = started();
  s.assistant();  // made by the home in the app
  auto assistant = std::make_shared<AssistantSwitch>();
  ChatHooks hooks;
  hooks.assistant = assistant;
  show(s, hooks);
  runTask(s.openThread(apptest::chatRow("c1")));
  const auto approval = [](const char* id) {
    return Json{{"id", id}, {"tool", "gmail_send"}, {"status", "waiting"}, {"summary", "Письмо"}};
  };
  s.assistant().syncThreadActions(Json::array({approval("ap1")}));
  EXPECT_EQ(ChatStatePeer::_approvalsSeen(*screen), 0);  // a normal chat is open
  assistant->on = true;
  s.assistant().syncThreadActions(Json::array({approval("ap1"), approval("ap2")}));
  EXPECT_EQ(ChatStatePeer::_approvalsSeen(*screen), 2);
}

TEST_F(ChatScreenTest, ALinkIsCopiedWhenTheUserDoesNotOpenIt) {
  // Not a link the app opens itself.
  wiring->fill<ChatScreens>().openLinkHere = [](QWidget*, AppState&, const QString&) { return false; };
  AppState& s = started();
  show(s);
  bool done = false;
  auto task = [&]() -> QCoro::Task<> {
    co_await ChatStatePeer::_confirmOpen(*screen, QStringLiteral("https://example.org/a?b=<i>c</i>"));
    done = true;
  };
  auto running = task();
  vtest::spin(0ms);
  auto* copy = window.findChild<QWidget*>(QStringLiteral("link-copy"));
  ASSERT_TRUE(copy);
  QTest::mouseClick(copy, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.org/a?b=<i>c</i>");
  EXPECT_EQ(s.notice, "Ссылка скопирована");
  EXPECT_FALSE(s.noticeBad);
}

// The screen on a real X display, driven by xdotool: header buttons, menu
// rows, Ctrl+F and Escape. The child shows the screen and answers where its
// controls are and what is open.
TEST_F(ChatScreenTest, PeerChild) {
  if (qEnvironmentVariableIsEmpty("VELMORA_CHAT_PEER_CHILD")) GTEST_SKIP() << "run by the xdotool peer";
  AppState& s = started();
  window.setWindowTitle(QStringLiteral("chat-peer"));
  window.setGeometry(0, 0, 1000, 700);
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  screen->build();
  window.activateWindow();
  vtest::spinUntil([&] { return window.isActiveWindow(); }, 10s);
  const auto centre = [](QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return QString::number(c.x()) + u' ' + QString::number(c.y());
  };
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    if (line.startsWith(QStringLiteral("where "))) {
      auto* w = window.findChild<QWidget*>(line.mid(6));
      return w && w->isVisible() ? centre(w) : QStringLiteral("none");
    }
    if (line.startsWith(QStringLiteral("row "))) {
      auto* menu = window.findChild<MacMenuPopover*>();
      if (!menu) return QStringLiteral("none");
      for (QWidget* row : menu->rowViews()) {
        auto* a = dynamic_cast<KitAccessible*>(row);
        if (a && a->semantics().name == line.mid(4)) return centre(row);
      }
      return QStringLiteral("none");
    }
    if (line == QStringLiteral("composer")) {
      QString text = ChatStatePeer::_input(*screen)->toPlainText();
      text.replace(u'\n', QStringLiteral("\\n"));
      return text + u'|' + QString::number(sending->messagesOf("c1").size());
    }
    if (line == QStringLiteral("state")) {
      auto* menu = window.findChild<MacMenuPopover*>();
      AppModalHost* modal = uitest::openModal(window);
      return QStringLiteral("search=%1 menu=%2 dialog=%3")
          .arg(int(ChatStatePeer::_searchOpen(*screen)))
          .arg(int(menu && menu->isVisible()))
          .arg(int(modal && !modal->closing()));
    }
    return QStringLiteral("?");
  });
  commands.run();
}

class ChatScreenPeer : public uitest::XvfbPeer {
 protected:
  bool click(const QString& where) {
    const auto at = ask(where);
    if (!at || *at == QStringLiteral("none")) {
      ADD_FAILURE() << where.toStdString() << " is not on screen";
      return false;
    }
    const QStringList xy = at->split(u' ');
    return xdo({"mousemove", xy.value(0), xy.value(1)}) && xdo({"click", "1"});
  }
  // Asks the child until its state reads `want`.
  bool until(const QString& want) {
    const bool ok = vtest::spinUntil([&] {
      const auto got = ask(QStringLiteral("state"));
      return !got || *got == want;
    }, 30s) && ask(QStringLiteral("state")) == want;
    if (!ok) ADD_FAILURE() << "never reached " << want.toStdString() << ", last "
                           << ask(QStringLiteral("state")).value_or("?").toStdString();
    return ok;
  }
};

TEST_F(ChatScreenPeer, XdotoolDrivesTheRealWindow) {
  if (!have({"Xvfb", "xdotool"})) GTEST_SKIP() << "Xvfb or xdotool missing";
  if (!qEnvironmentVariableIsEmpty("VELMORA_CHAT_PEER_CHILD")) GTEST_SKIP();
  ASSERT_TRUE(startXvfb(QStringLiteral("1280x900x24")));
  ASSERT_TRUE(startChild(QStringLiteral("ChatScreenTest.PeerChild"), QStringLiteral("VELMORA_CHAT_PEER_CHILD")));
  ASSERT_TRUE(until("search=0 menu=0 dialog=0"));
  // The header's search button, then Escape.
  ASSERT_TRUE(click("where header-search"));
  ASSERT_TRUE(until("search=1 menu=0 dialog=0"));
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(until("search=0 menu=0 dialog=0"));
  // Ctrl+F from the composer, then Escape.
  ASSERT_TRUE(xdo({"key", "ctrl+f"}));
  ASSERT_TRUE(until("search=1 menu=0 dialog=0"));
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(until("search=0 menu=0 dialog=0"));
  // "Ещё", then its "Переименовать" row opens the rename dialog; Escape closes it.
  ASSERT_TRUE(click("where header-more"));
  ASSERT_TRUE(until("search=0 menu=1 dialog=0"));
  ASSERT_TRUE(click("row Переименовать"));
  ASSERT_TRUE(until("search=0 menu=0 dialog=1"));
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(until("search=0 menu=0 dialog=0"));
  // The bell opens the mode menu; Escape closes it.
  ASSERT_TRUE(click("where chat-mute-toggle"));
  ASSERT_TRUE(until("search=0 menu=1 dialog=0"));
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(until("search=0 menu=0 dialog=0"));
  // Real keys into the composer: Shift+Return and the keypad's Enter break
  // the line, Return sends.
  ASSERT_TRUE(click("where composer-input"));
  ASSERT_TRUE(xdo({"type", "--delay", "20", "first"}));
  ASSERT_TRUE(xdo({"key", "shift+Return"}));
  ASSERT_TRUE(xdo({"type", "--delay", "20", "second"}));
  ASSERT_TRUE(xdo({"key", "KP_Enter"}));
  ASSERT_TRUE(xdo({"type", "--delay", "20", "third"}));
  const auto composer = [&](const QString& want) {
    const bool ok = vtest::spinUntil([&] { return ask(QStringLiteral("composer")) == want; }, 30s);
    if (!ok) ADD_FAILURE() << "composer never read " << want.toStdString() << ", last "
                           << ask(QStringLiteral("composer")).value_or("?").toStdString();
    return ok;
  };
  ASSERT_TRUE(composer(QStringLiteral("first\\nsecond\\nthird|0")));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(composer(QStringLiteral("|1")));
  ASSERT_TRUE(say("quit"));
  EXPECT_TRUE(child.waitForFinished(60000));
}

}  // namespace

// The painted feed's inline editor: Escape closes it, Ctrl+Enter sends the edit.
TEST_F(ChatScreenTest, AnOwnMessageIsEditedInPlace) {
  AppState& s = started();
  show(s);
  runTask(s.openThread(apptest::chatRow("c1")));
  vtest::spin(0ms);
  feed::FeedView* feed = screen->feedRows();
  ASSERT_TRUE(feed);
  const Json mine = s.messages[2];  // c1-m3, the user's last message
  const auto editor = [&]() -> QPlainTextEdit* {
    screen->build();
    feed->layoutNow();
    vtest::spin(0ms);
    return feed->viewport()->findChild<QPlainTextEdit*>(QStringLiteral("edit-field"));
  };
  ChatStatePeer::_rowCtx(*screen).startEdit(mine, QStringLiteral("Сообщение 3"));
  QPlainTextEdit* field = editor();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("Сообщение 3"));
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(ChatStatePeer::_editingId(*screen));
  EXPECT_FALSE(editor());

  ChatStatePeer::_rowCtx(*screen).startEdit(mine, QStringLiteral("Сообщение 3"));
  field = editor();
  ASSERT_TRUE(field);
  field->setPlainText(QStringLiteral("Сообщение 3, исправленное"));
  field->moveCursor(QTextCursor::End);
  const std::size_t before = server.requestCount("/v1/threads/c1/messages/c1-m3/edit");
  // As in the composer: Shift+Enter adds a line, Enter sends.
  QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("Сообщение 3, исправленное\n"));
  EXPECT_TRUE(ChatStatePeer::_editingId(*screen));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(vtest::spinUntil([&] { return server.requestCount("/v1/threads/c1/messages/c1-m3/edit") > before; }));
  EXPECT_EQ(server.requestCount("/v1/threads/c1/messages/c1-m3/edit"), before + 1);
}
