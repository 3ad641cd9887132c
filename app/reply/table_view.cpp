#include "reply/table_view.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "core/js_text.h"
#include "core/text_cut.h"
#include "markdown/md_view.h"
#include "reply/markdown_cache.h"
#include "reply/sources.h"
#include "ui/tokens/app_text_scale.h"

namespace rich {

using feed::BlockPtr;

namespace {

constexpr qreal kCellPadX = 12, kCellPadY = 8;
constexpr qreal kRadius = 12;
constexpr qreal kOuter = 4;         // above and below the grid or the card stack
constexpr qreal kCardGap = 8;
constexpr qreal kNarrowColumn = 112;
constexpr int kCachedMeasures = 32;
constexpr int kLayeredRows = 40;    // a grid of at most this many body rows gets its own layer
constexpr int kCardsPerLayer = 5;
constexpr int kCopyableCode = 80;
constexpr int kSpanDepth = 48;       // deeper cell markup shows as its text
constexpr qsizetype kLongestKey = 100000;  // longer measurement keys are kept as a digest

// A copyable code span is a link entry with this target; hits on it get their own key.
const QString kCopyHref = QStringLiteral("\u0001copy-code");

bool isBlank(QChar c) { return c == u' ' || c == QChar(0x2009) || c == QChar(0x202F); }

const QRegularExpression& groupPattern() {
  static const QRegularExpression re(QStringLiteral("(\\d)[ \\x{2009}\\x{202F}](\\d{3})(?!\\d)"));
  return re;
}
const QRegularExpression& unitPattern() {
  static const QRegularExpression re(
      QStringLiteral("(\\d)[ \\x{2009}\\x{202F}](₽|¥|\\$|€|£|%|руб\\.?|р\\.|млн|млрд|тыс\\.?)"));
  return re;
}
// ECMAScript's \s without the no-break space.
const QRegularExpression& breakable() {
  static const QRegularExpression re(QStringLiteral(
      "[\\t\\n\\x{0B}\\f\\r \\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+"));
  return re;
}

QString attr(const md::Node& n, const char* name) {
  return n.attribute(QString::fromLatin1(name)).value_or(QString());
}

// ---- The measurement cache ------------------------------------------------------

struct MeasureCache {
  std::vector<std::pair<QString, ReplyTableView::Measure>> entries;  // oldest first
  int computed = 0;
};
MeasureCache& measured() {
  static MeasureCache cache;
  return cache;
}

// The width of one word laid out on one line; the layout is dropped at once.
qreal pieceWidth(const QString& piece, const QFont& font) {
  QTextLayout layout(piece, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(1e9);
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return widest;
}

// Word widths of one measure, by style kind: repeated words cost one layout.
struct WordMemo {
  QHash<QString, qreal> widths;
};

qreal wordOfMemo(const QString& text, const QFont& font, WordMemo* memo) {
  const QString kept = keepNumbersWhole(text);
  qreal widest = 0;
  const QStringList pieces = kept.split(breakable(), Qt::SkipEmptyParts);
  for (const QString& piece : pieces) {
    qreal w;
    if (memo) {
      auto it = memo->widths.constFind(piece);
      if (it != memo->widths.constEnd()) {
        w = *it;
      } else {
        w = pieceWidth(piece, font);
        memo->widths.insert(piece, w);
      }
    } else {
      w = pieceWidth(piece, font);
    }
    widest = std::max(widest, w);
  }
  return widest;
}

bool isCodeCell(const md::Node& cell) {
  if (!cell.children) return false;
  for (const auto& c : *cell.children)
    if (c && c->isElement() && c->tag == u"code") return true;
  return false;
}
bool isBoldCell(const md::Node& cell) {
  return cell.children && cell.children->size() == 1 && cell.children->front() &&
         cell.children->front()->isElement() && cell.children->front()->tag == u"strong";
}

Qt::Alignment alignOf(const std::vector<Qt::Alignment>& aligns, int k) {
  return k >= 0 && std::size_t(k) < aligns.size() ? aligns[std::size_t(k)] : Qt::AlignLeft;
}

// ---- Plain cells ----------------------------------------------------------------

// A cell of plain text in one style: one line drawn straight when it fits,
// else wrapped by a text layout (breaking anywhere inside very long words).
class PlainCell : public feed::Block {
 public:
  PlainCell(QString text, QFont font, QColor color, qreal lineHeight, Qt::Alignment align)
      : _text(std::move(text)), _font(std::move(font)), _color(color), _lineHeight(lineHeight), _align(align) {}

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    p.save();
    p.setFont(_font);
    p.setPen(_color);
    if (_layout) {
      _layout->draw(&p, at);
    } else {
      const QFontMetricsF fm(_font);
      p.drawText(QPointF(at.x(), at.y() + (_lineHeight - fm.height()) / 2 + fm.ascent()), _text);
    }
    p.restore();
  }
  QString plainText() const override { return _text; }

 protected:
  QSizeF layout(qreal width) override {
    const QFontMetricsF fm(_font);
    const qreal lead = (_lineHeight - fm.height()) / 2;
    if (!_text.contains(u'\n') && _text.size() < 2000) {
      const qreal natural = fm.horizontalAdvance(_text);
      if (natural <= width) {
        _layout.reset();
        return {std::ceil(natural), _lineHeight};
      }
    }
    QString shown = _text;
    shown.replace(u'\n', QChar::LineSeparator);
    _layout = std::make_unique<QTextLayout>(shown, _font);
    QTextOption option(_align);
    option.setWrapMode(longestWord(shown) > kLongestWord ? QTextOption::WrapAnywhere
                                                          : QTextOption::WrapAtWordBoundaryOrAnywhere);
    _layout->setTextOption(option);
    _layout->beginLayout();
    qreal y = 0, widest = 0;
    for (QTextLine line = _layout->createLine(); line.isValid(); line = _layout->createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y + lead));
      widest = std::max(widest, line.naturalTextWidth());
      y += _lineHeight;
    }
    _layout->endLayout();
    // Lines are aligned inside the widest one.
    for (int i = 0; i < _layout->lineCount(); ++i) {
      QTextLine line = _layout->lineAt(i);
      const qreal slack = widest - line.naturalTextWidth();
      const qreal dx = (_align & Qt::AlignRight) ? slack : (_align & Qt::AlignHCenter) ? slack / 2 : 0;
      line.setPosition(QPointF(dx, line.position().y()));
    }
    return {std::min(width, std::ceil(widest)), std::max(y, _lineHeight)};
  }

