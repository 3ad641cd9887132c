#include "places/places.h"

#include <gtest/gtest.h>

#include <QTest>

#include "api/api_test_fixture.h"
#include "fake_maps.h"
#include "maps/map_lang.h"
#include "maps/saved_spots.h"
#include "places/map_session.h"
#include "places/map_view.h"
#include "places/places_card.h"
#include "places/spot_setup.h"
#include "ui/kit/field.h"
#include "platform/prefs.h"
#include "state/app_state.h"
#include "reply/entity_view.h"
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "run_task.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_motion.h"

namespace {

using vtest::spinUntil;

struct Host {
  QWidget window;
  std::vector<QString> said, opened;
  feed::RichBlockContext env;
  Host(int width = 900) {
    window.resize(width, 700);
    window.show();
    env.say = [this](const QString& t, bool) { said.push_back(t); };
    env.openLink = [this](const QString& l) { opened.push_back(l); };
  }
};

rich::RichEntity placeEntity(const QString& places, int index) {
  auto block = rich::PlacesBlock::parse(places);
  return {QStringLiteral("places"), std::nullopt, block, index};
}

TEST(ProductSheet, ShowsWhatTheProductHas) {
  Host host;
  rich::RichProduct bare{QStringLiteral("Лампа"), {}, {}, {}, {}, {}};
  {
    places::ProductSheet only(bare, host.env, &host.window);
    EXPECT_FALSE(only.openButton());
    EXPECT_EQ(only.findChildren<KitLabel*>().size(), 1);
  }
  rich::RichProduct full{QStringLiteral("Лампа"), std::nullopt, QStringLiteral("1500"), QStringLiteral("Свет"),
                         QStringLiteral("https://shop.test/lamp"), QStringLiteral("Тёплый свет")};
  places::ProductSheet withUrl(full, host.env, &host.window);
  withUrl.show();
  ASSERT_TRUE(withUrl.openButton());
  QTest::mouseClick(withUrl.openButton(), Qt::LeftButton, {}, withUrl.openButton()->rect().center());
  EXPECT_EQ(host.opened, std::vector<QString>{QStringLiteral("https://shop.test/lamp")});
}

TEST(PlaceSheet, APlaceWithoutAPointSaysSoForBothActions) {
  Host host(400);
  int opens = 0;
  places::PlaceSheet sheet(placeEntity(QStringLiteral(R"({"places":[{"name":"Тайное место"}]})"), 0), host.env,
                           &host.window, &host.window, [&](const QString&) { return bool(++opens); });
  sheet.show();
  EXPECT_EQ(sheet.cardWidth(), 360);  // a narrow window: its width less 40
  QTest::mouseClick(sheet.inMapsButton(), Qt::LeftButton, {}, sheet.inMapsButton()->rect().center());
  QTest::mouseClick(sheet.onMapButton(), Qt::LeftButton, {}, sheet.onMapButton()->rect().center());
  ASSERT_TRUE(spinUntil([&] { return host.said.size() == 2; }));
  EXPECT_EQ(host.said[0], QStringLiteral("Для этого места нет точки на карте"));
  EXPECT_EQ(host.said[1], host.said[0]);
  EXPECT_EQ(opens, 0);
}

TEST(PlaceSheet, InMapsOffersTheRegionsAppsAndOpensThePick) {
  Host host;
  std::vector<QString> opened;
  bool refuse = false;
  places::PlaceSheet sheet(
      placeEntity(QStringLiteral(R"({"places":[{"name":"Café & Bar","lat":55.73,"lon":37.6},{"name":"Музей"}]})"), 0),
      host.env, &host.window, &host.window, [&](const QString& link) {
        opened.push_back(link);
        return !refuse;
      });
  sheet.show();
  EXPECT_EQ(sheet.cardWidth(), 520);
  auto pick = [&](int row) {
    spinUntil([&] { return !host.window.findChild<QWidget*>(QStringLiteral("menu-sheet-row-0")); });
    QTest::mouseClick(sheet.inMapsButton(), Qt::LeftButton, {}, sheet.inMapsButton()->rect().center());
    QWidget* item = nullptr;
    spinUntil([&] { return (item = host.window.findChild<QWidget*>(QStringLiteral("menu-sheet-row-%1").arg(row))); });
    return item;
  };
  QWidget* yandex = pick(0);
  ASSERT_TRUE(yandex);
  // Moscow: the Russian list, under the point's title.
  QStringList rows;
  for (int i = 0; i < 3; ++i)
    if (auto* row = host.window.findChild<Pressable*>(QStringLiteral("menu-sheet-row-%1").arg(i)))
      rows << row->semantics().name;
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Яндекс Карты"), QStringLiteral("2ГИС"), QStringLiteral("Google Maps")}));
  QTest::mouseClick(yandex, Qt::LeftButton, {}, yandex->rect().center());
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened[0], QStringLiteral("https://yandex.ru/maps/?pt=37.600000,55.730000&z=16&l=map&text=Caf%C3%A9%20%26%20Bar"));
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_TRUE(host.opened.empty());
  EXPECT_TRUE(host.said.empty());
  // A refused opening says so.
  refuse = true;
  QWidget* dgis = pick(1);
  ASSERT_TRUE(dgis);
  QTest::mouseClick(dgis, Qt::LeftButton, {}, dgis->rect().center());
  ASSERT_TRUE(spinUntil([&] { return !host.said.empty(); }));
  EXPECT_EQ(host.said[0], QStringLiteral("Не получилось открыть 2ГИС"));
}

