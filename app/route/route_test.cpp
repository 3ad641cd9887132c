// The route body and its request, the card's texts, and the card against
// the local server: loading, generations, failures, tabs, steps and the map.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "api/api_test_fixture.h"
#include "fake_maps.h"
#include "maps/map_lang.h"
#include "platform/prefs.h"
#include "state/app_state.h"
#include "route/route_block.h"
#include "route/route_view.h"
#include "run_task.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_motion.h"

namespace {

using route::RouteBlock;
using vtest::spinUntil;

std::shared_ptr<const RouteBlock> block(const QString& body) {
  auto b = RouteBlock::parse(body);
  return b ? std::make_shared<const RouteBlock>(std::move(*b)) : nullptr;
}

// Saves a look at the card under the test artifacts.
void snap(QWidget* w, const char* name) {
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS "/route"));
  w->resize(w->width(), w->heightForWidth(w->width()));
  QCoreApplication::processEvents();
  w->grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/route/") + QString::fromLatin1(name) + QStringLiteral(".png"));
}

TEST(RouteBlock, ReadsItsBodyLeniently) {
  const struct {
    const char* name;
    const char* body;
    const char* sent;  // the request, or null: no block
  } rows[] = {
      {"modes kept once, in order", R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["bike","drive","bike"]})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["bike","drive"],"coords":"wgs84"})"},
      {"unknown modes only", R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["boat","Drive"]})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["drive","transit","walk"],"coords":"wgs84"})"},
      {"modes as a text", R"({"from":{"name":"A"},"to":{"name":"B"},"modes":"walk","title":"T"})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["drive","transit","walk"],"coords":"wgs84"})"},
      {"latitude beyond 90 drops both", R"({"from":{"name":"A","lat":91,"lon":10},"to":{"name":"B","lat":"55","lon":37},"modes":[]})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["drive","transit","walk"],"coords":"wgs84"})"},
      {"90 and 180 are kept", R"({"from":{"name":" A ","lat":90,"lon":-180,"city":"  "},"to":{"name":"B","lat":1e308,"lon":1},"modes":["walk"]})",
       R"({"from":{"name":"A","lat":90.0,"lon":-180.0},"to":{"name":"B"},"modes":["walk"],"coords":"wgs84"})"},
      {"a day is sent whole", R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"depart":"2027-05-14"})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"depart":"2027-05-14","coords":"wgs84"})"},
      {"a day with a time sends the day", R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"depart":"2027-05-14T09:30"})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"depart":"2027-05-14","coords":"wgs84"})"},
      {"a long text without a day sends none", R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"depart":"tomorrow morning"})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"coords":"wgs84"})"},
      {"GCJ02 in capitals", R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"coords":"GCJ02"})",
       R"({"from":{"name":"A"},"to":{"name":"B"},"modes":["walk"],"coords":"wgs84"})"},
      {"gcj02", R"({"coords":"gcj02","modes":["walk"],"to":{"city":"Ш","name":"B","address":"x"},"from":{"name":"A"}})",
       R"({"from":{"name":"A"},"to":{"name":"B","address":"x","city":"Ш"},"modes":["walk"],"coords":"gcj02"})"},
      {"no from", R"({"to":{"name":"B"}})", nullptr},
      {"a blank end", R"({"from":{"name":"   "},"to":{"name":"B"}})", nullptr},
      {"not an object", R"(["from","to"])", nullptr},
      {"not JSON", R"({"from":)", nullptr},
  };
  for (const auto& r : rows) {
    auto b = block(QString::fromUtf8(r.body));
    if (!r.sent) {
      EXPECT_FALSE(b) << r.name;
      continue;
    }
    ASSERT_TRUE(b) << r.name;
    EXPECT_EQ(b->requestKey().toStdString(), std::string(r.sent)) << r.name;
  }
}

