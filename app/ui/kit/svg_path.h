#pragma once

#include <QPainterPath>

#include <string_view>

// The result of parsing SVG path data. On an error the path holds what came before it, as SVG
// renders a path up to its first error.
struct SvgPath {
  QPainterPath path;
  std::ptrdiff_t errorAt = -1;  // offset of the first bad character, or -1

  bool ok() const { return errorAt < 0; }
};

// Parses the SVG path-data grammar: M L H V C S Q T A Z in absolute and relative forms,
// implicit repeats of a command's arguments, and compact numbers ("1.5.5", "-1e-3", "0 01").
SvgPath parseSvgPath(std::string_view data);
