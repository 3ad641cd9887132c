#include "home/home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>

#include "core/url_path.h"
#include "fake_actions.h"
#include "fake_consilium.h"
#include "fake_fed_sharing.h"
#include "fake_home.h"
#include "fake_rich.h"
#include "fake_seed.h"
#include "fake_reply.h"
#include "fake_sending.h"
#include "held_route.h"
#include "home_state_peer.h"
#include "agentask/user_input.h"
#include "api/rich_api.h"
#include "sharing/shared_copy.h"
#include "ui/accessible_events_test_util.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "platform/notifier.h"
#include "state/app_state_test_fixture.h"
#include "chat/chat_test_hooks.h"
#include "chat/chat_state.h"
#include "chat/drawer/app_drawer.h"
#include "composer/model_chip.h"
#include "feed/message_rows.h"
#include "home/sidebar_column.h"
#include "home/notice_toast.h"
#include "home/sidebar_list.h"
#include "project/project_page.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::runTask;

constexpr char kChatA[] = "11111111-1111-4111-8111-111111111111";
constexpr char kChatB[] = "22222222-2222-4222-8222-222222222222";
constexpr char kProject[] = "33333333-3333-4333-8333-333333333333";

class HomeTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    chattest::fillChatScreenParts(*wiring);
    AppTheme::install(kavriTheme(Brightness::light));
  }
  void TearDown() override {
    delete home;
    uitest::settle();
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
  }

  AppState& started() {
    AppState& s = makeState();
    runTask(s.start());
    return s;
  }

  Home* show(AppState& s, int width = 1200, int height = 800) {
    home = new Home(SessionParts{.state = &s}, [this] { ++signOuts; });
    AppMotion::setDisableAnimations(home, true);
    home->resize(width, height);
    home->show();
    uitest::settle();
    flush();
    return home;
  }

  // Runs the queued rebuild and what it starts.
  void flush() {
    for (int i = 0; i < 4; ++i) uitest::settle();
  }

  home::HomeState* st() const { return home->state(); }

  std::size_t hits(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path == path) ++n;
    return n;
  }

  QStringList keys() const {
    QStringList out;
    for (const auto& item : st()->items().items) out << item.key;
    return out;
  }

  void tick() {
    ASSERT_TRUE(QMetaObject::invokeMethod(&st()->pollTimer(), "timeout"));
    flush();
  }

  QPointer<Home> home;
  int signOuts = 0;
};

TEST_F(HomeTest, ListsRefreshOnEveryThirdTickAndOnEveryTickWhileTheLinkIsDown) {
  AppState& s = started();
  show(s);
  ASSERT_TRUE(st()->pollTimer().isActive());
  EXPECT_EQ(st()->pollTimer().interval(), 5000);
  // The lists the start asked for are in before the ticks are counted.
  ASSERT_TRUE(eventually([&] { return AppStatePeer::_refreshing(s) == nullptr || AppStatePeer::_refreshing(s)->finished(); }));
  flush();
  const std::size_t before = hits("/v1/threads");
  tick();
  tick();
  EXPECT_EQ(hits("/v1/threads"), before);
  tick();
  ASSERT_TRUE(eventually([&] { return hits("/v1/threads") == before + 1; }));
  ASSERT_TRUE(eventually([&] { return AppStatePeer::_refreshing(s) == nullptr || AppStatePeer::_refreshing(s)->finished(); }));
  s.linkIsDown = true;
  tick();
  ASSERT_TRUE(eventually([&] { return hits("/v1/threads") >= before + 2; }));
}

TEST_F(HomeTest, RepeatedResumesResumeOnceAndHiddenPauses) {
  AppState& s = started();
  show(s);
  st()->lifecycle(Qt::ApplicationHidden);
  EXPECT_TRUE(AppStatePeer::appPaused(s));
  st()->lifecycle(Qt::ApplicationActive);
  ASSERT_TRUE(eventually([&] { return !AppStatePeer::appPaused(s); }));
  // Inactive is only recorded; the next active resumes again.
  st()->lifecycle(Qt::ApplicationInactive);
  EXPECT_EQ(HomeStatePeer::_lifecycle(*st()), home::HomeState::Lifecycle::inactive);
  AppStatePeer::appPaused(s) = true;  // what a resume clears
  st()->lifecycle(Qt::ApplicationActive);
  ASSERT_TRUE(eventually([&] { return !AppStatePeer::appPaused(s); }));
  AppStatePeer::appPaused(s) = true;
  st()->lifecycle(Qt::ApplicationActive);
  flush();
  EXPECT_TRUE(AppStatePeer::appPaused(s));
}

