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

// A content card: its content inset 16 px on a bordered rounded card, with
// 8 px of space above and below.
class CardBlock : public feed::WrapperBlock {
 public:
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {16, 8 + 16}; }
  // The card's size around its content laid out at `width`.
  QSizeF cardSize(qreal width);

  feed::BlockPtr _content;
};

// Children side by side, each at its natural width, top aligned.
feed::BlockPtr rowBlock(std::vector<feed::BlockPtr> children, qreal gap);

}  // namespace kinds
