#include "settings/settings_keys.h"

#include <gtest/gtest.h>

#include <QTest>

#include "fake_catalogue.h"
#include "platform/async.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"

namespace {

using settings::KeysPage;
using vtest::FakeJson;
using vtest::runTask;

TEST(VaultForm, SitesSplitAndTheBodyKeepsTheValueAsTyped) {
  EXPECT_EQ(settings::vaultOrigins("a.ru, b.ru;c.ru\n   d.ru"), (QStringList{"a.ru", "b.ru", "c.ru", "d.ru"}));
  EXPECT_TRUE(settings::vaultOrigins(" ,; ;, ").isEmpty());

  const QString key = "\n  -----BEGIN KEY-----\nabc\n-----END KEY-----\n  ";
  EXPECT_EQ(settings::vaultBody({" deploy ", "ssh_key", key, "  сервер ", " ,; "}),
            Json({{"name", "deploy"}, {"kind", "ssh_key"}, {"value", key.toStdString()}, {"note", "сервер"}}));
  // The switch counts only for a text entry.
  EXPECT_EQ(settings::vaultBody({"otp", "text", "otpauth://x", "", "x.ru", true}),
            Json({{"name", "otp"}, {"kind", "text"}, {"value", "otpauth://x"}, {"note", ""}, {"totp", true},
                  {"origins", {"x.ru"}}}));
  EXPECT_FALSE(settings::vaultBody({"t", "token", "v", "", "", true}).contains("totp"));
}

TEST(VaultRows, KindsLabelsAndUse) {
  EXPECT_EQ(settings::vaultSubtitle({{"kind", "server"}}), "сервер (ssh) · не использовался");
  EXPECT_EQ(settings::vaultSubtitle({{"kind", "gpg"}, {"last_used_at", "2026-05-03"}}),
            QString("gpg · использован 3") + QChar(0xA0) + "мая");
  EXPECT_EQ(settings::vaultSubtitle({{"kind", {{"x", 1}}}}), "{\"x\":1} · не использовался");
  ASSERT_TRUE(settings::vaultKind("server"));
  EXPECT_FALSE(settings::vaultKind("server")->revealable);
  EXPECT_FALSE(settings::vaultKind("server")->offered);
}

class KeysPageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    vault = std::make_unique<vtest::FakeVaultList>(*auth);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 700);
    window.show();
  }
  void TearDown() override {
    delete page;
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    vault.reset();
  }
  void open(AppState& s) {
    page = new KeysPage(&s, &window);
    page->confirm = [this](QWidget*, QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return answer;
    };
    page->resize(window.size());
    page->show();
    settle();
  }
  void settle() {
    ASSERT_TRUE(eventually([&] { return page->work() && page->work()->finished(); }));
    QCoreApplication::processEvents();
  }
  std::vector<vtest::RecordedRequest> writes() const {
    std::vector<vtest::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method != "GET" && r.path.rfind("/v1/vault", 0) == 0) out.push_back(r);
    return out;
  }

  QWidget window;
  KeysPage* page = nullptr;
  std::unique_ptr<vtest::FakeVaultList> vault;
  QStringList asked;
  bool answer = false;
};

TEST_F(KeysPageTest, TheFormSavesOnlyANamedEntryAndKeepsEverythingWhenRefused) {
  auto& s = makeState();
  runTask(s.start());
  open(s);
  page->openForm();
  page->nameField()->setText("   ");
  EXPECT_FALSE(page->saveButton()->isEnabled());
  page->nameField()->setText("g");
  EXPECT_TRUE(page->saveButton()->isEnabled());

  page->chooseKind("text");
  page->setTotp(true);
  EXPECT_TRUE(page->findChild<AppTextField*>("vault-value-hidden")->isVisibleTo(page));
  page->findChild<AppTextField*>("vault-value-hidden")->setText(" JBSWY3DP ");
  page->chooseKind("token");  // the switch stays on but no longer counts
  page->originsField()->setText("github.com; gitlab.com");

  vault->failWrites(503);
  page->save();
  settle();
  EXPECT_TRUE(page->formOpen());
  EXPECT_EQ(page->nameField()->text(), "g");
  ASSERT_TRUE(page->noteField()->messageLabel());
  EXPECT_FALSE(page->noteField()->messageLabel()->text().isEmpty());

  vault->failWrites(0);
  page->save();
  settle();
  ASSERT_EQ(vault->saved().size(), 1u);
  EXPECT_EQ(vault->saved()[0], FakeJson({{"name", "g"}, {"kind", "token"}, {"value", " JBSWY3DP "}, {"note", ""},
                                         {"origins", {"github.com", "gitlab.com"}}}));
  EXPECT_FALSE(page->formOpen());
  EXPECT_EQ(page->nameField()->text(), "");
  ASSERT_TRUE(eventually([&] { return page->items() && page->items()->size() == 1; }));
}

TEST_F(KeysPageTest, AskOffIsConfirmedFirstAndRefusalsAreSaid) {
  vault->setEntries("anna", FakeJson::array({{{"id", "v1"}, {"name", "github"}, {"kind", "token"}, {"ask", true}},
                                             {{"id", "s"}, {"name", "home"}, {"kind", "server"}}}));
  auto& s = makeState();
  runTask(s.start());
  open(s);
  auto* serverRow = page->findChild<AppRow*>("vault-s");
  ASSERT_TRUE(serverRow);
  EXPECT_EQ(serverRow->property("rowIcon").toString(), "server");
  EXPECT_TRUE(serverRow->property("rowSubtitle").toString().startsWith("сервер (ssh)"));

  const Json entry = page->items()->at(0);
  answer = false;
  EXPECT_FALSE(runTask(page->setAsk(entry, false)));
  EXPECT_EQ(asked, QStringList{"Отключить вопрос?"});
  EXPECT_TRUE(writes().empty());

  EXPECT_TRUE(runTask(page->setAsk(entry, true)));  // on: no question
  EXPECT_EQ(asked.size(), 1);
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(FakeJson::parse(writes()[0].body), FakeJson({{"ask", true}}));

  vault->failWrites(500);
  answer = true;
  EXPECT_FALSE(runTask(page->setAsk(entry, false)));
  EXPECT_TRUE(s.noticeBad);
  const int serial = s.noticeSerial;
  EXPECT_FALSE(runTask(page->remove(entry)));
  EXPECT_GT(s.noticeSerial, serial);
  settle();
  EXPECT_EQ(page->items()->size(), 2);
}

TEST_F(KeysPageTest, AListThatIsNoListShowsTheEmptyState) {
  vault->setEntries("anna", FakeJson{{"entries", 1}});
  auto& s = makeState();
  runTask(s.start());
  open(s);
  ASSERT_TRUE(page->items());
  EXPECT_TRUE(page->items()->isEmpty());
  EXPECT_TRUE(page->findChild<AppButton*>("vault-add"));
}

}  // namespace
