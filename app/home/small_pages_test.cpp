// The push prompt and the incoming share sheet with its hand-off.

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "platform/async.h"
#include "platform/notifier.h"
#include "platform/push.h"
#include "state/app_state_test_fixture.h"
#include "state/session_companions.h"
#include "home/incoming_share_sheet.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"
#include "home/push_prompt.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using namespace apptest;

void savePicture(QWidget* w, const QString& name) {
  QDir().mkpath(uitest::artifactDir());
  w->grab().save(uitest::artifactDir() + u'/' + name);
}

// ---- Push prompt -----------------------------------------------------------------

class PushPromptView : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(12, 12, 12, 12);
    holder = column;
  }
  void TearDown() override {
    Notifier::failure().set(std::nullopt);
    AppTheme::uninstall();
  }
  PushPrompt* make(PushRegistrar* registrar, PushPrompt::Asks asks = {}) {
    auto* p = new PushPrompt(registrar, &window, std::move(asks));
    holder->addWidget(p);
    holder->addStretch(1);
    return p;
  }

  QWidget window;
  QVBoxLayout* holder = nullptr;
  PushRegistrar registrar{nullptr, {}};
  PushRegistrar other{nullptr, {}};
};

TEST_F(PushPromptView, DesktopNeverAsksAndTakesNoSpace) {
  auto* prompt = make(&registrar);
  window.resize(280, 200);
  window.show();
  uitest::settle();
  prompt->setRegistrar(&other);
  Notifier::failure().set(QStringLiteral("Не удалось показать уведомление"));
  uitest::settle();
  EXPECT_GE(prompt->checkGeneration(), 3u) << "start, new registrar, notifier failure";
  EXPECT_FALSE(prompt->shown());
  EXPECT_EQ(prompt->height(), 0);
  EXPECT_FALSE(prompt->findChild<QWidget*>(QStringLiteral("push-prompt"))->isVisibleTo(prompt));
}

TEST_F(PushPromptView, ShowsWhenAskedUntilPutOff) {
  auto* prompt = make(&registrar, [](PushRegistrar*) -> QCoro::Task<bool> { co_return true; });
  window.resize(280, 200);
  window.show();
  uitest::settle();
  ASSERT_TRUE(prompt->shown());
  EXPECT_GT(prompt->height(), 40);
  savePicture(prompt, QStringLiteral("push_prompt.png"));

  uitest::click(prompt->findChild<AppButton*>(QStringLiteral("push-enable")));
  EXPECT_TRUE(prompt->shown()) << "still asked after enabling: the platform decides";
  uitest::click(prompt->findChild<AppButton*>(QStringLiteral("push-later")));
  EXPECT_FALSE(prompt->shown());
  prompt->setRegistrar(&other);
  uitest::settle();
  EXPECT_FALSE(prompt->shown()) << "put off for this run";
}

TEST_F(PushPromptView, OnlyTheNewestCheckDecides) {
  // The first check answers "ask" late, after a second check said no.
  auto late = std::make_shared<platform::Latch>();
  int calls = 0;
  auto* prompt = make(&registrar, [late, &calls](PushRegistrar*) -> QCoro::Task<bool> {
    if (++calls == 1) {
      co_await late->wait();
      co_return true;
    }
    co_return false;
  });
  prompt->setRegistrar(&other);
  uitest::settle();
  late->set();
  uitest::settle();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(prompt->shown());

  // A check still pending when the prompt goes ends without effect.
  auto pending = std::make_shared<platform::Latch>();
  prompt->setAsks([pending](PushRegistrar*) -> QCoro::Task<bool> {
    co_await pending->wait();
    co_return true;
  });
  prompt->setRegistrar(&registrar);
  delete prompt;
  pending->set();
  uitest::settle();
}

// ---- Incoming share ----------------------------------------------------------------

