// The main window from the keyboard: the sidebar's rows and search results,
// switching chats, and where the focus lands.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <cstdio>

#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "fake_changes.h"
#include "fake_reply.h"
#include "home_state_peer.h"
#include "home/home.h"
#include "home/sidebar_column.h"
#include "home/sidebar_list.h"
#include "state/app_state_test_fixture.h"
#include "chat/chat_test_hooks.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "chat_state_peer.h"

namespace {

using vtest::FakeJson;
using vtest::runTask;

class HomeKeys : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    chattest::fillChatScreenParts(*wiring);
    AppTheme::install(kavriTheme(Brightness::light));
    chats->setThreads(FakeJson::array({apptest::chatRow("c1", "2026-01-03T00:00:00Z"),
                                       apptest::chatRow("c2", "2026-01-02T00:00:00Z"),
                                       apptest::chatRow("c3", "2026-01-01T00:00:00Z")}));
    for (const char* id : {"c1", "c2", "c3"}) {
      vtest::FakeChat chat;
      chat.messages.push_back({{"id", std::string(id) + "-m1"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
      chat.messages.push_back(
          {{"id", std::string(id) + "-m2"}, {"seq", 2}, {"role", "assistant"}, {"text", "Здравствуйте"}});
      chats->putChat(id, chat);
    }
  }
  void TearDown() override {
    if (home)
      if (AppModalHost* h = uitest::openModal(*home)) h->dismiss();
    flush();
    delete home;
    uitest::settle();
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
  }

  AppState& shown() {
    AppState& s = makeState();
    runTask(s.start());
    home = new Home(SessionParts{.state = &s}, [this] { ++signOuts; });
    AppMotion::setDisableAnimations(home, true);
    home->resize(1200, 800);
    home->show();
    QApplication::setActiveWindow(home);
    EXPECT_TRUE(QTest::qWaitForWindowActive(home));
    flush();
    return s;
  }
  void flush() {
    for (int i = 0; i < 4; ++i) uitest::settle();
  }
  home::HomeState* st() const { return home->state(); }
  home::SidebarList* list() const { return st()->list(); }
  QWidget* focus() const { return QApplication::focusWidget(); }
  bool inComposer() const {
    ChatState* chat = st()->chatPane();
    return chat && focus() && focus() == static_cast<QWidget*>(ChatStatePeer::_input(*chat));
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QWidget* f = focus();
    ASSERT_NE(f, nullptr);
    QTest::keyClick(f, k, mods);
    flush();
  }
  // The chats in the order the sidebar lists them.
  QStringList chatOrder() const {
    QStringList out;
    const auto& l = st()->items();
    for (const auto& item : l.items)
      if (item.kind == home::SideKind::chat && item.record >= 0) {
        const QString id = jsonString(l.records[std::size_t(item.record)], "id").value_or(QString());
        if (!out.contains(id)) out << id;
      }
    return out;
  }
  // The chat of the row in focus in the list, empty for other rows.
  QString focusedChat() const {
    const auto& l = st()->items();
    const int i = l.indexOf(list()->focusKey());
    if (i < 0 || l.items[std::size_t(i)].kind != home::SideKind::chat) return {};
    return jsonString(l.records[std::size_t(l.items[std::size_t(i)].record)], "id").value_or(QString());
  }
  bool onChat() const { return !focusedChat().isEmpty(); }
  // F2 on the row in focus opens the rename dialog, Delete the question; neither deletes.
  void renameAndDeleteAsk(const QString& chatId) {
    key(Qt::Key_F2);
    AppModalHost* rename = nullptr;
    ASSERT_TRUE(eventually([&] { return (rename = uitest::openModal(*home)) != nullptr; }));
    auto* dialog = rename->findChild<AppDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Название чата"));
    rename->dismiss();
    flush();
    ASSERT_TRUE(eventually([&] { return uitest::openModal(*home) == nullptr; }));

    list()->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Delete);
    AppModalHost* ask = nullptr;
    ASSERT_TRUE(eventually([&] { return (ask = uitest::openModal(*home)) != nullptr; }));
    dialog = ask->findChild<AppDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Удалить «Чат ") + chatId + QStringLiteral("» навсегда?"));
    ask->dismiss();
    flush();
    for (const auto& r : server.requests()) EXPECT_NE(r.method, "DELETE") << r.path;
  }

  QPointer<Home> home;
  int signOuts = 0;
};

TEST_F(HomeKeys, AfterSignInTheComposerTypesAndTabReachesTheRowsWhichArrowsAndEnterOpen) {
  AppState& s = shown();
  ASSERT_TRUE(eventually([&] { return inComposer(); }));

  // From the search field, Tab reaches the list on a visible row.
  st()->column()->searchField()->setFocus(Qt::ShortcutFocusReason);
  for (int i = 0; i < 12 && !list()->hasFocus(); ++i) key(Qt::Key_Tab);
  ASSERT_TRUE(list()->hasFocus());
  ASSERT_FALSE(list()->focusKey().isEmpty());
  EXPECT_FALSE(list()->rowRect(list()->focusKey()).isEmpty());

  // Down walks to a chat, Enter opens it and the composer takes the typing.
  for (int i = 0; i < 20 && !onChat(); ++i) key(Qt::Key_Down);
  ASSERT_TRUE(onChat());
  key(Qt::Key_Down);
  const QString id = focusedChat();
  ASSERT_EQ(id, chatOrder().value(1));
  key(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == id; }));
  EXPECT_TRUE(eventually([&] { return inComposer(); }));

  // Coming back by Tab lands on the open chat.
  st()->column()->searchField()->setFocus(Qt::ShortcutFocusReason);
  list()->setFocus(Qt::OtherFocusReason);
  st()->column()->searchField()->setFocus(Qt::ShortcutFocusReason);
  for (int i = 0; i < 12 && !list()->hasFocus(); ++i) key(Qt::Key_Tab);
  ASSERT_TRUE(list()->hasFocus());
  EXPECT_EQ(focusedChat(), id);
  // Up past the first row goes back to the search field.
  for (int i = 0; i < 30 && list()->hasFocus(); ++i) key(Qt::Key_Up);
  EXPECT_EQ(focus(), st()->column()->searchField());
}