 private:
  static constexpr int kLongestWord = 400;
  static int longestWord(const QString& text) {
    int word = 0, longest = 0;
    for (const QChar ch : text) {
      word = ch.isSpace() ? 0 : word + 1;
      longest = std::max(longest, word);
    }
    return longest;
  }

  QString _text;
  QFont _font;
  QColor _color;
  qreal _lineHeight;
  Qt::Alignment _align;
  std::unique_ptr<QTextLayout> _layout;
};

// ---- The grid -------------------------------------------------------------------

// Rows of cells in columns that are at least their minimum wide and share the
// rest of the width by weight; horizontal lines only, in a rounded border.
// Cells are made when first needed; the row heights of a table already laid
// out at a width come from the heights cache, so a rebuild of it lays out
// only the cells it paints.
class TableGrid : public feed::Block {
 public:
  using MakeCell = std::function<BlockPtr(std::size_t row, std::size_t column)>;
  struct Look {
    QColor border, headFill;
    qreal emptyCell = 0;  // the content height of an empty cell
  };
  TableGrid(std::size_t rows, MakeCell make, std::vector<Qt::Alignment> aligns, ReplyTableView::Measure m, Look look,
            QString heightsKey)
      : _make(std::move(make)), _aligns(std::move(aligns)), _m(std::move(m)), _look(look),
        _heightsKey(std::move(heightsKey)) {
    _cells.resize(rows);
    _made.assign(rows, false);
  }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    const QSizeF size = lastSize();
    if (size.isEmpty()) return;
    const QRectF outer(at, size);
    QPainterPath shape;
    shape.addRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(shape, Qt::IntersectClip);
    const QRectF clip = p.clipBoundingRect();
    if (!_tops.empty()) p.fillRect(QRectF(at.x(), at.y(), size.width(), 1 + _heights[0]), _look.headFill);
    auto first = std::upper_bound(_tops.begin(), _tops.end(), clip.top() - at.y()) - _tops.begin() - 1;
    for (std::size_t r = std::size_t(std::max<std::ptrdiff_t>(0, first)); r < _tops.size(); ++r) {
      const qreal top = at.y() + _tops[r];
      if (top > clip.bottom()) break;
      if (r > 0) p.fillRect(QRectF(at.x() + 1, top - 1, size.width() - 2, 1), _look.border);
      const auto& row = _row(r);
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (!row[k]) continue;
        const QPointF pos = _cellPos(r, k);
        const feed::PaintEnv cellEnv = env.shifted(pos);
        row[k]->notePainted(cellEnv);
        row[k]->paint(p, at + pos, cellEnv);
      }
    }
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_look.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
  }

  std::optional<feed::Hit> hitTest(QPointF point) const override {
    if (_tops.empty()) return std::nullopt;
    auto it = std::upper_bound(_tops.begin(), _tops.end(), point.y());
    if (it == _tops.begin()) return std::nullopt;
    const std::size_t r = std::size_t(it - _tops.begin()) - 1;
    const auto& row = _row(r);
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (!row[k]) continue;
      const QPointF pos = _cellPos(r, k);
      if (auto hit = row[k]->hitTest(point - pos)) {
        hit->rect.translate(pos);
        return hit;
      }
    }
    return std::nullopt;
  }

  // Rows whose cells were made (tests).
  int madeRows() const { return int(std::count(_made.begin(), _made.end(), true)); }

 protected:
  QSizeF layout(qreal width) override {
    const std::size_t n = _m.minWidths.size();
    _widths.assign(n, 0);
    const bool unbounded = !std::isfinite(width) || width >= 1e6;
    if (unbounded) {
      // No width to share: each column as wide as its widest unwrapped cell.
      for (std::size_t k = 0; k < n; ++k) {
        qreal natural = 0;
        for (std::size_t r = 0; r < _cells.size(); ++r)
          if (const BlockPtr& c = _row(r)[k]) natural = std::max(natural, c->size(1e6).width());
        _widths[k] = std::max(_m.minWidths[k], natural + 2 * kCellPadX);
      }
    } else {
      const qreal inner = std::max<qreal>(0, width - 2);
      qreal weights = 0;
      for (std::size_t k = 0; k < n; ++k) weights += std::clamp(_m.lengths[k], 4, 60);
      qreal total = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const qreal share = weights > 0 ? inner * std::clamp(_m.lengths[k], 4, 60) / weights : 0;
        _widths[k] = std::max(_m.minWidths[k], share);
        total += _widths[k];
      }
      // Columns kept at their minimum push the others back toward theirs.
      if (total > inner) {
        qreal slack = 0;
        for (std::size_t k = 0; k < n; ++k) slack += _widths[k] - _m.minWidths[k];
        const qreal excess = std::min(total - inner, slack);
        if (slack > 0)
          for (std::size_t k = 0; k < n; ++k) _widths[k] -= excess * (_widths[k] - _m.minWidths[k]) / slack;
      }
    }
    _lefts.assign(n, 0);
    qreal x = 1;
    for (std::size_t k = 0; k < n; ++k) {
      _lefts[k] = x;
      x += _widths[k];
    }
    const QString key = unbounded ? QString() : _heightsKey + u'|' + QString::number(width, 'g', 12);
    std::vector<qreal> heights;
    if (key.isEmpty() || !takeHeights(key, heights)) {
      heights.assign(_cells.size(), 0);
      for (std::size_t r = 0; r < _cells.size(); ++r) {
        qreal content = _look.emptyCell;
        const auto& row = _row(r);
        for (std::size_t k = 0; k < row.size(); ++k)
          if (row[k]) content = std::max(content, row[k]->size(_inner(k)).height());
        heights[r] = content + 2 * kCellPadY;
      }
      if (!key.isEmpty()) keepHeights(key, heights);
    }
    _tops.assign(heights.size(), 0);
    qreal y = 1;
    for (std::size_t r = 0; r < heights.size(); ++r) {
      _tops[r] = y;
      y += heights[r];
    }
    _heights = std::move(heights);
    return {x + 1, y + 1};
  }

 private:
  qreal _inner(std::size_t k) const { return std::max<qreal>(1, _widths[k] - 2 * kCellPadX); }

  // The cells of a row, made on first use.
  const std::vector<BlockPtr>& _row(std::size_t r) const {
    if (!_made[r]) {
      _made[r] = true;
      auto& row = _cells[r];
      row.assign(_m.minWidths.size(), nullptr);
      auto* self = const_cast<TableGrid*>(this);
      for (std::size_t k = 0; k < row.size(); ++k)
        if ((row[k] = _make(r, k))) self->adopt(*row[k]);
    }
    return _cells[r];
  }

  QPointF _cellPos(std::size_t r, std::size_t k) const {
    const BlockPtr& c = _cells[r][k];
    const qreal w = c ? c->size(_inner(k)).width() : 0;
    const qreal inner = _widths[k] - 2 * kCellPadX;
    const Qt::Alignment a = alignOf(_aligns, int(k));
    qreal dx = 0;
    if (a & Qt::AlignRight) dx = inner - w;
    else if (a & Qt::AlignHCenter) dx = (inner - w) / 2;
    return {_lefts[k] + kCellPadX + std::max<qreal>(0, dx), _tops[r] + kCellPadY};
  }

  // Row heights by table and width, shared by all grids (32, least recently used first out).
  struct Heights {
    std::vector<std::pair<QString, std::vector<qreal>>> entries;
  };
  static Heights& heightsCache() {
    static Heights cache;
    return cache;
  }
  static bool takeHeights(const QString& key, std::vector<qreal>& out) {
    auto& entries = heightsCache().entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->first != key) continue;
      auto entry = std::move(*it);
      entries.erase(it);
      entries.push_back(std::move(entry));
      out = entries.back().second;
      return true;
    }
    return false;
  }
  static void keepHeights(const QString& key, const std::vector<qreal>& heights) {
    auto& entries = heightsCache().entries;
    entries.emplace_back(key, heights);
    while (entries.size() > std::size_t(kCachedMeasures)) entries.erase(entries.begin());
  }

 public:
  static void clearHeights() { heightsCache().entries.clear(); }

 private:
  MakeCell _make;
  mutable std::vector<std::vector<BlockPtr>> _cells;
  mutable std::vector<bool> _made;
  std::vector<Qt::Alignment> _aligns;
  ReplyTableView::Measure _m;
  Look _look;
  QString _heightsKey;
  std::vector<qreal> _widths, _lefts, _tops, _heights;
};

