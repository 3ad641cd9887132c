#include "assistant_settings/assistant_models.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>

#include "assistant_settings/assistant_page.h"
#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_home.h"
#include "state/app_state_test_fixture.h"
#include "state/assistant_hub.h"
#include "state/models_face.h"
#include "ui/kit/group.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {
namespace {

using vtest::spinUntil;

QString q(const char* text) { return QString::fromUtf8(text); }

Json catalogue() {
  return Json::parse(R"([
    {"id": "auto", "label": "Авто", "provider": "auto"},
    {"id": "claude/sonnet", "label": "Claude · Sonnet 4.5", "provider": "claude", "description": "  На каждый день "},
    {"id": "claude/old", "label": "Claude · Sonnet 3.7", "provider": "claude", "hidden": true},
    {"id": "chatgpt/mini", "label": "OpenAI · Mini", "provider": "chatgpt", "agent": false},
    {"id": "openrouter/ds", "label": "DeepSeek · V3.1", "provider": "openrouter"},
    {"id": "gemini2/flash", "label": "Gemini · 2.5 Flash"},
    {"id": "claude/sonnet", "label": "repeat"},
    {"id": ""}, {"label": "no id"}, 7
  ])");
}

// "provider: id id, provider: id" of the offers.
QString offersText(const std::vector<ModelOfferGroup>& groups) {
  QStringList parts;
  for (const auto& g : groups) {
    QStringList ids;
    for (const auto& m : g.models) ids << m.id + (m.recommended ? "+" : "") + (m.current ? "*" : "") + (m.missing ? "?" : "");
    parts << g.provider + ": " + ids.join(' ');
  }
  return parts.join(QStringLiteral(", "));
}

TEST(ModelSheetOffers, FilterGroupsAndOrder) {
  struct Case {
    const char* name;
    std::optional<QString> current, autoValue, recommended;
    bool agentOnly;
    const char* offers;
  };
  const std::optional<QString> none;
  const Case cases[] = {
      {"plain, routers last; repeats, id-less and automatic entries skipped", none, none, none, false,
       "claude: claude/sonnet, chatgpt: chatgpt/mini, gemini2: gemini2/flash, openrouter: openrouter/ds"},
      {"agent only drops a non-agent model", none, none, none, true,
       "claude: claude/sonnet, gemini2: gemini2/flash, openrouter: openrouter/ds"},
      {"a hidden current model is offered and checked", q("claude/old"), none, none, false,
       "claude: claude/sonnet claude/old*, chatgpt: chatgpt/mini, gemini2: gemini2/flash, "
       "openrouter: openrouter/ds"},
      {"a hidden recommended model is badged", none, none, q("claude/old"), false,
       "claude: claude/sonnet claude/old+, chatgpt: chatgpt/mini, gemini2: gemini2/flash, "
       "openrouter: openrouter/ds"},
      {"agent only keeps a non-agent current one", q("chatgpt/mini"), none, none, true,
       "claude: claude/sonnet, chatgpt: chatgpt/mini*, gemini2: gemini2/flash, openrouter: openrouter/ds"},
      {"a current id the catalogue lacks sits in its provider's group", q("kimi/k2"), none, none, true,
       "claude: claude/sonnet, gemini2: gemini2/flash, kimi: kimi/k2*?, openrouter: openrouter/ds"},
      {"the automatic value is no missing model", q("auto"), q("auto"), none, true,
       "claude: claude/sonnet, gemini2: gemini2/flash, openrouter: openrouter/ds"},
  };
  for (const Case& c : cases) {
    ModelSheetArgs a;
    a.current = c.current;
    a.autoValue = c.autoValue;
    a.recommendedId = c.recommended;
    a.agentOnly = c.agentOnly;
    a.models = catalogue();
    EXPECT_EQ(offersText(offeredModels(a)), q(c.offers)) << c.name;
  }
}

