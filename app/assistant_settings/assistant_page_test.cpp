#include "assistant_settings/assistant_page.h"

#include "assistant_settings/assistant_journal.h"
#include "avatar/assistant_avatar.h"
#include "platform/push.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QDir>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_home.h"
#include "fake_settings.h"
#include "state/app_state_test_fixture.h"
#include "state/assistant_geo.h"
#include "state/assistant_hub.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {
namespace {

using vtest::FakeAssistant;
using vtest::FakeHome;
using vtest::runTask;
using vtest::spinUntil;
using Key = AssistantPage::TextKey;

class AssistantPageTest : public apptest::AppStateTest {
 public:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    home = std::make_unique<FakeHome>(*auth, *chats);
    notices = std::make_unique<vtest::FakeSettings>(*auth, *chats);
    notices->setPrefs({{"done", true}, {"assistant", false}});
    assistant = std::make_unique<FakeAssistant>(*auth, *actions);
    vtest::seedDemoAssistantSettings(*home, *assistant);
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(900, 1400);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    home->releaseAll();
    assistant->releaseAll();
    notices->releaseAll();
    for (auto& s : states) s->dispose();
    server.stop();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    assistant.reset();
    home.reset();
    notices.reset();
    actions.reset();
  }
  AssistantPage* open(bool waitShown = true) {
    state = &makeState();
    auto* page = new AssistantPage(AssistantPageSession::of(*state), 700, window.get(), &clock);
    page->resize(860, 1300);
    page->show();
    if (waitShown) {
      // Every load the page starts has answered: none rebuilds a block later.
      spinUntil([&] {
        return page->shown() == AssistantPage::Shown::shown && page->monitors().has_value() && !page->busy();
      });
      uitest::settle();
    }
    return page;
  }
  AssistantHub& hub() { return state->assistant(); }
  void settleSaves() {
    auto chain = hub().saves().chain;
    runTask(chain->settle());
    uitest::settle();
  }
  std::vector<Json> puts() const {
    std::vector<Json> out;
    for (const auto& r : server.requests())
      if (r.method == "PUT" && r.path == "/v1/assistant") out.push_back(jsonParse(r.body));
    return out;
  }
  template <class T = QWidget>
  T* find(QWidget* page, const QString& key = {}) {
    return page->findChild<T*>(key);
  }
  void type(AppTextField* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->input()->setFocus();
    if (QLineEdit* line = field->lineEdit()) {
      // As a keystroke does: the text, then the edit signal.
      line->setText(text);
      Q_EMIT line->textEdited(text);
    } else {
      qobject_cast<QPlainTextEdit*>(field->input())->setPlainText(text);
    }
    uitest::settle();
  }
  void shot(QWidget* page, const QString& name) {
    QDir().mkpath(uitest::artifactDir());
    page->grab().save(uitest::artifactDir() + QStringLiteral("/assistant_page_") + name + QStringLiteral(".png"));
  }

  core::ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(23, 30))};
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<FakeHome> home;
  std::unique_ptr<vtest::FakeSettings> notices;
  std::unique_ptr<FakeAssistant> assistant;
  std::unique_ptr<QWidget> window;
  AppState* state = nullptr;
};

