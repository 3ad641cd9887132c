#include "assistant_settings/assistant_learning.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "api/api.h"
#include "core/failure_kind.h"
#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_assistant_journal.h"
#include "fake_assistant_memory.h"
#include "assistant_settings/settings_window_test_fixture.h"
#include "settings_kit/page_stack.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {
namespace {

using vtest::FakeAssistantMemory;
using vtest::spinUntil;
using J = nlohmann::ordered_json;

class LearningTest : public SettingsWindowTest {
 public:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    assistant = std::make_unique<vtest::FakeAssistant>(*auth, *actions);
    memory = std::make_unique<FakeAssistantMemory>(*auth, *assistant);
    memory->seedDemo();
    journal = std::make_unique<vtest::FakeAssistantJournal>(*auth);
    openWindow(900, 1200);
  }
  void TearDown() override {
    closeWindow();
    memory->releaseAll();
    assistant->releaseAll();
    journal->releaseAll();
    server.stop();
    AppTheme::uninstall();
    journal.reset();
    memory.reset();
    assistant.reset();
    actions.reset();
    AppStateTest::TearDown();
  }
  LearningSession session() {
    LearningSession s;
    s.api = [this] { return api; };
    s.say = [this](const QString& text, bool bad) { said.push_back({text, bad}); };
    s.now = [] { return QDateTime(QDate(2026, 3, 10), QTime(12, 0)); };
    return s;
  }
  template <class Body>
  Body* show(Body* body) {
    body->setParent(window.get());
    body->resize(860, 1100);
    body->show();
    return body;
  }
  // Types into the open dialog's field and presses its button.
  void answerDialog(const QString& field, const QString& typed, const QString& ok) {
    ASSERT_TRUE(spinUntil([&] { return uitest::openModal(*window) && find<AppTextField>(field); }));
    type(field, typed);
    press(ok);
    ASSERT_TRUE(spinUntil([&] { return !uitest::openModal(*window); }));
  }
  std::vector<vtest::RecordedRequest> sent(const std::string& method, const std::string& prefix) const {
    std::vector<vtest::RecordedRequest> out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  void shot(QWidget* w, const QString& name) { SettingsWindowTest::shot(w, QStringLiteral("learning_") + name); }

  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<vtest::FakeAssistant> assistant;
  std::unique_ptr<FakeAssistantMemory> memory;
  std::unique_ptr<vtest::FakeAssistantJournal> journal;
  std::vector<std::pair<QString, bool>> said;
};

TEST(LearningTexts, TopicsOriginsAndTheDialogRule) {
  EXPECT_EQ(noteTopicText(QStringLiteral("style")), QStringLiteral("стиль ответов"));
  EXPECT_EQ(noteTopicText(QStringLiteral("cars")), std::nullopt);
  EXPECT_EQ(noteTopicText(std::nullopt), std::nullopt);
  const struct {
    std::optional<QString> source;
    QString origin, chip;
  } rows[] = {
      {QStringLiteral("owner"), QStringLiteral("learned"), QStringLiteral("вы сказали")},
      {QStringLiteral("inferred"), QStringLiteral("user"), QStringLiteral("вывод")},
      {QStringLiteral("external"), QStringLiteral("learned"), QStringLiteral("из письма — не проверено")},
      {std::nullopt, QStringLiteral("learned"), QStringLiteral("выучено")},
      {QStringLiteral("odd"), QStringLiteral("user"), QStringLiteral("вы")},
  };
  for (const auto& r : rows) {
    AssistantNote n;
    n.source = r.source;
    n.origin = r.origin;
    EXPECT_EQ(noteOriginText(n), r.chip) << r.chip.toStdString();
  }
  EXPECT_FALSE(noteTextFits(QStringLiteral("  \u00a0 ")));
  EXPECT_TRUE(noteTextFits(QStringLiteral(" a ")));
  EXPECT_TRUE(noteTextFits(QString(300, u'я')));
  EXPECT_FALSE(noteTextFits(QString(301, u'я')));
}

TEST(LearningTexts, RevisionButtonRules) {
  SkillDetail d;
  for (const char* state : {"applied", "proposed", "applied", "replaced"}) {
    SkillRevision r;
    r.state = QString::fromLatin1(state);
    d.revisions.push_back(r);
  }
  EXPECT_FALSE(SkillScreenBody::canRollBack(d, 0));  // the newest, in force
  EXPECT_FALSE(SkillScreenBody::canRollBack(d, 1));  // proposed
  EXPECT_TRUE(SkillScreenBody::canRollBack(d, 2));   // an older applied one
  EXPECT_TRUE(SkillScreenBody::canRollBack(d, 3));
  EXPECT_FALSE(SkillScreenBody::canRollBack(d, 4));
  d.revisions[0].state = QStringLiteral("replaced");
  EXPECT_TRUE(SkillScreenBody::canRollBack(d, 0));
}

TEST_F(LearningTest, ConfirmingAnExternalNoteTakesTheServersSource) {
  auto* body = show(new AssistantNotesBody(session()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("note-confirm-n-3")) != nullptr; }));
  shot(body, QStringLiteral("notes"));
  EXPECT_EQ(find<AppBadge>(QStringLiteral("note-origin-n-3"))->text(), QStringLiteral("из письма — не проверено"));
  EXPECT_EQ(find(QStringLiteral("note-confirm-n-1")), nullptr);
  press(QStringLiteral("note-confirm-n-3"));
  ASSERT_TRUE(spinUntil([&] { return !body->busy() && find(QStringLiteral("note-confirm-n-3")) == nullptr; }));
  uitest::settle();
  EXPECT_EQ(find<AppBadge>(QStringLiteral("note-origin-n-3"))->text(), QStringLiteral("вы сказали"));
  const auto puts = sent("PUT", "/v1/assistant/notes/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(J::parse(puts[0].body), J({{"source", "owner"}}));
}