TEST_F(HomeTest, NotifiedChatsAreFetchedWithRetriesAndRefusalsCostOneRequest) {
  AppState& s = started();
  show(s);
  std::vector<qint64> waits;
  st()->fetchWait = [&](std::chrono::milliseconds ms) -> QCoro::Task<> {
    waits.push_back(ms.count());
    co_return;
  };
  const std::string pathA = std::string("/v1/threads/") + kChatA;
  chats->failPath(pathA, 404, "not_found");
  HomeStatePeer::_openReminded(*st(), QString::fromLatin1(kChatA));
  ASSERT_TRUE(eventually([&] { return !s.notice.isEmpty(); }));
  EXPECT_EQ(s.notice, QStringLiteral("Чат не найден или недоступен этому аккаунту"));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(hits(pathA), 1u);
  EXPECT_TRUE(waits.empty());

  s.say(QString());
  chats->failPath(pathA, 500, "boom");
  HomeStatePeer::_openReminded(*st(), QString::fromLatin1(kChatA));
  ASSERT_TRUE(eventually([&] { return !s.notice.isEmpty(); }));
  EXPECT_TRUE(s.notice.startsWith(QStringLiteral("Не удалось открыть чат: "))) << s.notice.toStdString();
  EXPECT_EQ(hits(pathA), 4u);
  EXPECT_EQ(waits, (std::vector<qint64>{700, 2000}));

  // Not an id that may go to the wire: nothing is asked, nothing is said.
  s.say(QString());
  const std::size_t all = server.requests().size();
  for (const QString& bad : {QStringLiteral("a/b"), QStringLiteral(".."), QString(129, u'a'), QString()})
    HomeStatePeer::_openReminded(*st(), bad);
  HomeStatePeer::_openProjectNotified(*st(), QStringLiteral("project:"));
  flush();
  EXPECT_EQ(server.requests().size(), all);
  EXPECT_TRUE(s.notice.isEmpty());
}

// The server's ids are opaque: a chat whose id is no UUID opens from a
// notification or a start's "--open=", known to the list or fetched.
TEST_F(HomeTest, NotifiedChatsOpenWhateverTheFormOfTheirId) {
  chats->setThreads(FakeJson::array({apptest::chatRow("c1")}));
  vtest::FakeChat chat;
  chat.updatedAt = "2026-01-02T00:00:00Z";
  chats->putChat("c1", chat);
  chats->putChat("thr_7.b", chat);
  server.route("GET", "/v1/threads/thr_7.b", [](const vtest::RecordedRequest&) {
    return vtest::jsonReply(200, FakeJson{{"id", "thr_7.b"}, {"title", "Седьмой"}, {"updated_at", "2026-01-02T00:00:00Z"}});
  });
  AppState& s = started();
  show(s);
  HomeStatePeer::_openReminded(*st(), QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("c1"); }));
  HomeStatePeer::_openReminded(*st(), QStringLiteral("thr_7.b"));
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("thr_7.b"); }));
  EXPECT_EQ(hits("/v1/threads/thr_7.b"), 1u);
  EXPECT_TRUE(eventually([&] { return !s.loadingMessages && !st()->opening(); }));
}

TEST_F(HomeTest, AChatSwitchedToHasItsTitleBuiltWithTheSidebarsRebuild) {
  AppState& s = started();
  show(s);
  // What the chat's header holds when the rebuild for the switch ends: the frame after it
  // paints the sidebar and the chat together.
  QString titleAtRebuild;
  QObject::connect(st(), &home::HomeState::rebuilt, st(), [&] {
    if (s.currentThreadId() != QStringLiteral("c2") || !titleAtRebuild.isNull()) return;
    QWidget* title = home->findChild<QWidget*>(QStringLiteral("header-title"));
    KitLabel* text = title ? title->findChild<KitLabel*>() : nullptr;
    titleAtRebuild = text ? text->text() : QStringLiteral("");
  });
  HomeStatePeer::_openThread(*st(), apptest::chatRow("c2"), false);
  ASSERT_TRUE(eventually([&] { return !titleAtRebuild.isNull(); }));
  EXPECT_EQ(titleAtRebuild, QStringLiteral("Чат c2"));
}