TEST_F(HomeKeys, TheKeysLandOnAChatNotOnThePinnedHeader) {
  FakeJson pinned = apptest::chatRow("c2", "2026-01-02T00:00:00Z");
  pinned["pinned_at"] = "2026-01-02T00:00:00Z";
  chats->setThreads(FakeJson::array({apptest::chatRow("c1", "2026-01-03T00:00:00Z"), pinned,
                                     apptest::chatRow("c3", "2026-01-01T00:00:00Z")}));
  shown();
  ASSERT_TRUE(eventually([&] { return st()->items().indexOf(QStringLiteral("sb-sec-pinned")) >= 0; }));
  // No chat is open: Tab from the search field, and Down from it, each land
  // on the pinned chat under the header.
  for (const Qt::Key way : {Qt::Key_Tab, Qt::Key_Down}) {
    st()->column()->searchField()->setFocus(Qt::ShortcutFocusReason);
    for (int i = 0; i < 12 && !list()->hasFocus(); ++i) key(way);
    ASSERT_TRUE(list()->hasFocus()) << int(way);
    EXPECT_EQ(focusedChat(), QStringLiteral("c2")) << list()->focusKey().toStdString();
  }
  // The header is still a row of the arrows.
  key(Qt::Key_Up);
  EXPECT_EQ(list()->focusKey(), QStringLiteral("sb-sec-pinned"));
}

TEST_F(HomeKeys, AnArchivedChatComesBackFromTheNoticesUndo) {
  vtest::FakeChanges changes(server, *auth, *chats);
  AppState& s = shown();
  ASSERT_TRUE(eventually([&] { return chatOrder().contains(QStringLiteral("c2")); }));
  runTask(s.patchThread(*jsonRowWithId(s.threads(), QStringLiteral("c2")), Json{{"archived", true}},
                        QStringLiteral("Чат перенесён в архив")));
  flush();
  EXPECT_FALSE(chatOrder().contains(QStringLiteral("c2")));
  EXPECT_EQ(s.notice, QStringLiteral("Чат перенесён в архив"));
  auto* undo = home->findChild<AppButton*>(QStringLiteral("notice-undo-btn"));
  ASSERT_TRUE(undo && undo->isVisible());
  uitest::click(undo);
  ASSERT_TRUE(eventually([&] { return s.notice == QStringLiteral("Чат возвращён"); }));
  flush();
  EXPECT_TRUE(chatOrder().contains(QStringLiteral("c2")));
  EXPECT_FALSE(undo->isVisible());
  // A plain notice offers no undo.
  s.say(QStringLiteral("Чат закреплён"));
  flush();
  EXPECT_FALSE(undo->isVisible());
  changes.releaseAll();
}

