#include "markdown/md_view.h"

#include "core/js_text.h"
#include "core/text_hash.h"
#include "core/held_shapes.h"

#include <QDebug>
#include <QFontMetricsF>
#include <QHash>
#include <QSet>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextLine>
#include <algorithm>
#include <cmath>
#include <exception>

#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text_scale.h"

namespace md {

using feed::Block;
using feed::BlockPtr;
using feed::Hit;
using feed::PaintEnv;

namespace {

// Deeper nesting than this is shown as the text of the element.
constexpr int kMaxDepth = 48;
// An embed stands in the text as one no-break space widened to the embed's width.
constexpr char16_t kEmbedChar = 0x00A0;

template <class T>
void over(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// Whether `text` holds a word of more than `longest` characters, its first
// word counted on from `word` characters before it.
bool hasLongWord(QStringView text, int longest, int word = 0) {
  for (const QChar ch : text) {
    word = ch.isSpace() ? 0 : word + 1;
    if (word > longest) return true;
  }
  return false;
}

// No right-to-left letters or digits, no bidi controls and no script that
// breaks lines by a dictionary: every character is laid out left to right, and
// where a line may break does not depend on the text after the next space.
bool leftToRightOnly(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
      ++i;
    }
    switch (QChar::direction(c)) {
      case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirLRE: case QChar::DirLRO:
      case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF: case QChar::DirLRI: case QChar::DirRLI:
      case QChar::DirFSI: case QChar::DirPDI:
        return false;
      default:
        break;
    }
    switch (QChar::script(c)) {
      case QChar::Script_Thai: case QChar::Script_Lao: case QChar::Script_Khmer: case QChar::Script_Myanmar:
        return false;
      default:
        break;
    }
  }
  return true;
}

QFont fontOf(const FlowBlock::Run& run) {
  QFont f = run.style.font();
  if (run.italic) f.setItalic(true);
  if (run.strike) f.setStrikeOut(true);
  return f;
}

}  // namespace

// ---- StyleSheet -------------------------------------------------------------

StyleSheet StyleSheet::merged(const StyleSheet& o) const {
  StyleSheet s = *this;
  for (auto it = o.styles.begin(); it != o.styles.end(); ++it) s.styles.insert(it.key(), it.value());
  over(s.text, o.text);
  over(s.muted, o.muted);
  over(s.link, o.link);
  over(s.codeText, o.codeText);
  over(s.codeBackground, o.codeBackground);
  over(s.codeBlockBackground, o.codeBlockBackground);
  over(s.quoteBar, o.quoteBar);
  over(s.rule, o.rule);
  over(s.tableBorder, o.tableBorder);
  over(s.tableHeadFill, o.tableHeadFill);
  over(s.checkFill, o.checkFill);
  over(s.checkMark, o.checkMark);
  over(s.blockSpacing, o.blockSpacing);
  over(s.headingSpacing, o.headingSpacing);
  over(s.listIndent, o.listIndent);
  over(s.itemSpacing, o.itemSpacing);
  over(s.quotePadding, o.quotePadding);
  over(s.codePadding, o.codePadding);
  over(s.cellPadding, o.cellPadding);
  over(s.radius, o.radius);
  if (o.columnWidth) s.columnWidth = o.columnWidth;
  over(s.tableInset, o.tableInset);
  over(s.tableThumbAlways, o.tableThumbAlways);
  return s;
}

const TextStyle* StyleSheet::style(const QString& tag) const {
  auto it = styles.constFind(tag);
  return it == styles.constEnd() ? nullptr : &it.value();
}

StyleSheet StyleSheet::fallback(const AppTokens& t, qreal scale, bool narrow) {
  StyleSheet s;
  auto put = [&](const QString& tag, const TextStyle& style) {
    s.styles.insert(tag, AppTextScale::apply(style, scale));
  };
  const TextStyle body = narrow ? AppText::answer() : AppText::desktop().answer;
  put(QStringLiteral("p"), body);
  put(QStringLiteral("li"), body);
  put(QStringLiteral("blockquote"), body);
  for (int level = 1; level <= 6; ++level)
    put(QStringLiteral("h%1").arg(level), AppText::answerHeading(level, narrow));
  TextStyle code = AppText::answerCode(narrow);
  put(QStringLiteral("pre"), code);
  TextStyle inlineCode = code;
  inlineCode.size = std::max(10.0, body.size - 1);
  put(QStringLiteral("code"), inlineCode);
  const TextStyle cell = AppText::answerTable(narrow);
  put(QStringLiteral("td"), cell);
  put(QStringLiteral("th"), AppText::weight(cell, 600));
  TextStyle notes = AppText::caption();
  put(QStringLiteral("footnotes"), notes);
  s.text = t.text;
  s.muted = t.text2;
  s.link = t.accentText;
  s.codeText = t.text;
  s.codeBackground = t.inset();
  s.codeBlockBackground = t.inset();
  s.quoteBar = t.border;
  s.rule = t.divider;
  s.tableBorder = t.divider;
  s.tableHeadFill = t.inset();
  s.checkFill = t.accent;
  s.checkMark = t.onAccent;
  s.blockSpacing = fallbackBlockSpacing(scale);
  s.headingSpacing = fallbackHeadingSpacing(scale);
  s.listIndent = 22 * scale;
  s.itemSpacing = 4 * scale;
  s.quotePadding = 12 * scale;
  s.codePadding = 12 * scale;
  s.cellPadding = 10 * scale;
  s.radius = 8;
  return s;
}

bool operator==(const StyleSheet& a, const StyleSheet& b) {
  const bool rules = a.columnWidth == b.columnWidth ||
                     (a.columnWidth && b.columnWidth && a.columnWidth->equals(*b.columnWidth));
  return rules && a.styles == b.styles && a.text == b.text && a.muted == b.muted && a.link == b.link &&
         a.codeText == b.codeText && a.codeBackground == b.codeBackground &&
         a.codeBlockBackground == b.codeBlockBackground && a.quoteBar == b.quoteBar && a.rule == b.rule &&
         a.tableBorder == b.tableBorder && a.tableHeadFill == b.tableHeadFill && a.checkFill == b.checkFill &&
         a.checkMark == b.checkMark && a.blockSpacing == b.blockSpacing &&
         a.headingSpacing == b.headingSpacing && a.listIndent == b.listIndent &&
         a.itemSpacing == b.itemSpacing && a.quotePadding == b.quotePadding &&
         a.codePadding == b.codePadding && a.cellPadding == b.cellPadding && a.radius == b.radius &&
         a.tableInset == b.tableInset && a.tableThumbAlways == b.tableThumbAlways;
}

// ---- FlowBlock ----------------------------------------------------------------

FlowBlock::FlowBlock(std::vector<Run> runs, std::vector<Link> links, TextStyle base, Qt::Alignment align)
    : _runs(std::move(runs)), _links(std::move(links)), _base(std::move(base)), _align(align) {
  const QFont baseFont = _base.font();
  const QColor ink = _base.color.isValid() ? _base.color : QColor(Qt::black);
  for (std::size_t i = 0; i < _runs.size(); ++i) {
    Run& run = _runs[i];
    _starts.push_back(int(_text.size()));
    _plainStarts.push_back(int(_plain.size()));
    QTextLayout::FormatRange range;
    range.start = int(_text.size());
    if (run.embed) {
      adopt(*run.embed);
      _embedRuns.push_back(i);
      _embedFormats.push_back(int(_formats.size()));
      _text += QChar(kEmbedChar);
      _plain += run.embed->plainText();
      range.length = 1;
      range.format.setFont(baseFont);
    } else {
      QString shown = run.text;
      shown.replace(u'\n', QChar::LineSeparator);
      _text += shown;
      _plain += run.text;
      range.length = int(shown.size());
      if (run.background.isValid() && range.length > 0) _panelRuns.push_back(i);
      // A run in the base font and ink needs no format: the layout's font and
      // the pen draw it. Each format is a block of its own, and so is the
      // layout's resolved copy of it.
      const QFont font = fontOf(run);
      if (!run.superscript && !run.dotted && (!run.style.color.isValid() || run.style.color == ink) &&
          font == baseFont)
        continue;
      range.format.setFont(font);
      if (run.style.color.isValid()) range.format.setForeground(run.style.color);
      if (run.superscript) range.format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
      if (run.dotted) {
        range.format.setUnderlineStyle(QTextCharFormat::DotLine);
        if (run.style.color.isValid()) range.format.setUnderlineColor(run.style.color);
      }
    }
    if (range.length > 0) _formats.push_back(range);
  }
  _embedRects.assign(_embedRuns.size(), QRectF());
  // A very long word costs Qt's line breaker a scan of the whole word per line:
  // such paragraphs break anywhere instead.
  _breakAnywhere = hasLongWord(_text, kLongestWord);
}

int FlowBlock::_runAt(int pos) const {
  auto it = std::upper_bound(_starts.begin(), _starts.end(), pos);
  if (it == _starts.begin()) return -1;
  return int(it - _starts.begin()) - 1;
}

QRectF FlowBlock::lineRect(int i) const {
  if (i < 0 || i >= lineCount()) return {};
  return QRectF(0, _lineTops[std::size_t(i)], lastSize().width(), _lineHeights[std::size_t(i)]);
}

qreal FlowBlock::narrowestWidth() {
  if (!_narrowest) _narrowest = _layoutAt(0, QTextOption::WordWrap, false, _narrowestShape);
  return *_narrowest;
}

qreal FlowBlock::unwrappedWidth() {
  if (!_unwrapped) _unwrapped = _layoutAt(1e6, QTextOption::WordWrap, false, _unwrappedShape);
  return *_unwrapped;
}

namespace {

// What a paragraph without embeds lays out: its text and formats (a run's own
// ink too, the layout draws it), the look of its base text without its colour
// (the pen's at paint time), the width and the way it wraps.
struct FlowShapeKey {
  QString text;
  QList<QTextLayout::FormatRange> formats;
  TextStyle base;
  qreal width = 0;
  int wrap = 0, align = 0;
  bool keep = false;

  friend bool operator==(const FlowShapeKey&, const FlowShapeKey&) = default;
};

size_t qHash(const FlowShapeKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.text, k.formats.size(), k.base.size, k.width, k.wrap, k.keep);
}

// A paragraph laid out for a width; the layout only when it was kept.
struct FlowShape {
  FlowShapeKey key;
  std::shared_ptr<QTextLayout> layout;
  std::vector<qreal> tops, heights;
  qreal firstBaseline = 0, height = 0, widest = 0;
};

// The paragraphs that blocks hold: a paragraph made anew with the same text and
// looks while the old one lives (a row made again, a theme switch) takes its
// lines instead of shaping its text again.
HeldShapes<FlowShape>& flowShapes() {
  static HeldShapes<FlowShape> shapes;
  return shapes;
}

// Longer paragraphs are laid out for their block alone.
constexpr qsizetype kLongestShared = 4000;

}  // namespace

qreal FlowBlock::_layoutAt(qreal width, QTextOption::WrapMode wrap, bool keep, std::shared_ptr<const void>& hold) {
  if (!_embedRuns.empty() || _text.size() > kLongestShared) {
    hold.reset();
    return _shapeAt(width, wrap, keep);
  }
  FlowShapeKey key{_text, _formats, _base.withColor(QColor()), width, int(wrap), int(_align), keep};
  if (std::shared_ptr<const FlowShape> shape = flowShapes().find(key)) {
    hold = shape;
    if (keep) {
      _layout = shape->layout;
      _lineTops = shape->tops;
      _lineHeights = shape->heights;
      _embedRects.clear();
      _firstBaseline = shape->firstBaseline;
      _height = shape->height;
    }
    return shape->widest;
  }
  const qreal widest = _shapeAt(width, wrap, keep);
  FlowShape shape;
  shape.widest = widest;
  if (keep) shape = {{}, _layout, _lineTops, _lineHeights, _firstBaseline, _height, widest};
  shape.key = std::move(key);
  hold = flowShapes().keep(std::move(shape));
  return widest;
}