TEST_F(AssistantPageTest, WholePageStates) {
  struct Case {
    const char* name;
    std::function<void(AssistantPageTest&)> arrange;
    AssistantPage::Shown shown;
    QString key, text;
  };
  const Case cases[] = {
      {"loading", [](AssistantPageTest& t) { t.home->holdNextBefore(FakeHome::kAssistant); },
       AssistantPage::Shown::loading, "assistant-loading", ""},
      {"unsupported", [](AssistantPageTest& t) { t.home->failRoute(FakeHome::kAssistant, 404, "not_found"); },
       AssistantPage::Shown::unsupported, "assistant-unsupported", "Этот сервер ещё не умеет работать с помощником"},
      {"disabled", [](AssistantPageTest& t) { t.home->disableAssistant(true); }, AssistantPage::Shown::disabled,
       "assistant-disabled", "Помощник выключен администратором"},
      {"failed", [](AssistantPageTest& t) { t.home->failRoute(FakeHome::kAssistant, 500, "boom"); },
       AssistantPage::Shown::failed, "assistant-load-error", "Не загрузилось. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    AssistantPage* page = open(false);
    if (c.shown != AssistantPage::Shown::loading) spinUntil([&] { return page->shown() == c.shown; });
    uitest::settle();
    EXPECT_EQ(page->shown(), c.shown);
    QWidget* block = find(page, c.key);
    ASSERT_NE(block, nullptr);
    if (!c.text.isEmpty()) {
      bool found = false;
      for (auto* l : block->findChildren<KitLabel*>()) found = found || l->text().startsWith(c.text);
      EXPECT_TRUE(found);
    }
    EXPECT_EQ(find(page, "assistant-retry") != nullptr,
              c.shown == AssistantPage::Shown::unsupported || c.shown == AssistantPage::Shown::failed);
    shot(page, c.name);
    delete page;
    home->releaseAll();
    home->clearFailure(FakeHome::kAssistant);
    home->disableAssistant(false);
    for (auto& s : states) s->dispose();
    uitest::settle();
  }
}

// The live-status switches are read from the session's store, not the process's.
TEST_F(AssistantPageTest, ReadsTheLiveStatusSwitchesFromTheSessionsStore) {
  platform::MemoryPrefs own;
  own.setBool(QStringLiteral("assistant_live_status_v2"), true);
  prefs->setBool(QStringLiteral("assistant_live_status_v2"), false);
  AppState& s = makeState();
  s.prefs = &own;
  TaskLiveStatus::_loaded = false;
  TaskLiveStatus::enabled().set(false);
  auto* page = new AssistantPage(AssistantPageSession::of(s), 700, window.get(), &clock);
  EXPECT_TRUE(TaskLiveStatus::enabled().value());
  delete page;
  s.prefs = prefs.get();
  TaskLiveStatus::_loaded = false;
  TaskLiveStatus::enabled().set(false);
}

TEST_F(AssistantPageTest, ShownPageHasEverySectionAndKeepsUnchangedBlocks) {
  AssistantPage* page = open();
  for (const char* key : {"assistant-enabled", "pause-morning", "assistant-name", "assistant-persona", "assistant-avatar-fox",
                          "assistant-machine", "assistant-access", "assistant-task-check", "assistant-src-gmail",
                          "assistant-mcp-2", "assistant-mcp-add", "assistant-notify-level", "assistant-otp",
                          "assistant-quiet-from", "assistant-quiet-note", "assistant-digest-morning-time", "assistant-lead", "assistant-duty-every",
                          "assistant-duty-checklist", "assistant-monitor-mon-site", "assistant-weekly", "assistant-geo",
                          "assistant-doctor", "assistant-check", "assistant-digest", "assistant-notices-off",
                          "assistant-tools-block", "assistant-learning", "assistant-voice", "assistant-models",
                          "assistant-contacts-block", "assistant-hooks-block", "assistant-routes-block", "assistant-journal"})
    EXPECT_NE(find(page, key), nullptr) << key;
  window->resize(900, 4200);
  page->resize(860, 4100);
  uitest::settle();
  shot(page, "shown");

  // A change rebuilds only the blocks it touches: the fields and the other sections stay.
  AppTextField* name = page->field(Key::name);
  QWidget* quiet = find(page, "assistant-quiet-on");
  QWidget* access = find(page, "assistant-access");
  // Inside the blocks that load their own content, every widget stays too.
  spinUntil([&] { return find(page, "journal-refresh") && find(page, "journal-refresh")->isEnabled(); });
  uitest::settle();
  std::vector<std::pair<const char*, QList<QPointer<QWidget>>>> inside;
  for (const char* key : {"assistant-learning", "assistant-contacts-block", "assistant-hooks-block",
                          "assistant-routes-block", "assistant-tools-block", "assistant-journal", "assistant-models"}) {
    QList<QPointer<QWidget>> kept;
    for (QWidget* w : find(page, key)->findChildren<QWidget*>()) kept.push_back(w);
    EXPECT_FALSE(kept.isEmpty()) << key;
    inside.emplace_back(key, std::move(kept));
  }
  name->lineEdit()->setFocus();
  page->put(Json{{"notify_level", 3}});
  uitest::settle();
  for (const auto& [key, kept] : inside) {
    const int gone = int(std::count_if(kept.begin(), kept.end(), [](const QPointer<QWidget>& w) { return !w; }));
    EXPECT_EQ(gone, 0) << key;
  }
  EXPECT_EQ(page->field(Key::name), name);
  EXPECT_TRUE(name->focused());
  EXPECT_EQ(find(page, "assistant-quiet-on"), quiet);
  EXPECT_EQ(find(page, "assistant-access"), access);
  EXPECT_EQ(find<AppSegmented>(page, "assistant-notify-level")->value().toInt(), 3);
  settleSaves();
}

TEST_F(AssistantPageTest, ScrollsInsideTheSettingsFrame) {
  auto* scroll = new QScrollArea(window.get());
  scroll->setWidgetResizable(true);
  scroll->resize(690, 700);
  auto* holder = new QWidget;
  auto* inner = new QVBoxLayout(holder);
  scroll->setWidget(holder);
  scroll->show();
  state = &makeState();
  auto* page = new AssistantPage(AssistantPageSession::of(*state), 700, holder, &clock);
  inner->addWidget(page, 1);
  page->show();
  spinUntil([&] { return page->shown() == AssistantPage::Shown::shown && page->monitors().has_value(); });
  uitest::settle();
  EXPECT_GT(page->height(), 3000);
  auto* journal = find<AssistantJournal>(page, "assistant-journal");
  spinUntil([&] { return journal->items().has_value() && !journal->loading(); });
  uitest::settle();
  uitest::settle();
  QWidget* refresh = find(journal, "journal-refresh");
  QWidget* group = find<AppGroup>(journal);
  // The rows' group fills the height laid out for it: no gap above the button.
  EXPECT_LE(refresh->mapTo(journal, QPoint()).y() - group->mapTo(journal, QPoint(0, group->height())).y(), 16);
}

TEST_F(AssistantPageTest, QuickEditsGoInOrderAndOnlyTheLastAnswerLands) {
  AssistantPage* page = open();
  std::vector<qint64> levels;
  hub().listen([&] { levels.push_back(hub().info() ? hub().info()->settings.notifyLevel() : -1); });
  home->holdNext(FakeHome::kPutAssistant);
  page->put(Json{{"access", "full"}});
  page->put(Json{{"notify_level", 3}});
  EXPECT_EQ(hub().info()->settings.access(), "full");
  EXPECT_EQ(hub().info()->settings.notifyLevel(), 3);
  spinUntil([&] { return home->held(FakeHome::kPutAssistant) == 1; });
  home->release(FakeHome::kPutAssistant);
  settleSaves();
  const auto sent = puts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Json{{"access", "full"}}));
  EXPECT_EQ(sent[1], (Json{{"notify_level", 3}}));
  // The first answer (level 2 still) never replaced the newer local change.
  const auto firstThree = std::find(levels.begin(), levels.end(), 3);
  ASSERT_NE(firstThree, levels.end());
  EXPECT_TRUE(std::all_of(firstThree, levels.end(), [](qint64 l) { return l == 3; }));
  EXPECT_EQ(hub().saves().pending, 0);
}