TEST_F(HomeKeys, TheOpenedArchiveScrollsIntoView) {
  FakeJson rows = FakeJson::array();
  for (int i = 0; i < 40; ++i) {
    char day[32];
    std::snprintf(day, sizeof day, "2025-12-%02dT10:00:00Z", 1 + i % 28);
    rows.push_back(apptest::chatRow("r" + std::to_string(i), day));
  }
  FakeJson old = apptest::chatRow("old1", "2025-06-01T10:00:00Z");
  old["archived"] = true;
  rows.push_back(old);
  chats->setThreads(rows);
  shown();
  ASSERT_TRUE(eventually([&] { return st()->items().indexOf(QStringLiteral("sb-sec-archive")) >= 0; }));
  // End reaches the archive's header; Enter opens it, and it comes into view
  // with its chats.
  list()->setFocus(Qt::TabFocusReason);
  key(Qt::Key_End);
  ASSERT_EQ(list()->focusKey(), QStringLiteral("sb-sec-archive"));
  list()->verticalScrollBar()->setValue(0);
  key(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return st()->items().indexOf(QStringLiteral("sb-arch-chat-old1")) >= 0; }));
  flush();
  const QRect view = list()->viewport()->rect();
  EXPECT_TRUE(view.contains(list()->rowRect(QStringLiteral("sb-sec-archive")))) << list()->verticalScrollBar()->value();
  EXPECT_TRUE(view.contains(list()->rowRect(QStringLiteral("sb-arch-chat-old1"))));
}

// A sign-out forgets drafts and waiting messages: with one typed, it asks first.
TEST_F(HomeKeys, SigningOutWithATypedDraftAsksFirst) {
  AppState& s = shown();
  home->signOutNow();
  EXPECT_EQ(signOuts, 1);  // nothing unsent: no question
  EXPECT_EQ(uitest::openModal(*home), nullptr);

  runTask(s.openThread(*jsonRowWithId(s.threads(), QStringLiteral("c1"))));
  flush();
  ChatState* chat = st()->chatPane();
  ASSERT_NE(chat, nullptr);
  QWidget* input = ChatStatePeer::_input(*chat);
  input->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(input, QStringLiteral("draft"));
  flush();

  const auto ask = [&]() -> AppModalHost* {
    home->signOutNow();
    AppModalHost* h = nullptr;
    EXPECT_TRUE(eventually([&] { return (h = uitest::openModal(*home)) != nullptr; }));
    return h;
  };
  AppModalHost* modal = ask();
  ASSERT_NE(modal, nullptr);
  auto* dialog = modal->findChild<AppDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), QStringLiteral("Выйти из аккаунта?"));
  QStringList texts;
  for (auto* l : dialog->findChildren<KitLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("После выхода пропадёт то, что ещё не отправлено: черновик.")))
      << texts.join(QLatin1Char('|')).toStdString();
  auto press = [&](const char* name) {
    auto* b = modal->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    flush();
  };
  press("confirm-cancel");
  ASSERT_TRUE(eventually([&] { return uitest::openModal(*home) == nullptr; }));
  EXPECT_EQ(signOuts, 1);

  modal = ask();
  ASSERT_NE(modal, nullptr);
  press("confirm-ok");
  EXPECT_TRUE(eventually([&] { return signOuts == 2; }));
}

TEST_F(HomeKeys, TheChatOpenAtTheLastRunOpensAgain) {
  const QString key = QStringLiteral("kavri.last_chat.") + api->server + QStringLiteral(".anna");
  prefs->setString(key, QStringLiteral("c2"));
  AppState& s = shown();
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("c2"); }));
  runTask(s.openThread(*jsonRowWithId(s.threads(), QStringLiteral("c3"))));
  flush();
  EXPECT_EQ(prefs->getString(key), QStringLiteral("c3"));
  // The new-chat screen is what the next start shows.
  s.newChat();
  flush();
  EXPECT_FALSE(prefs->getString(key).has_value());

  // A kept chat that is gone leaves the start as it is. The first home's
  // requests end before the second starts.
  delete home;
  home = nullptr;
  flush();
  prefs->setString(key, QStringLiteral("gone"));
  AppState& again = shown();
  flush();
  EXPECT_FALSE(again.currentThreadId().has_value());
}

