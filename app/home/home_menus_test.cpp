// The main window's chat and project menus over a signed-in session: what
// each kind of record offers, and what goes to the wire.

#include "home/home_menus.h"

#include <gtest/gtest.h>

#include "fake_menus.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "chat/chat_menu_test_fixture.h"

namespace {

using namespace std::chrono_literals;
using chattest::lines;
using vtest::FakeJson;
using vtest::runTask;

// The home screen as the menus see it: every call is written down.
class TestHost : public home::HomeMenuHost {
 public:
  TestHost(AppState& s, QWidget* w, std::shared_ptr<ChatSharingHooks> share)
      : _state(s), _view(w), _sharing(std::move(share)) {}
  AppState& state() override { return _state; }
  QWidget* view() override { return _view; }
  void expand(const QString& id, bool open) override { calls << QStringLiteral("expand %1 %2").arg(id).arg(open); }
  void collapseAllProjects() override { calls << "collapse all"; }
  void expandAllProjects() override { calls << "expand all"; }
  void setShowAllProjects(bool all) override { calls << QStringLiteral("show all %1").arg(all); }
  void openProjectPage(const QString& id) override { calls << "page " + id; }
  void newChat(const std::optional<QString>& id) override { calls << "new chat " + id.value_or("-"); }
  void openThread(const Json&) override { calls << "open"; }
  void openThreadById(const QString& id) override { calls << "open " + id; }
  bool canOpenWindow(const Json& chat) const override {
    return windows && !jsonTrue(chat, "local") && jsonString(chat, "id").has_value();
  }
  QCoro::Task<> openInWindow(Json chat) override {
    calls << "window " + jsonString(chat, "id").value_or(QString());
    co_return;
  }
  void syncThreadProjects() override { calls << "sync"; }
  bool archiveOpen() const override { return archive; }
  std::shared_ptr<ChatSharingHooks> sharing() override { return _sharing; }
  void openRoadmap(const Json& p) override { calls << "roadmap " + jsonString(p, "id").value_or(QString()); }

  QStringList calls;
  bool windows = true;
  bool archive = false;

 private:
  AppState& _state;
  QPointer<QWidget> _view;
  std::shared_ptr<ChatSharingHooks> _sharing;
};

class HomeMenusTest : public chattest::ChatMenuTest {
 protected:
  void SetUp() override {
    chattest::ChatMenuTest::SetUp();
    menus = std::make_unique<vtest::FakeMenus>(*auth, *chats);
  }
  void TearDown() override {
    menus->releaseAll();
    home.reset();
    chattest::ChatMenuTest::TearDown();
    menus.reset();
  }

  // A started session over these lists, and the home host over the window.
  AppState& begin(FakeJson projects, FakeJson threads) {
    chats->setProjects(std::move(projects));
    chats->setThreads(std::move(threads));
    AppState& s = started();
    home = std::make_unique<TestHost>(s, &window, hooks.sharing);
    window.show();
    vtest::spin(0ms);
    server.clearRequests();
    return s;
  }

  // Starts a menu; gives its popover once shown.
  MacMenuPopover* show(QCoro::Task<> task) {
    menuDone = false;
    settle();
    run(std::move(task), &menuDone);
    MacMenuPopover* m = nullptr;
    eventually([&] {
      settle();
      m = uitest::openMenu(window);
      return m != nullptr || menuDone;
    });
    return m;
  }
  // The popover open after the previous one went (a submenu, a notify menu).
  MacMenuPopover* next() {
    MacMenuPopover* m = nullptr;
    eventually([&] {
      settle();
      m = uitest::openMenu(window);
      return m != nullptr;
    });
    return m;
  }
  bool done() { return eventually([&] { return menuDone; }); }

  Json chat(const AppState& s, const QString& id) {
    const Json* row = jsonRowWithId(s.threads(), id);
    return row ? *row : Json();
  }
  Json project(const AppState& s, const QString& id) {
    const Json* row = jsonRowWithId(s.projects(), id);
    return row ? *row : Json();
  }
  QStringList chatMenu(AppState& s, const QString& id, bool inArchive = false, bool top = false) {
    const QStringList rows = describe(show(home::threadMenu(*home, chat(s, id), QPoint(40, 40), inArchive, top)));
    dismiss();
    return rows;
  }
  QStringList projectMenu(AppState& s, const QString& id) {
    const QStringList rows = describe(show(home::projectMenu(*home, project(s, id), QPoint(40, 40))));
    dismiss();
    return rows;
  }
  void dismiss() {
    if (auto* m = uitest::openMenu(window)) m->dismiss();
    done();
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method) {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }
  static FakeJson body(const vtest::RecordedRequest& r) { return FakeJson::parse(r.body); }