TEST_F(AssistantPageTest, RefusedNameResetsTheNameAndKeepsThePersonaBeingTyped) {
  AssistantPage* page = open();
  home->failRoute(FakeHome::kPutAssistant, 422, "name", 1);
  type(page->field(Key::name), "Ы");
  clock.advance(400);
  type(page->field(Key::persona), "Пиши стихами");
  clock.advance(300);
  settleSaves();
  uitest::settle();
  EXPECT_EQ(page->error(), "Имя — от 1 до 40 знаков");
  EXPECT_EQ(page->field(Key::name)->text(), "Помощник");
  EXPECT_EQ(page->field(Key::persona)->text(), "Пиши стихами");
  EXPECT_NE(find(page, "assistant-error"), nullptr);
  shot(page, "error_line");
  // The next save clears the error line.
  page->put(Json{{"otp_show", true}});
  EXPECT_FALSE(page->error());
  settleSaves();
}

TEST_F(AssistantPageTest, AnEmptyNameIsRefusedAtTheFieldWithoutASave) {
  AssistantPage* page = open();
  type(page->field(Key::name), " \u00a0 ");
  clock.advance(700);
  uitest::settle();
  EXPECT_TRUE(puts().empty());
  EXPECT_EQ(page->field(Key::name)->messageLabel()->text(), "Имя — от 1 до 40 знаков");
  EXPECT_FALSE(page->error());
  type(page->field(Key::name), "Ася");
  EXPECT_FALSE(page->field(Key::name)->messageLabel()->isVisible());
  clock.advance(700);
  settleSaves();
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0], (Json{{"name", "Ася"}}));
}