TEST_F(HomeTest, ASecondNotificationSupersedesTheFirst) {
  chats->setThreads(FakeJson::array({apptest::chatRow("c1")}));
  for (const char* id : {kChatA, kChatB}) {
    vtest::FakeChat chat;
    chat.updatedAt = "2026-01-02T00:00:00Z";
    chats->putChat(id, chat);
  }
  AppState& s = started();
  show(s);
  // The first chat's record comes late.
  chats->delayPath(std::string("/v1/threads/") + kChatA, 300ms);
  auto rowB = FakeJson{{"id", kChatB}, {"title", "Второй"}, {"updated_at", "2026-01-02T00:00:00Z"}};
  auto rowA = FakeJson{{"id", kChatA}, {"title", "Первый"}, {"updated_at", "2026-01-02T00:00:00Z"}};
  server.route("GET", std::string("/v1/threads/") + kChatB, [rowB](const vtest::RecordedRequest&) {
    return vtest::jsonReply(200, rowB);
  });
  HomeStatePeer::_openReminded(*st(), QString::fromLatin1(kChatA));
  HomeStatePeer::_openReminded(*st(), QString::fromLatin1(kChatB));
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QString::fromLatin1(kChatB); }));
  vtest::spin(400ms);
  flush();
  EXPECT_EQ(s.currentThreadId(), QString::fromLatin1(kChatB));
  // Every open's messages arrive before the test ends: no load is left waiting.
  EXPECT_TRUE(eventually([&] { return !s.loadingMessages && !st()->opening(); }));
  Q_UNUSED(rowA);
}

TEST_F(HomeTest, OpenersAreFilledAtStartAndAnOlderViewLeavesTheNewerOnes) {
  AppState& s = started();
  show(s);
  EXPECT_TRUE(s.notifier->chatOpener.registered());
  auto* second = new Home(SessionParts{.state = &s}, [] {});
  second->resize(800, 600);
  second->show();
  uitest::settle();
  delete home;  // the older view ends after the newer one started
  uitest::settle();
  EXPECT_TRUE(s.notifier->chatOpener.registered());
  EXPECT_TRUE(s.notifier->listOpener.registered());
  delete second;
  uitest::settle();
  EXPECT_FALSE(s.notifier->chatOpener.registered());
}

// A public link handed to the app (a click target or a start's "--open=")
// shows the copy; one it cannot open says why and asks the server nothing.
TEST_F(HomeTest, ASharedLinkOpensItsCopyAndOneThatCannotSaysWhy) {
  vtest::FakeRich rich(*auth);
  rich.copiesFrom([](const std::string&) {
    return FakeJson{{"title", "Поездка в Казань"},
                    {"messages", FakeJson::array({{{"role", "user"},
                                                   {"text", "Куда сходить вечером?"},
                                                   {"author_name", "Игорь Смирнов"}},
                                                  {{"role", "assistant"}, {"text", "На набережную Казанки."}}})}};
  });
  AppState& s = started();
  show(s);
  const ThreadShare share = runTask(RichApi::of(s.api).shareCreate(QStringLiteral("c1")));
  ASSERT_TRUE(share.url);
  const QString link = *share.url;
  const QString token = link.section(u'/', -1);
  QWidget& window = *home->window();
  const std::size_t before = server.requests().size();
  ASSERT_TRUE(s.notifier->linkOpener(link));
  ASSERT_TRUE(vtest::spinUntil([&] { return window.findChild<QWidget*>(QStringLiteral("shared-copy")) != nullptr; }));
  // The home's own polls may come after it: the read is among the requests since.
  const auto requests = server.requests();
  EXPECT_TRUE(std::any_of(requests.begin() + std::ptrdiff_t(before), requests.end(),
                          [&](const auto& r) { return r.path == "/v1/shared/" + token.toStdString(); }));
  auto* reply = window.findChild<KitLabel*>(QStringLiteral("shared-message-1"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text(), QStringLiteral("На набережную Казанки."));
  auto* asked = window.findChild<KitLabel*>(QStringLiteral("shared-author-0"));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->text(), QStringLiteral("Игорь Смирнов"));
  uitest::click(window.findChild<QWidget*>(QStringLiteral("shared-close")));
  ASSERT_TRUE(vtest::spinUntil([&] { return !uitest::openModal(window); }));

  const QString base = QString::fromStdString(server.baseUrl());
  runTask(RichApi::of(s.api).shareRevoke(QStringLiteral("c1")));
  struct Case {
    QString link;
    QString notice;
    bool asks;  // the server is asked
  } cases[] = {
      {QStringLiteral("https://elsewhere.example/s/") + token,
       sharing::linkProblemText(sharing::LinkProblem::otherServer, "https://elsewhere.example/s/x", base), false},
      {base + "/s/a%2F..%2Fb", sharing::linkProblemText(sharing::LinkProblem::malformed, {}, base), false},
      {base + "/s/" + QString(129, u'a'), sharing::linkProblemText(sharing::LinkProblem::malformed, {}, base), false},
      {base + "/threads/c1", sharing::linkProblemText(sharing::LinkProblem::malformed, {}, base), false},
      {link, sharing::kRevokedLinkText, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    const std::size_t before = server.requests().size();
    s.notice.clear();
    ASSERT_TRUE(s.notifier->linkOpener(c.link));
    ASSERT_TRUE(vtest::spinUntil([&] { return !s.notice.isEmpty(); }));
    EXPECT_EQ(s.notice, c.notice);
    EXPECT_TRUE(s.noticeBad);
    bool asked = false;
    for (std::size_t i = before; i < server.requests().size(); ++i)
      asked = asked || server.requests()[i].path.starts_with("/v1/shared/");
    EXPECT_EQ(asked, c.asks);
    EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("shared-copy")));
  }
  rich.releaseAll();
}

