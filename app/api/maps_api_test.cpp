// The maps client: how answers are read, and against the fake server its
// caches, shared requests and the osm fallback of tiles.

#include "api/maps_api.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "core/image_dimensions.h"
#include "fake_maps.h"
#include "platform/file_shelf.h"

namespace {

using vtest::runTask;

Json parsed(const char* text) { return jsonParse(std::string(text)); }

TEST(MapsAnswers, Resolve) {
  auto r = maps::MapsResolved::parse(parsed(R"({"places":[{"i":0,"lat":39.9,"lon":116.4,"found":"addr"},
      {"i":2.0,"lat":1,"lon":2},{"i":1,"lat":55.7,"lon":37.6},"x"],"region":"mars"})"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->places.size(), 2u);  // "i" 2.0 is no integer
  EXPECT_EQ(r->places[1].found, QStringLiteral("none"));
  EXPECT_TRUE(r->regionGiven);
  EXPECT_EQ(r->region, QStringLiteral("china"));  // only the found place counts
  EXPECT_EQ(r->layer, QStringLiteral("osm"));
  EXPECT_TRUE(r->inChina);

  auto flagged = maps::MapsResolved::parse(parsed(R"({"in_china":true,"layer":"nope"})"));
  EXPECT_EQ(flagged->region, QStringLiteral("china"));
  EXPECT_EQ(flagged->layer, QStringLiteral("amap"));
  auto routed = maps::MapsResolved::parse(parsed(
      R"({"route":{"line":[[1,2],[3],[5,6,7],"x"],"distance_m":10.5,"duration_s":-2.5},"bounds":[[1,2],[3,4]]})"));
  ASSERT_TRUE(routed->route);
  EXPECT_EQ(routed->route->line.size(), 2u);
  EXPECT_EQ(routed->route->distanceM, 11);
  EXPECT_EQ(routed->route->durationS, -3);
  EXPECT_TRUE(routed->route->straight());
  EXPECT_TRUE(routed->bounds);

  EXPECT_FALSE(maps::MapsResolved::parse(parsed("[1]")));
  EXPECT_THROW(maps::MapsResolved::parse(parsed(R"({"places":{"i":0}})")), maps::MapsTypeError);
  EXPECT_THROW(maps::MapsResolved::parse(parsed(R"({"route":{"distance_m":"far"}})")), maps::MapsTypeError);
  // Coordinates that are no numbers leave the place without a point.
  auto nan = maps::MapsResolved::parse(parsed(R"({"places":[{"i":0,"lat":"NaN","lon":2,"found":"x"}]})"));
  EXPECT_FALSE(nan->places[0].lat);
  EXPECT_EQ(nan->region, QStringLiteral("world"));
}