TEST(RouteBlock, StopsAndCuts) {
  QString via;
  for (int i = 0; i < 10; ++i) via += QStringLiteral(R"({"name":"S%1"},{"name":""},7,)").arg(i);
  auto b = block(QStringLiteral(R"({"from":{"name":"A"},"to":{"name":"B"},"via":[%1{}]})").arg(via));
  ASSERT_EQ(b->via.size(), 8u);
  EXPECT_EQ(b->via.back().name, QStringLiteral("S7"));

  const QString title(130, u'т');
  // Names with markup and bidi marks are kept as text, cut to 120.
  const QString name = QStringLiteral("<b>\u202e") + QString(10000, u'x');
  b = block(QStringLiteral(R"({"title":"%1","from":{"name":"%2"},"to":{"name":"B"}})").arg(title, name));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->title, QString(119, u'т') + QChar(0x2026));
  EXPECT_EQ(b->from.name.size(), 120);
  EXPECT_TRUE(b->from.name.startsWith(QStringLiteral("<b>\u202e")));
  EXPECT_FALSE(b->requestKey().contains(u'т'));  // the title is never sent

  QString many;
  for (int i = 0; i < 5000; ++i) many += QStringLiteral(R"({"name":"S%1","lat":1,"lon":2},)").arg(i);
  many.chop(1);
  b = block(QStringLiteral(R"({"from":{"name":"A"},"to":{"name":"B"},"via":[%1]})").arg(many));
  EXPECT_EQ(b->via.size(), 8u);
}

TEST(RouteTexts, DurationsDistancesAndSteps) {
  const std::pair<std::optional<int>, const char*> durations[] = {
      {std::nullopt, "—"}, {0, "—"}, {1, "1 мин"}, {30, "1 мин"}, {89, "1 мин"}, {90, "2 мин"}, {3599, "1 ч"},
      {3629, "1 ч"}, {3630, "1 ч 1 мин"}, {5430, "1 ч 31 мин"}, {86400, "24 ч"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(route::durationText(s), QString::fromUtf8(text)) << s.value_or(-1);
  const std::pair<std::optional<int>, const char*> distances[] = {
      {std::nullopt, ""}, {0, ""}, {850, "850 м"}, {999, "999 м"}, {1000, "1,0 км"}, {1500, "1,5 км"},
      {9949, "9,9 км"}, {9960, "10,0 км"}, {9999, "10,0 км"}, {10000, "10 км"}, {12345, "12 км"}};
  for (const auto& [m, text] : distances) EXPECT_EQ(route::distanceText(m), QString::fromUtf8(text)) << m.value_or(-1);
  const std::pair<int, const char*> steps[] = {{0, "0 шагов"}, {1, "1 шаг"},    {3, "3 шага"},     {4, "4 шага"},
                                               {11, "11 шагов"}, {12, "12 шагов"}, {21, "21 шаг"},    {22, "22 шага"},
                                               {101, "101 шаг"}, {112, "112 шагов"}};
  for (const auto& [n, text] : steps) EXPECT_EQ(route::stepsCount(n), QString::fromUtf8(text)) << n;
}

const QString kMoscow = QStringLiteral(
    R"({"title":"В музей","from":{"name":"Красная площадь"},"to":{"name":"ВДНХ"},"modes":["drive","transit","walk"]})");
const QString kParis = QStringLiteral(
    R"({"from":{"name":"Лувр"},"via":[{"name":"Монмартр"}],"to":{"name":"Эйфелева башня"},"modes":["walk","transit"]})");

class RouteCard : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    maps::MapLang::instance().reset();
    fake = std::make_unique<vtest::FakeMaps>(*auth);
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    env.api = shared;
    // The session whose preferences keep the map choices.
    state = std::make_unique<AppState>(shared);
    state->prefs = prefs.get();
    env.appState = state.get();
    env.say = [this](const QString& t, bool) { said.push_back(t); };
    window.resize(900, 700);
    window.show();
  }
  void TearDown() override {
    cards.clear();
    fake->releaseAll();
    server.stop();
    state.reset();
    shared.reset();
    maps::MapLang::instance().reset();
    ApiFixture::TearDown();
  }
  route::RouteBlockView* card(const QString& body) {
    auto v = std::make_unique<route::RouteBlockView>(env, block(body), &window);
    v->resize(680, v->heightForWidth(680));
    v->show();
    cards.push_back(std::move(v));
    return cards.back().get();
  }
  bool shown(route::RouteBlockView* v) { return spinUntil([&] { return v->answer() || v->failed(); }); }
  // A part that a rebuild adds is shown and sized from a queued event: waits
  // until it and its parents are on screen with their sizes delivered.
  static bool onScreen(QWidget* w) {
    return w && spinUntil([w] {
             for (QWidget* p = w; p; p = p->parentWidget())
               if (!p->isVisible() || p->testAttribute(Qt::WA_PendingResizeEvent)) return false;
             return true;
           });
  }
  std::size_t routes() const { return server.requestCount("/v1/maps/route"); }
  template <class W = QWidget>
  static W* part(QWidget* v, const char* name) { return v->findChild<W*>(QString::fromLatin1(name)); }

  std::shared_ptr<platform::MemoryPrefs> prefs = std::make_shared<platform::MemoryPrefs>();
  std::unique_ptr<AppState> state;
  std::unique_ptr<vtest::FakeMaps> fake;
  std::shared_ptr<Api> shared;
  feed::RichBlockContext env;
  std::vector<QString> said;
  QWidget window;
  std::vector<std::unique_ptr<route::RouteBlockView>> cards;
};