TEST_F(LearningTest, EditingComparesTheStoredTextUntrimmed) {
  memory->setNotes(J::array({{{"id", "a"}, {"kind", "pref"}, {"text", "Коротко"}},
                             {{"id", "b"}, {"kind", "pref"}, {"text", " С пробелами "}}}));
  show(new AssistantNotesBody(session()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("note-edit-a")) != nullptr; }));
  press(QStringLiteral("note-edit-a"));
  answerDialog(QStringLiteral("note-input"), QStringLiteral("  Коротко  "), QStringLiteral("note-save"));
  uitest::settle();
  EXPECT_TRUE(sent("PUT", "/v1/assistant/notes/").empty());
  press(QStringLiteral("note-edit-b"));
  answerDialog(QStringLiteral("note-input"), QStringLiteral(" С пробелами "), QStringLiteral("note-save"));
  ASSERT_TRUE(spinUntil([&] { return sent("PUT", "/v1/assistant/notes/").size() == 1; }));
  EXPECT_EQ(J::parse(sent("PUT", "/v1/assistant/notes/")[0].body), J({{"text", "С пробелами"}}));
}

TEST_F(LearningTest, EmptyKindsUsageAndARefusedAdd) {
  memory->setNotes(J::array({{{"id", "a"}, {"kind", "work"}, {"text", "Отчёт в понедельник"}}}));
  auto* body = show(new AssistantNotesBody(session()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("notes-pref-empty")) != nullptr; }));
  EXPECT_EQ(find(QStringLiteral("notes-pref-clear")), nullptr);
  EXPECT_NE(find(QStringLiteral("notes-work-clear")), nullptr);
  EXPECT_EQ(find<KitLabel>(QStringLiteral("notes-pref-used"))->text(), QStringLiteral("занято 0 из 3000 знаков"));
  press(QStringLiteral("notes-pref-add"));
  answerDialog(QStringLiteral("note-input"), QStringLiteral("ок"), QStringLiteral("note-save"));
  ASSERT_TRUE(spinUntil([&] { return !said.empty(); }));
  EXPECT_EQ(said.back(), std::make_pair(QStringLiteral("Заметка — от 3 до 300 знаков, обычный текст без невидимых символов"), true));
  // The refused add has ended and its rows are drawn again before the next press.
  ASSERT_TRUE(spinUntil([&] { return !body->busy(); }));
  uitest::settle();
  press(QStringLiteral("notes-pref-add"));
  answerDialog(QStringLiteral("note-input"), QStringLiteral(" Летать у окна "), QStringLiteral("note-save"));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("notes-pref-empty")) == nullptr; })) << said.back().first.toStdString();
  EXPECT_EQ(J::parse(sent("POST", "/v1/assistant/notes").back().body), J({{"kind", "pref"}, {"text", "Летать у окна"}}));
}