  std::unique_ptr<vtest::FakeMenus> menus;
  std::unique_ptr<TestHost> home;
};

FakeJson row(const std::string& id, FakeJson fields = FakeJson::object()) {
  FakeJson r = {{"id", id}, {"title", "Чат " + id}, {"updated_at", "2026-01-01T00:00:00Z"}};
  r.update(fields);
  return r;
}

FakeJson proj(const std::string& id, const std::string& title, FakeJson fields = FakeJson::object()) {
  FakeJson p = {{"id", id}, {"title", title}};
  p.update(fields);
  return p;
}

const FakeJson kMirrorFed = {{"side", "mirror"}, {"server_name", "far"}};

TEST_F(HomeMenusTest, ChatMenuOfAnOwnChatInOrder) {
  AppState& s = begin(FakeJson::array({proj("p1", "Работа")}),
                      FakeJson::array({row("c1", {{"project_id", "p1"},
                                                  {"pinned_at", "2026-01-01T00:00:00Z"},
                                                  {"share_count", 2},
                                                  {"unread", true},
                                                  {"agent_allowed", {"mem:notes", "shell", 5}}})}));
  MacMenuPopover* menu = show(home::threadMenu(*home, chat(s, "c1"), QPoint(40, 40)));
  savePng("home_menus_chat");
  const QStringList rows = describe(menu);
  dismiss();
  EXPECT_EQ(lines(rows), lines({"Отметить прочитанным", "—", "# Поделиться и экспорт", "Поделиться и доступ… · 2",
                                "Поделиться ссылкой…", "Отключить общий доступ", "Экспорт в Markdown", "Экспорт в PDF", "—",
                                "# Управление чатом", "Назвать по сути (ИИ)", "Переименовать", "Уведомления… · Без звука",
                                "Открепить", "Закрепить над проектами", "Перенести в проект…", "Инструкции проекта…",
                                "Открыть в отдельном окне", "Снова спрашивать: notes, shell", "—", "В архив",
                                "Удалить навсегда…"}));
}

// Label, then the flags and texts a row carries beyond it.
QString flags(const MacMenuItem<QString>& i) {
  QString out = i.label + " [" + i.icon + "]";
  if (i.trailing) out += " → " + *i.trailing;
  if (i.destructive) out += " red";
  if (i.checked) out += " ✓";
  if (!i.enabled) out += " off";
  return out;
}

TEST_F(HomeMenusTest, RowsCarryTheirIconsTrailingTextsAndMarks) {
  begin(FakeJson::array({proj("p1", "Работа", {{"default_access", "limited"}, {"separate_children", true}, {"share_count", 3},
                                               {"notify_mode", "sound"}}),
                         proj("p2", "Дом", {{"default_access", "full"}})}),
        FakeJson::array());
  QStringList rows;
  for (const auto& i : home::projectMenuItems(*home, proj("p1", "Работа", {{"default_access", "limited"},
                                                                           {"separate_children", true},
                                                                           {"share_count", 3},
                                                                           {"notify_mode", "sound"}})))
    if (i.kind == MacMenuKind::ordinary) rows << flags(i);
  EXPECT_EQ(lines(rows), lines({"Редактировать [pencil]", "Новый чат в проекте [message-square-plus]", "Новый подпроект… [folder]",
                                "Название и инструкции… [sliders-horizontal]", "Иконка и цвет… [palette]",
                                "Переместить в… [folder-input]", "План… [map]", "Уведомления… [bell-ring] → Со звуком",
                                "Поделиться и доступ… [users] → 3", "Подпроекты — отдельные дела [layers] ✓",
                                "Новые чаты — полный доступ [shield] red", "Убрать проект в архив [archive]"}));
  bool fullChecked = false;
  for (const auto& i : home::projectMenuItems(*home, proj("p2", "Дом", {{"default_access", "full"}})))
    if (i.value == "access") fullChecked = i.checked && !i.destructive;
  EXPECT_TRUE(fullChecked);

  rows.clear();
  for (const auto& i : home::threadMenuItems(*home, row("c1", {{"share_count", 12}, {"notify_mode", "off"}})))
    if (i.value == "collab" || i.value == "notify_mode" || i.value == "delete") rows << flags(i);
  EXPECT_EQ(lines(rows), lines({"Поделиться и доступ… [users] → 12", "Уведомления… [bell-off] → Выкл.",
                                "Удалить навсегда… [trash-2] red"}));
}

TEST_F(HomeMenusTest, ChatMenuByKindOfChat) {
  struct Case {
    const char* name;
    FakeJson fields;
    bool inArchive, top;
    QStringList present, absent;
  };
  const Case cases[] = {
      {"pinned above the projects", {{"pinned_at", "2026-01-01T00:00:00Z"}, {"pinned_top", true}}, false, true,
       {"Открепить сверху", "Открепить везде"}, {"Закрепить", "Открепить", "Закрепить над проектами"}},
      {"top row without pinned_at", FakeJson::object(), false, true, {"Открепить сверху", "Открепить везде"}, {"Закрепить"}},
      {"pinned above the projects, ordinary row", {{"pinned_at", "x"}, {"pinned_top", true}}, false, false,
       {"Открепить"}, {"Закрепить над проектами", "Открепить сверху"}},
      {"not pinned", FakeJson::object(), false, false, {"Закрепить", "Не прочитано"}, {"Открепить", "Отключить общий доступ"}},
      {"shared with me", {{"shared", true}, {"share_id", "s1"}, {"share_count", 1}}, false, false,
       {"Участники и доступ… · 1", "Покинуть общий чат"},
       {"Закрепить", "Перенести в проект…", "В архив", "Удалить навсегда…", "Отключить общий доступ", "Покинуть чат"}},
      {"shared without a share id", {{"shared", true}}, false, false, {"Участники и доступ…"}, {"Покинуть общий чат"}},
      {"mirror chat", {{"federated", kMirrorFed}}, false, false, {"Покинуть чат"}, {"Покинуть общий чат", "Закрепить"}},
      {"mirror chat in a mirror project", {{"federated", kMirrorFed}, {"project_id", "pm"}, {"share_id", "s2"}}, false,
       false, {"Покинуть общий чат"}, {"Покинуть чат"}},
      {"mirror chat in a mirror project, no share id", {{"federated", kMirrorFed}, {"project_id", "pm"}}, false, false,
       {"Инструкции проекта…"}, {"Покинуть чат", "Покинуть общий чат"}},
      {"local chat", {{"local", true}}, false, false, {"Переименовать"},
       {"Не прочитано", "Отметить прочитанным", "Открыть в отдельном окне"}},
      {"archive", FakeJson::object(), true, false, {"Вернуть из архива", "Удалить навсегда…"},
       {"Переименовать", "В архив", "Не прочитано", "# Поделиться и экспорт"}},
      {"archive, shared with me", {{"shared", true}}, true, false, {}, {"Вернуть из архива", "Удалить навсегда…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState& s = begin(FakeJson::array({proj("pm", "Зеркало", {{"federated", kMirrorFed}})}),
                        FakeJson::array({row("c1", c.fields)}));
    const QStringList rows = chatMenu(s, "c1", c.inArchive, c.top);
    for (const QString& p : c.present) EXPECT_TRUE(rows.contains(p)) << p.toStdString() << "\n" << lines(rows);
    for (const QString& a : c.absent) EXPECT_FALSE(rows.contains(a)) << a.toStdString() << "\n" << lines(rows);
    if (c.inArchive && c.present.isEmpty()) {
      EXPECT_TRUE(rows.isEmpty()) << lines(rows);
    }
  }
}

TEST_F(HomeMenusTest, MoveSubmenuListsOwnLiveProjectsAndFilesTheChat) {
  AppState& s = begin(FakeJson::array({proj("p1", "Работа"), proj("p2", "Отчёты", {{"parent_id", "p1"}}),
                                       proj("p3", "Чужой", {{"shared", true}}), proj("p4", "Старый", {{"archived", true}}),
                                       proj("p5", "Зеркало", {{"federated", kMirrorFed}})}),
                      FakeJson::array({row("c1", {{"project_id", "p2"}}), row("c2")}));
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, "c1"), QPoint(40, 40))), "Перенести в проект…"));
  MacMenuPopover* sub = next();
  savePng("home_menus_move");
  EXPECT_EQ(lines(describe(sub)), lines({"Без проекта", "—", "Работа", "    Отчёты (off)"}));
  ASSERT_TRUE(pick(sub, "Работа"));
  ASSERT_TRUE(done());
  auto patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/v1/threads/c1");
  EXPECT_EQ(body(patches[0]), FakeJson({{"move", true}, {"project_id", "p1"}}));
  EXPECT_EQ(s.notice, "Чат перенесён в «Работа»");
  EXPECT_EQ(home->calls, QStringList{"expand p1 1"});

  // Out of its project: null goes to the wire and nothing unfolds.
  home->calls.clear();
  server.clearRequests();
  runTask(home::moveThread(*home, chat(s, "c1"), std::nullopt));
  patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(body(patches[0]), FakeJson({{"move", true}, {"project_id", nullptr}}));
  EXPECT_EQ(s.notice, "Чат вынесен из проекта");
  EXPECT_TRUE(home->calls.isEmpty());

  // Already there: nothing is sent. An unfiled chat's "Без проекта" is greyed.
  server.clearRequests();
  runTask(home::moveThread(*home, chat(s, "c2"), std::nullopt));
  EXPECT_TRUE(sent("PATCH").empty());
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, "c2"), QPoint(40, 40))), "Перенести в проект…"));
  EXPECT_EQ(describe(next()).value(0), "Без проекта (off)");
  dismiss();
}