class IncomingShare : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    chats->setProjects(FakeJson::array({
        {{"id", "p-work"}, {"title", "Работа"}, {"last_activity_at", "2026-03-01T10:00:00Z"}},
        {{"id", "p-home"}, {"title", "Дом и дача"}, {"last_activity_at", "2026-03-05T10:00:00Z"}},
        {{"id", "p-tasks"}, {"title", "Задачи помощника"}, {"last_activity_at", "2026-03-06T10:00:00Z"}},
        {{"id", "p-old"}, {"title", "Старое"}, {"archived", true}},
        {{"id", "p-odd"}, {"title", 42}},
    }));
    FakeJson rows = FakeJson::array();
    const auto row = [](const std::string& id, const std::string& title, const char* project,
                        const std::string& at) {
      FakeJson r{{"id", id}, {"title", title}, {"updated_at", at}};
      r["project_id"] = project ? FakeJson(project) : FakeJson();
      return r;
    };
    rows.push_back(row("c-open", "Отчёт открыт", "p-work", "2026-03-09T00:00:00Z"));
    rows.push_back(row("c-asst", "Помощник", nullptr, "2026-03-08T00:00:00Z"));
    rows.push_back(row("c-budget", "Бюджет на месяц", "p-work", "2026-03-07T00:00:00Z"));
    rows.push_back(row("c-roses", "Розы у забора", "p-home", "2026-03-06T00:00:00Z"));
    for (int i = 0; i < 14; ++i)
      rows.push_back(row("c-" + std::to_string(i), "Заметка " + std::to_string(i), nullptr,
                         "2026-02-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T00:00:00Z"));
    chats->setThreads(rows);
    vtest::FakeChat chat;
    chats->putChat("c-open", chat);
    chats->putChat("c-roses", chat);
    state = &makeState();
    runTask(state->start());
    runTask(state->assistant().load());  // the start's own load must not land after the record below
    state->assistant().set({{"settings", {{"enabled", true}, {"tasks_project_id", "p-tasks"}}},
                            {"state", {{"thread_id", "c-asst"}}}});
    runTask(state->openThread(chats->thread("c-open")));
    window.resize(900, 800);
    window.show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    if (auto* h = uitest::openModal(window)) h->dismiss();
    uitest::settle();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  static std::vector<std::string> idsOf(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.value("id", ""));
    return out;
  }

  AppState* state = nullptr;
  QWidget window;
};

TEST_F(IncomingShare, OffersProjectsThenTwelveNewestChats) {
  const auto all = incomingShareCandidates(*state, {});
  EXPECT_EQ(idsOf(all.projects), (std::vector<std::string>{"p-home", "p-work", "p-odd"}))
      << "by activity; archived and the assistant's tasks project left out";
  EXPECT_EQ(all.projectTitles.value(QStringLiteral("p-odd")), QStringLiteral("42"));
  ASSERT_EQ(all.chats.size(), 12u);
  EXPECT_EQ(idsOf(all.chats)[0], "c-budget") << "the open chat and the assistant's chat are never offered";
  EXPECT_EQ(idsOf(all.chats)[1], "c-roses");
  EXPECT_EQ(idsOf(all.chats)[2], "c-13");

  struct Case {
    const char* query;
    std::vector<std::string> projects, chats;
  };
  for (const Case& c : {
           Case{"  ДАЧА ", {"p-home"}, {"c-roses"}},  // a project's title brings its chats
           Case{"бюджет", {}, {"c-budget"}},
           Case{"отчёт", {}, {}},
           Case{"работа", {"p-work"}, {"c-budget"}},
       }) {
    SCOPED_TRACE(c.query);
    const auto found = incomingShareCandidates(*state, QString::fromUtf8(c.query));
    EXPECT_EQ(idsOf(found.projects), c.projects);
    EXPECT_EQ(idsOf(found.chats), c.chats);
  }
}