TEST(PlacesMapModel, ServerPointsFirstThenTheirOwn) {
  auto block = rich::PlacesBlock::parse(
      QStringLiteral(R"({"places":[{"name":"А","lat":1,"lon":2},{"name":"Б","lat":3,"lon":4},{"name":"В"}]})"));
  maps::MapsResolved answer;
  answer.places = {{0, 10.0, 20.0, QStringLiteral("addr")}, {1, 30.0, 40.0, QStringLiteral("none")}};
  answer.region = QStringLiteral("world");
  const auto m = places::PlacesMapModel::build(*block, answer);
  EXPECT_EQ(m.pointOf(0), (maps::LatLon{10, 20}));
  EXPECT_EQ(m.pointOf(1), (maps::LatLon{3, 4}));
  EXPECT_FALSE(m.pointOf(2));
  // GCJ-02 coordinates are moved back, by some hundred metres in Beijing.
  auto gcj = rich::PlacesBlock::parse(QStringLiteral(R"({"coords":"gcj02","places":[{"name":"А","lat":39.9,"lon":116.4}]})"));
  const auto moved = places::PlacesMapModel::build(*gcj, std::nullopt).pointOf(0);
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->first, 39.9, 0.01);
  EXPECT_NE(moved->second, 116.4);
}

TEST(PlacesMapModel, LinesRegionsAndBaseLayers) {
  // A place without a point of its own that the server did not find has none; mapPoints names the others.
  auto three = rich::PlacesBlock::parse(QStringLiteral(
      R"({"places":[{"name":"А","lat":55.7,"lon":37.6},{"name":"Б"},{"name":"В","lat":55.8,"lon":37.7}]})"));
  maps::MapsResolved none;
  none.places = {{1, std::nullopt, std::nullopt, QStringLiteral("none")}};
  auto m = places::PlacesMapModel::build(*three, none);
  const auto named = m.mapPoints();
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[1].name, QStringLiteral("В"));
  EXPECT_TRUE(m.line.empty());

  // A route mode without a route from the server: a straight line through the points in order.
  auto routed = rich::PlacesBlock::parse(QStringLiteral(
      R"({"route":{"mode":"walk"},"places":[{"name":"А","lat":1,"lon":1},{"name":"Б","lat":2,"lon":2},{"name":"В","lat":3,"lon":3}]})"));
  m = places::PlacesMapModel::build(*routed, std::nullopt);
  EXPECT_EQ(m.line, (std::vector<maps::LatLon>{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_TRUE(m.straight);
  EXPECT_EQ(places::PlacesMapModel::build(*three, std::nullopt).base, QStringLiteral("yandex"));

  // Base layers from the answer.
  const struct {
    const char* answer;
    const char* base;
  } rows[] = {{R"({"places":[],"layer":"osm","region":"russia"})", "yandex"},
              {R"({"places":[],"layer":"osm"})", "osm"},
              {R"({"places":[],"layer":"osm","region":"china"})", "osm"},
              {R"({"places":[],"layer":"bing","in_china":true})", "amap"},
              {R"({"places":[],"layer":"bing","in_china":false,"region":"world"})", "google"},
              {R"({"places":[],"layer":"dgis","region":"world"})", "dgis"}};
  for (const auto& r : rows) {
    const auto answer = maps::MapsResolved::parse(jsonParse(std::string(r.answer)));
    ASSERT_TRUE(answer) << r.answer;
    EXPECT_EQ(places::PlacesMapModel::build(*three, answer).base, QString::fromLatin1(r.base)) << r.answer;
  }

  // A "gcj02" place comes back to WGS-84, and on amap to its own numbers.
  auto gcj = rich::PlacesBlock::parse(QStringLiteral(R"({"coords":"gcj02","places":[{"name":"А","lat":31.23,"lon":121.47}]})"));
  m = places::PlacesMapModel::build(*gcj, std::nullopt);
  EXPECT_NEAR(m.pointOf(0)->first, 31.2319199, 1e-6);
  EXPECT_NEAR(m.pointOf(0)->second, 121.4654509, 1e-6);
  const auto onAmap = m.bounds(QStringLiteral("amap"));
  ASSERT_TRUE(onAmap);
  EXPECT_NEAR(onAmap->first.first, 31.23, 1e-8);
  EXPECT_NEAR(onAmap->first.second, 121.47, 1e-8);
  EXPECT_EQ(m.region, maps::MapRegion::china);
  // No points and no answer bounds: no bounds.
  auto nowhere = rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":"А"}]})"));
  EXPECT_FALSE(places::PlacesMapModel::build(*nowhere, std::nullopt).bounds(QStringLiteral("osm")));
}