// A key text: as it is when short, else its digest and length.
QString keyOf(const QString& text) {
  if (text.size() <= kLongestKey) return text;
  return QStringLiteral("sha256:%1:").arg(text.size()) +
         QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The markup of a cell as text (tags, texts and the attributes drawn as text):
// two cells that lay out alike have the same shape.
void appendShape(const md::Node& node, QString& out) {
  std::vector<std::pair<const md::Node*, bool>> stack{{&node, false}};
  while (!stack.empty()) {
    auto [n, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      out += QChar(0x0005);
      continue;
    }
    if (n->kind == md::Node::Kind::text) {
      out += n->text;
      continue;
    }
    if (!n->isElement()) continue;
    out += QChar(0x0004) + n->tag + QChar(0x0003) + attr(*n, "alt") + attr(*n, "n") +
           (attr(*n, "href").isEmpty() ? QString() : QStringLiteral("@"));
    stack.push_back({n, true});
    if (n->children)
      for (auto it = n->children->rbegin(); it != n->children->rend(); ++it)
        if (*it) stack.push_back({it->get(), false});
  }
}

}  // namespace

// ---- Free routines --------------------------------------------------------------------

QString copiedNotice(const QString& text) {
  const QString shown = text.size() > 40 ? cutPrefix(text, 40) + QStringLiteral("…") : text;
  return QStringLiteral("Скопировано: ") + shown;
}

