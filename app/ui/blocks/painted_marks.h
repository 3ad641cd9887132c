#pragma once

// Marks drawn as blocks: a line icon and a filled dot.

#include <QColor>
#include <QString>

#include "ui/blocks/feed_block.h"

namespace feed {

// A line icon of `size` pixels drawn with `stroke`.
BlockPtr lucideMark(const QString& name, qreal size, QColor color, qreal stroke = 1.75);
// A filled circle of `size` pixels.
BlockPtr dotMark(qreal size, QColor color);

}  // namespace feed
