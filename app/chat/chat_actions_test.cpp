#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "net/entry_route.h"
#include "platform/hand_out.h"
#include "chat/chat_menu_test_fixture.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/lucide.h"
#include "chat_state_peer.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeChatActions;
using vtest::FakeJson;
using vtest::runTask;

class ChatActionsTest : public chattest::ChatMenuTest {
 protected:
  void SetUp() override {
    ChatMenuTest::SetUp();
    desktop.openExternal = [this](const QUrl& url) {
      opened << url.toString();
      return true;
    };
  }
  // Opens the rename dialog of the open chat; gives its field.
  AppTextField* rename(AppState& s) {
    settle();  // the dialog before goes first
    done = false;
    run(ChatStatePeer::_renameChatDialog(*screen, screen, s.currentThread), &done);
    AppTextField* field = nullptr;
    eventually([&] { return (field = window.findChild<AppTextField*>("chat-rename-field")) != nullptr; });
    settle();
    return field;
  }

  QStringList opened;
  bool done = false;
};

TEST_F(ChatActionsTest, RenameSavesTheTrimmedTextAndIgnoresABlankOne) {
  chats->updateThread("c1", [](FakeJson& row) { row["title"] = "Первая строка\nвторая"; });
  AppState& s = started();
  show(s);
  open(s, "c1");
  server.clearRequests();

  AppTextField* field = rename(s);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Первая строка вторая");  // one line
  EXPECT_EQ(field->lineEdit()->selectedText(), field->text());
  savePng("chat_rename_dialog");
  field->lineEdit()->setText("   ");
  ASSERT_TRUE(press("Сохранить"));
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_TRUE(requestsTo("PATCH", "/v1/threads/").empty());
  EXPECT_TRUE(s.notice.isEmpty());

  field = rename(s);
  ASSERT_NE(field, nullptr);
  field->lineEdit()->setText("  Отпуск 2026 ");
  QTest::keyClick(field->lineEdit(), Qt::Key_Return);  // Enter saves
  ASSERT_TRUE(eventually([&] { return done; }));
  const auto patches = requestsTo("PATCH", "/v1/threads/c1");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(FakeJson::parse(patches[0].body), (FakeJson{{"title", "Отпуск 2026"}}));
  EXPECT_EQ(s.notice, "Чат переименован");

  // Cancel and dismiss do nothing.
  for (bool dismiss : {false, true}) {
    field = rename(s);
    ASSERT_NE(field, nullptr);
    field->lineEdit()->setText("Другое");
    if (dismiss)
      host()->dismiss();
    else
      ASSERT_TRUE(press("Отмена"));
    ASSERT_TRUE(eventually([&] { return done; }));
  }
  EXPECT_EQ(requestsTo("PATCH", "/v1/threads/c1").size(), 1u);
}

TEST_F(ChatActionsTest, RenameByMeaningRunsTheAutomaticTitle) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  server.clearRequests();
  AppTextField* field = rename(s);
  ASSERT_NE(field, nullptr);
  field->lineEdit()->setText("Набранное");
  ASSERT_TRUE(press("По сути (ИИ)"));
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_TRUE(requestsTo("PATCH", "/v1/threads/").empty());
  const auto posts = requestsTo("POST", "/v1/threads/c1/auto-title");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0].body.empty());
  EXPECT_EQ(jsonString(s.currentThread, "title"), "Подобранное название");
  EXPECT_EQ(s.notice, "Название чата обновлено");
  EXPECT_EQ(jsonString(*jsonRowWithId(s.threads(), "c1"), "title"), "Подобранное название");
}

