// The tools section: the page's lists, switches and failures, the add forms
// and the server and skill pages, against the local server's tools.

#include "settings/tools_page.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "api/tools_api.h"
#include "fake_catalogue.h"
#include "fake_tools.h"
#include "platform/async.h"
#include "settings/tools_kit.h"
#include "settings/tools_mcp_form.h"
#include "settings/tools_mcp_page.h"
#include "settings/tools_skill_form.h"
#include "settings/tools_skill_page.h"
#include "settings_kit/key_picker.h"
#include "settings_kit/tools_common.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

using settings::McpAddForm;
using settings::McpPage;
using settings::SkillAddForm;
using settings::SkillPage;
using settings::ToolsPage;
using vtest::FakeJson;
using vtest::FakeTools;
using vtest::runTask;

TEST(ToolsTexts, SkillSubtitles) {
  struct Case {
    const char* name;
    Json skill;
    const char* sub;
  };
  const Case cases[] = {
      {"shared", {{"shared", true}, {"description", "x"}}, "Общий навык · настройки у владельца"},
      {"described", {{"description", "  Пишет  "}, {"update_available", true}}, "Пишет · есть обновление"},
      {"github", {{"source_kind", "git"}, {"source_url", "https://github.com/a/b"}}, "Из GitHub · github.com"},
      {"no host", {{"source_kind", "git"}, {"source_url", "gitlab"}}, "Из GitLab"},
      {"file", {{"source_kind", "file"}}, "Файл"},
      {"built in", {{"update_available", true}}, "Встроенный · есть обновление"},
  };
  for (const Case& c : cases) EXPECT_EQ(settings::skillSubtitle(c.skill), QString::fromUtf8(c.sub)) << c.name;
}

TEST(ToolsTexts, SkillMetaAndWarnings) {
  EXPECT_EQ(settings::skillMeta({{"files", 3}, {"size", 2048}, {"has_scripts", true}}),
            "3 файла · 2,0 КБ · есть скрипты");
  EXPECT_EQ(settings::skillMeta(Json::object()), "0 файлов");
  // One warning about scripts is enough.
  EXPECT_EQ(settings::skillWarnings({{"has_scripts", true}, {"warnings", {"Есть СКРИПТЫ в папке bin"}}}).size(), 1);
  const QStringList added = settings::skillWarnings({{"has_scripts", true}, {"warnings", {"Большой файл", 5}}});
  ASSERT_EQ(added.size(), 3);
  EXPECT_EQ(added[1], "5");
  EXPECT_TRUE(added[2].startsWith("Есть скрипты: агент"));
}

TEST(ToolsTexts, ToolKinds) {
  const Json danger = {{"label", "danger"}, {"annotations", {{"readOnlyHint", true}}}};
  const Json destructive = {{"annotations", {{"destructiveHint", true}}}};
  const Json reader = {{"annotations", {{"readOnlyHint", true}}}};
  const Json plain = {{"name", "x"}};
  EXPECT_TRUE(settings::mcpToolDangerous(danger));
  EXPECT_TRUE(settings::mcpToolDangerous(destructive));
  EXPECT_FALSE(settings::mcpToolWrites(reader));
  EXPECT_TRUE(settings::mcpToolWrites(plain));
  EXPECT_TRUE(settings::mcpToolWrites({{"annotations", "odd"}}));
}

TEST(VaultKeys, NamesAndTheNewNameRule) {
  EXPECT_TRUE(settings::vaultKeyNames(Json::array({{{"name", "s"}, {"kind", "server"}},
                                                  {{"name", "k"}, {"kind", "ssh_key"}}}))
                  .isEmpty());
  EXPECT_EQ(settings::vaultKeyNames(Json::array({{{"name", "zeta"}}, 5, {{"name", "alpha"}, {"kind", "token"}}})),
            (QStringList{"zeta", "alpha"}));
  EXPECT_TRUE(settings::vaultKeyNames(Json::object()).isEmpty());
  struct Case {
    QString name;
    bool ok;
  };
  const Case cases[] = {
      {"a" + QString(39, 'b'), true}, {"a" + QString(40, 'b'), false}, {"g", true},      {"gitlab_2", true},
      {"1abc", false},                {"_abc", false},                 {"Abc", false},   {"ab-c", false},
      {"", false},                    {"аб", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!settings::vaultNameError(c.name), c.ok) << c.name.toStdString();
}

class ToolsPageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    tools = std::make_unique<FakeTools>(*auth, *chats);
    vtest::seedDemoTools(*tools);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    tools->releaseAll();
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    tools.reset();
  }
  ToolsPage* open(AppState& s, int tab = 0) {
    auto* page = new ToolsPage(&s, tab, &window);
    page->resize(window.size());
    page->show();
    EXPECT_TRUE(eventually([&] { return page->work() && page->work()->finished(); }));
    QCoreApplication::processEvents();
    return page;
  }
  template <class T = QWidget>
  T* find(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method, const std::string& part) {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  void shot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/tools");
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
  }

  QWidget window;
  std::unique_ptr<FakeTools> tools;
};

