#pragma once

// The quote card: symbol, exchange and name, the price and its change, time
// ranges with a line or candle chart that answers hover, tap and drag with a
// readout, key figures, the 52-week band and the footer. Rises are green and
// falls red, the other way round for Chinese markets. A snapshot is static.

#include <QColor>
#include <QString>
#include <memory>
#include <optional>

#include "stat_cards/figure_parts.h"
#include "stat_cards/quote_model.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace stat_cards {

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

class QuoteBlockView : public BuiltCard {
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
  QString plainText() const override;

 private:
  void _build(qreal width) override;
  feed::RichBlockContext _env;
  std::shared_ptr<const QuoteBlock> _block;
  std::optional<QString> _range;
  std::optional<bool> _candleChoice;
  std::optional<int> _point;
};

feed::BlockPtr buildQuoteBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace stat_cards
