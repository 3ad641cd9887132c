// The map view's geometry, tiles and gestures, the map language, and the
// links handed to outside map apps.

#include <gtest/gtest.h>

#include <QBuffer>
#include <cmath>
#include <QTest>
#include <QWheelEvent>

#include "api/api_test_fixture.h"
#include "fake_maps.h"
#include "maps/map_camera.h"
#include "maps/map_lang.h"
#include "maps/saved_spots.h"
#include "maps/map_links.h"
#include "maps/map_parts.h"
#include "maps/tile_map_view.h"
#include "platform/prefs.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"
#include "run_task.h"

namespace {

using maps::MapApp;
using maps::MapPoint;

QByteArray png(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::red);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

TEST(MapView, DashesAreStretchedToEndOnADash) {
  // Each row: a line's length and how many whole dashes it gets.
  const std::pair<double, int> rows[] = {{4, 1}, {9, 1}, {16, 1}, {25, 2}, {100, 6}, {1000, 62}};
  for (const auto& [length, count] : rows) {
    const auto [dash, gap] = maps::stretchedDash(length);
    EXPECT_NEAR(count * dash + (count - 1) * gap, length, 1e-9) << length;
    if (length >= 9) {
      EXPECT_GE(dash, 9) << length;
    }  // stretched, never shrunk
    if (count > 1) {
      EXPECT_NEAR(dash / gap, 9.0 / 7.0, 1e-12) << length;
    }
  }
  EXPECT_EQ(maps::stretchedDash(0), std::make_pair(0.0, 0.0));
}

TEST(MapView, FitKeepsTheBoxInsideTheInsetsAndCapsTheZoom) {
  maps::TileMapView view;
  view.resize(680, 240);
  for (const maps::Crs* crs : {&maps::epsg3857(), &maps::epsg3395()}) {
    view.setCrs(*crs);
    const QMarginsF insets(40, 40, 40, 40);
    const maps::LatLon sw{55.74, 37.58}, ne{55.83, 37.66};
    view.setCamera(view.fitCamera(sw, ne, insets, 17));
    const QPointF a = view.toScreen(sw), b = view.toScreen(ne);
    EXPECT_NEAR(std::min(a.y(), b.y()), 40, 0.5) << crs->code().toStdString();  // the tall box meets the top inset
    EXPECT_NEAR(std::max(a.y(), b.y()), 200, 0.5);
    EXPECT_GT(std::min(a.x(), b.x()), 40);
    EXPECT_LT(std::max(a.x(), b.x()), 640);
    // One point takes the largest zoom, centred.
    const maps::Camera one = view.fitCamera(sw, sw, insets, 15);
    EXPECT_EQ(one.zoom, 15);
    EXPECT_NEAR(one.centre.first, sw.first, 1e-9);
  }
  // Uneven insets move the middle of the box to the middle of the free area.
  view.setCrs(maps::epsg3857());
  view.setCamera(view.fitCamera({10, 10}, {10.01, 10.01}, QMarginsF(100, 0, 0, 0), 12));
  EXPECT_NEAR(view.toScreen({10.005, 10.005}).x(), 100 + 580 / 2.0, 0.5);
}

TEST(MapView, ZoomStaysWithinItsLimits) {
  maps::TileMapView view;
  view.setCamera({{0, 0}, 25});
  EXPECT_EQ(view.camera().zoom, 19);
  view.setCamera({{0, 0}, 0.5});
  EXPECT_EQ(view.camera().zoom, 2);
  view.setCamera({{1e308, -1e308}, NAN});
  EXPECT_EQ(view.camera().zoom, 2);
  EXPECT_EQ(view.camera().centre, maps::LatLon(90, -180));
}

TEST(MapView, TilesLoadOnceAndBadOnesStayTransparent) {
  std::map<QString, int> asked;
  maps::TileMapView view;
  view.resize(512, 256);
  view.setTileLayer(QStringLiteral("t-a"), [&](int z, int x, int y) -> QCoro::Task<std::optional<QByteArray>> {
    const QString key = QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y);
    ++asked[key];
    if (x % 3 == 0) co_return QByteArray("<html>not a tile</html>");
    if (x % 3 == 1) co_return png(4000, 10);  // too large a picture
    co_return png(256, 256);
  });
  view.setCamera({{0, 0}, 3});
  view.show();
  vtest::spinUntil([&] { return view.pendingTiles() == 0 && !asked.empty(); });
  const int first = int(asked.size());
  view.repaint();
  view.repaint();
  for (const auto& [key, n] : asked) EXPECT_EQ(n, 1) << key.toStdString();
  EXPECT_EQ(int(asked.size()), first);
  EXPECT_GT(view.cachedTiles(), 0);
  EXPECT_FALSE(view.hasTile(3, 3, 3));  // not a picture
  EXPECT_FALSE(view.hasTile(3, 4, 3));  // too large
  EXPECT_TRUE(view.hasTile(3, 5, 3));
  // A new layer drops the old one's tiles.
  view.setTileLayer(QStringLiteral("t-b"), {});
  EXPECT_EQ(view.cachedTiles(), 0);
}

