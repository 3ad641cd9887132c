#pragma once

// The markdown view builder: parsed nodes become the feed's painted blocks for
// a style sheet. Paragraphs are laid out with QTextLayout (never rich text; raw
// HTML shows as its literal text); element builders may replace any element.
//
//   md::ViewOptions o{.sheet = md::StyleSheet::fallback(tokens, 1.0)};
//   std::vector<feed::BlockPtr> blocks = md::buildView(nodes, o);

#include <QColor>
#include <QMap>
#include <QMarginsF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/blocks/feed_block.h"
#include "markdown/md_build.h"
#include "markdown/md_node.h"

namespace md {

// How a table's columns get their widths. None in a sheet: the builder's own
// rule (natural widths, shrunk to fit, scrolled when they cannot). With a
// rule, each column answers its least and widest width from its standard ones
// (the largest narrowest and natural cell widths, padding included); the
// columns start at their widest and shrink toward their least to fit.
class ColumnWidthRule {
 public:
  virtual ~ColumnWidthRule() = default;
  virtual qreal minIntrinsicWidth(qreal standardMin, qreal standardMax) const = 0;
  virtual qreal maxIntrinsicWidth(qreal standardMin, qreal standardMax) const = 0;
  // True: the table scrolls sideways itself when it cannot fit. False: it is
  // left bare, as wide as its columns, for a wrapper to scroll.
  virtual bool intrinsic() const { return true; }
  virtual bool equals(const ColumnWidthRule& other) const { return this == &other; }
  virtual std::size_t hash() const { return std::hash<const void*>()(this); }
};

// The builder's tables: their least and widest widths (under a rule, the sums
// of the columns'). Under a rule a table takes at least the least one.
class MeasuredTable {
 public:
  virtual ~MeasuredTable() = default;
  virtual qreal minIntrinsicWidth() = 0;
  virtual qreal maxIntrinsicWidth() = 0;
  // Scrolls sideways itself (an intrinsic rule, or none).
  virtual bool scrollsItself() const = 0;
};

// What the builder draws with. Every field is optional so that a host's sheet
// merges over the default (its set entries win).
struct StyleSheet {
  // Text styles by tag: "p", "h1".."h6", "code" (inline code), "pre" (code
  // blocks), "blockquote", "li", "th", "td", "footnotes".
  QMap<QString, TextStyle> styles;
  std::optional<QColor> text;          // body text
  std::optional<QColor> muted;         // quotes, footnotes, markers
  std::optional<QColor> link;
  std::optional<QColor> codeText;
  std::optional<QColor> codeBackground;   // inline code
  std::optional<QColor> codeBlockBackground;
  std::optional<QColor> quoteBar;
  std::optional<QColor> rule;          // thematic breaks
  std::optional<QColor> tableBorder;
  std::optional<QColor> tableHeadFill;
  std::optional<QColor> checkFill;     // a checked task box
  std::optional<QColor> checkMark;
  std::optional<qreal> blockSpacing;   // between blocks
  std::optional<qreal> headingSpacing; // above a heading
  std::optional<qreal> listIndent;     // the least marker column
  std::optional<qreal> itemSpacing;    // between list items
  std::optional<qreal> quotePadding;   // left of a quote's text, after the bar
  std::optional<qreal> codePadding;    // around a code block's text
  std::optional<qreal> cellPadding;    // left and right of a table cell's text
  std::optional<qreal> radius;         // code blocks and tables
  std::shared_ptr<const ColumnWidthRule> columnWidth;
  std::optional<QMarginsF> tableInset;   // around a scrolled table
  std::optional<bool> tableThumbAlways;  // unset: the thumb shows under the pointer

  // This sheet with `over`'s set entries on top.
  StyleSheet merged(const StyleSheet& over) const;
  // The style for a tag, or none.
  const TextStyle* style(const QString& tag) const;

  // The app's default for the theme and text scale.
  static StyleSheet fallback(const AppTokens& tokens, qreal textScale, bool narrow = false);
  // The default's spacing between top-level blocks, and above a heading.
  static qreal fallbackBlockSpacing(qreal textScale) { return 10 * textScale; }
  static qreal fallbackHeadingSpacing(qreal textScale) { return 18 * textScale; }