TEST_F(HomeMenusTest, ChatActionsGoToTheWireWithTheIdAsOneSegment) {
  const std::string id = "a/b?c..";
  AppState& s = begin(FakeJson::array(), FakeJson::array({row(id, {{"share_count", 1}})}));
  const QString qid = QString::fromStdString(id);
  const std::string seg = "/v1/threads/a%2Fb%3Fc..";

  // The AI title, then its failure.
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, qid), QPoint(40, 40))), "Назвать по сути (ИИ)"));
  ASSERT_TRUE(done());
  ASSERT_EQ(sent("POST").size(), 1u);
  EXPECT_EQ(sent("POST")[0].path, seg + "/auto-title");
  EXPECT_EQ(s.notice, "Название обновлено");
  EXPECT_EQ(jsonString(chat(s, qid), "title"), "Подобранное название");
  actions->failRoute(vtest::FakeChatActions::kAutoTitle, 500, "boom", 1);
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, qid), QPoint(40, 40))), "Назвать по сути (ИИ)"));
  ASSERT_TRUE(done());
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(s.notice.startsWith("Не получилось. ")) << s.notice.toStdString();

  // Revoking every share asks first; cancelling sends nothing.
  server.clearRequests();
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, qid), QPoint(40, 40))), "Отключить общий доступ"));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->title(), "Отключить общий доступ?");
  ASSERT_TRUE(press("Отмена"));
  ASSERT_TRUE(done());
  EXPECT_TRUE(sent("DELETE").empty());
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, qid), QPoint(40, 40))), "Отключить общий доступ"));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  ASSERT_TRUE(press("Отключить всем"));
  ASSERT_TRUE(done());
  ASSERT_EQ(sent("DELETE").size(), 1u);
  EXPECT_EQ(sent("DELETE")[0].query, "kind=thread&target_id=a%2Fb%3Fc..");
  EXPECT_EQ(s.notice, "Общий доступ отключён");

  // Renaming: blank text sends nothing, the rest is trimmed.
  for (const char* typed : {"   ", "  Новое имя  "}) {
    server.clearRequests();
    ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, qid), QPoint(40, 40))), "Переименовать"));
    ASSERT_TRUE(eventually([&] { return window.findChild<AppTextField*>("chat-rename-field") != nullptr; }));
    EXPECT_EQ(window.findChild<AppButton*>("chat-rename-auto"), nullptr);
    window.findChild<AppTextField*>("chat-rename-field")->setText(typed);
    ASSERT_TRUE(press("Сохранить"));
    ASSERT_TRUE(done());
    const auto patches = sent("PATCH");
    if (QString(typed).trimmed().isEmpty()) {
      EXPECT_TRUE(patches.empty());
    } else {
      ASSERT_EQ(patches.size(), 1u);
      EXPECT_EQ(patches[0].path, seg);
      EXPECT_EQ(body(patches[0]), FakeJson({{"title", "Новое имя"}}));
      EXPECT_EQ(s.notice, "Чат переименован");
    }
  }

  // Deleting asks in the danger style, then deletes.
  server.clearRequests();
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, qid), QPoint(40, 40))), "Удалить навсегда…"));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->title(), "Удалить «Новое имя» навсегда?");
  ASSERT_TRUE(press("Удалить навсегда"));
  ASSERT_TRUE(done());
  ASSERT_EQ(sent("DELETE").size(), 1u);
  EXPECT_EQ(sent("DELETE")[0].path, seg);
}

