// The project dialog against the fake server: creating projects and
// sub-projects, the emoji taken into the icon, the default machine and the
// notification mode, editing, the look picker and its undo, failures. Each
// state is saved as a picture.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "api/api_error.h"
#include "api/human_error.h"
#include "state/app_state_test_fixture.h"
#include "fake_changes.h"
#include "fake_projects.h"
#include "dialogs/dialog_select.h"
#include "dialogs/project_dialog.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/pressable.h"
#include "dialogs/project_icon.h"
#include "dialogs/project_look_picker.h"
#include "ui/ui_test_util.h"

namespace {

using apptest::chatRow;
using apptest::runTask;
using platform::Completion;
using vtest::FakeChanges;
using vtest::FakeJson;
using vtest::FakeProjects;

QString q(const char* s) { return QString::fromUtf8(s); }

using uitest::click;
using uitest::settle;

class ProjectDialog : public apptest::AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    made = std::make_unique<FakeProjects>(*auth, *chats);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(1000, 820);
    window.show();
    settle();
  }
  void TearDown() override {
    for (int i = 0; i < 6 && uitest::openModal(window); ++i) {
      uitest::openModal(window)->dismiss();
      settle();
    }
    settle();
    AppTheme::uninstall();
    made->releaseAll();
    AppStateChangesTest::TearDown();
    made.reset();
  }

  AppState& started() {
    auto& s = makeState();
    AppStatePeer::lookDelay(s) = std::chrono::milliseconds(0);
    runTask(s.start());
    server.clearRequests();
    return s;
  }

  std::shared_ptr<Completion> open(AppState& s, Json project = Json(), Json parent = Json()) {
    auto done = Completion::start(projectDialog(&window, s, std::move(project), std::move(parent)));
    settle();
    return done;
  }
  void finish(const std::shared_ptr<Completion>& done) {
    ASSERT_TRUE(eventually([&] { return done->finished(); }));
    settle();
  }

  template <class W = QWidget>
  W* key(const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
  }
  AppTextField* title() { return key<AppTextField>("project-title"); }
  AppDialog* dialog() {
    auto* d = dynamic_cast<AppDialog*>(key("project-dialog"));
    EXPECT_NE(d, nullptr);
    return d;
  }
  // Picks the option at `row` of a select field through its menu.
  void pick(const char* select, int row) {
    click(key<DialogSelect>(select)->box());
    MacMenuPopover* menu = uitest::openMenu(window);
    ASSERT_NE(menu, nullptr);
    click(menu->rowViews()[row]);
  }

  std::vector<vtest::RecordedRequest> sent(const std::string& method, const std::string& prefix = "/v1/projects") const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  // Whether a GET of the path came after the last request of `method`.
  bool loadedAfter(const std::string& method, const std::string& path) const {
    const auto all = server.requests();
    auto last = all.end();
    for (auto it = all.begin(); it != all.end(); ++it)
      if (it->method == method) last = it;
    if (last == all.end()) return false;
    return std::any_of(last, all.end(), [&](const auto& r) { return r.method == "GET" && r.path == path; });
  }
  static Json projectOf(AppState& s, const char* id) {
    for (const auto& p : s.projects())
      if (p.value("id", "") == id) return p;
    return Json();
  }
  void savePicture(const QString& name) {
    // Layout passes queue one another; let them all run first.
    for (int i = 0; i < 4; ++i) settle();
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    ASSERT_TRUE(window.grab().toImage().save(uitest::artifactDir() + "/" + name));
  }

  std::unique_ptr<FakeProjects> made;
  QWidget window;
};

