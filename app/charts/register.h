#pragma once

// Gives the reply layer's fence registry the chart block's builder.

namespace charts {

void registerCharts();

}  // namespace charts
