#include <gtest/gtest.h>

#include "chat/chat_menu_test_fixture.h"
#include "chat_state_peer.h"

namespace {

using namespace std::chrono_literals;
using chattest::ChatMenuTest;
using chattest::lines;
using vtest::FakeChatActions;
using vtest::FakeJson;

const QStringList kTop = {"# Вид", "[text-size]"};

TEST_F(ChatMenuTest, RowsForEachKindOfChat) {
  struct Case {
    const char* name;
    bool guest = false;
    std::string chat{};  // empty: a new chat
    FakeJson fields = FakeJson::object();
    bool linked = false;
    bool withSearch = true;
    QStringList rows;
  };
  const QStringList share = {"Поделиться ссылкой…"};
  const QStringList exports = {"Экспорт в Markdown", "Экспорт в PDF"};
  const QStringList manage = {"# Управление чатом", "Назвать по сути (ИИ)", "Переименовать",
                              "Уведомления… · Без звука"};
  const Case cases[] = {
      {.name = "new",
       .rows = kTop + QStringList{"# Инструменты и проект", "Файлы проекта", "Факты проекта (летопись)",
                                  "Открыть терминал"}},
      {.name = "guest",
       .guest = true,
       .chat = "c1",
       .linked = true,
       .rows = kTop + QStringList{"# Инструменты и проект", "Обновить чат", "Не прочитано", "Поиск в чате",
                                  "Закладки", "Артефакты чата", "Файлы проекта", "Факты проекта (летопись)",
                                  "Доступ агента", "Открыть терминал", "Открыть в Telegram", "—",
                                  "Действия с чатом…"}},
      {.name = "ordinary",
       .chat = "c1",
       .fields = {{"project_id", "p1"}, {"agent_allowed", {"shell"}}, {"pinned_at", "2026-01-01T00:00:00Z"}},
       .linked = true,
       .rows = kTop + QStringList{"Не прочитано", "—", "# Поделиться и экспорт", "Поделиться и доступ…"} +
               share + exports +
               QStringList{"# Инструменты и проект", "Обновить чат", "Поиск в чате", "Закладки",
                           "Артефакты чата", "Файлы проекта", "Факты проекта (летопись)", "Инструкции проекта…",
                           "Доступ агента", "Сбросить разрешения чата", "Открыть терминал", "Открыть в Telegram",
                           "Открыть в отдельном окне"} +
               manage + QStringList{"Открепить чат", "Перенести в проект…", "В архив", "Удалить навсегда…"}},
      {.name = "wide header",
       .chat = "c1",
       .fields = {{"notify_mode", "off"}, {"agent_allowed", {7}}},
       .withSearch = false,
       .rows = kTop + QStringList{"Не прочитано", "—", "# Поделиться и экспорт", "Поделиться и доступ…"} +
               share + exports +
               QStringList{"# Инструменты и проект", "Обновить чат", "Закладки", "Артефакты чата",
                           "Файлы проекта", "Факты проекта (летопись)", "Доступ агента", "Открыть терминал",
                           "Открыть в отдельном окне", "# Управление чатом", "Назвать по сути (ИИ)",
                           "Переименовать", "Уведомления… · Выкл.", "Закрепить чат", "Перенести в проект…",
                           "В архив", "Удалить навсегда…"}},
      {.name = "archived",
       .chat = "c1",
       .fields = {{"archived", true}, {"notify_mode", "sound"}},
       .rows = kTop + QStringList{"# Поделиться и экспорт", "Поделиться и доступ…"} + share + exports +
               QStringList{"# Инструменты и проект", "Обновить чат", "Поиск в чате", "Закладки",
                           "Артефакты чата", "Файлы проекта", "Факты проекта (летопись)", "Доступ агента",
                           "Открыть терминал", "Открыть в отдельном окне", "# Управление чатом",
                           "Назвать по сути (ИИ)", "Переименовать", "Уведомления… · Со звуком",
                           "Вернуть из архива", "Удалить навсегда…"}},
      {.name = "shared with me",
       .chat = "c1",
       .fields = {{"shared", true}, {"share_id", "s1"}, {"share_count", 2}},
       .rows = kTop + QStringList{"Не прочитано", "—", "# Поделиться и экспорт", "Участники и доступ… · 2"} +
               share + QStringList{"Покинуть общий чат"} + exports +
               QStringList{"# Инструменты и проект", "Обновить чат", "Поиск в чате", "Закладки",
                           "Артефакты чата", "Файлы проекта", "Факты проекта (летопись)", "Доступ агента",
                           "Открыть терминал", "Открыть в отдельном окне"} +
               manage},
      {.name = "shared by me",
       .chat = "c1",
       .fields = {{"share_count", 3.7}},
       .rows = kTop + QStringList{"Не прочитано", "—", "# Поделиться и экспорт", "Поделиться и доступ… · 3"} +
               share + QStringList{"Отключить общий доступ"} + exports +
               QStringList{"# Инструменты и проект", "Обновить чат", "Поиск в чате", "Закладки",
                           "Артефакты чата", "Файлы проекта", "Факты проекта (летопись)", "Доступ агента",
                           "Открыть терминал", "Открыть в отдельном окне"} +
               manage + QStringList{"Закрепить чат", "Перенести в проект…", "В архив", "Удалить навсегда…"}},
      // Hostile values: a count as a text, "shared" as a text, a huge count.
      {.name = "hostile",
       .chat = "c1",
       .fields = {{"share_count", "3"}, {"shared", "true"}, {"share_id", 5}, {"project_id", 9}},
       .rows = kTop + QStringList{"Не прочитано", "—", "# Поделиться и экспорт", "Поделиться и доступ…"} +
               share + exports +
               QStringList{"# Инструменты и проект", "Обновить чат", "Поиск в чате", "Закладки",
                           "Артефакты чата", "Файлы проекта", "Факты проекта (летопись)", "Доступ агента",
                           "Открыть терминал", "Открыть в отдельном окне"} +
               manage + QStringList{"Закрепить чат", "Перенести в проект…", "В архив", "Удалить навсегда…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chats->setThreads(FakeJson::array({apptest::chatRow("c1"), apptest::chatRow("c2")}));
    if (!c.chat.empty()) chats->updateThread(c.chat, [&](FakeJson& row) { row.update(c.fields); });
    actions->setLinked(c.linked);
    PageCache::clear();
    AppState& s = started(c.guest);
    // As the home shell wires it: a chat of the server opens in a window.
    const auto canOpen = [](const Json& c) { return !jsonTrue(c, "local") && jsonString(c, "id").has_value(); };
    show(s, Chat{.onFacts = [] {}, .onOpenWindow = [] {}, .canOpenWindow = canOpen});
    if (!c.chat.empty()) open(s, c.chat);
    MacMenuPopover* menu = openMenu(c.withSearch);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(lines(describe(menu)), lines(c.rows));
    savePng(QStringLiteral("chat_menu_") + QString(c.name).replace(' ', '_'));
    menu->dismiss();
    settle();
    EXPECT_TRUE(eventually([&] { return menuDone; }));
    delete screen;
    delete window.layout();
    delete anchor;
    settle();
  }
}

TEST_F(ChatMenuTest, HugeShareCountAndNoFacts) {
  chats->updateThread("c1", [](FakeJson& row) { row["share_count"] = 1e300; });
  AppState& s = started();
  show(s);
  open(s, "c1");
  const QStringList rows = describe(openMenu());
  // Out of range counts as none; without onFacts or onOpenWindow those rows go.
  EXPECT_TRUE(rows.contains("Поделиться и доступ…"));
  EXPECT_FALSE(rows.contains("Отключить общий доступ"));
  EXPECT_FALSE(rows.contains("Факты проекта (летопись)"));
  EXPECT_FALSE(rows.contains("Открыть в отдельном окне"));
}

TEST_F(ChatMenuTest, AnchorGoneDuringTheTelegramCheckOpensNothing) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  actions->holdNext(FakeChatActions::kTelegram);
  run(ChatStatePeer::_moreMenu(*screen, anchor), &menuDone);
  ASSERT_TRUE(eventually([&] { return actions->held(FakeChatActions::kTelegram) == 1; }));
  delete anchor;
  actions->release(FakeChatActions::kTelegram);
  ASSERT_TRUE(eventually([&] { return menuDone; }));
  EXPECT_EQ(window.findChild<MacMenuPopover*>(), nullptr);
}

TEST_F(ChatMenuTest, ASlowTelegramCheckCountsAsNoLinkAndIsKeptForNextTime) {
  actions->setLinked(true);
  AppState& s = started();
  show(s);
  open(s, "c1");
  // Held until the menu shows: the check gave up waiting.
  actions->holdNext(FakeChatActions::kTelegram);
  MacMenuPopover* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(actions->held(FakeChatActions::kTelegram), 1);
  EXPECT_FALSE(describe(menu).contains("Открыть в Telegram"));
  menu->dismiss();
  actions->release(FakeChatActions::kTelegram);
  ASSERT_TRUE(eventually([&] { return PageCache::peek(api.get(), "/v1/telegram").has_value(); }));
  const auto checks = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/v1/telegram";
    return n;
  };
  const std::size_t asked = checks();
  // The kept answer opens the menu without asking again.
  menu = openMenu();
  EXPECT_TRUE(describe(menu).contains("Открыть в Telegram"));
  EXPECT_EQ(checks(), asked);
}

TEST_F(ChatMenuTest, MoveOffersOpenOwnProjectsAsATree) {
  chats->setProjects(FakeJson::array({
      {{"id", "p1"}, {"title", "Работа"}},
      {{"id", "p2"}, {"title", "Отчёты"}, {"parent_id", "p1"}},
      {{"id", "p3"}, {"title", "Старое"}, {"archived", true}},
      {{"id", "p4"}, {"title", "Чужое"}, {"shared", true}},
      {{"id", "pt"}, {"title", "Задачи ассистента"}},
      {{"id", "p5"}, {"title", "Дом"}},
  }));
  chats->updateThread("c1", [](FakeJson& row) { row["project_id"] = "p1"; });
  AppState& s = started();
  vtest::runTask(s.assistant().load());  // the start's own load must not land after the record below
  s.assistant().set(Json{{"settings", {{"tasks_project_id", "pt"}}}});
  show(s);
  open(s, "c1");
  ASSERT_TRUE(pick(openMenu(), "Перенести в проект…"));
  MacMenuPopover* moves = shownMenu();
  ASSERT_NE(moves, nullptr);
  EXPECT_EQ(lines(describe(moves)), lines({"Без проекта", "—", "Работа (off)", "    Отчёты", "Дом"}));
  savePng("chat_menu_move");

  // The current project does nothing, even when picked.
  pick(moves, "Работа");
  ASSERT_TRUE(eventually([&] { return menuDone; }));
  EXPECT_TRUE(requestsTo("PATCH", "/v1/threads/").empty());

  ASSERT_TRUE(pick(openMenu(), "Перенести в проект…"));
  ASSERT_NE(moves = shownMenu(), nullptr);
  pick(moves, "    Отчёты");
  ASSERT_TRUE(eventually([&] { return menuDone; }));
  auto patches = requestsTo("PATCH", "/v1/threads/c1");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(FakeJson::parse(patches[0].body), (FakeJson{{"move", true}, {"project_id", "p2"}}));
  EXPECT_EQ(s.notice, "Чат перенесён в «Отчёты»");

  ASSERT_TRUE(pick(openMenu(), "Перенести в проект…"));
  ASSERT_NE(moves = shownMenu(), nullptr);
  pick(moves, "Без проекта");
  ASSERT_TRUE(eventually([&] { return menuDone; }));
  patches = requestsTo("PATCH", "/v1/threads/c1");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(FakeJson::parse(patches[1].body), (FakeJson{{"move", true}, {"project_id", nullptr}}));
  EXPECT_EQ(s.notice, "Чат вынесен из проекта");
}

TEST_F(ChatMenuTest, MoveWithoutAProjectGreysNoProject) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  ASSERT_TRUE(pick(openMenu(), "Перенести в проект…"));
  MacMenuPopover* moves = shownMenu();
  ASSERT_NE(moves, nullptr);
  EXPECT_EQ(lines(describe(moves)), lines({"Без проекта (off)", "—", "Работа"}));
}

