// The usage page against the local server's billing model: the cards in
// provider order, folds kept in the preferences, the last view at once on a
// second opening, late loads dropped, the polls on a driven clock, the reset
// question and a server without the billing endpoint.

#include "usage/usage_page.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTest>

#include "fake_billing.h"
#include "fake_limits.h"
#include "fake_routers.h"
#include "fake_seed.h"
#include "held_route.h"
#include "platform/async.h"
#include "state/app_state_test_fixture.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "usage/billing_texts.h"
#include "usage/settings_featherless.h"
#include "usage/usage_cards.h"

namespace {

using usage::BillingCard;
using usage::UsagePage;
using vtest::FakeBilling;
using vtest::FakeLimits;
using vtest::runTask;

class UsagePageTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    PageCache::clear();
    limits = std::make_unique<FakeLimits>(*auth);
    vtest::seedDemoLimits(*limits);
    billing = std::make_unique<FakeBilling>(*auth, *limits);
    vtest::seedDemoBilling(*billing, *limits);
    routers = std::make_unique<vtest::FakeRouters>(*auth, *limits);
    vtest::seedDemoRouters(*routers);
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 800);
    window.show();
    window.activateWindow();
    // The app turns active before any page watches for its return.
    ASSERT_TRUE(eventually([] { return qApp->applicationState() == Qt::ApplicationActive; }));
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    billing->releaseAll();
    routers->releaseAll();
    limits->releaseAll();
    PageCache::clear();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    billing.reset();
    routers.reset();
    limits.reset();
  }
  AppState& admin() {
    AppState& s = makeState();
    s.me = Json{{"id", "u-anna"}, {"username", "anna"}, {"role", "admin"}};
    s.prefs = prefs.get();
    return s;
  }
  UsagePage* open(AppState& s) {
    auto* page = new UsagePage(&s, &window, clock);
    page->resize(window.size());
    page->show();
    EXPECT_TRUE(eventually([&] { return page->started()->finished(); }));
    QCoreApplication::processEvents();
    return page;
  }
  QStringList providers(QWidget* page) {
    QStringList out;
    for (BillingCard* c : page->findChildren<BillingCard*>()) out << jsonMemberText(c->inputs().card, "provider");
    return out;
  }
  int gets() const {
    const auto seen = server.requests();
    return int(std::count_if(seen.begin(), seen.end(),
                             [](const auto& r) { return r.method == "GET" && r.path == "/v1/billing"; }));
  }
  void shot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/usage");
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + u'/' + name + QStringLiteral(".png")));
  }

  QWidget window;
  core::ManualClock clock{QDateTime::currentDateTime()};
  std::unique_ptr<FakeLimits> limits;
  std::unique_ptr<FakeBilling> billing;
  std::unique_ptr<vtest::FakeRouters> routers;
};

TEST_F(UsagePageTest, CardsInProviderOrderWithTheirParts) {
  AppState& s = admin();
  UsagePage* page = open(s);
  ASSERT_TRUE(page->view());
  EXPECT_EQ(providers(page),
            (QStringList{"claude", "claude2", "chatgpt", "gemini", "kimi", "qwen", "featherless", "openrouter"}));
  // A router card makes the first load refresh quietly.
  EXPECT_GE(billing->requests(FakeBilling::kRefresh), 1);
  auto* line = page->findChild<KitLabel*>("usage-refreshed");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().startsWith(usage::todayLine(clock.now()) + ". Данные обновлены в ")) << line->text().toStdString();
  EXPECT_TRUE(line->text().endsWith(" · обновляется…"));  // the refresh's answer says so

  auto* claude = page->findChild<BillingCard*>("card-claude");
  ASSERT_NE(claude, nullptr);
  const QList<usage::LimitBar*> bars = claude->findChildren<usage::LimitBar*>();
  ASSERT_EQ(bars.size(), 3);
  // The five hours first, the Opus week last; tones by the percent.
  EXPECT_TRUE(bars[0]->accessibleText().startsWith("5 часов: 42%"));
  EXPECT_TRUE(bars[2]->accessibleText().startsWith("Неделя (Opus): 73%"));
  EXPECT_EQ(bars[2]->fill(), AppTokens::of(page).amber);
  const QStringList texts = claude->texts();
  EXPECT_TRUE(texts.contains("Анна: 62% · igor: 3,5% · вне Velmora ≈12% (по доле токенов)")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Стоимость")));
  EXPECT_TRUE(page->findChild<BillingCard*>("card-kimi")->texts().contains(
      "Последние данные Kimi. Сейчас обновить лимиты не удалось."));
  EXPECT_TRUE(page->findChild<BillingCard*>("card-openrouter")->findChild<AppButton*>("card-topup"));
  EXPECT_FALSE(page->findChild<BillingCard*>("card-featherless")->findChild<AppButton*>("card-topup"));  // shared
  EXPECT_TRUE(page->findChild<QWidget*>("usage-voice-summary"));
  auto* models = page->findChild<usage::ModelTokens*>("usage-models");
  ASSERT_NE(models, nullptr);
  EXPECT_TRUE(models->keys().contains("model-usage-claude/sonnet"));
  QCoreApplication::processEvents();
  shot(&window, "usage-page");
  window.resize(660, 800);
  page->resize(window.size());
  QCoreApplication::processEvents();
  shot(&window, "usage-page-narrow");
}