TEST_F(HomeKeys, EveryTabStopIsAVisibleControlInTheOrderTheWindowShowsThem) {
  AppState& s = shown();
  const Json first = s.threads()[0];
  HomeStatePeer::_openThread(*st(), first);
  ASSERT_TRUE(eventually([&] { return s.currentThreadId().has_value(); }));
  flush();
  QLineEdit* field = st()->column()->searchField();
  field->setFocus(Qt::ShortcutFocusReason);
  QStringList round;
  bool feedRing = false;
  for (int i = 0; i < 60; ++i) {
    key(Qt::Key_Tab);
    QWidget* f = focus();
    ASSERT_NE(f, nullptr);
    if (f == field) break;
    round << f->objectName();
    SCOPED_TRACE(QString::fromLatin1(f->metaObject()->className()).toStdString() + ":" + f->objectName().toStdString());
    // Shown, on screen and inside the window.
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(home->rect().intersects(QRect(f->mapTo(home, QPoint(0, 0)), f->size())));
    auto* area = qobject_cast<QAbstractScrollArea*>(f);
    EXPECT_FALSE((area ? area->viewport() : f)->visibleRegion().isEmpty());
    if (f->objectName() == QLatin1String("feed")) {
      auto* ring = f->findChild<QWidget*>(QStringLiteral("keyboard-focus-ring"), Qt::FindDirectChildrenOnly);
      feedRing = ring && ring->isVisible();
    }
  }
  const QString all = round.join(QLatin1Char(' '));
  SCOPED_TRACE(all.toStdString());
  EXPECT_FALSE(round.contains(QStringLiteral("home-state")));
  EXPECT_FALSE(round.contains(QStringLiteral("composer-scroll")));
  // The sidebar top to bottom, then the header left to right, the feed and the composer.
  const QStringList order{QStringLiteral("sidebar-tasks-summary"), QStringLiteral("sidebar-filter-unread"),
                          QStringLiteral("sidebar-list"),          QStringLiteral("settings-button"),
                          QStringLiteral("header-title"),          QStringLiteral("header-search"),
                          QStringLiteral("header-more"),           QStringLiteral("feed"),
                          QStringLiteral("composer-input")};
  int at = -1;
  for (const QString& name : order) {
    const int i = int(round.indexOf(name));
    EXPECT_GT(i, at) << name.toStdString();
    at = std::max(at, i);
  }
  EXPECT_TRUE(feedRing);
  // Back from the search field, the composer is a few steps away.
  int steps = 0;
  while (steps < 10 && !inComposer()) {
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ++steps;
  }
  EXPECT_TRUE(inComposer());
  EXPECT_LE(steps, 5);
}

// In a narrow window Ctrl+K opens the drawer with the focus on its search field, in sight.
TEST_F(HomeKeys, NarrowControlKOpensTheDrawerOnItsSearch) {
  shown();
  home->resize(560, 800);
  flush();
  if (!focus()) st()->setFocus();
  key(Qt::Key_K, Qt::ControlModifier);
  QLineEdit* field = st()->column()->searchField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(focus(), field);
  EXPECT_TRUE(field->isVisible());
  EXPECT_TRUE(home->rect().intersects(QRect(field->mapTo(home, QPoint(0, 0)), field->size())));
}

