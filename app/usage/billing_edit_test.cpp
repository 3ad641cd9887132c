// The subscription editor: the record's values in the fields, the body it
// sends, its own checks and the server's 422 answers.

#include "usage/billing_edit.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDate>
#include <QScrollArea>
#include <QScrollBar>

#include "fake_billing.h"
#include "fake_limits.h"
#include "fake_seed.h"
#include "state/app_state_test_fixture.h"
#include "platform/async.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"
#include "usage/billing_texts.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"

namespace {

using usage::BillingEditor;
using vtest::runTask;

TEST(BillingEditTexts, AmountsRemindersAndServerWords) {
  const std::pair<Json, const char*> amounts[] = {
      {Json(20000), "200"}, {Json(12345), "123,45"}, {Json(5), "0,05"}, {Json("100"), ""}, {Json(1e300), ""}};
  for (const auto& [minor, want] : amounts) EXPECT_EQ(usage::amountText(minor), QString::fromUtf8(want)) << minor.dump();
  const std::pair<Json, int> reminders[] = {{Json(30), 14}, {Json(3.0), 3}, {Json(-1), 0}, {Json("7"), 3}, {Json(), 3}};
  for (const auto& [days, want] : reminders) EXPECT_EQ(usage::remindDaysOf({{"remind_days", days}}), want) << days.dump();
  const std::pair<const char*, std::optional<const char*>> words[] = {
      {"bad request", std::nullopt},
      {"invalid_currency", "Выберите валюту"},
      {"invalid_next_charge_on: past", "Выберите другой день"},
      {"invalid_whatever", "Проверьте поля"},
  };
  for (const auto& [message, want] : words) {
    const std::optional<QString> got = usage::billingFieldError(QString::fromUtf8(message));
    EXPECT_EQ(got, want ? std::optional(QString::fromUtf8(*want)) : std::nullopt) << message;
  }
}

class BillingEditTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    limits = std::make_unique<vtest::FakeLimits>(*auth);
    billing = std::make_unique<vtest::FakeBilling>(*auth, *limits);
    vtest::seedDemoBilling(*billing, *limits);
  }
  void TearDown() override {
    billing->releaseAll();
    AppStateTest::TearDown();
    billing.reset();
    limits.reset();
  }
  Json card(const char* provider) const {
    const Json answer = billing->answer();
    for (const Json& c : answer["cards"])
      if (c.value("provider", "") == provider) return c;
    return Json::object();
  }
  std::unique_ptr<vtest::FakeLimits> limits;
  std::unique_ptr<vtest::FakeBilling> billing;
};

TEST_F(BillingEditTest, TheCurrencyBoxStandsLevelWithTheAmount) {
  BillingEditor editor(BillingApi(api), card("claude"), [](Json) {});
  editor.resize(400, 700);
  editor.show();
  QCoreApplication::processEvents();
  auto* currency = editor.findChild<QWidget*>("billing-currency");
  ASSERT_NE(currency, nullptr);
  EXPECT_TRUE(currency->isVisible());
  // The amount's drawn box lies inside its focus ring's room.
  const int ring = AppTextField::ringRoom();
  const QRect amount = editor.amountField()->geometry().translated(editor.amountField()->parentWidget()->mapTo(&editor, QPoint()));
  const QRect box = currency->geometry().translated(currency->parentWidget()->mapTo(&editor, QPoint()));
  EXPECT_EQ(box.top(), amount.top() + ring);
  EXPECT_EQ(box.height(), amount.height() - 2 * ring);
}

TEST_F(BillingEditTest, AnUnknownCurrencyAndAnAutomaticPlanGoBackAsTheyStand) {
  Json claude = card("claude");
  claude["price"]["currency"] = "CNY";
  Json handed;
  BillingEditor editor(BillingApi(api), claude, [&](Json j) { handed = j; });
  EXPECT_EQ(editor.amountField()->text(), "100");
  EXPECT_EQ(editor.currency(), "CNY");
  EXPECT_TRUE(editor.planAuto());
  EXPECT_TRUE(editor.body()["plan_name"].is_null());
  editor.notesField()->setText("Только заметка");
  runTask(editor.save());
  ASSERT_TRUE(handed.is_object());
  const Json sent = Json::parse(server.requests().back().body);
  EXPECT_EQ(sent["currency"], "CNY");
  EXPECT_EQ(sent["price_minor"], 10000);
  EXPECT_EQ(sent["notes"], "Только заметка");
  // The server keeps the detected plan the editor left alone.
  EXPECT_EQ(card("claude")["plan"]["name"], "Claude Max 5x");
  EXPECT_EQ(card("claude")["plan"]["source"], "auto");
  // One letter more makes the plan the user's own.
  editor.planField()->setText("Claude Max 5x!");
  EXPECT_FALSE(editor.planAuto());
  EXPECT_EQ(editor.body()["plan_name"], "Claude Max 5x!");
}

