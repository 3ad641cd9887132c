#pragma once

// Small painted pieces the content cards are made of: an icon, a pill
// button, a row of an icon and content.

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

#include "core/json.h"
#include "reply/rich_blocks.h"

#include "ui/blocks/feed_block.h"

namespace reply_cards {

using rich::cardText;

// A line icon of `size` pixels.
feed::BlockPtr iconBlock(const QString& name, qreal size, QColor color);

struct PillLook {
  QColor fill{}, text{}, border{};  // invalid: none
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
  // The content and where it sits in the card.
  feed::Block* content() const { return _content.get(); }
  QPointF contentAt() const { return innerAt(); }

 protected:
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {16, 8 + 16}; }
  // The card's size around its content laid out at `width`.
  QSizeF cardSize(qreal width);

  feed::BlockPtr _content;
};

// A part that assistive technology reads as one node (a day tile, a stepper)
// with the name, role and actions of `node`; its rectangle is the part's.
class AccessibleWrap : public feed::WrapperBlock {
 public:
  AccessibleWrap(feed::BlockPtr child, feed::AccessibleNode node);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  const feed::AccessibleNode& node() const { return _node; }

 protected:
  QSizeF layout(qreal width) override { return _child->size(width); }
  feed::Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  feed::AccessibleNode _node;
};

// Children side by side, each at its natural width, top aligned.
feed::BlockPtr rowBlock(std::vector<feed::BlockPtr> children, qreal gap);

// A row whose middle child takes the width the others leave; the trailing
// one (optional) stands at the right end; children centred across, or top aligned.
feed::BlockPtr spreadRow(feed::BlockPtr leading, feed::BlockPtr middle, feed::BlockPtr trailing, qreal gap,
                         bool centred = true);

// Tiles side by side at equal width and equal height when `sideBySide`,
// else one under another at the full width.
class TilesBlock : public feed::ChildrenBlock {
 public:
  TilesBlock(bool sideBySide, qreal gap) : _sideBySide(sideBySide), _gap(gap) {}
  // A tile: its box (made to stretch) under a key.
  void add(std::shared_ptr<feed::BoxBlock> box, const QString& key);

 protected:
  QSizeF layout(qreal width) override;

 private:
  bool _sideBySide;
  qreal _gap;
  std::vector<std::shared_ptr<feed::BoxBlock>> _boxes;
};

}  // namespace reply_cards