TEST_F(LearningTest, ClearingAKindAsksFirst) {
  auto* body = show(new AssistantNotesBody(session()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("notes-work-clear")) != nullptr; }));
  press(QStringLiteral("notes-work-clear"));
  ASSERT_TRUE(spinUntil([&] { return uitest::openModal(*window) != nullptr; }));
  shot(window.get(), QStringLiteral("notes_clear"));
  AppButton* yes = nullptr;
  for (auto* b : uitest::openModal(*window)->findChildren<AppButton*>())
    if (b->label() == u"Очистить") yes = b;
  ASSERT_NE(yes, nullptr);
  uitest::click(yes);
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("notes-work-empty")) != nullptr && !body->busy(); }));
  const auto cleared = sent("DELETE", "/v1/assistant/notes");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].query, "kind=work");
}

// A failed first load shows why with "Повторить", which loads again.
TEST_F(LearningTest, AFailedFirstLoadOffersARetry) {
  struct Case {
    const char* route;
    std::function<LearningBody*()> make;
    std::function<bool(LearningBody*)> loaded;
  };
  const Case cases[] = {
      {FakeAssistantMemory::kNotes, [&] { return show(new AssistantNotesBody(session())); },
       [](LearningBody* b) { return static_cast<AssistantNotesBody*>(b)->notes().has_value(); }},
      {FakeAssistantMemory::kSkills, [&] { return show(new AssistantSkillsBody(session())); },
       [](LearningBody* b) { return static_cast<AssistantSkillsBody*>(b)->view().has_value(); }},
      {FakeAssistantMemory::kSkill,
       [&] {
         return show(new SkillScreenBody(session(), QStringLiteral("sk-report"), QString(), {}));
       },
       [](LearningBody* b) { return static_cast<SkillScreenBody*>(b)->detail().has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    memory->failRoute(c.route, 500, "boom", 1);
    LearningBody* body = c.make();
    ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("learning-retry")) != nullptr; }));
    ASSERT_TRUE(body->error());
    EXPECT_TRUE(body->error()->startsWith(failureLine(FailureKind::loadFailed)));
    EXPECT_EQ(find(QStringLiteral("learning-loading")), nullptr);
    press(QStringLiteral("learning-retry"));
    ASSERT_TRUE(spinUntil([&] { return c.loaded(body); }));
    EXPECT_FALSE(body->error());
    ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("learning-retry")) == nullptr; }));
    delete body;
    uitest::settle();
  }
}

TEST_F(LearningTest, SkillsListPendingOnceAndDecidesWithoutContent) {
  auto* body = show(new AssistantSkillsBody(session()));
  ASSERT_TRUE(spinUntil([&] { return body->view().has_value(); }));
  uitest::settle();
  shot(body, QStringLiteral("skills"));
  // A new-skill proposal is only among the pending; a revision proposal is in both.
  EXPECT_NE(find(QStringLiteral("pending-sk-taxi")), nullptr);
  EXPECT_EQ(find(QStringLiteral("skill-sk-taxi")), nullptr);
  EXPECT_NE(find(QStringLiteral("pending-sk-report")), nullptr);
  EXPECT_NE(find(QStringLiteral("skill-sk-report")), nullptr);
  press(QStringLiteral("pending-approve-sk-report"));
  ASSERT_TRUE(spinUntil([&] { return body->running().isEmpty() && !said.empty(); }));
  EXPECT_EQ(said.back().first, QStringLiteral("Навык «Недельный отчёт» принят"));
  ASSERT_EQ(assistant->skillDecisions().size(), 1u);
  EXPECT_EQ(assistant->skillDecisions()[0].content, std::nullopt);
  uitest::settle();
  EXPECT_EQ(find(QStringLiteral("pending-sk-report")), nullptr);
  // A built-in name with a blank and a slash is one encoded segment.
  auto* row = find<AppRow>(QStringLiteral("bundled-docs/таблицы"));
  ASSERT_NE(row, nullptr);
  uitest::click(row->rowSwitch());
  ASSERT_TRUE(spinUntil([&] { return !sent("PUT", "/v1/assistant/skills/bundled/").empty(); }));
  EXPECT_EQ(sent("PUT", "/v1/assistant/skills/bundled/")[0].path,
            "/v1/assistant/skills/bundled/docs%2F%D1%82%D0%B0%D0%B1%D0%BB%D0%B8%D1%86%D1%8B");
}

