#include "settings/settings_catalogue.h"

#include <gtest/gtest.h>

#include "settings/settings_open.h"
#include "settings/settings_shell.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "state/session_services.h"

namespace {

using settings::SettingsContext;
using settings::SettingsGroup;
using settings::SettingsItem;
using vtest::FakeJson;
using vtest::runTask;

class NoBridge : public Bridge {
 public:
  QCoro::Task<> start() override { co_return; }
  QCoro::Task<> stop() override { co_return; }
};

QStringList sectionsOf(const QList<SettingsItem>& items, std::optional<SettingsGroup> group = std::nullopt) {
  QStringList out;
  for (const SettingsItem& i : items)
    if (!group || i.group == *group) out << i.section;
  return out;
}

class CatalogueTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    settings::registerCatalogue(sections);
    settings::registerSettings(sections, {});
    // Pages other layers register in the app.
    for (const char* other : {"assistant", "integrations", "machines", "mac", "users", "federation"}) {
      SettingsItem item;
      item.section = other;
      item.page = [](SettingsContext& c) -> QWidget* { return new QWidget(c.parent); };
      sections.add(std::move(item));
    }
  }
  void TearDown() override {
    PageCache::clear();
    AppStateTest::TearDown();
  }
  // The context of an opening of this fixture's sections.
  SettingsContext opening(AppState& s, Bridge* bridge = nullptr) {
    SettingsContext c{&s, bridge};
    c.sections = &sections;
    return c;
  }
  settings::SettingsRegistry sections;
  AppState& started(FakeJson me) {
    chats->setMe(me);
    auto& s = makeState();
    runTask(s.start());
    return s;
  }
};

TEST_F(CatalogueTest, AUserSeesThreeGroupsWithoutAdminEntries) {
  auto& s = started({{"id", "anna"}, {"username", "anna"}, {"role", "user"}});
  // The assistant's entry shows once its hub has its answer.
  ASSERT_TRUE(eventually([&] {
    const AssistantHub* hub = s.assistantIfMade();
    return hub && (hub->loaded() || hub->disabled());
  }));
  const auto items = settings::settingsItems(opening(s));
  // Sections whose page no layer builds are not offered.
  EXPECT_EQ(sectionsOf(items, SettingsGroup::ai), (QStringList{"assistant", "tools", "integrations", "machines"}));
  EXPECT_EQ(sectionsOf(items, SettingsGroup::app), (QStringList{"notifications", "appearance", "memory", "updates"}));
  EXPECT_EQ(sectionsOf(items, SettingsGroup::account), (QStringList{"profile", "security", "keys", "access"}));
  for (const SettingsItem& i : items) {
    EXPECT_TRUE(i.page) << i.section.toStdString();
    if (i.section == "updates") {
      EXPECT_TRUE(i.prefetch.isEmpty());
    }
    if (i.section == "profile") {
      EXPECT_EQ(i.subtitle, std::optional<QString>("anna"));
    }
  }
  // Start sections: usage → models, account → profile, facts wins, missing → the first.
  using settings::OpenOptions;
  EXPECT_EQ(settings::startSection(items, OpenOptions{false, "usage"}), "assistant");
  EXPECT_EQ(settings::startSection(items, OpenOptions{}), "assistant");
  EXPECT_EQ(settings::startSection(items, OpenOptions{false, "account"}), "profile");
  EXPECT_EQ(settings::startSection(items, OpenOptions{true, "security"}), "memory");
  EXPECT_EQ(settings::startSection(items, OpenOptions{false, "users"}), "assistant");
  EXPECT_EQ(settings::startSection(items, OpenOptions{false, "assistant"}), "assistant");
}

TEST_F(CatalogueTest, AnAdministratorWithABridgeAndFederation) {
  auto& s = started({{"id", "anna"}, {"display_name", "Анна"}, {"role", "admin"}});
  s.fedStatus.enabled = true;
  s.fedStatus.isAdmin = true;
  NoBridge bridge;
  const auto items = settings::settingsItems(opening(s, &bridge));
  EXPECT_EQ(sectionsOf(items, SettingsGroup::app),
            (QStringList{"notifications", "appearance", "memory", "mac", "updates"}));
  EXPECT_EQ(sectionsOf(items, SettingsGroup::account),
            (QStringList{"profile", "security", "keys", "access", "users", "federation"}));
  for (const SettingsItem& i : items)
    if (i.section == "updates") {
      EXPECT_EQ(i.prefetch, (QStringList{"/v1/version", "/v1/admin/ci", "/v1/admin/updates"}));
    }

  // "/v1/devices", named by both "mac" and "security", is fetched once.
  runTask(settings::warmSettings(&s, items));
  std::size_t devices = 0;
  for (auto& r : server.requests())
    if (r.path == "/v1/devices") ++devices;
  EXPECT_EQ(devices, 1u);
}

TEST_F(CatalogueTest, TheWindowBoxFollowsTheWindow) {
  EXPECT_EQ(settings::windowBox({1400, 900}), QSize(960, 680));
  EXPECT_EQ(settings::windowBox({700, 500}), QSize(644, 460));
}

}  // namespace