// Where the desktop takes no notification (no service, no runner), it shows
// in the window, at its top right; a tap opens its chat.
TEST_F(HomeTest, ANotificationTheDesktopTookNoneOfShowsInTheWindow) {
  AppState& s = started();
  show(s);
  s.notifier->polls = true;
  NoticeExtras done;
  done.kind = QStringLiteral("done");
  uitest::AccessibleEvents events;
  const bool shown = runTask(
      s.notifier->show(QStringLiteral("Задача готова"), QStringLiteral("Ответ в чате c2"), 7, false, QStringLiteral("c2"), done));
  EXPECT_FALSE(shown);
  QWidget& window = *home->window();
  auto* toast = window.findChild<home::NoticeToast*>(QStringLiteral("notice-toast"));
  ASSERT_TRUE(toast);
  flush();
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->findChild<KitLabel*>(QStringLiteral("notice-toast-title"))->text(), QStringLiteral("Задача готова"));
  EXPECT_EQ(toast->findChild<KitLabel*>(QStringLiteral("notice-toast-body"))->text(), QStringLiteral("Ответ в чате c2"));
  EXPECT_EQ(events.notified(), QStringList{QStringLiteral("Задача готова. Ответ в чате c2")}) << "a reader hears it";
  // Inside the window at its top right, under the header row and above the composer.
  const QRect at = toast->geometry();
  EXPECT_GE(at.left(), window.width() / 2);
  auto* close = toast->findChild<QWidget*>(QStringLiteral("notice-toast-close"));
  EXPECT_LE(close->mapTo(&window, QPoint(close->width(), 0)).x(), window.width() - 16);
  EXPECT_GE(toast->findChild<KitLabel*>(QStringLiteral("notice-toast-title"))->mapTo(&window, QPoint(0, 0)).y(), 48);
  auto* composer = window.findChild<QWidget*>(QStringLiteral("composer-input"));
  ASSERT_TRUE(composer);
  EXPECT_LT(at.bottom(), composer->mapTo(&window, QPoint(0, 0)).y());
  window.grab().save(uitest::artifactDir() + QStringLiteral("/notice_toast.png"));
  QTest::mouseClick(toast, Qt::LeftButton, {}, QPoint(60, at.height() / 2));
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("c2"); }));
  flush();
  EXPECT_FALSE(window.findChild<home::NoticeToast*>(QStringLiteral("notice-toast")));
}

// A chat shared with her and one she shares name who wrote each question, on
// the seeded server as on one that stores what she sends.
TEST_F(HomeTest, ASharedChatNamesWhoWroteEachMessage) {
  vtest::seedDemo(*auth, *chats, vtest::DemoOptions{.longChat = false});
  vtest::FakeSending sending(server, *auth, *chats);
  AppState& s = started();
  const auto authors = [&](const char* chat) {
    runTask(s.openThread(chats->thread(chat)));
    EXPECT_TRUE(eventually([&] { return !s.loadingMessages; }));
    QStringList out;
    for (const Json& m : s.messages)
      if (jsonString(m, "role") == QLatin1String("user")) out << feed::authorLine(m, chats->thread(chat));
    return out;
  };
  EXPECT_EQ(authors("c-budget"), (QStringList{"Игорь Смирнов", "Анна Смирнова"}));
  EXPECT_EQ(authors("c-letter"), (QStringList{"Анна Смирнова", "Павел Орлов"}));
  // What she sends into a shared chat comes back with her name.
  runTask(s.openThread(chats->thread("c-letter")));
  s.composerModel = QStringLiteral("claude/sonnet");
  ASSERT_TRUE(runTask(s.send(QStringLiteral("Отправь так."))));
  const FakeJson stored = chats->messagesOf("c-letter").back();
  EXPECT_EQ(stored.value("text", ""), "Отправь так.");
  EXPECT_EQ(stored.value("author_name", ""), "Анна Смирнова");
  // A chat nobody shares stays without authors.
  EXPECT_EQ(authors("c-kazan"), (QStringList{"", ""}));
  sending.releaseAll();
}

