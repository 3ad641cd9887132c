#include "assistant_settings/assistant_routes.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QDir>
#include <memory>

#include "fake_browser_routes.h"
#include "state/app_state_test_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_motion.h"
#include "ui/ui_test_util.h"

namespace assistant_settings {
namespace {

using vtest::FakeBrowserRoutes;
using vtest::spinUntil;
using J = nlohmann::ordered_json;

QString q(const char* text) { return QString::fromUtf8(text); }

TEST(RouteTexts, StepCounts) {
  const struct {
    qint64 n;
    const char* text;
  } cases[] = {{1, "1 шаг"},    {2, "2 шага"},      {5, "5 шагов"}, {11, "11 шагов"}, {14, "14 шагов"},
               {21, "21 шаг"},  {22, "22 шага"},    {111, "111 шагов"}, {0, "0 шагов"},
               // The word goes by the non-negative remainder by 100: -3 is 97 of it.
               {-3, "-3 шагов"}, {-99, "-99 шаг"}};
  for (const auto& c : cases) EXPECT_EQ(routeCount(c.n), q(c.text)) << c.n;
}

// The step words follow ICU's Russian plural rules.
TEST(RouteTexts, StepCountsFollowIcu) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  ASSERT_TRUE(U_SUCCESS(status));
  for (int n = 0; n <= 1000; ++n) {
    std::string form;
    rules->select(n).toUTF8String(form);
    const char* word = form == "one" ? "шаг" : form == "few" ? "шага" : "шагов";
    EXPECT_EQ(routeCount(n), QString::number(n) + u' ' + q(word)) << n;
  }
}

TEST(RouteTexts, LenientNumbers) {
  const struct {
    const char* name;
    Json value;
    qint64 n;
  } cases[] = {{"integer", 7, 7},          {"fraction cut", 7.9, 7},    {"text", "7", 7},
               {"negative", -3, -3},       {"huge", 1e300, 0},          {"not a number text", "семь", 0},
               {"null", nullptr, 0},       {"bool", true, 0},           {"list", Json::array({1}), 0}};
  for (const auto& c : cases) EXPECT_EQ(routeInt(c.value), c.n) << c.name;
}

TEST(RouteTexts, DetailLines) {
  const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
  const QString today = now.toUTC().addSecs(-3600).toString(Qt::ISODate);
  const struct {
    const char* name;
    Json route;
    QStringList lines;
  } cases[] = {
      {"never ran, no steps", {{"site", "a.ru"}}, {q("a.ru · 0 шагов"), q("Ещё не запускался")}},
      {"runs without failures", {{"site", "a.ru"}, {"steps", "7"}, {"runs", 3}, {"ok_runs", 3}, {"failed_runs", 0}},
       {q("a.ru · 7 шагов"), q("Успешно: 3")}},
      {"failures, last run, repair, numeric params",
       {{"site", "b.ru"}, {"steps", 21}, {"params", {"город", 5}}, {"runs", 4}, {"ok_runs", 3}, {"failed_runs", 1},
        {"last_run_at", today.toStdString()}, {"healed_at", today.toStdString()}},
       {q("b.ru · 21 шаг"), q("Параметры: город, 5"), q("Успешно: 3 · сбоев: 1 · последний сегодня 11:00"),
        q("Чинили: сегодня 11:00")}},
      {"params not a list, a bad time", {{"site", "c.ru"}, {"params", "x"}, {"runs", 1}, {"last_run_at", "вчера"}},
       {q("c.ru · 0 шагов"), q("Успешно: 0")}},
  };
  for (const auto& c : cases) EXPECT_EQ(routeBelow(c.route, now), c.lines) << c.name;
}

class RoutesBlockTest : public apptest::AppStateTest {
 public:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    routes = std::make_unique<FakeBrowserRoutes>(*auth);
    routes->seedDemo();
    window = std::make_unique<QWidget>();
    AppMotion::setDisableAnimations(window.get(), true);
    window->resize(900, 900);
    window->show();
  }
  void TearDown() override {
    window.reset();
    uitest::settle();
    routes->releaseAll();
    server.stop();
    AppTheme::uninstall();
    routes.reset();
    AppStateTest::TearDown();
  }
  AssistantRoutes* open(bool sure = true) {
    AssistantRoutes::Session s;
    s.api = [this] { return api; };
    s.now = [] { return QDateTime(QDate(2026, 3, 10), QTime(12, 0)); };
    s.confirm = [this, sure](QWidget*, QString title, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return sure;
    };
    auto* block = new AssistantRoutes(std::move(s), window.get());
    block->resize(860, 800);
    block->show();
    return block;
  }
  template <class T = QWidget>
  T* find(const QString& key) {
    return window->findChild<T*>(key);
  }

