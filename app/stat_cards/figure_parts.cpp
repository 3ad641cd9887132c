#include "stat_cards/figure_parts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <QTextLayout>

#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/blocks/painted_marks.h"

namespace stat_cards {

std::shared_ptr<feed::TextBlock> textBlock(const QString& text, const TextStyle& style, const QColor& color,
                                           int maxLines) {
  auto block = std::make_shared<feed::TextBlock>(text, style, color, maxLines);
  if (maxLines == 1) block->setSingleLine(true);
  return block;
}

void StruckText::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  feed::TextBlock::paint(p, at, env);
  const QFontMetricsF fm(style().font());
  const qreal mid = fm.ascent() - fm.xHeight() / 2;
  if (const QTextLayout* layout = textLayout()) {
    for (int i = 0; i < std::min(shownLines(), layout->lineCount()); ++i) {
      const QTextLine line = layout->lineAt(i);
      p.fillRect(QRectF(at.x() + line.x(), at.y() + line.y() + (line.height() - fm.height()) / 2 + mid, line.naturalTextWidth(), 1),
                 _strike);
    }
    return;
  }
  const QSizeF s = lastSize();
  p.fillRect(QRectF(at.x(), at.y() + (s.height() - fm.height()) / 2 + mid, std::min(s.width(), naturalWidth()), 1), _strike);
}

feed::BlockPtr lineIcon(const QString& name, qreal size, QColor color, qreal stroke) {
  return feed::lucideMark(name, size, color, stroke);
}

feed::BlockPtr dotBlock(qreal size, QColor color) { return feed::dotMark(size, color); }

feed::BlockPtr rowOf(std::vector<feed::BlockPtr> children, qreal gap) { return reply_cards::rowBlock(std::move(children), gap); }

feed::BlockPtr keyedBlock(feed::BlockPtr child, const QString& key) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, QString(), nullptr, 0);
}

feed::BlockPtr pressBlock(feed::BlockPtr child, const QString& key, std::function<void()> press, qreal radius,
                          QString tooltip) {
  return std::make_shared<feed::PressBlock>(std::move(child), key, std::move(tooltip),
                                            [press = std::move(press)](QPoint, QRect) {
                                              if (press) press();
                                            },
                                            radius);
}

std::shared_ptr<feed::BoxBlock> boxOf(feed::BlockPtr child, QColor fill, qreal radius, QMarginsF padding, bool stretch,
                                      QColor border) {
  feed::BoxBlock::Look look;
  look.fill = fill;
  look.border = border;
  look.radius = radius;
  look.padding = padding;
  look.stretch = stretch;
  return std::make_shared<feed::BoxBlock>(std::move(child), look);
}

feed::BlockPtr ruleBlock(QColor color, qreal height) {
  return std::make_shared<feed::PaintedBlock>([height](qreal width) { return QSizeF(width, height); },
                                              [color](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                p.fillRect(r, color);
                                              });
}

namespace {

class HCentre : public feed::ChildrenBlock {
 public:
  explicit HCentre(feed::BlockPtr child) { addChild(std::move(child)); }

 protected:
  QSizeF layout(qreal width) override {
    QSizeF s = _children[0]->size(width);
    if (auto* text = dynamic_cast<feed::TextBlock*>(_children[0].get()))
      s.setWidth(std::min(width, std::ceil(text->naturalWidth())));
    _rects = {QRectF((width - s.width()) / 2, 0, s.width(), s.height())};
    return QSizeF(width, s.height());
  }
};

}  // namespace

feed::BlockPtr hCentre(feed::BlockPtr child) { return std::make_shared<HCentre>(std::move(child)); }

feed::BlockPtr gapBlock(qreal w, qreal h) { return std::make_shared<feed::SpaceBlock>(QSizeF(w, h)); }

TextStyle figureValueStyle() {
  TextStyle s = AppText::display();
  s.family = AppText::serifFamily();
  s.size = 26;
  s.height = 1.15;
  return rich::shown(AppText::tnum(s));
}

QSizeF CentredBlock::layout(qreal) {
  const QSizeF s = _children[0]->size(_box.width());
  _rects = {QRectF((_box.width() - s.width()) / 2, (_box.height() - s.height()) / 2, s.width(), s.height())};
  return _box;
}

QSizeF BuiltCard::layout(qreal width) {
  if (_builtFor != width || !_content) {
    _build(width);
    _builtFor = width;
  }
  const QSizeF s = _content->size(width);
  return QSizeF(width, s.height() + 16);
}

void BuiltCard::_rebuild() {
  _builtFor = -1;
  markDirty();
}

}  // namespace stat_cards