QString copyLabel(const QString& text) { return QStringLiteral("Скопировать: ") + text; }

QString cellText(const md::Node& node) {
  // Iterative: cells come from outside and may nest deeply.
  QString out;
  std::vector<const md::Node*> stack{&node};
  while (!stack.empty()) {
    const md::Node* n = stack.back();
    stack.pop_back();
    if (n->kind == md::Node::Kind::text) {
      out += n->text;
      continue;
    }
    if (!n->isElement()) continue;
    if (n->tag == u"br") {
      out += u' ';
    } else if (n->tag == u"img") {
      out += attr(*n, "alt");
    } else if (n->tag == u"cite") {
      out += u'[' + attr(*n, "n") + u']';
    } else if (n->children) {
      for (auto it = n->children->rbegin(); it != n->children->rend(); ++it)
        if (*it) stack.push_back(it->get());
    }
  }
  return out;
}

QString keepNumbersWhole(const QString& text) {
  bool any = false;
  for (qsizetype i = 0; i + 1 < text.size(); ++i)
    if (text[i] >= u'0' && text[i] <= u'9' && isBlank(text[i + 1])) {
      any = true;
      break;
    }
  if (!any) return text;
  QString out = text;
  const QString joined = QStringLiteral("\\1\u00A0\\2");
  for (int pass = 0; pass < 4; ++pass) {
    QString next = out;
    next.replace(groupPattern(), joined);
    if (next == out) break;
    out = std::move(next);
  }
  out.replace(unitPattern(), joined);
  return out;
}

qreal wordOf(const QString& text, const TextStyle& style) { return wordOfMemo(text, style.font(), nullptr); }

// ---- The syntax -------------------------------------------------------------------------

md::NodePtr ReplyTableSyntax::parse(md::BlockParser& parser) {
  md::NodePtr table = _table.parse(parser);
  if (!table) return nullptr;
  return md::Node::element(QStringLiteral("reply-table"), md::Nodes{table});
}

// ---- The builder ------------------------------------------------------------------------

bool ReplyTableBuilder::_hasMath(const md::Node& node) {
  std::vector<const md::Node*> stack{&node};
  while (!stack.empty()) {
    const md::Node* n = stack.back();
    stack.pop_back();
    if (!n->isElement()) continue;
    if (n->tag == u"math-inline") return true;
    if (n->children)
      for (const auto& c : *n->children)
        if (c) stack.push_back(c.get());
  }
  return false;
}