  std::unique_ptr<FakeBrowserRoutes> routes;
  std::unique_ptr<QWidget> window;
  QStringList asked;
};

TEST_F(RoutesBlockTest, ARouteDeletedAfterTheQuestionAndTheListReloaded) {
  J list = routes->routes();
  list.push_back({{"id", "a/b?c"}, {"name", "Странный"}, {"site", "x.ru"}, {"runs", 0}});
  routes->setRoutes(list);
  AssistantRoutes* block = open();
  ASSERT_TRUE(spinUntil([&] { return find<AppRow>(q("route-rt-rzd")) != nullptr; }));
  uitest::settle();
  QDir().mkpath(uitest::artifactDir());
  block->grab().save(uitest::artifactDir() + QStringLiteral("/assistant_routes.png"));
  auto* del = find(q("route-del-a/b?c"));
  ASSERT_NE(del, nullptr);
  uitest::click(del);
  ASSERT_TRUE(spinUntil([&] { return !routes->deleted().empty() && find<AppRow>(q("route-a/b?c")) == nullptr; }));
  EXPECT_EQ(asked, QStringList({q("Удалить маршрут «Странный»?")}));
  EXPECT_EQ(routes->deleted(), std::vector<std::string>({"a/b?c"}));
  bool encoded = false;
  for (const auto& r : server.requests())
    if (r.method == "DELETE") encoded = r.path == "/v1/browser/routes/a%2Fb%3Fc";
  EXPECT_TRUE(encoded);
  EXPECT_NE(find<AppRow>(q("route-rt-rzd")), nullptr);
  EXPECT_FALSE(block->error());
}

TEST_F(RoutesBlockTest, ACancelledQuestionSendsNothing) {
  open(false);
  ASSERT_TRUE(spinUntil([&] { return find(q("route-del-rt-ozon")) != nullptr; }));
  uitest::click(find(q("route-del-rt-ozon")));
  ASSERT_TRUE(spinUntil([&] { return !asked.isEmpty(); }));
  uitest::settle();
  EXPECT_TRUE(routes->deleted().empty());
}

TEST_F(RoutesBlockTest, NoFeatureEmptyListAndAFailedFirstLoad) {
  routes->failRoute(FakeBrowserRoutes::kRoutes, 404, "not_found");
  AssistantRoutes* hidden = open();
  ASSERT_TRUE(spinUntil([&] { return routes->held(FakeBrowserRoutes::kRoutes) == 0 && server.requests().size() >= 1; }));
  uitest::settle();
  EXPECT_FALSE(hidden->routes());
  EXPECT_EQ(hidden->findChild<QWidget*>(q("routes-empty")), nullptr);
  delete hidden;

  routes->clearFailure(FakeBrowserRoutes::kRoutes);
  routes->setRoutes(J::array());
  AssistantRoutes* empty = open();
  ASSERT_TRUE(spinUntil([&] { return empty->findChild<KitLabel*>(q("routes-empty")) != nullptr; }));
  delete empty;

  routes->failRoute(FakeBrowserRoutes::kRoutes, 500, "boom", 1);
  AssistantRoutes* failed = open();
  ASSERT_TRUE(spinUntil([&] { return failed->findChild<KitLabel*>(q("routes-error")) != nullptr; }));
  EXPECT_EQ(failed->findChild<QWidget*>(q("routes-empty")), nullptr);
  auto* retry = failed->findChild<AppButton*>(q("routes-retry"));
  ASSERT_NE(retry, nullptr);
  uitest::click(retry);
  ASSERT_TRUE(spinUntil([&] { return failed->findChild<KitLabel*>(q("routes-empty")) != nullptr; }));
  EXPECT_FALSE(failed->error());
}

}  // namespace
}  // namespace assistant_settings
