#include "picks/reviews_view.h"

#include <QPainter>
#include <QTextLayout>

#include "picks/products.h"
#include "picks/products_view.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply_cards/card_parts.h"
#include "ui/tokens/app_text.h"

namespace picks {

namespace {

using reply_cards::rowBlock;

struct ReviewsStyle {
  qreal radius = 18, pad = 16, columnGap = 12, stackGap = 10, quoteGap = 12;
  qreal columnRadius = 12, columnPad = 12, dot = 4;
};
const ReviewsStyle kStyle;

feed::BlockPtr text(const QString& s, const TextStyle& style, QColor color, int lines = 0) {
  return std::make_shared<feed::TextBlock>(s, style, color, lines);
}

// A tinted box: the icon and title, then one dotted row per item.
std::shared_ptr<feed::BoxBlock> column(const QString& icon, const QString& title, QColor ink, QColor tint,
                                       const std::vector<QString>& items, const AppTokens& t) {
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
  col->add(rowBlock({shopIcon(icon, 16, ink, 1.75), text(title, AppText::weight(rich::richLabel(), 600), ink, 1)}, 6));
  for (const QString& item : items) {
    auto dot = std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(kStyle.dot, 17); },
        [ink](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(ink);
          p.drawEllipse(QRectF(r.left(), r.top() + 8 - kStyle.dot / 2, kStyle.dot, kStyle.dot));
          p.restore();
        });
    col->add(reply_cards::spreadRow(dot, text(item, rich::richBody(), t.text), nullptr, 8, false));
  }
  feed::BoxBlock::Look look;
  look.fill = tint;
  look.radius = kStyle.columnRadius;
  look.padding = QMarginsF(kStyle.columnPad, kStyle.columnPad, kStyle.columnPad, kStyle.columnPad);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(col, look);
}

// Wrapped italic text (the kit's text blocks are upright).
class ItalicText : public feed::Block {
 public:
  ItalicText(QString text, const TextStyle& style, QColor color) : _text(std::move(text)), _color(color) {
    _font = style.font();
    _font.setItalic(true);
    _line = style.lineHeight().value_or(QFontMetricsF(_font).height());
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv&) const override {
    p.save();
    p.setPen(_color);
    _layout->draw(&p, at);
    p.restore();
  }
  QString plainText() const override { return _text; }

 protected:
  QSizeF layout(qreal width) override {
    _layout = std::make_unique<QTextLayout>(_text, _font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _layout->setTextOption(option);
    _layout->beginLayout();
    qreal y = 0;
    const qreal ascentShift = (_line - QFontMetricsF(_font).height()) / 2;
    for (QTextLine l = _layout->createLine(); l.isValid(); l = _layout->createLine()) {
      l.setLineWidth(std::max<qreal>(1, width));
      l.setPosition(QPointF(0, y + ascentShift));
      y += _line;
    }
    _layout->endLayout();
    return QSizeF(width, y);
  }

 private:
  QString _text;
  QColor _color;
  QFont _font;
  qreal _line = 20;
  std::unique_ptr<QTextLayout> _layout;
};

// A quote: a rule at the left, the text in guillemets in italics, its source under it.
feed::BlockPtr quote(const ReviewQuote& q, const AppTokens& t) {
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  col->add(std::make_shared<ItalicText>(QStringLiteral("«") + q.text + QStringLiteral("»"), rich::richBody(), t.text2));
  if (q.source) col->add(text(*q.source, rich::richCaption(), t.text3, 1));
  const QColor rule = t.border;
  auto ruled = std::make_shared<feed::PaintedBlock>(
      [col](qreal w) {
        const QSizeF s = col->size(std::max<qreal>(0, w - 14));
        return QSizeF(w, s.height());
      },
      [col, rule](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        p.fillRect(QRectF(r.left(), r.top(), 2, r.height()), rule);
        const QPointF at = r.topLeft() + QPointF(14, 0);
        col->paint(p, at, env.shifted(QPointF(14, 0)));
      },
      feed::PaintedBlock::HitFn(), (QStringLiteral("«") + q.text + QStringLiteral("»")));
  return ruled;
}

}  // namespace