TEST_F(AssistantPageTest, TypedTextSavesOnceAfterThePauseOrAtClose) {
  AssistantPage* page = open();
  type(page->field(Key::name), "Ас");
  clock.advance(400);
  type(page->field(Key::name), "  Ассистент ");
  clock.advance(699);
  EXPECT_TRUE(puts().empty());
  clock.advance(1);
  settleSaves();
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0], (Json{{"name", "Ассистент"}}));
  EXPECT_EQ(hub().name(), "Ассистент");

  type(page->field(Key::checklist), "Только рейсы");
  EXPECT_TRUE(page->pendingText(Key::checklist));
  delete page;
  settleSaves();
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[1], (Json{{"duty", {{"checklist", "Только рейсы"}}}}));
  EXPECT_EQ(hub().info()->settings.dutyChecklist(), "Только рейсы");
}

TEST_F(AssistantPageTest, NestedPatchKeepsItsSiblingsAndPauseSendsOnlyMinutes) {
  AssistantPage* page = open();
  page->put(Json{{"duty", {{"on", false}}}});
  EXPECT_EQ(hub().info()->settings.dutyChecklist(), "Рейсы на сегодня и завтра; ближайшие встречи");
  EXPECT_EQ(hub().info()->settings.dutyEveryMin(), 60);
  settleSaves();
  // A reader hears each pause chip with what it pauses, not its bare label.
  const auto heard = [&](const char* key) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(find(page, key));
    return node->text(QAccessible::Name) + " / " + node->text(QAccessible::Description);
  };
  EXPECT_EQ(heard("pause-60"), "1 час / Поставить ассистента на паузу на час");
  EXPECT_EQ(heard("pause-morning"), "До утра / Поставить ассистента на паузу до утра");
  EXPECT_EQ(heard("pause-forever"), "Пока не включу / Поставить ассистента на паузу, пока не включите его снова");
  // 23:30 with quiet hours ending 07:30: 480 minutes.
  uitest::click(find(page, "pause-morning"));
  settleSaves();
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[1], (Json{{"pause_minutes", 480}}));
  EXPECT_TRUE(hub().info()->state.paused());
  uitest::settle();
  EXPECT_EQ(heard("pause-off"), "Снять паузу / Снять ассистента с паузы");
  uitest::click(find(page, "pause-off"));
  settleSaves();
  EXPECT_EQ(puts().back(), (Json{{"pause_minutes", 0}}));
}

TEST_F(AssistantPageTest, AvatarReachesTheAppBeforeTheAnswer) {
  AssistantPage* page = open();
  // Each tile shows its character, idle.
  auto* cat = find(page, "assistant-avatar-cat")->findChild<AssistantAvatar*>();
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->paintedKind(), "cat");
  EXPECT_EQ(cat->mood(), AvatarMood::idle);
  // The tiles are one choice: a reader hears each as a radio button, the chosen one checked.
  int chosen = 0;
  for (const char* kind : {"frog", "cat", "fox", "owl"}) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(find(page, QStringLiteral("assistant-avatar-") + kind));
    EXPECT_EQ(node->role(), QAccessible::RadioButton) << kind;
    EXPECT_TRUE(node->state().checkable) << kind;
    chosen += node->state().checked;
  }
  EXPECT_EQ(chosen, 1);
  home->holdNext(FakeHome::kPutAssistant);
  uitest::click(find(page, "assistant-avatar-owl"));
  EXPECT_EQ(currentAvatarKind().value(), "owl");
  // The current tile sends nothing.
  uitest::click(find(page, "assistant-avatar-owl"));
  spinUntil([&] { return home->held(FakeHome::kPutAssistant) == 1; });
  home->release(FakeHome::kPutAssistant);
  settleSaves();
  EXPECT_EQ(puts().size(), 1u);
}