TEST_F(HomeMenusTest, SimpleChatEntriesReachTheirActions) {
  struct Case {
    const char* row;
    std::string path;  // the PATCH path's body, or empty when nothing is patched
    FakeJson sentBody;
    QString notice, call;
  };
  const Case cases[] = {
      {"Закрепить", "/v1/threads/c1", {{"pin", "pin"}}, "Чат закреплён", ""},
      {"В архив", "/v1/threads/c1", {{"archived", true}}, "Чат перенесён в архив", ""},
      {"Снова спрашивать: shell", "/v1/threads/c1", {{"forget_allowed", true}}, "Разрешения этого чата сброшены", ""},
      {"Открыть в отдельном окне", "", nullptr, "", "window c1"},
      {"Поделиться ссылкой…", "", nullptr, "", "collab thread c1 Чат c1 owner tab 1"},
      {"Экспорт в PDF", "", nullptr, "", "export c1 pdf Чат c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    AppState& s = begin(FakeJson::array(), FakeJson::array({row("c1", {{"agent_allowed", {"shell"}}})}));
    calls->list.clear();
    ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, "c1"), QPoint(40, 40))), c.row));
    ASSERT_TRUE(done());
    const auto patches = sent("PATCH");
    if (c.path.empty()) {
      EXPECT_TRUE(patches.empty());
      EXPECT_TRUE(home->calls.contains(c.call) || calls->list.contains(c.call))
          << lines(home->calls) << "\n" << lines(calls->list);
    } else {
      ASSERT_EQ(patches.size(), 1u);
      EXPECT_EQ(patches[0].path, c.path);
      EXPECT_EQ(body(patches[0]), c.sentBody);
      EXPECT_EQ(s.notice, c.notice);
    }
  }
  // The archive form restores.
  AppState& s = begin(FakeJson::array(), FakeJson::array({row("c1", {{"archived", true}})}));
  ASSERT_TRUE(pick(show(home::threadMenu(*home, row("c1", {{"archived", true}}), QPoint(40, 40), true)),
                   "Вернуть из архива"));
  ASSERT_TRUE(done());
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(body(sent("PATCH")[0]), FakeJson({{"archived", false}}));
  EXPECT_EQ(s.notice, "Чат возвращён");
}