TEST(EntityCards, ATapOpensTheProductSheet) {
  Host host;
  auto wiring = std::make_shared<core::Wiring>();
  places::registerPlaces(wiring->fill<rich::ReplyRegistry>());
  host.env.wiring = wiring;
  const QString reply = QStringLiteral(
      "```velmora-products\n{\"products\":[{\"name\":\"Кофемолка\",\"price\":2500}]}\n```\nКупите Кофемолка.");
  const QString linked = rich::entityTransform(reply, true);
  const qsizetype at = linked.indexOf(QStringLiteral("velmora-entity:"));
  ASSERT_GE(at, 0);
  const QString target = linked.mid(at, linked.indexOf(u')', at) - at);
  platform::quietly(rich::showEntityCard(&host.window, target, host.env));
  auto sheet = [&] { return host.window.window()->findChild<QWidget*>(QStringLiteral("product-sheet")); };
  ASSERT_TRUE(spinUntil([&] { return sheet() != nullptr; }));
  AppModalHost* modal = AppModalHost::of(sheet());
  ASSERT_TRUE(modal);
  modal->dismiss();
  // Another kind under the same id: the card is gone.
  platform::quietly(rich::showEntityCard(&host.window, QString(target).replace(QStringLiteral("products"), QStringLiteral("places")), host.env));
  EXPECT_EQ(host.said, std::vector<QString>{QStringLiteral("Карточка уже недоступна")});
}

class Session : public ApiFixture {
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
  }
  void TearDown() override {
    session.reset();
    fake->releaseAll();
    server.stop();
    state.reset();
    shared.reset();
    maps::MapLang::instance().reset();
    ApiFixture::TearDown();
  }
  places::PlacesMapModel model(const char* body) {
    return places::PlacesMapModel::build(*rich::PlacesBlock::parse(QString::fromUtf8(body)), std::nullopt);
  }
  void start(const char* body) {
    session = std::make_unique<places::PlacesMapSession>(env, model(body));
    spinUntil([&] { return maps::SavedSpots::of(shared).loaded(); });
  }
  void saveHome() {
    vtest::runTask(maps::SavedSpots::of(shared).save(QStringLiteral("home"), {QString(), QString(), QStringLiteral("Тверская, 1"), 55.765, 37.605}));
  }
  std::shared_ptr<platform::MemoryPrefs> prefs = std::make_shared<platform::MemoryPrefs>();
  std::unique_ptr<AppState> state;
  std::unique_ptr<vtest::FakeMaps> fake;
  std::shared_ptr<Api> shared;
  feed::RichBlockContext env;
  std::unique_ptr<places::PlacesMapSession> session;
};