TEST(ModelSheetOffers, RowsOfTheSheet) {
  ModelSheetArgs a;
  a.current = q("zai/missing");
  a.autoValue = std::nullopt;
  a.autoLabel = q("Авто");
  a.autoNote = q("Подбор сервера");
  a.recommendedId = q("openrouter/ds");
  a.models = catalogue();
  ModelPickList list(a, {});
  const auto* header = &list.rows()[1];
  EXPECT_EQ(header->kind, ModelPickList::Row::header);
  EXPECT_EQ(header->title, q("Claude"));
  const auto* sonnet = list.row(q("pick-claude/sonnet"));
  ASSERT_NE(sonnet, nullptr);
  EXPECT_EQ(sonnet->title, q("Sonnet 4.5"));
  EXPECT_EQ(sonnet->note, q("На каждый день"));
  const auto* missing = list.row(q("pick-zai/missing"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->note, q("Скрыта или недоступна в каталоге"));
  EXPECT_TRUE(missing->checked);
  EXPECT_TRUE(list.row(q("pick-openrouter/ds"))->badge);
  EXPECT_FALSE(list.row(q("pick-0"))->checked);
  QStringList headers;
  for (const auto& r : list.rows())
    if (r.kind == ModelPickList::Row::header) headers << r.title;
  EXPECT_EQ(headers.last(), q("OpenRouter · оплата за токены"));

  // An empty catalogue: the automatic row and the note; an empty current value checks a null automatic row.
  ModelSheetArgs empty;
  empty.current = QString();
  empty.autoLabel = q("Авто");
  ModelPickList bare(empty, {});
  ASSERT_EQ(bare.rows().size(), 2u);
  EXPECT_TRUE(bare.rows()[0].checked);
  EXPECT_EQ(bare.rows()[1].title, q("Нет подходящих подключённых моделей."));
}

TEST(ModelRows, ChainsValuesAndShownRows) {
  Json record = Json::parse(R"({
    "settings": {"chat_model": null, "worker_model": null, "triage_model": "auto", "digest_model": "claude/sonnet",
                 "guard_model": "auto", "podcast_model": "auto", "live_voice": true},
    "recommended": {"chat": "claude/sonnet", "guard": "gemini2/flash"},
    "service_chains": {
      "triage": [{"id": "a", "label": "Gemini · Gemini Flash"}, {"id": "b", "label": "Claude · Haiku"},
                 {"id": "c", "label": "C"}, {"id": "d", "label": "D"}],
      "podcast": [{"id": "a", "label": "A"}, {"id": "b", "label": "B"}, {"id": "c", "label": "C"}, {"label": "no id"}]}
  })");
  const AssistantInfo info = *AssistantInfo::parse(record);
  const Json models = catalogue();
  EXPECT_EQ(chainValue(info, models, q("triage")), q("Цепочка · Gemini Flash → Claude Haiku → C → …"));
  EXPECT_EQ(chainValue(info, models, q("podcast")), q("Цепочка · A → B → C"));
  EXPECT_EQ(chainValue(info, models, q("guard")), q("Цепочка · Gemini 2.5 Flash"));
  EXPECT_EQ(chainValue(info, models, q("dream")), q("Цепочка"));
  EXPECT_EQ(shortLabel(models, q("nowhere/x")), q("nowhere/x"));

  QStringList shown;
  for (const ModelRowSpec& r : modelRows(info, models)) shown << r.key + "=" + r.value;
  EXPECT_EQ(shown, QStringList({q("chat_model=Авто · Claude Sonnet 4.5"),
                                q("worker_model=Как в диалоге (Claude Sonnet 4.5)"), q("voice_model=Авто"),
                                q("triage_model=Цепочка · Gemini Flash → Claude Haiku → C → …"),
                                q("digest_model=Claude Sonnet 4.5"), q("guard_model=Цепочка · Gemini 2.5 Flash"),
                                q("podcast_model=Цепочка · A → B → C")}));
  const std::vector<ModelRowSpec> rows = modelRows(info, models);
  EXPECT_EQ(rows[2].subtitle, q("Запасная модель, если живой голос (Grok) отключён"));
  EXPECT_EQ(rows[0].sheet.autoNote, q("Рекомендация сервера: Claude Sonnet 4.5"));
  EXPECT_TRUE(rows[0].sheet.agentOnly);
  EXPECT_EQ(rows[3].sheet.current, q("auto"));
  EXPECT_FALSE(rows[3].sheet.agentOnly);
  EXPECT_EQ(rows[2].sheet.autoNote, q("Подбор сервера"));
}

TEST(ModelSheetOffers, RoutersComeFromTheProviderTableAndRowsAreNamedNodes) {
  ModelSheetArgs a;
  a.current = q("claude/sonnet");
  a.autoLabel = q("Авто");
  a.recommendedId = q("daduda/gpt-oss");
  a.models = Json::parse(R"([
    {"id": "daduda/gpt-oss", "label": "GPT OSS 120B", "provider": "daduda"},
    {"id": "openrouter/ds", "label": "DeepSeek · V3.1", "provider": "openrouter"},
    {"id": "claude/sonnet", "label": "Claude · Sonnet 4.5", "provider": "claude", "description": "На каждый день"},
    {"id": "grok/4", "label": "Grok · 4"}
  ])");
  QStringList headers;
  for (const auto& g : offeredModels(a)) headers << g.header;
  EXPECT_EQ(headers, QStringList({q("Claude"), q("Grok"), q("OpenRouter · оплата за токены"),
                                  q("Brenvik · оплата за токены")}));

  ModelPickList list(a, {});
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->childCount(), 5);  // the automatic row and four models; headers are no items
  const struct {
    int index;
    const char* name;
    const char* description;
    bool checked;
  } rows[] = {{0, "Авто", "", false},
              {1, "Sonnet 4.5", "Claude. На каждый день", true},
              {4, "GPT OSS 120B", "Brenvik · оплата за токены. рекомендуется", false}};
  for (const auto& r : rows) {
    QAccessibleInterface* item = node->child(r.index);
    ASSERT_NE(item, nullptr) << r.name;
    EXPECT_EQ(item->text(QAccessible::Name), q(r.name));
    EXPECT_EQ(item->text(QAccessible::Description), q(r.description)) << r.name;
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    EXPECT_TRUE(item->state().checkable);
    EXPECT_EQ(bool(item->state().checked), r.checked) << r.name;
  }
  // Pressing a node picks its model.
  std::optional<QString> picked;
  ModelPickList chosen(a, [&](std::optional<QString> v) { picked = v; });
  QAccessibleInterface* last = QAccessible::queryAccessibleInterface(&chosen)->child(4);
  ASSERT_NE(last->actionInterface(), nullptr);
  last->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(picked, q("daduda/gpt-oss"));
  // The keyboard starts on the checked row: Up goes to the automatic row.
  QTest::keyClick(&chosen, Qt::Key_Up);
  EXPECT_EQ(chosen.focusKey(), q("pick-0"));
  picked.reset();
  QTest::keyClick(&chosen, Qt::Key_End);
  QTest::keyClick(&chosen, Qt::Key_Space);
  EXPECT_EQ(picked, q("daduda/gpt-oss"));
}

