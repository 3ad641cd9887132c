#pragma once

// The key-figures block: up to eight figures as cards in an even grid, each
// a label, a value, optionally a change with its arrow and verdict colour,
// and a note; an optional title above and source line below. The summary
// screen's "stats" nodes reuse the item and the grid.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "stat_cards/figure_parts.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace stat_cards {

struct StatItem {
  QString label;  // ≤ 40
  QString value;  // ≤ 24
  std::optional<QString> delta;  // ≤ 12
  std::optional<QString> trend;  // "up", "down", "flat"
  std::optional<QString> good;   // "up", "down"
  std::optional<QString> note;   // ≤ 60

  // "ok" when the move is the good one, "bad" when it is not, none for a flat
  // or unknown move.
  std::optional<QString> verdict() const;
  static std::optional<StatItem> parse(const Json& entry);
};

struct StatsBlock {
  std::optional<QString> title, source;
  std::vector<StatItem> items;  // 1..8 from a fence
  static std::optional<StatsBlock> parse(const QString& body);
};

// Columns of the grid: 2 on a narrow window, else by the available width.
int statColumns(qreal width, bool narrowWindow);
// Items per row once spread evenly over the rows.
int statsPerRow(int items, int columns);

// The value line: one line, scaled down to at most 72 % to fit the width hint
// before it is cut with "…".
class StatValueText : public feed::Block {
 public:
  // `minScale`: the least it shrinks to before it is cut (0: any).
  StatValueText(QString text, TextStyle style, QColor color, std::optional<qreal> widthHint, qreal minScale = 0.72);
  qreal scale() const { return _scale; }
  bool elided() const { return _elided != _text; }
  qreal naturalWidth() const { return _natural; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  QString plainText() const override { return _text; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  QString _text, _elided;
  TextStyle _style;
  QColor _color;
  std::optional<qreal> _hint;
  qreal _minScale;
  qreal _scale = 1, _natural = 0, _line = 0;
};

class StatsBlockView : public BuiltCard {
 public:
  explicit StatsBlockView(std::shared_ptr<const StatsBlock> block);
  static QString key() { return QStringLiteral("stats-block"); }
  const StatsBlock& block() const { return *_block; }
  // Tests pin the window's narrowness; none asks the active window.
  void setNarrowWindow(std::optional<bool> narrow) { _narrow = narrow; }
  int columns() const { return _columns; }
  // The spoken label of card i.
  QString cardLabel(std::size_t i) const;
  QString plainText() const override;

 private:
  void _build(qreal width) override;
  std::shared_ptr<const StatsBlock> _block;
  std::optional<bool> _narrow;
  int _columns = 0;
};

feed::BlockPtr buildStatsBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace stat_cards