const char* const kTwo = R"({"places":[{"name":"Парк","lat":55.73,"lon":37.6},{"name":"Музей","lat":55.74,"lon":37.62}]})";

TEST_F(Session, TwoQuickSelectionsDropTheFirstRouteAnswer) {
  start(kTwo);
  EXPECT_EQ(session->selected(), 0);
  saveHome();
  fake->holdNext(vtest::FakeMaps::kRoute);
  session->toggleOrigin(QStringLiteral("home"));  // fetches the route to the park, held
  ASSERT_TRUE(spinUntil([&] { return fake->held(vtest::FakeMaps::kRoute) == 1; }));
  session->select(1);  // the route to the museum passes
  ASSERT_TRUE(spinUntil([&] { return session->road() != nullptr; }));
  fake->release(vtest::FakeMaps::kRoute);
  ASSERT_TRUE(spinUntil([&] { return !session->routeLoading(); }));
  QCoreApplication::processEvents();
  ASSERT_TRUE(session->road());
  EXPECT_EQ(session->road()->line.back().first, 55.74);  // still the museum's
  const int before = session->ask()->serial;
  session->select(1);  // the same place again: the camera is asked again
  EXPECT_EQ(session->ask()->serial, before + 1);
  session->select(7);  // out of range: ignored
  EXPECT_EQ(session->selected(), 1);
}

TEST_F(Session, ShowingAndForgettingTheOriginsRoute) {
  start(kTwo);
  session->toggleOrigin(QStringLiteral("work"));  // no such spot
  EXPECT_FALSE(session->origin());
  saveHome();
  // The spot as origin draws the straight way from it; the route, the road.
  session->toggleOrigin(QStringLiteral("home"));
  ASSERT_EQ(session->originLine().size(), 2u);
  EXPECT_EQ(session->originLine().front(), *session->originPoint());
  EXPECT_EQ(session->originLine().back(), *session->selectedPoint());
  EXPECT_TRUE(session->originLineStraight());
  ASSERT_TRUE(spinUntil([&] { return session->road() != nullptr; }));  // prefetched
  EXPECT_TRUE(session->originLineStraight()) << "the road waits for the route tile";
  EXPECT_EQ(session->originLine().size(), 2u);
  vtest::runTask(session->showRoute(QStringLiteral("home")));
  EXPECT_EQ(session->origin(), QStringLiteral("home"));
  EXPECT_TRUE(session->routeShown());
  EXPECT_FALSE(session->originLineStraight());
  EXPECT_GT(session->originLine().size(), 2u);
  EXPECT_NEAR(*session->distanceFrom(QStringLiteral("home")), 4000, 300);
  // Forgetting the spot that is the origin hides its route.
  vtest::runTask(maps::SavedSpots::of(shared).forget(QStringLiteral("home")));
  EXPECT_FALSE(session->origin());
  EXPECT_FALSE(session->routeShown());
  EXPECT_TRUE(session->originLine().empty());
}

TEST_F(Session, BaseLayerChoices) {
  prefs->setString(QStringLiteral("maps.ru_base"), QStringLiteral("dgis"));
  start(kTwo);  // Moscow without an answer: region russia, base yandex
  EXPECT_EQ(session->base(), QStringLiteral("dgis"));
  EXPECT_EQ(session->layerOf(true), QStringLiteral("dgis"));
  session->setBase(QStringLiteral("osm"));
  auto answer = maps::MapsResolved::parse(jsonParse(std::string(R"({"places":[],"layer":"google","region":"world"})")));
  session->setModel(places::PlacesMapModel::build(*session->model().block, answer));
  EXPECT_EQ(session->base(), QStringLiteral("osm"));  // picked by hand: kept
  session->setWorldLang(true);
  EXPECT_EQ(session->layerOf(false), QStringLiteral("google_en"));
  // A block without points selects nothing.
  session = std::make_unique<places::PlacesMapSession>(env, model(R"({"places":[{"name":"Нигде"}]})"));
  EXPECT_FALSE(session->selected());
  EXPECT_FALSE(session->selectedPoint());
  int told = 0;
  QObject::connect(session.get(), &places::PlacesMapSession::changed, [&] { ++told; });
  session->dispose();
  session->showAll();
  EXPECT_EQ(told, 0);  // a disposed session tells nobody
}

