// Plan-by-days bodies on any text: the counts of days and places, the limits
// of their texts, the default day titles and the route modes.

#include <cstdint>

#include "fuzz_check.h"
#include "places/itinerary_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto plan = places::ItineraryBlock::parse(text);
  if (!plan) return 0;
  FUZZ_CHECK(!plan->days.empty() && int(plan->days.size()) <= places::ItineraryBlock::kMaxDays);
  FUZZ_CHECK(!plan->title || (!plan->title->isEmpty() && plan->title->size() <= 120));
  for (const places::ItineraryDay& d : plan->days) {
    FUZZ_CHECK(d.places && !d.places->places.empty());
    FUZZ_CHECK(int(d.places->places.size()) <= places::ItineraryBlock::kMaxPlaces);
    FUZZ_CHECK(!d.title.isEmpty() && d.title.size() <= 80 && d.places->title == d.title);
    FUZZ_CHECK(!d.date || d.date->size() <= 40);
    FUZZ_CHECK(!d.weather || d.weather->size() <= 60);
    FUZZ_CHECK(!d.budget || d.budget->size() <= 40);
    FUZZ_CHECK(!d.note || d.note->size() <= 300);
    const auto& mode = d.places->routeMode;
    FUZZ_CHECK(!mode || *mode == u"walk" || *mode == u"bike" || *mode == u"drive" || *mode == u"transit");
    FUZZ_CHECK(places::tabLabel(d.title).size() <= 26);
    for (const rich::RichPlace& p : d.places->places) FUZZ_CHECK(!p.name.isEmpty());
  }
  return 0;
}