// A tile whose load fails is asked again after a wait, not at every paint;
// after the last try it stays transparent.
TEST(MapView, FailedTilesAreAskedAgainAFewTimes) {
  core::ManualClock clock;
  std::map<QString, int> asked;
  maps::TileMapView view;
  view.setClock(&clock);
  view.resize(256, 256);
  view.setTileLayer(QStringLiteral("t-a"), [&](int z, int x, int y) -> QCoro::Task<std::optional<QByteArray>> {
    const int n = ++asked[QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y)];
    if (x == 1 && n == 1) throw std::runtime_error("link lost");  // back at the second try
    if (x == 2) throw std::runtime_error("server busy");           // never back
    co_return png(256, 256);
  });
  view.setCamera({{0, 0}, 2});
  view.show();
  ASSERT_TRUE(vtest::spinUntil([&] { return view.pendingTiles() == 0 && asked.size() >= 4; }));
  view.repaint();
  EXPECT_EQ(asked["2/1/1"], 1) << "not before the wait";
  EXPECT_FALSE(view.hasTile(2, 1, 1));
  clock.advance(maps::TileMapView::kTileRetryMs);
  ASSERT_TRUE(vtest::spinUntil([&] { return view.pendingTiles() == 0 && view.hasTile(2, 1, 1); }));
  EXPECT_EQ(asked["2/1/1"], 2);
  EXPECT_EQ(asked["2/2/1"], 2);
  clock.advance(2 * maps::TileMapView::kTileRetryMs);
  ASSERT_TRUE(vtest::spinUntil([&] { return view.pendingTiles() == 0 && asked["2/2/1"] == 3; }));
  clock.advance(60000);
  view.repaint();
  EXPECT_EQ(asked["2/2/1"], maps::TileMapView::kTileTries);
  EXPECT_EQ(asked["2/1/2"], 2);
  EXPECT_TRUE(view.hasTile(2, 1, 2));
  EXPECT_FALSE(view.hasTile(2, 2, 2));
}

TEST(MapView, TheWheelZoomsOnlyWhenAskedTo) {
  maps::TileMapView view;
  view.resize(300, 200);
  view.setCamera({{55.75, 37.6}, 10});
  auto wheel = [&] {
    QWheelEvent e(QPointF(150, 100), view.mapToGlobal(QPointF(150, 100)), {}, QPoint(0, 120), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &e);
    return e.isAccepted();
  };
  EXPECT_FALSE(wheel());
  EXPECT_EQ(view.camera().zoom, 10);
  maps::MapGestures g;
  g.wheelZoom = true;
  view.setGestures(g);
  EXPECT_TRUE(wheel());
  EXPECT_EQ(view.camera().zoom, 10.5);
  EXPECT_NEAR(view.camera().centre.first, 55.75, 1e-9);  // around the point under the pointer
}

TEST(MapView, DragMovesTheMapWithThePointer) {
  maps::TileMapView view;
  view.resize(300, 200);
  view.show();
  view.setCamera({{55.75, 37.6}, 12});
  const maps::LatLon under = view.fromScreen({100, 100});
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(&view, QPoint(160, 130));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(160, 130));
  const QPointF now = view.toScreen(under);
  EXPECT_NEAR(now.x(), 160, 0.5);
  EXPECT_NEAR(now.y(), 130, 0.5);
}