TEST_F(HomeKeys, SearchResultsTakeDownEnterAndEscape) {
  AppState& s = shown();
  server.route("GET", "/v1/search", [](const vtest::RecordedRequest&) {
    return vtest::jsonReply(200, FakeJson::array({{{"thread_id", "c2"}, {"thread_title", "Чат c2"}, {"match", "title"}},
                                                  {{"thread_id", "c3"}, {"thread_title", "Чат c3"}, {"match", "title"}}}));
  });
  QLineEdit* field = st()->column()->searchField();
  field->setFocus(Qt::ShortcutFocusReason);
  QTest::keyClicks(field, QStringLiteral("ab"));
  ASSERT_TRUE(eventually([&] { return HomeStatePeer::_found(*st()).has_value() && list()->rowCount() > 0; }));
  flush();

  // Down goes into the hits, Down again to the second, Enter opens it.
  key(Qt::Key_Down);
  ASSERT_TRUE(list()->hasFocus());
  EXPECT_TRUE(list()->focusKey().startsWith(QLatin1String("sb-found-0-")));
  key(Qt::Key_Down);
  EXPECT_TRUE(list()->focusKey().startsWith(QLatin1String("sb-found-1-")));
  key(Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("c3"); }));
  EXPECT_TRUE(HomeStatePeer::_found(*st()).has_value());  // opening a hit keeps the hits

  // Escape in the hits clears the search and goes back to the field.
  list()->setFocus(Qt::OtherFocusReason);
  key(Qt::Key_Escape);
  EXPECT_FALSE(HomeStatePeer::_found(*st()).has_value());
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(focus(), field);

  // Enter in the field opens the first hit; Escape clears; Escape again goes to the composer.
  QTest::keyClicks(field, QStringLiteral("ab"));
  ASSERT_TRUE(eventually([&] { return HomeStatePeer::_found(*st()).has_value(); }));
  key(Qt::Key_Enter);
  ASSERT_TRUE(eventually([&] { return s.currentThreadId() == QStringLiteral("c2"); }));
  field->setFocus(Qt::ShortcutFocusReason);
  key(Qt::Key_Escape);
  EXPECT_FALSE(HomeStatePeer::_found(*st()).has_value());
  EXPECT_EQ(focus(), field);
  key(Qt::Key_Escape);
  EXPECT_TRUE(inComposer());
}

// A search hit is the chat it names: the same menu, F2 and Delete as the chat's row.
TEST_F(HomeKeys, SearchHitsTakeTheChatsMenuRenameAndDelete) {
  shown();
  server.route("GET", "/v1/search", [](const vtest::RecordedRequest&) {
    return vtest::jsonReply(200, FakeJson::array({{{"thread_id", "c2"}, {"thread_title", "Чат c2"}, {"match", "title"}},
                                                  {{"id", "m9"}, {"thread_id", "zz"}, {"thread_title", "Не загружен"}}}));
  });
  QTest::keyClicks(st()->column()->searchField(), QStringLiteral("ab"));
  ASSERT_TRUE(eventually([&] { return HomeStatePeer::_found(*st()).has_value() && list()->rowCount() > 0; }));
  flush();
  const auto hitKey = [&](const char* prefix) {
    for (const auto& item : st()->items().items)
      if (item.key.startsWith(QLatin1String(prefix))) return item.key;
    return QString();
  };
  const QString first = hitKey("sb-found-0-"), second = hitKey("sb-found-1-");
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());

  // Right-click: the chat's menu, for a loaded chat and for one the list has not loaded.
  for (const QString& k : {first, second}) {
    const QPoint at = list()->rowRect(k).center();
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, at);
    MacMenuPopover* menu = nullptr;
    ASSERT_TRUE(eventually([&] { return (menu = uitest::openMenu(*home)) != nullptr; })) << k.toStdString();
    menu->close();
    flush();
    ASSERT_TRUE(eventually([&] { return uitest::openMenu(*home) == nullptr; }));
  }

  // F2 and Delete on the hit in focus.
  list()->setFocus(Qt::OtherFocusReason);
  list()->focusFirst();
  ASSERT_EQ(list()->focusKey(), first);
  renameAndDeleteAsk(QStringLiteral("c2"));
}

TEST_F(HomeKeys, OpenSearchResultsFollowARename) {
  AppState& s = shown();
  server.route("GET", "/v1/search", [](const vtest::RecordedRequest&) {
    return vtest::jsonReply(200, FakeJson::array({{{"thread_id", "c2"}, {"thread_title", "Чат c2"}, {"match", "title"}},
                                                  {{"thread_id", "zz"}, {"thread_title", "Не загружен"}, {"match", "title"}}}));
  });
  QTest::keyClicks(st()->column()->searchField(), QStringLiteral("ab"));
  ASSERT_TRUE(eventually([&] { return HomeStatePeer::_found(*st()).has_value(); }));
  flush();
  const auto nameOf = [&](const char* prefix) {
    const auto& items = st()->items().items;
    for (int i = 0; i < int(items.size()); ++i)
      if (items[std::size_t(i)].key.startsWith(QLatin1String(prefix))) return list()->accessibleNameOf(i);
    return QString();
  };
  EXPECT_EQ(nameOf("sb-found-0-"), QStringLiteral("Чат c2"));
  Json renamed = apptest::chatRow("c2", "2026-01-02T00:00:00Z");
  renamed["title"] = "Новое имя";
  chats->setThreads(FakeJson::array({apptest::chatRow("c1", "2026-01-03T00:00:00Z"), renamed,
                                     apptest::chatRow("c3", "2026-01-01T00:00:00Z")}));
  runTask(s.refreshLists());
  flush();
  EXPECT_EQ(nameOf("sb-found-0-"), QStringLiteral("Новое имя"));
  EXPECT_EQ(nameOf("sb-found-1-"), QStringLiteral("Не загружен"));
}