TEST_F(ToolsPageTest, ShowsTheCacheAtOnceThenTheFreshLists) {
  AppState& s = makeState();
  PageCache::put(api.get(), "/v1/skills", Json::array({{{"id", "old"}, {"name", "Старый"}}, 7, "x"}));
  auto* page = new ToolsPage(&s, 0, &window);
  ASSERT_TRUE(page->skills());
  ASSERT_EQ(page->skills()->size(), 1);
  EXPECT_FALSE(page->servers());
  ASSERT_TRUE(eventually([&] { return page->work()->finished(); }));
  ASSERT_EQ(page->skills()->size(), 4);
  ASSERT_EQ(page->servers()->size(), 4);
  EXPECT_NE(find(page, "skill-sk-release"), nullptr);
  EXPECT_NE(find(page, "mcp-mcp-sentry"), nullptr);
  EXPECT_FALSE(page->addsDisabled());
  page->resize(window.size());
  page->show();
  QCoreApplication::processEvents();
  shot(&window, "tools-page");
}

TEST_F(ToolsPageTest, SkillsAnswering404DisableBothAdds) {
  tools->failRoute(FakeTools::kSkills, 404, "not found");
  AppState& s = makeState();
  ToolsPage* page = open(s);
  EXPECT_EQ(page->skillsError(), "Эта версия сервера не знает инструментов. Обновите сервер");
  ASSERT_TRUE(page->servers());
  EXPECT_EQ(page->servers()->size(), 4);
  EXPECT_TRUE(page->addsDisabled());
  EXPECT_FALSE(find<AppButton>(page, "skill-add")->active());
  EXPECT_FALSE(find<AppButton>(page, "mcp-add")->active());
  // A later good load clears the flag.
  tools->clearFailure(FakeTools::kSkills);
  auto again = page->reload();
  ASSERT_TRUE(eventually([&] { return again->finished(); }));
  EXPECT_FALSE(page->addsDisabled());
  EXPECT_TRUE(find<AppButton>(page, "mcp-add")->active());
}

TEST_F(ToolsPageTest, AFailedLaterLoadKeepsTheListWithoutAMessage) {
  AppState& s = makeState();
  ToolsPage* page = open(s);
  tools->failRoute(FakeTools::kMcp, 500, "boom");
  auto again = page->reload();
  ASSERT_TRUE(eventually([&] { return again->finished(); }));
  EXPECT_EQ(page->servers()->size(), 4);
  EXPECT_FALSE(page->serversError());
}

TEST_F(ToolsPageTest, ARefusedSwitchFlipsBackWithANotice) {
  AppState& s = makeState();
  ToolsPage* page = open(s);
  auto* row = find<AppRow>(page, "skill-sk-pdf");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->rowSwitch(), nullptr);
  EXPECT_FALSE(row->rowSwitch()->value());
  tools->holdNext(FakeTools::kSkillPatch);
  auto done = platform::Completion::start(page->toggleSkill(page->skills()->at(3), true));
  EXPECT_TRUE(eventually([&] { return tools->held(FakeTools::kSkillPatch) == 1; }));
  EXPECT_TRUE(row->rowSwitch()->value());  // at once
  tools->release(FakeTools::kSkillPatch);
  ASSERT_TRUE(eventually([&] { return done->finished(); }));
  EXPECT_FALSE(row->rowSwitch()->value());
  EXPECT_FALSE(jsonTrue(page->skills()->at(3), "enabled"));
  const SessionFace::Notice notice = SessionFace(s).notice();
  EXPECT_TRUE(notice.bad);
  EXPECT_FALSE(notice.text.isEmpty());

  // A good switch is kept and written to the cache.
  auto ok = platform::Completion::start(page->toggleSkill(page->skills()->at(0), false));
  ASSERT_TRUE(eventually([&] { return ok->finished(); }));
  EXPECT_FALSE(jsonTrue(PageCache::peek(api.get(), "/v1/skills")->at(0), "enabled"));
}

TEST_F(ToolsPageTest, TilesShowTheMachineAndTheToolCount) {
  chats->setMachines({{"machines", FakeJson::array({{{"id", "m-office"}, {"name", "Рабочий компьютер"},
                                                     {"status", "offline"}, {"online", false}}})}});
  AppState& s = makeState();
  runTask(MachinesFace(s).loadMachines());
  ToolsPage* page = open(s);
  auto* postgres = find<settings::McpTile>(page, "mcp-mcp-postgres");
  ASSERT_NE(postgres, nullptr);
  EXPECT_EQ(postgres->status(), ToolsApi::mcpStatus(tools->mcpServers()[1], Json("offline")));
  EXPECT_EQ(postgres->subtitleLabel()->text(), "stdio · Рабочий компьютер");
  auto* github = find<settings::McpTile>(page, "mcp-mcp-github");
  EXPECT_EQ(github->subtitleLabel()->text(), "HTTP · Сервер Velmora · 8 инструментов");
  EXPECT_EQ(github->pill()->tone(), settings::Tone::ok);

  // The machine comes online: the same tile shows it.
  chats->setMachines({{"machines", FakeJson::array({{{"id", "m-office"}, {"name", "Рабочий компьютер"},
                                                     {"status", "online"}, {"online", true}}})}});
  runTask(MachinesFace(s).loadMachines());
  EXPECT_EQ(find<settings::McpTile>(page, "mcp-mcp-postgres"), postgres);
  EXPECT_NE(postgres->status(), ToolsApi::mcpStatus(tools->mcpServers()[1], Json("offline")));
  EXPECT_EQ(postgres->pill()->text(), mcpStatusWords(postgres->status()));
}