// Lays the text out at `width`; returns the widest line. Kept (for painting)
// only when `keep`.
qreal FlowBlock::_shapeAt(qreal width, QTextOption::WrapMode wrap, bool keep) {
  // Embeds are laid out first: their widths widen the placeholders.
  std::vector<QSizeF> embedSizes;
  QList<QTextLayout::FormatRange> formats = _formats;
  for (std::size_t k = 0; k < _embedRuns.size(); ++k) {
    const Run& run = _runs[_embedRuns[k]];
    const qreal before = run.embed->lastWidth();
    const QSizeF s = run.embed->size(width > 0 ? width : 1e6);
    // A measure leaves the embed laid out as it was.
    if (!keep && before >= 0) run.embed->size(before);
    embedSizes.push_back(s);
    QFont font = _base.font();
    const qreal space = QFontMetricsF(font).horizontalAdvance(QChar(kEmbedChar));
    font.setLetterSpacing(QFont::AbsoluteSpacing, s.width() - space);
    formats[_embedFormats[k]].format.setFont(font);
  }
  auto layout = std::make_unique<QTextLayout>(_text, _base.font());
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(wrap);
  layout->setTextOption(option);
  if (!formats.isEmpty()) layout->setFormats(formats);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  const QFontMetricsF fm(_base.font());
  const qreal baseHeight = std::max<qreal>(_base.lineHeight().value_or(fm.height()), fm.height());
  std::vector<qreal> tops, heights;
  std::vector<QRectF> embedRects(_embedRuns.size());
  qreal y = 0, widest = 0;
  std::size_t nextEmbed = 0;
  while (true) {
    QTextLine line = layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(0, width));
    const int end = line.textStart() + line.textLength();
    // The soft strut: a line grows to fit its embeds instead of overlapping
    // its neighbours.
    qreal ascent = line.ascent(), descent = line.descent();
    const qreal natural = ascent + descent;
    const qreal lead = std::max<qreal>(0, baseHeight - natural) / 2;
    qreal above = ascent + lead, below = descent + lead;
    const qreal mid = fm.xHeight() / 2;
    std::size_t k = nextEmbed;
    for (; k < _embedRuns.size() && _starts[_embedRuns[k]] < end; ++k) {
      const Run& run = _runs[_embedRuns[k]];
      const qreal h = embedSizes[k].height();
      if (run.align == InlinePiece::Align::baseline) {
        above = std::max(above, h);
      } else {
        above = std::max(above, mid + h / 2);
        below = std::max(below, h / 2 - mid);
      }
    }
    const qreal baseline = y + above;
    line.setPosition(QPointF(0, baseline - ascent));
    for (std::size_t j = nextEmbed; j < k; ++j) {
      const Run& run = _runs[_embedRuns[j]];
      const qreal x = line.cursorToX(_starts[_embedRuns[j]]);
      const QSizeF s = embedSizes[j];
      const qreal top = run.align == InlinePiece::Align::baseline ? baseline - s.height()
                                                                   : baseline - mid - s.height() / 2;
      embedRects[j] = QRectF(QPointF(x, top), s);
    }
    nextEmbed = k;
    tops.push_back(y);
    heights.push_back(above + below);
    y += above + below;
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout->endLayout();
  if (keep) {
    // Alignment inside the block's own (content) width.
    if (!(_align & Qt::AlignLeft) && (_align & (Qt::AlignRight | Qt::AlignHCenter))) {
      for (int i = 0; i < layout->lineCount(); ++i) {
        QTextLine line = layout->lineAt(i);
        const qreal slack = widest - line.naturalTextWidth();
        const qreal dx = (_align & Qt::AlignRight) ? slack : slack / 2;
        line.setPosition(QPointF(dx, line.position().y()));
        for (std::size_t j = 0; j < _embedRuns.size(); ++j) {
          const int at = _starts[_embedRuns[j]];
          if (at >= line.textStart() && at < line.textStart() + line.textLength())
            embedRects[j].translate(dx, 0);
        }
      }
    }
    _layout = std::move(layout);
    _lineTops = std::move(tops);
    _lineHeights = std::move(heights);
    _embedRects = std::move(embedRects);
    _firstBaseline = _layout->lineCount() > 0
                         ? _layout->lineAt(0).position().y() + _layout->lineAt(0).ascent()
                         : fm.ascent();
    _height = y;
  }
  return std::ceil(widest);
}

std::shared_ptr<FlowBlock> FlowBlock::grown(const std::shared_ptr<FlowBlock>& before, const QString& more) {
  if (!before || before->_runs.size() != 1 || !before->_links.empty() || before->_align != Qt::AlignLeft ||
      before->_text.size() + more.size() > kLongestGrown)
    return nullptr;
  const Run& run = before->_runs[0];
  if (run.embed || run.link >= 0 || run.tap || run.background.isValid() || run.superscript || run.dotted ||
      !run.tooltip.isEmpty() || !run.accessibleName.isEmpty() || run.enter || run.exit)
    return nullptr;
  if (std::any_of(more.begin(), more.end(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
      }))
    return nullptr;
  if (!before->_leftToRight) before->_leftToRight = leftToRightOnly(before->_text);
  if (!*before->_leftToRight || !leftToRightOnly(more)) return nullptr;
  Run longer = run;
  longer.text += more;
  std::shared_ptr<FlowBlock> out;
  if (before->_formats.size() <= 1 && before->_embedRuns.empty()) {
    // As the constructor makes it, with the format it made for the run (none in the base's look).
    out = std::make_shared<FlowBlock>(std::vector<Run>{}, std::vector<Link>{}, before->_base, before->_align);
    out->_runs.push_back(std::move(longer));
    out->_starts = {0};
    out->_plainStarts = {0};
    out->_text = before->_text + more;
    out->_plain = before->_plain + more;
    out->_formats = before->_formats;
    if (!out->_formats.isEmpty()) out->_formats.first().length = int(out->_text.size());
    int word = 0;
    for (qsizetype i = before->_text.size(); i > 0 && !before->_text[i - 1].isSpace() && word <= kLongestWord; --i)
      ++word;
    out->_breakAnywhere = before->_breakAnywhere || hasLongWord(more, kLongestWord, word);
  } else {
    out = std::make_shared<FlowBlock>(std::vector<Run>{std::move(longer)}, std::vector<Link>{}, before->_base,
                                      before->_align);
  }
  out->_leftToRight = true;
  out->_heading = before->_heading;
  // Only a laid-out paragraph has lines to keep (and holds none it grew from).
  if (before->_layout && !before->dirty()) out->_before = before;
  return out;
}

// Keeps the lines of `before` above its last line when that line starts after
// a space: lines break greedily, and text appended to the last line cannot
// pull any of it up or move an earlier break.
bool FlowBlock::_growFrom(const FlowBlock& before, qreal width) {
  if (_breakAnywhere || before._breakAnywhere || !before._layout || before.dirty() ||
      before.lastWidth() != width || before._lineTops.size() != std::size_t(before._lineTotal()))
    return false;
  const int lines = before._lineTotal();
  if (lines < 2) return false;
  int offset = 0;
  const QTextLine last = before._lineAt(lines - 1, &offset);
  const int start = last.textStart() + offset;
  if (start <= 0 || start >= int(_text.size()) || _text[start - 1] != u' ' ||
      !QStringView(_text).startsWith(before._text))
    return false;
  std::vector<KeptLine> kept;
  kept.reserve(std::size_t(lines - 1));
  for (int li = 0; li + 1 < lines; ++li) {
    if (li < int(before._kept.size())) kept.push_back(before._kept[std::size_t(li)]);
    else kept.push_back({before._layout, li - int(before._kept.size()), before._tailOffset});
  }
  auto tail = std::make_shared<QTextLayout>(_text.mid(start), _base.font());
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  tail->setTextOption(option);
  QList<QTextLayout::FormatRange> formats = _formats;
  for (QTextLayout::FormatRange& f : formats) {
    f.start = std::max(0, f.start - start);
    f.length = int(_text.size()) - start - f.start;
  }
  if (!formats.isEmpty()) tail->setFormats(formats);
  tail->setCacheEnabled(true);
  tail->beginLayout();
  const QFontMetricsF fm(_base.font());
  const qreal baseHeight = std::max<qreal>(_base.lineHeight().value_or(fm.height()), fm.height());
  std::vector<qreal> tops(before._lineTops.begin(), before._lineTops.end() - 1);
  std::vector<qreal> heights(before._lineHeights.begin(), before._lineHeights.end() - 1);
  qreal y = before._lineTops.back(), widest = 0;
  for (const KeptLine& k : kept) widest = std::max(widest, k.layout->lineAt(k.index).naturalTextWidth());
  // As _layoutAt lays out a line without embeds.
  while (true) {
    QTextLine line = tail->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(0, width));
    const qreal ascent = line.ascent(), descent = line.descent();
    const qreal natural = ascent + descent;
    const qreal lead = std::max<qreal>(0, baseHeight - natural) / 2;
    const qreal above = ascent + lead, below = descent + lead;
    const qreal baseline = y + above;
    line.setPosition(QPointF(0, baseline - ascent));
    tops.push_back(y);
    heights.push_back(above + below);
    y += above + below;
    widest = std::max(widest, line.naturalTextWidth());
  }
  tail->endLayout();
  _kept = std::move(kept);
  _layout = std::move(tail);
  _shape.reset();
  _tailOffset = start;
  _lineTops = std::move(tops);
  _lineHeights = std::move(heights);
  _firstBaseline = before._firstBaseline;
  _height = y;
  _grownWidest = std::ceil(widest);
  return true;
}

int FlowBlock::_lineTotal() const { return int(_kept.size()) + (_layout ? _layout->lineCount() : 0); }

QTextLine FlowBlock::_lineAt(int li, int* offset) const {
  if (li < int(_kept.size())) {
    const KeptLine& k = _kept[std::size_t(li)];
    *offset = k.offset;
    return k.layout->lineAt(k.index);
  }
  *offset = _tailOffset;
  return _layout->lineAt(li - int(_kept.size()));
}

void FlowBlock::_draw(QPainter& p, QPointF at, const QList<QTextLayout::FormatRange>& extra) const {
  if (_kept.empty()) {
    _layout->draw(&p, at, extra);
    return;
  }
  // Each kept layout draws its kept lines alone: the lines it holds below
  // them were laid out anew.
  const auto local = [&extra](int offset, int size) {
    QList<QTextLayout::FormatRange> out;
    for (QTextLayout::FormatRange r : extra) {
      const int from = std::max(0, r.start - offset), to = std::min(size, r.start + r.length - offset);
      if (from >= to) continue;
      r.start = from;
      r.length = to - from;
      out.push_back(r);
    }
    return out;
  };
  std::size_t i = 0;
  while (i < _kept.size()) {
    std::size_t j = i;
    while (j + 1 < _kept.size() && _kept[j + 1].layout == _kept[i].layout) ++j;
    const QTextLayout& l = *_kept[i].layout;
    const qreal bottom = _lineTops[j + 1] - 0.5;
    const QRectF cull(at.x() - 1e6, at.y() - 1e6, 2e6, 1e6 + bottom);
    l.draw(&p, at, local(_kept[i].offset, int(l.text().size())), cull);
    i = j + 1;
  }
  _layout->draw(&p, at, local(_tailOffset, int(_layout->text().size())));
}

QSizeF FlowBlock::layout(qreal width) {
  const std::shared_ptr<FlowBlock> before = std::move(_before);
  if (_text.isEmpty()) {
    _layout.reset();
    _shape.reset();
    _kept.clear();
    _lineTops.clear();
    _lineHeights.clear();
    return {0, 0};
  }
  if (before && _growFrom(*before, width)) return {std::min(width, _grownWidest), _height};
  _kept.clear();
  _tailOffset = 0;
  const qreal widest = _layoutAt(
      width, _breakAnywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere, true, _shape);
  return {std::min(width, widest), _height};
}

void FlowBlock::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  if (!_layout) return;
  p.save();
  // Inline code panels, link underlines on hover and pressed links.
  QList<QTextLayout::FormatRange> extra;
  for (std::size_t i = 0; i < _runs.size(); ++i) {
    const Run& run = _runs[i];
    if (run.link < 0 || run.embed) continue;
    const QString key = QStringLiteral("link-") + _links[std::size_t(run.link)].href;
    if (env.hoverKey != key && env.pressedKey != key) continue;
    QTextLayout::FormatRange r;
    r.start = _starts[i];
    r.length = int(run.text.size());
    r.format.setFontUnderline(true);
    extra.push_back(r);
  }
  const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
  for (std::size_t i : _panelRuns) {
    const Run& run = _runs[i];
    const int start = _starts[i], end = start + int(run.text.size());
    const QFontMetricsF fm(fontOf(run));
    for (int li = _layout->lineForTextPosition(start).lineNumber(); li >= 0 && li < _layout->lineCount(); ++li) {
      const QTextLine line = _layout->lineAt(li);
      const int ls = line.textStart(), le = ls + line.textLength();
      if (ls >= end) break;
      const QRectF lr = line.rect().translated(at);
      if (!clip.isEmpty() && (lr.bottom() < clip.top() - 4 || lr.top() > clip.bottom() + 4)) continue;
      const int s = std::max(start, ls), e = std::min(end, le);
      if (s >= e) continue;
      const qreal x1 = line.cursorToX(s), x2 = line.cursorToX(e);
      const qreal base = line.position().y() + line.ascent();
      QRectF r(at.x() + std::min(x1, x2) - 3, at.y() + base - fm.ascent() - 1, std::abs(x2 - x1) + 6,
               fm.height() + 2);
      p.setPen(Qt::NoPen);
      p.setBrush(run.background);
      p.setRenderHint(QPainter::Antialiasing);
      p.drawRoundedRect(r, 4, 4);
    }
  }
  const QColor ink = _base.color.isValid() ? _base.color : QColor(Qt::black);
  _paintNeedle(p, at, env);
  if (_selFrom < _selTo) {
    _paintSelection(p, at, env);
    // Light text keeps its colour on the tint; anything else is drawn in the selection's ink.
    const feed::SelectionColors colors = feed::selectionColors(env.tokens, ink);
    if (colors.foreground != ink) {
      QTextLayout::FormatRange r;
      r.start = _posAt(_selFrom, false);
      r.length = _posAt(_selTo, true) - r.start;
      r.format.setForeground(colors.foreground);
      if (r.length > 0) extra.push_back(r);
    }
  }
  p.setPen(ink);
  _draw(p, at, extra);
  p.restore();
  if (env.accessible) _noteNodes(env);
  for (std::size_t k = 0; k < _embedRuns.size() && k < _embedRects.size(); ++k) {
    const Run& run = _runs[_embedRuns[k]];
    const QRectF r = _embedRects[k].translated(0, -run.lift);
    const PaintEnv embedEnv = env.shifted(r.topLeft());
    run.embed->notePainted(embedEnv);
    run.embed->paint(p, r.topLeft() + at, embedEnv);
  }
}