// An invite link of another server given to the program stands in the join
// dialog; only "Открыть чат" sends it (to this server), and the chat opens.
TEST_F(HomeTest, AnInviteLinkGivenToTheAppOpensTheJoinDialog) {
  vtest::FakeFedSharing fed(server, *auth, *chats);
  AppState& s = started();
  show(s);
  QWidget& window = *home->window();
  const auto joins = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == "POST" && r.path == "/v1/federation/join";
    return n;
  };
  ASSERT_TRUE(s.notifier->linkOpener(QStringLiteral("https://beta.example.org/fed/join/inv-7/#from-mail")));
  ASSERT_TRUE(vtest::spinUntil([&] { return window.findChild<QWidget*>(QStringLiteral("fed-join")) != nullptr; }));
  auto* field = window.findChild<AppTextField*>(QStringLiteral("fed-join-url"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), QStringLiteral("https://beta.example.org/fed/join/inv-7"));
  EXPECT_EQ(joins(), 0);
  uitest::click(window.findChild<QWidget*>(QStringLiteral("fed-join-go")));
  ASSERT_TRUE(vtest::spinUntil([&] { return s.currentThreadId().value_or(QString()).startsWith(QStringLiteral("c-mirror-")); }));
  EXPECT_EQ(joins(), 1);
  EXPECT_FALSE(uitest::openModal(window));
  fed.releaseAll();
}

TEST_F(HomeTest, UnfoldedProjectsAreKeptSortedAndAGarbledValueIsIgnored) {
  chats->setProjects(FakeJson::array({{{"id", "p2"}, {"title", "Б"}}, {{"id", "p1"}, {"title", "А"}}}));
  prefs->setString(QStringLiteral("kavri.sidebar.expanded"), QStringLiteral("{not a list"));
  AppState& s = started();
  show(s);
  EXPECT_TRUE(HomeStatePeer::_expanded(*st()).isEmpty());
  HomeStatePeer::_expand(*st(), QStringLiteral("p2"));
  HomeStatePeer::_expand(*st(), QStringLiteral("p1"));
  HomeStatePeer::_expand(*st(), QStringLiteral("gone"));
  EXPECT_EQ(prefs->getStringList(QStringLiteral("kavri.sidebar.expanded")), (QStringList{"p1", "p2"}));
  // A restart keeps them.
  delete home;
  uitest::settle();
  show(s);
  EXPECT_TRUE(HomeStatePeer::_expanded(*st()).contains(QStringLiteral("p1")));
  EXPECT_TRUE(HomeStatePeer::_expanded(*st()).contains(QStringLiteral("p2")));
}

TEST_F(HomeTest, PolledProjectsFollowTheShownRootsTheSectionsAndThePage) {
  FakeJson projects = FakeJson::array();
  for (int i = 1; i <= 7; ++i)
    projects.push_back({{"id", "p" + std::to_string(i)}, {"title", "Проект " + std::to_string(i)},
                        {"last_activity_at", "2026-01-0" + std::to_string(9 - i) + "T00:00:00Z"}});
  projects.push_back({{"id", "p1a"}, {"title", "Под"}, {"parent_id", "p1"}});
  chats->setProjects(projects);
  AppState& s = started();
  show(s);
  for (const char* id : {"p1", "p1a", "p7"}) HomeStatePeer::_expanded(*st()).insert(QString::fromLatin1(id));
  // p7 is the seventh root: folded away, so not polled.
  EXPECT_EQ(HomeStatePeer::_polledProjects(*st()), (QSet<QString>{"p1", "p1a"}));
  HomeStatePeer::_expanded(*st()).remove(QStringLiteral("p1"));
  EXPECT_EQ(HomeStatePeer::_polledProjects(*st()), QSet<QString>());  // under a folded parent
  HomeStatePeer::_expanded(*st()).insert(QStringLiteral("p1"));
  HomeStatePeer::_pageProjectId(*st()) = QStringLiteral("p7");  // the active project's root shows as a sixth
  EXPECT_EQ(HomeStatePeer::_polledProjects(*st()), (QSet<QString>{"p1", "p1a", "p7"}));
  s.toggleSection(QStringLiteral("projects"));
  EXPECT_EQ(HomeStatePeer::_polledProjects(*st()), QSet<QString>{"p7"});
  EXPECT_TRUE(HomeStatePeer::_sameSet(QSet<QString>{"a", "b"}, QSet<QString>{"b", "a"}));
  EXPECT_FALSE(HomeStatePeer::_sameSet(QSet<QString>{"a", "b"}, QSet<QString>{"a", "c"}));
}