TEST_F(ToolsPageTest, AnAddedServerOpensItsPageAndEveryClosedFormReloads) {
  AppState& s = makeState();
  ToolsPage* page = open(s);
  int formsShown = 0;
  QStringList opened;
  page->screens().addServer = [&](QWidget*, std::shared_ptr<Api>, Json) -> QCoro::Task<std::optional<Json>> {
    ++formsShown;
    if (formsShown == 1) co_return std::nullopt;
    co_return Json{{"id", "mcp-made"}, {"name", "made"}};
  };
  page->screens().openServer = [&](QWidget*, AppState*, Json r) -> QCoro::Task<> {
    opened << jsonText(r, "id");
    co_return;
  };
  const int before = tools->requests(FakeTools::kMcp);
  runTask(page->addServer());
  EXPECT_EQ(tools->requests(FakeTools::kMcp), before + 1);  // closed without a record
  EXPECT_TRUE(opened.isEmpty());
  runTask(page->addServer());
  EXPECT_EQ(opened, QStringList{"mcp-made"});
  EXPECT_GE(tools->requests(FakeTools::kMcp), before + 3);  // after the add and after its page
}

TEST_F(ToolsPageTest, TheBackArrowClosesAPushedServerOrSkillPage) {
  AppState& s = makeState();
  ToolsPage* page = open(s);
  struct Case {
    const char* name;
    std::function<QCoro::Task<>()> open;
  };
  const Case cases[] = {
      {"mcp-page", [&] { return page->openServer(tools->mcpServers()[0]); }},
      {"skill-page", [&] { return page->openSkill(Json{{"id", "sk-1"}, {"name", "Навык"}}); }},
  };
  for (const Case& c : cases) {
    auto shown = platform::Completion::start(c.open());
    QWidget* pushed = nullptr;
    ASSERT_TRUE(eventually([&] { return (pushed = window.findChild<QWidget*>(c.name)) != nullptr; })) << c.name;
    auto* back = pushed->findChild<QWidget*>("sub-screen-back");
    ASSERT_NE(back, nullptr) << c.name;
    QPointer<QWidget> alive(pushed);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_TRUE(eventually([&] { return shown->finished() && !alive; })) << c.name;
  }
}

TEST_F(ToolsPageTest, McpFormChecksByAddressAndShowsSixTools) {
  Json handed = "unset";
  auto* form = new McpAddForm(api, Json::array(), [&](Json r) { handed = r; }, &window);
  // Nothing is valid before a name and an https address.
  runTask(form->check());
  EXPECT_EQ(form->nameError(), "Введите название");
  EXPECT_EQ(form->urlError(), "Введите адрес");
  form->nameField()->setText("gitlab");
  form->urlField()->setText("http://x.ru");
  runTask(form->check());
  EXPECT_EQ(form->urlError(), "Нужен адрес https://…");
  EXPECT_TRUE(sent("POST", "/v1/mcp/check").empty());

  form->urlField()->setText("https://mcp.gitlab.example/api/v4/mcp");
  runTask(form->check());
  ASSERT_TRUE(form->checkResult().is_object());
  QStringList texts;
  for (auto* l : form->resultBox()->findChildren<KitLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("8 инструментов")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("и ещё 2"));
  EXPECT_TRUE(texts.contains("search"));
  EXPECT_TRUE(texts.contains("update_item"));    // the sixth
  EXPECT_FALSE(texts.contains("delete_item"));  // the seventh
  EXPECT_EQ(Json("unset"), handed);
  form->resize(440, 900);
  form->show();
  QCoreApplication::processEvents();
  shot(form, "mcp-add-checked");

  runTask(form->save());
  ASSERT_TRUE(handed.is_object());
  EXPECT_EQ(jsonText(handed, "name"), "gitlab");
  delete form;
}

TEST_F(ToolsPageTest, McpFormStatusSaysWhatTheCheckFound) {
  Json handed;
  McpAddForm form(api, Json::array(), [&](Json r) { handed = r; }, &window);
  form.nameField()->setText("sentry");
  form.urlField()->setText("https://mcp.sentry.example/oauth/mcp");
  runTask(form.check());
  EXPECT_EQ(form.resultStatus(), McpStatus::needsSignIn);
  QStringList texts;
  for (auto* l : form.resultBox()->findChildren<KitLabel*>()) texts << l->text();
  EXPECT_FALSE(texts.contains("Нужен вход")) << texts.join("|").toStdString();  // the pill says it once
  EXPECT_NE(form.signInButton(), nullptr);
  // Typing another address drops the result of the old one.
  QTest::keyClicks(form.urlField()->findChild<QLineEdit*>(), "2");
  EXPECT_FALSE(form.checkResult().is_object());
  form.urlField()->setText("https://mcp.other.example/mcp");

  // The server stores the record without a test time: the check that just
  // listed the tools is kept on it, and its page agrees.
  form.nameField()->setText("gitlab");
  runTask(form.check());
  EXPECT_EQ(form.resultStatus(), McpStatus::ok);
  tools->setRawBody(FakeTools::kMcpCreate, R"({"id":"mcp-new-9","name":"gitlab","status":"ok","enabled":true})");
  runTask(form.save());
  ASSERT_TRUE(handed.is_object());
  EXPECT_EQ(handed["tool_list"].size(), 8u);
  EXPECT_EQ(settings::mcpState(handed), McpStatus::ok);
  tools->setRawBody(FakeTools::kMcpCreate, std::nullopt);
}