TEST_F(ProjectDialog, CreatesAProjectAndTakesItsEmojiOnlyWhenAsked) {
  enum Untick { keep, box, line };
  struct Case {
    const char* name;
    const char* typed;
    Untick untick;
    const char* title;
    const char* icon;  // null: none sent
    bool offer;
  } const cases[] = {
      {"emoji, space and name", "🚀 Ракета", keep, "Ракета", "🚀", true},
      {"the checkbox turned off", "🚀 Ракета", box, "🚀 Ракета", nullptr, true},
      {"a click on the line turns it off", "🚀 Ракета", line, "🚀 Ракета", nullptr, true},
      {"only an emoji", "🚀", keep, "🚀", nullptr, true},
      {"no emoji, spaces around", "  План  ", keep, "План", nullptr, false},
  };
  AppState& s = started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    const QString color = nextProjectColor(s.projects());
    auto done = open(s);
    ASSERT_NE(title(), nullptr);
    EXPECT_EQ(dialog()->title(), q("Новый проект"));
    title()->setText(q(c.typed));
    settle();
    QWidget* offer = key("project-emoji");
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->isVisible(), c.offer);
    if (c.offer) {
      EXPECT_EQ(offer->findChild<KitLabel*>()->text(),
                q("Сделать 🚀 иконкой проекта и убрать из названия"));
      EXPECT_TRUE(key<AppCheckbox>("project-emoji-box")->value());
      if (std::string(c.name) == "emoji, space and name") savePicture(QStringLiteral("project-dialog-new-emoji.png"));
    }
    if (c.untick == box) click(key("project-emoji-box"));
    if (c.untick == line) QTest::mouseClick(offer, Qt::LeftButton, {}, QPoint(offer->width() - 10, offer->height() / 2));
    settle();
    if (c.untick != keep) {
      EXPECT_FALSE(key<AppCheckbox>("project-emoji-box")->value());
    }
    click(key("project-save"));
    finish(done);

    const auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/v1/projects");
    const Json body = Json::parse(posts[0].body);
    ASSERT_TRUE(body["id"].is_string());
    const std::string id = body["id"].get<std::string>();
    EXPECT_FALSE(id.empty());
    Json want = {{"id", id}, {"title", c.title}, {"instructions", ""}, {"color", color.toStdString()}};
    if (c.icon) want["icon"] = c.icon;
    want["notify_mode"] = "silent";
    EXPECT_EQ(body, want);
    // No machine was chosen and the mode is the default: nothing else goes.
    EXPECT_TRUE(sent("PATCH").empty());
    EXPECT_TRUE(sent("PUT").empty());
    EXPECT_TRUE(loadedAfter("POST", "/v1/projects"));
    EXPECT_EQ(projectOf(s, id.c_str()).value("title", ""), c.title);
    EXPECT_EQ(s.projectId(), QString::fromStdString(id));
    EXPECT_TRUE(s.notice.isEmpty()) << s.notice.toStdString();
  }
}

TEST_F(ProjectDialog, TitlesAndTheParentOfASubProject) {
  AppState& s = started();
  const Json parent = projectOf(s, "p1");
  auto done = open(s, Json(), parent);
  EXPECT_EQ(dialog()->title(), q("Новый подпроект в «Работа»"));
  // Nothing to pick from: no machine field, the executor stays the main server.
  EXPECT_EQ(key("project-executor"), nullptr);
  savePicture(QStringLiteral("project-dialog-new.png"));
  title()->setText(q("Отчёты"));
  key<AppTextField>("project-instructions")->setText(q("  Пиши кратко\n"));
  click(key("project-save"));
  finish(done);
  const auto posts = sent("POST");
  ASSERT_EQ(posts.size(), 1u);
  const Json body = Json::parse(posts[0].body);
  EXPECT_EQ(body["title"], "Отчёты");
  EXPECT_EQ(body["instructions"], "  Пиши кратко\n");  // as typed
  EXPECT_EQ(body["parent_id"], "p1");
  EXPECT_TRUE(sent("PATCH").empty());

  // A title that is not text edits as an empty one; the heading is the edit's.
  const Json odd = {{"id", "p1"}, {"title", 42}, {"instructions", {{"x", 1}}}};
  done = open(s, odd);
  EXPECT_EQ(dialog()->title(), q("Проект"));
  EXPECT_EQ(title()->text(), QString());
  EXPECT_EQ(key<AppTextField>("project-instructions")->text(), QString());
  click(key("project-save"));  // an empty title saves nothing
  finish(done);
  EXPECT_EQ(sent("PATCH").size(), 0u);
  EXPECT_TRUE(s.notice.isEmpty());
}

