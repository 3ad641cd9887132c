#pragma once

// The comparison of "velmora-compare" blocks: two to four options side by
// side, a table of properties whose best values are marked, pros and cons,
// a verdict and a source; without rows the options stand as a strip.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"
#include "ui/blocks/keyed_card.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

struct CompareOption {
  QString name;
  std::optional<QString> note, image, url, badge;
  static std::optional<CompareOption> parse(const Json& v);
};

struct CompareCell {
  QString text;
  std::optional<bool> yes;
  bool best = false;
};

struct CompareRow {
  QString label;
  std::vector<CompareCell> cells;
};

struct CompareBlock {
  std::optional<QString> title, verdict, source;
  std::vector<CompareOption> options;
  std::vector<CompareRow> rows;
  std::vector<std::vector<QString>> pros, cons;
  static std::optional<CompareBlock> parse(const QString& body);
  bool hasLines() const;
};

// The first number written in a text ("от 12 990 ₽" reads 12990), or none.
std::optional<double> numberIn(const QString& text);
// A number as a cell shows it: thin-space groups, a decimal comma, "−".
QString compareNumber(double value);
// The label column's width for a card width and the widest label word.
qreal compareLabelWidth(qreal width, qreal widestWord);
// Each option column's width and whether the options scroll sideways.
std::pair<qreal, bool> compareColumns(qreal width, qreal labelWidth, int options);
// The height of every option header and of the corner, for a column width:
// pictures, name and note lines and badges of all options decide, at the text scale.
qreal compareHeaderHeight(const CompareBlock& block, qreal columnWidth, qreal textScale = 1);

class CompareBlockView : public feed::KeyedCard {
 public:
  // `textScale`: the window's text scale, under which the label column is measured.
  CompareBlockView(feed::RichBlockContext env, std::shared_ptr<const CompareBlock> block, qreal textScale = 1);
  const CompareBlock& block() const { return *_block; }
  QString summary() const;
  QString plainText() const override { return summary(); }
  // keys(): the cells, best marks and links shown at the last layout.
  bool scrolls() const { return _scrolls; }
  qreal labelWidth() const { return _labelWidth; }

 private:
  void _build(qreal width) override;
  feed::BlockPtr _openName(int i, const TextStyle& style, int lines);
  feed::BlockPtr _optionHeader(int i, const TextStyle& strong);
  feed::RichBlockContext _env;
  std::shared_ptr<const CompareBlock> _block;
  qreal _textScale = 1;
  qreal _labelWidth = 0;
  bool _scrolls = false;
};

feed::BlockPtr buildCompareBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace reply_cards
