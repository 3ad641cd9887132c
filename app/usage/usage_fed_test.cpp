// The guests' spending section against the local server's federation side:
// nothing without federation or without anything spent, the total against
// the cap, and the guests' lines.

#include "usage/usage_fed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_federation.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"

namespace {

using usage::FedSponsorUsageSection;
using vtest::FakeFederation;
using FakeJson = nlohmann::ordered_json;

class FedUsageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    federation = std::make_unique<FakeFederation>(server, *auth);
    AppTheme::install(kavriTheme(Brightness::light));
  }
  void TearDown() override {
    section.reset();
    federation->releaseAll();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    federation.reset();
  }
  FedSponsorUsageSection& open(bool enabled) {
    AppState& s = makeState();
    s.fedStatus.enabled = enabled;
    section = std::make_unique<FedSponsorUsageSection>(&s);
    EXPECT_TRUE(eventually([&] { return section->loaded()->finished(); }));
    return *section;
  }
  int asked() const {
    const auto seen = server.requests();
    return int(std::count_if(seen.begin(), seen.end(),
                             [](const auto& r) { return r.path == "/v1/federation/sponsor/usage"; }));
  }
  QStringList texts() const {
    QStringList out;
    for (const KitLabel* l : section->findChildren<KitLabel*>()) out << l->text();
    return out;
  }

  std::unique_ptr<FakeFederation> federation;
  std::unique_ptr<FedSponsorUsageSection> section;
};

TEST_F(FedUsageTest, NothingWithoutFederationOrWithoutSpending) {
  federation->setSponsorUsage({{"cap_usd_month", 50}});
  EXPECT_TRUE(open(false).isHidden());
  EXPECT_EQ(asked(), 0);

  federation->setSponsorUsage({{"month", "Июнь"}, {"usd_month", 0}, {"items", FakeJson::array()}});
  EXPECT_TRUE(open(true).isHidden());
  EXPECT_EQ(asked(), 1);
}

TEST_F(FedUsageTest, ACapWithoutItemsSaysSo) {
  federation->setSponsorUsage({{"cap_usd_month", 50}, {"usd_month", 0}, {"turns_month", 0}});
  FedSponsorUsageSection& s = open(true);
  EXPECT_FALSE(s.isHidden());
  EXPECT_EQ(s.findChild<KitLabel*>("fed-usage-total")->text(), "Этот месяц: $0.00 из $50.00 · 0 ходов");
  EXPECT_TRUE(texts().contains("Пока гости ничего не тратили"));
  EXPECT_TRUE(texts().contains("Гости других серверов")) << texts().join('|').toStdString();
}

TEST_F(FedUsageTest, GuestsInTheAnswersOrder) {
  federation->setSponsorUsage(
      {{"month", "Июнь 2027"},
       {"usd_month", 127.9},
       {"turns_month", 22},
       {"items", FakeJson::array({{{"share_id", "a"},
                                   {"thread_title", "План"},
                                   {"guest", {{"handle", " oleg "}, {"server", "kirill.example.ru"}}},
                                   {"turns_month", 21},
                                   {"usd_month", 120.4}},
                                  {{"share_id", "b"},
                                   {"guest", {{"name", "Марина"}, {"server", "lab.example.org"}}},
                                   {"turns_month", 1},
                                   {"usd_month", 7.5}},
                                  "not a map"})}});
  FedSponsorUsageSection& s = open(true);
  EXPECT_EQ(s.findChild<KitLabel*>("fed-usage-total")->text(), "Июнь 2027: $128 · 22 хода");
  QWidget* first = s.findChild<QWidget*>("fed-usage-a");
  QWidget* second = s.findChild<QWidget*>("fed-usage-b");
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->mapTo(&s, QPoint()).y(), second->mapTo(&s, QPoint()).y());
  QStringList a, b;
  for (const KitLabel* l : first->findChildren<KitLabel*>()) a << l->text();
  for (const KitLabel* l : second->findChildren<KitLabel*>()) b << l->text();
  EXPECT_EQ(a, (QStringList{"oleg@kirill.example.ru", "План", "21 ход · $120"}));
  EXPECT_EQ(b, (QStringList{"Марина@lab.example.org", "Чат", "1 ход · $7.50"}));
}

TEST_F(FedUsageTest, AFailedLoadShowsNothing) {
  federation->failRoute(FakeFederation::kSponsorUsage, 500, "failed");
  EXPECT_TRUE(open(true).isHidden());
}

}  // namespace