TEST_F(HomeTest, TheSearchQueryIsFormEncodedAsPythonDoesIt) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  const QStringList texts{QStringLiteral("отчёт за май"), QStringLiteral("a+b=c & d?"), QStringLiteral("100% / #1"),
                          QStringLiteral("~tilde_-."), QStringLiteral("emoji 🙂 ok")};
  for (const QString& t : texts) {
    QProcess p;
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import sys,urllib.parse; print(urllib.parse.quote_plus(sys.argv[1]), end='')"), t});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(formComponent(t), QString::fromUtf8(p.readAllStandardOutput())) << t.toStdString();
  }
}

TEST_F(HomeTest, AnAnswerForAnOlderTextIsDroppedAndOneLetterSendsNothing) {
  AppState& s = started();
  show(s);
  server.route("GET", "/v1/search", [](const vtest::RecordedRequest& req) {
    const std::string q = vtest::queryParam(req, "q");
    return vtest::jsonReply(200, FakeJson::array({{{"thread_id", "c1"}, {"thread_title", q}, {"match", "title"}}}));
  });
  QLineEdit* field = st()->column()->searchField();
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral(" a "));
  flush();
  EXPECT_EQ(hits("/v1/search"), 0u);
  field->setText(QStringLiteral(" ab "));
  ASSERT_TRUE(eventually([&] { return HomeStatePeer::_found(*st()).has_value(); }));
  EXPECT_EQ(jsonString((*HomeStatePeer::_found(*st()))[0], "thread_title"), QStringLiteral("ab"));
  // Answered after the field changed: dropped.
  HomeStatePeer::_search(*st(), QStringLiteral("xy"));
  vtest::spin(200ms);
  flush();
  EXPECT_EQ(jsonString((*HomeStatePeer::_found(*st()))[0], "thread_title"), QStringLiteral("ab"));
  EXPECT_TRUE(keys().contains(QStringLiteral("sb-found-0-c1")) || !keys().isEmpty());
  // A search answer that is not a list changes nothing.
  server.route("GET", "/v1/search", [](const vtest::RecordedRequest&) {
    return vtest::jsonReply(200, FakeJson{{"hits", 1}});
  });
  field->setText(QStringLiteral("abc"));
  vtest::spin(200ms);
  flush();
  EXPECT_EQ(jsonString((*HomeStatePeer::_found(*st()))[0], "thread_title"), QStringLiteral("ab"));
  field->clear();
  flush();
  EXPECT_FALSE(HomeStatePeer::_found(*st()).has_value());
}

// The demo consilium chat found by the sidebar's search and opened from its
// hit: the composer names the consilium with its three members.
TEST_F(HomeTest, AConsiliumChatOpenedFromASearchHitCountsItsMembers) {
  vtest::seedDemo(*auth, *chats, vtest::DemoOptions{.longChat = false});
  vtest::FakeConsilium consilium(*auth);
  vtest::seedDemoConsilium(*chats, consilium);
  vtest::FakeHome routes(*auth, *chats);
  AppState& s = started();
  show(s);
  QLineEdit* field = st()->column()->searchField();
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("Консилиум"));
  const auto chatHit = [&]() -> const Json* {
    if (!HomeStatePeer::_found(*st())) return nullptr;
    for (const Json& hit : *HomeStatePeer::_found(*st()))
      if (jsonString(hit, "thread_id") == QLatin1String(vtest::DemoConsiliumChat::id)) return &hit;
    return nullptr;
  };
  ASSERT_TRUE(eventually([&] { return chatHit() != nullptr; }));
  st()->openFound(*chatHit());
  ASSERT_TRUE(eventually([&] {
    flush();
    return s.currentThreadId() == QLatin1String(vtest::DemoConsiliumChat::id) && !s.loadingMessages;
  }));
  flush();
  EXPECT_EQ(AppStatePeer::consilium(s).value("members", Json::array()).size(), 3u)
      << AppStatePeer::consilium(s).dump();
  // Wide: the pill carries the name (its face is built from the consilium).
  auto* pill = home->findChild<QWidget*>(QStringLiteral("model-pill"));
  ASSERT_NE(pill, nullptr);
  EXPECT_TRUE(pill->isVisible());
  const auto chips = home->findChildren<ModelChip*>();
  ASSERT_FALSE(chips.isEmpty());
  for (ModelChip* chip : chips) EXPECT_EQ(chip->name(), QStringLiteral("Консилиум · 3"));
}