TEST(MapView, APressDragsOnlyPastTheSlopAThirdOfItInTheFeed) {
  const double slop = maps::platformTouchSlop();
  ASSERT_GT(slop, 3);
  EXPECT_DOUBLE_EQ(maps::feedGestures().slop, slop / 3);
  EXPECT_FALSE(maps::feedGestures().wheelZoom);
  struct Case {
    const char* name;
    maps::MapGestures gestures;
    double move;
    bool drags;
  } cases[] = {{"full slop, short of it", {}, slop - 1, false},
               {"full slop, past it", {}, slop + 1, true},
               {"feed, short of a third", maps::feedGestures(), slop / 3 - 1, false},
               {"feed, past a third", maps::feedGestures(), slop / 3 + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    maps::TileMapView view;
    view.resize(300, 200);
    view.show();
    view.setGestures(c.gestures);
    view.setCamera({{55.75, 37.6}, 12});
    const maps::Camera before = view.camera();
    const maps::LatLon under = view.fromScreen({100, 100});
    const QPoint to(100 + int(std::round(c.move)), 100);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    EXPECT_EQ(view.camera() != before, c.drags);
    // Once it drags, the point pressed stays under the pointer.
    if (c.drags) {
      EXPECT_NEAR(view.toScreen(under).x(), to.x(), 0.5);
    }
  }
}

TEST(MapParts, PillsEaseToTheChoiceOnTheMotionClock) {
  core::ManualClock clock(1000);
  QWidget host;
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    AppMotion::setDisableAnimations(&host, reduce);
    maps::MapPills pills({{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}},
                         QStringLiteral("a"), {}, false, &host, &clock);
    EXPECT_EQ(pills.onOf(QStringLiteral("a")), 1);
    EXPECT_EQ(pills.onOf(QStringLiteral("b")), 0);
    pills.setSelected(QStringLiteral("b"));
    if (reduce) {
      EXPECT_EQ(pills.onOf(QStringLiteral("a")), 0);
      EXPECT_EQ(pills.onOf(QStringLiteral("b")), 1);
      continue;
    }
    EXPECT_EQ(pills.onOf(QStringLiteral("b")), 0);
    clock.advance(75);
    // Half the time, most of the way: the quintic ease-out.
    const double mid = pills.onOf(QStringLiteral("b"));
    EXPECT_GT(mid, 0.8);
    EXPECT_LT(mid, 1);
    EXPECT_NEAR(pills.onOf(QStringLiteral("a")), 1 - mid, 1e-9);
    // A turn back mid-way starts from where it stands.
    pills.setSelected(QStringLiteral("a"));
    EXPECT_NEAR(pills.onOf(QStringLiteral("b")), mid, 1e-9);
    clock.advance(150);
    EXPECT_EQ(pills.onOf(QStringLiteral("a")), 1);
    EXPECT_EQ(pills.onOf(QStringLiteral("b")), 0);
  }
}

// The layer pills and the attribution grow with the app's text scale.
TEST(MapParts, PillsAndAttributionGrowWithTheTextScale) {
  core::ManualClock clock(1000);
  QWidget host;
  const auto sizes = [&](qreal scale) {
    AppTextScale::instance().setValue(scale);
    maps::MapPills pills({{QStringLiteral("yandex"), QStringLiteral("Яндекс")}}, QStringLiteral("yandex"), {}, false, &host, &clock);
    maps::MapAttribution attribution(QStringLiteral("yandex"), &host);
    const std::pair<QSize, QSize> out(pills.pill(QStringLiteral("yandex"))->sizeHint(), attribution.sizeHint());
    AppTextScale::instance().setValue(1);
    return out;
  };
  const auto [plainPill, plainNote] = sizes(1);
  const auto [largePill, largeNote] = sizes(1.4);
  EXPECT_GT(largePill.width(), plainPill.width());
  EXPECT_GT(largePill.height(), plainPill.height());
  EXPECT_GT(largeNote.width(), plainNote.width());
  EXPECT_GT(largeNote.height(), plainNote.height());
}