std::optional<md::Built> ReplyTableBuilder::visitElementAfter(const md::BuildContext& context,
                                                              const md::Node& element, const TextStyle*,
                                                              const TextStyle* parent) {
  if (_passThrough || !element.children) return std::nullopt;
  const md::Node* table = nullptr;
  for (const auto& c : *element.children)
    if (c && c->isElement() && c->tag == u"table") {
      table = c.get();
      break;
    }
  if (!table || _hasMath(*table)) return std::nullopt;

  ReplyTableView::Params params;
  bool alignsTaken = false;
  if (table->children)
    for (const auto& section : *table->children) {
      if (!section || !section->isElement() || !section->children) continue;
      for (const auto& tr : *section->children) {
        if (!tr || !tr->isElement() || tr->tag != u"tr") continue;
        // Copies: the view may outlive the parse, and a cell of the parse
        // would keep all of its nodes' memory.
        ReplyTableView::Row row;
        if (tr->children)
          for (const auto& cell : *tr->children)
            if (cell && cell->isElement()) row.push_back(cell->copy());
        if (!alignsTaken) {
          alignsTaken = true;
          for (const auto& cell : row) {
            const QString a = attr(*cell, "align");
            params.aligns.push_back(a == u"center"  ? Qt::AlignHCenter
                                    : a == u"right" ? Qt::AlignRight
                                                    : Qt::AlignLeft);
          }
        }
        params.rows.push_back(std::move(row));
      }
    }
  if (params.rows.empty() || params.rows.front().empty()) return std::nullopt;

  const AppTokens& tokens = context.tokens ? *context.tokens : AppTokens::light();
  // The answer style of narrow windows reaches the builder as the paragraph style.
  const md::StyleSheet narrowSheet = md::StyleSheet::fallback(tokens, context.textScale, true);
  const TextStyle* narrowP = narrowSheet.style(QStringLiteral("p"));
  params.narrow = parent && narrowP && parent->family == narrowP->family && parent->size == narrowP->size;
  const md::StyleSheet standard = md::StyleSheet::fallback(tokens, 1, params.narrow);
  if (const TextStyle* p = standard.style(QStringLiteral("p"))) params.baseStyle = *p;
  params.tokens = context.tokens;
  params.textScale = context.textScale;
  if (_env && _env->openLink) {
    auto open = _env->openLink;
    params.onLink = [open](const QString& target) { open(target); };
    params.onCite = params.onLink;
  }
  if (_env && _env->say) {
    auto say = _env->say;
    params.onNotice = [say](const QString& text) { say(text, {}); };
  }
  return md::Built::ofBlock(std::make_shared<ReplyTableView>(std::move(params)));
}

// ---- Spans of a cell ----------------------------------------------------------------------

struct ReplyTableView::Spans {
  struct Ctx {
    TextStyle style;
    bool italic = false, strike = false;
    int tap = -1;  // the link entry of an enclosing link; -1: none
  };

  ReplyTableView& view;
  const AppTokens& t;
  std::vector<md::FlowBlock::Run> runs;
  std::vector<md::FlowBlock::Link> links;

  void text(const QString& s, const Ctx& c) {
    if (s.isEmpty()) return;
    md::FlowBlock::Run run;
    run.text = s;
    run.style = c.style;
    run.italic = c.italic;
    run.strike = c.strike;
    run.link = c.tap;
    runs.push_back(std::move(run));
  }

  void children(const md::Node& n, const Ctx& c, int depth) {
    if (!n.children) return;
    for (const auto& child : *n.children)
      if (child) span(*child, c, depth + 1);
  }