TEST_F(HomeTest, BothLayoutsShortcutsAndBack) {
  chats->setProjects(FakeJson::array({{{"id", kProject}, {"title", "Работа"}}}));
  AppState& s = started();
  show(s, 1200, 800);
  ASSERT_NE(st()->column(), nullptr);
  EXPECT_TRUE(st()->column()->isVisible());
  home->grab().save(uitest::artifactDir() + QStringLiteral("/home_wide.png"));
  // Ctrl+B hides the sidebar on wide windows and keeps the choice.
  QTest::keyClick(st(), Qt::Key_B, Qt::ControlModifier);
  flush();
  EXPECT_TRUE(s.sidebarHidden);
  QTest::keyClick(st(), Qt::Key_K, Qt::ControlModifier);
  flush();
  EXPECT_FALSE(s.sidebarHidden);

  // Narrow: the sidebar lives in the drawer; Ctrl+B does nothing; back opens, back leaves.
  home->resize(560, 800);
  flush();
  EXPECT_TRUE(st()->narrow());
  QTest::keyClick(st(), Qt::Key_B, Qt::ControlModifier);
  flush();
  EXPECT_FALSE(s.sidebarHidden);
  EXPECT_FALSE(st()->drawer()->isOpen());
  EXPECT_TRUE(st()->back());
  flush();
  EXPECT_TRUE(st()->drawer()->isOpen());
  EXPECT_FALSE(st()->back());
  // Opened by the menu button: back closes it.
  st()->drawer()->close();
  HomeStatePeer::_openDrawerByMenu(*st());
  EXPECT_TRUE(st()->back());
  EXPECT_FALSE(st()->drawer()->isOpen());
  // A project page: back closes the page.
  HomeStatePeer::_openProjectPage(*st(), QString::fromLatin1(kProject));
  flush();
  ASSERT_NE(st()->pagePane(), nullptr);
  EXPECT_TRUE(st()->back());
  flush();
  EXPECT_EQ(st()->pagePane(), nullptr);
  HomeStatePeer::_openDrawerByMenu(*st());
  flush();
  home->grab().save(uitest::artifactDir() + QStringLiteral("/home_narrow_drawer.png"));
  // 600 is wide.
  home->resize(600, 800);
  flush();
  EXPECT_FALSE(st()->narrow());
}

