#include "charts/register.h"

#include "charts/chart_view.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"

namespace charts {

void registerCharts(rich::ReplyRegistry& registry) { registry.setKind(QStringLiteral("velmora-chart"), &buildChartBlock); }

}  // namespace charts
