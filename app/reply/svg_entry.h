#pragma once

// SVG drawing behind one function. Qt Svg lives in the library velmora-svg
// beside the app, loaded at the first formula drawn, so a start never pays
// for it.

#include <QByteArray>
#include <QImage>

namespace rich {

// Draws the SVG document over the whole image, antialiased. False, drawing
// nothing, when the document is not valid SVG or the library is missing.
bool drawSvg(const QByteArray& svg, QImage& into);

}  // namespace rich

// The library's entry: as drawSvg.
#define VELMORA_SVG_ENTRY_SYMBOL "velmora_svg_draw"
using VelmoraSvgEntry = bool (*)(const QByteArray& svg, QImage* into);
