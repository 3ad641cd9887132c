#pragma once

#include <span>
#include <string_view>

// One drawing of the line-icon table: SVG path-data strings on a 24 x 24 grid.
struct LucideEntry {
  std::string_view name;
  std::span<const std::string_view> paths;
};

// The table in its order; generated at build time from the Lucide SVG files.
std::span<const LucideEntry> lucideTable();