TEST_F(HomeMenusTest, LeavingAFederatedChatAndProject) {
  AppState& s = begin(FakeJson::array({proj("pm/1", "Зеркало", {{"federated", kMirrorFed}})}),
                      FakeJson::array({row("m1", {{"federated", kMirrorFed}}), row("m2", {{"project_id", "pm/1"}}),
                                       row("c3")}));
  ASSERT_TRUE(pick(show(home::threadMenu(*home, chat(s, "m1"), QPoint(40, 40))), "Покинуть чат"));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->title(), "Покинуть чат?");
  ASSERT_TRUE(press("Покинуть"));
  ASSERT_TRUE(done());
  EXPECT_EQ(sent("POST").at(0).path, "/v1/threads/m1/leave");
  EXPECT_EQ(s.notice, "Вы покинули чат");
  EXPECT_EQ(jsonRowWithId(s.threads(), "m1"), nullptr);

  // A refusal is worded for a project.
  menus->failRoute(vtest::FakeMenus::kLeaveProject, 400, "not_supported", 1);
  for (const QString& expected : {QStringLiteral("Этот сервер пока не принимает проекты"), QStringLiteral("Вы покинули проект")}) {
    server.clearRequests();
    ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "pm/1"), QPoint(40, 40))), "Покинуть проект"));
    ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->title(), "Покинуть проект?");
    ASSERT_TRUE(press("Покинуть"));
    ASSERT_TRUE(done());
    EXPECT_EQ(sent("POST").at(0).path, "/v1/projects/pm%2F1/leave");
    EXPECT_EQ(s.notice, expected);
  }
  EXPECT_EQ(s.projects().size(), 0u);
  EXPECT_EQ(jsonRowWithId(s.threads(), "m2"), nullptr);
}

