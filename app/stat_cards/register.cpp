#include "stat_cards/register.h"

#include "reply/reply_registry.h"
#include "stat_cards/quote_view.h"
#include "stat_cards/stats.h"
#include "stat_cards/timeline.h"
#include "stat_cards/view_block.h"
#include "reply/rich_blocks.h"

namespace stat_cards {

void registerFigures(rich::ReplyRegistry& registry) {
  registry.setKind(QStringLiteral("velmora-stats"), &buildStatsBlock);
  registry.setKind(QStringLiteral("velmora-view"), &buildViewBlock);
  registry.setKind(QStringLiteral("velmora-quote"), &buildQuoteBlock);
  registry.setKind(QStringLiteral("velmora-timeline"), &buildTimelineBlock);
}

}  // namespace stat_cards