class ModelSectionTest : public apptest::AppStateTest {
 public:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    chats->setModels({{"models", catalogue()}});
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
    assistant = std::make_unique<vtest::FakeAssistant>(*auth, *actions);
    vtest::seedDemoAssistantSettings(*home, *assistant);
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(900, 1000);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    home->releaseAll();
    assistant->releaseAll();
    server.stop();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    assistant.reset();
    home.reset();
    actions.reset();
  }
  std::vector<Json> puts() const {
    std::vector<Json> out;
    for (const auto& r : server.requests())
      if (r.method == "PUT" && r.path == "/v1/assistant") out.push_back(jsonParse(r.body));
    return out;
  }
  ModelPickList* openSheet(AssistantPage* page, const QString& row) {
    auto* w = page->findChild<AppRow*>(QStringLiteral("assistant-model-") + row);
    EXPECT_NE(w, nullptr) << row.toStdString();
    if (!w) return nullptr;
    uitest::click(w);
    spinUntil([&] { return window->findChild<ModelPickList*>() != nullptr; });
    uitest::settle();
    return window->findChild<ModelPickList*>();
  }

  core::ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0))};
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<vtest::FakeHome> home;
  std::unique_ptr<vtest::FakeAssistant> assistant;
  std::unique_ptr<QWidget> window;
};

TEST_F(ModelSectionTest, APickedModelIsSavedAndTheAutomaticRowSendsNothingTwice) {
  AppState& state = makeState();
  auto* page = new AssistantPage(AssistantPageSession::of(state), 700, window.get(), &clock);
  page->resize(860, 3000);
  page->show();
  ASSERT_TRUE(spinUntil([&] {
    return page->shown() == AssistantPage::Shown::shown && !ModelsFace(state).modelList().empty() &&
           page->findChild<AppRow*>(QStringLiteral("assistant-model-chat_model"));
  }));
  uitest::settle();
  ModelPickList* list = openSheet(page, QStringLiteral("chat_model"));
  ASSERT_NE(list, nullptr);
  // The seeded "auto" setting stands for the automatic row.
  EXPECT_TRUE(list->row(QStringLiteral("pick-0"))->checked);
  EXPECT_EQ(list->row(QStringLiteral("pick-chatgpt/mini")), nullptr);
  QDir().mkpath(uitest::artifactDir());
  window->grab().save(uitest::artifactDir() + QStringLiteral("/assistant_model_sheet.png"));
  // Keyboard: down from the automatic row to the first model, Enter picks it.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return !uitest::openModal(*window) && puts().size() == 1; }));
  EXPECT_EQ(puts()[0], Json({{"chat_model", "claude/sonnet"}}));
  ASSERT_TRUE(spinUntil([&] { return home->assistantSettings().value("chat_model", Json()) == "claude/sonnet"; }));

  list = openSheet(page, QStringLiteral("chat_model"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->row(QStringLiteral("pick-claude/sonnet"))->checked);
  ASSERT_TRUE(list->tap(QStringLiteral("pick-0")));
  ASSERT_TRUE(spinUntil([&] { return !uitest::openModal(*window) && puts().size() == 2; }));
  EXPECT_EQ(puts()[1], Json({{"chat_model", nullptr}}));

  // The background chain's automatic row while already automatic sends nothing.
  list = openSheet(page, QStringLiteral("triage_model"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->tap(QStringLiteral("pick-0")));
  ASSERT_TRUE(spinUntil([&] { return !uitest::openModal(*window); }));
  uitest::settle();
  EXPECT_EQ(puts().size(), 2u);
}

}  // namespace
}  // namespace assistant_settings
