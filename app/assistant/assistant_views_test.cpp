// The home card and the approval cards against the fake server, driven
// offscreen as a user would meet them.

#include <gtest/gtest.h>

#include <QApplication>

#include "api/api_test_fixture.h"
#include "assistant/approvals_block.h"
#include "assistant/assistant_card.h"
#include "fake_actions.h"
#include "fake_assistant.h"
#include "fake_chats.h"
#include "fake_home.h"
#include "held_route.h"
#include "run_task.h"
#include "state/assistant_hub.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::runTask;

QString q(const char* text) { return QString::fromUtf8(text); }

class AssistantViews : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    chats = std::make_unique<vtest::FakeChats>(server, *auth);
    home = std::make_unique<vtest::FakeHome>(*auth, *chats);
    actions = std::make_unique<vtest::FakeActions>(server, *auth);
    fake = std::make_unique<vtest::FakeAssistant>(*auth, *actions);
    hub = std::make_unique<AssistantHub>(shared);
    hub->clock = [this] { return now; };
  }
  void TearDown() override {
    if (hub) hub->dispose();
    fake->releaseAll();
    home->releaseAll();
    server.stop();
    hub.reset();
    shared.reset();
    ApiFixture::TearDown();
  }
  // The texts of a widget's labels, in creation order.
  static QStringList texts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<KitLabel*>())
      if (l->isVisibleTo(w)) out << l->text();
    return out;
  }

  QDateTime now = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeChats> chats;
  std::unique_ptr<vtest::FakeHome> home;
  std::unique_ptr<vtest::FakeActions> actions;
  std::unique_ptr<vtest::FakeAssistant> fake;
  std::unique_ptr<AssistantHub> hub;
};

TEST_F(AssistantViews, TheCardFollowsTheHub) {
  AssistantCard card;
  card.resize(300, 66);
  card.setHub(hub.get());
  EXPECT_EQ(card.statusText(), q("выключен"));
  EXPECT_EQ(card.name(), q("Помощник"));

  home->serveAssistant({{"enabled", true}, {"name", "Вера"}});
  fake->setTasks({{{"id", "t1"}, {"status", "running"}}, {{"id", "t2"}, {"status", "running"}}});
  runTask(hub->load());
  EXPECT_EQ(card.name(), q("Вера"));
  EXPECT_EQ(card.statusText(), q("на связи"));  // tasks not loaded yet

  // A new card of an enabled assistant loads the tasks itself.
  AssistantCard fresh;
  fresh.setHub(hub.get());
  ASSERT_TRUE(vtest::spinUntil([&] { return fresh.statusText() == q("работает: 2 поручения"); }));
  EXPECT_EQ(card.statusText(), q("работает: 2 поручения"));
  EXPECT_EQ(card.mood(), q("working"));
  EXPECT_FALSE(card.statusWarns());

  fake->setTasks({{{"id", "t1"}, {"status", "waiting"}}});
  runTask(hub->loadTasks());
  EXPECT_EQ(card.statusText(), q("ждёт ответа"));
  EXPECT_EQ(card.semantics().description, q("ждёт ответа")) << "a reader hears the status line";
  EXPECT_TRUE(card.statusWarns());
  card.refresh(q("Вера"), true, true, false);
  EXPECT_TRUE(card.unread());
  EXPECT_EQ(card.semantics().selected, std::optional<bool>(true));
  card.grab();  // paints without a fault

  hub.reset();  // the card outlives the hub
  card.refresh(q("Вера"), false, false, false);
  EXPECT_FALSE(card.unread());
}

TEST_F(AssistantViews, AnApprovalUnfoldsIsAllowedAndGoesAfterFifteenSeconds) {
  const std::string id = fake->addDemoApproval();
  runTask(hub->loadApprovals());
  assistant::ApprovalsBlock block(*hub);
  block.resize(480, 400);
  block.show();
  ASSERT_EQ(block.cardCount(), 1);
  auto* card = block.card(QString::fromStdString(id));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->objectName(), q("approval-") + QString::fromStdString(id));
  EXPECT_TRUE(texts(card).contains(q("Поручение «Отчёт за неделю» просит разрешения")));
  EXPECT_TRUE(texts(card).contains(q("Команда на компьютере: python3 report.py --week")));

  // Unfolding shows the card's own rows and "Загружаю…" until the request comes.
  fake->holdNext(vtest::FakeAssistant::kRequest);
  uitest::click(card->findChild<AppButton*>(q("approval-more")));
  ASSERT_TRUE(card->expanded());
  ASSERT_TRUE(card->loading());
  EXPECT_TRUE(texts(card).contains(q("Загружаю…")));
  EXPECT_TRUE(texts(card).contains(q("Машина")));
  EXPECT_FALSE(texts(card).contains(q("Команда")));
  fake->release(vtest::FakeAssistant::kRequest);
  ASSERT_TRUE(vtest::spinUntil([&] { return !card->loading(); }));
  uitest::settle();
  EXPECT_TRUE(texts(card).contains(q("Команда")));
  EXPECT_TRUE(texts(card).contains(q("Папка")));
  EXPECT_FALSE(texts(card).contains(q("Загружаю…")));
  EXPECT_FALSE(texts(card).contains(q("Что именно")));  // a command is there
  // Folded and unfolded again: no second load.
  const auto asked = server.requestCount("/v1/actions/");
  uitest::click(card->findChild<AppButton*>(q("approval-more")));
  uitest::click(card->findChild<AppButton*>(q("approval-more")));
  EXPECT_EQ(server.requestCount("/v1/actions/"), asked);

  uitest::click(card->findChild<AppButton*>(q("approval-allow")));
  ASSERT_TRUE(vtest::spinUntil([&] { return hub->approvals()[0].outcome.has_value(); }));
  uitest::settle();
  EXPECT_TRUE(card->findChild<QWidget*>(q("approval-outcome")));
  EXPECT_TRUE(texts(card).contains(q("Разрешено · Отчёт за неделю")));

  now = now.addSecs(14);
  runTask(hub->loadApprovals());
  EXPECT_EQ(block.cardCount(), 1);
  now = now.addSecs(1);
  runTask(hub->loadApprovals());
  uitest::settle();
  EXPECT_EQ(block.cardCount(), 0);
}

