#include "places/itinerary_block.h"

#include "core/json.h"
#include "core/text_cut.h"
#include "reply/rich_blocks.h"

namespace places {

std::optional<ItineraryBlock> ItineraryBlock::parse(const QString& body) {
  const Json root = jsonParseOrDiscarded(body);
  if (!root.is_object()) return std::nullopt;
  const Json* days = jsonFind(root, "days");
  if (!days || !days->is_array()) return std::nullopt;
  const bool gcj02 = jsonText(root, "coords") == u"gcj02";
  ItineraryBlock out;
  for (const Json& d : *days) {
    if (int(out.days.size()) >= kMaxDays) break;
    if (!d.is_object()) continue;
    const Json* list = jsonFind(d, "places");
    if (!list || !list->is_array()) continue;
    auto places = std::make_shared<rich::PlacesBlock>();
    for (const Json& p : *list) {
      if (int(places->places.size()) >= kMaxPlaces) break;
      if (auto place = rich::RichPlace::parse(p)) places->places.push_back(std::move(*place));
    }
    if (places->places.empty()) continue;
    if (const Json* route = jsonFind(d, "route"); route && route->is_object()) {
      const QString mode = jsonText(*route, "mode");
      places->routeMode = (mode == u"walk" || mode == u"bike" || mode == u"drive" || mode == u"transit")
                              ? mode
                              : QStringLiteral("walk");
    }
    ItineraryDay day;
    day.title = rich::cardText(d, "title", 80).value_or(QStringLiteral("День %1").arg(out.days.size() + 1));
    day.date = rich::cardText(d, "date", 40);
    day.weather = rich::cardText(d, "weather", 60);
    day.budget = rich::cardText(d, "budget", 40);
    day.note = rich::cardText(d, "note", 300);
    places->title = day.title;
    places->gcj02 = gcj02;
    day.places = std::move(places);
    out.days.push_back(std::move(day));
  }
  if (out.days.empty()) return std::nullopt;
  out.title = rich::cardText(root, "title", 120);
  return out;
}

QString tabLabel(const QString& title) {
  return cutWithEllipsis(title, 26);
}

}  // namespace places