TEST_F(HomeMenusTest, ProjectMenuByKindOfProject) {
  struct Case {
    const char* name;
    FakeJson fields;
    bool child;  // another project sits under it
    QStringList rows;
  };
  const Case cases[] = {
      {"mirror", {{"federated", kMirrorFed}}, true,
       {"Редактировать", "—", "План…", "Уведомления… · Без звука", "—", "Покинуть проект"}},
      {"shared with me", {{"shared", true}, {"share_count", 4}, {"default_access", "full"}}, true,
       {"Редактировать", "—", "Новый чат в проекте", "Название и инструкции…", "План…", "Уведомления… · Без звука", "—",
        "Участники и доступ… · 4"}},
      {"own with a subproject", {{"default_access", "limited"}, {"notify_mode", "off"}}, true,
       {"Редактировать", "—", "Новый чат в проекте", "Новый подпроект…", "Название и инструкции…", "Иконка и цвет…",
        "Переместить в…", "План…", "Уведомления… · Выкл.", "—", "Поделиться и доступ…", "—",
        "Подпроекты — отдельные дела", "—", "Новые чаты — полный доступ", "—", "Убрать проект в архив"}},
      {"own alone, still separate", {{"separate_children", true}}, false,
       {"Редактировать", "—", "Новый чат в проекте", "Новый подпроект…", "Название и инструкции…", "Иконка и цвет…",
        "Переместить в…", "План…", "Уведомления… · Без звука", "—", "Поделиться и доступ…", "—",
        "Подпроекты — отдельные дела", "—", "Убрать проект в архив"}},
      {"own alone", FakeJson::object(), false,
       {"Редактировать", "—", "Новый чат в проекте", "Новый подпроект…", "Название и инструкции…", "Иконка и цвет…",
        "Переместить в…", "План…", "Уведомления… · Без звука", "—", "Поделиться и доступ…", "—",
        "Убрать проект в архив"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJson list = FakeJson::array({proj("p1", "Работа", c.fields)});
    if (c.child) list.push_back(proj("p2", "Отчёты", {{"parent_id", "p1"}}));
    AppState& s = begin(list, FakeJson::array());
    EXPECT_EQ(lines(projectMenu(s, "p1")), lines(c.rows));
  }
}

TEST_F(HomeMenusTest, ProjectPatchesEncodeTheIdAsOneSegment) {
  struct Case {
    std::string id;
    std::string path;
  };
  const Case cases[] = {{"x/../y?z", "/v1/projects/x%2F..%2Fy%3Fz"}, {"..", "/v1/projects/%2E%2E"}, {"p 1", "/v1/projects/p%201"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    AppState& s = begin(FakeJson::array({proj(c.id, "Работа")}), FakeJson::array());
    ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, QString::fromStdString(c.id)), QPoint(40, 40))),
                     "Убрать проект в архив"));
    ASSERT_TRUE(done());
    const auto patches = sent("PATCH");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].path, c.path);
    EXPECT_EQ(body(patches[0]), FakeJson({{"archived", true}}));
    EXPECT_EQ(s.notice, "Проект убран в архив");
    EXPECT_TRUE(s.projects().empty() || jsonTrue(s.projects()[0], "archived"));
  }

  // A failed patch is a notice, never a throw.
  AppState& s = begin(FakeJson::array({proj("p1", "Работа")}), FakeJson::array());
  changes->failRoute(vtest::FakeChanges::kPatchProject, 500, "boom", 1);
  EXPECT_FALSE(runTask(home::patchProject(*home, project(s, "p1"), Json{{"archived", true}}, "ok")));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_TRUE(s.notice.startsWith("Не получилось. ")) << s.notice.toStdString();
}

