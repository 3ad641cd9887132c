// The router views against the local server's routers: the catalogue search
// (first request, debounce, paging, late answers, adds) and the router box
// (its views, the key, the top-up's fresh balances, the threshold).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "fake_limits.h"
#include "fake_routers.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "usage/settings_featherless.h"

namespace {

using router::RouterBox;
using router::RouterSearch;
using vtest::FakeJson;
using vtest::FakeRouters;

class RouterViewsTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    limits = std::make_unique<vtest::FakeLimits>(*auth);
    routers = std::make_unique<FakeRouters>(*auth, *limits);
    vtest::seedDemoRouters(*routers);
    desktop.openExternal = [this](const QUrl& url) {
      opened << url.toString();
      return true;
    };
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(900, 800);
    window.show();
  }
  void TearDown() override {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    routers->releaseAll();
    limits->releaseAll();
    AppTheme::uninstall();
    AppStateTest::TearDown();
    routers.reset();
    limits.reset();
  }
  int count(const std::string& method, const std::string& path, const std::string& query = "*") const {
    const auto seen = server.requests();
    return int(std::count_if(seen.begin(), seen.end(), [&](const auto& r) {
      return r.method == method && r.path == path && (query == "*" || r.query == query);
    }));
  }
  RouterSearch* search(const QString& id) {
    auto* s = new RouterSearch(&makeState(), *router::routerSpecOf(id), [this] { ++addedCalls; }, &window, clock);
    s->resize(680, 600);
    s->show();
    EXPECT_TRUE(eventually([&] { return !s->loading() && s->total() > 0; }));
    return s;
  }
  RouterBox* box(const QString& id, std::function<void()> changed = {}) {
    auto* b = new RouterBox(&makeState(), *router::routerSpecOf(id), std::move(changed), &window, clock);
    b->resize(520, 700);
    b->show();
    EXPECT_TRUE(eventually([&] { return b->started()->finished() && !b->rebuildPending(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return b;
  }
  void shot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/routers");
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(dir + u'/' + name + QStringLiteral(".png")));
  }

  QWidget window;
  core::ManualClock clock{QDateTime::currentDateTime()};
  std::unique_ptr<vtest::FakeLimits> limits;
  std::unique_ptr<FakeRouters> routers;
  QStringList opened;
  int addedCalls = 0;
};

TEST(RouterSearchTexts, CatalogueSizes) {
  const QString nb(QChar(0x00A0));
  for (const auto& [n, text] : std::vector<std::pair<qint64, QString>>{
           {21, "21 модель"}, {3, "3 модели"}, {11, "11 моделей"}, {1500, "1" + nb + "500 моделей"}})
    EXPECT_EQ(router::catalogSizeText(n), text);
}

TEST_F(RouterViewsTest, FeatherlessOpensWithThePlanFilterAndRenews) {
  RouterSearch* s = search("featherless");
  const auto queries = routers->catalogQueries("featherless");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0], "q=&offset=0&limit=40&only=plan&renew=1");
  EXPECT_EQ(count("GET", "/v1/featherless/balance", ""), 1);
  EXPECT_EQ(*s->catalogSize(), 1500);
  EXPECT_EQ(s->results().size(), 40);
  // The answer said "plans": the chip is there, on, and can be turned off.
  QStringList chips;
  for (AppChip* c : s->chips()) chips << c->objectName();
  EXPECT_TRUE(chips.contains("chip-plan"));
  s->chip("plan");
  ASSERT_TRUE(eventually([&] { return routers->catalogQueries("featherless").size() == 2 && !s->loading(); }));
  EXPECT_EQ(routers->catalogQueries("featherless")[1], "q=&offset=0&limit=40");
  shot(s, "search-featherless");

  // Other routers start without filters, and their plan chip never shows.
  RouterSearch* other = search("openrouter");
  EXPECT_EQ(routers->catalogQueries("openrouter")[0], "q=&offset=0&limit=40&renew=1");
  for (AppChip* c : other->chips()) EXPECT_NE(c->objectName(), "chip-plan");
}