TEST_F(ProjectDialog, DefaultMachineListsTheMachinesAndIsSetAfterCreation) {
  chats->setMachines({{"machines", FakeJson::array({{{"id", "m1"}, {"name", "Ноутбук"}, {"status", "online"}},
                                                    {{"id", "m2"}, {"status", "silent"}},
                                                    {{"id", "m3"}, {"name", "   "}, {"online", false}},
                                                    {{"id", {{"x", 1}}}, {"name", "без id"}},
                                                    {{"name", "тоже без id"}}})},
                      {"server", nullptr}});
  AppState& s = started();
  runTask(AppStatePeer::loadMachines(s));
  ASSERT_FALSE(s.machines().empty());
  server.clearRequests();

  auto done = open(s);
  auto* select = key<DialogSelect>("project-executor");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->value(), QStringLiteral("server"));
  EXPECT_EQ(select->shownText(), q("Основной сервер"));
  const struct {
    const char* value;
    const char* label;
    const char* status;  // null: no view
  } want[] = {{"server", "Основной сервер", nullptr},
              {"m1", "Ноутбук", "online"},
              {"m2", "m2", "silent"},
              {"m3", "m3", "offline"}};
  const auto& options = select->options();
  ASSERT_EQ(options.size(), int(std::size(want)));
  const AppTokens& t = AppTokens::light();
  for (int i = 0; i < options.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(options[i].value, QString::fromLatin1(want[i].value));
    EXPECT_EQ(options[i].label, q(want[i].label));
    ASSERT_EQ(bool(options[i].view), want[i].status != nullptr);
    if (!options[i].view) continue;
    std::unique_ptr<QWidget> view(options[i].view());
    auto* dot = dynamic_cast<MachineDot*>(view.get());
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->status(), QString::fromLatin1(want[i].status));
  }
  EXPECT_EQ(uitest::css(MachineDot(QStringLiteral("online")).color()), uitest::css(t.green));
  EXPECT_EQ(uitest::css(MachineDot(QStringLiteral("silent")).color()), uitest::css(t.amber));
  EXPECT_EQ(uitest::css(MachineDot(QStringLiteral("offline")).color()), uitest::css(t.text4));

  title()->setText(q("С машиной"));
  pick("project-executor", 1);
  EXPECT_EQ(select->shownText(), q("Ноутбук"));
  savePicture(QStringLiteral("project-dialog-machines.png"));
  click(key("project-save"));
  finish(done);

  const auto posts = sent("POST");
  ASSERT_EQ(posts.size(), 1u);
  const std::string id = Json::parse(posts[0].body)["id"].get<std::string>();
  const auto patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/v1/projects/" + id);
  EXPECT_EQ(Json::parse(patches[0].body), Json({{"executor", "m1"}}));
  EXPECT_TRUE(loadedAfter("PATCH", "/v1/projects"));
}

TEST_F(ProjectDialog, ANewProjectsModeGoesInTheBodyAndIsSetAgainWhenTheAnswerDiffers) {
  struct Case {
    const char* name;
    int row;
    const char* mode;
    std::optional<std::string> stored;
    bool setAgain;
  } const cases[] = {
      {"kept by the server", 0, "off", std::nullopt, false},
      {"the server kept its default", 0, "off", "silent", true},
      {"with sound, kept", 2, "sound", std::nullopt, false},
  };
  AppState& s = started();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    made->storeNotifyMode(c.stored);
    server.clearRequests();
    auto done = open(s);
    title()->setText(q("Тихий"));
    pick("project-notify-mode", c.row);
    EXPECT_EQ(key<DialogSelect>("project-notify-mode")->value(), QString::fromLatin1(c.mode));
    click(key("project-save"));
    finish(done);
    const auto posts = sent("POST");
    ASSERT_EQ(posts.size(), 1u);
    const Json body = Json::parse(posts[0].body);
    EXPECT_EQ(body["notify_mode"], c.mode);
    const auto puts = sent("PUT");
    ASSERT_EQ(puts.size(), c.setAgain ? 1u : 0u);
    if (c.setAgain) {
      EXPECT_EQ(puts[0].path, "/v1/projects/" + body["id"].get<std::string>() + "/notify");
      EXPECT_EQ(Json::parse(puts[0].body), Json({{"notify_mode", c.mode}}));
    }
  }
}