void FlowBlock::_noteNodes(const PaintEnv& env) const {
  // The part of [start, end) on each of its lines, united.
  const auto boxOf = [this](int start, int end) {
    QRectF box;
    for (int li = _layout->lineForTextPosition(start).lineNumber(); li >= 0 && li < _layout->lineCount(); ++li) {
      const QTextLine line = _layout->lineAt(li);
      const int ls = line.textStart(), le = ls + line.textLength();
      if (ls >= end) break;
      const int s = std::max(start, ls), e = std::min(end, le);
      if (s >= e) continue;
      const qreal x1 = line.cursorToX(s), x2 = line.cursorToX(e);
      box |= QRectF(std::min(x1, x2), line.position().y(), std::abs(x2 - x1), line.height());
    }
    return box;
  };
  // The paragraph (or heading) itself, then in reading order: a named run (a copy chip, a
  // footnote) is a node of its own; the runs of one link (bold inside it, a line break) make
  // one link node.
  // Its links and chips are noted first and then held by it: they sit inside its text.
  const std::size_t mark = env.accessibleMark();
  for (std::size_t i = 0; i < _runs.size(); ++i) {
    const Run& run = _runs[i];
    if (run.embed) continue;
    const int start = _starts[i];
    if (!run.accessibleName.isEmpty()) {
      const TapPtr tap = run.tap ? run.tap : run.link >= 0 ? _links[std::size_t(run.link)].tap : nullptr;
      if (!tap && !run.note.isEmpty()) {
        // A footnote's mark and its note's way back: links to each other.
        feed::AccessibleNode node;
        node.key = (run.noteBack ? QStringLiteral("note-back-") : QStringLiteral("note-")) + run.note;
        node.role = QAccessible::Link;
        node.name = run.accessibleName;
        node.inText = run.text;
        if (run.noteBack) node.description = QStringLiteral("Назад к тексту");
        node.keys = [](const QKeyEvent&) { return false; };
        if (const auto* row = feed::FeedView::paintingRow(); row && row->view)
          node.press = [view = QPointer<feed::FeedView>(row->view),
                        to = row->key + (run.noteBack ? QStringLiteral("/note-") : QStringLiteral("/note-back-")) +
                             run.note] {
            if (view) view->focusNode(to);
          };
        env.noteAccessible(std::move(node), boxOf(start, start + int(run.text.size())));
        continue;
      }
      if (!tap) continue;
      feed::AccessibleNode node;
      node.key = QStringLiteral("run-%1").arg(i);
      node.role = QAccessible::Button;
      node.name = run.accessibleName;
      node.description = run.text;
      node.press = [tap] {
        if (tap) tap->tap();
      };
      env.noteAccessible(std::move(node), boxOf(start, start + int(run.text.size())));
      continue;
    }
    if (run.link < 0 || std::size_t(run.link) >= _links.size() || run.tap) continue;
    const Link& link = _links[std::size_t(run.link)];
    if (!link.tap) continue;
    QString text = run.text;
    std::size_t last = i;
    while (last + 1 < _runs.size() && _runs[last + 1].link == run.link && !_runs[last + 1].embed &&
           _runs[last + 1].accessibleName.isEmpty() && !_runs[last + 1].tap)
      text += _runs[++last].text;
    const int end = _starts[last] + int(_runs[last].text.size());
    feed::AccessibleNode node;
    node.key = QStringLiteral("link-%1").arg(i);
    node.role = QAccessible::Link;
    // A link worded otherwise than its address says the address too.
    const QString words = jsTrim(text);
    const bool bare = words.isEmpty() || words == link.href || link.href.endsWith(u':' + words) ||
                      link.href.endsWith(u'/' + words) || link.href.endsWith(QStringLiteral("//") + words + u'/');
    node.name = words.isEmpty() ? link.href : bare ? words : words + QStringLiteral(" (") + link.href + u')';
    if (!bare) node.inText = words;
    node.href = link.href;
    node.description = link.title.isEmpty() ? link.href : link.title;
    node.press = [tap = link.tap] {
      if (tap) tap->tap();
    };
    env.noteAccessible(std::move(node), boxOf(start, end));
    i = last;
  }
  if (const QString text = jsTrim(_plain); !text.isEmpty()) {
    feed::AccessibleNode node;
    node.key = _heading > 0 ? QStringLiteral("heading") : QStringLiteral("text");
    node.role = _heading > 0 ? QAccessible::Heading : QAccessible::Paragraph;
    node.name = text;
    env.noteAccessibleAround(std::move(node), QRectF(QPointF(), lastSize()), mark);
  }
}

void FlowBlock::_paintSelection(QPainter& p, QPointF at, const PaintEnv& env) const {
  _paintBand(p, at, _posAt(_selFrom, false), _posAt(_selTo, true),
             feed::selectionColors(env.tokens, _base.color).background);
}

void FlowBlock::_paintNeedle(QPainter& p, QPointF at, const PaintEnv& env) const {
  const QString& needle = env.needle;
  if (needle.isEmpty() || _plain.size() < needle.size()) return;
  const QColor color = (env.tokens && env.tokens->brightness == Brightness::dark ? Lc::dark() : Lc::light()).highlight;
  for (qsizetype from = 0;;) {
    const qsizetype hit = _plain.indexOf(needle, from, Qt::CaseInsensitive);
    if (hit < 0) break;
    _paintBand(p, at, _posAt(int(hit), false), _posAt(int(hit + needle.size()), true), color);
    from = hit + needle.size();
  }
}

void FlowBlock::_paintBand(QPainter& p, QPointF at, int from, int to, const QColor& tint) const {
  if (from >= to) return;
  const QRectF clip = p.hasClipping() ? p.clipBoundingRect() : QRectF();
  const int first = _kept.empty() ? _layout->lineForTextPosition(from).lineNumber() : 0;
  for (int li = first; li >= 0 && li < _lineTotal(); ++li) {
    int off = 0;
    const QTextLine line = _lineAt(li, &off);
    const int ls = line.textStart() + off, le = ls + line.textLength();
    if (ls >= to) break;
    const int s = std::max(from, ls), e = std::min(to, le);
    if (s >= e) continue;
    // The band fills the line's slot, so that the lines of a selection meet.
    const qreal top = std::size_t(li) < _lineTops.size() ? _lineTops[std::size_t(li)] : line.y();
    const qreal height = std::size_t(li) < _lineHeights.size() ? _lineHeights[std::size_t(li)] : line.height();
    const QRectF lr(at.x(), at.y() + top, lastSize().width(), height);
    if (!clip.isEmpty() && (lr.bottom() < clip.top() || lr.top() > clip.bottom())) continue;
    const qreal x1 = line.cursorToX(s - off), x2 = line.cursorToX(e - off);
    const qreal w = std::max<qreal>(1, std::abs(x2 - x1));
    p.fillRect(QRectF(at.x() + std::min(x1, x2), lr.top(), w, height), tint);
  }
}

int FlowBlock::_plainAt(int pos) const {
  if (pos <= 0) return 0;
  if (pos >= int(_text.size())) return int(_plain.size());
  const int r = _runAt(pos);
  if (r < 0) return 0;
  const std::size_t i = std::size_t(r);
  if (_runs[i].embed) {
    if (pos <= _starts[i]) return _plainStarts[i];
    return i + 1 < _plainStarts.size() ? _plainStarts[i + 1] : int(_plain.size());
  }
  return std::min(_plainStarts[i] + (pos - _starts[i]), int(_plain.size()));
}

int FlowBlock::_posAt(int plain, bool up) const {
  if (plain <= 0) return 0;
  if (plain >= int(_plain.size())) return int(_text.size());
  auto it = std::upper_bound(_plainStarts.begin(), _plainStarts.end(), plain);
  if (it == _plainStarts.begin()) return 0;
  const std::size_t i = std::size_t(it - _plainStarts.begin()) - 1;
  if (_runs[i].embed) return _starts[i] + (up && plain > _plainStarts[i] ? 1 : 0);
  return std::min(_starts[i] + (plain - _plainStarts[i]), int(_text.size()));
}

int FlowBlock::selectionOffsetAt(QPointF point) const {
  const int n = int(_plain.size());
  if (n == 0 || point.y() < 0) return 0;
  if (!_layout || _lineTotal() == 0)
    return point.y() < lastSize().height() && point.x() < lastSize().width() / 2 ? 0 : n;
  const int lines = _lineTotal();
  for (int li = 0; li < lines; ++li) {
    int off = 0;
    const QTextLine line = _lineAt(li, &off);
    const qreal bottom = std::size_t(li) < _lineTops.size()
                             ? _lineTops[std::size_t(li)] + _lineHeights[std::size_t(li)]
                             : line.y() + line.height();
    if (point.y() >= bottom && li + 1 < lines) continue;
    if (point.y() >= bottom) return n;  // below the last line
    return std::clamp(_plainAt(line.xToCursor(point.x()) + off), 0, n);
  }
  return n;
}

void FlowBlock::setSelection(int from, int to) {
  const int n = int(_plain.size());
  _selFrom = std::clamp(from, 0, n);
  _selTo = std::clamp(to, 0, n);
}

std::optional<Block::Caret> FlowBlock::caretAt(int offset, bool upstream) const {
  if (!_layout || _lineTotal() == 0) return std::nullopt;
  const int pos = _posAt(std::clamp(offset, 0, int(_plain.size())), upstream);
  const int lines = _lineTotal();
  for (int li = 0; li < lines; ++li) {
    int off = 0;
    const QTextLine line = _lineAt(li, &off);
    const int end = line.textStart() + off + line.textLength();
    if (li + 1 < lines && (pos > end || (pos == end && !upstream))) continue;
    const qreal top = std::size_t(li) < _lineTops.size() ? _lineTops[std::size_t(li)] : line.y();
    const qreal height = std::size_t(li) < _lineHeights.size() ? _lineHeights[std::size_t(li)] : line.height();
    return Caret{QPointF(line.cursorToX(std::min(pos, end) - off), top + height), height};
  }
  return std::nullopt;
}

