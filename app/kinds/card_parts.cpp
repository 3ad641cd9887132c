#include "kinds/card_parts.h"

#include <QPainter>

#include "ui/kit/lucide.h"
#include "ui/tokens/app_tokens.h"

namespace kinds {

namespace {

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
      QSizeF s = _children[i]->size(room);
      // A text child reports the full width it was offered: measure its lines.
      if (auto* text = dynamic_cast<feed::TextBlock*>(_children[i].get()))
        s.setWidth(std::min(room, std::ceil(text->naturalWidth())));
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

}  // namespace

feed::BlockPtr iconBlock(const QString& name, qreal size, QColor color) {
  return std::make_shared<feed::PaintedBlock>(
      [size](qreal) { return QSizeF(size, size); },
      [name, color](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        LucideIcon::paint(p, r, LucideIcon::pathOf(name), color, 1.75);
        p.restore();
      });
}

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

QSizeF CardBlock::cardSize(qreal width) {
  const QSizeF s = _content->size(std::max<qreal>(0, width - 32));
  return QSizeF(width, s.height() + 32 + 16);
}

void CardBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
  const QRectF card(at.x() + 0.5, at.y() + 8.5, lastSize().width() - 1, lastSize().height() - 17);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(card, 18, 18);
  p.restore();
  feed::WrapperBlock::paint(p, at, env);
}

}  // namespace kinds
