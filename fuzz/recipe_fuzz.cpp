// Recipe bodies: the lenient reader's limits, and the quantity and timer
// texts of every ingredient and step at any servings.

#include <cstdint>

#include "fuzz_check.h"
#include "reply_cards/recipe.h"

using namespace reply_cards;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto b = RecipeBlock::parse(text);
  if (!b) return 0;
  FUZZ_CHECK(!b->title.isEmpty() && b->title.size() <= 120);
  FUZZ_CHECK(!b->ingredients.empty() || !b->steps.empty());
  FUZZ_CHECK(int(b->ingredients.size()) <= RecipeBlock::kMaxIngredients && int(b->steps.size()) <= RecipeBlock::kMaxSteps);
  FUZZ_CHECK(b->servings >= 1 && b->servings <= 99);
  FUZZ_CHECK(!b->image || b->image->size() <= RecipeBlock::kMaxLink);
  for (const auto m : {b->prep, b->cook}) FUZZ_CHECK(!m || (*m >= 1 && *m <= 1440));
  for (const RecipeIngredient& ing : b->ingredients) {
    FUZZ_CHECK(!ing.name.isEmpty() && ing.name.size() <= 60);
    FUZZ_CHECK(!ing.qty || *ing.qty > 0);
    for (const double factor : {1.0 / 99, 1.0, 99.0}) FUZZ_CHECK(scaledQty(ing.qty, ing.unit, factor).has_value() == ing.qty.has_value());
  }
  std::vector<std::optional<int>> durations;
  for (const RecipeStep& s : b->steps) {
    FUZZ_CHECK(!s.text.isEmpty() && s.text.size() <= 500);
    const auto sec = s.seconds();
    FUZZ_CHECK(!sec || (*sec >= 6 && *sec <= 86400));
    if (sec) FUZZ_CHECK(!minText(*sec).isEmpty());
    durations.push_back(sec);
  }
  core::ManualClock clock;
  CookTimers timers(durations, &clock, {});
  for (int i = 0; i < timers.count(); ++i) timers.start(i);
  clock.advance(3000);
  for (int i = 0; i < timers.count(); ++i) FUZZ_CHECK(timers.remaining(i) >= 0);
  timers.dispose();
  return 0;
}