TEST(MapParts, Attributions) {
  const std::pair<const char*, const char*> rows[] = {
      {"yandex_en_dark", "© Яндекс"}, {"dgis", "© 2ГИС"},        {"google_en", "© Google"},
      {"amap", "© AutoNavi"},         {"osm", "© OpenStreetMap"}, {"nonsense", "© OpenStreetMap"}};
  for (const auto& [layer, text] : rows) EXPECT_EQ(maps::attributionOf(QString::fromLatin1(layer)), QString::fromUtf8(text));
  EXPECT_EQ(&maps::crsForLayer(QStringLiteral("yandex_en_dark")), &maps::epsg3395());
  EXPECT_EQ(&maps::crsForLayer(QStringLiteral("dgis")), &maps::epsg3857());
}

class MapLangTest : public ::testing::Test {
 protected:
  void SetUp() override { maps::MapLang::instance().reset(); }
  void TearDown() override { maps::MapLang::instance().reset(); }
  std::shared_ptr<platform::MemoryPrefs> prefs = std::make_shared<platform::MemoryPrefs>();
};

TEST_F(MapLangTest, ReadsOnceAndTurnsBasesIntoLayers) {
  prefs->setString(QStringLiteral("maps.ru_base"), QStringLiteral("yandex_dark"));
  prefs->setString(QStringLiteral("maps.lang"), QStringLiteral("en"));
  maps::MapLang& lang = maps::MapLang::instance();
  lang.load(prefs.get());
  EXPECT_EQ(lang.ruBase(), QStringLiteral("yandex"));
  EXPECT_TRUE(lang.en());
  prefs->setString(QStringLiteral("maps.lang"), QStringLiteral("zh"));
  lang.load(prefs.get());  // once per run
  EXPECT_TRUE(lang.en());

  const struct {
    const char* base;
    bool dark;
    const char* layer;
  } rows[] = {{"osm", true, "osm"},          {"dgis", true, "dgis"},           {"yandex", true, "yandex_dark"},
              {"yandex_dark", false, "yandex"}, {"yandex_en", true, "yandex_en_dark"}, {"google", false, "google"},
              {"google_en", false, "google_en"}, {"amap", false, "amap_en"},    {"amap_en", false, "amap_en"},
              {"whatever", false, "amap_en"}};
  for (const auto& r : rows)
    EXPECT_EQ(lang.layerFor(QString::fromLatin1(r.base), r.dark), QString::fromLatin1(r.layer)) << r.base;
  lang.set(prefs.get(), false);
  EXPECT_EQ(lang.layerFor(QStringLiteral("amap_en")), QStringLiteral("amap"));
}

TEST_F(MapLangTest, SettersStoreReducedValuesAndTellOnlyOfChanges) {
  maps::MapLang& lang = maps::MapLang::instance();
  int told = 0;
  QObject::connect(&lang, &maps::MapLang::changed, &lang, [&] { ++told; });
  lang.setRuBase(prefs.get(), QStringLiteral("dgis"));
  EXPECT_EQ(prefs->getString(QStringLiteral("maps.ru_base")), QStringLiteral("dgis"));
  lang.setRuBase(prefs.get(), QStringLiteral("osm"));
  EXPECT_EQ(prefs->getString(QStringLiteral("maps.ru_base")), QStringLiteral("yandex"));
  prefs->remove(QStringLiteral("maps.ru_base"));
  lang.setRuBase(prefs.get(), QStringLiteral("yandex"));  // the same again: nothing written, nobody told
  EXPECT_FALSE(prefs->contains(QStringLiteral("maps.ru_base")));
  lang.setWorldEn(prefs.get(), true);
  EXPECT_EQ(prefs->getString(QStringLiteral("maps.world_lang")), QStringLiteral("en"));
  EXPECT_EQ(told, 3);
  prefs->setString(QStringLiteral("maps.world_lang"), QStringLiteral("ru"));
  lang.load(prefs.get());  // a setter came first: nothing more is read
  EXPECT_TRUE(lang.worldEn());
}