TEST_F(ChatMenuTest, EndingSharesAsksThenDeletesAtTheExactPath) {
  struct Case {
    const char* name;
    FakeJson fields;
    QString row, title, message, confirm;
    std::string path, query;
    bool fail;
  };
  const Case cases[] = {
      {"revoke all", {{"share_count", 3}}, "Отключить общий доступ", "Отключить общий доступ?",
       "Все участники потеряют доступ к чату «Чат c1».", "Отключить", "/v1/collab/shares",
       "kind=thread&target_id=c1", false},
      {"leave, a share id with / and ?", {{"shared", true}, {"share_id", "a/b?c"}}, "Покинуть общий чат",
       "Покинуть общий чат?", "Вы потеряете доступ к «Чат c1».", "Покинуть", "/v1/collab/shares/a%2Fb%3Fc", "",
       false},
      {"revoke all fails", {{"share_count", 1}}, "Отключить общий доступ", "Отключить общий доступ?",
       "Все участники потеряют доступ к чату «Чат c1».", "Отключить", "/v1/collab/shares",
       "kind=thread&target_id=c1", true},
      {"leave fails", {{"shared", true}, {"share_id", "s1"}}, "Покинуть общий чат", "Покинуть общий чат?",
       "Вы потеряете доступ к «Чат c1».", "Покинуть", "/v1/collab/shares/s1", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chats->setThreads(FakeJson::array({apptest::chatRow("c1"), apptest::chatRow("c2")}));
    chats->putChat("c1", vtest::FakeChat{});  // a leave took it
    chats->updateThread("c1", [&](FakeJson& row) { row.update(c.fields); });
    const std::string route = c.query.empty() ? FakeChatActions::kLeave : FakeChatActions::kRevokeAll;
    if (c.fail) actions->failRoute(route, 500, "boom", 1);
    AppState& s = started();
    show(s);
    open(s, "c1");
    server.clearRequests();

    // Cancelling sends nothing.
    ASSERT_TRUE(pick(openMenu(), c.row));
    ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->title(), c.title);
    ASSERT_TRUE(press("Отмена"));
    ASSERT_TRUE(eventually([&] { return menuDone; }));
    EXPECT_TRUE(requestsTo("DELETE", "/v1/collab").empty());

    ASSERT_TRUE(pick(openMenu(), c.row));
    ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
    if (!c.fail) savePng(QStringLiteral("chat_menu_confirm_") + QString(c.name).section(',', 0, 0).replace(' ', '_'));
    ASSERT_TRUE(press(c.confirm));
    ASSERT_TRUE(eventually([&] { return menuDone; }));
    const auto deletes = requestsTo("DELETE", "/v1/collab");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].path, c.path);
    EXPECT_EQ(deletes[0].query, c.query);
    if (c.fail) {
      EXPECT_TRUE(s.noticeBad);
      EXPECT_TRUE(s.notice.startsWith("Не получилось. ")) << s.notice.toStdString();
      EXPECT_EQ(s.currentThreadId(), "c1");
    } else if (c.query.empty()) {
      EXPECT_EQ(s.currentThreadId(), std::nullopt);  // left for a new chat
      EXPECT_EQ(apptest::ids(s.threads()), std::vector<std::string>{"c2"});
    } else {
      EXPECT_EQ(s.notice, "Общий доступ отключён");
      EXPECT_FALSE(s.noticeBad);
    }
    delete screen;
    delete window.layout();
    delete anchor;
    settle();
  }
}