TEST_F(AssistantPageTest, QuietHoursAndChoicesThroughTheirSheets) {
  AssistantPage* page = open();
  std::vector<std::pair<QTime, QString>> asked;
  page->setTimePicker([&](QWidget*, QTime at, QString help) -> QCoro::Task<std::optional<QTime>> {
    asked.push_back({at, help});
    co_return QTime(6, 45);
  });
  uitest::click(find(page, "assistant-quiet-from"));
  settleSaves();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, QTime(23, 0));
  EXPECT_EQ(asked[0].second, "Тихие часы: с");
  EXPECT_EQ(puts().back(), (Json{{"quiet", {{"from", "06:45"}}}}));
  EXPECT_EQ(home->assistantSettings()["quiet"]["to"], "07:30");

  // The duty frequency sheet with a stored 90 lists it in place; picking the current sends nothing.
  page->put(Json{{"duty", {{"every_min", 90}}}});
  settleSaves();
  const auto before = puts().size();
  uitest::click(find(page, "assistant-duty-every"));
  AppModalHost* sheet = uitest::openModal(*window);
  ASSERT_NE(sheet, nullptr);
  QStringList rows;
  for (int i = 0; auto* r = sheet->findChild<AppRow*>("pick-" + QString::number(i)); ++i) rows << r->accessibleName();
  EXPECT_EQ(sheet->findChildren<AppRow*>().size(), 7);
  uitest::click(sheet->findChild<AppRow*>("pick-4"));  // 90, the current one
  uitest::settle();
  EXPECT_EQ(puts().size(), before);
  uitest::click(find(page, "assistant-duty-every"));
  sheet = uitest::openModal(*window);
  ASSERT_NE(sheet, nullptr);
  uitest::click(sheet->findChild<AppRow*>("pick-5"));  // 120
  settleSaves();
  EXPECT_EQ(puts().back(), (Json{{"duty", {{"every_min", 120}}}}));
}

TEST_F(AssistantPageTest, AGoogleSourceThatWantsANewSignInIsNotConnected) {
  home->setAssistantState({{"google_reauth", true}, {"google_fix", "calendar"}});
  AssistantPage* page = open();
  const auto badge = [&](const char* row) {
    QWidget* w = find(page, row);
    AppBadge* b = w ? w->findChild<AppBadge*>() : nullptr;
    return b ? b->text() : QString();
  };
  EXPECT_EQ(badge("assistant-src-gmail"), "Подключён");
  EXPECT_EQ(badge("assistant-src-calendar"), "Не подключён");
  EXPECT_FALSE(find(page, "assistant-calendar-switch")->isEnabled());
  EXPECT_TRUE(find(page, "assistant-gmail-switch")->isEnabled());
}

TEST_F(AssistantPageTest, SourcesMonitorsAndActions) {
  AssistantPage* page = open();
  // Removing the middle source sends the first and the third, whole.
  uitest::click(find(page, "assistant-mcp-del-1"));
  settleSaves();
  const Json mcp = puts().back()["sources"]["mcp"];
  ASSERT_EQ(mcp.size(), 2u);
  EXPECT_EQ(mcp[0]["server"], "telegram");
  EXPECT_EQ(mcp[1]["label"], "Slack: упоминания");
  for (const Json& s : mcp)
    for (const char* k : {"server", "tool", "args", "label"}) EXPECT_TRUE(s.contains(k)) << k;
  // Ten sources disable adding.
  Json ten = Json::array();
  for (int i = 0; i < 10; ++i) ten.push_back({{"server", "sms"}, {"tool", "inbox"}, {"args", Json::object()}, {"label", ""}});
  page->put(Json{{"sources", {{"mcp", ten}}}});
  uitest::settle();
  EXPECT_FALSE(find(page, "assistant-mcp-add")->isEnabled());
  settleSaves();

  uitest::click(find(page, "assistant-monitor-stop-mon-price"));
  spinUntil([&] { return !find(page, "assistant-monitor-mon-price"); });
  EXPECT_EQ(assistant->monitors().size(), 2u);

  uitest::click(find(page, "assistant-check"));
  spinUntil([&] { return assistant->checkCount() == 1 && find<AppButton>(page, "assistant-check")->isEnabled(); });
  EXPECT_TRUE(hub().reloadPending());
  EXPECT_EQ(state->notice, "Проверка началась. Новое появится в журнале и в чате помощника");

  uitest::click(find(page, "assistant-notices-enable"));
  spinUntil([&] { return !page->noticesOff(); });
}

