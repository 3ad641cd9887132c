#pragma once

// Chart blocks of a reply as the server's exports write them: each
// "velmora-chart" fence becomes the chart's title in bold and a Markdown
// table of its values (categories or points down, series across; candles by
// date with their four prices and volume; a waterfall's totals as the running
// sum). A body that is no chart reads "*График без данных*". Other text is
// kept as it stands.

#include <string>

namespace vtest {

std::string chartsAsTables(const std::string& text);

}  // namespace vtest