ReviewsBlockView::ReviewsBlockView(std::shared_ptr<const ReviewsBlock> block) : _block(std::move(block)) {}

QString ReviewsBlockView::plainText() const {
  const ReviewsBlock& b = *_block;
  QStringList out{b.title.value_or(QStringLiteral("Отзывы"))};
  if (!b.pros.empty()) out << QStringLiteral("Хвалят: ") + QStringList(b.pros.begin(), b.pros.end()).join(QStringLiteral("; "));
  if (!b.cons.empty()) out << QStringLiteral("Ругают: ") + QStringList(b.cons.begin(), b.cons.end()).join(QStringLiteral("; "));
  return out.join(QLatin1Char('\n'));
}

void ReviewsBlockView::_build(qreal width) {
  const ReviewsBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  _keys = {QStringLiteral("reviews-block")};
  const qreal inner = std::max<qreal>(0, width - 2 * kStyle.pad);
  auto card = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);

  std::vector<feed::BlockPtr> head;
  if (b.rating) {
    head.push_back(rowBlock({text(ratingText(*b.rating), AppText::tnum(AppText::title()), t.text, 1),
                             shopIcon(QStringLiteral("star"), 18, t.amber, 1.75)},
                            4));
  }
  auto titles = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 2);
  titles->add(text(b.title.value_or(QStringLiteral("Отзывы")), rich::richTitle(), t.text, 2));
  QStringList meta;
  if (b.count) meta << reviewsCount(*b.count);
  if (b.source) meta << *b.source;
  if (!meta.isEmpty()) {
    auto line = std::make_shared<feed::TextBlock>(meta.join(QStringLiteral(" · ")), rich::richCaption(), t.text3, 1);
    line->setSingleLine(true);
    titles->add(line);
  }
  card->add(head.empty() ? feed::BlockPtr(titles)
                         : reply_cards::spreadRow(head.front(), titles, nullptr, 12, true));

  std::shared_ptr<feed::BoxBlock> pros, cons;
  if (!b.pros.empty()) {
    pros = column(QStringLiteral("thumbs-up"), QStringLiteral("Хвалят"), t.green, t.greenTint, b.pros, t);
    _keys << QStringLiteral("reviews-pros");
  }
  if (!b.cons.empty()) {
    cons = column(QStringLiteral("thumbs-down"), QStringLiteral("Ругают"), t.red, t.redTint, b.cons, t);
    _keys << QStringLiteral("reviews-cons");
  }
  _sideBySide = pros && cons && inner >= kSideBySide;
  if (_sideBySide) {
    auto tiles = std::make_shared<reply_cards::TilesBlock>(true, kStyle.columnGap);
    tiles->add(pros, QStringLiteral("reviews-pros"));
    tiles->add(cons, QStringLiteral("reviews-cons"));
    card->add(tiles, 14);
  } else {
    if (pros) card->add(pros, 14);
    if (cons) card->add(cons, pros ? kStyle.stackGap : 14);
  }
  for (const ReviewQuote& q : b.quotes) card->add(quote(q, t), kStyle.quoteGap);

  feed::BoxBlock::Look look;
  look.fill = t.card;
  look.border = t.border;
  look.radius = kStyle.radius;
  look.padding = QMarginsF(kStyle.pad, kStyle.pad, kStyle.pad, kStyle.pad);
  look.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(card, look), outer);
  adopt(*_content);
}

feed::BlockPtr buildReviewsBlock(const md::BuildContext&, const feed::RichBlockContext&, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<ReviewsBlock>(QStringLiteral("reviews"), body, &ReviewsBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<ReviewsBlockView>(model);
}

}  // namespace picks