TEST_F(RouterViewsTest, TypingSearchesOnceAfterTheLastLetterAndEnterAtOnce) {
  RouterSearch* s = search("openrouter");
  for (const char* text : {"g", "gp", "gpt", "gpt-", "gpt-o"}) {
    s->typed(text);
    clock.advance(100);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(routers->catalogQueries("openrouter").size(), 1u);
  clock.advance(250);  // 350 ms after the last letter
  ASSERT_TRUE(eventually([&] { return routers->catalogQueries("openrouter").size() == 2 && !s->loading(); }));
  EXPECT_EQ(routers->catalogQueries("openrouter")[1], "q=gpt-o&offset=0&limit=40");
  clock.advance(1000);
  EXPECT_EQ(routers->catalogQueries("openrouter").size(), 2u);

  s->field()->lineEdit()->setText("llama 3.3");
  s->submit();
  ASSERT_TRUE(eventually([&] { return routers->catalogQueries("openrouter").size() == 3 && !s->loading(); }));
  EXPECT_EQ(routers->catalogQueries("openrouter")[2], "q=llama+3.3&offset=0&limit=40");
  EXPECT_TRUE(s->statusText().startsWith("Найдено ")) << s->statusText().toStdString();
}

TEST_F(RouterViewsTest, MoreAsksFromTheShownCountAndAppends) {
  RouterSearch* s = search("openrouter");
  ASSERT_GT(s->total(), 40);
  const QString first = jsonMemberText(s->results()[0], "model");
  s->more();
  ASSERT_TRUE(eventually([&] { return s->results().size() == 80 && !s->loading(); }));
  EXPECT_EQ(routers->catalogQueries("openrouter")[1], "q=&offset=40&limit=40");
  EXPECT_EQ(jsonMemberText(s->results()[0], "model"), first);
  EXPECT_TRUE(s->statusText().startsWith("Популярные ")) << s->statusText().toStdString();
}

TEST_F(RouterViewsTest, OfTwoChipTapsOnlyTheSecondAnswerCounts) {
  RouterSearch* s = search("openrouter");
  const std::string route = "GET /v1/openrouter/catalog";
  routers->holdNext(route);
  s->chip("vision");
  ASSERT_TRUE(eventually([&] { return routers->held(route) == 1; }));
  s->chip("long");
  ASSERT_TRUE(eventually([&] { return routers->catalogQueries("openrouter").size() == 3 && !s->loading(); }));
  const qint64 second = s->total();
  const auto shown = s->results();
  routers->release(route);
  ASSERT_TRUE(eventually([&] { return routers->held(route) == 0; }));
  vtest::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(s->total(), second);
  EXPECT_EQ(s->results(), shown);
  EXPECT_EQ(s->only(), QStringList({"vision", "long"}));
  EXPECT_FALSE(s->loading());
}

TEST_F(RouterViewsTest, AnAnswerWithoutModelsFailsAndKeepsTheResults) {
  RouterSearch* s = search("openrouter");
  const auto shown = s->results();
  routers->failRoute("GET /v1/openrouter/catalog", 200, "", 1);
  s->more();
  ASSERT_TRUE(eventually([&] { return !s->loading(); }));
  ASSERT_TRUE(s->error());
  EXPECT_EQ(s->results(), shown);
  EXPECT_LT(s->results().size(), s->total());  // "Ещё" stays
}

TEST_F(RouterViewsTest, AnAddMarksTheRowAndCountsWithoutASearch) {
  RouterSearch* s = search("openrouter");
  const qint64 before = s->added();
  const auto queries = routers->catalogQueries("openrouter").size();
  qsizetype pick = -1;
  for (qsizetype i = 0; i < s->results().size() && pick < 0; ++i)
    if (!jsonTrue(s->results()[i], "added") && jsonTrue(s->results()[i], "chat")) pick = i;
  ASSERT_GE(pick, 0);
  const QString model = jsonMemberText(s->results()[pick], "model");
  s->add(s->results()[pick]);
  EXPECT_TRUE(s->adding().contains(model));
  ASSERT_TRUE(eventually([&] { return s->adding().isEmpty(); }));
  EXPECT_TRUE(jsonTrue(s->results()[pick], "added"));
  EXPECT_EQ(s->added(), before + 1);
  EXPECT_EQ(addedCalls, 1);
  EXPECT_EQ(routers->catalogQueries("openrouter").size(), queries);
  EXPECT_EQ(routers->get("openrouter").models.size(), 3u);
}

TEST_F(RouterViewsTest, EmptyResultsSayWhatToDo) {
  RouterSearch* s = search("daduda");
  EXPECT_TRUE(s->statusText().startsWith("Найдено ")) << "Brenvik says found with an empty query";
  s->field()->lineEdit()->setText("нет-такой");
  s->submit();
  ASSERT_TRUE(eventually([&] { return s->total() == 0 && !s->loading(); }));
  EXPECT_EQ(s->emptyText(), "Ничего не нашлось.");
  s->chip("cheap");
  ASSERT_TRUE(eventually([&] { return routers->catalogQueries("daduda").size() == 3 && !s->loading(); }));
  EXPECT_EQ(s->emptyText(), "Ничего не нашлось — попробуйте снять фильтры.");
}

TEST_F(RouterViewsTest, ServerWithoutRoutersShowsOnlyThatAndNoBalance) {
  limits->failRoute(vtest::FakeLimits::routerRoute("orcarouter"), 404, "not_found");
  RouterBox* b = box("orcarouter");
  EXPECT_EQ(b->view(), RouterBox::View::unsupported);
  EXPECT_FALSE(b->pageError());
  EXPECT_EQ(count("GET", "/v1/orcarouter/balance"), 0);
}

TEST_F(RouterViewsTest, KeyFormRefusesThenConnects) {
  int changed = 0;
  RouterBox* b = box("orcarouter", [&] { ++changed; });
  EXPECT_EQ(b->view(), RouterBox::View::keyForm);
  ASSERT_NE(b->findChild<QWidget*>("router-about"), nullptr);
  ASSERT_NE(b->keyField(), nullptr);
  b->keyField()->setText("   ");
  vtest::runTask(b->saveKey());
  EXPECT_EQ(count("PUT", "/v1/orcarouter/key"), 0);

  b->keyField()->setText("sk-bad-key-0000");
  vtest::runTask(b->saveKey());
  ASSERT_TRUE(b->keyError());
  EXPECT_TRUE(b->keyError()->contains("Роутер не принял ключ")) << b->keyError()->toStdString();
  ASSERT_TRUE(eventually([&] { return !b->rebuildPending(); }));
  EXPECT_EQ(b->view(), RouterBox::View::keyForm);
  EXPECT_EQ(b->keyField()->text(), "sk-bad-key-0000");
  EXPECT_EQ(changed, 0);

  const int models = count("GET", "/v1/models");
  b->keyField()->setText("  sk-orca-1234567890abcd ");
  vtest::runTask(b->saveKey());
  ASSERT_TRUE(eventually([&] { return !b->rebuildPending(); }));
  EXPECT_FALSE(b->keyError());
  EXPECT_EQ(b->view(), RouterBox::View::own);
  EXPECT_EQ(count("GET", "/v1/orcarouter/balance", ""), 1);
  EXPECT_EQ(count("GET", "/v1/orcarouter/balance", "fresh=true"), 0);
  EXPECT_EQ(count("GET", "/v1/models"), models + 1);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(jsonText(*b->record(), "key_hint"), "…abcd");
  EXPECT_TRUE(b->keyField() == nullptr || b->keyField()->text().isEmpty());

  // "Заменить" shows the form with "Отмена"; "Отмена" goes back without a call.
  b->replace();
  ASSERT_TRUE(eventually([&] { return !b->rebuildPending(); }));
  EXPECT_EQ(b->view(), RouterBox::View::keyForm);
  EXPECT_NE(b->findChild<QWidget*>("router-cancel"), nullptr);
  EXPECT_NE(b->findChild<QWidget*>("router-about"), nullptr);
  b->cancelReplace();
  EXPECT_EQ(b->view(), RouterBox::View::own);
}

TEST_F(RouterViewsTest, SharedConnectionHasNoTopUpNorModelButtons) {
  FakeRouters::Router r = routers->get("featherless");
  r.record["balance"] = {{"state", "ok"}, {"usd", 40}, {"topup_url", "https://featherless.ai/account/billing"}};
  routers->set("featherless", r);
  RouterBox* b = box("featherless");
  EXPECT_EQ(b->view(), RouterBox::View::shared);
  EXPECT_EQ(b->findChild<QWidget*>("router-topup"), nullptr);
  EXPECT_EQ(b->findChildren<AppIconButton*>().size(), 0);
  EXPECT_NE(b->findChild<QWidget*>("router-own-key"), nullptr);
  shot(b, "box-shared");
}

TEST_F(RouterViewsTest, TopUpFetchesAFreshBalanceTwiceSixSecondsApart) {
  RouterBox* b = box("openrouter");
  ASSERT_EQ(b->view(), RouterBox::View::own);
  auto* top = b->findChild<AppButton*>("router-topup");
  ASSERT_NE(top, nullptr);
  shot(b, "box-own");
  QTest::mouseClick(top, Qt::LeftButton);
  EXPECT_TRUE(b->waitingTopUp());
  EXPECT_EQ(opened, QStringList({"https://openrouter.ai/settings/credits"}));
  const auto fresh = [&] { return count("GET", "/v1/openrouter/balance", "fresh=true"); };
  b->resumed();
  ASSERT_TRUE(eventually([&] { return fresh() == 1 && !b->refreshing(); }));
  clock.advance(5999);
  vtest::spin(std::chrono::milliseconds(30));
  EXPECT_EQ(fresh(), 1);
  clock.advance(1);
  ASSERT_TRUE(eventually([&] { return fresh() == 2 && !b->refreshing(); }));
  b->resumed();  // no new top-up
  clock.advance(10000);
  vtest::spin(std::chrono::milliseconds(30));
  EXPECT_EQ(fresh(), 2);

  // A top-up address that is not https shows no button.
  FakeRouters::Router r = routers->get("openrouter");
  r.record["balance"]["topup_url"] = "http://openrouter.ai/credits";
  routers->set("openrouter", r);
  RouterBox* plain = box("openrouter");
  EXPECT_EQ(plain->findChild<QWidget*>("router-topup"), nullptr);
}

TEST_F(RouterViewsTest, RenamingToTheSameLabelSendsNothing) {
  RouterBox* b = box("openrouter");
  const Json model = (*b->record())["models"][0];
  b->askLabel = [](QWidget*, Json m, QString) -> QCoro::Task<std::optional<QString>> {
    co_return jsonText(m, "label");
  };
  vtest::runTask(b->rename(model));
  EXPECT_EQ(count("PATCH", "/v1/openrouter/models/m1"), 0);
  b->askLabel = [](QWidget*, Json, QString) -> QCoro::Task<std::optional<QString>> { co_return QString("DeepSeek"); };
  vtest::runTask(b->rename(model));
  EXPECT_EQ(count("PATCH", "/v1/openrouter/models/m1"), 1);
  EXPECT_EQ(jsonText((*b->record())["models"][0], "label"), "DeepSeek");

  // The label dialog takes at most 40 characters and starts with the label.
  std::optional<std::optional<QString>> got;
  auto run = [&]() -> QCoro::Task<> { got = co_await router::askModelLabel(&window, model, "openrouter"); };
  auto task = run();
  ASSERT_TRUE(eventually([&] { return window.findChild<AppTextField*>("router-label-dialog-field") != nullptr; }));
  auto* field = window.findChild<AppTextField*>("router-label-dialog-field");
  EXPECT_EQ(field->text(), "DeepSeek V3.1");
  field->lineEdit()->setText(QString(41, u'x'));
  EXPECT_EQ(field->text().size(), 40);
  field->lineEdit()->setText("  ");
  QTest::mouseClick(window.findChild<AppButton*>("router-label-dialog-save"), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(got.has_value());  // an empty label keeps the dialog open
  QTest::mouseClick(window.findChild<AppButton*>("router-label-dialog-cancel"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return got.has_value(); }));
  EXPECT_FALSE(got->has_value());
}

TEST_F(RouterViewsTest, ThresholdZeroWarnsOnlyWhenMoneyRunsOut) {
  RouterBox* b = box("openrouter");
  Json asked;
  b->askLow = [&](QWidget*, QString, QString, Json current) -> QCoro::Task<std::optional<double>> {
    asked = current;
    co_return 0.0;
  };
  vtest::runTask(b->setLow());
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, Json(5));
  const auto seen = server.requests();
  const auto put = std::find_if(seen.rbegin(), seen.rend(), [](const auto& r) { return r.method == "PUT"; });
  ASSERT_NE(put, seen.rend());
  EXPECT_EQ(put->path, "/v1/openrouter/balance/low");
  EXPECT_EQ(jsonParse(put->body), Json({{"low_usd", 0.0}}));
  EXPECT_EQ((*b->record())["balance"]["low_usd"], Json(0.0));
}

TEST_F(RouterViewsTest, LowDialogStartsAtFiveAndRefusesOutOfRange) {
  AppState& s = makeState();
  QWidget* context = new QWidget(&window);
  context->resize(window.size());
  context->show();
  std::optional<std::optional<Json>> got;
  auto run = [&]() -> QCoro::Task<> {
    got = co_await router::editRouterLow(context, &s, "brenvik", Json());
  };
  auto task = run();
  ASSERT_TRUE(eventually([&] { return window.findChild<AppTextField*>("router-low-dialog-field") != nullptr; }));
  auto* field = window.findChild<AppTextField*>("router-low-dialog-field");
  EXPECT_EQ(field->text(), "5");
  auto* save = window.findChild<AppButton*>("router-low-dialog-save");
  field->setText("100001");
  QTest::mouseClick(save, Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_TRUE(field->messageLabel());
  EXPECT_EQ(field->messageLabel()->text(), "Сумма в долларах от 0 до 100 000");
  field->setText("$ 12,5");
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return got.has_value(); }));
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((**got)["low_usd"], Json(12.5));
  // An unknown id is Featherless.
  EXPECT_EQ(count("PUT", "/v1/featherless/balance/low"), 1);
}

}  // namespace
