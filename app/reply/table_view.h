#pragma once

// Pipe tables of replies: the block syntax that wraps them as "reply-table",
// the builder that turns such an element into a ReplyTableView, and the view.
// The view measures each column by its widest word (a number with its group
// blanks or its unit counts as one word) and draws a bordered grid that fills
// the width, or, when even the narrowest grid does not fit, one card of label
// and value pairs per body row.
//
//   ReplyTableView::Params params;
//   params.rows = {{th1, th2}, {td1, td2}};  // cell elements, header first
//   auto view = std::make_shared<rich::ReplyTableView>(std::move(params));
//   QSizeF s = view->size(360);
//
// UI thread only.

#include <QFont>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/blocks/feed_block.h"
#include "reply/reply_body.h"
#include "markdown/md_block.h"
#include "markdown/md_build.h"
#include "markdown/md_node.h"
#include "markdown/md_parse.h"

namespace rich {

// "Скопировано: " and the text, cut to 40 characters and "…".
QString copiedNotice(const QString& text);
// What a screen reader reads for a copyable code: "Скопировать: " and the code.
QString copyLabel(const QString& text);

// The plain text of a cell node: "br" a blank, "img" its alt, "cite" "[n]".
QString cellText(const md::Node& node);

// The blank inside a number ("1 234 567") and between a number and its unit
// ("15 %", "3 млн") replaced by a no-break space.
QString keepNumbersWhole(const QString& text);

// The width of the widest word of `text` in `style` (numbers kept whole,
// split at white space other than the no-break space); 0 without a word.
qreal wordOf(const QString& text, const TextStyle& style);

// A pipe table wrapped in a "reply-table" element whose only child is the table.
class ReplyTableSyntax : public md::BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("reply-table"); }
  bool canParse(const md::BlockParser& parser) const override { return _table.canParse(parser); }
  md::NodePtr parse(md::BlockParser& parser) override;
  bool canInterruptParagraph(const md::BlockParser& parser) const override {
    return _table.canInterruptParagraph(parser);
  }

 private:
  md::TableSyntax _table;
};

// "reply-table" → ReplyTableView; declines (the standard table stays) with
// `passThrough`, without a table or a header cell, and for a table holding
// an inline formula.
class ReplyTableBuilder : public md::ElementBuilder {
 public:
  explicit ReplyTableBuilder(std::optional<feed::RichBlockContext> env, bool passThrough = false)
      : _env(std::move(env)), _passThrough(passThrough) {}
  bool passThrough() const { return _passThrough; }

  std::optional<md::Built> visitElementAfter(const md::BuildContext& context, const md::Node& element,
                                             const TextStyle* preferred, const TextStyle* parent) override;

  // An element "math-inline" at any depth.
  static bool _hasMath(const md::Node& node);

 private:
  std::optional<feed::RichBlockContext> _env;
  bool _passThrough;
};

class ReplyTableView : public feed::Block {
 public:
  using Row = std::vector<md::NodePtr>;
  using Callback = std::function<void(const QString&)>;

  struct Params {
    std::vector<Row> rows;                // header first; body rows may be shorter or longer
    std::vector<Qt::Alignment> aligns;    // per column; missing: left
    Callback onLink, onCite, onNotice;    // none: links and pills stay untappable, copies silent
    TextStyle baseStyle;                  // body cells, over the reply's text colour
    const AppTokens* tokens = nullptr;    // none: the light set
    qreal textScale = 1;
    bool narrow = false;                  // the answer code style of narrow windows
  };

  // Minimum widths (widest word + 24) and trimmed text lengths per column.
  struct Measure {
    std::vector<qreal> minWidths;
    std::vector<int> lengths;
  };

  explicit ReplyTableView(Params params);
  ~ReplyTableView() override;

  const Params& params() const { return _p; }
  int columnCount() const { return _p.rows.empty() ? 0 : int(_p.rows.front().size()); }
  int bodyRows() const { return _p.rows.empty() ? 0 : int(_p.rows.size()) - 1; }

  // "reply-table" (the grid) or "reply-table-cards", after a layout.
  QString formKey() const;
  bool showsCards() const { return _cards; }
  // The built form (the grid or the card stack, with its outer space).
  feed::Block* form() const { return _form.get(); }
  // The taps of the current build.
  const std::vector<md::TapPtr>& taps() const { return _taps; }
  // The measure of the current table (cached).
  Measure measure();

  // Cards when the width is bounded, there is a body and either the minimum
  // widths do not fit inside the border or more than two columns would each
  // get less than 112.
  static bool cardsFor(const std::vector<qreal>& minWidths, int bodyRows, qreal width);

  // Also empties the cache of grid row heights.
  static void clearMeasuredForTests();
  static int measuredSizeForTests();
  // How many measures were computed (not served by the cache) since the process began.
  static int measuresForTests();

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  // Rows as lines of tab-separated cells.
  QString plainText() const override;
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  struct Spans;
  void _letGo();
  void _build(bool cards);
  feed::BlockPtr _table();
  feed::BlockPtr _cardsBlock();
  feed::BlockPtr buildCard(const Row& row);
  feed::BlockPtr _rich(const md::Node& node, const TextStyle& style, Qt::Alignment align = Qt::AlignLeft);
  TextStyle _scaled(const TextStyle& style) const;
  TextStyle _base() const;
  // The font and line height of a style, made once per view.
  const std::pair<QFont, qreal>& _fontOf(const TextStyle& style);

  Params _p;
  std::vector<md::TapPtr> _taps;
  feed::BlockPtr _form;
  std::shared_ptr<int> _buildToken;  // the current build; grids make cells only while it stands
  bool _built = false, _cards = false;
  std::optional<Measure> _measure;
  std::deque<std::pair<TextStyle, std::pair<QFont, qreal>>> _fonts;
  mutable std::shared_ptr<const feed::AccessibleTable> _cells;  // as assistive technology reads them
};

}  // namespace rich