TEST_F(ProjectDialog, EditSendsOnlyWhatChanged) {
  enum Change { name, mode, nothing, emojiWhole, emojiLifted };
  struct Case {
    const char* name;
    FakeJson project;
    Change change;
    Json body;
    bool modeChanged;
  } const cases[] = {
      {"a new name",
       {{"id", "p1"}, {"title", "Работа"}, {"color", "blue"}, {"instructions", "Кратко"}},
       name,
       {{"title", "Работа и дом"}, {"instructions", "Кратко"}},
       false},
      {"only the mode",
       {{"id", "p1"}, {"title", "Работа"}, {"color", "blue"}, {"notify_mode", "silent"}},
       mode,
       {{"title", "Работа"}, {"instructions", ""}, {"notify_mode", "off"}},
       true},
      {"a derived colour gets stored",
       {{"id", "p1"}, {"title", "Работа"}},
       nothing,
       {{"title", "Работа"}, {"instructions", ""}, {"color", "<derived>"}},
       false},
      {"an emoji title stays whole",
       {{"id", "p1"}, {"title", "🚀 Ракета"}, {"color", "blue"}},
       emojiWhole,
       {{"title", "🚀 Ракета"}, {"instructions", ""}},
       false},
      {"ticked, the emoji becomes the icon",
       {{"id", "p1"}, {"title", "🚀 Ракета"}, {"color", "blue"}},
       emojiLifted,
       {{"title", "Ракета"}, {"instructions", ""}, {"icon", "🚀"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chats->setProjects(FakeJson::array({c.project}));
    FakeJson row = chatRow("c1");
    row["project_id"] = "p1";
    chats->setThreads(FakeJson::array({row, chatRow("c2")}));
    AppState& s = started();
    const Json project = projectOf(s, "p1");
    auto done = open(s, project);
    EXPECT_EQ(dialog()->title(), q("Проект"));
    EXPECT_EQ(title()->text(), QString::fromStdString(c.project["title"].get<std::string>()));
    if (c.change == name) title()->setText(q("  Работа и дом "));
    if (c.change == mode) pick("project-notify-mode", 0);
    if (c.change == emojiWhole || c.change == emojiLifted) {
      ASSERT_TRUE(key("project-emoji")->isVisible());
      EXPECT_FALSE(key<AppCheckbox>("project-emoji-box")->value());
      if (c.change == emojiLifted) click(key("project-emoji-box"));
    }
    if (c.change == name) savePicture(QStringLiteral("project-dialog-edit.png"));
    click(key("project-save"));
    finish(done);

    const auto patches = sent("PATCH");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].path, "/v1/projects/p1");
    Json want = c.body;
    if (want.contains("color")) want["color"] = projectColorKey(project).toStdString();
    EXPECT_EQ(Json::parse(patches[0].body), want);
    EXPECT_TRUE(sent("PUT").empty());
    EXPECT_TRUE(loadedAfter("PATCH", "/v1/projects"));
    EXPECT_EQ(loadedAfter("PATCH", "/v1/threads"), c.modeChanged);
    if (c.modeChanged) {
      EXPECT_EQ(AppStatePeer::projectNotifyModeById(s, QStringLiteral("p1")),
                QStringLiteral("off"));
      EXPECT_EQ(AppStatePeer::threadNotifyModeById(s, QStringLiteral("c1")), QStringLiteral("off"));
    }
    EXPECT_TRUE(s.notice.isEmpty()) << s.notice.toStdString();
  }
}

TEST_F(ProjectDialog, ThePickersLookShowsAtOnceAndCancelPutsItBack) {
  chats->setProjects(FakeJson::array({{{"id", "p1"}, {"title", "Работа"}, {"color", "blue"}}}));
  AppState& s = started();
  const Json project = projectOf(s, "p1");

  for (const bool keepIt : {false, true}) {
    SCOPED_TRACE(keepIt ? "saved" : "cancelled");
    server.clearRequests();
    auto done = open(s, project);
    click(key("project-look"));
    ASSERT_NE(uitest::openModal(window, QStringLiteral("project-look-picker")), nullptr);
    auto* picker = key<ProjectLookPicker>("project-look-picker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(jsonText(picker->look(), "title"), q("Работа"));
    picker->pick(q("🚀"), QStringLiteral("teal"), true);
    settle();
    // Shown everywhere at once, the dialog's button included.
    EXPECT_EQ(jsonText(projectOf(s, "p1"), "icon"), q("🚀"));
    EXPECT_EQ(jsonText(projectOf(s, "p1"), "color"), QStringLiteral("teal"));
    auto* icon = key("project-look")->findChild<ProjectIcon*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(jsonText(icon->project(), "icon"), q("🚀"));
    uitest::openModal(window, QStringLiteral("project-look-picker"))->dismiss();
    settle();
    ASSERT_EQ(uitest::openModal(window, QStringLiteral("project-look-picker")), nullptr);

    ASSERT_TRUE(eventually([&] { return AppStatePeer::pendingLooks(s).isEmpty(); }));
    click(key(keepIt ? "project-save" : "project-cancel"));
    finish(done);
    ASSERT_TRUE(eventually([&] { return AppStatePeer::pendingLooks(s).isEmpty(); }));
    const auto patches = sent("PATCH");
    ASSERT_FALSE(patches.empty());
    const Json last = Json::parse(patches.back().body);
    if (keepIt) {
      // The edit's own patch carries the new look; the picker's may come before or after it.
      bool edit = false;
      for (const auto& p : patches) {
        const Json b = Json::parse(p.body);
        if (b.contains("title"))
          edit = b == Json({{"title", "Работа"}, {"instructions", ""}, {"icon", "🚀"}, {"color", "teal"}});
      }
      EXPECT_TRUE(edit);
      EXPECT_EQ(jsonText(projectOf(s, "p1"), "icon"), q("🚀"));
    } else {
      EXPECT_EQ(last, Json({{"icon", ""}, {"color", "blue"}}));
      EXPECT_FALSE(projectOf(s, "p1").contains("icon"));
      EXPECT_EQ(jsonText(projectOf(s, "p1"), "color"), QStringLiteral("blue"));
      EXPECT_EQ(chats->projects()[0].value("color", ""), "blue");
    }
    // Put the look back for the next round.
    chats->setProjects(FakeJson::array({{{"id", "p1"}, {"title", "Работа"}, {"color", "blue"}}}));
    runTask(s.loadProjects());
  }
}

TEST_F(ProjectDialog, FailuresSayNotSavedAndKeepWhatWasSaved) {
  chats->setMachines({{"machines", FakeJson::array({{{"id", "m1"}, {"name", "Ноутбук"}}})}, {"server", nullptr}});
  AppState& s = started();
  runTask(AppStatePeer::loadMachines(s));
  const QString reason =
      q("Не сохранено. ") + humanError(std::make_exception_ptr(ApiError(500, QStringLiteral("failed"))));

  // The creation itself.
  made->failRoute(FakeProjects::kCreate, 500, "failed", 1);
  auto done = open(s);
  title()->setText(q("Новый"));
  click(key("project-save"));
  finish(done);
  EXPECT_EQ(s.notice, reason);
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(s.projects().size(), 1u);

  // The machine patch after it: the project stays made.
  s.clearNotice();
  changes->failRoute(FakeChanges::kPatchProject, 500, "failed", 1);
  done = open(s);
  title()->setText(q("Новый"));
  pick("project-executor", 1);
  click(key("project-save"));
  finish(done);
  EXPECT_EQ(s.notice, reason);
  EXPECT_EQ(chats->projects().size(), 2u);
  EXPECT_EQ(s.projectId(), std::nullopt);  // no switch to the new project

  // An edit.
  s.clearNotice();
  changes->failRoute(FakeChanges::kPatchProject, 500, "failed", 1);
  done = open(s, projectOf(s, "p1"));
  title()->setText(q("Работа 2"));
  click(key("project-save"));
  finish(done);
  EXPECT_EQ(s.notice, reason);
  EXPECT_EQ(chats->projects()[0].value("title", ""), "Работа");
}

}  // namespace
