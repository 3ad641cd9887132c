#include "machines/mac_section.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "fake_ws_server.h"
#include "machines/device_bridge.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

TEST(DeviceNameTest, EveryDotLocalGoes) {
  EXPECT_EQ(deviceName("box.local.lan"), "box.lan");
  EXPECT_EQ(deviceName("box.local"), "box");
  EXPECT_EQ(deviceName("box.LOCAL"), "box.LOCAL");
  EXPECT_EQ(deviceName("studio"), "studio");
}

class MacSectionTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    ASSERT_TRUE(dir.isValid());
    home = dir.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/project"));
    ASSERT_TRUE(QDir().mkpath(home + "/.ssh"));
    DeviceBridge::Options o;
    o.prefs = &prefs;
    o.secrets = secrets;
    o.home = home;
    o.clock = clock;
    o.call = [](QString, QString, std::optional<Json>) -> QCoro::Task<Json> {
      co_return Json{{"token", "tok"}, {"id", "dev"}};
    };
    bridge = std::make_unique<DeviceBridge>(QStringLiteral("http://127.0.0.1:%1").arg(ws.port()), "u1", o);
  }
  void TearDown() override {
    if (bridge) apptest::runTask(bridge->stop());
    section.reset();
    bridge.reset();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  AppButton* button(const QString& name) { return section->findChild<AppButton*>(name); }
  QTemporaryDir dir;
  QString home;
  std::optional<QString> picked;
  vtest::FakeWsServer ws;
  platform::MemoryPrefs prefs;
  std::shared_ptr<platform::Secrets> secrets = platform::Secrets::inMemory();
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  std::unique_ptr<DeviceBridge> bridge;
  std::unique_ptr<MacSection> section;
};

TEST_F(MacSectionTest, ConnectAddRefuseAndDisconnect) {
  AppState& s = makeState();
  section = std::make_unique<MacSection>(&s, bridge.get());
  section->pickFolder = [this](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return picked; };
  section->resize(600, 500);
  section->show();
  EXPECT_TRUE(section->findChild<QWidget*>("mac-empty")->isVisible());
  uitest::click(button("mac-connect"));
  ASSERT_TRUE(eventually([&] { return bridge->deviceToken().has_value(); }));
  EXPECT_FALSE(section->findChild<QWidget*>("mac-empty")->isVisible());
  EXPECT_EQ(section->stateText(), "Подключается…");
  ASSERT_TRUE(eventually([&] { return !ws.receivedTexts().isEmpty(); }));
  ws.sendText(R"({"type":"welcome"})");
  ASSERT_TRUE(eventually([&] { return section->stateText() == "В сети"; }));
  EXPECT_EQ(section->findChild<KitLabel*>("mac-state")->text(), "В сети");

  picked = home + "/project";
  uitest::click(button("mac-add-folder"));
  ASSERT_TRUE(eventually([&] { return bridge->folders().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return button("mac-remove-project") != nullptr; }));
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  section->grab().save(uitest::artifactDir() + "/this_computer.png");

  picked = home + "/.ssh";
  uitest::click(button("mac-add-folder"));
  ASSERT_TRUE(eventually([&] { return s.notice == MacSection::neverSharedNotice(); }));
  EXPECT_TRUE(s.noticeBad);
  EXPECT_EQ(bridge->folders().size(), 1u);

  uitest::click(button("mac-remove-project"));
  ASSERT_TRUE(eventually([&] { return bridge->folders().empty(); }));

  uitest::click(button("mac-forget"));
  ASSERT_TRUE(eventually([&] { return section->findChild<QWidget*>("mac-empty")->isVisible(); }));
}

}  // namespace
}  // namespace machines
