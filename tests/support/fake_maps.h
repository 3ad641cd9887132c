#pragma once

// Map answers of the fake server:
//   POST /v1/maps/resolve      each place of the request found at its own
//                              coordinates or at a known demo address, else
//                              "none"; the region from the points
//   POST /v1/maps/route        one option per asked way of travel: roads drawn
//                              between the ends and stops with their steps,
//                              transit without a line (source "none"); ends
//                              without coordinates are looked up by name, and
//                              an unknown one fails (502)
//   GET  /v1/maps/tile/L/Z/X/Y a 256 × 256 PNG drawn here, tinted per layer;
//                              "google" and "google_en" tiles with an odd X
//                              are missing (404), like an unfilled cache
//   GET  /v1/maps/saved, PUT and DELETE /v1/maps/saved/KEY, GET /v1/maps/search
// A route's answer can be set whole (hostile answers). Thread-safe.
//
// seedDemoRoutes adds the chat "Карты и маршруты": routes in Moscow,
// Shanghai (GCJ-02 coordinates) and Paris, and one the server cannot build;
// a 12306 train list, seven flights and a week of weather;
// a message holding «маршрут» (any chat) streams a route reply slowly.
//
// seedDemoPlaces adds the chat "Места и товары": product and place fences
// named in the prose, a cited PDF attachment, inline commands, glued
// sentences and two picture lines.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_chats.h"
#include "fake_limits.h"
#include "route_gates.h"

namespace vtest {

class FakeMaps : public RouteGates {
 public:
  static constexpr const char* kResolve = "POST /v1/maps/resolve";
  static constexpr const char* kRoute = "POST /v1/maps/route";
  static constexpr const char* kTile = "GET /v1/maps/tile/*/*/*/*";
  static constexpr const char* kSaved = "GET /v1/maps/saved";
  static constexpr const char* kSave = "PUT /v1/maps/saved/*";
  static constexpr const char* kForget = "DELETE /v1/maps/saved/*";
  static constexpr const char* kSearch = "GET /v1/maps/search";

  explicit FakeMaps(FakeAuth& auth);
  ~FakeMaps();

  // The route answers with this body as it stands; none: computed again.
  void answerWith(const std::string& route, std::optional<std::string> body);

  // The geocoder fails a resolve that names this place.
  static constexpr const char* kUnmappable = "Объект «Сосны»";
  // A saved home or work spot, as if the user had saved it.
  void seedSpot(const std::string& key, const std::string& name, const std::string& address, double lat, double lon);

  // A PNG of a tile, as served (the layer tints it).
  static std::string tilePng(const std::string& layer, int z, int x, int y);

 private:
  Reply resolve(const RecordedRequest& req);
  Reply route(const RecordedRequest& req);
  Reply tile(const RecordedRequest& req);
  Reply saved(const RecordedRequest& req);
  Reply search(const RecordedRequest& req);
  std::optional<Reply> fixed(const std::string& route);

  mutable std::mutex _mu;
  std::map<std::string, std::string> _fixed;
  std::map<std::string, FakeJson> _spots;
};

struct DemoPlacesChat {
  static constexpr const char* id = "c-places";
  static constexpr const char* title = "Места и товары";
  static constexpr const char* attachment = "a1b2c3d4-0001";
};

// Adds the chat and its row, and the cited PDF's bytes.
void seedDemoPlaces(FakeChats& chats, FakeLimits& limits);

struct DemoRoutesChat {
  static constexpr const char* id = "c-routes";
  static constexpr const char* title = "Карты и маршруты";
  static constexpr const char* trigger = "маршрут";
};

// The streamed reply with a route fence.
std::string demoRouteReply();
// The photos of the seeded Shanghai hotels.
extern const char* const kShanghaiHotelPhotos[3];
bool asksForRoute(const std::string& message);
void seedDemoRoutes(FakeChats& chats);
// The chat's timetable and forecast replies, dated from today: 0 the 12306
// trains, 1 the seven flights, 2 the week of weather.
std::string demoTimetables(int part);

}  // namespace vtest