std::optional<Hit> FlowBlock::hitTest(QPointF point) const {
  for (std::size_t k = 0; k < _embedRuns.size() && k < _embedRects.size(); ++k) {
    const Run& run = _runs[_embedRuns[k]];
    const QRectF r = _embedRects[k].translated(0, -run.lift);
    if (!r.contains(point)) continue;
    if (auto hit = run.embed->hitTest(point - r.topLeft())) {
      hit->rect.translate(r.topLeft());
      if (hit->tooltip.isEmpty()) hit->tooltip = run.tooltip;
      return hit;
    }
    if (!run.tap && run.tooltip.isEmpty() && run.link < 0) continue;
    Hit hit;
    hit.rect = r;
    hit.tooltip = run.tooltip;
    if (run.tap || run.link >= 0) {
      const TapPtr tap = run.tap ? run.tap : _links[std::size_t(run.link)].tap;
      hit.key = QStringLiteral("piece-%1").arg(k);
      hit.press = [tap](QPoint, QRect) {
        if (tap) tap->tap();
      };
    } else {
      hit.cursor = Qt::ArrowCursor;
    }
    return hit;
  }
  const bool tapRuns = std::any_of(_runs.begin(), _runs.end(), [](const Run& r) { return r.tap && !r.embed; });
  if (!_layout || (_links.empty() && !tapRuns)) return std::nullopt;
  for (int li = 0; li < _layout->lineCount(); ++li) {
    const QTextLine line = _layout->lineAt(li);
    const QRectF lr(line.position().x(), line.position().y(), line.naturalTextWidth(), line.height());
    if (point.y() < lr.top() || point.y() >= lr.bottom()) continue;
    if (point.x() < lr.left() || point.x() > lr.right()) return std::nullopt;
    int pos = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    const int run = _runAt(pos);
    if (run >= 0 && _runs[std::size_t(run)].tap && !_runs[std::size_t(run)].embed) {
      // A text run that is its own press target (an entity name, a copyable code).
      const Run& r = _runs[std::size_t(run)];
      const int s = std::max(_starts[std::size_t(run)], line.textStart());
      const int e = std::min(_starts[std::size_t(run)] + int(r.text.size()), line.textStart() + line.textLength());
      const qreal x1 = line.cursorToX(s), x2 = line.cursorToX(e);
      Hit hit;
      // Keyed by the block too: moving between runs of two paragraphs is a change of target.
      hit.key = QStringLiteral("run-%1-%2").arg(run).arg(quintptr(this), 0, 16);
      hit.tooltip = r.tooltip;
      hit.enter = r.enter;
      hit.exit = r.exit;
      hit.rect = QRectF(std::min(x1, x2), line.position().y(), std::abs(x2 - x1), line.height());
      hit.textOffset = _plainAt(pos);
      const TapPtr tap = r.tap;
      hit.press = [tap](QPoint, QRect) {
        if (tap) tap->tap();
      };
      return hit;
    }
    if (run < 0 || _runs[std::size_t(run)].link < 0) return std::nullopt;
    const Link& link = _links[std::size_t(_runs[std::size_t(run)].link)];
    // The whole run on this line is the target.
    const int s = std::max(_starts[std::size_t(run)], line.textStart());
    const int e = std::min(_starts[std::size_t(run)] + int(_runs[std::size_t(run)].text.size()),
                           line.textStart() + line.textLength());
    const qreal x1 = line.cursorToX(s), x2 = line.cursorToX(e);
    Hit hit;
    hit.key = QStringLiteral("link-") + link.href;
    hit.tooltip = link.title.isEmpty() ? link.href : link.title;
    hit.rect = QRectF(std::min(x1, x2), line.position().y(), std::abs(x2 - x1), line.height());
    hit.textOffset = _plainAt(pos);
    const TapPtr tap = link.tap;
    hit.press = [tap](QPoint, QRect) {
      if (tap) tap->tap();
    };
    return hit;
  }
  return std::nullopt;
}

void FlowBlock::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  for (std::size_t k = 0; k < _embedRuns.size() && k < _embedRects.size(); ++k) {
    const Run& run = _runs[_embedRuns[k]];
    if (!rect) {
      run.embed->place(viewport, std::nullopt);
      continue;
    }
    run.embed->place(viewport, _embedRects[k].translated(rect->topLeft()).translated(0, -run.lift));
  }
}

// ---- CodeBlockView ------------------------------------------------------------

CodeBlockView::CodeBlockView(QString code, TextStyle style, QColor color, QColor background, qreal padding,
                             qreal radius)
    : _code(std::move(code)),
      _style(std::move(style)),
      _color(color),
      _background(background),
      _padding(padding),
      _radius(radius) {}

QSizeF CodeBlockView::layout(qreal width) {
  if (_lines.empty()) {
    const QFont font = _style.font();
    const QStringList lines = _code.split(u'\n');
    _natural = 0;
    _lineStarts.clear();
    int start = 0;
    for (const QString& text : lines) {
      _lineStarts.push_back(start);
      start += int(text.size()) + 1;
      QString shown = text;
      shown.replace(u'\t', QStringLiteral("    "));
      auto layout = std::make_unique<QTextLayout>(shown, font);
      QTextOption option;
      option.setWrapMode(QTextOption::NoWrap);
      layout->setTextOption(option);
      layout->beginLayout();
      QTextLine line = layout->createLine();
      if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF());
        _natural = std::max(_natural, line.naturalTextWidth());
      }
      layout->endLayout();
      _lines.push_back(std::move(layout));
    }
    const QFontMetricsF fm(font);
    _lineHeight = std::max<qreal>(_style.lineHeight().value_or(fm.height() * 1.35), fm.height());
    _natural = std::ceil(_natural) + 2 * _padding;
  }
  const qreal h = qreal(_lines.size()) * _lineHeight + 2 * _padding;
  // The panel takes the whole width; the text scrolls inside it.
  _scroll = std::clamp<qreal>(_scroll, 0, std::max<qreal>(0, _natural - width));
  return {width, std::ceil(h + (_natural > width ? 4 : 0))};
}

void CodeBlockView::paint(QPainter& p, QPointF at, const PaintEnv& env) const {
  const QSizeF size = lastSize();
  const QRectF panel(at, size);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(_background);
  p.drawRoundedRect(panel, _radius, _radius);
  const QRectF inner = panel.adjusted(_padding / 2, 0, -_padding / 2, 0);
  p.setClipRect(inner, Qt::IntersectClip);
  p.setPen(_color);
  const QFontMetricsF fm(_style.font());
  const qreal lead = (_lineHeight - fm.height()) / 2;
  const QRectF clip = p.clipBoundingRect();
  const QColor tint = _selFrom < _selTo ? feed::selectionColors(env.tokens, _color).background : QColor();
  for (std::size_t i = 0; i < _lines.size(); ++i) {
    const qreal y = at.y() + _padding + qreal(i) * _lineHeight + lead;
    if (y > clip.bottom() || y + _lineHeight < clip.top()) continue;
    const QPointF origin(at.x() + _padding - _scroll, y);
    if (_selFrom < _selTo && i < _lineStarts.size()) {
      // The line's part of the selection; a selected line break shows as a space.
      const int ls = _lineStarts[i];
      const int le = i + 1 < _lineStarts.size() ? _lineStarts[i + 1] - 1 : int(_code.size());
      const int s = std::max(_selFrom, ls), e = std::min(_selTo, le);
      const bool lineBreak = _selTo > le && _selFrom <= le && i + 1 < _lineStarts.size();
      if (s < e || lineBreak) {
        const QTextLine line = _lines[i]->lineAt(0);
        const qreal x1 = s < e ? line.cursorToX(_shownAt(int(i), s)) : line.cursorToX(_shownAt(int(i), le));
        qreal x2 = s < e ? line.cursorToX(_shownAt(int(i), e)) : x1;
        if (lineBreak) x2 += fm.horizontalAdvance(u' ');
        const qreal top = at.y() + _padding + qreal(i) * _lineHeight;
        p.fillRect(QRectF(origin.x() + x1, top, std::max<qreal>(1, x2 - x1), _lineHeight), tint);
      }
    }
    _lines[i]->draw(&p, origin);
  }
  p.restore();
  if (_natural > size.width() && size.width() > 0) {
    // The thumb of the sideways scroll.
    const qreal track = size.width() - 2 * _padding;
    const qreal thumb = std::max<qreal>(24, track * size.width() / _natural);
    const qreal x = _padding + (track - thumb) * (_scroll / std::max<qreal>(1, _natural - size.width()));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor c = _color;
    c.setAlphaF(0.25f);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(at.x() + x, at.y() + size.height() - 7, thumb, 3), 1.5, 1.5);
    p.restore();
  }
}

int CodeBlockView::_lineOf(int offset) const {
  auto it = std::upper_bound(_lineStarts.begin(), _lineStarts.end(), offset);
  return it == _lineStarts.begin() ? 0 : int(it - _lineStarts.begin()) - 1;
}

int CodeBlockView::_shownAt(int line, int offset) const {
  const int start = _lineStarts[std::size_t(line)];
  int shown = 0;
  for (int k = start; k < offset && k < int(_code.size()); ++k) shown += _code[k] == u'\t' ? 4 : 1;
  return shown;
}

int CodeBlockView::_codeAt(int line, int shown) const {
  const int start = _lineStarts[std::size_t(line)];
  const std::size_t next = std::size_t(line) + 1;
  const int end = next < _lineStarts.size() ? _lineStarts[next] - 1 : int(_code.size());
  int x = 0, k = start;
  // Inside a tab's four spaces: the nearer side of the tab.
  for (; k < end; ++k) {
    const int w = _code[k] == u'\t' ? 4 : 1;
    if (x + w > shown) return shown - x > w / 2 ? k + 1 : k;
    x += w;
  }
  return end;
}

int CodeBlockView::selectionOffsetAt(QPointF point) const {
  const int n = int(_code.size());
  if (point.y() < 0 || _lines.empty() || _lineHeight <= 0) return 0;
  const int i = int(std::floor((point.y() - _padding) / _lineHeight));
  if (i < 0) return 0;
  if (i >= int(_lines.size()) || i >= int(_lineStarts.size())) return n;
  const QTextLine line = _lines[std::size_t(i)]->lineAt(0);
  if (!line.isValid()) return _lineStarts[std::size_t(i)];
  return std::clamp(_codeAt(i, line.xToCursor(point.x() - _padding + _scroll)), 0, n);
}

void CodeBlockView::setSelection(int from, int to) {
  const int n = int(_code.size());
  _selFrom = std::clamp(from, 0, n);
  _selTo = std::clamp(to, 0, n);
}

std::optional<Block::Caret> CodeBlockView::caretAt(int offset, bool) const {
  if (_lines.empty() || _lineStarts.size() != _lines.size()) return std::nullopt;
  offset = std::clamp(offset, 0, int(_code.size()));
  const int i = _lineOf(offset);
  const QTextLine line = _lines[std::size_t(i)]->lineAt(0);
  const qreal x = line.isValid() ? line.cursorToX(_shownAt(i, offset)) : 0;
  return Caret{QPointF(_padding - _scroll + x, _padding + qreal(i + 1) * _lineHeight), _lineHeight};
}

bool CodeBlockView::_scrollBy(qreal dx) {
  const qreal most = std::max<qreal>(0, _natural - lastSize().width());
  const qreal next = std::clamp<qreal>(_scroll + dx, 0, most);
  if (next == _scroll) return false;
  _scroll = next;
  markDirty(false);
  return true;
}

std::optional<Hit> CodeBlockView::hitTest(QPointF point) const {
  if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
  if (_natural <= lastSize().width()) return std::nullopt;
  Hit hit;
  hit.key = QStringLiteral("code-scroll");
  hit.rect = QRectF(QPointF(), lastSize());
  hit.cursor = Qt::ArrowCursor;
  std::weak_ptr<const Block> weak = weak_from_this();
  auto* self = const_cast<CodeBlockView*>(this);
  hit.scrollX = [weak, self](qreal dx) { return weak.lock() ? self->_scrollBy(dx) : false; };
  return hit;
}

namespace {

// ---- Blocks of the builder ----------------------------------------------------------

qreal baselineOf(Block* block);

// Paints a child at `offset` inside its parent, and a tint over it when it is
// selected whole.
// The part of the painter's coordinates this paint can change: its paint
// event's region and its clip; unbounded when the painter knows neither.
QRectF reachableRect(const QPainter& p) {
  QRectF reach(QPointF(-1e9, -1e9), QPointF(1e9, 1e9));
  if (const QPaintEngine* engine = p.paintEngine(); engine && !engine->systemClip().isEmpty())
    reach = p.deviceTransform().inverted().mapRect(QRectF(engine->systemClip().boundingRect()));
  if (p.hasClipping()) reach = reach.intersected(p.clipBoundingRect());
  return reach;
}

void paintChild(const Block& child, QPainter& p, QPointF at, QPointF offset, const PaintEnv& env) {
  const PaintEnv childEnv = env.shifted(offset);
  child.notePainted(childEnv);
  child.paint(p, at + offset, childEnv);
  if (child.tintsSelection() && !child.lastSize().isEmpty())
    p.fillRect(QRectF(at + offset, child.lastSize()), feed::selectionColors(env.tokens, QColor()).background);
}

// A quote: a bar on the left of its content.
class QuoteBlock : public Block {
 public:
  QuoteBlock(BlockPtr child, QColor bar, qreal padding) : _child(std::move(child)), _bar(bar), _padding(padding) {
    adopt(*_child);
  }
  Block* child() const { return _child.get(); }
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_bar);
    p.drawRoundedRect(QRectF(at.x(), at.y(), 3, lastSize().height()), 1.5, 1.5);
    p.restore();
    paintChild(*_child, p, at, QPointF(_padding, 0), env);
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    auto hit = _child->hitTest(point - QPointF(_padding, 0));
    if (hit) hit->rect.translate(_padding, 0);
    return hit;
  }
  QString plainText() const override { return _child->plainText(); }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    _child->place(viewport, rect ? std::optional<QRectF>(rect->translated(_padding, 0)) : std::nullopt);
  }
  int selectionLength() const override { return _child->selectionLength(); }
  int selectionOffsetAt(QPointF point) const override {
    return _child->selectionOffsetAt(point - QPointF(_padding, 0));
  }
  void setSelection(int from, int to) override { _child->setSelection(from, to); }
  std::optional<Caret> caretAt(int offset, bool upstream) const override {
    auto c = _child->caretAt(offset, upstream);
    if (c) c->bottom += QPointF(_padding, 0);
    return c;
  }
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override {
    const QSizeF s = _child->size(std::max<qreal>(0, width - _padding));
    return {s.width() + _padding, s.height()};
  }

 private:
  BlockPtr _child;
  QColor _bar;
  qreal _padding;
};

