// The local server's seeded account loads through the app's own start: every
// list has the shape the session reads.

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_seed.h"
#include "gate/gate_pages.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"

namespace {

using namespace apptest;

class SeededServer : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    vtest::seedDemo(*auth, *chats);
  }
};

TEST_F(SeededServer, StartLoadsEverySeededList) {
  auto& state = makeState();
  runTask(state.start());
  ASSERT_TRUE(state.started);
  EXPECT_EQ(state.me.value("display_name", ""), vtest::DemoAccount::displayName);

  const auto threads = ids(state.threads());
  EXPECT_GE(threads.size(), 8u);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), "c-birthday"), 0) << "archived stays out";
  EXPECT_EQ(ids(state.projects()).size(), 4u);
  // Every chat's project is a seeded project.
  for (const auto& row : state.threads()) {
    if (!row["project_id"].is_string()) continue;
    const auto projects = ids(state.projects());
    EXPECT_EQ(std::count(projects.begin(), projects.end(), row["project_id"].get<std::string>()), 1)
        << row.dump();
  }

  ASSERT_TRUE(
      eventually([&] { return state.machines().size() == 2 && !state.modelsData().is_null(); }));
  EXPECT_GE(state.modelsData()["models"].size(), 2u);

  // The home greets her by the account's display name.
  AppTheme::install(kavriTheme(Brightness::light));
  {
    HomeStandIn home(SessionParts{.state = &state}, {});
    auto* user = home.findChild<KitLabel*>(QStringLiteral("homeUser"));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->text(), QString::fromUtf8(vtest::DemoAccount::displayName));
  }
  AppTheme::uninstall();
}

}  // namespace