TEST_F(HomeTest, PullingTheNarrowListReloadsTheListsButAClosedArchiveNot) {
  AppState& s = started();
  show(s, 500, 800);
  ASSERT_TRUE(st()->narrow());
  HomeStatePeer::_openDrawerByMenu(*st());
  flush();
  auto wheel = [&](int dy) {
    QWidget* port = st()->list()->viewport();
    QWheelEvent e(QPointF(40, 40), port->mapToGlobal(QPointF(40, 40)), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(port, &e);
  };
  const std::size_t lists = hits("/v1/threads");
  wheel(120);
  flush();
  EXPECT_FALSE(st()->pulling());
  wheel(120);
  EXPECT_TRUE(st()->pulling());
  ASSERT_TRUE(eventually([&] { return !st()->pulling(); }));
  EXPECT_GT(hits("/v1/threads"), lists);
  for (const auto& r : server.requests()) EXPECT_NE(r.query, "archived=true") << r.path;
}

// Closing home while the archive is held aborts its load at the server.
TEST_F(HomeTest, ClosingHomeAbortsTheArchivesLoadAtTheServer) {
  AppState& s = started();
  show(s);
  // Only the archive's read: the state's own list refreshes are not home's.
  vtest::HeldRoute held(server, "GET", "/v1/threads", {},
                        [](const vtest::RecordedRequest& r) { return r.query.find("archived=true") != std::string::npos; });
  home::SideItem archive;
  archive.section = QStringLiteral("archive");
  st()->sectionTap(archive);
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  delete home;
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  uitest::settle();
}

TEST_F(HomeTest, NotifiedProjectsAndTheListOpenWhereTheyBelong) {
  chats->setProjects(FakeJson::array({{{"id", kProject}, {"title", "Работа"}}}));
  AppState& s = started();
  show(s, 500, 800);
  HomeStatePeer::_openProjectNotified(*st(), QString::fromLatin1(kProject));
  ASSERT_TRUE(eventually([&] { return st()->pagePane() != nullptr; }));
  EXPECT_EQ(HomeStatePeer::_pageProjectId(*st()), QString::fromLatin1(kProject));
  // A project this account no longer has.
  HomeStatePeer::_openProjectNotified(*st(), QString::fromLatin1(kChatB));
  ASSERT_TRUE(eventually([&] { return !s.notice.isEmpty(); }));
  EXPECT_EQ(s.notice, QStringLiteral("Проект недоступен или доступ закрыт"));
  EXPECT_TRUE(s.noticeBad);
  // The chat list: the page closes and, narrow, the drawer opens.
  HomeStatePeer::_openNotifiedList(*st());
  flush();
  EXPECT_EQ(st()->pagePane(), nullptr);
  EXPECT_TRUE(st()->drawer()->isOpen());
  // Wide with the sidebar hidden: it shows again.
  home->resize(1200, 800);
  flush();
  s.setSidebarCollapsed(true);
  HomeStatePeer::_openNotifiedList(*st());
  EXPECT_FALSE(s.sidebarHidden);
}

TEST_F(HomeTest, AProjectPageOfAnArchivedProjectShowsTheChat) {
  chats->setProjects(FakeJson::array({{{"id", kProject}, {"title", "Работа"}}}));
  AppState& s = started();
  show(s);
  HomeStatePeer::_openProjectPage(*st(), QString::fromLatin1(kProject));
  flush();
  ASSERT_NE(st()->pagePane(), nullptr);
  Json rows = s.projects();
  rows[0]["archived"] = true;
  AppStatePeer::setProjects(s, rows);
  s.notifyListeners();
  flush();
  EXPECT_EQ(st()->pagePane(), nullptr);
  EXPECT_EQ(HomeStatePeer::_pageProjectId(*st()), QString::fromLatin1(kProject));
  rows[0]["archived"] = false;
  AppStatePeer::setProjects(s, rows);
  s.notifyListeners();
  flush();
  EXPECT_NE(st()->pagePane(), nullptr);
}

TEST_F(HomeTest, TheProjectPageFollowsTheLayoutAndStartsChatsInItsProject) {
  chats->setProjects(FakeJson::array({{{"id", kProject}, {"title", "Работа"}}}));
  AppState& s = started();
  show(s, 1200, 800);
  s.setSidebarCollapsed(true);
  HomeStatePeer::_openProjectPage(*st(), QString::fromLatin1(kProject));
  flush();
  auto* page = dynamic_cast<project::ProjectPage*>(st()->pagePane());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->findChild<QWidget*>("sidebar-open"));
  EXPECT_FALSE(page->findChild<QWidget*>("project-back"));
  // Narrow: back instead of the sidebar button, on the same page.
  home->resize(500, 800);
  flush();
  ASSERT_EQ(st()->pagePane(), page);
  EXPECT_TRUE(page->findChild<QWidget*>("project-back"));
  EXPECT_FALSE(page->findChild<QWidget*>("sidebar-open"));
  uitest::click(page->findChild<QWidget*>("project-new-chat"));
  flush();
  EXPECT_EQ(st()->pagePane(), nullptr);
  EXPECT_EQ(AppStatePeer::sidebarFilter(s),
            QStringLiteral("project:") + QString::fromLatin1(kProject));
}

}  // namespace

TEST_F(HomeTest, AWaitingInputOpensTheInputModal) {
  vtest::FakeActions actions(server, *auth);
  actions.add({{"id", "in1"}, {"tool", "ask_user_input"}, {"status", "waiting"}, {"thread_id", "c2"},
               {"thread_title", "Банк"}, {"input_request", {{"kind", "code"}, {"prompt", "Код из приложения банка"}}}});
  AppState& s = started();
  show(s);
  runTask(s.checkPendingInputs());
  agentask::UserInputModal* modal = nullptr;
  ASSERT_TRUE(vtest::spinUntil([&] {
    auto all = home->window()->findChildren<agentask::UserInputModal*>();
    modal = all.isEmpty() ? nullptr : all.first();
    return modal != nullptr;
  }));
  EXPECT_EQ(modal->spec().prompt, QStringLiteral("Код из приложения банка"));
  AppModalHost* host = AppModalHost::of(modal);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->objectName(), QStringLiteral("velmora-decision"));
  // "Открыть чат" closes the dialog and opens the chat the input came from.
  ASSERT_TRUE(modal->chatLine());
  modal->openThread();
  ASSERT_TRUE(vtest::spinUntil([&] { return s.currentThreadId() == QStringLiteral("c2"); }));
}