TEST_F(IncomingShare, SheetSearchesAndAnswersThePick) {
  std::optional<std::optional<IncomingSharePick>> answer;
  auto run = [&]() -> QCoro::Task<> {
    auto sheet = showIncomingShareSheet(&window, *state, Shared{QStringLiteral("https://example.ru/статья"), {}});
    answer = co_await std::move(sheet);
  };
  platform::quietly(run());
  uitest::settle();
  AppModalHost* host = uitest::openModal(window);
  ASSERT_NE(host, nullptr);
  auto* sheet = host->findChild<AppSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), QStringLiteral("Куда отправить"));
  EXPECT_NE(sheet->closeButton(), nullptr);
  savePicture(&window, QStringLiteral("incoming_share_sheet.png"));

  auto* field = host->findChild<AppSearchField*>(QStringLiteral("share-search"));
  ASSERT_NE(field, nullptr);
  field->lineEdit()->setText(QStringLiteral("дача"));
  Q_EMIT field->lineEdit()->textEdited(field->lineEdit()->text());  // as typing does
  uitest::settle();
  EXPECT_EQ(host->findChild<QWidget*>(QStringLiteral("share-chat-c-budget")), nullptr);
  savePicture(&window, QStringLiteral("incoming_share_sheet_search.png"));
  auto* roses = host->findChild<QWidget*>(QStringLiteral("share-chat-c-roses"));
  ASSERT_NE(roses, nullptr);
  uitest::click(roses);
  ASSERT_TRUE(eventually([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->kind, IncomingSharePick::Kind::existingChat);
  EXPECT_EQ((*answer)->record.value("id", ""), "c-roses");

  // Dismissed: no pick.
  answer.reset();
  platform::quietly(run());
  uitest::settle();
  ASSERT_NE(uitest::openModal(window), nullptr);
  uitest::openModal(window)->dismiss();
  ASSERT_TRUE(eventually([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->has_value());
}

TEST_F(IncomingShare, HandOffActsOnThePickOnceAtATime) {
  int picks = 0, shows = 0;
  QStringList expanded;
  std::vector<Shared> delivered;
  std::optional<Shared> waiting;
  std::optional<IncomingSharePick> choice;
  auto gate = std::make_shared<platform::Latch>();
  IncomingShareHandOff handOff(state, &window,
                               {.take = [&] { return std::exchange(waiting, std::nullopt); },
                                .pick = [&](Shared) -> QCoro::Task<std::optional<IncomingSharePick>> {
                                  ++picks;
                                  co_await gate->wait();
                                  co_return choice;
                                },
                                .expand = [&](const QString& id) { expanded << id; },
                                .showChat = [&] { ++shows; },
                                .deliver = [&](Shared s) -> QCoro::Task<> {
                                  delivered.push_back(s);
                                  co_return;
                                }});

  // Nothing waits (the desktop): it returns at once.
  runTask(handOff.run());
  EXPECT_EQ(picks, 0);
  EXPECT_FALSE(handOff.sharing());

  // A chat in a project; a second signal while the sheet is open is ignored.
  waiting = Shared{QStringLiteral("текст"), {}};
  choice = IncomingSharePick{IncomingSharePick::Kind::newChatInProject, chats->projects()[1]};
  auto first = platform::Completion::start(handOff.run());
  uitest::settle();
  EXPECT_TRUE(handOff.sharing());
  runTask(handOff.run());
  gate->set();
  runTask(first->wait());
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(state->projectId(), QStringLiteral("p-home"));
  EXPECT_EQ(expanded, QStringList{QStringLiteral("p-home")});
  EXPECT_EQ(shows, 1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].text, QStringLiteral("текст"));
  EXPECT_FALSE(handOff.sharing());

  // An existing chat opens; a dismissed sheet does nothing more.
  waiting = Shared{{}, {QStringLiteral("/tmp/a.txt")}};
  choice = IncomingSharePick{IncomingSharePick::Kind::existingChat, chats->thread("c-roses")};
  runTask(handOff.run());
  EXPECT_EQ(state->currentThreadId(), QStringLiteral("c-roses"));
  EXPECT_EQ(shows, 2);
  waiting = Shared{QStringLiteral("ещё"), {}};
  choice.reset();
  runTask(handOff.run());
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(IncomingShare, FailingStepClearsSharing) {
  IncomingShareHandOff handOff(state, &window,
                               {.take = [] { return std::optional<Shared>(Shared{QStringLiteral("x"), {}}); },
                                .pick = [](Shared) -> QCoro::Task<std::optional<IncomingSharePick>> {
                                  co_return IncomingSharePick{};
                                },
                                .deliver = [](Shared) -> QCoro::Task<> {
                                  throw ApiError(500, QStringLiteral("boom"));
                                  co_return;
                                }});
  EXPECT_THROW(runTask(handOff.run()), ApiError);
  EXPECT_FALSE(handOff.sharing());
  EXPECT_EQ(state->currentThreadId(), std::nullopt) << "a new chat was prepared";
}

}  // namespace