TEST_F(AssistantPageTest, JournalLoadsTabsOnceAndMarksReloadTheHub) {
  chats->setModels({{"models", vtest::FakeJson::array({{{"id", "gemini2/flash"}, {"label", "Gemini · 2.5 Flash"}}})}});
  AssistantPage* page = open();
  auto* journal = find<AssistantJournal>(page, "assistant-journal");
  ASSERT_NE(journal, nullptr);
  spinUntil([&] { return journal->items().has_value() && !journal->loading(); });
  EXPECT_EQ(journal->items()->size(), 30u);
  const auto asked = [&](const char* path) { return server.requestCount(path); };
  spinUntil([&] { return !AssistantPageSession::of(*state).models().empty(); });
  journal->setTab(1);
  spinUntil([&] { return journal->runs().has_value() && !journal->loading(); });
  EXPECT_EQ(journal->runs()->size(), 12u);
  // A run names its source and model in words, not by their ids.
  uitest::settle();
  QStringList lines;
  for (auto* l : journal->findChildren<KitLabel*>()) lines << l->text();
  EXPECT_TRUE(lines.contains(QStringLiteral("Календарь · Gemini 2.5 Flash · 0,8 с"))) << lines.join(u'|').toStdString();
  journal->setTab(0);
  uitest::settle();
  EXPECT_EQ(asked("/v1/assistant/items"), 1u);
  EXPECT_EQ(asked("/v1/assistant/runs"), 1u);
  const std::size_t loads = asked("/v1/assistant") - asked("/v1/assistant/");
  uitest::click(find(page, "item-vip-item-1"));
  spinUntil([&] { return assistant->feedback().size() == 1 && !state->notice.isEmpty(); });
  EXPECT_EQ(state->notice, "Запомнил: от olga@example.com — всегда важно");
  EXPECT_EQ(assistant->feedback()[0], (Json{{"id", "item-1"}, {"level", 2}, {"rule", "vip"}}));
  spinUntil([&] { return asked("/v1/assistant") - asked("/v1/assistant/") > loads; });
  uitest::settle();
  EXPECT_TRUE(find<AppChip>(page, "item-important-item-1")->isSelected());
  page->resize(860, 9000);
  shot(page, "journal");
}

// A permission answer the test sets; no position to send.
class AnsweringGeo : public platform::GeoPlatform {
 public:
  platform::GeoPerm answer = platform::GeoPerm::granted;
  QCoro::Task<platform::GeoPerm> check() override { co_return answer; }
  QCoro::Task<platform::GeoPerm> request() override { co_return answer; }
  QCoro::Task<std::optional<platform::GeoFix>> current(std::chrono::milliseconds) override { co_return std::nullopt; }
};

TEST_F(AssistantPageTest, LocationSwitchFollowsThePermission) {
  auto geo = std::make_shared<AnsweringGeo>();
  AssistantGeo::instance().setPlatform(geo);
  AssistantPage* page = open();
  struct Case {
    platform::GeoPerm answer;
    const char* notice;
  };
  const Case refusals[] = {
      {platform::GeoPerm::serviceOff, "Геолокация выключена на устройстве. Включите её в настройках системы"},
      {platform::GeoPerm::deniedForever, "Доступ к геолокации запрещён. Разрешите его для Velmora в настройках системы"},
      {platform::GeoPerm::denied, "Без доступа к геолокации помощник не узнает, где вы. Разрешите его в настройках системы"},
  };
  for (const Case& c : refusals) {
    geo->answer = c.answer;
    state->notice.clear();
    uitest::click(find<AppRow>(page, "assistant-geo")->rowSwitch());
    spinUntil([&] { return !state->notice.isEmpty(); });
    EXPECT_EQ(state->notice, c.notice);
    EXPECT_TRUE(state->noticeBad);
    EXPECT_FALSE(hub().info()->settings.geoOn());
  }
  EXPECT_TRUE(puts().empty());
  geo->answer = platform::GeoPerm::granted;
  uitest::settle();
  uitest::click(find<AppRow>(page, "assistant-geo")->rowSwitch());
  spinUntil([&] { return !puts().empty() && hub().saves().pending == 0; });
  EXPECT_EQ(puts()[0], (Json{{"geo_on", true}}));
  uitest::settle();
  EXPECT_TRUE(find<AppRow>(page, "assistant-geo")->isEnabled());
  AssistantGeo::instance().setPlatform(platform::systemGeoPlatform());
}

