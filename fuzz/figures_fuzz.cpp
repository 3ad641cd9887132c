// The readers of figure block bodies (key figures, summary screens, quotes,
// timelines, plans) and the quote's text formats, on any text: no crash, and
// every limit of the models holds. Input: UTF-8 bytes.

#include <cmath>
#include <cstdint>
#include <functional>

#include "stat_cards/plan_card.h"
#include "stat_cards/quote_model.h"
#include "stat_cards/stats.h"
#include "stat_cards/timeline.h"
#include "stat_cards/view_model.h"
#include "fuzz_check.h"

namespace {

using namespace stat_cards;

int countNodes(const std::vector<ViewNode>& nodes, int depth) {
  int n = 0;
  for (const ViewNode& node : nodes) {
    FUZZ_CHECK(depth <= 3);
    n += 1 + countNodes(node.children, depth + 1);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto stats = StatsBlock::parse(text)) {
    FUZZ_CHECK(!stats->items.empty() && stats->items.size() <= 8);
    for (const StatItem& item : stats->items) FUZZ_CHECK(item.label.size() <= 40 && item.value.size() <= 24);
  }
  if (const auto view = ViewBlock::parse(text)) {
    FUZZ_CHECK(!view->tabs.empty() && view->tabs.size() <= 7);
    int nodes = 0;
    for (const ViewTab& tab : view->tabs) nodes += countNodes(tab.nodes, 1);
    FUZZ_CHECK(nodes <= 80);
  }
  if (const auto quote = QuoteBlock::parse(text)) {
    FUZZ_CHECK(std::isfinite(quote->price) && std::fabs(quote->price) <= 1e15);
    FUZZ_CHECK(quote->ranges.size() <= 5 && quote->stats.size() <= 12);
    quotePrice(quote->price);
    for (const QuoteRange& r : quote->ranges) {
      FUZZ_CHECK(r.series.values.size() == r.series.times.size() && r.series.values.size() >= 2);
      FUZZ_CHECK(r.series.values.size() <= 120 && r.candles.size() <= 90 && r.candles.size() != 1);
      for (const QuoteTime& t : r.series.times) {
        quoteFullTime(t);
        quoteAxisTime(t, r.key);
      }
      if (const auto change = r.change()) quotePct(*change);
    }
    if (quote->asOf) quoteAsOf(*quote->asOf);
  }
  if (const auto timeline = TimelineBlock::parse(text)) {
    FUZZ_CHECK(!timeline->items.empty() && timeline->items.size() <= 60);
    for (const TimelineItem& item : timeline->items) {
      FUZZ_CHECK(!item.title.isEmpty() && item.title.size() <= 120);
      FUZZ_CHECK(!item.url || item.url->size() <= 2000);
      if (item.date) isoDateParts(*item.date);
    }
  }
  if (const auto plan = parsePlan(text)) {
    FUZZ_CHECK(!plan->steps.empty() && plan->steps.size() <= 20);
    plan->description();
  }
  quoteTimeParts(QuoteTime(text));
  return 0;
}
