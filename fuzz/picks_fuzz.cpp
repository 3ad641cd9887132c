// The readers of shopping and study card bodies (products with their prices
// and comparison, review digests, parcels, quizzes and flash cards) on any
// text: no crash, and every limit of the models holds.
// Input: UTF-8 bytes.

#include <cmath>
#include <cstdint>

#include "picks/parcel.h"
#include "picks/products.h"
#include "picks/quiz.h"
#include "picks/reviews.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace picks;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto block = ProductsBlock::parse(text)) {
    FUZZ_CHECK(!block->items.empty() && block->items.size() <= 20);
    FUZZ_CHECK(!block->title || block->title->size() <= 120);
    std::vector<const Product*> all;
    for (const Product& p : block->items) {
      FUZZ_CHECK(!p.name.isEmpty() && p.name.size() <= 120);
      FUZZ_CHECK(p.specs.size() <= 12 && p.badges.size() <= 3);
      FUZZ_CHECK(!p.rating || (*p.rating >= 0 && *p.rating <= 5));
      FUZZ_CHECK(!p.url || p.url->size() <= 2000);
      FUZZ_CHECK(!p.priceValue || std::isfinite(*p.priceValue));
      all.push_back(&p);
    }
    const BestOf best = bestOf(all);
    for (int i : best.price) FUZZ_CHECK(i >= 0 && i < int(all.size()));
    for (const CompareLine& line : compareLines(all)) FUZZ_CHECK(line.values.size() == all.size());
    std::vector<int> picked = initialPicks(block->items);
    FUZZ_CHECK(picked.size() <= 4);
  }
  if (const auto reviews = ReviewsBlock::parse(text)) {
    FUZZ_CHECK(!reviews->pros.empty() || !reviews->cons.empty());
    FUZZ_CHECK(reviews->pros.size() <= 6 && reviews->cons.size() <= 6 && reviews->quotes.size() <= 3);
    FUZZ_CHECK(!reviews->count || (*reviews->count >= 0 && *reviews->count < 1000000000000LL));
    if (reviews->count) FUZZ_CHECK(!reviewsCount(*reviews->count).isEmpty());
  }
  if (const auto parcel = ParcelBlock::parse(text)) {
    FUZZ_CHECK(!parcel->carrier.isEmpty() && parcel->carrier.size() <= 40);
    FUZZ_CHECK(parcel->track || parcel->pickup.code);
    FUZZ_CHECK(parcel->steps.size() <= 30 && parcel->initials().size() <= 4);
    if (const auto step = parcel->currentStep()) FUZZ_CHECK(*step >= 0 && *step < int(parcel->steps.size()));
    if (const auto link = parcel->trackingUrl()) FUZZ_CHECK(link->startsWith(QStringLiteral("https://")));
    if (parcel->pickup.code) FUZZ_CHECK(maskPickupCode(*parcel->pickup.code).size() == parcel->pickup.code->size());
  }
  knownCarrier(std::nullopt, text);
  if (const auto quiz = QuizBlock::parse(text)) {
    FUZZ_CHECK(quiz->cardsMode ? !quiz->cards.empty() && quiz->cards.size() <= 30 && quiz->questions.empty()
                               : !quiz->questions.empty() && quiz->questions.size() <= 30 && quiz->cards.empty());
    for (const QuizQuestion& q : quiz->questions) {
      FUZZ_CHECK(q.options.size() >= 2 && q.options.size() <= 6);
      FUZZ_CHECK(q.answer >= 0 && q.answer < int(q.options.size()));
    }
    if (!quiz->cardsMode) {
      QuizRun run(*quiz);
      while (!run.done()) {
        run.pick(int(run.index() % run.current().options.size()));
        run.next();
      }
      FUZZ_CHECK(run.score() + int(run.wrong().size()) == run.count());
      FUZZ_CHECK(run.reviewText().startsWith(QStringLiteral("Объясни подробнее: ")));
    }
  }
  // The price reader on the text itself, as a price written by the server.
  const Json asText = text.toStdString();
  if (const auto price = parsePrice(asText, QStringLiteral("¥"))) FUZZ_CHECK(!price->text.isEmpty());
  return 0;
}