// A release given before the held request reaches the server still lets it
// go; one given while a request is held leaves the next hold in place.
TEST_F(AssistantViews, AReleaseAheadOfTheHeldRequestIsNotLost) {
  std::vector<QString> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(QString::fromStdString(fake->addDemoApproval()));
  runTask(hub->loadApprovals());
  assistant::ApprovalsBlock block(*hub);
  block.show();
  const auto unfold = [&](const QString& id) {
    auto* card = block.card(id);
    EXPECT_TRUE(card);
    if (card) uitest::click(card->findChild<AppButton*>(q("approval-more")));
    return card;
  };
  const char* route = vtest::FakeAssistant::kRequest;
  fake->holdNext(route);
  fake->release(route);
  auto* card = unfold(ids[0]);
  ASSERT_TRUE(vtest::spinUntil([&] { return !card->loading(); }));
  EXPECT_TRUE(card->request().has_value());

  fake->holdNext(route);
  fake->holdNext(route);
  card = unfold(ids[1]);
  ASSERT_TRUE(vtest::spinUntil([&] { return fake->held(route) == 1; }));
  fake->release(route);
  ASSERT_TRUE(vtest::spinUntil([&] { return !card->loading(); }));
  card = unfold(ids[2]);
  ASSERT_TRUE(vtest::spinUntil([&] { return fake->held(route) == 1; }));
  EXPECT_TRUE(card->loading());
  fake->release(route);
  ASSERT_TRUE(vtest::spinUntil([&] { return !card->loading(); }));
}

// Closing the approvals while an unfolded card's request is held aborts it
// at the server, and the load never resumes into the card.
TEST_F(AssistantViews, ClosingTheApprovalsAbortsACardsLoadAtTheServer) {
  const std::string id = fake->addDemoApproval();
  runTask(hub->loadApprovals());
  const std::string path = "/v1/actions/" + id + "/request";
  vtest::HeldRoute held(server, "GET", path);
  auto block = std::make_unique<assistant::ApprovalsBlock>(*hub);
  block->show();
  auto* card = block->card(QString::fromStdString(id));
  ASSERT_TRUE(card);
  uitest::click(card->findChild<AppButton*>(q("approval-more")));
  ASSERT_TRUE(vtest::spinUntil([&] { return held.arrived(); }));
  block.reset();
  EXPECT_TRUE(vtest::spinUntil([&] { return held.hungUp(); }));
  uitest::settle();
  EXPECT_EQ(server.requestCount(path), 1u);
}

TEST_F(AssistantViews, ARefusalShowsTheServersWordAndTheCardWaitsAgain) {
  fake->addApproval({{"id", "a1"}, {"what", "Запись файла"}, {"brief", "report.pdf"}}, {{"tool", "write_file"}});
  runTask(hub->loadApprovals());
  assistant::ApprovalsBlock block(*hub);
  block.show();
  actions->failDecision("a1", 403, "forbidden");
  auto* card = block.card(q("a1"));
  ASSERT_TRUE(card);
  EXPECT_TRUE(texts(card).contains(q("Нужно ваше разрешение")));
  uitest::click(card->findChild<AppButton*>(q("approval-decline")));
  ASSERT_TRUE(vtest::spinUntil([&] { return card->error().has_value(); }));
  uitest::settle();
  EXPECT_EQ(card->error(), q("Не получилось: forbidden"));
  EXPECT_TRUE(card->findChild<KitLabel*>(q("approval-error")));
  EXPECT_FALSE(hub->approvals()[0].busy || hub->approvals()[0].outcome);

  // Settled elsewhere meanwhile: 409 "not_waiting" reads "Уже решено".
  actions->add({{"id", "a1"}, {"tool", "write_file"}, {"status", "done"}});
  actions->failDecision("a1", 409, "not_waiting");
  uitest::click(card->findChild<AppButton*>(q("approval-allow")));
  ASSERT_TRUE(vtest::spinUntil([&] { return hub->approvals()[0].outcome.has_value(); }));
  uitest::settle();
  EXPECT_TRUE(texts(card).contains(q("Уже решено")));
}

}  // namespace