TEST_F(HomeMenusTest, ArchivingAProjectWithSubprojectsAsksWithTheirCount) {
  AppState& s = begin(FakeJson::array({proj("a", "Альфа"), proj("b", "Бета", {{"parent_id", "a"}}),
                                       proj("c", "Гамма", {{"parent_id", "b"}}), proj("d", "Дельта", {{"parent_id", "a"}}),
                                       proj("e", "Эпсилон")}),
                      FakeJson::array());
  home->archive = true;
  for (const char* answer : {"Отмена", "В архив"}) {
    server.clearRequests();
    ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "a"), QPoint(40, 40))), "Убрать проект в архив"));
    ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->title(), "Убрать «Альфа» в архив?");
    QStringList texts;
    for (KitLabel* l : dialog()->findChildren<KitLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("В архив уйдут и подпроекты: 3. Вернуть можно из «Архива» внизу списка — вернутся вместе."))
        << lines(texts);
    ASSERT_TRUE(press(answer));
    ASSERT_TRUE(done());
    EXPECT_EQ(sent("PATCH").size(), QString(answer) == "Отмена" ? 0u : 1u);
  }
  // The open archive section reloads.
  bool archived = false;
  for (const auto& r : sent("GET")) archived |= r.path == "/v1/projects" && r.query == "archived=true";
  EXPECT_TRUE(archived);
}

TEST_F(HomeMenusTest, FullAccessNeedsConfirmingOnlyWhenTurnedOn) {
  AppState& s = begin(FakeJson::array({proj("p1", "Работа", {{"default_access", "limited"}}),
                                       proj("p2", "Дом", {{"default_access", "full"}})}),
                      FakeJson::array());
  ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "p1"), QPoint(40, 40))), "Новые чаты — полный доступ"));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->title(), "Полный доступ в новых чатах «Работа»?");
  ASSERT_TRUE(press("Отмена"));
  ASSERT_TRUE(done());
  EXPECT_TRUE(sent("PATCH").empty());
  ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "p1"), QPoint(40, 40))), "Новые чаты — полный доступ"));
  ASSERT_TRUE(eventually([&] { return dialog() != nullptr; }));
  ASSERT_TRUE(press("Включить полный доступ"));
  ASSERT_TRUE(done());
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(body(sent("PATCH")[0]), FakeJson({{"default_access", "full"}}));
  EXPECT_EQ(s.notice, "Новые чаты «Работа» — с полным доступом (уже открытые не меняются)");

  server.clearRequests();
  ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "p2"), QPoint(40, 40))), "Новые чаты — полный доступ"));
  ASSERT_TRUE(done());
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(body(sent("PATCH")[0]), FakeJson({{"default_access", "limited"}}));
  EXPECT_EQ(s.notice, "Новые чаты «Дом» — с ограниченным доступом");
}

TEST_F(HomeMenusTest, ProjectEntriesCallTheHomeScreen) {
  struct Case {
    const char* row;
    QStringList calls;
  };
  const Case cases[] = {
      {"Редактировать", {"page p1"}},
      {"Новый чат в проекте", {"new chat p1"}},
      {"План…", {"roadmap p1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    AppState& s = begin(FakeJson::array({proj("p1", "Работа")}), FakeJson::array());
    ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "p1"), QPoint(40, 40))), c.row));
    ASSERT_TRUE(done());
    EXPECT_EQ(home->calls, c.calls);
  }
}

TEST_F(HomeMenusTest, ParentSubmenuAndMovesInTheTree) {
  AppState& s = begin(FakeJson::array({proj("a", "Альфа"), proj("b", "Бета", {{"parent_id", "a"}}),
                                       proj("c", "Гамма", {{"parent_id", "b"}}), proj("d", "Дельта"),
                                       proj("x", "Чужой", {{"shared", true}})}),
                      FakeJson::array());
  ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "b"), QPoint(40, 40))), "Переместить в…"));
  MacMenuPopover* sub = next();
  savePng("home_menus_parent");
  EXPECT_EQ(lines(describe(sub)), lines({"Верхний уровень", "—", "Альфа (off)", "    Бета (off)", "        Гамма (off)", "Дельта"}));
  ASSERT_TRUE(pick(sub, "Дельта"));
  ASSERT_TRUE(done());
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(sent("PATCH")[0].path, "/v1/projects/b");
  EXPECT_EQ(body(sent("PATCH")[0]), FakeJson({{"parent_id", "d"}}));
  EXPECT_EQ(s.notice, "«Бета» перенесён в «Дельта»");
  EXPECT_EQ(home->calls, QStringList{"expand d 1"});

  // A top-level project cannot go to the top level.
  ASSERT_TRUE(pick(show(home::projectMenu(*home, project(s, "a"), QPoint(40, 40))), "Переместить в…"));
  EXPECT_EQ(describe(next()).value(0), "Верхний уровень (off)");
  dismiss();

  // Drops (the tree is now Альфа, Дельта › Бета › Гамма): into its own
  // descendant, onto itself or its parent is never sent.
  server.clearRequests();
  home->calls.clear();
  runTask(home::moveProject(*home, project(s, "d"), QStringLiteral("c")));
  runTask(home::moveProject(*home, project(s, "d"), QStringLiteral("d")));
  runTask(home::moveProject(*home, project(s, "c"), QStringLiteral("b")));
  runTask(home::moveProject(*home, project(s, "a"), std::nullopt));
  EXPECT_TRUE(sent("PATCH").empty());
  EXPECT_TRUE(home->calls.isEmpty());

  runTask(home::moveProject(*home, project(s, "a"), QStringLiteral("b")));
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(s.notice, "«Альфа» перенесён в «Дельта › Бета»");
  runTask(home::moveProject(*home, project(s, "b"), std::nullopt));
  ASSERT_EQ(sent("PATCH").size(), 2u);
  EXPECT_EQ(body(sent("PATCH")[1]), FakeJson({{"parent_id", nullptr}}));
  EXPECT_EQ(s.notice, "«Бета» теперь на верхнем уровне");
}

