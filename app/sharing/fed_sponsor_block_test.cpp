// Sponsoring a guest's AI turns against the fake server.

#include <gtest/gtest.h>

#include "fake_fed_sharing.h"
#include "sharing/fed_sponsor_block.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"

namespace {

using vtest::FakeFedSharing;
using vtest::runTask;
using J = FakeFedSharing::J;

TEST(SponsorAmount, WholeAndShortest) {
  EXPECT_EQ(sharing::sponsorAmount(12.0), "12");
  EXPECT_EQ(sharing::sponsorAmount(7.25), "7.25");
  EXPECT_EQ(sharing::sponsorAmount(0.1), "0.1");
}

class SponsorBlockTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    fed = std::make_unique<FakeFedSharing>(server, *auth, *chats);
    vtest::seedDemoFedSharing(*fed);
  }
  void TearDown() override {
    fed->releaseAll();
    AppStateTest::TearDown();
    fed.reset();
  }
  sharing::FedSponsorBlock* block(AppState& s, const Json& share) {
    auto* b = new sharing::FedSponsorBlock(s, FedOutShare::fromJson(share), [this]() -> QCoro::Task<> {
      ++changed;
      co_return;
    }, window.get());
    window->show();
    return b;
  }
  template <class T>
  T* named(const QString& name) {
    for (T* w : window->findChildren<T*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  std::size_t sponsorReads() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == "GET" && r.path.ends_with("/sponsor")) ++n;
    return n;
  }
  std::unique_ptr<FakeFedSharing> fed;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  int changed = 0;
};

TEST_F(SponsorBlockTest, AViewerGetsOnlyTheRoleText) {
  AppState& s = makeState();
  auto* b = block(s, Json{{"id", "fs-boris"}, {"role", "viewer"}, {"state", "active"}});
  runTask(b->open());
  EXPECT_TRUE(named<KitLabel>("fed-sponsor-viewer"));
  EXPECT_EQ(sponsorReads(), 0u);
}

TEST_F(SponsorBlockTest, ChecksTheLimitsAndSavesACommaAmount) {
  AppState& s = makeState();
  fed->setFedShares("c1", J::array({{{"id", "fs-new"}, {"state", "active"}}}));
  auto* b = block(s, Json{{"id", "fs-new"}, {"state", "active"}});
  runTask(b->open());
  runTask(b->open());
  runTask(b->open());
  EXPECT_EQ(sponsorReads(), 1u);
  EXPECT_FALSE(b->on());
  runTask(b->switchTo(true));
  EXPECT_EQ(b->turnsField()->text(), "20");
  EXPECT_EQ(b->usdField()->text(), "5");
  EXPECT_EQ(named<KitLabel>("fed-sponsor-cap")->text(), "Все гости: $3.40 из $50.00 в этом месяце");

  struct Case {
    bool model;
    const char *turns, *usd, *error;
  } cases[] = {
      {false, "0", "0", "Выберите хотя бы одну модель"},
      {true, "", "5", "Ходов в день — целое число, не меньше 1"},
      {true, "0", "5", "Ходов в день — целое число, не меньше 1"},
      {true, "3", "-1", "Доллары в месяц — число больше нуля"},
      {true, "3", "50,01", "Не больше $50.00 в месяц — это предел сервера на всех гостей"},
  };
  const std::size_t before = server.requestCount("/v1/federation/shares/fs-new");
  for (const auto& c : cases) {
    b->tick("claude/sonnet", c.model);
    b->turnsField()->setText(c.turns);
    b->usdField()->setText(c.usd);
    runTask(b->save());
    EXPECT_EQ(b->error(), QString::fromUtf8(c.error)) << c.turns << " " << c.usd;
  }
  EXPECT_EQ(server.requestCount("/v1/federation/shares/fs-new"), before);

  b->usdField()->setText("2,5");
  runTask(b->save());
  EXPECT_FALSE(b->error());
  const Json sponsored = fed->fedShares("c1")[0]["ai"]["sponsored"];
  EXPECT_EQ(sponsored["usd_month"], 2.5);
  EXPECT_EQ(sponsored["models"], Json::array({"claude/sonnet"}));
  EXPECT_EQ(named<KitLabel>("fed-sponsor-saved")->text(), "Сохранено");
  EXPECT_EQ(changed, 1);
}

TEST_F(SponsorBlockTest, StoppingSendsANullBudget) {
  AppState& s = makeState();
  const J share = fed->fedShares("c-long")[0];
  auto* b = block(s, Json::parse(share.dump()));
  runTask(b->open());
  EXPECT_TRUE(b->on());
  EXPECT_EQ(b->usdField()->text(), "5");
  EXPECT_EQ(named<KitLabel>("fed-sponsor-spent")->text(), "потрачено сегодня 2 хода, $0.40 в этом месяце");
  runTask(b->switchTo(false));
  EXPECT_FALSE(b->on());
  EXPECT_TRUE(fed->fedShares("c-long")[0]["ai"]["sponsored"].is_null());
  EXPECT_EQ(changed, 1);
}

}  // namespace