TEST_F(Session, SpotSearchWaitsForTypingToStop) {
  start(kTwo);
  core::ManualClock clock;
  std::vector<maps::SavedSpot> picked;
  places::SpotSetup setup(session.get(), QStringLiteral("home"), clock, [&](maps::SavedSpot s) { picked.push_back(s); }, {});
  setup.show();
  // With an empty field the selected place is offered.
  EXPECT_TRUE(setup.findChild<QWidget*>(QStringLiteral("spot-use-selected")));
  const auto searches = [&] { return server.requestCount("/v1/maps/search"); };
  setup.typed(QStringLiteral(" "));
  setup.typed(QStringLiteral("Т"));
  clock.advance(450);
  EXPECT_FALSE(setup.searching());  // one letter: no request, no spinner
  EXPECT_EQ(searches(), 0u);
  setup.typed(QStringLiteral("Тв"));
  clock.advance(200);
  setup.typed(QStringLiteral("Тве"));
  clock.advance(449);
  EXPECT_EQ(setup.generation(), 1);  // only the one-letter search so far
  clock.advance(1);
  EXPECT_TRUE(setup.searching());
  ASSERT_TRUE(spinUntil([&] { return !setup.searching(); }));
  EXPECT_EQ(searches(), 1u);
  ASSERT_EQ(setup.results().size(), 1u);
  EXPECT_EQ(setup.results()[0].name, QStringLiteral("Тве"));
  EXPECT_FALSE(setup.findChild<QWidget*>(QStringLiteral("spot-use-selected")));
  auto* row = setup.findChild<QWidget*>(QStringLiteral("spot-found-0"));
  ASSERT_TRUE(row);
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].key, QStringLiteral("home"));

  // An older answer that comes after a newer search began is dropped.
  fake->holdNext(vtest::FakeMaps::kSearch);
  setup.search(QStringLiteral("Арбат"));
  ASSERT_TRUE(spinUntil([&] { return fake->held(vtest::FakeMaps::kSearch) == 1; }));
  setup.search(QStringLiteral("Кремль"));
  ASSERT_TRUE(spinUntil([&] { return !setup.searching(); }));
  fake->release(vtest::FakeMaps::kSearch);
  ASSERT_TRUE(spinUntil([&] { return searches() == 3u; }));
  QTest::qWait(20);
  EXPECT_EQ(setup.results()[0].name, QStringLiteral("Кремль"));
}

