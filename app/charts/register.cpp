#include "charts/register.h"

#include "charts/chart_view.h"
#include "reply/rich_blocks.h"

namespace charts {

void registerCharts() { rich::setRichKindBuilder(QStringLiteral("velmora-chart"), &buildChartBlock); }

}  // namespace charts
