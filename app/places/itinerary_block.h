#pragma once

// The body of a "velmora-itinerary" fence: a plan of 1 to 10 days, each with
// its own places block of 1 to 20 places.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "reply/places_block.h"

namespace places {

struct ItineraryDay {
  QString title;
  std::optional<QString> date, weather, budget, note;
  std::shared_ptr<const rich::PlacesBlock> places;  // never null, 1 to 20 places
};

struct ItineraryBlock {
  static constexpr int kMaxDays = 10, kMaxPlaces = 20;
  std::optional<QString> title;
  std::vector<ItineraryDay> days;

  // None for text that is not an object with a "days" list holding a day with a place.
  static std::optional<ItineraryBlock> parse(const QString& body);
};

// A day title as its tab shows it: 26 characters whole, else 25 and "…".
QString tabLabel(const QString& title);

}  // namespace places
