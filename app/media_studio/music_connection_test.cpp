#include "media_studio/music_connection.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "media/media_composer.h"
#include "media_studio/media_accounts_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace {

using vtest::FakeJson;
using vtest::FakeMedia;
using vtest::FakeMediaAccounts;

TEST(MusicTariff, AcceptsTheRangeWithADecimalComma) {
  const std::vector<std::pair<QString, std::optional<double>>> cases = {
      {"0,5", 0.5},          {"1000", 1000.0},          {"0.0001", 0.0001},        {" 2,25 ", 2.25},
      {"1000.01", std::nullopt}, {"0", std::nullopt}, {"0.00009", std::nullopt}, {"abc", std::nullopt},
      {"", std::nullopt},    {"inf", std::nullopt},     {"-1", std::nullopt},      {"$1", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(MusicConnectionPage::tariffOf(text), want) << text.toStdString();
}

class MusicConnectionTest : public MediaAccountsTest {
 protected:
  void TearDown() override {
    dismissModals();
    delete page;
    delete row;
    // Refreshes the pages started finish before the server goes.
    eventually([&] { return !MediaComposer::of(api)->refreshing(); });
    uitest::settle();
    MediaComposer::disposeOf(api.get());
    stopFakes();
  }

  MusicConnectionPage* open() {
    const int before = accounts->requests(FakeMediaAccounts::kMusic);
    page = new MusicConnectionPage(api, {}, &window);
    page->resize(700, 760);
    page->show();
    EXPECT_TRUE(eventually([&] { return accounts->requests(FakeMediaAccounts::kMusic) > before; }));
    // The answer is read once the record or an error is in.
    EXPECT_TRUE(eventually([&] { return !page->connection().is_null() || page->errorText().has_value(); }));
    uitest::settle();
    return page;
  }
  AppButton* button(const char* name) const { return page->findChild<AppButton*>(QString::fromLatin1(name)); }
  void press(const char* name) { uitest::click(button(name)); }
  size_t puts() const { return accounts->bodies(FakeMediaAccounts::kSaveMusic).size(); }
  int modesAsked() const {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.method == "GET" && r.path == "/v1/media/modes") ++n;
    return n;
  }

  QPointer<MusicConnectionPage> page;
  QPointer<MusicConnectionRow> row;
};

TEST_F(MusicConnectionTest, ConnectsWithAKeyAndATariffThenRefreshesTheCatalogue) {
  open();
  EXPECT_EQ(page->findChild<KitLabel*>("music-state")->text(), "Не подключено");
  EXPECT_EQ(page->keyField()->label(), "API-ключ ElevenLabs");
  EXPECT_FALSE(button("music-disconnect")->isVisible());
  EXPECT_EQ(page->keyField()->lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(page->keyField()->lineEdit()->maxLength(), MusicConnectionPage::kMaxKey);

  retype(page->keyField(), "sk_live_0123456789ab");
  retype(page->tariffField(), "0,5");
  const int modes = modesAsked();
  press("music-connect");
  ASSERT_TRUE(eventually([&] { return !page->busy() && puts() == 1; }));
  EXPECT_EQ(accounts->bodies(FakeMediaAccounts::kSaveMusic)[0],
            (FakeJson{{"key", "sk_live_0123456789ab"}, {"usd_per_minute", 0.5}}));
  EXPECT_TRUE(page->connected());
  EXPECT_TRUE(page->keyField()->text().isEmpty());
  EXPECT_GT(modesAsked(), modes);
  uitest::settle();
  EXPECT_EQ(page->findChild<KitLabel*>("music-state")->text(), "Подключено · …89ab");
  EXPECT_EQ(page->keyField()->label(), "Новый ключ (необязательно)");
  EXPECT_TRUE(button("music-disconnect")->isVisible());

  // Connected, an empty key field sends only the tariff; the key stays.
  retype(page->tariffField(), "1000");
  press("music-connect");
  ASSERT_TRUE(eventually([&] { return !page->busy() && puts() == 2; }));
  EXPECT_EQ(accounts->bodies(FakeMediaAccounts::kSaveMusic)[1], (FakeJson{{"usd_per_minute", 1000}}));
  EXPECT_FALSE(page->errorText());
}

TEST_F(MusicConnectionTest, ASaveAnsweredAfterThePageWentStillRefreshesTheCatalogue) {
  open();
  retype(page->keyField(), "sk_live_0123456789ab");
  retype(page->tariffField(), "2");
  accounts->holdNext(FakeMediaAccounts::kSaveMusic);
  const int modes = modesAsked();
  press("music-connect");
  ASSERT_TRUE(eventually([&] { return accounts->held(FakeMediaAccounts::kSaveMusic) == 1; }));
  delete page;
  accounts->release(FakeMediaAccounts::kSaveMusic);
  ASSERT_TRUE(eventually([&] { return modesAsked() > modes; }));
  EXPECT_EQ(accounts->music()["connected"], true);
}

TEST_F(MusicConnectionTest, RefusalsShowTheirTexts) {
  open();
  // A bad tariff is refused before anything is sent.
  for (const char* tariff : {"1000.01", "0", "abc"}) {
    retype(page->tariffField(), tariff);
    press("music-connect");
    uitest::settle();
    ASSERT_TRUE(page->errorText()) << tariff;
    EXPECT_EQ(*page->errorText(), "Укажите верхний тариф за минуту в USD из кабинета ElevenLabs");
  }
  EXPECT_EQ(puts(), 0u);
  EXPECT_TRUE(page->findChild<KitLabel*>("music-error")->isVisible());

  retype(page->tariffField(), "0.0001");
  retype(page->keyField(), "wrong");
  press("music-connect");
  ASSERT_TRUE(eventually([&] { return puts() == 1 && !page->busy(); }));
  EXPECT_EQ(page->errorText().value_or(""), "Ключ не принят. Проверьте доступ к Music и списку моделей.");
  EXPECT_EQ(page->keyField()->text(), "wrong");

  accounts->failRoute(FakeMediaAccounts::kSaveMusic, 500, "boom", 1);
  press("music-connect");
  ASSERT_TRUE(eventually([&] { return !page->busy() && page->errorText() &&
                                      page->errorText()->startsWith("Не удалось сохранить"); }));
  EXPECT_EQ(*page->errorText(), "Не удалось сохранить. Старое подключение не удалено.");
  EXPECT_FALSE(page->connected());
}

TEST_F(MusicConnectionTest, ReadsRecordsWithoutFieldsAndFailures) {
  accounts->setMusic(FakeJson::object());
  open();
  EXPECT_FALSE(page->connected());
  EXPECT_EQ(page->findChild<KitLabel*>("music-state")->text(), "Не подключено");
  // No "usd_per_minute": the tariff stays as typed.
  retype(page->tariffField(), "3");
  press("music-reload");
  uitest::settle();
  ASSERT_TRUE(eventually([&] { return accounts->requests(FakeMediaAccounts::kMusic) == 2; }));
  uitest::settle();
  EXPECT_EQ(page->tariffField()->text(), "3");

  accounts->seedDemo();
  accounts->failRoute(FakeMediaAccounts::kMusic, 503, "down", 1);
  press("music-reload");
  ASSERT_TRUE(eventually([&] { return page->errorText().has_value(); }));
  EXPECT_EQ(*page->errorText(), "Не удалось прочитать подключение. Проверьте связь и версию сервера.");
  EXPECT_FALSE(page->connected());
  press("music-reload");
  ASSERT_TRUE(eventually([&] { return page->connected(); }));
  EXPECT_FALSE(page->errorText());
  EXPECT_EQ(page->tariffField()->text(), "0.8");
}

TEST_F(MusicConnectionTest, RemovalAsksFirst) {
  accounts->seedDemo();
  open();
  ASSERT_TRUE(page->connected());
  press("music-disconnect");
  AppModalHost* host = uitest::openModal(window);
  ASSERT_TRUE(host);
  uitest::click(host->findChild<QWidget*>("confirm-cancel"));
  ASSERT_TRUE(eventually([&] { return !uitest::openModal(window); }));
  uitest::settle();
  EXPECT_EQ(accounts->requests(FakeMediaAccounts::kDropMusic), 0);

  press("music-disconnect");
  host = uitest::openModal(window);
  ASSERT_TRUE(host);
  uitest::click(host->findChild<QWidget*>("confirm-ok"));
  ASSERT_TRUE(eventually([&] { return accounts->requests(FakeMediaAccounts::kDropMusic) == 1 && !page->busy(); }));
  EXPECT_FALSE(page->connected());
  uitest::settle();
  EXPECT_FALSE(button("music-disconnect")->isVisible());
}

TEST_F(MusicConnectionTest, RowShowsTheStateAndKeepsItOnFailure) {
  accounts->seedDemo();
  row = new MusicConnectionRow(api, &window);
  ASSERT_TRUE(eventually([&] { return row->subtitle() == "Подключено · …7f3a"; }));
  EXPECT_EQ(row->row()->objectName(), "integration-elevenlabs");
  accounts->setMusic({{"connected", "yes"}});
  vtest::runTask(row->load());
  EXPECT_EQ(row->subtitle(), "Нужен ключ для исполнения песен");
  accounts->failRoute(FakeMediaAccounts::kMusic, 500, "boom", 1);
  vtest::runTask(row->load());
  EXPECT_EQ(row->subtitle(), "Нужен ключ для исполнения песен");

  // A tap opens the page over the window; closing it reloads the row.
  accounts->seedDemo();
  uitest::click(row->row());
  ASSERT_TRUE(eventually([&] { return uitest::openModal(window, "music-connection") != nullptr; }));
  auto* shown = uitest::openModal(window, "music-connection")->findChild<MusicConnectionPage*>();
  ASSERT_TRUE(shown);
  uitest::click(shown->findChild<QWidget*>("music-back"));
  ASSERT_TRUE(eventually([&] { return row->subtitle() == "Подключено · …7f3a"; }));
}

}  // namespace