// A list: a marker column and the items' content.
class ListBlock : public Block {
 public:
  struct Item {
    QString number;  // "3." in an ordered list; empty: a bullet or a box
    std::optional<bool> task;  // a task item: checked or not
    BlockPtr content;
  };
  struct Look {
    TextStyle marker;  // with its colour
    int depth = 0;
    qreal indent = 22, spacing = 4;
    QColor checkFill{}, checkMark{}, border{};
  };
  ListBlock(std::vector<Item> items, Look look) : _items(std::move(items)), _look(std::move(look)) {
    for (auto& item : _items) adopt(*item.content);
  }
  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    const QFont font = _look.marker.font();
    const QFontMetricsF fm(font);
    for (std::size_t i = 0; i < _items.size() && i < _rects.size(); ++i) {
      const Item& item = _items[i];
      const QRectF r = _rects[i];
      const qreal base = at.y() + r.top() + _baselines[i];
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      if (item.task) {
        const qreal side = std::round(fm.ascent() * 0.9);
        const QRectF box(at.x() + _marker - side - 8, base - fm.ascent() * 0.5 - side / 2 - 1, side, side);
        if (*item.task) {
          p.setPen(Qt::NoPen);
          p.setBrush(_look.checkFill);
          p.drawRoundedRect(box, 3, 3);
          QPen pen(_look.checkMark, 1.6);
          pen.setCapStyle(Qt::RoundCap);
          pen.setJoinStyle(Qt::RoundJoin);
          p.setPen(pen);
          QPainterPath tick;
          tick.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
          tick.lineTo(box.left() + side * 0.43, box.top() + side * 0.70);
          tick.lineTo(box.left() + side * 0.77, box.top() + side * 0.32);
          p.setBrush(Qt::NoBrush);
          p.drawPath(tick);
        } else {
          p.setPen(QPen(_look.border, 1.2));
          p.setBrush(Qt::NoBrush);
          p.drawRoundedRect(box.adjusted(0.6, 0.6, -0.6, -0.6), 3, 3);
        }
      } else if (!item.number.isEmpty()) {
        p.setFont(font);
        p.setPen(_look.marker.color);
        const qreal w = fm.horizontalAdvance(item.number);
        p.drawText(QPointF(at.x() + _marker - 6 - w, base), item.number);
      } else {
        const qreal d = std::max<qreal>(4, fm.xHeight() * 0.62);
        const QPointF c(at.x() + _marker - 8 - d / 2, base - fm.xHeight() / 2);
        const QRectF dot(c.x() - d / 2, c.y() - d / 2, d, d);
        switch (_look.depth % 3) {
          case 0:
            p.setPen(Qt::NoPen);
            p.setBrush(_look.marker.color);
            p.drawEllipse(dot);
            break;
          case 1:
            p.setPen(QPen(_look.marker.color, 1.1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
          default:
            p.setPen(Qt::NoPen);
            p.setBrush(_look.marker.color);
            p.drawRect(dot.adjusted(0.5, 0.5, -0.5, -0.5));
            break;
        }
      }
      p.restore();
      paintChild(*item.content, p, at, r.topLeft(), env);
    }
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    std::vector<BlockPtr> blocks;
    for (const auto& item : _items) blocks.push_back(item.content);
    return feed::hitAmong(blocks, _rects, point);
  }
  QString plainText() const override {
    QStringList parts;
    for (const auto& item : _items) parts << markOf(item) + item.content->plainText();
    return parts.join(u'\n');
  }
  // The selection: each item's marker and content, "\n" between items. The
  // marker is text of its item; a range over it shows on the content only.
  int selectionLength() const override {
    int n = 0;
    for (std::size_t i = 0; i < _items.size(); ++i) n += (i ? 1 : 0) + itemLength(i);
    return n;
  }
  int selectionOffsetAt(QPointF point) const override {
    if (point.y() < 0) return 0;
    int base = 0;
    for (std::size_t i = 0; i < _items.size() && i < _rects.size(); ++i) {
      if (i) base += 1;
      const QRectF& r = _rects[i];
      const qreal bottom = i + 1 < _rects.size() ? _rects[i + 1].top() : lastSize().height();
      if (point.y() < bottom || i + 1 == _items.size()) {
        if (point.y() >= bottom) return base + itemLength(i);
        const int mark = int(markOf(_items[i]).size());
        // Left of the content on its first line: before the marker.
        const auto first = _items[i].content->caretAt(0, false);
        const qreal firstBottom = r.top() + (first ? first->bottom.y() : 0);
        if (point.x() < r.left() && point.y() < firstBottom) return base;
        const int len = _items[i].content->selectionLength();
        return base + mark + std::clamp(_items[i].content->selectionOffsetAt(point - r.topLeft()), 0, len);
      }
      base += itemLength(i);
    }
    return selectionLength();
  }
  void setSelection(int from, int to) override {
    int base = 0;
    for (std::size_t i = 0; i < _items.size(); ++i) {
      if (i) base += 1;
      const int mark = int(markOf(_items[i]).size());
      const int len = _items[i].content->selectionLength();
      const int s = std::clamp(from - base - mark, 0, len), e = std::clamp(to - base - mark, 0, len);
      const bool any = std::max(from, base) < std::min(to, base + mark + len);
      _items[i].content->setSelection(any ? s : 0, any ? e : 0);
      base += mark + len;
    }
  }
  std::optional<Caret> caretAt(int offset, bool upstream) const override {
    int base = 0;
    for (std::size_t i = 0; i < _items.size() && i < _rects.size(); ++i) {
      if (i) base += 1;
      const int mark = int(markOf(_items[i]).size());
      const int len = _items[i].content->selectionLength();
      const bool last = i + 1 == _items.size() || i + 1 == _rects.size();
      const bool inside = upstream ? offset <= base + mark + len : offset < base + mark + len;
      if (inside || last) {
        const int k = std::clamp(offset - base - mark, 0, len);
        auto c = _items[i].content->caretAt(k, upstream && k > 0);
        if (!c) {
          // Content without text: its marker's line.
          const qreal h = std::max<qreal>(_rects[i].height(), QFontMetricsF(_look.marker.font()).height());
          c = Caret{QPointF(0, h), h};
        }
        c->bottom += _rects[i].topLeft();
        return c;
      }
      base += mark + len;
    }
    return std::nullopt;
  }
  bool tintsSelection() const override { return false; }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    for (std::size_t i = 0; i < _items.size() && i < _rects.size(); ++i)
      _items[i].content->place(viewport, rect ? std::optional<QRectF>(_rects[i].translated(rect->topLeft()))
                                              : std::nullopt);
  }
  qreal firstBaseline() const { return _baselines.empty() ? 0 : _rects[0].top() + _baselines[0]; }
  static QString markOf(const Item& item) {
    if (item.task) return *item.task ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
    return item.number.isEmpty() ? QStringLiteral("• ") : item.number + u' ';
  }
  int itemLength(std::size_t i) const {
    return int(markOf(_items[i]).size()) + _items[i].content->selectionLength();
  }

 protected:
  QSizeF layout(qreal width) override {
    const QFontMetricsF fm(_look.marker.font());
    qreal widest = 0;
    for (const auto& item : _items)
      if (!item.number.isEmpty()) widest = std::max(widest, fm.horizontalAdvance(item.number));
    _marker = std::max(_look.indent, std::ceil(widest) + 10);
    _rects.clear();
    _baselines.clear();
    qreal y = 0, w = 0;
    for (std::size_t i = 0; i < _items.size(); ++i) {
      if (i) y += _look.spacing;
      const QSizeF s = _items[i].content->size(std::max<qreal>(0, width - _marker));
      _rects.emplace_back(_marker, y, s.width(), s.height());
      qreal b = baselineOf(_items[i].content.get());
      if (b <= 0) b = fm.ascent();
      _baselines.push_back(b);
      y += std::max(s.height(), fm.height());
      w = std::max(w, _marker + s.width());
    }
    return {w, y};
  }

 private:
  std::vector<Item> _items;
  Look _look;
  qreal _marker = 0;
  std::vector<QRectF> _rects;
  std::vector<qreal> _baselines;
};

qreal baselineOf(Block* block) {
  if (!block) return 0;
  if (auto* f = dynamic_cast<FlowBlock*>(block)) return f->firstBaseline();
  if (auto* l = dynamic_cast<ListBlock*>(block)) return l->firstBaseline();
  if (auto* q = dynamic_cast<QuoteBlock*>(block)) return baselineOf(q->child());
  if (auto* c = dynamic_cast<feed::ColumnBlock*>(block)) {
    for (std::size_t i = 0; i < c->children().size(); ++i) {
      const QRectF r = c->childRect(i);
      if (r.height() <= 0) continue;
      const qreal b = baselineOf(c->children()[i].get());
      return b > 0 ? r.top() + b : 0;
    }
  }
  return 0;
}

// A table: a grid with a header row; wider than the width, it scrolls sideways
// (unless its column rule leaves scrolling to a wrapper).
class TableBlock : public Block, public MeasuredTable {
 public:
  struct Cell {
    BlockPtr content;
    Qt::Alignment align = Qt::AlignLeft;
  };
  struct Look {
    QColor border, headFill;
    qreal padding = 10, radius = 8;
    std::shared_ptr<const ColumnWidthRule> rule;
  };
  TableBlock(std::vector<std::vector<Cell>> rows, int headRows, Look look)
      : _rows(std::move(rows)), _head(headRows), _look(std::move(look)) {
    for (auto& row : _rows)
      for (auto& cell : row) adopt(*cell.content);
  }
  qreal scrollOffset() const { return _scroll; }
  qreal contentWidth() const { return _total; }

  qreal minIntrinsicWidth() override {
    if (!_look.rule) return _standard().least;
    _ruled();
    return _ruleLeast;
  }
  qreal maxIntrinsicWidth() override {
    if (!_look.rule) {
      qreal sum = 0;
      for (qreal w : _standard().natural) sum += std::ceil(w);
      return sum;
    }
    _ruled();
    return _ruleMost;
  }
  bool scrollsItself() const override { return !_look.rule || _look.rule->intrinsic(); }