// A switch row toggled from the keyboard remakes its block: the focus goes to
// the same row of the new block, so the next press toggles it back.
TEST_F(AssistantPageTest, AToggledSwitchKeepsTheKeyboardFocus) {
  AssistantPage* page = open();
  window->show();
  window->activateWindow();
  QWidget* before = find<AppRow>(page, "assistant-enabled");
  before->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(before->hasFocus());
  const bool was = hub().info()->settings.enabled();
  QTest::keyClick(before, Qt::Key_Space);
  spinUntil([&] { return hub().saves().pending == 0 && hub().info()->settings.enabled() != was; });
  uitest::settle();
  AppRow* after = find<AppRow>(page, "assistant-enabled");
  EXPECT_TRUE(after->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  spinUntil([&] { return hub().saves().pending == 0 && hub().info()->settings.enabled() == was; });
  EXPECT_EQ(hub().info()->settings.enabled(), was);
}

// In a narrow page at 140 % text Tab reads the page top down: the notices' button above, then
// the tall «Включён» row, which flips its switch (one stop: the switch is no second one).
TEST_F(AssistantPageTest, TabReadsTheEnabledRowAsOneStop) {
  AppTextScale::instance().setValue(1.4);
  AssistantPage* page = open();
  page->resize(520, 1300);
  window->show();
  uitest::settle();
  const QList<QWidget*> stops = tabStopsIn(page);
  AppTextScale::instance().setValue(1);
  auto* row = find<AppRow>(page, "assistant-enabled");
  const qsizetype at = stops.indexOf(row);
  ASSERT_GE(at, 1);
  ASSERT_LT(at + 1, stops.size());
  EXPECT_EQ(stops[at - 1], find(page, "assistant-notices-enable"));
  EXPECT_FALSE(stops.contains(row->rowSwitch()));
}

TEST_F(AssistantPageTest, ClosingWithSavesAndTheReloadPendingIsClean) {
  AssistantPage* page = open();
  uitest::click(find(page, "assistant-check"));
  spinUntil([&] { return hub().reloadPending(); });
  home->holdNext(FakeHome::kPutAssistant);
  page->put(Json{{"otp_show", true}});
  type(page->field(Key::persona), "Коротко");
  delete page;
  spinUntil([&] { return home->held(FakeHome::kPutAssistant) == 1; });
  home->release(FakeHome::kPutAssistant);
  settleSaves();
  EXPECT_EQ(puts().size(), 2u);
  EXPECT_EQ(home->assistantSettings()["persona"], "Коротко");
  hub().dispose();
  EXPECT_FALSE(hub().reloadPending());
}

TEST_F(AssistantPageTest, HostileSettingsBuildWithoutHarm) {
  Json rules = Json::array();
  for (int i = 0; i < 10000; ++i) rules.push_back("rule " + std::to_string(i));
  home->serveAssistant({{"enabled", "yes"},
                        {"quiet", {{"on", nullptr}, {"from", 2200}, {"to", Json::object()}}},
                        {"rules", {{"vip", {{"a", 1}}}, {"mute", rules}, {"keywords", nullptr}}},
                        {"sources", {{"mcp", {{"x", nullptr}}}, {"gmail", "true"}}},
                        {"duty", {{"every_min", "30"}, {"checklist", nullptr}}},
                        {"notify_level", "2"},
                        {"meeting_lead_min", 1e300},
                        {"check_every_min", -1},
                        {"paused_until", "2026-13-40T99:99"},
                        {"digest", {{"morning", 5}, {"evening", Json::array()}}},
                        {"weekly_report", "true"},
                        {"avatar", nullptr}});
  home->setAssistantState({{"paused", true}, {"counts", {{"today", "7"}, {"important_today", nullptr}}},
                           {"last_error", Json::object()}});
  assistant->setMonitors({{{"title", "без id"}}, {{"id", 5}, {"every_min", "10"}, {"paused", "yes"}}, nullptr});
  AssistantPage* page = open();
  EXPECT_EQ(page->shown(), AssistantPage::Shown::shown);
  EXPECT_EQ(find(page, "assistant-weekly"), nullptr);
  EXPECT_EQ(find(page, "pause-forever"), nullptr);  // "enabled" is not true
  page->resize(860, 4000);
  shot(page, "hostile");
}

}  // namespace
}  // namespace assistant_settings
