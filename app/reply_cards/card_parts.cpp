#include "reply_cards/card_parts.h"

#include <QPainter>
#include <cmath>

#include "core/js_text.h"
#include "ui/blocks/painted_marks.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_tokens.h"

namespace reply_cards {


namespace {

// A child's size at its natural width (a text child reports the full width it
// was offered: measure its lines).
QSizeF naturalSize(feed::Block& child, qreal room) {
  QSizeF s = child.size(room);
  if (auto* text = dynamic_cast<feed::TextBlock*>(&child)) s.setWidth(std::min(room, std::ceil(text->naturalWidth())));
  return s;
}

// Children side by side at their natural widths; the last one takes what is left.
class RowBlock : public feed::ChildrenBlock {
 public:
  RowBlock(std::vector<feed::BlockPtr> children, qreal gap) : _gap(gap) {
    for (auto& c : children) addChild(std::move(c));
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    qreal x = 0, h = 0;
    for (std::size_t i = 0; i < _children.size(); ++i) {
      const qreal room = std::max<qreal>(0, width - x);
      const QSizeF s = naturalSize(*_children[i], room);
      _rects[i] = QRectF(x, 0, s.width(), s.height());
      x += s.width() + _gap;
      h = std::max(h, s.height());
    }
    for (std::size_t i = 0; i < _rects.size(); ++i) _rects[i].moveTop((h - _rects[i].height()) / 2);
    return QSizeF(std::min(width, std::max<qreal>(0, x - _gap)), h);
  }

 private:
  qreal _gap;
};

// Leading and trailing at their natural widths, the middle taking the rest.
class SpreadRow : public feed::ChildrenBlock {
 public:
  SpreadRow(feed::BlockPtr leading, feed::BlockPtr middle, feed::BlockPtr trailing, qreal gap, bool centred)
      : _gap(gap), _centred(centred) {
    addChild(std::move(leading));
    addChild(std::move(middle));
    if (trailing) addChild(std::move(trailing));
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    const QSizeF lead = naturalSize(*_children[0], width);
    QSizeF trail;
    if (_children.size() > 2) trail = naturalSize(*_children[2], std::max<qreal>(0, width - lead.width() - 2 * _gap));
    const qreal trailRoom = _children.size() > 2 ? trail.width() + _gap : 0;
    const QSizeF mid = _children[1]->size(std::max<qreal>(0, width - lead.width() - _gap - trailRoom));
    const qreal h = std::max({lead.height(), mid.height(), trail.height()});
    const auto top = [&](const QSizeF& s) { return _centred ? (h - s.height()) / 2 : 0; };
    _rects[0] = QRectF(0, top(lead), lead.width(), lead.height());
    _rects[1] = QRectF(lead.width() + _gap, top(mid), mid.width(), mid.height());
    if (_children.size() > 2) _rects[2] = QRectF(width - trail.width(), top(trail), trail.width(), trail.height());
    return QSizeF(width, h);
  }

 private:
  qreal _gap;
  bool _centred;
};

}  // namespace

feed::BlockPtr spreadRow(feed::BlockPtr leading, feed::BlockPtr middle, feed::BlockPtr trailing, qreal gap, bool centred) {
  return std::make_shared<SpreadRow>(std::move(leading), std::move(middle), std::move(trailing), gap, centred);
}

void TilesBlock::add(std::shared_ptr<feed::BoxBlock> box, const QString& key) {
  feed::BoxBlock::Look look = box->look();
  look.stretch = true;
  box->setLook(look);
  _boxes.push_back(box);
  addChild(std::make_shared<feed::PressBlock>(box, key, QString(), nullptr));
}

QSizeF TilesBlock::layout(qreal width) {
  _rects.assign(_children.size(), QRectF());
  const std::size_t n = _children.size();
  if (n == 0) return QSizeF(width, 0);
  const auto setMinHeight = [](feed::BoxBlock& box, qreal h) {
    if (box.look().minHeight == h) return;
    feed::BoxBlock::Look look = box.look();
    look.minHeight = h;
    box.setLook(look);
  };
  if (!_sideBySide) {
    qreal y = 0;
    for (std::size_t i = 0; i < n; ++i) {
      setMinHeight(*_boxes[i], 0);
      const QSizeF s = _children[i]->size(width);
      _rects[i] = QRectF(0, y, width, s.height());
      y += s.height() + _gap;
    }
    return QSizeF(width, y - _gap);
  }
  const qreal w = std::max<qreal>(0, (width - _gap * qreal(n - 1)) / qreal(n));
  // The tallest content decides; a box's height changes only when that does.
  qreal h = 0;
  for (const auto& box : _boxes) {
    const QMarginsF& m = box->look().padding;
    const qreal inner = box->child() ? box->child()->size(std::max<qreal>(0, w - m.left() - m.right())).height() : 0;
    h = std::max(h, inner + m.top() + m.bottom());
  }
  for (std::size_t i = 0; i < n; ++i) {
    setMinHeight(*_boxes[i], h);
    _children[i]->size(w);
    _rects[i] = QRectF(qreal(i) * (w + _gap), 0, w, h);
  }
  return QSizeF(width, h);
}

feed::BlockPtr iconBlock(const QString& name, qreal size, QColor color) { return feed::lucideMark(name, size, color); }

feed::BlockPtr rowBlock(std::vector<feed::BlockPtr> children, qreal gap) {
  return std::make_shared<RowBlock>(std::move(children), gap);
}

feed::BlockPtr pillBlock(const QString& icon, const QString& label, const TextStyle& style, const PillLook& look,
                         const QString& key, std::function<void()> press) {
  std::vector<feed::BlockPtr> parts;
  if (!icon.isEmpty()) parts.push_back(iconBlock(icon, 16, look.text));
  auto text = std::make_shared<feed::TextBlock>(label, style, look.text, 1);
  text->setSingleLine(true);
  parts.push_back(text);
  feed::BoxBlock::Look box;
  box.padding = look.padding;
  box.fill = look.fill;
  box.border = look.border;
  box.radius = look.radius;
  auto pill = std::make_shared<feed::BoxBlock>(rowBlock(std::move(parts), 6), box);
  if (!press) return pill;
  return std::make_shared<feed::PressBlock>(pill, key, QString(), [press](QPoint, QRect) { press(); }, look.radius);
}

AccessibleWrap::AccessibleWrap(feed::BlockPtr child, feed::AccessibleNode node)
    : _child(std::move(child)), _node(std::move(node)) {
  adopt(*_child);
}

void AccessibleWrap::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  // Before the child's own nodes, holding them: reading order.
  const std::size_t mark = env.accessibleMark();
  feed::WrapperBlock::paint(p, at, env);
  env.noteAccessibleAround(_node, QRectF(QPointF(), lastSize()), mark);
}

QSizeF CardBlock::cardSize(qreal width) {
  const QSizeF s = _content->size(std::max<qreal>(0, width - 32));
  return QSizeF(width, s.height() + 32 + 16);
}

void CardBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // At whole pixels, so the frame comes from the kept picture.
  const QRectF card(at.x(), at.y() + 8, std::round(lastSize().width()), std::round(lastSize().height() - 16));
  drawRoundedBox(p, card, 0.5, 18, QPen(t.border, 1), t.card);
  p.restore();
  feed::WrapperBlock::paint(p, at, env);
}

}  // namespace reply_cards