// Without a store (a block outside a session) a choice holds for this run only.
TEST_F(MapLangTest, WithoutAStoreNothingIsReadOrKept) {
  prefs->setString(QStringLiteral("maps.lang"), QStringLiteral("en"));
  maps::MapLang& lang = maps::MapLang::instance();
  lang.load(nullptr);
  EXPECT_FALSE(lang.loaded());
  lang.setRuBase(nullptr, QStringLiteral("dgis"));
  EXPECT_EQ(lang.ruBase(), QStringLiteral("dgis"));
  EXPECT_FALSE(prefs->contains(QStringLiteral("maps.ru_base")));
}

const MapPoint kMoscow{QStringLiteral("Café & Bar"), 55.7558, 37.6173};
const MapPoint kStop{QStringLiteral("Стоп"), 55.76, 37.62};
const MapPoint kEnd{QStringLiteral("B"), 55.8262, 37.6377};

TEST(MapLinks, PointLinks) {
  EXPECT_EQ(maps::placeLink(MapApp::yandex, kMoscow),
            QStringLiteral("https://yandex.ru/maps/?pt=37.617300,55.755800&z=16&l=map&text=Caf%C3%A9%20%26%20Bar"));
  EXPECT_EQ(maps::placeLink(MapApp::google, kMoscow),
            QStringLiteral("https://www.google.com/maps/search/?api=1&query=55.755800,37.617300"));
  EXPECT_EQ(maps::placeLink(MapApp::dgis, kMoscow), QStringLiteral("https://2gis.ru/geo/37.617300,55.755800"));
  EXPECT_TRUE(maps::placeLink(MapApp::amap, kMoscow).contains(QStringLiteral("&name=Caf%C3%A9%20%26%20Bar&coordinate=wgs84")));
  EXPECT_TRUE(maps::amapShareLink(kMoscow).contains(QStringLiteral("&name=Caf%C3%A9+%26+Bar&src=Velmora")));
}

TEST(MapLinks, RouteLinksKeepOrDropStops) {
  const std::vector<MapPoint> three{kMoscow, kStop, kEnd};
  const QString google = *maps::routeLink(MapApp::google, three, QStringLiteral("transit"));
  EXPECT_TRUE(google.contains(QStringLiteral("&waypoints=55.760000,37.620000&travelmode=transit")));
  EXPECT_EQ(*maps::routeLink(MapApp::yandex, three, QStringLiteral("drive")),
            QStringLiteral("https://yandex.ru/maps/?rtext=55.755800,37.617300~55.760000,37.620000~55.826200,37.637700&rtt=auto"));
  for (MapApp app : {MapApp::apple, MapApp::baidu, MapApp::dgis})
    EXPECT_FALSE(maps::routeLink(app, three, QStringLiteral("walk"))->contains(QStringLiteral("55.760000")));
  EXPECT_TRUE(maps::routeLink(MapApp::apple, three, QStringLiteral("bike"))->endsWith(QStringLiteral("&dirflg=w")));
  EXPECT_TRUE(maps::routeLink(MapApp::dgis, three, QStringLiteral("boat"))->contains(QStringLiteral("/rsType/pedestrian/")));
  EXPECT_FALSE(maps::routeLink(MapApp::navigator, three, QStringLiteral("walk")));
  EXPECT_FALSE(maps::routeLink(MapApp::google, {kMoscow}, QStringLiteral("walk")));
}