TEST_F(ToolsPageTest, McpPageNeverSaysItWorksBeforeATest) {
  AppState& s = makeState();
  Json playwright = tools->mcpServers()[2];  // "ok", never tested
  playwright["enabled"] = true;
  tools->setMcpServers(Json::array({playwright}));
  McpPage page(&s, playwright, &window);
  ASSERT_TRUE(eventually([&] { return page.loaded()->finished(); }));
  auto* pill = page.findChild<settings::StatusPill*>("mcp-status");
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->text(), "Не проверен");
  runTask(page.check());
  pill = page.findChild<settings::StatusPill*>("mcp-status");
  EXPECT_EQ(pill->text(), "Работает");
  EXPECT_EQ(page.findChild<KitLabel*>("mcp-checked")->text(), "Проверено только что");
}

TEST_F(ToolsPageTest, McpFormCommandModeNeedsAMachine) {
  Json handed = "unset";
  McpAddForm form(api, Json::array(), [&](Json r) { handed = r; }, &window);
  form.setCommandMode(true);
  form.nameField()->setText("files");
  form.commandField()->setText("npx");
  form.argsField()->setText(R"(-y pkg "/Users/me/My Docs")");
  form.envField()->setText(" A = 1=2 \n=x\nB=\nA=3");
  runTask(form.save());
  EXPECT_EQ(form.generalError(), "Нужна машина, на которой запустится команда");
  const Json body = form.body();
  EXPECT_EQ(body["args"], Json({"-y", "pkg", "/Users/me/My Docs"}));
  EXPECT_EQ(body["env"].dump(), R"({"A":"3","B":""})");
  EXPECT_EQ(body["transport"], "stdio");
  EXPECT_FALSE(form.secret());
  EXPECT_EQ(Json("unset"), handed);
}

// Each switch of the form lights the segment pressed, and the command
// fields follow "Команда".
TEST_F(ToolsPageTest, McpFormSwitchesLightWhatWasPressed) {
  McpAddForm form(api, Json::array({{{"id", "m1"}, {"name", "box"}}}), [](Json) {}, &window);
  form.resize(440, 900);
  form.show();
  QCoreApplication::processEvents();
  struct Case {
    const char* key;
    QVariant first, second;
  };
  const Case cases[] = {{"mcp-how", false, true}, {"mcp-scope", "all", "projects"}, {"mcp-chats", "ask", "always"}};
  for (const Case& c : cases) {
    auto* seg = form.findChild<AppSegmented*>(c.key);
    ASSERT_NE(seg, nullptr) << c.key;
    EXPECT_EQ(seg->value(), c.first) << c.key;
    QTest::mouseClick(seg->segmentButtons()[1], Qt::LeftButton);
    EXPECT_EQ(seg->value(), c.second) << c.key;
    EXPECT_GT(seg->pillAlignment(), -1) << c.key;  // on its way to the right end
  }
  EXPECT_TRUE(form.commandField()->isVisibleTo(&form));
  EXPECT_FALSE(form.urlField()->isVisibleTo(&form));
  EXPECT_EQ(form.body()["transport"], "stdio");
  EXPECT_EQ(form.body()["scope"], "projects");
  EXPECT_EQ(form.body()["in_chats"], "always");
  QTest::mouseClick(form.findChild<AppSegmented*>("mcp-how")->segmentButtons()[0], Qt::LeftButton);
  EXPECT_EQ(form.findChild<AppSegmented*>("mcp-how")->value(), false);
  EXPECT_TRUE(form.urlField()->isVisibleTo(&form));
}

// The form says the new tools are off after saving: the stored server and
// its page agree, whether the server kept the check's list or made its own.
TEST_F(ToolsPageTest, NewToolsAreOffAfterSavingAsTheFormSays) {
  AppState& s = makeState();
  for (const bool serverLists : {true, false}) {
    Json handed;
    McpAddForm form(api, Json::array(), [&](Json r) { handed = r; }, &window);
    form.nameField()->setText("gitlab");
    form.urlField()->setText("https://mcp.gitlab.example/api/v4/mcp");
    runTask(form.check());
    QStringList texts;
    for (auto* l : form.resultBox()->findChildren<KitLabel*>()) texts << l->text();
    ASSERT_TRUE(texts.contains("Новые инструменты после сохранения выключены: включите нужные в карточке сервера."));
    if (!serverLists)
      tools->setRawBody(FakeTools::kMcpCreate, R"({"id":"mcp-new-9","name":"gitlab","status":"ok","enabled":true})");
    runTask(form.save());
    tools->setRawBody(FakeTools::kMcpCreate, std::nullopt);
    ASSERT_TRUE(jsonIsList(handed, "tool_list")) << serverLists;
    ASSERT_EQ(handed["tool_list"].size(), 8u);
    for (const Json& t : handed["tool_list"]) EXPECT_FALSE(jsonTrue(t, "enabled")) << jsonText(t, "name").toStdString();
    if (!serverLists) continue;
    McpPage page(&s, handed, &window);
    ASSERT_TRUE(eventually([&] { return page.loaded()->finished(); }));
    auto* row = page.findChild<AppRow*>("tool-search");
    ASSERT_TRUE(row && row->rowSwitch());
    EXPECT_FALSE(row->rowSwitch()->value());
  }
}

