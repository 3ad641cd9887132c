#pragma once

// The quote card: symbol, exchange and name, the price and its change, time
// ranges with a line or candle chart that answers hover, tap and drag with a
// readout, key figures, the 52-week band and the footer. Rises are green and
// falls red, the other way round for Chinese markets. A snapshot is static.

#include <QColor>
#include <QString>
#include <memory>
#include <optional>

#include "figures/quote_model.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace figures {

// The point under x on a chart `width` wide (the right 46 px hold labels).
std::optional<int> quoteIndexAt(qreal x, qreal width, int points, bool candles);

struct QuoteDerived {
  std::optional<double> pct, abs;
  std::optional<double> move() const { return pct ? pct : abs; }
};
QuoteDerived quoteDerived(const QuoteBlock& q);
// The change line without its arrow: "+2,1 (1,5%)".
QString quoteChangeText(const QuoteDerived& d);
QString quoteLabel(const QuoteBlock& q);

class QuoteBlockView : public feed::WrapperBlock {
 public:
  QuoteBlockView(feed::RichBlockContext env, std::shared_ptr<const QuoteBlock> block);
  const QuoteBlock& block() const { return *_block; }
  // A re-parsed body: range, mode and selection start over.
  void setBlock(std::shared_ptr<const QuoteBlock> block);

  // The range shown now, and whether it is drawn as candles.
  std::optional<QString> rangeKey() const;
  const QuoteRange* range() const;
  bool candles() const;
  std::optional<int> selectedPoint() const { return _point; }

  void selectRange(const QString& key);
  void chooseCandles(bool candles);
  void selectPoint(std::optional<int> index);
  QString readout() const;
  QColor riseColor() const;
  QColor fallColor() const;
  // The card itself (after a layout), for finding its parts.
  feed::Block* content() const { return _content.get(); }
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;
  feed::Block* inner() const override { return _content.get(); }
  QPointF innerAt() const override { return {0, 8}; }

 private:
  void _build(qreal width);
  void _rebuild();
  feed::RichBlockContext _env;
  std::shared_ptr<const QuoteBlock> _block;
  std::optional<QString> _range;
  std::optional<bool> _candleChoice;
  std::optional<int> _point;
  feed::BlockPtr _content;
  qreal _builtFor = -1;
};

feed::BlockPtr buildQuoteBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace figures
