#include "stat_cards/register.h"

#include "stat_cards/quote_view.h"
#include "stat_cards/stats.h"
#include "stat_cards/timeline.h"
#include "stat_cards/view_block.h"
#include "reply/rich_blocks.h"

namespace stat_cards {

void registerFigures() {
  rich::setRichKindBuilder(QStringLiteral("velmora-stats"), &buildStatsBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-view"), &buildViewBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-quote"), &buildQuoteBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-timeline"), &buildTimelineBlock);
}

}  // namespace stat_cards