TEST_F(ToolsPageTest, McpFormCancelDuringSaveHandsBackNothing) {
  std::vector<Json> handed;
  McpAddForm form(api, Json::array(), [&](Json r) { handed.push_back(r); }, &window);
  form.nameField()->setText("gitlab");
  form.urlField()->setText("https://mcp.gitlab.example/mcp");
  tools->holdNext(FakeTools::kMcpCreate);
  auto saving = platform::Completion::start(form.save());
  ASSERT_TRUE(eventually([&] { return tools->held(FakeTools::kMcpCreate) == 1; }));
  form.cancel();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0].is_null());
  tools->release(FakeTools::kMcpCreate);
  ASSERT_TRUE(eventually([&] { return saving->finished(); }));
}

TEST_F(ToolsPageTest, TheFormWindowGivesTheDoneValueAndNoneWhenClosed) {
  std::function<void(Json)> doneOf;
  std::function<QWidget*(QWidget*, std::function<void(Json)>)> build = [&](QWidget*, std::function<void(Json)> done) {
    doneOf = done;
    return new QWidget;
  };
  std::optional<Json> got = Json("unset");
  // The coroutine's closure must outlive it.
  auto open = [&]() -> QCoro::Task<> {
    auto form = settings::showToolsForm<Json>(&window, build, "Форма");
    got = co_await std::move(form);
  };
  auto shown = platform::Completion::start(open());
  ASSERT_TRUE(eventually([&] { return window.findChild<AppIconButton*>("tools-form-close") != nullptr; }));
  doneOf(Json{{"id", "x"}});
  ASSERT_TRUE(eventually([&] { return shown->finished(); }));
  ASSERT_TRUE(got && got->is_object());

  auto again = platform::Completion::start(open());
  AppIconButton* close = nullptr;
  ASSERT_TRUE(eventually([&] { return (close = window.findChild<AppIconButton*>("tools-form-close")) != nullptr; }));
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return again->finished(); }));
  EXPECT_FALSE(got);
}