TEST_F(LearningTest, ARefusedSwitchReloadsToTheServersState) {
  memory->failRoute(FakeAssistantMemory::kSetSkill, 409, "skill_not_approved");
  auto* body = show(new AssistantSkillsBody(session()));
  ASSERT_TRUE(spinUntil([&] { return body->view().has_value(); }));
  uitest::settle();
  uitest::click(find<AppRow>(QStringLiteral("skill-sk-mail"))->rowSwitch());
  ASSERT_TRUE(spinUntil([&] { return !said.empty() && body->running().isEmpty(); }));
  EXPECT_EQ(said.back(), std::make_pair(QStringLiteral("Этот навык ещё не принят: сначала примите предложенную версию"), true));
  ASSERT_TRUE(spinUntil([&] { return sent("GET", "/v1/assistant/skills").size() >= 2; }));
  uitest::settle();
  EXPECT_TRUE(find<AppRow>(QStringLiteral("skill-sk-mail"))->rowSwitch()->value());
}

TEST_F(LearningTest, CorrectAndAcceptSendsTheTextAsTyped) {
  settings::PageStack::over(window.get())->push(
      makeSkillScreen(session(), QStringLiteral("sk-taxi"), QString()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("skill-edit")) != nullptr; }));
  uitest::settle();
  shot(window.get(), QStringLiteral("skill_new"));
  // A new skill without a text shows only the proposal.
  EXPECT_EQ(find(QStringLiteral("skill-text")), nullptr);
  press(QStringLiteral("skill-edit"));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("skill-edit-input")) != nullptr; }));
  shot(window.get(), QStringLiteral("skill_edit"));
  auto* field = find<AppTextField>(QStringLiteral("skill-edit-input"));
  const QString typed = QStringLiteral("---\nname: airport-taxi\ndescription: Такси\n---\nЗа 4 часа.\n  ");
  qobject_cast<QPlainTextEdit*>(field->input())->setPlainText(QStringLiteral("   "));
  uitest::settle();
  EXPECT_FALSE(find<AppButton>(QStringLiteral("skill-edit-save"))->isEnabled());
  qobject_cast<QPlainTextEdit*>(field->input())->setPlainText(typed);
  uitest::settle();
  press(QStringLiteral("skill-edit-save"));
  ASSERT_TRUE(spinUntil([&] { return !assistant->skillDecisions().empty() && !said.empty(); }));
  EXPECT_EQ(assistant->skillDecisions()[0].content, std::optional<std::string>(typed.toStdString()));
  EXPECT_EQ(said.back().first, QStringLiteral("Навык «Такси до аэропорта» принят"));
}

TEST_F(LearningTest, ARefusedApprovalKeepsTheProposal) {
  assistant->answerWith(vtest::FakeAssistant::kApproveSkill, 409, R"({"detail":"revision_gone"})");
  settings::PageStack::over(window.get())->push(makeSkillScreen(session(), QStringLiteral("sk-report"), QString()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("skill-approve")) != nullptr; }));
  uitest::settle();
  shot(window.get(), QStringLiteral("skill"));
  EXPECT_EQ(find(QStringLiteral("rev-back-r-report-3")), nullptr);
  EXPECT_NE(find(QStringLiteral("rev-back-r-report-2")), nullptr);
  press(QStringLiteral("skill-approve"));
  ASSERT_TRUE(spinUntil([&] { return !said.empty(); }));
  uitest::settle();
  EXPECT_EQ(said.back(), std::make_pair(QStringLiteral("Это предложение уже заменено или решено. Обновите страницу"), true));
  ASSERT_NE(find<AppButton>(QStringLiteral("skill-approve")), nullptr);
  EXPECT_TRUE(find<AppButton>(QStringLiteral("skill-approve"))->isEnabled());
}

TEST_F(LearningTest, BuiltInSkillHasNoHistoryNorDelete) {
  settings::PageStack::over(window.get())->push(makeSkillScreen(session(), std::nullopt, QStringLiteral("web search")));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("skill-text")) != nullptr; }));
  EXPECT_EQ(find(QStringLiteral("skill-delete")), nullptr);
  EXPECT_EQ(sent("GET", "/v1/assistant/skills/bundled/")[0].path, "/v1/assistant/skills/bundled/web%20search");
}