TEST(MapLinks, AppsByRegionAndWhatOpens) {
  auto labels = [](bool china, bool russia) {
    QStringList out;
    for (MapApp a : maps::mapAppsFor(china, russia)) out << maps::mapAppLabel(a);
    return out.join(u'|');
  };
  EXPECT_EQ(labels(false, true), QStringLiteral("Яндекс Карты|2ГИС|Google Maps"));
  EXPECT_EQ(labels(true, true), QStringLiteral("Amap (高德)|Baidu (百度)|Google Maps"));
  EXPECT_EQ(labels(false, false), QStringLiteral("Google Maps|Яндекс Карты|2ГИС"));
  EXPECT_TRUE(maps::pointsInRussia({kMoscow, kEnd}));
  EXPECT_FALSE(maps::pointsInRussia({kMoscow, {QString(), 48.85, 2.35}}));
  EXPECT_FALSE(maps::pointsInRussia({}));

  std::vector<QString> opened;
  auto open = [&](const QString& l) {
    opened.push_back(l);
    return true;
  };
  // A route of one point opens the point; the Navigator opens Yandex Maps.
  EXPECT_TRUE(maps::openDirectMapApp(MapApp::google, {kMoscow}, QStringLiteral("drive"), open));
  EXPECT_TRUE(maps::openDirectMapApp(MapApp::navigator, {kMoscow, kEnd}, QStringLiteral("drive"), open));
  EXPECT_FALSE(maps::openDirectMapApp(MapApp::google, {}, std::nullopt, open));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], maps::placeLink(MapApp::google, kMoscow));
  EXPECT_TRUE(opened[1].startsWith(QStringLiteral("https://yandex.ru/maps/?rtext=")));
  EXPECT_FALSE(maps::openWebUrl(QStringLiteral("javascript:alert(1)")));
  EXPECT_FALSE(maps::openWebUrl(QStringLiteral("yandexnavi://show_point_on_map")));
}

class Glide : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(400, 300);
    view.show();
    controller.attach(&view);
  }
  maps::TileMapView view;
  maps::MapController controller;
  maps::MapGlide glide{controller};
};

TEST_F(Glide, FollowsNewRequestsOnceAndOnlyWhenShown) {
  std::map<int, maps::LatLon> points{{0, {39.9, 116.4}}};
  auto pointOf = [&](int i) -> std::optional<maps::LatLon> {
    auto it = points.find(i);
    return it == points.end() ? std::nullopt : std::optional(it->second);
  };
  maps::TileMapView hidden;
  hidden.resize(400, 300);
  maps::MapController c2;
  c2.attach(&hidden);
  maps::MapGlide early(c2);
  const maps::CameraAsk place{1, maps::AskPlace{0, 14}};
  early.follow(place, pointOf, QStringLiteral("amap"), {}, false);
  EXPECT_EQ(early.handled(), 0);  // not shown yet: kept for the first follow after
  hidden.show();
  early.follow(place, pointOf, QStringLiteral("amap"), {}, false);
  EXPECT_EQ(early.handled(), 1);
  EXPECT_EQ(hidden.camera().centre, geo::wgs2gcj({39.9, 116.4}));  // on amap, shifted
  EXPECT_EQ(hidden.camera().zoom, 14);

  view.setCamera({{0, 0}, 17});
  glide.follow(maps::CameraAsk{2, maps::AskPlace{0, 14}}, pointOf, QStringLiteral("yandex"), {}, false);
  EXPECT_EQ(view.camera().centre, maps::LatLon(39.9, 116.4));
  EXPECT_EQ(view.camera().zoom, 17);  // never zooms out to 14
  glide.follow(maps::CameraAsk{2, maps::AskFit{{{1, 1}, {2, 2}}}}, pointOf, QStringLiteral("yandex"), {}, false);
  EXPECT_EQ(view.camera().centre, maps::LatLon(39.9, 116.4));  // an old serial
  glide.follow(maps::CameraAsk{3, maps::AskPlace{5, 14}}, pointOf, QStringLiteral("osm"), {}, false);
  EXPECT_EQ(glide.handled(), 3);  // no point: nothing moves, still handled
  // Uneven insets (panels over the map): the place stands in the middle of the free room.
  const QMarginsF panels(20, 40, 20, 120);
  glide.follow(maps::CameraAsk{4, maps::AskPlace{0, 14}}, pointOf, QStringLiteral("osm"), panels, false);
  const QPointF at = view.toScreen({39.9, 116.4});
  EXPECT_NEAR(at.x(), view.width() / 2.0, 0.5);
  EXPECT_NEAR(at.y(), 40 + (300 - 40 - 120) / 2.0, 0.5);
  for (int i = 0; i < 3; ++i) glide.fit({{10, 10}, {10, 10}}, {}, false);
  EXPECT_EQ(view.camera().zoom, 17);
  view.setCamera({{0, 0}, 4});
  glide.fit({{10, 10}}, {}, false);
  EXPECT_EQ(view.camera().zoom, 15);
}