TEST_F(Session, TheSelectedPlaceBecomesTheOrigin) {
  start(R"({"places":[{"name":"Парк","lat":55.73,"lon":37.6}]})");
  QWidget window;
  window.resize(800, 600);
  window.show();
  std::optional<maps::SavedSpot> got;
  bool done = false;
  [](QWidget* w, places::PlacesMapSession* s, std::optional<maps::SavedSpot>* got, bool* done) -> QCoro::Task<> {
    *got = co_await places::setUpSpot(w, s, QStringLiteral("work"));
    *done = true;
  }(&window, session.get(), &got, &done);
  QWidget* row = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (row = window.findChild<QWidget*>(QStringLiteral("spot-use-selected"))) != nullptr; }));
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_TRUE(got);
  // No address: the server is sent the place's name as the address.
  EXPECT_EQ(got->address, QStringLiteral("Парк"));
  EXPECT_EQ(session->origin(), QStringLiteral("work"));

  // With district, address and city, all three are kept in the card's order.
  start(R"({"places":[{"name":"Кафе","lat":55.75,"lon":37.61,"district":"Хамовники","address":"ул. Льва Толстого, 16","city":"Москва"}]})");
  got.reset();
  done = false;
  [](QWidget* w, places::PlacesMapSession* s, std::optional<maps::SavedSpot>* got, bool* done) -> QCoro::Task<> {
    *got = co_await places::setUpSpot(w, s, QStringLiteral("home"));
    *done = true;
  }(&window, session.get(), &got, &done);
  row = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (row = window.findChild<QWidget*>(QStringLiteral("spot-use-selected"))) != nullptr; }));
  QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  ASSERT_TRUE(spinUntil([&] { return done; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->address, QStringLiteral("Хамовники, ул. Льва Толстого, 16, Москва"));
}

TEST(RichMap, FitsMarksAndShiftsByLayer) {
  Host host;
  const auto one = places::PlacesMapModel::build(*rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":"А","lat":39.9,"lon":116.4}]})")), std::nullopt);
  const auto two = places::PlacesMapModel::build(*rich::PlacesBlock::parse(QStringLiteral(
      R"({"places":[{"name":"А","lat":39.9,"lon":116.4},{"name":"Б","lat":39.9001,"lon":116.4001}]})")), std::nullopt);
  places::RichMapInput in{host.env, one, QStringLiteral("osm")};
  places::RichMap map(in, nullptr, &host.window);
  map.resize(600, 300);
  map.show();
  EXPECT_EQ(map.view()->camera().zoom, 15);
  EXPECT_NEAR(map.view()->camera().centre.first, 39.9, 1e-9);
  EXPECT_NEAR(map.view()->camera().centre.second, 116.4, 1e-9);
  in.model = two;
  in.selected = 0;
  places::RichMap close(in, nullptr, &host.window);
  close.resize(600, 300);
  close.show();
  EXPECT_EQ(close.view()->camera().zoom, 17);
  // The selected marker is drawn above the others and larger.
  const QList<places::NumberDot*> dots = close.view()->findChildren<places::NumberDot*>();
  ASSERT_EQ(dots.size(), 2);
  EXPECT_EQ(close.view()->children().last(), close.view()->marker(QStringLiteral("marker-0")));
  EXPECT_DOUBLE_EQ(static_cast<places::NumberDot*>(close.view()->marker(QStringLiteral("marker-0")))->scale(), 1.22);
  // A new selection eases both markers over 150 ms on the motion clock; reduced motion jumps.
  core::ManualClock clock(5000);
  in.context.clock = &clock;
  close.setInput(in);
  const auto scaleOf = [&](int i) {
    return static_cast<places::NumberDot*>(close.view()->marker(QStringLiteral("marker-%1").arg(i)))->scale();
  };
  EXPECT_DOUBLE_EQ(scaleOf(0), 1.22);
  in.selected = 1;
  close.setInput(in);
  EXPECT_DOUBLE_EQ(scaleOf(1), 1.0);
  EXPECT_DOUBLE_EQ(scaleOf(0), 1.22);
  clock.advance(75);
  EXPECT_GT(scaleOf(1), 1.15);
  EXPECT_LT(scaleOf(1), 1.22);
  EXPECT_NEAR(scaleOf(0) - 1.0, 1.22 - scaleOf(1), 1e-9);
  clock.advance(75);
  EXPECT_DOUBLE_EQ(scaleOf(1), 1.22);
  EXPECT_DOUBLE_EQ(scaleOf(0), 1.0);
  AppMotion::setDisableAnimations(&host.window, true);
  in.selected = 0;
  close.setInput(in);
  EXPECT_DOUBLE_EQ(scaleOf(0), 1.22);
  EXPECT_DOUBLE_EQ(scaleOf(1), 1.0);
  AppMotion::clearDisableAnimations(&host.window);
  // Inside the feed a third of the touch slop drags the map.
  EXPECT_DOUBLE_EQ(close.view()->gestures().slop, maps::platformTouchSlop() / 3);
  // On amap the markers sit on the GCJ-02 points.
  in.layer = QStringLiteral("amap");
  close.setInput(in);
  const QWidget* m = close.view()->marker(QStringLiteral("marker-1"));
  const QPointF at = close.view()->toScreen(geo::wgs2gcj({39.9001, 116.4001}));
  EXPECT_LT(QLineF(QRectF(m->geometry()).center(), at).length(), 1.0);
  EXPECT_EQ(close.attributionLabel()->text(), QStringLiteral("© AutoNavi"));
  // Without points the world view around Shanghai.
  in.model = places::PlacesMapModel::build(*rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":"Нигде"}]})")), std::nullopt);
  places::RichMap none(in, nullptr, &host.window);
  none.resize(300, 200);
  none.show();
  EXPECT_EQ(none.view()->camera(), (maps::Camera{{31.23, 121.47}, 3}));
  EXPECT_FALSE(none.view()->gestures().wheelZoom);
}

}  // namespace
