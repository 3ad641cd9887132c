#pragma once

// Small painted pieces the figure cards share.

#include <QColor>
#include <QString>
#include <functional>
#include <vector>

#include "ui/blocks/feed_block.h"

namespace stat_cards {

std::shared_ptr<feed::TextBlock> textBlock(const QString& text, const TextStyle& style, const QColor& color,
                                           int maxLines = 0);
// Text struck through with a line of `strike`.
class StruckText : public feed::TextBlock {
 public:
  StruckText(QString text, TextStyle style, QColor color, QColor strike, int maxLines = 0)
      : feed::TextBlock(std::move(text), std::move(style), std::move(color), maxLines), _strike(std::move(strike)) {}
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 private:
  QColor _strike;
};

// A line icon of `size` pixels drawn with `stroke`.
feed::BlockPtr lineIcon(const QString& name, qreal size, QColor color, qreal stroke = 1.75);
// A filled circle of `size` pixels.
feed::BlockPtr dotBlock(qreal size, QColor color);
// Children side by side at their natural widths, centred across.
feed::BlockPtr rowOf(std::vector<feed::BlockPtr> children, qreal gap);
// A target named `key` without an action of its own (tests and hover find it).
feed::BlockPtr keyedBlock(feed::BlockPtr child, const QString& key);
// A pressable part: `key` names it, `press` runs on a click.
feed::BlockPtr pressBlock(feed::BlockPtr child, const QString& key, std::function<void()> press, qreal radius = 8,
                          QString tooltip = {});
std::shared_ptr<feed::BoxBlock> boxOf(feed::BlockPtr child, QColor fill, qreal radius, QMarginsF padding,
                                      bool stretch = false, QColor border = {});
// A horizontal rule of the full width.
feed::BlockPtr ruleBlock(QColor color, qreal height = 1);
// The child at its natural width, centred across the whole width.
feed::BlockPtr hCentre(feed::BlockPtr child);
// A blank of a fixed size.
feed::BlockPtr gapBlock(qreal w, qreal h);

// A block centred in a box of a fixed size.
class CentredBlock : public feed::ChildrenBlock {
 public:
  CentredBlock(feed::BlockPtr child, QSizeF box) : _box(box) { addChild(std::move(child)); }

 protected:
  QSizeF layout(qreal) override;

 private:
  QSizeF _box;
};

// A card whose content is built for a width, and again when the width changes
// or `_rebuild` asks; 8 px above and below it.
class BuiltCard : public feed::WrapperBlock {
 public:
  // The card itself (after a layout), for finding its parts.
  feed::Block* content() const { return _content.get(); }

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {0, 8}; }
  // Sets `_content` for this width.
  virtual void _build(qreal width) = 0;
  void _rebuild();

  feed::BlockPtr _content;
  qreal _builtFor = -1;
};

// The large serif figure of key values, with tabular figures, at the app's text scale.
TextStyle figureValueStyle();

}  // namespace stat_cards
