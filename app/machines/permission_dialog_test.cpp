#include "machines/permission_dialog.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "machines/grants.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace machines {
namespace {

using namespace std::chrono_literals;

Json doc() {
  return Json::parse(R"({
    "scope": "workspace-v1", "revision": 3, "workspace": "w-1", "supported": true, "active": true,
    "mode": "auto", "expires_at": null, "executor": {"id": "m1", "name": "Студия", "available": true},
    "device_roots": [{"device_id": "d1", "root_id": "r1", "alias": "work", "selected": true, "name": "Ноутбук"}],
    "vault_items": [{"id": "v1", "name": "prod", "kind": "server", "selected": false, "key": "prod-key"}],
    "include_other_chats": false, "include_schedules": false,
    "include_google": false, "google_connection": {"id": "0123456789abcdef01234567", "email": "anna@example.com"}
  })");
}

class PermissionDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    PanelTime::clock = clock;
  }
  void TearDown() override {
    dialog.reset();
    PanelTime::clock = nullptr;
    AppTheme::uninstall();
  }
  PermCalls calls() {
    PermCalls c;
    c.load = [this]() -> QCoro::Task<Json> { co_return Json(served); };
    c.save = [this](Json body) -> QCoro::Task<Json> {
      bodies.push_back(body);
      co_return Json(served);
    };
    c.revoke = [this](qint64) -> QCoro::Task<Json> { co_return Json(served); };
    c.isCurrent = [] { return true; };
    return c;
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return dialog->findChild<W*>(name);
  }
  void open() {
    dialog = std::make_unique<PermissionDialog>(calls());
    dialog->resize(560, 420);
    dialog->show();
    ASSERT_TRUE(vtest::spinUntil([&] { return dialog->state().doc().has_value(); }));
    uitest::settle();
  }
  Json served = doc();
  std::vector<Json> bodies;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  std::unique_ptr<PermissionDialog> dialog;
};

TEST_F(PermissionDialogTest, HiddenPicksShowTheirSectionAndAFullApplyNeedsItsConsent) {
  open();
  EXPECT_EQ(find<KitLabel>("permission-headline")->text(),
            "Машина чата: Студия. Нативные права пользователя, БЕЗ песочницы.");
  // The folder picked under the machine is on screen with its consent tick.
  EXPECT_TRUE(find("permission-root-d1:work:r1"));
  EXPECT_TRUE(find("permission-device-consent"));
  EXPECT_EQ(find("permission-vault-v1"), nullptr);

  uitest::click(find<AppSegmented>("permission-mode")->segmentButtons()[2]);
  EXPECT_EQ(dialog->state().mode, "full");
  EXPECT_EQ(find<KitLabel>("permission-apply-reason")->text(),
            "Чтобы применить «Полный», отметьте согласие: «Разрешаю команды без карточек в выбранной области…».");
  EXPECT_FALSE(find<AppButton>("permission-apply")->isActive());
  uitest::click(find("permission-apply-explain"));
  EXPECT_EQ(dialog->flash(), PermAnchor::full);
  clock->advance(2s);
  uitest::click(find("permission-apply-explain"));
  clock->advance(2s);
  EXPECT_EQ(dialog->flash(), PermAnchor::full);  // three seconds from the second tap
  clock->advance(1s);
  EXPECT_FALSE(dialog->flash());

  uitest::click(find("permission-full-consent"));
  uitest::click(find("permission-executor-consent"));
  EXPECT_EQ(find<KitLabel>("permission-apply-reason")->text(),
            "Отметьте согласие на команды и запуск программ на компьютере.");
  uitest::click(find("permission-apply-explain"));
  EXPECT_EQ(dialog->flash(), PermAnchor::roots);
  uitest::click(find("permission-device-consent"));
  ASSERT_TRUE(find<AppButton>("permission-apply")->isActive());
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  dialog->grab().save(uitest::artifactDir() + "/permission_dialog.png");
  uitest::click(find("permission-apply"));
  ASSERT_TRUE(vtest::spinUntil([&] { return find("permission-saved") != nullptr; }));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["mode"], "full");
  EXPECT_EQ(bodies[0]["device_roots"].size(), 1u);
  EXPECT_TRUE(bodies[0]["executor_consent"].get<bool>());
  EXPECT_FALSE(dialog->state().deviceConsent || dialog->state().executorConsent || dialog->state().fullConsent);
}

}  // namespace
}  // namespace machines