TEST_F(ChatActionsTest, AutomaticTitleCases) {
  AppState& s = started();
  show(s);
  open(s, "c1");

  // A chat the server does not know yet.
  Json local = s.currentThread;
  local["local"] = true;
  runTask(ChatStatePeer::_autoTitle(*screen, local));
  EXPECT_EQ(s.notice, "Сначала отправьте сообщение — потом можно подобрать название");
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(requestsTo("POST", "/v1/threads/c1/auto-title").empty());

  // No id: nothing.
  s.clearNotice();
  runTask(ChatStatePeer::_autoTitle(*screen, Json{{"id", 5}}));
  EXPECT_TRUE(s.notice.isEmpty());

  // An answer that is not a map changes nothing but the lists.
  actions->setBody(FakeChatActions::kAutoTitle, FakeJson::array({1}));
  runTask(ChatStatePeer::_autoTitle(*screen, s.currentThread));
  EXPECT_EQ(jsonString(s.currentThread, "title"), "Чат c1");
  EXPECT_EQ(s.notice, "Название чата обновлено");
  actions->setBody(FakeChatActions::kAutoTitle, nullptr);

  actions->failRoute(FakeChatActions::kAutoTitle, 500, "boom", 1);
  runTask(ChatStatePeer::_autoTitle(*screen, s.currentThread));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(s.notice.startsWith("Не получилось. ")) << s.notice.toStdString();
}

TEST_F(ChatActionsTest, AutomaticTitleOfAChatSwitchedAwayFromLeavesTheOpenOne) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  const Json first = s.currentThread;
  actions->holdNext(FakeChatActions::kAutoTitle);
  run(ChatStatePeer::_autoTitle(*screen, first), &done);
  ASSERT_TRUE(eventually([&] { return actions->held(FakeChatActions::kAutoTitle) == 1; }));
  open(s, "c2");
  actions->release(FakeChatActions::kAutoTitle);
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(s.currentThreadId(), "c2");
  EXPECT_EQ(jsonString(s.currentThread, "title"), "Чат c2");
  EXPECT_EQ(jsonString(*jsonRowWithId(s.threads(), "c1"), "title"), "Подобранное название");
}

TEST_F(ChatActionsTest, ProjectSheetChecksTheChosenOneAndLeavesArchivedOut) {
  chats->setProjects(FakeJson::array({
      {{"id", "p1"}, {"title", "Работа"}, {"icon", "🚀"}},
      {{"id", "p2"}, {"title", "Старое"}, {"archived", true}},
      {{"id", "p3"}, {"title", "Очень длинное название проекта, которое не помещается в одну строку сразу"}},
  }));
  AppState& s = started();
  show(s);
  run(ChatStatePeer::_chooseProject(*screen), &done);
  ASSERT_TRUE(eventually([&] { return window.findChild<AppGroup*>() != nullptr; }));
  settle();
  // The rows that carry the check mark.
  const auto checked = [&] {
    QStringList rows;
    for (QWidget* mark : window.findChildren<QWidget*>("chat-project-check"))
      for (QWidget* w = mark; w; w = w->parentWidget())
        if (w->objectName().startsWith("chat-project-") && w != mark) {
          rows << w->objectName();
          break;
        }
    return rows;
  };
  EXPECT_NE(window.findChild<QWidget*>("chat-project-none"), nullptr);
  EXPECT_NE(window.findChild<QWidget*>("chat-project-p1"), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>("chat-project-p2"), nullptr);
  EXPECT_EQ(window.findChild<AppGroup*>()->rows().size(), 3);
  EXPECT_EQ(chattest::lines(checked()), "chat-project-none");
  savePng("chat_project_sheet");
  QWidget* p1 = window.findChild<QWidget*>("chat-project-p1");
  QTest::mouseClick(p1, Qt::LeftButton, {}, p1->rect().center());
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(s.projectId(), "p1");
  EXPECT_EQ(s.currentThreadId(), std::nullopt);

  // Now the project carries the check; "Без проекта" goes back to none.
  settle();
  done = false;
  run(ChatStatePeer::_chooseProject(*screen), &done);
  ASSERT_TRUE(eventually([&] { return window.findChild<QWidget*>("chat-project-p1") != nullptr; }));
  EXPECT_EQ(chattest::lines(checked()), "chat-project-p1");
  QWidget* none = window.findChild<QWidget*>("chat-project-none");
  QTest::mouseClick(none, Qt::LeftButton, {}, none->rect().center());
  ASSERT_TRUE(eventually([&] { return done; }));
  EXPECT_EQ(s.projectId(), std::nullopt);
}