  friend bool operator==(const StyleSheet& a, const StyleSheet& b);
};

// What the building view answers.
class ViewDelegate {
 public:
  virtual ~ViewDelegate() = default;
  // The tap of a link; the view keeps it (and disposes it before its next build).
  virtual TapPtr createLink(const QString& text, const QString& href, const QString& title) = 0;
  // A tap an element builder made (inline pieces): the view takes it over.
  virtual void adoptTap(const TapPtr& tap) { (void)tap; }
  // The text a code block shows when no builder takes it: without its one
  // final line break.
  virtual QString formatCode(const StyleSheet& sheet, const QString& code) {
    (void)sheet;
    return code.endsWith(u'\n') ? code.chopped(1) : code;
  }
};

using ImageBuilder =
    std::function<feed::BlockPtr(const QString& address, const QString& title, const QString& alt)>;

struct ViewOptions {
  StyleSheet sheet;                       // complete (a merged sheet)
  const AppTokens* tokens = nullptr;      // none: the light set
  qreal textScale = 1;                    // handed to element builders
  ViewDelegate* delegate = nullptr;       // none: links do nothing
  ImageBuilder image;                     // none: pictures show their alt text
  const ElementBuilders* builders = nullptr;
  // Each table outside a table cell goes through it (a wrapper around it).
  std::function<feed::BlockPtr(feed::BlockPtr table)> wrapTable;
};

// The blocks of a document, top to bottom, with a spacer (feed::SpaceBlock)
// between consecutive blocks.
std::vector<feed::BlockPtr> buildView(const Nodes& nodes, const ViewOptions& options);

// A code block: monospace on a panel, never wrapped; wide lines scroll sideways.
class CodeBlockView : public feed::Block {
 public:
  CodeBlockView(QString code, TextStyle style, QColor color, QColor background, qreal padding,
                qreal radius);
  const QString& code() const { return _code; }
  qreal scrollOffset() const { return _scroll; }
  // The widest line with the padding.
  qreal naturalWidth() const { return _natural; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _code; }
  int selectionLength() const override { return int(_code.size()); }
  int selectionOffsetAt(QPointF point) const override;
  void setSelection(int from, int to) override;
  std::optional<Caret> caretAt(int offset, bool upstream) const override;
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  bool _scrollBy(qreal dx);
  // The line holding a code offset, and the offset's place in that line's
  // drawn text (tabs are drawn as four spaces).
  int _lineOf(int offset) const;
  int _shownAt(int line, int offset) const;
  int _codeAt(int line, int shown) const;

  QString _code;
  TextStyle _style;
  QColor _color, _background;
  qreal _padding, _radius;
  std::vector<std::unique_ptr<QTextLayout>> _lines;
  std::vector<int> _lineStarts;  // each line's offset in _code
  qreal _natural = 0, _lineHeight = 0, _scroll = 0;
};

// A paragraph: runs of styled text and embedded blocks, wrapped at the width.
// Lines grow to fit an embed taller than the text.
class FlowBlock : public feed::Block {
 public:
  struct Run {
    QString text;
    TextStyle style;  // with its colour
    QColor background;  // inline code: a soft panel behind the run
    bool italic = false;
    bool strike = false;
    bool superscript = false;
    int link = -1;  // index into links()
    feed::BlockPtr embed;
    InlinePiece::Align align = InlinePiece::Align::middle;
    qreal lift = 0;
    QString tooltip;
    TapPtr tap;  // a press on an embed
    bool dotted = false;
    std::function<void(QWidget* view, QPoint global)> enter;  // a text run with a tap
    std::function<void()> exit;
    QString accessibleName;  // a text run with a tap or a link: a node of its own
    // A footnote's mark, or with `noteBack` its note's way back to it: the
    // note's label. Enter goes from one to the other.
    QString note;
    bool noteBack = false;
  };
  struct Link {
    QString href, title;
    TapPtr tap;
  };
  FlowBlock(std::vector<Run> runs, std::vector<Link> links, TextStyle base, Qt::Alignment align = Qt::AlignLeft);
  // `before` with `more` appended to its one plain text run (a streamed
  // paragraph): when `before` was laid out at the width this one gets, its
  // lines above the last one are kept (when that line starts after a space)
  // and only the rest is laid out anew. None when `before` is not a single
  // plain left-aligned run, the text is not left-to-right alone, `more`
  // breaks a line or the text would be longer than kLongestGrown.
  static std::shared_ptr<FlowBlock> grown(const std::shared_ptr<FlowBlock>& before, const QString& more);
  // Qt shapes at most 4,096 characters as one piece: a longer paragraph is
  // cut where a fresh layout would not cut it.
  static constexpr int kLongestGrown = 4000;