TEST_F(LearningTest, BlockFollowsSettingsAndLoadsOnce) {
  std::vector<Json> saved;
  auto* block = show(new AssistantLearning(session(), AssistantSettings(Json{{"learn", {{"skills", "odd"}}}}),
                                           [&](Json patch) { saved.push_back(patch); }, false));
  // The answer, not only the request: the entry's subtitle reads it.
  ASSERT_TRUE(spinUntil([&] { return sent("GET", "/v1/assistant/skills").size() == 1 && block->skills().has_value(); }));
  uitest::settle();
  EXPECT_EQ(find(QStringLiteral("dream-status")), nullptr);
  EXPECT_TRUE(sent("GET", "/v1/assistant/portrait").empty());
  EXPECT_EQ(find<AppSegmented>(QStringLiteral("learn-skills"))->value().toString(), QStringLiteral("auto"));
  EXPECT_FALSE(find<AppButton>(QStringLiteral("learn-now"))->isEnabled());
  EXPECT_EQ(skillsEntrySubtitle(std::nullopt), QStringLiteral("Выученные и встроенные"));
  ASSERT_TRUE(block->skills().has_value());
  EXPECT_EQ(skillsEntrySubtitle(block->skills()), QStringLiteral("Ждут одобрения: 2"));
  EXPECT_EQ(find<KitLabel>(QStringLiteral("learn-last"))->text(), QStringLiteral("Разбор ещё не был"));
  uitest::click(find<AppRow>(QStringLiteral("learn-notes"))->rowSwitch());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], Json({{"learn", {{"notes", false}}}}));
  block->setSettings(AssistantSettings(Json{{"dreaming", false}, {"enabled", true}}), true);
  uitest::settle();
  shot(block, QStringLiteral("block"));
  EXPECT_EQ(find<KitLabel>(QStringLiteral("dream-status"))->text(), QStringLiteral("Уборки ещё не было"));
  EXPECT_TRUE(find<AppButton>(QStringLiteral("learn-now"))->isEnabled());
  EXPECT_EQ(sent("GET", "/v1/assistant/skills").size(), 1u);
}

TEST_F(LearningTest, HostileSkillIdAndAHugeText) {
  std::string huge = "---\nname: big\ndescription: big\n---\n";
  while (huge.size() < 1024 * 1024) huge += "Строка навыка, повторённая много раз.\n";
  memory->setLearned(J::array({{{"id", "a/../b?x"}, {"name", "Большой"}, {"content", huge},
                                {"revisions", J::array({{{"id", 7}, {"state", "applied"}}, "junk"})}}}));
  settings::PageStack::over(window.get())->push(makeSkillScreen(session(), QStringLiteral("a/../b?x"), QString()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("skill-text")) != nullptr; }));
  uitest::settle();
  EXPECT_EQ(sent("GET", "/v1/assistant/skills/")[0].path, "/v1/assistant/skills/a%2F..%2Fb%3Fx");
  EXPECT_NE(find(QStringLiteral("skill-delete")), nullptr);
}

TEST_F(LearningTest, PortraitRollsBackAndFollowsTheServer) {
  settings::PageStack::over(window.get())->push(makePortraitPage(session()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("revision-back-rev-1")) != nullptr; }));
  uitest::settle();
  shot(window.get(), QStringLiteral("portrait"));
  EXPECT_NE(find(QStringLiteral("portrait-food")), nullptr);
  EXPECT_EQ(find<KitLabel>(QStringLiteral("portrait-status"))->text().left(18), QStringLiteral("Последняя уборка: "));
  press(QStringLiteral("revision-back-rev-1"));
  ASSERT_TRUE(spinUntil([&] { return uitest::openModal(*window) != nullptr; }));
  AppButton* yes = nullptr;
  for (auto* b : uitest::openModal(*window)->findChildren<AppButton*>())
    if (b->label() == u"Вернуть") yes = b;
  ASSERT_NE(yes, nullptr);
  uitest::click(yes);
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("revision-back-rev-back-3")) != nullptr; }));
  EXPECT_EQ(said.back(), std::make_pair(QStringLiteral("Заметки и портрет возвращены"), false));
  EXPECT_EQ(notesRevisionBy(QStringLiteral("rollback")), QStringLiteral("Откат"));
  EXPECT_EQ(notesRevisionBy(QStringLiteral("dreaming")), QStringLiteral("Уборка"));
}

TEST_F(LearningTest, PortraitOffAndABadHistory) {
  journal->answerWith("GET /v1/assistant/portrait", 200,
                      R"({"sections":[{"key":"food","text":"Еда"}],"dreaming":false})");
  journal->answerWith("GET /v1/assistant/notes/revisions", 200, R"("nope")");
  auto* body = show(new AssistantPortraitBody(session()));
  ASSERT_TRUE(spinUntil([&] { return find(QStringLiteral("revisions-empty")) != nullptr; }));
  EXPECT_NE(find(QStringLiteral("portrait-off")), nullptr);
  EXPECT_EQ(find(QStringLiteral("portrait-food")), nullptr);
  EXPECT_EQ(find(QStringLiteral("portrait-status")), nullptr);
  EXPECT_TRUE(body->revisions().empty());
}

}  // namespace
}  // namespace assistant_settings
