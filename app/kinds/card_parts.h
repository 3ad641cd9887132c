#pragma once

// Small painted pieces the content cards are made of: an icon, a pill
// button, a row of an icon and content.

#include <QColor>
#include <QString>
#include <functional>

#include "ui/blocks/feed_block.h"

namespace kinds {

// A line icon of `size` pixels.
feed::BlockPtr iconBlock(const QString& name, qreal size, QColor color);

struct PillLook {
  QColor fill, text, border;  // invalid: none
  qreal radius = 8;
  QMarginsF padding{12, 7, 12, 7};
};
// An icon (optional) and a label on a rounded fill; pressable when `press` is set.
feed::BlockPtr pillBlock(const QString& icon, const QString& label, const TextStyle& style, const PillLook& look,
                         const QString& key = {}, std::function<void()> press = {});

// Children side by side, each at its natural width, top aligned.
feed::BlockPtr rowBlock(std::vector<feed::BlockPtr> children, qreal gap);

}  // namespace kinds
