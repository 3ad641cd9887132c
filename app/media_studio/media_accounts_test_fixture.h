#pragma once

// Test ground for the media settings pages: the fake media and accounts
// sides of the server and a shown window in the light theme, without
// animations.

#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <memory>

#include "fake_media.h"
#include "fake_media_accounts.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

class MediaAccountsTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    media = std::make_unique<vtest::FakeMedia>(*auth, *chats);
    accounts = std::make_unique<vtest::FakeMediaAccounts>(*auth, *media);
    window.resize(900, 800);
    window.show();
  }
  // First in a TearDown: what is still open over the window.
  void dismissModals() {
    while (AppModalHost* host = uitest::openModal(window)) {
      host->dismiss();
      uitest::settle();
    }
  }
  // Last in a TearDown, once the pages are gone.
  void stopFakes() {
    media->releaseAll();
    accounts->releaseAll();
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
    accounts.reset();
    media.reset();
  }
  // Clears a field and types `text` into it key by key.
  static void retype(AppTextField* field, const QString& text) {
    QLineEdit* line = field->lineEdit();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, text);
  }

  QWidget window;
  std::unique_ptr<vtest::FakeMedia> media;
  std::unique_ptr<vtest::FakeMediaAccounts> accounts;
};