  void span(const md::Node& n, const Ctx& c, int depth) {
    if (n.kind == md::Node::Kind::text) {
      text(keepNumbersWhole(n.text), c);
      return;
    }
    if (!n.isElement()) return;
    if (depth > kSpanDepth) {
      text(cellText(n), c);
      return;
    }
    const QString& tag = n.tag;
    if (tag == u"a") {
      Ctx inner = c;
      inner.style.color = t.accentText;
      const QString href = attr(n, "href");
      if (view._p.onLink && !href.isEmpty()) {
        auto onLink = view._p.onLink;
        auto tap = std::make_shared<md::Tap>([onLink, href] { onLink(href); });
        view._taps.push_back(tap);
        inner.tap = int(links.size());
        links.push_back({href, attr(n, "title"), tap});
      }
      children(n, inner, depth);
    } else if (tag == u"cite") {
      const QString number = n.attribute(QStringLiteral("n")).value_or(cellText(n));
      const QString href = attr(n, "href");
      std::function<void()> press;
      if (view._p.onCite) {
        auto onCite = view._p.onCite;
        auto tap = std::make_shared<md::Tap>([onCite, href] { onCite(href); });
        view._taps.push_back(tap);
        press = [tap] { tap->tap(); };
      }
      text(QString(QChar(0x2060)), c);
      md::FlowBlock::Run run;
      run.style = c.style;
      run.embed = std::make_shared<CitePill>(number, href, std::move(press));
      run.align = md::InlinePiece::Align::middle;
      run.lift = CitePill::kLift;
      runs.push_back(std::move(run));
      text(QString(QChar(0x2060)), c);
    } else if (tag == u"strong" || tag == u"b") {
      Ctx inner = c;
      inner.style = AppText::weight(c.style, 600);
      inner.style.color = c.style.color;
      children(n, inner, depth);
    } else if (tag == u"em" || tag == u"i") {
      Ctx inner = c;
      inner.italic = true;
      children(n, inner, depth);
    } else if (tag == u"del" || tag == u"s") {
      Ctx inner = c;
      inner.strike = true;
      children(n, inner, depth);
    } else if (tag == u"code") {
      const QString code = cellText(n);
      md::FlowBlock::Run run;
      run.text = code;
      run.style = view._scaled(AppText::answerCode(view._p.narrow));
      run.style.color = c.style.color;
      run.strike = c.strike;
      run.link = c.tap;
      const bool copyable = c.tap < 0 && !code.isEmpty() && code.size() <= kCopyableCode &&
                            !code.contains(u'\n') && !code.contains(u'\r');
      if (copyable) {
        auto onNotice = view._p.onNotice;
        auto tap = std::make_shared<md::Tap>([code, onNotice] {
          if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(code);
          if (onNotice) onNotice(copiedNotice(code));
        });
        view._taps.push_back(tap);
        run.link = int(links.size());
        run.accessibleName = copyLabel(code);
        links.push_back({kCopyHref, QString(), tap});
      }
      if (!code.isEmpty()) runs.push_back(std::move(run));
    } else if (tag == u"br") {
      text(QStringLiteral("\n"), c);
    } else if (tag == u"img") {
      text(attr(n, "alt"), c);
    } else {
      children(n, c, depth);
    }
  }
};

// ---- The view -----------------------------------------------------------------------------

ReplyTableView::ReplyTableView(Params params) : _p(std::move(params)) {}

ReplyTableView::~ReplyTableView() {
  _buildToken.reset();
  _letGo();
}

void ReplyTableView::_letGo() {
  std::vector<md::TapPtr> taps;
  taps.swap(_taps);
  for (const auto& tap : taps) tap->dispose();
}

TextStyle ReplyTableView::_scaled(const TextStyle& style) const { return AppTextScale::apply(style, _p.textScale); }

TextStyle ReplyTableView::_base() const {
  const AppTokens& t = _p.tokens ? *_p.tokens : AppTokens::light();
  TextStyle s = _scaled(_p.baseStyle);
  if (!s.color.isValid()) s.color = t.text;
  return s;
}

QString ReplyTableView::formKey() const {
  return _cards ? QStringLiteral("reply-table-cards") : QStringLiteral("reply-table");
}

bool ReplyTableView::cardsFor(const std::vector<qreal>& minWidths, int bodyRows, qreal width) {
  if (!std::isfinite(width) || width >= 1e6 || bodyRows <= 0) return false;
  qreal sum = 0;
  for (qreal m : minWidths) sum += m;
  if (sum > width - 2) return true;
  const auto n = qreal(minWidths.size());
  return n > 2 && (width - 2) / n < kNarrowColumn;
}