  const std::vector<Link>& links() const { return _links; }
  // A heading's level, 1 to 6; 0: a paragraph. Assistive technology reads it.
  void setHeading(int level) { _heading = level; }
  int heading() const { return _heading; }
  // The baseline of the first line (after a layout).
  qreal firstBaseline() const { return _firstBaseline; }
  int lineCount() const { return int(_lineTops.size()); }
  // The top and height of each laid-out line.
  QRectF lineRect(int i) const;
  // Where an embed sits after the last layout (its index among embeds).
  QRectF embedRect(std::size_t i) const { return i < _embedRects.size() ? _embedRects[i] : QRectF(); }
  // The widest word and the unwrapped width.
  qreal narrowestWidth();
  qreal unwrappedWidth();

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _plain; }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override;
  int selectionLength() const override { return int(_plain.size()); }
  int selectionOffsetAt(QPointF point) const override;
  void setSelection(int from, int to) override;
  std::optional<Caret> caretAt(int offset, bool upstream) const override;
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  // `hold` keeps the shape taken, for other blocks to find while this one lives.
  qreal _layoutAt(qreal width, QTextOption::WrapMode wrap, bool keep, std::shared_ptr<const void>& hold);
  // _layoutAt when no paragraph laid out lately is the same.
  qreal _shapeAt(qreal width, QTextOption::WrapMode wrap, bool keep);
  int _runAt(int pos) const;
  // Offsets of the plain text (an embed counts its own text) and of the laid-out
  // text (an embed is one character); inside an embed `up` picks its end.
  int _plainAt(int pos) const;
  int _posAt(int plain, bool up) const;
  void _paintSelection(QPainter& p, QPointF at, const feed::PaintEnv& env) const;
  // A band behind the laid-out text from `from` to `to` (layout positions).
  void _paintBand(QPainter& p, QPointF at, int from, int to, const QColor& color) const;
  // The search text's hits, marked behind the text.
  void _paintNeedle(QPainter& p, QPointF at, const feed::PaintEnv& env) const;
  // A grown paragraph keeps lines of earlier layouts: each line's layout and
  // where that layout's text starts in _text.
  struct KeptLine {
    std::shared_ptr<const QTextLayout> layout;
    int index = 0, offset = 0;
  };
  bool _growFrom(const FlowBlock& before, qreal width);
  int _lineTotal() const;
  QTextLine _lineAt(int li, int* offset) const;
  void _draw(QPainter& p, QPointF at, const QList<QTextLayout::FormatRange>& extra) const;
  void _noteNodes(const feed::PaintEnv& env) const;

  std::vector<Run> _runs;
  std::vector<Link> _links;
  TextStyle _base;
  Qt::Alignment _align;
  QString _text, _plain;
  std::vector<int> _starts;  // each run's offset in _text
  std::vector<int> _plainStarts;  // and in _plain
  QList<QTextLayout::FormatRange> _formats;
  std::shared_ptr<QTextLayout> _layout;  // the lines after _kept; its text starts at _tailOffset
  std::shared_ptr<const void> _shape, _narrowestShape, _unwrappedShape;  // see _layoutAt
  std::vector<KeptLine> _kept;
  int _tailOffset = 0;
  std::shared_ptr<FlowBlock> _before;  // grown from, until the first layout
  std::optional<bool> _leftToRight;    // leftToRightOnly(_text), once asked
  std::vector<qreal> _lineTops, _lineHeights;
  std::vector<QRectF> _embedRects;
  std::vector<std::size_t> _embedRuns, _panelRuns;
  std::vector<int> _embedFormats;  // each embed's entry in _formats
  qreal _firstBaseline = 0, _height = 0, _grownWidest = 0;
  std::optional<qreal> _narrowest, _unwrapped;
  static constexpr int kLongestWord = 400;
  bool _breakAnywhere = false;
  int _heading = 0;
};

}  // namespace md
