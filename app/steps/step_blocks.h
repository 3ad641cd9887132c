#pragma once

// The painted pieces the step views are made of: a block that draws anew
// from its state, a row with one stretching cell, a box that shows a part of
// a taller child and scrolls, line icons, and the step link.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ui/blocks/feed_block.h"

namespace steps {

using feed::BlockPtr;

// Holds what `make` gives and makes it again on `rebuild` (state changed).
class LiveBlock : public feed::WrapperBlock {
 public:
  explicit LiveBlock(std::function<BlockPtr()> make = {});
  void setMake(std::function<BlockPtr()> make);
  void rebuild();
  feed::Block* built() const { return _built.get(); }
  // Runs `f` on this block while it lives; nothing after.
  template <typename Self>
  std::function<void()> whileAlive(std::function<void(Self&)> f) const {
    std::weak_ptr<LiveBlock*> w = _token;
    return [w, f] {
      if (auto p = w.lock()) f(static_cast<Self&>(**p));
    };
  }
  // A rebuild of this block while it lives.
  std::function<void()> redrawer() const {
    return whileAlive<LiveBlock>([](LiveBlock& b) { b.rebuild(); });
  }

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _built.get(); }

 private:
  std::function<BlockPtr()> _make;
  BlockPtr _built;
  std::shared_ptr<LiveBlock*> _token = std::make_shared<LiveBlock*>(this);
};

// Children side by side, centred across; the one marked to fill takes the
// width the others leave.
class LineRow : public feed::ChildrenBlock {
 public:
  explicit LineRow(qreal gap = 0) : _gap(gap) {}
  void add(BlockPtr child, bool fill = false);

 protected:
  QSizeF layout(qreal width) override;

 private:
  qreal _gap;
  std::vector<bool> _fill;
};

// At most `maxHeight` of the child, scrolled by the wheel over it; anchored
// at the bottom it keeps the child's end in view as it grows.
class ClipBox : public feed::WrapperBlock {
 public:
  ClipBox(BlockPtr child, qreal maxHeight, bool anchorBottom);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  qreal offset() const { return _offset; }
  // What lies below the shown part; 0 when all shows.
  qreal hiddenBelow() const;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _child.get(); }
  QPointF innerAt() const override { return {0, -_offset}; }

 private:
  bool _scrollBy(qreal dy);
  BlockPtr _child;
  qreal _max;
  bool _bottom;
  qreal _offset = 0;
  bool _moved = false;  // the user scrolled: the anchor no longer holds
};

BlockPtr icon(const QString& name, qreal size, const QColor& color, qreal stroke = 1.75);
// A small ring drawn in place of a step's icon while it runs.
BlockPtr spinner(qreal size, const QColor& color, qreal stroke);
BlockPtr gap(qreal width, qreal height = 1);
BlockPtr text(const QString& text, const TextStyle& style, const QColor& color, int maxLines = 0);
// A press target around `child`.
BlockPtr pressable(BlockPtr child, const QString& key, std::function<void()> press);

// The step views' text styles, sized by the app's text scale.
TextStyle caption();
TextStyle body13();
TextStyle code12(double height = 1.4);
const AppTokens& stepTokens();

// An icon and a caption in the secondary colour, the whole row one target.
class StepLink : public feed::WrapperBlock {
 public:
  StepLink(QString label, QString iconName, std::function<void()> onTap, QString key = {});

 protected:
  QSizeF layout(qreal width) override { return _press->size(width); }
  feed::Block* inner() const override { return _press.get(); }

 private:
  BlockPtr _press;
};

}  // namespace steps