TEST_F(ChatMenuTest, DeleteAsksInTheDangerStyle) {
  AppState& s = started();
  show(s);
  open(s, "c1");
  ASSERT_TRUE(pick(openMenu(), "Удалить навсегда…"));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->title(), "Удалить «Чат c1» навсегда?");
  AppButton* yes = nullptr;
  for (AppButton* b : window.findChildren<AppButton*>())
    if (b->label() == "Удалить навсегда") yes = b;
  ASSERT_NE(yes, nullptr);
  EXPECT_TRUE(yes->kind() == AppButtonKind::danger || yes->kind() == AppButtonKind::dangerFill);
  savePng("chat_menu_confirm_delete");
  ASSERT_TRUE(press("Удалить навсегда"));
  ASSERT_TRUE(eventually([&] { return menuDone; }));
  EXPECT_EQ(requestsTo("DELETE", "/v1/threads/c1").size(), 1u);
  EXPECT_EQ(s.currentThreadId(), std::nullopt);
  EXPECT_EQ(s.notice, "Чат удалён навсегда");
}

TEST_F(ChatMenuTest, ChangesOfTheChatGoAsPatches) {
  struct Case {
    const char* row;
    FakeJson fields;  // of the chat before
    FakeJson body;
    const char* notice;
  };
  const Case cases[] = {
      {"Закрепить чат", FakeJson::object(), {{"pin", "pin"}}, "Чат закреплён"},
      {"Открепить чат", {{"pinned_at", "2026-01-01T00:00:00Z"}}, {{"pin", "unpin"}}, "Чат откреплён"},
      {"Сбросить разрешения чата", {{"agent_allowed", {"shell"}}}, {{"forget_allowed", true}},
       "Разрешения этого чата сброшены"},
      {"Вернуть из архива", {{"archived", true}}, {{"archived", false}}, "Чат возвращён"},
      {"В архив", FakeJson::object(), {{"archived", true}}, "Чат перенесён в архив"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    chats->setThreads(FakeJson::array({apptest::chatRow("c1"), apptest::chatRow("c2")}));
    chats->updateThread("c1", [&](FakeJson& row) { row.update(c.fields); });
    AppState& s = started();
    show(s);
    open(s, "c1");
    server.clearRequests();
    ASSERT_TRUE(pick(openMenu(), c.row));
    ASSERT_TRUE(eventually([&] { return menuDone; }));
    const auto patches = requestsTo("PATCH", "/v1/threads/c1");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(FakeJson::parse(patches[0].body), c.body);
    EXPECT_EQ(s.notice, c.notice);
    delete screen;
    delete window.layout();
    delete anchor;
    settle();
  }
}

TEST_F(ChatMenuTest, SharingRowsCallTheSharingScreensWithTheChat) {
  chats->updateThread("c1", [](FakeJson& row) {
    row["shared"] = true;
    row["share_id"] = "s1";
  });
  QPointF chatMenuAt;
  AppState& s = started();
  show(s, Chat{.onChatMenu = [&](QPointF at) { chatMenuAt = at; }});
  open(s, "c1");
  for (const char* row : {"Участники и доступ…", "Поделиться ссылкой…", "Экспорт в PDF", "Экспорт в Markdown"}) {
    ASSERT_TRUE(pick(openMenu(), row)) << row;
    ASSERT_TRUE(eventually([&] { return menuDone; }));
  }
  EXPECT_EQ(lines(calls->list), lines({"collab thread c1 Чат c1 guest", "share c1", "export c1 pdf Чат c1",
                                       "export c1 md Чат c1"}));
}

TEST_F(ChatMenuTest, AGuestWindowHandsTheChatMenuToItsHost) {
  std::optional<QPointF> at;
  AppState& s = started(true);
  show(s, Chat{.onChatMenu = [&](QPointF p) { at = p; }});
  open(s, "c1");
  ASSERT_TRUE(pick(openMenu(), "Действия с чатом…"));
  ASSERT_TRUE(eventually([&] { return menuDone; }));
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, macMenuBelow(anchor));
}

}  // namespace