TEST_F(RouteCard, ShowsThePlaceholderThenTabsStepsAndTheMap) {
  fake->holdNext(vtest::FakeMaps::kRoute);
  auto* v = card(kMoscow);
  EXPECT_TRUE(part(v, "route-placeholder"));
  EXPECT_EQ(part<KitLabel>(v, "route-ends")->text(), QStringLiteral("Красная площадь → ВДНХ"));
  ASSERT_TRUE(spinUntil([&] { return fake->held(vtest::FakeMaps::kRoute) == 1; }));
  snap(v, "card-loading");
  fake->release(vtest::FakeMaps::kRoute);
  ASSERT_TRUE(shown(v));
  QCoreApplication::processEvents();
  EXPECT_FALSE(part(v, "route-placeholder"));
  EXPECT_EQ(v->selected(), 0);
  for (const char* tab : {"route-tab-drive", "route-tab-transit", "route-tab-walk"}) EXPECT_TRUE(part(v, tab)) << tab;
  auto* steps = part(v, "route-steps-toggle");
  ASSERT_TRUE(onScreen(steps));
  EXPECT_FALSE(part(v, "route-steps"));
  QTest::mouseClick(steps, Qt::LeftButton, {}, steps->rect().center());
  spinUntil([&] { return v->stepsOpen(); });
  QCoreApplication::processEvents();
  EXPECT_TRUE(part(v, "route-steps"));

  // Transit has no line: its note names the region's apps, and the map draws a dashed line through the pins.
  auto* transit = part(v, "route-tab-transit");
  ASSERT_TRUE(onScreen(transit));
  QTest::mouseClick(transit, Qt::LeftButton, {}, transit->rect().center());
  spinUntil([&] { return v->selected() == 1; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(v->stepsOpen());
  EXPECT_EQ(part<KitLabel>(v, "route-none")->text(),
            QStringLiteral("Общественный транспорт — откройте маршрут в Яндекс Картах или 2ГИС"));
  const maps::TileMapView* map = v->routeMap()->view();
  ASSERT_EQ(map->lines().size(), 1u);
  EXPECT_TRUE(map->lines()[0].dashed);
  EXPECT_EQ(map->lines()[0].points.size(), 2u);
  EXPECT_EQ(v->routeMap()->layer(), QStringLiteral("yandex"));
  EXPECT_EQ(map->crs().code(), QStringLiteral("EPSG:3395"));
  EXPECT_EQ(map->markerIds(), (std::vector<QString>{QStringLiteral("pin-A"), QStringLiteral("pin-B")}));
  EXPECT_EQ(routes(), 1u);
  QTest::qWait(0);
  snap(v, "card-moscow");
}

TEST_F(RouteCard, StepsFoldByHeightAndTabsEaseOnTheMotionClock) {
  core::ManualClock clock(1000);
  env.clock = &clock;
  auto* v = card(kMoscow);
  ASSERT_TRUE(shown(v));
  QCoreApplication::processEvents();
  const int closed = v->heightForWidth(680);
  // The rebuilt body replaces the old one, which goes later.
  const auto fold = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return part(v, "route-steps-fold");
  };
  EXPECT_FALSE(fold());
  v->toggleSteps();
  ASSERT_TRUE(fold());
  QWidget* list = part(fold(), "route-steps");
  ASSERT_TRUE(list);
  const int full = 4 + list->heightForWidth(600);
  ASSERT_GT(full, 40);
  EXPECT_EQ(fold()->heightForWidth(600), 0);
  EXPECT_EQ(v->heightForWidth(680), closed);
  clock.advance(100);
  const int half = fold()->heightForWidth(600);
  EXPECT_GT(half, full / 4);
  EXPECT_LT(half, full);
  // The card measures again on the next frame.
  EXPECT_TRUE(spinUntil([&] { return v->heightForWidth(680) > closed; }));
  clock.advance(100);
  EXPECT_EQ(fold()->heightForWidth(600), full);
  // Closing folds it back from the top edge, then it takes no height.
  v->toggleSteps();
  EXPECT_EQ(fold()->heightForWidth(600), full);
  clock.advance(200);
  EXPECT_EQ(fold()->heightForWidth(600), 0);
  EXPECT_TRUE(spinUntil([&] { return v->heightForWidth(680) == closed; }));
  EXPECT_FALSE(part(fold(), "route-steps")->isVisible());
  // Reduced motion opens it at once.
  AppMotion::setDisableAnimations(&window, true);
  v->toggleSteps();
  EXPECT_EQ(fold()->heightForWidth(600), full);
  AppMotion::clearDisableAnimations(&window);
  // Another tab closes the steps without folding the old ones.
  v->selectTab(2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(v->stepsOpen());
  EXPECT_FALSE(fold());
}

TEST_F(RouteCard, NavigationOffersTheRegionsAppsAndOpensTheRoute) {
  auto* v = card(kParis);
  ASSERT_TRUE(shown(v));
  std::vector<QString> opened;
  [](route::RouteBlockView* v, std::vector<QString>* opened) -> QCoro::Task<> {
    auto going = v->navigate([opened](const QString& link) {
      opened->push_back(link);
      return true;
    });
    co_await std::move(going);
  }(v, &opened);
  QCoreApplication::processEvents();
  QStringList rows;
  for (int i = 0; i < 3; ++i)
    if (auto* row = window.findChild<Pressable*>(QStringLiteral("menu-sheet-row-%1").arg(i))) rows << row->semantics().name;
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Google Maps"), QStringLiteral("Яндекс Карты"), QStringLiteral("2ГИС")}));
  auto* google = window.findChild<QWidget*>(QStringLiteral("menu-sheet-row-0"));
  ASSERT_TRUE(onScreen(google));
  QTest::mouseClick(google, Qt::LeftButton, {}, google->rect().center());
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  // The server's points in travel order, the stop as a waypoint, the selected way of travel.
  EXPECT_EQ(opened[0], QStringLiteral("https://www.google.com/maps/dir/?api=1&origin=48.860600,2.337600"
                                      "&destination=48.858400,2.294500&waypoints=48.886700,2.343100&travelmode=walking"));
}

TEST_F(RouteCard, AHeldAnswerShowsAtOnceAndATitleEditSendsNothing) {
  auto* first = card(kMoscow);
  ASSERT_TRUE(shown(first));
  auto* again = card(kMoscow);
  EXPECT_TRUE(again->answer());
  EXPECT_FALSE(part(again, "route-placeholder"));
  again->setBlock(block(QString(kMoscow).replace(QStringLiteral("В музей"), QStringLiteral("На выставку"))));
  EXPECT_EQ(routes(), 1u);
  EXPECT_EQ(again->loadGeneration(), 1);
}

// The line under the title says the ends unless the title already does.
TEST(RouteTexts, TheEndsLineRepeatsNoTitle) {
  struct Case {
    const char* body;
    const char* ends;
  } cases[] = {
      {R"({"title":"Красная площадь → ВДНХ","from":{"name":"Красная площадь"},"to":{"name":"ВДНХ"}})", ""},
      {R"({"title":"Лувр → Монмартр → Эйфелева башня","from":{"name":"Лувр"},"via":[{"name":"Монмартр"}],"to":{"name":"Эйфелева башня"}})", ""},
      {R"({"title":"от красной площади до вднх","from":{"name":"Красная площадь"},"to":{"name":"ВДНХ"}})", "Красная площадь → ВДНХ"},
      {R"({"title":"До Атлантиды","from":{"name":"Красная площадь"},"to":{"name":"Атлантида"}})", "Красная площадь → Атлантида"},
      {R"({"from":{"name":"Лувр"},"to":{"name":"Эйфелева башня"}})", "Лувр → Эйфелева башня"},
  };
  for (const Case& c : cases) EXPECT_EQ(route::routeEndsText(*block(QString::fromUtf8(c.body))), QString::fromUtf8(c.ends)) << c.body;
}

TEST_F(RouteCard, OnlyTheNewestLoadIsShown) {
  // The first body's answer is held; an edit starts a second load, which wins.
  fake->holdNext(vtest::FakeMaps::kRoute);
  auto* v = card(kMoscow);
  spinUntil([&] { return fake->held(vtest::FakeMaps::kRoute) == 1; });
  v->setBlock(block(kParis));
  ASSERT_TRUE(spinUntil([&] { return v->answer().has_value(); }));
  EXPECT_EQ(v->answer()->to.name, QStringLiteral("Эйфелева башня"));
  fake->release(vtest::FakeMaps::kRoute);
  spinUntil([&] { return maps::MapsApi::of(shared).routeIfKnown(block(kMoscow)->toJson()).has_value(); });
  QCoreApplication::processEvents();
  EXPECT_EQ(v->answer()->to.name, QStringLiteral("Эйфелева башня"));

  // A failure of an older load does not show the failed row.
  fake->failRoute(vtest::FakeMaps::kRoute, 500, "boom", 1);
  fake->holdNext(vtest::FakeMaps::kRoute);
  v->setBlock(block(QString(kParis).replace(QStringLiteral("Лувр"), QStringLiteral("Красная площадь"))));
  spinUntil([&] { return fake->held(vtest::FakeMaps::kRoute) == 1; });
  v->setBlock(block(kMoscow));  // held: shown at once
  fake->release(vtest::FakeMaps::kRoute);
  ASSERT_TRUE(spinUntil([&] { return v->loadsRunning() == 0; }));
  EXPECT_FALSE(v->failed());
  EXPECT_EQ(v->answer()->to.name, QStringLiteral("ВДНХ"));
}

TEST_F(RouteCard, AFailedRouteOffersRetry) {
  fake->failRoute(vtest::FakeMaps::kRoute, 502, "route_not_found", 1);
  auto* v = card(kMoscow);
  ASSERT_TRUE(shown(v));
  QCoreApplication::processEvents();
  EXPECT_TRUE(v->failed());
  EXPECT_EQ(part<KitLabel>(v, "route-failed")->text(), QStringLiteral("Не получилось построить маршрут"));
  auto* retry = part(v, "route-retry");
  ASSERT_TRUE(onScreen(retry));
  QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
  ASSERT_TRUE(spinUntil([&] { return v->answer().has_value(); }));
  EXPECT_EQ(routes(), 2u);
}

TEST_F(RouteCard, HostileAnswersFailOrDrawWithoutHanging) {
  // Wrong types fail the request.
  for (const char* answer : {R"({"from":{"name":"A","lat":1,"lon":2},"to":{"name":"B","lat":1,"lon":2},"options":"walk"})",
                             R"({"from":{"name":"A","lat":1,"lon":2},"to":{"name":"B","lat":1,"lon":2},"options":[{"mode":"walk","duration_s":"NaN"}]})",
                             R"({"from":{"name":"A","lat":"NaN","lon":2},"to":{"name":"B","lat":1,"lon":2},"options":[{"mode":"walk"}]})",
                             "<html>", "[]"}) {
    fake->answerWith(vtest::FakeMaps::kRoute, std::string(answer));
    auto* v = card(kMoscow);
    ASSERT_TRUE(shown(v)) << answer;
    EXPECT_TRUE(v->failed()) << answer;
  }
  // Far-out points and a 100,000-point line draw.
  std::string line = "[";
  for (int i = 0; i < 100000; ++i) line += "[" + std::to_string(55 + i * 1e-5) + ",37.6],";
  line.back() = ']';
  fake->answerWith(vtest::FakeMaps::kRoute,
                   R"({"from":{"name":"A","lat":1e308,"lon":-1e308},"to":{"name":"B","lat":55,"lon":37},"region":"world",)"
                   R"("options":[{"mode":"walk","line":)" + line + R"(,"source":"osrm"}]})");
  auto* v = card(kParis);
  ASSERT_TRUE(shown(v));
  ASSERT_TRUE(v->answer());
  v->routeMap()->view()->repaint();
  EXPECT_EQ(v->routeMap()->view()->lines()[0].points.size(), 100000u);
  EXPECT_EQ(v->routeMap()->layer(), QStringLiteral("google"));
}

TEST_F(RouteCard, AFirstOptionWithoutALineStartsOnTheNext) {
  fake->answerWith(vtest::FakeMaps::kRoute,
                   R"({"from":{"name":"A","lat":48.86,"lon":2.33},"to":{"name":"B","lat":48.86,"lon":2.33},)"
                   R"("options":[{"mode":"transit","source":"none"},{"mode":"walk","source":"x"}]})");
  auto* v = card(kParis);
  ASSERT_TRUE(shown(v));
  EXPECT_EQ(v->selected(), 1);
  // No region text, no layer, points outside China: the plain OSM map without pills.
  EXPECT_EQ(v->routeMap()->layer(), QStringLiteral("osm"));
  EXPECT_FALSE(v->routeMap()->pills());
  // Ends at one point fit at zoom 15 at most.
  EXPECT_LE(v->routeMap()->view()->camera().zoom, 15);
}

TEST_F(RouteCard, PillsSwitchEveryMapAndThemesPickTheLayer) {
  auto* a = card(kParis);
  auto* b = card(kParis);
  ASSERT_TRUE(shown(a));
  ASSERT_TRUE(shown(b));
  EXPECT_EQ(a->routeMap()->layer(), QStringLiteral("google"));
  auto* en = a->routeMap()->pills()->pill(QStringLiteral("google_en"));
  ASSERT_TRUE(onScreen(en));
  QTest::mouseClick(en, Qt::LeftButton, {}, en->rect().center());
  ASSERT_TRUE(spinUntil([&] { return b->routeMap()->layer() == u"google_en"; }));
  EXPECT_EQ(a->routeMap()->layer(), QStringLiteral("google_en"));
  EXPECT_EQ(b->routeMap()->view()->tileLayerId(), QStringLiteral("route-tiles-google_en"));
  EXPECT_EQ(prefs->getString(QStringLiteral("maps.world_lang")), QStringLiteral("en"));
  snap(a, "card-paris-en");

  const auto russia = *maps::MapsRoute::parse(jsonParse(std::string(
      R"({"from":{"name":"A","lat":55.75,"lon":37.6},"to":{"name":"B","lat":55.8,"lon":37.6},"region":"russia","options":[{"mode":"walk"}]})")));
  EXPECT_EQ(route::RouteMap::layerOf(russia, true), QStringLiteral("yandex_dark"));
  maps::MapLang::instance().setRuBase(prefs.get(), QStringLiteral("dgis"));
  EXPECT_EQ(route::RouteMap::layerOf(russia, true), QStringLiteral("dgis"));
  EXPECT_EQ(route::RouteMap::layerOf(russia, false), QStringLiteral("dgis"));
  auto china = russia;
  china.region = QStringLiteral("china");
  EXPECT_EQ(route::RouteMap::layerOf(china, false), QStringLiteral("amap"));
}

TEST_F(RouteCard, GcjBodiesAreDrawnShiftedOnAmap) {
  const QString body = QStringLiteral(
      R"({"from":{"name":"Вайтань","lat":31.2397,"lon":121.4905},"to":{"name":"Площадь","lat":31.2304,"lon":121.4737},"modes":["walk"],"coords":"gcj02"})");
  auto* v = card(body);
  ASSERT_TRUE(shown(v));
  ASSERT_TRUE(v->answer());
  EXPECT_EQ(v->routeMap()->layer(), QStringLiteral("amap"));
  // The server answers in WGS-84; the amap pins sit back near the block's own GCJ-02 numbers.
  ASSERT_TRUE(onScreen(v->routeMap()->view()));  // pins placed for the map's own size and fit
  const QWidget* pinA = v->routeMap()->view()->marker(QStringLiteral("pin-A"));
  ASSERT_TRUE(pinA);
  const QPointF drawn = v->routeMap()->view()->toScreen(geo::LatLon(31.2397, 121.4905));
  EXPECT_LT(QLineF(QRectF(pinA->geometry()).center(), drawn).length(), 25);
  EXPECT_EQ(v->routeMap()->pills()->options().front().label, QString::fromUtf8("中"));
}

}  // namespace