TEST_F(HomeKeys, ThePagedListLoadsItsNextPageWhenScrolledNearItsEnd) {
  chats->setMe({{"id", "anna"}, {"thread_pages", 1}});
  FakeJson rows = FakeJson::array();
  for (int i = 0; i < 120; ++i) {
    char when[32];
    std::snprintf(when, sizeof when, "2026-01-01T%02d:%02d:00Z", 23 - i / 60, 59 - i % 60);
    rows.push_back(apptest::chatRow("p" + std::to_string(i), when));
  }
  chats->setThreads(rows);
  AppState& s = shown();
  ASSERT_TRUE(s.threadPaging());
  const auto listed = [&] {
    int n = 0;
    for (const auto& item : st()->items().items) n += item.kind == home::SideKind::chat;
    return n;
  };
  st()->pollTimer().stop();
  ASSERT_TRUE(eventually([&] { return listed() == 50; }));
  const auto nextPages = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      n += r.path == "/v1/threads/page" && r.query.find("cursor=") != std::string::npos;
    return n;
  };
  // Scrolling a third of the way asks for nothing; near the end the next 50 come, once.
  QScrollBar* bar = list()->verticalScrollBar();
  bar->setValue(bar->maximum() / 3);
  flush();
  EXPECT_EQ(nextPages(), 0u);
  // A scroll that comes while the list is still busy is answered by the
  // next one, as a user's next wheel step would be.
  ASSERT_TRUE(eventually([&] {
    if (nextPages() == 0) {
      bar->setValue(bar->maximum());
      bar->setValue(bar->maximum() - 1);
    }
    return listed() == 100;
  }));
  EXPECT_EQ(nextPages(), 1u);
}

TEST_F(HomeKeys, ControlTabAndPageKeysStepThroughTheChatsInSidebarOrderRoundTheEnds) {
  AppState& s = shown();
  ASSERT_TRUE(eventually([&] { return inComposer(); }));
  const QStringList order = chatOrder();
  ASSERT_GE(order.size(), 3);
  const int n = int(order.size());
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int want;  // index into the order
  } steps[] = {{Qt::Key_Tab, Qt::ControlModifier, 0},
               {Qt::Key_Tab, Qt::ControlModifier, 1},
               {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0},
               {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, n - 1},
               {Qt::Key_PageDown, Qt::ControlModifier, 0},
               {Qt::Key_PageUp, Qt::ControlModifier, n - 1},
               {Qt::Key_PageUp, Qt::ControlModifier, n - 2}};
  for (const auto& step : steps) {
    key(step.key, step.mods);  // from wherever the focus is: the composer after each switch
    const QString want = order[step.want];
    ASSERT_TRUE(eventually([&] { return s.currentThreadId() == want; })) << want.toStdString();
    EXPECT_TRUE(eventually([&] { return inComposer(); }));
  }
  // Every chat's messages arrive before the test ends: no load is left waiting.
  // A chat shown from memory loads behind it, so `loadingMessages` alone says too little.
  EXPECT_TRUE(eventually([&] { return !s.loadingMessages && !st()->opening(); }));
}

TEST_F(HomeKeys, F2RenamesAndDeleteAsksBeforeDeletingTheChatInFocus) {
  shown();
  list()->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 20 && !onChat(); ++i) key(Qt::Key_Down);
  const QString id = focusedChat();
  ASSERT_FALSE(id.isEmpty());

  renameAndDeleteAsk(id);
}

TEST_F(HomeKeys, AProjectPageOpenedFromItsRowTakesTheFocus) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"title", "Дача"}}}));
  shown();
  ASSERT_TRUE(focus());
  st()->openProjectPage(QStringLiteral("p1"));
  flush();
  ASSERT_NE(st()->pagePane(), nullptr);
  ASSERT_TRUE(focus());
  EXPECT_TRUE(st()->pagePane()->isAncestorOf(focus()));
  EXPECT_EQ(focus()->objectName(), "project-new-chat");
}

}  // namespace