TEST_F(HomeMenusTest, ProjectsSectionFoldsAndUnfoldsEverything) {
  begin(FakeJson::array({proj("p1", "Работа")}), FakeJson::array());
  const QStringList rows = describe(show(home::projectsMenu(*home, QPoint(40, 40))));
  EXPECT_EQ(lines(rows), lines({"Новый проект", "—", "Свернуть все проекты", "Развернуть все"}));
  ASSERT_TRUE(pick(uitest::openMenu(window), "Свернуть все проекты"));
  ASSERT_TRUE(done());
  EXPECT_EQ(home->calls, QStringList({"collapse all", "show all 0", "sync"}));
  home->calls.clear();
  ASSERT_TRUE(pick(show(home::projectsMenu(*home, QPoint(40, 40))), "Развернуть все"));
  ASSERT_TRUE(done());
  EXPECT_EQ(home->calls, QStringList({"show all 1", "expand all", "sync"}));
}

TEST_F(HomeMenusTest, RestoringAnArchivedProjectReloadsTheArchiveEvenAfterAFailure) {
  chats->setArchivedProjects(FakeJson::array({proj("old/1", "Старый", {{"archived", true}})}));
  AppState& s = begin(FakeJson::array({proj("old/1", "Старый", {{"archived", true}})}), FakeJson::array());
  const Json record = Json{{"id", "old/1"}, {"title", "Старый"}, {"archived", true}};
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail);
    server.clearRequests();
    if (fail) changes->failRoute(vtest::FakeChanges::kPatchProject, 500, "boom", 1);
    EXPECT_EQ(lines(describe(show(home::archivedProjectMenu(*home, record, QPoint(40, 40))))), "Вернуть из архива");
    ASSERT_TRUE(pick(uitest::openMenu(window), "Вернуть из архива"));
    ASSERT_TRUE(done());
    ASSERT_EQ(sent("PATCH").size(), 1u);
    EXPECT_EQ(sent("PATCH")[0].path, "/v1/projects/old%2F1");
    EXPECT_EQ(body(sent("PATCH")[0]), FakeJson({{"archived", false}}));
    if (fail)
      EXPECT_TRUE(s.notice.startsWith("Не получилось. ")) << s.notice.toStdString();
    else
      EXPECT_EQ(s.notice, "Проект возвращён вместе с подпроектами");
    bool reloaded = false;
    for (const auto& r : sent("GET")) reloaded |= r.path == "/v1/projects" && r.query == "archived=true";
    EXPECT_TRUE(reloaded);
  }
}

TEST_F(HomeMenusTest, AViewGoneWhileTheMenuIsOpenDoesNothing) {
  AppState& s = begin(FakeJson::array(), FakeJson::array({row("c1")}));
  auto* owner = new QWidget(&window);
  owner->resize(200, 200);
  owner->show();
  TestHost gone(s, owner, hooks.sharing);
  MacMenuPopover* menu = show(home::threadMenu(gone, chat(s, "c1"), QPoint(40, 40)));
  ASSERT_NE(menu, nullptr);
  delete owner;
  ASSERT_TRUE(pick(menu, "В архив"));
  ASSERT_TRUE(done());
  EXPECT_TRUE(sent("PATCH").empty());
}

}  // namespace