  void paint(QPainter& p, QPointF at, const PaintEnv& env) const override {
    const QSizeF size = lastSize();
    const qreal h = _tableHeight;
    const QRectF shown(at, QSizeF(size.width(), h));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(at.x() - _scroll, at.y(), _total, h).adjusted(0.5, 0.5, -0.5, -0.5),
                           _look.radius, _look.radius);
    p.setClipRect(shown, Qt::IntersectClip);
    if (_head > 0 && _look.headFill.isValid()) {
      p.save();
      p.setClipPath(outline, Qt::IntersectClip);
      p.fillRect(QRectF(at.x() - _scroll, at.y(), _total, _rowTops[std::size_t(_head)]), _look.headFill);
      p.restore();
    }
    p.setPen(QPen(_look.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t r = 1; r < _rows.size(); ++r) {
      const qreal y = std::round(at.y() + _rowTops[r]) + 0.5;
      p.drawLine(QPointF(at.x() - _scroll, y), QPointF(at.x() - _scroll + _total, y));
    }
    qreal x = at.x() - _scroll;
    for (std::size_t c = 0; c + 1 < _widths.size(); ++c) {
      x += _widths[c];
      const qreal xx = std::round(x) + 0.5;
      p.drawLine(QPointF(xx, at.y()), QPointF(xx, at.y() + h));
    }
    const std::size_t mark = env.accessibleMark();
    // Only the rows the paint reaches: a long table in a scrolled feed shows a few.
    const QRectF reach = reachableRect(p).intersected(shown);
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      if (at.y() + _rowTops[r + 1] < reach.top() || at.y() + _rowTops[r] > reach.bottom()) continue;
      for (std::size_t c = 0; c < _rows[r].size() && c < _cellRects[r].size(); ++c) {
        const QRectF cr = _cellRects[r][c].translated(-_scroll, 0);
        if (cr.right() + at.x() < shown.left() || cr.left() + at.x() > shown.right()) continue;
        paintChild(*_rows[r][c].content, p, at, cr.topLeft(), env);
      }
    }
    p.restore();
    // Read as a table, every row of it, however few are painted.
    if (env.accessible) {
      const auto cells = _accessibleCells();
      env.noteTableAround(cells, QStringLiteral("Таблица: ") + cells->columns.join(QStringLiteral(", ")),
                          QRectF(QPointF(), size), mark);
    }
    if (_total > size.width()) {
      const qreal track = size.width();
      const qreal thumb = std::max<qreal>(24, track * size.width() / _total);
      const qreal pos = (track - thumb) * (_scroll / std::max<qreal>(1, _total - size.width()));
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      QColor c = _look.border;
      c.setAlphaF(std::min<float>(1.0f, c.alphaF() * 2.5f));
      p.setBrush(c);
      p.drawRoundedRect(QRectF(at.x() + pos, at.y() + h + 3, thumb, 3), 1.5, 1.5);
      p.restore();
    }
  }
  // The cells as read out, the header row as the columns (made once).
  std::shared_ptr<const feed::AccessibleTable> _accessibleCells() const {
    if (_cellsRead) return _cellsRead;
    auto table = std::make_shared<feed::AccessibleTable>();
    std::size_t columns = 0;
    for (const auto& row : _rows) columns = std::max(columns, row.size());
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      QStringList cells;
      for (std::size_t c = 0; c < columns; ++c)
        cells << (c < _rows[r].size() ? jsTrim(_rows[r][c].content->plainText()) : QString());
      if (r == 0 && _head > 0)
        table->columns = std::move(cells);
      else
        table->rows.push_back(std::move(cells));
    }
    if (_head == 0) table->columns = QStringList(QList<QString>(qsizetype(columns)));
    _cellsRead = std::move(table);
    return _cellsRead;
  }
  std::optional<Hit> hitTest(QPointF point) const override {
    if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
    const QPointF inner = point + QPointF(_scroll, 0);
    std::optional<Hit> hit;
    for (std::size_t r = 0; r < _rows.size() && !hit; ++r)
      for (std::size_t c = 0; c < _rows[r].size() && c < _cellRects[r].size(); ++c) {
        const QRectF cr = _cellRects[r][c];
        if (!cr.contains(inner)) continue;
        hit = _rows[r][c].content->hitTest(inner - cr.topLeft());
        if (hit) hit->rect.translate(cr.topLeft() - QPointF(_scroll, 0));
        break;
      }
    if (_total <= lastSize().width()) return hit;
    if (!hit) {
      hit = Hit{};
      hit->key = QStringLiteral("table-scroll");
      hit->rect = QRectF(QPointF(), lastSize());
      hit->cursor = Qt::ArrowCursor;
    }
    if (!hit->scrollX) {
      std::weak_ptr<const Block> weak = weak_from_this();
      auto* self = const_cast<TableBlock*>(this);
      hit->scrollX = [weak, self](qreal dx) { return weak.lock() ? self->_scrollBy(dx) : false; };
    }
    return hit;
  }
  QString plainText() const override {
    QStringList lines;
    for (const auto& row : _rows) {
      QStringList cells;
      for (const auto& cell : row) cells << cell.content->plainText().replace(u'\n', u' ');
      lines << cells.join(u'\t');
    }
    return lines.join(u'\n');
  }
  // The selection: the cells' texts, "\t" between cells and "\n" between rows.
  int selectionLength() const override {
    int n = 0;
    for (std::size_t r = 0; r < _rows.size(); ++r) n += (r ? 1 : 0) + rowLength(r);
    return n;
  }
  int selectionOffsetAt(QPointF point) const override {
    if (point.y() < 0 || _cellRects.size() != _rows.size()) return 0;
    const QPointF inner = point + QPointF(_scroll, 0);
    int base = 0;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      if (r) base += 1;
      if (inner.y() >= _rowTops[r + 1] && r + 1 < _rows.size()) {
        base += rowLength(r);
        continue;
      }
      if (inner.y() >= _rowTops[r + 1]) return base + rowLength(r);  // below the table
      // The column under the point; left of the first: the row's start.
      qreal x = 0;
      for (std::size_t c = 0; c < _rows[r].size() && c < _cellRects[r].size(); ++c) {
        if (c) base += 1;
        const int len = _rows[r][c].content->selectionLength();
        const qreal right = x + (c < _widths.size() ? _widths[c] : 0);
        if (inner.x() < right || c + 1 == _rows[r].size()) {
          const QRectF& cr = _cellRects[r][c];
          if (inner.x() < cr.left() && inner.x() < x + _look.padding) return base;
          return base + std::clamp(_rows[r][c].content->selectionOffsetAt(inner - cr.topLeft()), 0, len);
        }
        base += len;
        x = right;
      }
      return base;
    }
    return selectionLength();
  }
  void setSelection(int from, int to) override {
    int base = 0;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      if (r) base += 1;
      for (std::size_t c = 0; c < _rows[r].size(); ++c) {
        if (c) base += 1;
        Block& cell = *_rows[r][c].content;
        const int len = cell.selectionLength();
        const int s = std::max(from, base), e = std::min(to, base + len);
        if (s < e) cell.setSelection(s - base, e - base);
        else cell.setSelection(0, 0);
        base += len;
      }
    }
  }
  std::optional<Caret> caretAt(int offset, bool upstream) const override {
    if (_cellRects.size() != _rows.size()) return std::nullopt;
    int base = 0;
    std::optional<Caret> last;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      if (r) base += 1;
      for (std::size_t c = 0; c < _rows[r].size() && c < _cellRects[r].size(); ++c) {
        if (c) base += 1;
        const Block& cell = *_rows[r][c].content;
        const int len = cell.selectionLength();
        const QPointF shift = _cellRects[r][c].topLeft() - QPointF(_scroll, 0);
        const bool inside = upstream ? offset <= base + len : offset < base + len;
        if (offset < base || inside) {
          auto caret = cell.caretAt(std::clamp(offset - base, 0, len), upstream && offset > base);
          if (!caret) {
            const qreal h = _cellRects[r][c].height();
            caret = Caret{QPointF(0, h), h};
          }
          caret->bottom += shift;
          return caret;
        }
        last = cell.caretAt(len, true);
        if (last) last->bottom += shift;
        base += len;
      }
    }
    return last;
  }
  bool tintsSelection() const override { return false; }

 protected:
  QSizeF layout(qreal width) override {
    const Standard& m = _standard();
    const std::size_t columns = m.natural.size();
    const qreal pad = _look.padding;
    const std::vector<qreal>& narrowest = m.narrowest;
    const std::vector<qreal>& natural = m.natural;
    std::vector<qreal> widths;
    if (_look.rule) {
      widths = _ruledWidths(width);
    } else {
      // Natural widths when they fit; else each column keeps at least a
      // readable share and the rest goes where the text is longest.
      qreal sumNatural = 0, sumLeast = 0;
      std::vector<qreal> least(columns);
      for (std::size_t c = 0; c < columns; ++c) {
        least[c] = std::min(natural[c], std::max(narrowest[c], 120.0));
        sumNatural += natural[c];
        sumLeast += least[c];
      }
      widths = natural;
      if (sumNatural > width) {
        widths = least;
        const qreal extra = width - sumLeast;
        if (extra > 0 && sumNatural > sumLeast)
          for (std::size_t c = 0; c < columns; ++c)
            widths[c] += extra * (natural[c] - least[c]) / (sumNatural - sumLeast);
      }
    }
    if (!_look.rule)
      for (qreal& w : widths) w = std::ceil(w);
    _widths = widths;
    _total = 0;
    for (qreal w : widths) _total += w;
    _rowTops.assign(_rows.size() + 1, 0);
    _cellRects.assign(_rows.size(), {});
    const qreal vpad = std::round(pad * 0.6);
    qreal y = 0;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
      _rowTops[r] = y;
      qreal rowH = 0, x = 0;
      std::vector<QSizeF> sizes;
      for (std::size_t c = 0; c < _rows[r].size(); ++c) {
        const QSizeF s = _rows[r][c].content->size(std::max<qreal>(0, widths[c] - 2 * pad));
        sizes.push_back(s);
        rowH = std::max(rowH, s.height());
      }
      rowH += 2 * vpad;
      for (std::size_t c = 0; c < _rows[r].size(); ++c) {
        const QSizeF s = sizes[c];
        const Qt::Alignment a = _rows[r][c].align;
        qreal cx = x + pad;
        const qreal slack = widths[c] - 2 * pad - s.width();
        if (a & Qt::AlignRight) cx += slack;
        else if (a & Qt::AlignHCenter) cx += slack / 2;
        _cellRects[r].emplace_back(cx, y + vpad, s.width(), s.height());
        x += widths[c];
      }
      y += rowH;
    }
    _rowTops[_rows.size()] = y;
    _tableHeight = y;
    _measuredDirty = false;
    if (!scrollsItself()) {
      _scroll = 0;
      return {_total, y};
    }
    const qreal shown = std::min(width, _total);
    _scroll = std::clamp<qreal>(_scroll, 0, std::max<qreal>(0, _total - shown));
    return {shown, y + (_total > width ? 9 : 0)};
  }

 private:
  mutable std::shared_ptr<const feed::AccessibleTable> _cellsRead;
  int rowLength(std::size_t r) const {
    int n = 0;
    for (std::size_t c = 0; c < _rows[r].size(); ++c) n += (c ? 1 : 0) + _rows[r][c].content->selectionLength();
    return n;
  }
  bool _scrollBy(qreal dx) {
    const qreal most = std::max<qreal>(0, _total - lastSize().width());
    const qreal next = std::clamp<qreal>(_scroll + dx, 0, most);
    if (next == _scroll) return false;
    _scroll = next;
    markDirty(false);
    return true;
  }

  // Each column's narrowest and natural widths with the padding; `least` is
  // the builder's own narrowest table.
  struct Standard {
    std::vector<qreal> narrowest, natural;
    qreal least = 0;
  };
  const Standard& _standard() {
    // A relayout (a cell changed) measures the cells again, once.
    if (_measured && !(dirty() && !_measuredDirty)) return *_measured;
    std::size_t columns = 0;
    for (const auto& row : _rows) columns = std::max(columns, row.size());
    const qreal pad = _look.padding;
    Standard m;
    m.narrowest.assign(columns, 0);
    m.natural.assign(columns, 0);
    for (const auto& row : _rows)
      for (std::size_t c = 0; c < row.size(); ++c) {
        Block* b = row[c].content.get();
        qreal nat = 0, nar = 0;
        if (auto* f = dynamic_cast<FlowBlock*>(b)) {
          nat = f->unwrappedWidth();
          nar = f->narrowestWidth();
        } else {
          nat = nar = b->size(1e6).width();
        }
        m.natural[c] = std::max(m.natural[c], nat + 2 * pad);
        m.narrowest[c] = std::max(m.narrowest[c], nar + 2 * pad);
      }
    for (std::size_t c = 0; c < columns; ++c)
      m.least += std::ceil(std::min(m.natural[c], std::max(m.narrowest[c], 120.0)));
    _measured = std::move(m);
    _measuredDirty = dirty();
    _ruleMins.clear();
    return *_measured;
  }
  // The rule's least and widest width of each column, in whole pixels.
  void _ruled() {
    const Standard& m = _standard();
    if (!_ruleMins.empty() || m.natural.empty()) return;
    _ruleMins.resize(m.natural.size());
    _ruleMaxes.resize(m.natural.size());
    _ruleLeast = _ruleMost = 0;
    for (std::size_t c = 0; c < m.natural.size(); ++c) {
      const qreal least = std::max<qreal>(0, std::ceil(_look.rule->minIntrinsicWidth(m.narrowest[c], m.natural[c])));
      const qreal most = std::max(least, std::ceil(_look.rule->maxIntrinsicWidth(m.narrowest[c], m.natural[c])));
      _ruleMins[c] = least;
      _ruleMaxes[c] = most;
      _ruleLeast += least;
      _ruleMost += most;
    }
  }
  // Widest first; over the width, the columns above their least give up
  // their excess in proportion until the table fits or all sit at their least.
  std::vector<qreal> _ruledWidths(qreal width) {
    _ruled();
    std::vector<qreal> widths = _ruleMaxes;
    if (_ruleMost <= width) return widths;
    if (_ruleLeast >= width) return _ruleMins;
    const qreal target = std::floor(width);
    const qreal excess = _ruleMost - _ruleLeast;
    const qreal cut = _ruleMost - target;
    qreal sum = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      widths[c] = std::max(_ruleMins[c], std::floor(_ruleMaxes[c] - cut * (_ruleMaxes[c] - _ruleMins[c]) / excess));
      sum += widths[c];
    }
    // Whole pixels that the rounding left over go to the columns still short.
    for (std::size_t c = 0; c < widths.size() && sum < target; ++c)
      if (widths[c] < _ruleMaxes[c]) {
        widths[c] += 1;
        sum += 1;
      }
    return widths;
  }

  std::vector<std::vector<Cell>> _rows;
  int _head;
  Look _look;
  std::optional<Standard> _measured;
  bool _measuredDirty = false;  // measured for the layout to come
  std::vector<qreal> _ruleMins, _ruleMaxes;
  qreal _ruleLeast = 0, _ruleMost = 0;
  std::vector<qreal> _widths, _rowTops;
  std::vector<std::vector<QRectF>> _cellRects;
  qreal _total = 0, _tableHeight = 0, _scroll = 0;
};