ReplyTableView::Measure ReplyTableView::measure() {
  if (_measure) return *_measure;
  const int n = columnCount();
  const TextStyle base = _base();
  // The key: size, family and each cell's kind and text, with separators no cell text holds.
  QString key = QString::number(base.size) + u'|' + base.family + u'|';
  for (const Row& row : _p.rows) {
    for (const md::NodePtr& cell : row) {
      key += isCodeCell(*cell) ? u'c' : isBoldCell(*cell) ? u'b' : u'-';
      key += QChar(0x0003);
      key += cellText(*cell);
      key += QChar(0x0001);
    }
    key += QChar(0x0002);
  }
  key = keyOf(key);

  MeasureCache& cache = measured();
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->first != key) continue;
    auto entry = std::move(*it);
    cache.entries.erase(it);
    cache.entries.push_back(std::move(entry));
    _measure = cache.entries.back().second;
    return *_measure;
  }

  ++cache.computed;
  Measure m;
  m.minWidths.assign(std::size_t(n), 0);
  m.lengths.assign(std::size_t(n), 0);
  const QFont code = _scaled(AppText::answerCode(_p.narrow)).font();
  const QFont bold = AppText::weight(base, 600).font();
  const QFont plain = base.font();
  WordMemo codeWords, boldWords, plainWords;
  for (std::size_t r = 0; r < _p.rows.size(); ++r) {
    const Row& row = _p.rows[r];
    for (int k = 0; k < n && k < int(row.size()); ++k) {
      const md::Node& cell = *row[std::size_t(k)];
      const QString text = cellText(cell);
      qreal word;
      if (isCodeCell(cell))
        word = wordOfMemo(text, code, &codeWords);
      else if (r == 0 || isBoldCell(cell))
        word = wordOfMemo(text, bold, &boldWords);
      else
        word = wordOfMemo(text, plain, &plainWords);
      m.minWidths[std::size_t(k)] = std::max(m.minWidths[std::size_t(k)], word + 2 * kCellPadX);
      m.lengths[std::size_t(k)] = std::max(m.lengths[std::size_t(k)], int(jsTrimmed(text).size()));
    }
  }
  cache.entries.emplace_back(key, m);
  while (cache.entries.size() > std::size_t(kCachedMeasures)) cache.entries.erase(cache.entries.begin());
  _measure = std::move(m);
  return *_measure;
}

void ReplyTableView::clearMeasuredForTests() {
  measured().entries.clear();
  TableGrid::clearHeights();
}
int ReplyTableView::measuredSizeForTests() { return int(measured().entries.size()); }
int ReplyTableView::measuresForTests() { return measured().computed; }

BlockPtr ReplyTableView::_rich(const md::Node& node, const TextStyle& style, Qt::Alignment align) {
  const AppTokens& t = _p.tokens ? *_p.tokens : AppTokens::light();
  Spans spans{*this, t, {}, {}};
  spans.span(node, Spans::Ctx{style}, 0);
  if (spans.runs.empty()) return nullptr;
  // Most cells are one run of plain text: they skip the rich paragraph.
  md::FlowBlock::Run& only = spans.runs.front();
  if (spans.runs.size() == 1 && spans.links.empty() && !only.embed && only.link < 0 && !only.italic &&
      !only.strike && !only.background.isValid()) {
    const auto& [font, lineHeight] = _fontOf(only.style);
    return std::make_shared<PlainCell>(std::move(only.text), font, only.style.color, lineHeight, align);
  }
  return std::make_shared<md::FlowBlock>(std::move(spans.runs), std::move(spans.links), style, align);
}

const std::pair<QFont, qreal>& ReplyTableView::_fontOf(const TextStyle& style) {
  for (const auto& [s, font] : _fonts)
    if (s == style) return font;
  QFont font = style.font();
  const QFontMetricsF fm(font);
  const qreal line = std::max<qreal>(style.lineHeight().value_or(fm.height()), fm.height());
  _fonts.emplace_back(style, std::make_pair(font, line));
  return _fonts.back().second;
}

BlockPtr ReplyTableView::_table() {
  const AppTokens& t = _p.tokens ? *_p.tokens : AppTokens::light();
  const std::size_t n = std::size_t(columnCount());
  const TextStyle base = _base();
  TextStyle head = AppText::weight(_scaled(AppText::label()), 600);
  head.color = t.text3;
  // Cells are made from the view while this build stands; a grid kept past it shows none.
  std::weak_ptr<int> build = _buildToken;
  auto make = [this, build, base, head, n](std::size_t r, std::size_t k) -> BlockPtr {
    if (build.expired() || r >= _p.rows.size() || k >= n || k >= _p.rows[r].size()) return nullptr;
    return _rich(*_p.rows[r][k], r == 0 ? head : base, alignOf(_p.aligns, int(k)));
  };
  QString shape = QString::number(base.size) + u'|' + base.family + u'|' + QString::number(_p.textScale) +
                  (_p.narrow ? u'n' : u'w') + u'|';
  for (const Row& row : _p.rows) {
    for (std::size_t k = 0; k < n && k < row.size(); ++k) {
      appendShape(*row[k], shape);
      shape += QChar(0x0001);
    }
    shape += QChar(0x0002);
  }
  TableGrid::Look look;
  look.border = t.border;
  look.headFill = t.inset();
  look.emptyCell = std::ceil(base.lineHeight().value_or(QFontMetricsF(base.font()).height()));
  BlockPtr grid = std::make_shared<TableGrid>(_p.rows.size(), std::move(make), _p.aligns, measure(), look,
                                              keyOf(shape));
  if (bodyRows() <= kLayeredRows) grid = std::make_shared<RepaintBoundary>(grid);
  return grid;
}