TEST(MapsAnswers, Route) {
  EXPECT_FALSE(maps::MapsRoute::parse(parsed(R"({"from":{"lat":1,"lon":2},"to":{"lat":3,"lon":4},
      "options":[{"distance_m":5}]})")));
  EXPECT_FALSE(maps::MapsRoute::parse(parsed(R"({"from":{"lat":1},"to":{"lat":3,"lon":4},"options":[{"mode":"walk"}]})")));
  auto r = maps::MapsRoute::parse(parsed(R"({"from":{"lat":55.75,"lon":37.6,"name":"A"},"to":{"lat":48.85,"lon":2.35},
      "via":[{"lat":"x"},{"lat":52.5,"lon":13.4}],"region":"mars",
      "options":[{"mode":"drive","steps":[{"text":"Прямо","distance_m":99.5},{"distance_m":1}]}]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->via.size(), 1u);
  EXPECT_EQ(r->region, QStringLiteral("world"));
  EXPECT_EQ(r->layer, QStringLiteral("google"));
  ASSERT_EQ(r->options[0].steps.size(), 1u);
  EXPECT_EQ(r->options[0].steps[0].distanceM, 100);
  EXPECT_EQ(r->options[0].source, QStringLiteral("none"));
  auto moscow = maps::MapsRoute::parse(parsed(R"({"from":{"lat":55.75,"lon":37.6},"to":{"lat":59.93,"lon":30.33},
      "options":[{"mode":"walk"}]})"));
  EXPECT_EQ(moscow->region, QStringLiteral("russia"));
  EXPECT_EQ(moscow->layer, QStringLiteral("osm"));  // no region text: no region default
}

TEST(MapsAnswers, SavedSpots) {
  EXPECT_FALSE(maps::SavedSpot::parse(QStringLiteral("home"), parsed(R"({"lat":91,"lon":0})")));
  auto s = maps::SavedSpot::parse(QStringLiteral("home"), parsed(R"({"lat":1,"lon":2,"name":"  ","address":" ул. Ленина "})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, QStringLiteral("ул. Ленина"));
}

TEST(MapsRegions, CoarseOutlines) {
  using maps::MapRegion;
  EXPECT_EQ(maps::pointsRegion({}), MapRegion::world);
  EXPECT_EQ(maps::pointsRegion({{39.9, 116.4}, {31.2, 121.5}}), MapRegion::china);
  EXPECT_EQ(maps::pointsRegion({{55.75, 37.6}, {43.1, 131.9}, {56.8, 60.6}}), MapRegion::russia);
  EXPECT_EQ(maps::pointsRegion({{55.75, 37.6}, {39.9, 116.4}}), MapRegion::world);
  EXPECT_EQ(maps::pointsRegion({{53.9, 27.56}}), MapRegion::world);  // Minsk
}

class MapsApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    fake = std::make_unique<vtest::FakeMaps>(*auth);
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
  }
  void TearDown() override {
    if (shelf) runTask(shelf->flush());
    fake->releaseAll();
    server.stop();
    shared.reset();
    ApiFixture::TearDown();
  }
  maps::MapsApi& client() { return maps::MapsApi::of(shared); }
  std::size_t requests(const std::string& prefix) const { return server.requestCount(prefix); }

  std::unique_ptr<vtest::FakeMaps> fake;
  std::shared_ptr<Api> shared;
  QTemporaryDir dir;
  std::shared_ptr<FileShelf> shelf;
};

TEST_F(MapsApiTest, ResolveIsKeptPerRequestText) {
  const Json request = parsed(R"({"coords":"wgs84","places":[{"name":"Парк Горького"},{"name":"Нигде"}]})");
  EXPECT_FALSE(client().resolvedIfKnown(request));
  auto a = client().mapsResolve(request);
  auto b = client().mapsResolve(request);
  const maps::MapsResolved first = runTask(std::move(a));
  runTask(std::move(b));
  EXPECT_EQ(requests("/v1/maps/resolve"), 1u);
  EXPECT_EQ(first.places.at(0).found, QStringLiteral("address"));
  EXPECT_EQ(first.places.at(1).found, QStringLiteral("none"));
  EXPECT_TRUE(client().resolvedIfKnown(request));
  EXPECT_FALSE(client().resolvedIfKnown(parsed(R"({"places":[{"name":"Парк Горького"},{"name":"Нигде"}],"coords":"wgs84"})")));

  fake->answerWith(vtest::FakeMaps::kResolve, std::string(R"({"places":{"i":0}})"));
  EXPECT_THROW(runTask(client().mapsResolve(parsed(R"({"places":[]})"))), maps::MapsTypeError);
  fake->answerWith(vtest::FakeMaps::kResolve, std::string("[]"));
  try {
    runTask(client().mapsResolve(parsed(R"({"places":[1]})")));
    ADD_FAILURE() << "no failure";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 502);
  }
  EXPECT_FALSE(client().resolvedIfKnown(parsed(R"({"places":[1]})")));
}

TEST_F(MapsApiTest, AMissingGoogleTileComesFromOsmAndStaysOffDisk) {
  ASSERT_TRUE(dir.isValid());
  const QString support = dir.path();
  shelf = FileShelf::of(QStringLiteral("https://server.test/"), QStringLiteral("anna"), support);
  client().bindShelf(shelf);

  const auto missing = runTask(client().mapTile(QStringLiteral("google"), 12, 3, 5));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->toStdString(), vtest::FakeMaps::tilePng("osm", 12, 3, 5));
  EXPECT_EQ(requests("/v1/maps/tile/osm/12/3/5"), 1u);
  const auto kept = runTask(client().mapTile(QStringLiteral("google"), 12, 3, 5));
  EXPECT_EQ(requests("/v1/maps/tile/"), 2u);  // from memory
  EXPECT_EQ(kept, missing);
  runTask(shelf->flush());
  auto onDisk = [&](const QString& key) {
    return runTask(shelf->bytes(image_dims::shelfBlobKey(QStringLiteral("tile"), key))).has_value();
  };
  EXPECT_FALSE(onDisk(QStringLiteral("google/12/3/5")));

  const auto own = runTask(client().mapTile(QStringLiteral("google"), 12, 4, 5));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->toStdString(), vtest::FakeMaps::tilePng("google", 12, 4, 5));
  runTask(shelf->flush());
  EXPECT_TRUE(onDisk(QStringLiteral("google/12/4/5")));

  fake->failRoute(vtest::FakeMaps::kTile, 404, "not_found");
  EXPECT_FALSE(runTask(client().mapTile(QStringLiteral("yandex"), 1, 1, 1)));
  EXPECT_EQ(requests("/v1/maps/tile/osm/1/"), 0u);
  // The server has none of it: it is not asked again.
  const auto asked = requests("/v1/maps/tile/yandex/1/1/1");
  EXPECT_FALSE(runTask(client().mapTile(QStringLiteral("yandex"), 1, 1, 1)));
  EXPECT_EQ(requests("/v1/maps/tile/yandex/1/1/1"), asked);
  // A failed load is no missing tile: it fails, so that the view asks again.
  fake->failRoute(vtest::FakeMaps::kTile, 503, "busy");
  EXPECT_THROW(runTask(client().mapTile(QStringLiteral("osm"), 2, 2, 2)), ApiError);
  fake->clearFailure(vtest::FakeMaps::kTile);
  EXPECT_TRUE(runTask(client().mapTile(QStringLiteral("osm"), 2, 2, 2)));
}

TEST_F(MapsApiTest, SavedSpotsAndSearch) {
  const maps::SavedSpot home =
      runTask(client().mapsSave(QStringLiteral("home"), QStringLiteral("Арбат, 1"), QString(), 55.75, 37.59));
  EXPECT_EQ(home.name, QStringLiteral("Арбат, 1"));
  const auto saved = runTask(client().mapsSaved());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].second, home);
  EXPECT_FALSE(saved[1].second);
  const auto found = runTask(client().mapsSearch(QStringLiteral("кафе & бар"), 55.123456, 37.5));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, QStringLiteral("кафе & бар"));
  std::string query;
  for (const auto& r : server.requests())
    if (r.path == "/v1/maps/search") query = r.query;
  EXPECT_EQ(query, "q=%D0%BA%D0%B0%D1%84%D0%B5+%26+%D0%B1%D0%B0%D1%80&lat=55.12346&lon=37.50000");
}

}  // namespace