TEST_F(ChatActionsTest, NotifyModeSendsOnlyAChange) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  server.clearRequests();
  ASSERT_EQ(s.threadNotifyMode(&s.currentThread), "silent");
  for (const char* label : {"Без звука", "Со звуком"}) {
    done = false;
    run(ChatStatePeer::_pickNotifyMode(*screen, anchor, s.currentThread), &done);
    MacMenuPopover* menu = shownMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(pick(menu, label));
    ASSERT_TRUE(eventually([&] { return done; }));
    settle();
  }
  const auto patches = requestsTo("PATCH", "/v1/threads/c1");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(FakeJson::parse(patches[0].body).value("notify_mode", ""), "sound");
}

TEST_F(ChatActionsTest, MarkUnreadLeavesForTheListOnlyInTheMainWindow) {
  for (bool guest : {false, true}) {
    SCOPED_TRACE(guest ? "guest" : "main");
    int menus = 0;
    AppState& s = started(guest);
    show(s, Chat{.onMenu = [&] { ++menus; }});
    open(s, "c1");
    server.clearRequests();
    runTask(ChatStatePeer::_markUnread(*screen, s.currentThread));
    EXPECT_EQ(requestsTo("POST", "/v1/threads/c1/unread").size(), 1u);
    EXPECT_EQ(s.currentThreadId(), guest ? std::optional<QString>("c1") : std::nullopt);
    EXPECT_EQ(menus, guest ? 0 : 1);
    delete screen;
    delete window.layout();
    delete anchor;
    settle();
  }
}

TEST_F(ChatActionsTest, OpeningInTelegram) {
  struct Case {
    const char* name;
    FakeJson body;  // null: the route's own answer
    bool opens;
    int status = 200;
    QString notice;
    QStringList urls;
    QString clipboard{};
  };
  const Case cases[] = {
      {"opened", nullptr, true, 200, "", {"https://t.me/c/velmora/c1"}},
      {"the browser did not open", nullptr, false, 200, "Не открылось — ссылка скопирована",
       {"https://t.me/c/velmora/c1"}, "https://t.me/c/velmora/c1"},
      {"no url", FakeJson::object(), true, 200, "Telegram не подключён", {}},
      {"empty url", {{"url", ""}}, true, 200, "Telegram не подключён", {}},
      {"url not a text", {{"url", 5}}, true, 200, "Telegram не подключён", {}},
      {"not a map", FakeJson::array({"https://t.me/x"}), true, 200, "Telegram не подключён", {}},
      {"call failed", nullptr, true, 500, "Не получилось открыть Telegram. ", {}},
  };
  AppState& s = started();
  show(s);
  open(s, "c1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList urls;
    screen->telegramOpenUrl = [&](const QString& url) {
      urls << url;
      return c.opens;
    };
    QGuiApplication::clipboard()->setText("прежнее");
    actions->setBody(FakeChatActions::kTopic, c.body);
    if (c.status != 200) actions->failRoute(FakeChatActions::kTopic, c.status, "down", 1);
    s.clearNotice();
    server.clearRequests();
    runTask(ChatStatePeer::_openInTelegram(*screen));
    ASSERT_EQ(requestsTo("GET", "/v1/telegram/topic/").size(), 1u);
    EXPECT_EQ(requestsTo("GET", "/v1/telegram/topic/")[0].query, "create=1");
    EXPECT_EQ(chattest::lines(urls), chattest::lines(c.urls));
    if (c.notice.isEmpty()) {
      EXPECT_TRUE(s.notice.isEmpty());
    } else {
      EXPECT_TRUE(s.notice.startsWith(c.notice)) << s.notice.toStdString();
      EXPECT_TRUE(s.noticeBad);
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard.isEmpty() ? "прежнее" : c.clipboard);
  }
  // Without an open chat nothing is asked.
  s.newChat();
  server.clearRequests();
  runTask(ChatStatePeer::_openInTelegram(*screen));
  EXPECT_TRUE(requestsTo("GET", "/v1/telegram").empty());
}

