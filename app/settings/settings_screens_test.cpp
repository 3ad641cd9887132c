// Pictures of each section built here, in the settings window at a wide size and as a narrow
// section page, saved to the build tree for a look.

#include <gtest/gtest.h>

#include <QDir>

#include "fake_catalogue.h"
#include "fake_vault.h"
#include "settings/settings_catalogue.h"
#include "settings/settings_shell.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using settings::SettingsContext;
using vtest::FakeJson;
using vtest::runTask;

QString artifact(const QString& name) {
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS "/settings"));
  return QStringLiteral(VELMORA_TEST_ARTIFACTS "/settings/") + name;
}

class SettingsScreens : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    memory = std::make_unique<vtest::FakeMemory>(*auth);
    vault = std::make_unique<vtest::FakeVaultList>(*auth);
    links = std::make_unique<vtest::FakeLinks>(server, *auth);
    admin = std::make_unique<vtest::FakeAdminServer>(*auth);
    keys = std::make_unique<vtest::FakeVault>(*auth);
    vtest::seedDemoMemory(*memory, "p1");
    vtest::seedDemoVault(*vault);
    vtest::seedDemoLinks(*links);
    vtest::seedDemoAdminServer(*admin);
    settings::registerCatalogue(sections);
  }
  void TearDown() override {
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    memory.reset();
    vault.reset();
    links.reset();
    admin.reset();
    keys.reset();
  }
  // The context of an opening of this fixture's sections.
  SettingsContext opening(AppState& s, Bridge* bridge = nullptr) {
    SettingsContext c{&s, bridge};
    c.sections = &sections;
    return c;
  }
  settings::SettingsRegistry sections;
  // Lets the section's loads land.
  void land() {
    for (int i = 0; i < 20; ++i) {
      vtest::spin(std::chrono::milliseconds(20));
      uitest::settle();
    }
  }

  std::unique_ptr<vtest::FakeMemory> memory;
  std::unique_ptr<vtest::FakeVaultList> vault;
  std::unique_ptr<vtest::FakeLinks> links;
  std::unique_ptr<vtest::FakeAdminServer> admin;
  std::unique_ptr<vtest::FakeVault> keys;
};

TEST_F(SettingsScreens, EachSectionWideAndNarrowInBothThemes) {
  chats->setMe({{"id", "anna"}, {"display_name", "Анна"}, {"role", "admin"}});
  auto& s = makeState();
  runTask(s.start());
  const QStringList sections = {"notifications", "appearance", "memory", "updates", "keys", "access"};
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    AppTheme::install(kavriTheme(b));
    const QString theme = b == Brightness::dark ? "dark" : "light";
    const auto items = settings::settingsItems(opening(s));
    {
      QWidget window;
      AppMotion::setDisableAnimations(&window, true);
      window.resize(960, 680);
      auto* desk = new settings::SettingsDesktop(items, opening(s), QStringLiteral("memory"), [] {}, &window);
      desk->resize(window.size());
      window.show();
      for (const QString& section : sections) {
        desk->select(section);
        land();
        EXPECT_TRUE(desk->bodyFor(section)) << section.toStdString();
        EXPECT_TRUE(window.grab().save(artifact(section + "-wide-" + theme + ".png")));
      }
    }
    for (const QString& section : sections) {
      QWidget window;
      AppMotion::setDisableAnimations(&window, true);
      window.resize(420, 760);
      const settings::SettingsItem* item = nullptr;
      for (const auto& i : items)
        if (i.section == section) item = &i;
      ASSERT_TRUE(item);
      auto* page = new settings::SettingsSection(*item, items, opening(s), &window);
      page->resize(window.size());
      window.show();
      land();
      EXPECT_TRUE(window.grab().save(artifact(section + "-narrow-" + theme + ".png")));
    }
  }
}

}  // namespace
