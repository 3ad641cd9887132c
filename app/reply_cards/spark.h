#pragma once

// A tiny line chart of a series with gaps (none or non-finite entries).

#include <QColor>
#include <QRectF>
#include <optional>
#include <vector>

#include "ui/blocks/feed_block.h"

class QPainter;

namespace reply_cards {

using SparkValues = std::vector<std::optional<double>>;

// Draws the series across `rect`: runs of finite values as lines, lone values
// as dots, the last finite value marked; with `zeroBased` the range takes in 0
// and a zero line is drawn when the values lie on both sides of it.
void paintSpark(QPainter& p, const QRectF& rect, const SparkValues& values, const QColor& color, bool zeroBased,
                const QColor& zeroColor);

// The chart as a block of the full width, 34 pixels high.
feed::BlockPtr sparkBlock(SparkValues values, QColor color, bool zeroBased, QColor zeroColor);

}  // namespace reply_cards