TEST_F(ToolsPageTest, TheServerFormKeepsItsButtonsBelowTheScrollingFields) {
  window.resize(900, 420);
  auto opening = [&]() -> QCoro::Task<> {
    auto form = settings::addMcpServer(&window, api, Json::array());
    co_await std::move(form);
  };
  auto adding = platform::Completion::start(opening());
  McpAddForm* form = nullptr;
  ASSERT_TRUE(eventually([&] { return (form = window.findChild<McpAddForm*>()) != nullptr; }));
  auto* card = window.findChild<QWidget*>("tools-form");
  auto* scroll = form->findChild<QScrollArea*>("form-scroll");
  ASSERT_TRUE(card && scroll);
  form->setCommandMode(true);  // the taller column
  ASSERT_TRUE(eventually([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
  // Scrolling to the end moves the fields but not the row of buttons.
  const QPoint before = form->addButton()->mapTo(card, QPoint());
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  EXPECT_EQ(form->addButton()->mapTo(card, QPoint()), before);
  EXPECT_FALSE(scroll->isAncestorOf(form->addButton()));
  EXPECT_TRUE(card->rect().contains(QRect(before, form->addButton()->size())));
  EXPECT_LE(card->height(), window.height());
  shot(&window, "mcp-form-short-window");
  form->cancel();
  ASSERT_TRUE(eventually([&] { return adding->finished(); }));
}

TEST_F(ToolsPageTest, TokenPasteTakesOnlyText) {
  int changes = 0;
  settings::TokenInput input({.api = api, .onChange = [&] { ++changes; }}, &window);
  QGuiApplication::clipboard()->setText("   \n ");
  input.paste();
  EXPECT_EQ(changes, 0);
  QGuiApplication::clipboard()->setText("  glpat-123 \n");
  input.paste();
  EXPECT_EQ(input.text(), "glpat-123");
  EXPECT_EQ(changes, 1);
}

TEST_F(ToolsPageTest, NewKeyFormTrimsTheNameAndSendsTheValueAsTyped) {
  vtest::FakeVaultList vault(*auth);
  QStringList done;
  settings::NewKeyForm form(api, "  gitlab_ci  ", [&](QString n) { done << n; }, &window);
  runTask(form.save());
  EXPECT_EQ(form.error(), "Вставьте значение ключа");
  form.valueField()->setText("   ");
  form.noteField()->setText(" сборка ");
  auto first = platform::Completion::start(form.save());
  auto second = platform::Completion::start(form.save());  // busy: nothing more is sent
  ASSERT_TRUE(eventually([&] { return first->finished() && second->finished(); }));
  ASSERT_EQ(vault.saved().size(), 1u);
  EXPECT_EQ(vault.saved()[0]["name"], "gitlab_ci");
  EXPECT_EQ(vault.saved()[0]["value"], "   ");
  EXPECT_EQ(vault.saved()[0]["note"], "сборка");
  EXPECT_EQ(done, QStringList{"gitlab_ci"});
  settings::NewKeyForm bad(api, "Gitlab", [](QString) {}, &window);
  bad.valueField()->setText("x");
  runTask(bad.save());
  EXPECT_EQ(bad.error(), "Название: строчные латинские буквы, цифры и «_», с буквы");
  EXPECT_EQ(vault.saved().size(), 1u);
}

TEST_F(ToolsPageTest, KeyPickerOffersTokensAndANewKeyClosedChangesNothing) {
  vtest::FakeVaultList vault(*auth);
  vault.setEntries("anna", FakeJson::array({{{"name", "zeta"}, {"kind", "token"}},
                                            {{"name", "box"}, {"kind", "server"}},
                                            {{"name", "alpha"}, {"kind", "text"}}}));
  std::vector<std::optional<QString>> keys;
  settings::KeyPicker picker(api, QString("zeta"), [&](std::optional<QString> k) { keys.push_back(k); }, "gl", &window);
  QStringList offered;
  QString marked;
  std::optional<QString> answer = settings::KeyPicker::kNewKey;
  picker.choose = [&](QWidget*, QStringList names, QString chosen) -> QCoro::Task<std::optional<QString>> {
    offered = names;
    marked = chosen;
    co_return answer;
  };
  int made = 0;
  picker.makeKey = [&](QWidget*, std::shared_ptr<Api>, QString suggested) -> QCoro::Task<std::optional<QString>> {
    ++made;
    EXPECT_EQ(suggested, "gl");
    co_return std::nullopt;
  };
  picker.show();
  ASSERT_TRUE(eventually([&] { return picker.names().has_value(); }));
  EXPECT_EQ(*picker.names(), (QStringList{"zeta", "alpha"}));
  const auto listed = [&] { return int(sent("GET", "/v1/vault").size()); };
  const int loads = listed();
  runTask(picker.open());
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(listed(), loads);
  EXPECT_EQ(marked, "zeta");
  answer = QString();  // "Без ключа"
  runTask(picker.open());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_FALSE(keys[0]);
}

TEST_F(ToolsPageTest, SkillFormFindsThreeAndACancelledAddCloses) {
  std::vector<Json> handed;
  SkillAddForm form(api, [&](Json r) { handed.push_back(r); }, {}, &window);
  form.linkField()->setText("http://gitlab.example/a");
  runTask(form.parse());
  EXPECT_EQ(form.linkError(), "Нужен адрес папки: https://…");
  // A scheme in capitals passes here; the server has its own say.
  form.linkField()->setText("HTTPS://gitlab.example/group/repo");
  runTask(form.parse());
  EXPECT_FALSE(form.linkError() && form.linkError()->startsWith("Нужен адрес папки"));
  EXPECT_EQ(sent("POST", "/v1/skills/preview").size(), 1u);
  form.linkField()->setText("https://gitlab.example/group/repo");
  runTask(form.parse());
  ASSERT_EQ(form.items().size(), 3);
  EXPECT_FALSE(form.picked());
  EXPECT_EQ(form.mainButton()->objectName(), "skill-main");
  form.choose("skills/test-plan");
  ASSERT_TRUE(form.picked());
  form.resize(440, 900);
  form.show();
  QCoreApplication::processEvents();
  shot(&form, "skill-add-found");

  tools->holdNext(FakeTools::kSkillAdd);
  auto adding = platform::Completion::start(form.add());
  ASSERT_TRUE(eventually([&] { return tools->held(FakeTools::kSkillAdd) == 1; }));
  form.cancel();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0].is_null());
  tools->release(FakeTools::kSkillAdd);
  ASSERT_TRUE(eventually([&] { return adding->finished(); }));
  EXPECT_EQ(handed.size(), 1u);  // the late answer is dropped
  // Editing the link goes back to "Разобрать".
  QTest::keyClicks(form.linkField()->lineEdit(), "x");
  EXPECT_TRUE(form.items().isEmpty());
}

TEST_F(ToolsPageTest, SkillFormRefusesAnOversizedFileUnread) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.zip");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(settings::kMaxSkillFile + 1));  // sparse
  f.close();
  SkillAddForm form(api, [](Json) {}, [&](QWidget*) { return std::optional(settings::readSkillFile(path)); }, &window);
  form.setLinkMode(false);
  form.chooseFile();
  ASSERT_TRUE(form.generalError());
  EXPECT_FALSE(form.generalError()->isEmpty());
  EXPECT_TRUE(sent("POST", "/v1/skills").empty());
}

TEST_F(ToolsPageTest, TheCheckResultIsBroughtIntoView) {
  window.resize(900, 520);
  auto opening = [&]() -> QCoro::Task<> {
    auto form = settings::addMcpServer(&window, api, Json::array());
    co_await std::move(form);
  };
  auto adding = platform::Completion::start(opening());
  McpAddForm* form = nullptr;
  ASSERT_TRUE(eventually([&] { return (form = window.findChild<McpAddForm*>()) != nullptr; }));
  auto* card = window.findChild<QWidget*>("tools-form");
  QScrollArea* scroll = form->scroll();
  form->nameField()->setText("gitlab");
  form->urlField()->setText("https://mcp.gitlab.example/api/v4/mcp");
  runTask(form->check());
  ASSERT_TRUE(form->checkResult().is_object());
  const auto inView = [&] {
    const QRect box(form->resultBox()->mapTo(scroll->viewport(), QPoint()), form->resultBox()->size());
    return box.top() >= 0 && box.top() + std::min(box.height(), scroll->viewport()->height() / 2) <= scroll->viewport()->height();
  };
  EXPECT_TRUE(eventually(inView));
  EXPECT_LE(card->height(), window.height());
  shot(&window, "mcp-form-check-in-view");
  form->cancel();
  ASSERT_TRUE(eventually([&] { return adding->finished(); }));
}