// ---- The builder --------------------------------------------------------------------

struct ViewDelegateDefault : ViewDelegate {
  TapPtr createLink(const QString&, const QString&, const QString&) override { return nullptr; }
};

bool isBlockTag(const QString& tag) {
  static const TextSet tags = {
      QStringLiteral("p"),     QStringLiteral("h1"),    QStringLiteral("h2"),         QStringLiteral("h3"),
      QStringLiteral("h4"),    QStringLiteral("h5"),    QStringLiteral("h6"),         QStringLiteral("blockquote"),
      QStringLiteral("hr"),    QStringLiteral("pre"),   QStringLiteral("ul"),         QStringLiteral("ol"),
      QStringLiteral("li"),    QStringLiteral("table"), QStringLiteral("thead"),      QStringLiteral("tbody"),
      QStringLiteral("tr"),    QStringLiteral("th"),    QStringLiteral("td"),         QStringLiteral("section")};
  return tags.contains(tag);
}

bool hasBlockChild(const Node& element) {
  if (!element.children) return false;
  for (const auto& c : *element.children)
    if (c && c->isElement() && isBlockTag(c->tag)) return true;
  return false;
}

class Builder {
 public:
  explicit Builder(const ViewOptions& o)
      : _o(o), _t(o.tokens ? *o.tokens : AppTokens::light()), _context{&_t, o.textScale} {
    if (o.builders)
      for (const auto& [tag, builder] : *o.builders)
        if (builder) _builders.insert_or_assign(tag, builder.get());  // a later entry wins
  }