TEST_F(UsagePageTest, ExtrasAsShownLeaveThePageAndChangedOnesShow) {
  AppState& s = admin();
  UsagePage* page = open(s);
  const std::optional<Json> used = PageCache::peek(s.api.get(), QStringLiteral("/v1/usage?days=30"));
  ASSERT_TRUE(used && jsonIsList(*used, "rows"));
  const Json share = PageCache::peek(s.api.get(), QStringLiteral("/v1/usage/share")).value_or(Json::object());
  const QPointer<KitLabel> totals = page->findChild<KitLabel*>("usage-totals");
  ASSERT_TRUE(totals);
  page->takeExtras(share, *used);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page->findChild<KitLabel*>("usage-totals"), totals.data());  // not built again
  Json more = *used;
  more["rows"].push_back({{"model", "claude/fresh"}, {"input", 90000000}, {"output", 10}, {"calls", 1}});
  page->takeExtras(share, more);
  auto* models = page->findChild<usage::ModelTokens*>("usage-models");
  ASSERT_NE(models, nullptr);
  EXPECT_TRUE(models->keys().contains("model-usage-claude/fresh"));
}

TEST_F(UsagePageTest, FoldsAreKeptSortedAndReadAgain) {
  AppState& s = admin();
  UsagePage* page = open(s);
  page->toggleCard("kimi");
  page->toggleCard("claude");
  EXPECT_EQ(prefs->getStringList("usage_folded_providers"), (QStringList{"claude", "kimi"}));
  auto* summary = page->findChild<BillingCard*>("card-claude")->findChild<KitLabel*>("card-summary");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->text(), QString::fromUtf8("5 ч: 42\u00a0% · нед.: 18\u00a0% · нед. (Opus): 73\u00a0% · 1,3 млн ток."));
  shot(&window, "usage-folded");
  delete page;

  // A second opening: the last view at once, the folds read back.
  UsagePage again(&s, &window, clock);
  EXPECT_FALSE(again.loading());
  EXPECT_FALSE(again.findChild<QWidget*>("usage-skeleton"));
  EXPECT_EQ(again.folded(), (QSet<QString>{"claude", "kimi"}));
  ASSERT_TRUE(eventually([&] { return again.started()->finished(); }));
  again.toggleAll();
  EXPECT_EQ(again.folded().size(), 8);
  again.toggleAll();
  EXPECT_TRUE(again.folded().isEmpty());
}