TEST_F(ToolsPageTest, McpPageAsksBeforeChangesOnePatchPerDifferingToolInOrder) {
  AppState& s = makeState();
  Json server = tools->mcpServers()[0];
  server["tool_list"] = Json::array({
      {{"name", "a"}, {"enabled", true}, {"permission", "always"}},
      {{"name", "read"}, {"enabled", true}, {"permission", "always"}, {"annotations", {{"readOnlyHint", true}}}},
      {{"name", "b c"}, {"enabled", true}},
      {{"name", "d/e"}, {"enabled", true}, {"permission", "always"}},
      {{"name", "boom"}, {"enabled", true}, {"permission", "always"}, {"label", "danger"}},
  });
  tools->setMcpServers(Json::array({server}));
  McpPage page(&s, server, &window);
  ASSERT_TRUE(eventually([&] { return page.loaded()->finished(); }));
  runTask(page.askWrites(true));
  const auto patches = sent("PATCH", "/tools/");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].path, "/v1/mcp/servers/mcp-github/tools/a");
  EXPECT_EQ(patches[1].path, "/v1/mcp/servers/mcp-github/tools/d%2Fe");
  EXPECT_EQ(jsonParse(patches[1].body), Json({{"permission", "ask"}}));
  auto* ask = page.findChild<AppRow*>("mcp-ask-writes");
  ASSERT_NE(ask, nullptr);
  EXPECT_TRUE(ask->rowSwitch()->value());
}

TEST_F(ToolsPageTest, McpPageCheckCountsFromNowAndSignsIn) {
  AppState& s = makeState();
  const Json sentry = tools->mcpServers()[3];
  McpPage page(&s, sentry, &window);
  ASSERT_TRUE(eventually([&] { return page.loaded()->finished(); }));
  runTask(page.check());
  EXPECT_EQ(page.findChild<KitLabel*>("mcp-checked")->text(), "Проверено только что");
  ASSERT_NE(page.findChild<QWidget*>("mcp-oauth-login"), nullptr);

  // The browser fetches the sign-in page; the watch then sees the sign-in.
  QString opened;
  page.openUrl = [&](const QString& url) {
    opened = url;
    return true;
  };
  runTask(page.signIn());
  ASSERT_FALSE(opened.isEmpty());
  EXPECT_TRUE(page.waiting());
  const QUrl url(opened);
  auto fetch = api->call(QStringLiteral("GET"), url.path() + QStringLiteral("?") + url.query());
  try {
    runTask(std::move(fetch));
  } catch (const std::exception&) {
    // The page is HTML, not JSON: only its side matters here.
  }
  runTask(page.watch().poke());
  EXPECT_FALSE(page.waiting());
  EXPECT_EQ(page.note(), "Вход выполнен");
  page.resize(640, 900);
  page.show();
  QCoreApplication::processEvents();
  shot(&page, "mcp-page-signed-in");
}

TEST(ToolsTexts, SkillFilesValue) {
  struct Case {
    Json skill;
    const char* files;
  };
  const Case cases[] = {
      {{{"files", Json::array()}, {"size", 2048}}, "2048 Б"},
      {Json::object(), "0 Б"},
      {{{"files", "many"}, {"size", 7}}, "7 Б"},
      {{{"files", Json(std::vector<int>(21, 0))}}, "21 файл"},
      {{{"files", Json(std::vector<int>(12, 0))}}, "12 файлов"},
  };
  for (const Case& c : cases) EXPECT_EQ(settings::skillFilesText(c.skill), QString::fromUtf8(c.files));
}

TEST_F(ToolsPageTest, SkillPageUpdatesAndKeepsARefusedSwitch) {
  AppState& s = makeState();
  {
    SkillPage file(&s, {{"source_kind", "file"}, {"update_available", true}}, &window);
    EXPECT_EQ(file.findChild<AppButton*>("skill-update"), nullptr);
  }
  SkillPage page(&s, tools->skills()[1], &window);
  ASSERT_NE(page.findChild<AppButton*>("skill-update"), nullptr);
  runTask(page.update());
  EXPECT_EQ(page.note(), "Навык обновлён");
  EXPECT_FALSE(jsonTrue(page.record(), "update_available"));
  // A refused switch keeps the record and shows why.
  tools->failRoute(FakeTools::kSkillPatch, 403, "forbidden");
  runTask(page.setEnabled(false));
  EXPECT_TRUE(jsonTrue(page.record(), "enabled"));
  EXPECT_TRUE(page.error());
}

