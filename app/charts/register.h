#pragma once

// Gives the reply layer's fence registry the chart block's builder.

namespace rich {
struct ReplyRegistry;
}

namespace charts {

void registerCharts(rich::ReplyRegistry& registry);

}  // namespace charts