TEST_F(UsagePageTest, AFoldMovesTheHeightOnTheClockAndAtOnceUnderReducedMotion) {
  AppState& s = admin();
  UsagePage* page = open(s);
  ASSERT_TRUE(eventually([&] { return !page->quietRefreshing(); }));
  // Laid out as the refresh left it before the open height is read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  AppMotion::setDisableAnimations(&window, false);
  const int open = page->findChild<BillingCard*>("card-claude")->height();
  page->toggleCard("claude");
  BillingCard* folded = page->findChild<BillingCard*>("card-claude");
  ASSERT_TRUE(folded->animating());
  EXPECT_EQ(folded->height(), open);
  // The chevron turns from up to down with the height.
  ASSERT_NE(folded->chevron(), nullptr);
  EXPECT_TRUE(folded->chevron()->turning());
  EXPECT_EQ(folded->chevron()->angle(), 180);
  clock.advance(96);
  QCoreApplication::processEvents();
  const int halfway = folded->height();
  EXPECT_LT(halfway, open);
  EXPECT_GT(folded->chevron()->angle(), 0);
  EXPECT_LT(folded->chevron()->angle(), 180);
  clock.advance(200);
  QCoreApplication::processEvents();
  EXPECT_FALSE(folded->animating());
  EXPECT_LT(folded->height(), halfway);
  EXPECT_FALSE(folded->chevron()->turning());
  EXPECT_EQ(folded->chevron()->angle(), 0);

  AppMotion::setDisableAnimations(&window, true);
  page->toggleCard("claude");
  BillingCard* unfolded = page->findChild<BillingCard*>("card-claude");
  EXPECT_FALSE(unfolded->animating());
  EXPECT_FALSE(unfolded->chevron()->turning());
  EXPECT_EQ(unfolded->chevron()->angle(), 180);
  // The bare chevron is read as what a press does.
  QAccessibleInterface* chevron = QAccessible::queryAccessibleInterface(unfolded->chevron());
  ASSERT_TRUE(chevron);
  EXPECT_EQ(chevron->text(QAccessible::Name), QStringLiteral("Свернуть"));
  EXPECT_TRUE(chevron->state().expandable && chevron->state().expanded);
  unfolded->chevron()->setOpen(false, nullptr);
  EXPECT_EQ(chevron->text(QAccessible::Name), QStringLiteral("Развернуть"));
  EXPECT_TRUE(chevron->state().collapsed && !chevron->state().expanded);
  unfolded->chevron()->setOpen(true, nullptr);
  // The tokens-by-model toggle turns the same way.
  auto* all = page->findChild<usage::FoldToggle*>("all-models-toggle");
  ASSERT_NE(all, nullptr);
  const bool wasOpen = all->isOpen();
  page->toggleModels();
  all = page->findChild<usage::FoldToggle*>("all-models-toggle");
  EXPECT_EQ(all->isOpen(), !wasOpen);
  EXPECT_EQ(all->angle(), wasOpen ? 0 : 180);
}

TEST_F(UsagePageTest, TheLowBalanceActionSetsTheThresholdAndReloads) {
  AppState& s = admin();
  UsagePage* page = open(s);
  ASSERT_TRUE(eventually([&] { return !page->quietRefreshing(); }));
  EXPECT_EQ(page->findChild<BillingCard*>("card-featherless")->findChild<QWidget*>("card-low"), nullptr)
      << "a shared router has no threshold action";
  ASSERT_NE(page->findChild<BillingCard*>("card-openrouter")->findChild<AppButton*>("card-low"), nullptr);
  const int loads = gets();
  // A card rebuilt by a late refresh leaves its old button hidden until it
  // goes: press the one on screen, once no dialog is up.
  ASSERT_TRUE(eventually([&] {
    if (window.findChild<AppTextField*>("router-low-dialog-field")) return true;
    if (window.findChild<AppModalHost*>()) return false;
    for (auto* b : page->findChildren<AppButton*>("card-low"))
      if (b->isVisible()) {
        QTest::mouseClick(b, Qt::LeftButton);
        break;
      }
    return false;
  }));
  auto* field = window.findChild<AppTextField*>("router-low-dialog-field");
  EXPECT_EQ(field->text(), "5");  // the card's threshold
  field->setText("7,5");
  QTest::mouseClick(window.findChild<AppButton*>("router-low-dialog-save"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return gets() > loads; }));
  EXPECT_EQ(routers->get("openrouter").record["balance"]["low_usd"], vtest::FakeJson(7.5));

  // The router card opens the router sheet.
  auto* sheet = page->findChild<BillingCard*>("card-openrouter")->findChild<AppButton*>("card-router");
  ASSERT_NE(sheet, nullptr);
  QTest::mouseClick(sheet, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] {
    auto* box = window.findChild<router::RouterBox*>("openrouter-box");
    return box && box->started()->finished();
  }));
  EXPECT_EQ(window.findChild<router::RouterBox*>("openrouter-box")->view(), router::RouterBox::View::own);
  for (QWidget* w : window.findChildren<AppModalHost*>()) delete w;
}

