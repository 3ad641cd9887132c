#pragma once

// A diff's lines painted in a box: one number column, a sign column and
// tinted added and deleted lines; rows never wrap and the box scrolls both ways.

#include <vector>

#include "steps/diff_parse.h"
#include "ui/blocks/feed_block.h"

namespace steps {

class DiffView : public feed::Block {
 public:
  DiffView(std::vector<DiffLine> lines, qreal maxHeight = 320);
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override;
  bool numbered() const { return _numbered; }
  QPointF scrolled() const { return _scroll; }
  qreal contentWidth() const { return _contentWidth; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  bool _scrollBy(QPointF delta);
  std::vector<DiffLine> _lines;
  qreal _max;
  bool _numbered = false;
  qreal _lineHeight = 0, _numberWidth = 0, _contentWidth = 0, _contentHeight = 0;
  QPointF _scroll;
};

}  // namespace steps