// A changed amount is the next charge's, on the page's list of charges too.
TEST_F(BillingEditTest, ANewAmountMovesTheNextCharge) {
  BillingEditor editor(BillingApi(api), card("claude"), [](Json) {});
  editor.amountField()->setText("120");
  runTask(editor.save());
  const Json answer = billing->answer();
  Json charge;
  for (const Json& u : answer["upcoming"])
    if (u.value("provider", "") == "claude") charge = u;
  EXPECT_EQ(charge["amount_minor"], 12000);
  EXPECT_EQ(charge["date"], card("claude")["subscription"]["renews_on"]);
  EXPECT_EQ(card("claude")["plan"]["name"], "Claude Max 5x");
}

TEST_F(BillingEditTest, TheBoxesAndTheSwitchAreNamedWithTheirValues) {
  Json claude = card("claude");
  claude["price"]["currency"] = "EUR";
  claude["paid_on"] = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
  claude["next_charge_on"] = nullptr;
  claude["subscription"] = Json::object();
  BillingEditor editor(BillingApi(api), claude, [](Json) {});
  const auto name = [&](const char* key) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(editor.findChild<QWidget*>(key));
    return node ? node->text(QAccessible::Name) : QString();
  };
  EXPECT_EQ(name("billing-currency"), "Валюта: EUR");
  EXPECT_EQ(name("billing-paid"), "Оплачено: " + usage::dayText(Json(claude["paid_on"])));
  EXPECT_EQ(name("billing-next"), "Следующее списание: не задано");
  EXPECT_EQ(name("billing-renew"), "Автопродление");
  editor.setCurrency("RUB");
  editor.setDay(true, "2031-05-07");
  EXPECT_EQ(name("billing-currency"), "Валюта: RUB");
  EXPECT_EQ(name("billing-next"), "Следующее списание: " + usage::dayText(Json("2031-05-07")) + " 2031");
  editor.setDay(false, "");
  EXPECT_EQ(name("billing-paid"), "Оплачено: не задано");
}

TEST_F(BillingEditTest, TheDialogHoldsTheWholeFormWithItsButtonInSight) {
  QWidget window;
  AppMotion::setDisableAnimations(&window, true);
  window.resize(900, 800);
  window.show();
  auto shown = platform::Completion::start([](QWidget* w, BillingApi api, Json card) -> QCoro::Task<> {
    auto editing = usage::showBillingEditor(w, std::move(api), std::move(card));
    co_await std::move(editing);
  }(&window, BillingApi(api), card("claude")));
  QWidget* save = nullptr;
  ASSERT_TRUE(eventually([&] { return (save = window.findChild<QWidget*>("billing-save")) != nullptr; }));
  uitest::settle();
  auto* scroll = qobject_cast<QScrollArea*>(window.findChild<QWidget*>("billing-editor")->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  const QRect seen(scroll->viewport()->mapTo(&window, QPoint()), scroll->viewport()->size());
  const QRect button(save->mapTo(&window, QPoint()), save->size());
  EXPECT_TRUE(seen.contains(button)) << seen.bottom() << " " << button.bottom();
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  if (AppModalHost* host = uitest::openModal(window)) host->dismiss();
  ASSERT_TRUE(eventually([&] { return shown->finished(); }));
}

TEST_F(BillingEditTest, ChecksBeforeSendingAndTheServersFieldError) {
  BillingEditor editor(BillingApi(api), card("chatgpt"), [](Json) {});
  const auto puts = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == "PUT";
    return n;
  };
  editor.amountField()->setText("abc");
  editor.notesField()->setText(QString(501, u'x'));
  editor.setDay(false, "2026-02-30");
  runTask(editor.save());
  EXPECT_EQ(editor.fieldErrors().value("price_minor"), "Сумма — число от 0");
  EXPECT_EQ(editor.fieldErrors().value("notes"), "Не больше 500 знаков");
  EXPECT_EQ(editor.fieldErrors().value("last_paid_on"), "Выберите день");
  EXPECT_EQ(puts(), 0);

  editor.notesField()->setText(QString(500, u'x'));
  editor.setDay(false, "");
  editor.amountField()->setText("200 000 000");  // more than the server takes
  runTask(editor.save());
  EXPECT_EQ(puts(), 1);
  EXPECT_EQ(editor.fieldErrors().value("price_minor"), "Сумма — число от 0");
  EXPECT_FALSE(editor.formError());
  auto* shown = editor.findChild<KitLabel*>("error-price_minor");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisibleTo(&editor));
}

}  // namespace