TEST_F(UsagePageTest, ALoadOvertakenByARefreshIsDropped) {
  AppState& s = admin();
  UsagePage* page = open(s);
  billing->refreshRounds = 0;
  limits->holdNext(FakeLimits::kBilling);
  auto slow = platform::Completion::start(page->load(false, true));
  ASSERT_TRUE(eventually([&] { return limits->held(FakeLimits::kBilling) == 1; }));
  Json changed = billing->answer();
  changed["cards"][0]["status"] = "expired";
  billing->setAnswer(changed);
  runTask(page->refresh());
  const Json refreshed = *PageCache::peek(api.get(), "/v1/billing");
  limits->release(FakeLimits::kBilling);
  ASSERT_TRUE(eventually([&] { return slow->finished(); }));
  EXPECT_EQ(PageCache::peek(api.get(), "/v1/billing"), refreshed);
  EXPECT_EQ(jsonText(page->view()->cards.back(), "status"), "expired");  // openrouter, first in the answer
}

TEST_F(UsagePageTest, ASilentLoadUpdatesCardsOfTheSameShapeInPlace) {
  AppState& s = admin();
  UsagePage* page = open(s);
  ASSERT_TRUE(eventually([&] { return !page->quietRefreshing(); }));
  auto* claude = page->findChild<BillingCard*>("card-claude");
  auto* kimi = page->findChild<BillingCard*>("card-kimi");
  const QStringList before = providers(page);
  billing->refreshRounds = 0;
  Json changed = billing->answer();
  for (Json& c : changed["cards"]) {
    if (c["provider"] == "claude") c["windows"][0]["used_percent"] = 91;
    if (c["provider"] == "kimi") c["status"] = "expired";
  }
  billing->setAnswer(changed);
  runTask(page->load(false, true));
  EXPECT_EQ(providers(page), before);
  // The same card with the new figures; the one whose parts changed is new.
  ASSERT_EQ(page->findChild<BillingCard*>("card-claude"), claude);
  const QList<usage::LimitBar*> bars = claude->findChildren<usage::LimitBar*>();
  EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [&](const usage::LimitBar* b) {
    return b->accessibleText().contains(": 91%") && b->fill() == AppTokens::of(page).red;
  }));
  EXPECT_NE(page->findChild<BillingCard*>("card-kimi"), kimi);
  EXPECT_EQ(jsonText(page->findChild<BillingCard*>("card-kimi")->inputs().card, "status"), "expired");
}

TEST_F(UsagePageTest, PollsEveryThirtySecondsAndAgainWhileRefreshing) {
  AppState& s = admin();
  UsagePage* page = open(s);
  ASSERT_TRUE(eventually([&] { return !page->quietRefreshing(); }));
  const int before = gets();
  // The poll's answer still says refreshing: another look 4 s later, and
  // again while it says so.
  const auto waiting = [&] {
    return std::any_of(clock.laters.begin(), clock.laters.end(), [](const auto& l) { return l.ms == 4000; });
  };
  clock.advance(30000);
  ASSERT_TRUE(eventually(waiting));
  EXPECT_EQ(gets(), before + 1);
  clock.advance(4000);
  ASSERT_TRUE(eventually(waiting));
  EXPECT_EQ(gets(), before + 2);
  clock.advance(4000);
  ASSERT_TRUE(eventually([&] { return gets() == before + 3 && !page->view()->refreshing; }));
  EXPECT_FALSE(waiting());
}

