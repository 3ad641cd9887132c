#include "figures/register.h"

#include "figures/quote_view.h"
#include "figures/stats.h"
#include "figures/timeline.h"
#include "figures/view_block.h"
#include "reply/rich_blocks.h"

namespace figures {

void registerFigures() {
  rich::setRichKindBuilder(QStringLiteral("velmora-stats"), &buildStatsBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-view"), &buildViewBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-quote"), &buildQuoteBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-timeline"), &buildTimelineBlock);
}

}  // namespace figures