TEST_F(ChatActionsTest, GoogleReconnectOpensTheSignInAndReloadsFourTimes) {
  struct Case {
    const char* fix;
    std::string path;
  };
  const Case cases[] = {{"calendar", "/v1/integrations/calendar/connect"},
                        {"gmail", "/v1/integrations/gmail/connect"},
                        {"", "/v1/google/connect"},
                        {"drive", "/v1/google/connect"}};
  AppState& s = started();
  show(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fix);
    assistant->fix = c.fix;
    assistant->reloads = 0;
    opened.clear();
    server.clearRequests();
    std::vector<qint64> waits;
    screen->googleWait = [&](std::chrono::milliseconds length) -> QCoro::Task<> {
      waits.push_back(length.count());
      EXPECT_EQ(assistant->reloads, int(waits.size()) - 1);  // one reload after each wait
      co_return;
    };
    runTask(ChatStatePeer::_reconnectGoogle(*screen));
    const auto posts = requestsTo("POST", "/v1/");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, c.path);
    EXPECT_TRUE(posts[0].body.empty());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(waits, (std::vector<qint64>{20000, 40000, 60000, 120000}));
    EXPECT_EQ(assistant->reloads, 4);
  }
}

TEST_F(ChatActionsTest, GoogleReconnectStopsWhenTheScreenGoesAndReportsFailures) {
  AppState& s = started();
  show(s);
  int waits = 0;
  screen->googleWait = [&](std::chrono::milliseconds) -> QCoro::Task<> {
    if (++waits == 2) delete screen;
    co_return;
  };
  runTask(ChatStatePeer::_reconnectGoogle(*screen));
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(assistant->reloads, 1);

  delete window.layout();
  delete anchor;
  show(s);
  screen->googleWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
  for (bool notAMap : {true, false}) {
    assistant->reloads = 0;
    if (notAMap)
      actions->setBody(FakeChatActions::kGoogle, "https://accounts.google.test");
    else
      actions->failRoute(FakeChatActions::kGoogle, 500, "boom", 1);
    s.clearNotice();
    runTask(ChatStatePeer::_reconnectGoogle(*screen));
    EXPECT_TRUE(s.noticeBad);
    EXPECT_TRUE(s.notice.startsWith("Не вышло открыть вход Google. ")) << s.notice.toStdString();
    EXPECT_EQ(assistant->reloads, 0);
    actions->setBody(FakeChatActions::kGoogle, nullptr);
  }
}

TEST_F(ChatActionsTest, OpeningATaskChat) {
  chats->putChat("c9", vtest::FakeChat{});  // on the server, not in the loaded list
  AppState& s = started();
  show(s);
  // Not loaded: a bare record of the id and the task's title.
  ChatStatePeer::_openTaskChat(*screen, Json{{"thread_id", "c9"}, {"title", "Купить билеты"}});
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == "c9"; }));
  EXPECT_EQ(jsonString(s.currentThread, "title"), "Купить билеты");
  // Loaded: the row itself.
  ChatStatePeer::_openTaskChat(*screen, Json{{"thread_id", "c2"}, {"title", "другое"}});
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == "c2"; }));
  EXPECT_EQ(jsonString(s.currentThread, "title"), "Чат c2");
  // Without a chat id: nothing.
  ChatStatePeer::_openTaskChat(*screen, Json{{"thread_id", 3}, {"title", "x"}});
  ChatStatePeer::_openTaskChat(*screen, Json::array());
  vtest::spin(20ms);
  EXPECT_EQ(s.currentThreadId(), "c2");
  // A load or read mark left in flight at the end would leak its frame with
  // the transport.
  const auto* client = dynamic_cast<const net::RoutedClient*>(api->client.get());
  ASSERT_TRUE(client);
  EXPECT_TRUE(eventually([&] {
    return s.readRevisions.value(QStringLiteral("c2")) > 0 && !s.loadingMessages && client->activeRequests() == 0;
  }));
}

}  // namespace