BlockPtr ReplyTableView::buildCard(const Row& row) {
  const AppTokens& t = _p.tokens ? *_p.tokens : AppTokens::light();
  const TextStyle base = _base();
  const Row& head = _p.rows.front();
  const std::size_t n = head.size();
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 8);
  if (!row.empty() && !jsTrimmed(cellText(*row[0])).isEmpty())
    if (BlockPtr title = _rich(*row[0], AppText::weight(base, 600))) column->add(title);
  TextStyle caption = _scaled(AppText::caption());
  for (std::size_t i = 1; i < std::min(n, row.size()); ++i) {
    if (jsTrimmed(cellText(*row[i])).isEmpty()) continue;
    auto pair = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 2);
    const QString label = jsTrim(cellText(*head[i]));
    if (!label.isEmpty()) pair->add(std::make_shared<feed::TextBlock>(label, caption, t.text3));
    if (BlockPtr value = _rich(*row[i], base)) pair->add(value);
    column->add(pair);
  }
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(14, 10, 14, 12);
  look.border = t.border;
  look.radius = kRadius;
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(column, look);
}

BlockPtr ReplyTableView::_cardsBlock() {
  const int body = bodyRows();
  auto stack = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, kCardGap);
  if (body <= kCardsPerLayer) {
    for (int r = 1; r <= body; ++r) stack->add(buildCard(_p.rows[std::size_t(r)]));
    return std::make_shared<RepaintBoundary>(stack);
  }
  for (int from = 1; from <= body; from += kCardsPerLayer) {
    auto run = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, kCardGap);
    for (int r = from; r < from + kCardsPerLayer && r <= body; ++r) run->add(buildCard(_p.rows[std::size_t(r)]));
    stack->add(std::make_shared<RepaintBoundary>(run));
  }
  return stack;
}

void ReplyTableView::_build(bool cards) {
  _letGo();
  _buildToken = std::make_shared<int>(0);
  _cards = cards;
  _built = true;
  BlockPtr inner = cards ? _cardsBlock() : _table();
  feed::BoxBlock::Look look;
  look.padding = QMarginsF(0, kOuter, 0, kOuter);
  look.stretch = cards;
  _form = std::make_shared<feed::BoxBlock>(inner, look);
  adopt(*_form);
}

QSizeF ReplyTableView::layout(qreal width) {
  if (_p.rows.empty() || columnCount() == 0) return {0, 0};
  const bool cards = cardsFor(measure().minWidths, bodyRows(), width);
  if (!_built || cards != _cards) _build(cards);
  return _form->size(width);
}

void ReplyTableView::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  if (!_form) return;
  _form->notePainted(env);
  const std::size_t mark = env.accessibleMark();
  _form->paint(p, at, env);
  if (!env.accessible || mark > env.accessible->size()) return;
  if (!_cells) {
    auto table = std::make_shared<feed::AccessibleTable>();
    const int n = columnCount();
    for (std::size_t r = 0; r < _p.rows.size(); ++r) {
      QStringList cells;
      for (int k = 0; k < n; ++k)
        cells << (std::size_t(k) < _p.rows[r].size() ? jsTrim(cellText(*_p.rows[r][std::size_t(k)])) : QString());
      if (r == 0)
        table->columns = std::move(cells);
      else
        table->rows.push_back(std::move(cells));
    }
    _cells = std::move(table);
  }
  // Read as a table, its cells through the table interface.
  env.noteTableAround(_cells, QStringLiteral("Таблица: ") + _cells->columns.join(QStringLiteral(", ")),
                      QRectF(QPointF(), lastSize()), mark);
}

std::optional<feed::Hit> ReplyTableView::hitTest(QPointF point) const {
  if (!_form) return std::nullopt;
  auto hit = _form->hitTest(point);
  if (hit && hit->key == QStringLiteral("link-") + kCopyHref) {
    hit->key = QStringLiteral("reply-table-code");
    hit->tooltip.clear();
  }
  return hit;
}

QString ReplyTableView::plainText() const {
  QString out;
  const int n = columnCount();
  for (std::size_t r = 0; r < _p.rows.size(); ++r) {
    if (r) out += u'\n';
    for (int k = 0; k < n; ++k) {
      if (k) out += u'\t';
      if (std::size_t(k) < _p.rows[r].size()) {
        QString cell = jsTrim(cellText(*_p.rows[r][std::size_t(k)]));
        cell.replace(u'\t', u' ');
        cell.replace(u'\n', u' ');
        out += cell;
      }
    }
  }
  return out;
}

void ReplyTableView::place(QWidget* viewport, const std::optional<QRectF>& rect) {
  if (_form) _form->place(viewport, rect);
}

}  // namespace rich
