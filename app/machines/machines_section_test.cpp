#include "machines/machines_section.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include "fake_machines_admin.h"
#include "machines/grants.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;

class MachinesSectionTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    admin = std::make_unique<vtest::FakeMachinesAdmin>(server, *auth, *chats);
    admin->setCatalog(vtest::demoGrantCatalog());
    PanelTime::clock = clock;
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    delete section.data();
    PanelTime::clock = nullptr;
    server.stop();
    admin.reset();
    AppTheme::uninstall();
    AppStateTest::TearDown();
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return window.findChild<W*>(name);
  }
  void open(AppState& s) {
    section = new MachinesSection(&s, &window);
    section->resize(700, 780);
    section->show();
    ASSERT_TRUE(eventually([&] { return section->loaded(); }));
  }
  int loads() {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == "/v1/machines";
    return n;
  }
  // The button of the open dialog, not of one still closing.
  QWidget* inModal(const QString& name) {
    AppModalHost* host = nullptr;
    for (auto* h : window.findChildren<AppModalHost*>())
      if (!h->closing()) host = h;
    return host ? host->findChild<QWidget*>(name) : nullptr;
  }
  void press(const QString& name) {
    ASSERT_TRUE(eventually([&] { return inModal(name) != nullptr; })) << name.toStdString();
    uitest::click(inModal(name));
  }
  void confirm() { press("confirm-ok"); }
  // A click once the widget has its size: a sheet whose content just grew lays it out
  // squeezed, at no height, before it places itself anew.
  void clickLaidOut(const QString& name) {
    ASSERT_TRUE(eventually([&] { return find(name) && !find(name)->rect().isEmpty(); })) << name.toStdString();
    uitest::click(find(name));
  }
  void setField(const QString& name, const QString& text) {
    auto* edit = find<AppTextField>(name)->lineEdit();
    edit->selectAll();
    edit->insert(text);
    uitest::settle();
  }

  QWidget window;
  std::unique_ptr<vtest::FakeMachinesAdmin> admin;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  QPointer<MachinesSection> section;
};

TEST_F(MachinesSectionTest, TrustRenameAndDisconnectFromTheDetails) {
  admin->setMachines(FakeJson::array({{{"id", "m1"}, {"name", "Студия"}, {"platform", "macos"}, {"status", "online"},
                                       {"grants", {"files"}}, {"busy", 1}}}));
  AppState& s = makeState();
  open(s);
  ASSERT_TRUE(eventually([&] { return find("machine-m1") != nullptr; }));
  uitest::click(find("machine-m1"));
  ASSERT_TRUE(eventually([&] { return find("machine-page-m1") != nullptr; }));
  EXPECT_TRUE(find<KitLabel>("machine-seen")->text().endsWith(" · 1 чат"));

  // On asks first; a cancel sends nothing.
  uitest::click(find<AppRow>("trusted-m1")->rowSwitch());
  press("confirm-cancel");
  uitest::click(find<AppRow>("trusted-m1")->rowSwitch());
  confirm();
  ASSERT_TRUE(eventually([&] { return admin->actions().size() == 1; }));
  EXPECT_EQ(admin->actions()[0].first, "PATCH /v1/devices/m1");
  EXPECT_EQ(admin->actions()[0].second.dump(), R"({"trusted":true})");
  ASSERT_TRUE(eventually([&] { return find<AppRow>("trusted-m1") && find<AppRow>("trusted-m1")->rowSwitch()->value(); }));

  uitest::click(find("machine-rename"));
  ASSERT_TRUE(eventually([&] { return find("rename-field") != nullptr; }));
  setField("rename-field", "   ");
  uitest::click(find("rename-save"));
  ASSERT_TRUE(eventually([&] { return find("rename-field") == nullptr || !find("rename-field")->isVisible(); }));
  uitest::click(find("machine-rename"));
  ASSERT_TRUE(eventually([&] { return find("rename-field") && find("rename-field")->isVisible(); }));
  setField("rename-field", " Мастерская ");
  uitest::click(find("rename-save"));
  ASSERT_TRUE(eventually([&] { return admin->actions().size() == 2; }));
  EXPECT_EQ(admin->actions()[1].second.dump(), R"({"name":"Мастерская"})");

  admin->failNextAction(500);
  uitest::click(find("machine-revoke"));
  confirm();
  ASSERT_TRUE(eventually([&] { return find("details-error") != nullptr; }));
  EXPECT_TRUE(find<KitLabel>("details-error")->text().startsWith("Не отключено. "));
  EXPECT_TRUE(find("machine-page-m1"));
  clickLaidOut("machine-revoke");
  confirm();
  ASSERT_TRUE(eventually([&] { return find("machine-m1") == nullptr; }));
  EXPECT_EQ(admin->actions().back().first, "DELETE /v1/devices/m1");
  ASSERT_TRUE(eventually([&] { return find("machine-page-m1") == nullptr || !find("machine-page-m1")->isVisible(); }));
  EXPECT_TRUE(find("machines-empty"));
}

TEST_F(MachinesSectionTest, AddByHandShowsTheCommandAndTheOneTimeToken) {
  AppState& s = makeState();
  open(s);
  EXPECT_TRUE(find("machines-empty"));
  uitest::click(find("machine-add"));
  // The install page offers SSH first; the manual path closes it.
  press("install-manual-link");
  ASSERT_TRUE(eventually([&] { return find("machine-name") != nullptr; }));
  EXPECT_FALSE(find<AppButton>("machine-next")->isActive());
  setField("machine-name", "  ");
  EXPECT_FALSE(find<AppButton>("machine-next")->isActive());
  setField("machine-name", " Сервер ");
  uitest::click(find<AppSegmented>("machine-platform")->segmentButtons()[1]);
  uitest::click(find("machine-next"));
  ASSERT_TRUE(eventually([&] { return find("install-token") != nullptr; }));
  EXPECT_EQ(admin->actions().back().second.dump(), R"({"name":"Сервер","platform":"linux","kind":"executor"})");
  auto* token = find<CopyBox>("install-token");
  EXPECT_EQ(token->copyText(), "kv_once_m-new-1");
  uitest::click(token->findChild<QWidget*>("copy-button"));
  EXPECT_TRUE(token->copied());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kv_once_m-new-1");
  EXPECT_TRUE(find<CopyBox>("install-command")->copyText().isEmpty() ||
              find<CopyBox>("install-command")->copyText().contains("https://"));
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  window.grab().save(uitest::artifactDir() + "/machine_install_dialog.png");
  uitest::click(find("install-done"));
  ASSERT_TRUE(eventually([&] { return find("machine-m-new-1") != nullptr; }));
}

TEST_F(MachinesSectionTest, ReloadsEveryFiveSecondsOnlyOnScreen) {
  AppState& s = makeState();
  open(s);
  const int before = loads();
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return loads() == before + 1; }));
  section->setOnScreen(false);
  clock->advance(5s);
  vtest::spin(50ms);
  EXPECT_EQ(loads(), before + 1);
  section->setOnScreen(true);
  ASSERT_TRUE(eventually([&] { return loads() == before + 2; }));
}

}  // namespace
}  // namespace machines