  std::vector<BlockPtr> document(const Nodes& nodes) {
    std::vector<BlockPtr> blocks = containerBlocks(nodes, textCtx(QStringLiteral("p")), 0);
    std::vector<BlockPtr> out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i) {
        qreal gap = _o.sheet.blockSpacing.value_or(10);
        if (_headings.contains(blocks[i].get())) gap = _o.sheet.headingSpacing.value_or(gap);
        out.push_back(std::make_shared<feed::SpaceBlock>(QSizeF(0, gap)));
      }
      out.push_back(blocks[i]);
    }
    return out;
  }

 private:
  struct Ctx {
    TextStyle style;  // with its colour
    int link = -1;
    bool italic = false, strike = false;
    int listDepth = 0;
  };

  Ctx textCtx(const QString& tag, std::optional<QColor> color = {}) const {
    Ctx c;
    c.style = styleFor(tag);
    c.style.color = color ? *color : c.style.color.isValid() ? c.style.color : _o.sheet.text.value_or(_t.text);
    return c;
  }
  TextStyle styleFor(const QString& tag) const {
    if (const TextStyle* s = _o.sheet.style(tag)) return *s;
    if (const TextStyle* s = _o.sheet.style(QStringLiteral("p"))) return *s;
    return AppText::body();
  }

  ElementBuilder* builderFor(const QString& tag) const {
    const auto found = _builders.find(tag);
    return found == _builders.end() ? nullptr : found->second;
  }

  void before(ElementBuilder* b, const Node& e) {
    if (!b) return;
    try {
      b->visitElementBefore(e);
    } catch (const std::exception& ex) {
      qWarning() << "markdown: the builder of" << e.tag << "failed:" << ex.what();
    } catch (...) {
      qWarning() << "markdown: the builder of" << e.tag << "failed";
    }
  }
  std::optional<Built> after(ElementBuilder* b, const Node& e, const TextStyle* parent) {
    if (!b) return std::nullopt;
    try {
      std::optional<Built> r = b->visitElementAfter(_context, e, _o.sheet.style(e.tag), parent);
      if (r && !r->block && r->inlines.empty()) return std::nullopt;
      return r;
    } catch (const std::exception& ex) {
      qWarning() << "markdown: the builder of" << e.tag << "failed:" << ex.what();
    } catch (...) {
      qWarning() << "markdown: the builder of" << e.tag << "failed";
    }
    return std::nullopt;
  }

  // ---- inline level

  void piecesToRuns(const std::vector<InlinePiece>& pieces, const Ctx& ctx, std::vector<FlowBlock::Run>& runs) {
    for (const InlinePiece& piece : pieces) {
      FlowBlock::Run run;
      run.style = piece.style ? *piece.style : ctx.style;
      if (!run.style.color.isValid()) run.style.color = ctx.style.color;
      run.italic = ctx.italic;
      run.strike = ctx.strike;
      run.link = ctx.link;
      run.embed = piece.embed;
      run.align = piece.align;
      run.lift = piece.lift;
      run.tooltip = piece.tooltip;
      run.tap = piece.tap;
      run.dotted = piece.dotted;
      run.enter = piece.enter;
      run.exit = piece.exit;
      run.accessibleName = piece.accessibleName;
      if (piece.asCode) {
        run.style = styleFor(QStringLiteral("code"));
        run.style.color = _o.sheet.codeText.value_or(ctx.style.color);
        run.background = _o.sheet.codeBackground.value_or(QColor());
      }
      if (piece.tap && _o.delegate) _o.delegate->adoptTap(piece.tap);
      if (!piece.embed) run.text = piece.text;
      if (run.embed || !run.text.isEmpty()) runs.push_back(std::move(run));
    }
  }

  void textRun(const QString& text, const Ctx& ctx, std::vector<FlowBlock::Run>& runs) {
    if (text.isEmpty()) return;
    FlowBlock::Run run;
    run.text = text;
    run.style = ctx.style;
    run.italic = ctx.italic;
    run.strike = ctx.strike;
    run.link = ctx.link;
    runs.push_back(std::move(run));
  }

  void inlines(const Nodes& nodes, const Ctx& ctx, std::vector<FlowBlock::Run>& runs,
               std::vector<FlowBlock::Link>& links, int depth) {
    for (const NodePtr& n : nodes) {
      if (!n) continue;
      if (!n->isElement()) {
        QString text = n->text;
        // A soft line break joins the lines.
        if (n->kind == Node::Kind::text) text.replace(u'\n', u' ');
        textRun(text, ctx, runs);
        continue;
      }
      inlineElement(*n, ctx, runs, links, depth + 1);
    }
  }

  void inlineElement(const Node& e, const Ctx& ctx, std::vector<FlowBlock::Run>& runs,
                     std::vector<FlowBlock::Link>& links, int depth) {
    if (depth > kMaxDepth) {
      textRun(e.textContent(), ctx, runs);
      return;
    }
    ElementBuilder* b = builderFor(e.tag);
    before(b, e);
    std::vector<FlowBlock::Run> own;
    defaultInline(e, ctx, own, links, depth);
    if (auto built = after(b, e, &ctx.style)) {
      if (built->block) {
        FlowBlock::Run run;
        run.style = ctx.style;
        run.embed = built->block;
        runs.push_back(std::move(run));
      } else {
        piecesToRuns(built->inlines, ctx, runs);
      }
      return;
    }
    for (auto& r : own) runs.push_back(std::move(r));
  }

  void defaultInline(const Node& e, const Ctx& ctx, std::vector<FlowBlock::Run>& runs,
                     std::vector<FlowBlock::Link>& links, int depth) {
    const Nodes none;
    const Nodes& kids = e.children ? *e.children : none;
    const QString& tag = e.tag;
    if (tag == u"em") {
      Ctx c = ctx;
      c.italic = true;
      inlines(kids, c, runs, links, depth);
    } else if (tag == u"strong") {
      Ctx c = ctx;
      c.style = AppText::weight(ctx.style, std::max(650, ctx.style.weight + 200));
      c.style.color = ctx.style.color;
      inlines(kids, c, runs, links, depth);
    } else if (tag == u"del") {
      Ctx c = ctx;
      c.strike = true;
      inlines(kids, c, runs, links, depth);
    } else if (tag == u"code") {
      FlowBlock::Run run;
      run.text = e.textContent();
      run.text.replace(u'\n', u' ');
      run.style = styleFor(QStringLiteral("code"));
      run.style.color = ctx.link >= 0 ? ctx.style.color : _o.sheet.codeText.value_or(ctx.style.color);
      run.background = _o.sheet.codeBackground.value_or(QColor());
      run.link = ctx.link;
      run.strike = ctx.strike;
      if (!run.text.isEmpty()) runs.push_back(std::move(run));
    } else if (tag == u"a") {
      Ctx c = ctx;
      c.style.color = _o.sheet.link.value_or(_t.accentText);
      const QString href = e.attribute(QStringLiteral("href")).value_or(QString());
      const QString title = e.attribute(QStringLiteral("title")).value_or(QString());
      TapPtr tap = _o.delegate ? _o.delegate->createLink(e.textContent(), href, title) : nullptr;
      c.link = int(links.size());
      links.push_back({href, title, tap});
      inlines(kids, c, runs, links, depth);
    } else if (tag == u"img") {
      const QString src = e.attribute(QStringLiteral("src")).value_or(QString());
      const QString alt = e.attribute(QStringLiteral("alt")).value_or(QString());
      const QString title = e.attribute(QStringLiteral("title")).value_or(QString());
      BlockPtr picture = _o.image ? _o.image(src, title, alt) : nullptr;
      if (picture) {
        FlowBlock::Run run;
        run.style = ctx.style;
        run.embed = picture;
        run.align = InlinePiece::Align::baseline;
        run.tooltip = title;
        runs.push_back(std::move(run));
      } else {
        Ctx c = ctx;
        c.italic = true;
        if (ctx.link < 0) c.style.color = _o.sheet.muted.value_or(_t.text2);
        textRun(alt, c, runs);
      }
    } else if (tag == u"br") {
      textRun(QStringLiteral("\n"), ctx, runs);
    } else if (tag == u"footnote-ref") {
      FlowBlock::Run run;
      run.text = e.attribute(QStringLiteral("n")).value_or(QString());
      run.style = ctx.style;
      run.style.color = _o.sheet.link.value_or(_t.accentText);
      run.superscript = true;
      run.accessibleName = QStringLiteral("Сноска ") + run.text;
      run.note = e.attribute(QStringLiteral("label")).value_or(run.text);
      if (!run.text.isEmpty()) runs.push_back(std::move(run));
    } else if (tag == u"footnote-back") {
      FlowBlock::Run run;
      run.text = QStringLiteral("↩");
      run.style = ctx.style;
      run.style.color = _o.sheet.link.value_or(_t.accentText);
      run.note = e.attribute(QStringLiteral("label")).value_or(QString());
      run.noteBack = true;
      run.accessibleName = QStringLiteral("Сноска ") + e.attribute(QStringLiteral("n")).value_or(QString()) +
                           QStringLiteral(": ") + e.attribute(QStringLiteral("note")).value_or(QString());
      if (!run.note.isEmpty()) {
        textRun(QStringLiteral(" "), ctx, runs);
        runs.push_back(std::move(run));
      }
    } else if (tag == u"input") {
      textRun(e.attribute(QStringLiteral("checked")) ? QStringLiteral("☑ ") : QStringLiteral("☐ "), ctx, runs);
    } else {
      inlines(kids, ctx, runs, links, depth);
    }
  }

  BlockPtr flow(const Nodes& nodes, const Ctx& ctx, int depth, Qt::Alignment align = Qt::AlignLeft) {
    std::vector<FlowBlock::Run> runs;
    std::vector<FlowBlock::Link> links;
    inlines(nodes, ctx, runs, links, depth);
    // A picture alone in its paragraph stands as a block of its own.
    if (runs.size() == 1 && runs[0].embed && align == Qt::AlignLeft && !runs[0].tap && runs[0].link < 0)
      return runs[0].embed;
    if (runs.empty()) return nullptr;
    return std::make_shared<FlowBlock>(std::move(runs), std::move(links), ctx.style, align);
  }

  // ---- block level

  // The blocks of a container: runs of inline nodes become paragraphs.
  std::vector<BlockPtr> containerBlocks(const Nodes& nodes, const Ctx& ctx, int depth) {
    std::vector<BlockPtr> out;
    Nodes pending;
    auto flush = [&] {
      if (pending.empty()) return;
      bool blank = true;
      for (const auto& n : pending)
        if (n->isElement() || !jsBlank(n->text)) blank = false;
      if (!blank)
        if (BlockPtr b = flow(pending, ctx, depth)) out.push_back(b);
      pending.clear();
    };
    for (const NodePtr& n : nodes) {
      if (!n) continue;
      const bool block = n->isElement() && (isBlockTag(n->tag) || blockCustom(*n));
      if (!block) {
        pending.push_back(n);
        continue;
      }
      flush();
      if (BlockPtr b = blockElement(*n, ctx, depth + 1)) out.push_back(b);
    }
    flush();
    return out;
  }

  static bool jsBlank(const QString& s) {
    for (QChar c : s)
      if (!c.isSpace()) return false;
    return true;
  }

  // An element of a tag the builder does not know stands as a block when its
  // builder makes one or it holds blocks.
  bool blockCustom(const Node& e) const {
    static const TextSet inlineTags = {
        QStringLiteral("em"),  QStringLiteral("strong"), QStringLiteral("del"),   QStringLiteral("code"),
        QStringLiteral("a"),   QStringLiteral("img"),    QStringLiteral("br"),    QStringLiteral("footnote-ref"),
        QStringLiteral("footnote-back"), QStringLiteral("input")};
    if (inlineTags.contains(e.tag)) return false;
    return hasBlockChild(e) || builderFor(e.tag) != nullptr;
  }

  BlockPtr column(std::vector<BlockPtr> blocks, qreal gap) {
    if (blocks.size() == 1) return blocks[0];
    auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::start, gap);
    for (auto& b : blocks) col->add(b);
    return col;
  }

  BlockPtr blockElement(const Node& e, const Ctx& ctx, int depth) {
    if (depth > kMaxDepth) {
      Ctx c = ctx;
      return flow({Node::makeText(e.textContent())}, c, depth);
    }
    ElementBuilder* b = builderFor(e.tag);
    before(b, e);
    BlockPtr own = defaultBlock(e, ctx, depth);
    if (auto built = after(b, e, &ctx.style)) {
      if (built->block) {
        // A heading a builder drew keeps the heading's gap above it.
        if (own && _headings.remove(own.get())) _headings.insert(built->block.get());
        return built->block;
      }
      std::vector<FlowBlock::Run> runs;
      Ctx c = ctx;
      if (const TextStyle* s = _o.sheet.style(e.tag)) {
        c.style = *s;
        c.style.color = ctx.style.color;
      }
      piecesToRuns(built->inlines, c, runs);
      BlockPtr flowed = runs.size() == 1 && runs[0].embed && !runs[0].tap
                            ? runs[0].embed
                            : std::make_shared<FlowBlock>(std::move(runs), std::vector<FlowBlock::Link>{}, c.style);
      if (own && _headings.remove(own.get())) {
        _headings.insert(flowed.get());
        const auto* was = dynamic_cast<const FlowBlock*>(own.get());
        if (auto* text = dynamic_cast<FlowBlock*>(flowed.get()); was && text) text->setHeading(was->heading());
      }
      return flowed;
    }
    return own;
  }

  BlockPtr defaultBlock(const Node& e, const Ctx& ctx, int depth) {
    const Nodes none;
    const Nodes& kids = e.children ? *e.children : none;
    const QString& tag = e.tag;
    const qreal gap = _o.sheet.blockSpacing.value_or(10);
    if (tag == u"p") return flow(kids, ctx, depth);
    if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6') {
      BlockPtr h = flow(kids, textCtx(tag, ctx.style.color), depth);
      if (auto* text = dynamic_cast<FlowBlock*>(h.get())) text->setHeading(tag[1].digitValue());
      if (h) _headings.insert(h.get());
      return h;
    }
    if (tag == u"blockquote") {
      Ctx c = ctx;
      c.style.color = _o.sheet.muted.value_or(_t.text2);
      std::vector<BlockPtr> inner = containerBlocks(kids, c, depth);
      if (inner.empty()) return nullptr;
      return std::make_shared<QuoteBlock>(column(std::move(inner), gap), _o.sheet.quoteBar.value_or(_t.border),
                                          _o.sheet.quotePadding.value_or(12) + 3);
    }
    if (tag == u"hr") {
      const QColor color = _o.sheet.rule.value_or(_t.divider);
      return std::make_shared<feed::PaintedBlock>(
          [](qreal width) { return QSizeF(width, 17); },
          [color](QPainter& p, const QRectF& r, const PaintEnv&) {
            p.fillRect(QRectF(r.left(), std::round(r.center().y()), r.width(), 1), color);
          });
    }
    if (tag == u"pre") {
      QString code = e.textContent();
      code = _o.delegate ? _o.delegate->formatCode(_o.sheet, code) : ViewDelegateDefault().formatCode(_o.sheet, code);
      TextStyle style = styleFor(QStringLiteral("pre"));
      return std::make_shared<CodeBlockView>(code, style, _o.sheet.codeText.value_or(_t.text),
                                             _o.sheet.codeBlockBackground.value_or(_t.inset()),
                                             _o.sheet.codePadding.value_or(12), _o.sheet.radius.value_or(8));
    }
    if (tag == u"ul" || tag == u"ol") return list(e, ctx, depth, textCtx(QStringLiteral("li"), ctx.style.color));
    if (tag == u"table") {
      BlockPtr t = table(e, ctx, depth);
      // Tables inside table cells are never wrapped.
      if (t && _cells == 0 && _o.wrapTable) t = _o.wrapTable(t);
      return t;
    }
    if (tag == u"section") {
      // The footnotes: a short rule, then the notes in a smaller muted style.
      Ctx c = textCtx(QStringLiteral("footnotes"), _o.sheet.muted.value_or(_t.text2));
      std::vector<BlockPtr> inner;
      const QColor color = _o.sheet.rule.value_or(_t.divider);
      inner.push_back(std::make_shared<feed::PaintedBlock>(
          [](qreal width) { return QSizeF(std::min<qreal>(width, 120), 9); },
          [color](QPainter& p, const QRectF& r, const PaintEnv&) {
            p.fillRect(QRectF(r.left(), r.top() + 4, r.width(), 1), color);
          }));
      for (const auto& n : kids) {
        if (!n || !n->isElement()) continue;
        if (n->tag == u"ol" || n->tag == u"ul") {
          if (BlockPtr l = list(*n, c, depth + 1, c)) inner.push_back(l);
        } else if (BlockPtr b = blockElement(*n, c, depth + 1)) {
          inner.push_back(b);
        }
      }
      return column(std::move(inner), 4);
    }
    // li, table parts outside their place, and other tags holding blocks.
    std::vector<BlockPtr> inner = containerBlocks(kids, ctx, depth);
    if (inner.empty()) return nullptr;
    return column(std::move(inner), gap);
  }

  // A footnote's blocks with its way back to its mark at the end of the last paragraph.
  static Nodes withWayBack(const Node& note, Nodes kids, qint64 number) {
    constexpr int kNoteNameChars = 300;
    auto back = Node::empty(QStringLiteral("footnote-back"));
    back->setAttribute(QStringLiteral("label"), note.footnoteLabel);
    back->setAttribute(QStringLiteral("n"), QString::number(number));
    back->setAttribute(QStringLiteral("note"), jsTrim(note.textContent()).left(kNoteNameChars));
    if (!kids.empty() && kids.back() && kids.back()->isElement() && kids.back()->tag == u"p") {
      auto last = std::make_shared<Node>(*kids.back());
      if (!last->children) last->children = Nodes{};
      last->children->push_back(back);
      kids.back() = last;
    } else if (!kids.empty() && kids.back() && kids.back()->isText()) {
      kids.push_back(back);
    } else {
      kids.push_back(Node::element(QStringLiteral("p"), Nodes{back}));
    }
    return kids;
  }

  BlockPtr list(const Node& e, const Ctx& ctx, int depth, const Ctx& itemCtx) {
    const bool ordered = e.tag == u"ol";
    bool ok = false;
    qint64 number = e.attribute(QStringLiteral("start")).value_or(QStringLiteral("1")).toLongLong(&ok);
    if (!ok) number = 1;
    std::vector<ListBlock::Item> items;
    Ctx inner = itemCtx;
    inner.listDepth = ctx.listDepth + 1;
    const Nodes none;
    for (const NodePtr& n : e.children ? *e.children : none) {
      if (!n || !n->isElement() || n->tag != u"li") continue;
      ListBlock::Item item;
      if (ordered) item.number = QString::number(number++) + u'.';
      Nodes kids = n->children ? *n->children : Nodes{};
      if (!kids.empty() && kids.front() && kids.front()->isElement() && kids.front()->tag == u"input" &&
          n->attribute(QStringLiteral("class")) == QStringLiteral("task-list-item")) {
        item.task = kids.front()->attribute(QStringLiteral("checked")).has_value();
        item.number.clear();
        kids.erase(kids.begin());
        // The space after the box.
        if (!kids.empty() && kids.front() && kids.front()->isText()) {
          QString t = kids.front()->text;
          while (!t.isEmpty() && t[0].isSpace()) t.remove(0, 1);
          kids.front() = Node::makeText(t);
        }
      }
      if (!n->footnoteLabel.isEmpty() && ordered) kids = withWayBack(*n, std::move(kids), number - 1);
      ElementBuilder* b = builderFor(QStringLiteral("li"));
      before(b, *n);
      std::vector<BlockPtr> blocks = containerBlocks(kids, inner, depth + 1);
      BlockPtr content = blocks.empty() ? std::make_shared<feed::SpaceBlock>(QSizeF(0, 0))
                                        : column(std::move(blocks), _o.sheet.blockSpacing.value_or(10) * 0.6);
      if (auto built = after(b, *n, &inner.style); built && built->block) content = built->block;
      item.content = content;
      items.push_back(std::move(item));
    }
    if (items.empty()) return nullptr;
    ListBlock::Look look;
    look.marker = itemCtx.style;
    look.marker.color = _o.sheet.muted.value_or(_t.text2);
    look.depth = ctx.listDepth;
    look.indent = _o.sheet.listIndent.value_or(22);
    look.spacing = _o.sheet.itemSpacing.value_or(4);
    look.checkFill = _o.sheet.checkFill.value_or(_t.accent);
    look.checkMark = _o.sheet.checkMark.value_or(_t.onAccent);
    look.border = _t.border;
    return std::make_shared<ListBlock>(std::move(items), look);
  }

  BlockPtr table(const Node& e, const Ctx& ctx, int depth) {
    std::vector<std::vector<TableBlock::Cell>> rows;
    int head = 0;
    const Nodes none;
    auto addRow = [&](const Node& tr, bool header) {
      std::vector<TableBlock::Cell> row;
      for (const NodePtr& cell : tr.children ? *tr.children : none) {
        if (!cell || !cell->isElement() || (cell->tag != u"th" && cell->tag != u"td")) continue;
        const bool th = header || cell->tag == u"th";
        Ctx c = textCtx(th ? QStringLiteral("th") : QStringLiteral("td"), ctx.style.color);
        const QString a = cell->attribute(QStringLiteral("align")).value_or(QString());
        const Qt::Alignment align = a == u"right"    ? Qt::AlignRight
                                    : a == u"center" ? Qt::AlignHCenter
                                                     : Qt::AlignLeft;
        ElementBuilder* b = builderFor(cell->tag);
        before(b, *cell);
        BlockPtr content;
        ++_cells;
        if (hasBlockChild(*cell)) content = column(containerBlocks(*cell->children, c, depth + 1), 6);
        else content = flow(cell->children ? *cell->children : none, c, depth + 1, align);
        --_cells;
        if (auto built = after(b, *cell, &c.style); built && built->block) content = built->block;
        if (!content) content = std::make_shared<feed::SpaceBlock>(QSizeF(0, QFontMetricsF(c.style.font()).height()));
        row.push_back({content, align});
      }
      rows.push_back(std::move(row));
    };
    for (const NodePtr& section : e.children ? *e.children : none) {
      if (!section || !section->isElement()) continue;
      if (section->tag == u"tr") {
        addRow(*section, false);
        continue;
      }
      const bool thead = section->tag == u"thead";
      for (const NodePtr& tr : section->children ? *section->children : none) {
        if (!tr || !tr->isElement() || tr->tag != u"tr") continue;
        if (thead && head == int(rows.size())) ++head;
        addRow(*tr, thead);
      }
    }
    if (rows.empty()) return nullptr;
    TableBlock::Look look;
    look.border = _o.sheet.tableBorder.value_or(_t.divider);
    look.headFill = _o.sheet.tableHeadFill.value_or(_t.inset());
    look.padding = _o.sheet.cellPadding.value_or(10);
    look.radius = _o.sheet.radius.value_or(8);
    look.rule = _o.sheet.columnWidth;
    return std::make_shared<TableBlock>(std::move(rows), head, look);
  }

  const ViewOptions& _o;
  const AppTokens& _t;
  BuildContext _context;
  TextMap<ElementBuilder*> _builders;
  QSet<const Block*> _headings;
  int _cells = 0;  // table cells being built around the current element
};

}  // namespace

std::vector<BlockPtr> buildView(const Nodes& nodes, const ViewOptions& options) {
  Builder builder(options);
  return builder.document(nodes);
}

}  // namespace md