TEST_F(UsagePageTest, TheResetAsksThenSpendsOneAndABusySessionLoadsAgain) {
  AppState& s = admin();
  UsagePage* page = open(s);
  const Json chatgpt = *std::find_if(page->view()->cards.begin(), page->view()->cards.end(),
                                     [](const Json& c) { return jsonText(c, "provider") == "chatgpt"; });
  const QString message = UsagePage::resetMessage(chatgpt);
  EXPECT_TRUE(message.startsWith(QString::fromUtf8("Окно недели ChatGPT обнулится: 63\u00a0%\u00a0→ 0\u00a0%. Останется 2 сброса до ")))
      << message.toStdString();
  QStringList asked;
  page->confirm = [&](QWidget*, QString title, QString text) -> QCoro::Task<bool> {
    asked << title + " / " + text;
    co_return true;
  };
  billing->busyResets = 1;
  runTask(page->reset(chatgpt));
  EXPECT_EQ(s.notice, "Сессия ChatGPT занята, повторите чуть позже");
  ASSERT_TRUE(eventually([&] { return page->view() && UsagePage::lastView(&s); }));
  const QDateTime lastAt = *UsagePage::lastAt(&s);
  runTask(page->reset(chatgpt));
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(billing->requests(FakeBilling::kReset), 2);
  const Json after = *std::find_if(page->view()->cards.begin(), page->view()->cards.end(),
                                   [](const Json& c) { return jsonText(c, "provider") == "chatgpt"; });
  EXPECT_EQ(after["resets"]["count"], 2);
  // The reset's answer is shown only: the sign-in's last view keeps the load's.
  const auto resetsLeft = [](const auto& cards) {
    for (const Json& c : cards)
      if (jsonText(c, "provider") == "chatgpt") return c["resets"]["count"].template get<int>();
    return -1;
  };
  EXPECT_EQ(resetsLeft(UsagePage::lastView(&s)->cards), 3);
  EXPECT_EQ(*UsagePage::lastAt(&s), lastAt);
  EXPECT_EQ(resetsLeft((*PageCache::peek(api.get(), "/v1/billing"))["cards"]), 3);
  EXPECT_EQ(UsagePage::resetMessage({{"resets", {{"count", 1}, {"items", {{{"id", "x"}}}}}},
                                     {"windows", {{{"name", "five_hour"}, {"seconds", 18000}, {"used_percent", 50}}}}}),
            QString::fromUtf8("Окно 5 часов ChatGPT обнулится: 50\u00a0%\u00a0→ 0\u00a0%. Это последний сброс."));
}

TEST_F(UsagePageTest, AServerWithoutBillingShowsItsLimits) {
  limits->failRoute(FakeLimits::kBilling, 404, "not_found");
  AppState& s = makeState();
  UsagePage* page = open(s);
  ASSERT_TRUE(page->view());
  EXPECT_EQ(providers(page), (QStringList{"claude", "chatgpt"}));
  EXPECT_EQ(jsonText(page->view()->cards[0], "status"), "unknown");
  EXPECT_EQ(page->findChild<BillingCard*>("card-claude")->findChildren<usage::LimitBar*>().size(), 3);
  // A user who is no administrator gets no edit or reset.
  EXPECT_FALSE(page->findChild<AppButton*>("card-reset"));
}

TEST_F(UsagePageTest, AFailedFirstLoadOffersARetry) {
  limits->failRoute(FakeLimits::kBilling, 500, "failed", 1);
  AppState& s = makeState();
  UsagePage* page = open(s);
  EXPECT_FALSE(page->view());
  ASSERT_TRUE(page->error());
  auto* retry = page->findChild<AppButton*>("usage-retry");
  ASSERT_NE(retry, nullptr);
  QTest::mouseClick(retry, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return page->view().has_value(); }));
}

// Closing the page while its first load is held aborts it at the server,
// and the load never resumes into the page.
TEST_F(UsagePageTest, ClosingThePageAbortsItsLoadAtTheServer) {
  AppState& s = admin();
  vtest::HeldRoute held(server, "GET", "/v1/billing");
  auto* page = new UsagePage(&s, &window, clock);
  page->show();
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  delete page;
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(gets(), 1);
}

}  // namespace