// Both pages delete through one flow: asked first, a refusal stays on the
// page with its text, an agreed delete drops the cached list and hands over.
TEST_F(ToolsPageTest, DeletingAskedRefusedAndDone) {
  AppState& s = makeState();
  McpPage server(&s, tools->mcpServers()[0], &window);
  SkillPage skill(&s, tools->skills()[0], &window);
  // The server page's first load sets its error when it lands: it must not
  // land on top of the refused delete's.
  ASSERT_TRUE(eventually([&] { return server.loaded()->finished(); }));
  struct Page {
    const char* name;
    std::function<QCoro::Task<>()> remove;
    settings::ToolsConfirm* confirm;
    std::function<void()>* onDeleted;
    std::function<std::optional<QString>()> error;
    std::string route, cacheKey;
    std::string title;
  };
  const Page pages[] = {
      {"server", [&] { return server.remove(); }, &server.confirm, &server.onDeleted, [&] { return server.error(); },
       "DELETE /v1/mcp/servers/*", "/v1/mcp/servers",
       "Удалить сервер «" + jsonText(tools->mcpServers()[0], "name").toStdString() + "»?"},
      {"skill", [&] { return skill.remove(); }, &skill.confirm, &skill.onDeleted, [&] { return skill.error(); },
       "DELETE /v1/skills/*", "/v1/skills",
       "Удалить навык «" + jsonText(tools->skills()[0], "name").toStdString() + "»?"},
  };
  for (const Page& p : pages) {
    QStringList asked;
    bool yes = false;
    int deleted = 0;
    *p.confirm = [&](QWidget*, QString title, QString, QString action) -> QCoro::Task<bool> {
      asked << title + " / " + action;
      co_return yes;
    };
    *p.onDeleted = [&] { ++deleted; };
    runTask(p.remove());
    EXPECT_EQ(asked, QStringList{QString::fromStdString(p.title) + " / Удалить"}) << p.name;
    EXPECT_EQ(tools->requests(p.route), 0) << p.name;

    yes = true;
    tools->failRoute(p.route, 500, "failed", 1);
    runTask(p.remove());
    EXPECT_EQ(deleted, 0) << p.name;
    EXPECT_TRUE(p.error()) << p.name;

    PageCache::put(api.get(), QString::fromStdString(p.cacheKey), Json::array());
    runTask(p.remove());
    EXPECT_EQ(deleted, 1) << p.name;
    EXPECT_FALSE(PageCache::peek(api.get(), QString::fromStdString(p.cacheKey))) << p.name;
  }
}

// Hostile answers: thousands of tools, names with markup and bidi marks, an
// upload answer that is not UTF-8. The Part's texts, shown as plain text.
TEST_F(ToolsPageTest, HugeListsOddNamesAndBrokenAnswers) {
  const QString markup = QStringLiteral("<b>bold</b>&amp;");
  const QString bidi = QString::fromUtf8("\u202egnp.exe\u200f");
  Json tools5000 = Json::array();
  for (int i = 0; i < 5000; ++i)
    tools5000.push_back({{"name", i == 0 ? jsonValue(markup) : i == 1 ? jsonValue(bidi) : Json("t" + std::to_string(i))},
                         {"description", i % 2 ? Json("d") : Json(7)}, {"enabled", i % 3 == 0}});

  // The add form's check shows six of them and the rest as a count.
  FakeJson check = {{"status", "ok"}, {"tools", tools5000}, {"server_info", {{"name", 5}, {"version", "1"}}}};
  tools->setRawBody(FakeTools::kMcpDraftCheck, check.dump());
  McpAddForm form(api, Json::array(), [](Json) {}, &window);
  form.nameField()->setText("many");
  form.urlField()->setText("https://mcp.example/mcp");
  runTask(form.check());
  QStringList texts;
  for (auto* l : form.resultBox()->findChildren<KitLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("5000 инструментов")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("и ещё 4994"));
  EXPECT_TRUE(texts.contains(markup));
  EXPECT_TRUE(texts.contains(bidi));

  // The server page shows three and "Показать все 5000".
  AppState& s = makeState();
  Json server = tools->mcpServers()[0];
  server["name"] = jsonValue(markup);
  server["tool_list"] = tools5000;
  server.erase("tools");
  tools->setMcpServers(Json::array({server}));
  McpPage page(&s, server, &window);
  ASSERT_TRUE(eventually([&] { return page.loaded()->finished(); }));
  EXPECT_EQ(page.findChildren<AppRow*>(QRegularExpression("^tool-")).size(), 3);
  auto* all = page.findChild<AppRow*>("mcp-all-tools");
  ASSERT_NE(all, nullptr);
  EXPECT_NE(page.findChild<AppRow*>("tool-" + markup), nullptr);

  // A file's preview answer that is not UTF-8 gives the file fallback.
  tools->setRawBody(FakeTools::kSkillPreview, "{\"skills\":[{\"name\":\"\xff\xfe\"}]}");
  SkillAddForm skills(api, [](Json) {}, [](QWidget*) { return std::optional(settings::SkillFile{"a.md", "# a"}); },
                      &window);
  skills.setLinkMode(false);
  skills.chooseFile();
  runTask(skills.parse());
  EXPECT_FALSE(skills.busy());
  EXPECT_EQ(skills.generalError(), "Сервер не смог прочитать файл, попробуйте ещё раз");
  EXPECT_TRUE(skills.items().isEmpty());
}

}  // namespace