TEST_F(Glide, ZoomButtonsStayWithinTheLimits) {
  view.setCamera({{55.75, 37.6}, 18.6});
  glide.zoomBy(1);
  ASSERT_TRUE(glide.gliding());
  ASSERT_TRUE(vtest::spinUntil([&] { return !glide.gliding(); }));
  EXPECT_EQ(view.camera().zoom, 19);
  view.setCamera({{55.75, 37.6}, 2.5});
  glide.zoomBy(-1);
  ASSERT_TRUE(vtest::spinUntil([&] { return !glide.gliding(); }));
  EXPECT_EQ(view.camera().zoom, 2);
  // A jump leaves no glide running.
  glide.to({10, 10}, 12, false);
  EXPECT_FALSE(glide.gliding());
  EXPECT_EQ(view.camera(), (maps::Camera{{10, 10}, 12}));
}

class Spots : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    fake = std::make_unique<vtest::FakeMaps>(*auth);
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
  }
  void TearDown() override {
    fake->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  std::unique_ptr<vtest::FakeMaps> fake;
  std::shared_ptr<Api> shared;
};

TEST_F(Spots, ASaveDuringTheFirstLoadWins) {
  maps::SavedSpots& spots = maps::SavedSpots::of(shared);
  vtest::runTask(spots.save(QStringLiteral("work"), {QString(), QStringLiteral("Офис"), QString(), 55.7, 37.5}));
  fake->holdNext(vtest::FakeMaps::kSaved);
  bool loaded = false;
  [](maps::SavedSpots* s, bool* done) -> QCoro::Task<> {
    co_await s->load();
    *done = true;
  }(&spots, &loaded);
  ASSERT_TRUE(vtest::spinUntil([&] { return fake->held(vtest::FakeMaps::kSaved) == 1; }));
  // Home saved while the load's answer (no home) waits; an empty address sends the name.
  const maps::SavedSpot home =
      vtest::runTask(spots.save(QStringLiteral("home"), {QString(), QStringLiteral("Дом у парка"), QStringLiteral("  "), 55.73, 37.6}));
  EXPECT_EQ(home.address, QStringLiteral("Дом у парка"));
  fake->release(vtest::FakeMaps::kSaved);
  ASSERT_TRUE(vtest::spinUntil([&] { return loaded; }));
  ASSERT_TRUE(spots.spot(QStringLiteral("home")));
  EXPECT_EQ(spots.spot(QStringLiteral("home"))->name, QStringLiteral("Дом у парка"));
  EXPECT_EQ(spots.spot(QStringLiteral("work"))->name, QStringLiteral("Офис"));  // from the load
  // Loaded once: later loads ask nothing.
  const auto asked = server.requestCount("/v1/maps/saved");
  vtest::runTask(spots.load());
  EXPECT_EQ(server.requestCount("/v1/maps/saved"), asked);
  vtest::runTask(spots.forget(QStringLiteral("home")));
  EXPECT_FALSE(spots.spot(QStringLiteral("home")));
}

TEST_F(Spots, AFailedLoadIsAskedAgain) {
  maps::SavedSpots& spots = maps::SavedSpots::of(shared);
  int told = 0;
  QObject::connect(&spots, &maps::SavedSpots::changed, &spots, [&] { ++told; });
  fake->failRoute(vtest::FakeMaps::kSaved, 500, "boom", 1);
  vtest::runTask(spots.load());
  EXPECT_FALSE(spots.loaded());
  EXPECT_EQ(told, 1);
  vtest::runTask(spots.load());
  EXPECT_TRUE(spots.loaded());
  EXPECT_EQ(maps::spotTitle(QStringLiteral("work")), QStringLiteral("Работа"));
  EXPECT_EQ(maps::spotTitle(QStringLiteral("x")), QStringLiteral("Дом"));
}

}  // namespace
