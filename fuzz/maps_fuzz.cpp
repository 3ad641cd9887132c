// Places and route bodies and the map answers of the server on any text: the route
// fence's reader and its request, the route, resolve and saved-spot answer
// readers, and the geography on the numbers they let through.

#include <cmath>
#include <cstdint>

#include "api/maps_api.h"
#include "core/geo.h"
#include "fuzz_check.h"
#include "reply/places_block.h"
#include "route/route_block.h"

namespace {

void checkPoint(double lat, double lon) {
  FUZZ_CHECK(std::isfinite(lat) && std::isfinite(lon));
  const geo::LatLon g = geo::wgs2gcj({lat, lon});
  FUZZ_CHECK(std::isfinite(g.first) && std::isfinite(g.second));
  (void)geo::inRussia(lat, lon);
  const double y = geo::EllipticalMercator::projectLat(lat);
  FUZZ_CHECK(std::abs(y) <= geo::EllipticalMercator::Bound + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString text = QString::fromUtf8(bytes);

  if (auto block = route::RouteBlock::parse(text)) {
    FUZZ_CHECK(!block->modes.isEmpty() && block->via.size() <= route::RouteBlock::kMaxStops);
    FUZZ_CHECK(block->from.name.size() <= 120 && !block->from.name.isEmpty());
    FUZZ_CHECK(!block->depart || block->depart->size() <= 10);
    // The request reads back as the same request.
    const QString key = block->requestKey();
    auto again = route::RouteBlock::parse(key);
    FUZZ_CHECK(again && again->requestKey() == key);
    for (const route::RouteEnd& e : block->via)
      if (e.lat) checkPoint(*e.lat, *e.lon);
  }

  if (auto places = rich::PlacesBlock::parse(text)) {
    FUZZ_CHECK(!places->places.empty() && int(places->places.size()) <= rich::PlacesBlock::kMaxPlaces);
    for (const rich::RichPlace& p : places->places) {
      FUZZ_CHECK(!p.name.isEmpty() && p.name.size() <= 120);
      FUZZ_CHECK(!p.rating || (*p.rating >= 0 && *p.rating <= 5));
      FUZZ_CHECK(!p.stars || (*p.stars >= 1 && *p.stars <= 5));
      if (p.lat) checkPoint(*p.lat, *p.lon);
    }
    (void)places->toJson().dump();
  }

  const Json answer = jsonParseOrDiscarded(bytes);
  if (answer.is_discarded()) return 0;
  try {
    if (auto r = maps::MapsRoute::parse(answer)) {
      FUZZ_CHECK(!r->options.empty());
      checkPoint(r->from.lat, r->from.lon);
      checkPoint(r->to.lat, r->to.lon);
      for (const maps::RouteOption& o : r->options) {
        (void)route::durationText(o.durationS);
        (void)route::distanceText(o.distanceM);
      }
    }
  } catch (const maps::MapsTypeError&) {
    // a member of the wrong kind refuses the answer: the reader's own outcome
  }
  try {
    if (auto r = maps::MapsResolved::parse(answer)) FUZZ_CHECK(maps::isKnownLayer(r->layer));
  } catch (const maps::MapsTypeError&) {
    // as above
  }
  if (auto s = maps::SavedSpot::parse(QStringLiteral("home"), answer)) checkPoint(s->lat, s->lon);
  return 0;
}
