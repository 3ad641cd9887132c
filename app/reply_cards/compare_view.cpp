#include "reply_cards/compare.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "reply_cards/card_parts.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace reply_cards {

namespace {

constexpr qreal kCellHeight = 52;

// A child laid out at a fixed width, at least `minHeight` high.
class Sized : public feed::WrapperBlock {
 public:
  Sized(feed::BlockPtr child, qreal width, qreal minHeight = 0) : _child(std::move(child)), _w(width), _h(minHeight) {
    adopt(*_child);
  }

 protected:
  QSizeF layout(qreal) override { return {_w, std::max(_h, _child->size(_w).height())}; }
  Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  qreal _w, _h;
};

// A box of exactly one size; what does not fit is cut off at the bottom.
class Fixed : public feed::WrapperBlock {
 public:
  Fixed(feed::BlockPtr child, QSizeF size) : _child(std::move(child)), _size(size) { adopt(*_child); }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    p.save();
    p.setClipRect(QRectF(at, _size), Qt::IntersectClip);
    feed::WrapperBlock::paint(p, at, env);
    p.restore();
  }
  std::optional<feed::Hit> hitTest(QPointF point) const override {
    if (point.y() >= _size.height()) return std::nullopt;
    return feed::WrapperBlock::hitTest(point);
  }

 protected:
  QSizeF layout(qreal) override {
    _child->size(_size.width());
    return _size;
  }
  Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  QSizeF _size;
};

qreal lineHeight(const TextStyle& style) {
  if (const auto h = style.lineHeight()) return *h;
  return QFontMetricsF(style.font()).height();
}

int linesIn(const QString& text, const TextStyle& style, qreal width) {
  return std::clamp(int(layText(text, style, std::max<qreal>(width, 1), 2).lines.size()), 1, 2);
}

feed::BlockPtr textLine(const QString& s, const TextStyle& style, QColor color, int lines) {
  return std::make_shared<feed::TextBlock>(s, style, color, lines);
}

// A box with a hairline on top (and on the right for the fixed label column).
feed::BlockPtr ruled(feed::BlockPtr child, QColor line, QColor fill, bool right = false) {
  return std::make_shared<feed::PaintedBlock>(
      [child](qreal w) { return child->size(w); },
      [child, line, fill, right](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
        if (fill.isValid()) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(fill);
          p.drawRoundedRect(r.adjusted(2, 3, -2, -2), 8, 8);
          p.restore();
        }
        p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), line);
        if (right) p.fillRect(QRectF(r.right() - 1, r.top(), 1, r.height()), line);
        child->paint(p, r.topLeft(), env.shifted(r.topLeft()));
      });
}

// The options' pros and cons as boxes in a wrapping grid under a rule.
feed::BlockPtr prosCons(const CompareBlock& b, qreal w, const AppTokens& t, qreal scale) {
  const TextStyle label = AppTextScale::apply(rich::richLabel(), scale);
  const TextStyle strong = AppText::weight(label, 650);
  const int n = int(b.options.size());
  std::vector<int> shown;
  for (int i = 0; i < n; ++i)
    if (!b.pros[std::size_t(i)].empty() || !b.cons[std::size_t(i)].empty()) shown.push_back(i);
  const int k = int(shown.size());
  const int cols = std::clamp(int(std::floor((w - 24 + 8) / 188)), 1, k);
  const qreal boxW = (w - 24 - (cols - 1) * 8) / cols;
  auto grid = std::make_shared<feed::WrapBlock>(8, 8, Qt::AlignLeft, false);
  for (int i : shown) {
    auto box = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
    box->add(textLine(b.options[std::size_t(i)].name, strong, t.text, 2));
    for (const QString& p : b.pros[std::size_t(i)])
      box->add(spreadRow(iconBlock(QStringLiteral("plus"), 14, t.green), textLine(p, label, t.text, 0), nullptr, 6, false));
    for (const QString& c : b.cons[std::size_t(i)])
      box->add(spreadRow(iconBlock(QStringLiteral("minus"), 14, t.red), textLine(c, label, t.text, 0), nullptr, 6, false));
    feed::BoxBlock::Look look;
    look.fill = t.inset();
    look.radius = 12;
    look.padding = QMarginsF(12, 10, 12, 10);
    grid->add(std::make_shared<Sized>(std::make_shared<feed::BoxBlock>(box, look), boxW));
  }
  feed::BoxBlock::Look gap;
  gap.padding = QMarginsF(0, 10, 0, 0);
  gap.stretch = true;
  return ruled(std::make_shared<feed::BoxBlock>(grid, gap), t.border, QColor());
}

// The tinted panel of the verdict under its heading "Итог".
feed::BlockPtr verdictPanel(const QString& verdict, const AppTokens& t, qreal scale) {
  auto v = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 4);
  v->add(rowBlock({iconBlock(QStringLiteral("sparkles"), 14, t.accent),
                   textLine(QStringLiteral("Итог"), AppText::weight(AppTextScale::apply(rich::richCaption(), scale), 650), t.accent, 1)},
                  6));
  v->add(textLine(verdict, AppTextScale::apply(rich::richBody(), scale), t.text, 0));
  feed::BoxBlock::Look look;
  look.fill = t.accentTint;
  look.radius = 12;
  look.padding = QMarginsF(12, 10, 12, 10);
  look.stretch = true;
  return std::make_shared<feed::BoxBlock>(v, look);
}

}  // namespace

qreal compareHeaderHeight(const CompareBlock& b, qreal colW, qreal scale) {
  const TextStyle label = AppTextScale::apply(rich::richLabel(), scale);
  const TextStyle name = AppText::weight(label, 650), caption = AppTextScale::apply(rich::richCaption(), scale);
  bool picture = false, badge = false, note = false;
  int nameLines = 1, noteLines = 1;
  for (const CompareOption& o : b.options) {
    picture |= bool(o.image);
    badge |= bool(o.badge);
    nameLines = std::max(nameLines, linesIn(o.name, name, colW - 21));
    if (o.note) {
      note = true;
      noteLines = std::max(noteLines, linesIn(*o.note, caption, colW - 21));
    }
  }
  qreal h = (picture ? 66 : 10) + lineHeight(label) * nameLines;
  if (note) h += lineHeight(caption) * noteLines + 2;
  if (badge) h += lineHeight(caption) + 10;
  return h + 10;
}

CompareBlockView::CompareBlockView(feed::RichBlockContext env, std::shared_ptr<const CompareBlock> block,
                                   qreal textScale)
    : _env(std::move(env)), _block(std::move(block)), _textScale(textScale) {}

QString CompareBlockView::summary() const {
  if (_block->title) return QStringLiteral("Сравнение: ") + *_block->title;
  QStringList names;
  for (const CompareOption& o : _block->options) names << o.name;
  return QStringLiteral("Сравнение: ") + names.join(QStringLiteral(" и "));
}

// An option's name, a link when it has one and links open.
feed::BlockPtr CompareBlockView::_openName(int i, const TextStyle& style, int lines) {
  const CompareBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const CompareOption& o = b.options[std::size_t(i)];
  auto name = textLine(o.name, style, o.url ? t.accent : t.text, lines);
  if (!o.url || !_env.openLink) return name;
  const QString key = QStringLiteral("cmp-open-%1").arg(i);
  const auto open = [env = _env, url = *o.url] { env.openLink(url); };
  _actions[key] = open;
  _keys << key;
  auto press = std::make_shared<feed::PressBlock>(name, key, QStringLiteral("Открыть ") + o.name,
                                                  [open](QPoint, QRect) { open(); }, 6);
  press->setAccessible(QStringLiteral("Открыть ") + o.name);
  return press;
}

// An option's column head: its picture, name, note and badge.
feed::BlockPtr CompareBlockView::_optionHeader(int i, const TextStyle& strong) {
  const CompareBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const TextStyle caption = rich::richCaption();
  const CompareOption& o = b.options[std::size_t(i)];
  auto h = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 4);
  if (o.image) {
    rich::WebImageOptions look;
    look.width = 48;
    look.height = 48;
    look.compact = true;
    look.radius = 10;
    look.description = o.name;
    h->add(rich::WebImage::create(_env, *o.image, look));
  }
  h->add(_openName(i, strong, 2));
  if (o.note) h->add(textLine(*o.note, caption, t.text3, 2));
  if (o.badge)
    h->add(pillBlock({}, *o.badge, caption,
                     {.fill = t.accentTint, .text = t.accent, .radius = 9, .padding = QMarginsF(8, 2, 8, 2)}));
  feed::BoxBlock::Look padLook;
  padLook.padding = QMarginsF(10, 8, 10, 8);
  auto boxed = std::make_shared<feed::BoxBlock>(h, padLook);
  return boxed;
}

void CompareBlockView::_build(qreal outerWidth) {
  const CompareBlock& b = *_block;
  const AppTokens& t = AppTokens::of(nullptr);
  const TextStyle label = AppTextScale::apply(rich::richLabel(), _textScale);
  const TextStyle caption = AppTextScale::apply(rich::richCaption(), _textScale);
  const TextStyle strong = AppText::weight(label, 650);
  // Two lines of a value with their padding, at least the design's 52.
  const qreal cellH = std::max(kCellHeight, std::ceil(2 * lineHeight(label) + 18));
  _keys.clear();
  _actions.clear();
  const qreal pad = 12;
  const qreal w = std::max<qreal>(0, outerWidth - 2 * pad);
  const int n = int(b.options.size());
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 12);
  if (b.title)
    column->add(spreadRow(iconBlock(QStringLiteral("git-compare"), 20, t.accent),
                          textLine(*b.title, AppTextScale::apply(rich::richTitle(), _textScale), t.text, 2), nullptr, 10));

  if (!b.rows.empty()) {
    // The label column: the widest word of any label decides, within 40 % of the card.
    const TextStyle& rowLabel = label;
    const QFontMetricsF fm(rowLabel.font());
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    qreal widest = 0;
    for (const CompareRow& r : b.rows)
      for (const QString& word : r.label.split(blank, Qt::SkipEmptyParts)) widest = std::max(widest, fm.horizontalAdvance(word));
    const qreal labelW = compareLabelWidth(w, widest);
    _labelWidth = labelW;
    const auto [colW, scroll] = compareColumns(w, labelW, n);
    _scrolls = scroll;

    std::vector<feed::BlockPtr> headers;
    const qreal headerH = compareHeaderHeight(b, colW, _textScale);
    for (int i = 0; i < n; ++i) {
      headers.push_back(_optionHeader(i, strong));
    }

    auto labels = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
    labels->add(std::make_shared<feed::SpaceBlock>(QSizeF(labelW, headerH)));
    for (const CompareRow& r : b.rows) {
      feed::BoxBlock::Look cell;
      cell.padding = QMarginsF(0, 8, 10, 8);
      labels->add(ruled(std::make_shared<Sized>(std::make_shared<feed::BoxBlock>(textLine(r.label, rowLabel, t.text2, 2), cell),
                                                labelW, cellH),
                        t.border, QColor(), scroll));
    }
    std::vector<feed::BlockPtr> optionColumns;
    for (int i = 0; i < n; ++i) {
      auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
      col->add(std::make_shared<Fixed>(headers[std::size_t(i)], QSizeF(colW, headerH)));
      for (std::size_t r = 0; r < b.rows.size(); ++r) {
        const CompareCell& c = b.rows[r].cells[std::size_t(i)];
        feed::BlockPtr content;
        if (c.yes) {
          content = iconBlock(*c.yes ? QStringLiteral("check") : QStringLiteral("x"), 18, *c.yes ? t.green : t.text3);
        } else {
          const bool empty = c.text == QStringView(u"—");
          auto value = textLine(c.text, AppText::tnum(c.best ? AppText::weight(label, 700) : label), empty ? t.text3 : t.text, 2);
          content = c.best ? rowBlock({value, iconBlock(QStringLiteral("check"), 14, t.accent)}, 4) : value;
        }
        feed::BoxBlock::Look cellPad;
        cellPad.padding = QMarginsF(10, 8, 10, 8);
        const QString key = QStringLiteral("cmp-cell-%1-%2").arg(r).arg(i);
        _keys << key;
        if (c.best) _keys << QStringLiteral("cmp-best");
        col->add(ruled(std::make_shared<Sized>(std::make_shared<feed::BoxBlock>(content, cellPad), colW, cellH), t.border,
                       c.best ? t.accentTint : QColor()));
      }
      optionColumns.push_back(col);
    }
    feed::BlockPtr options = rowBlock(std::move(optionColumns), 0);
    if (scroll) options = std::make_shared<rich::FadeScroll>(options, QStringLiteral("compare-scroll"), t.card);
    column->add(rowBlock({std::make_shared<Sized>(labels, labelW), std::make_shared<Sized>(options, w - labelW)}, 0));
  } else {
    auto strip = std::make_shared<feed::WrapBlock>(8, 8);
    for (int i = 0; i < n; ++i) {
      const CompareOption& o = b.options[std::size_t(i)];
      std::vector<feed::BlockPtr> parts{_openName(i, strong, 1)};
      if (o.badge) parts.push_back(textLine(*o.badge, caption, t.accent, 1));
      feed::BoxBlock::Look pill;
      pill.fill = t.inset();
      pill.radius = 14;
      pill.padding = QMarginsF(12, 6, 12, 6);
      pill.maxWidth = 260 * std::max<qreal>(1, _textScale);
      strip->add(std::make_shared<feed::BoxBlock>(rowBlock(std::move(parts), 6), pill));
    }
    column->add(strip);
  }

  if (b.hasLines()) {
    _keys << QStringLiteral("compare-proscons");
    column->add(prosCons(b, w, t, _textScale));
  }
  if (b.verdict) {
    _keys << QStringLiteral("compare-verdict");
    column->add(verdictPanel(*b.verdict, t, _textScale));
  }
  if (b.source) column->add(textLine(QStringLiteral("Источник: ") + *b.source, caption, t.text3, 2));
  if (!b.verdict && !b.source) column->add(std::make_shared<feed::SpaceBlock>(QSizeF(0, 4)), 0);

  feed::BoxBlock::Look card;
  card.fill = t.card;
  card.border = t.border;
  card.radius = 18;
  card.padding = QMarginsF(pad, 14, pad, 12);
  card.stretch = true;
  feed::BoxBlock::Look outer;
  outer.padding = QMarginsF(0, 8, 0, 8);
  outer.stretch = true;
  _content = std::make_shared<feed::BoxBlock>(std::make_shared<feed::BoxBlock>(column, card), outer);
  adopt(*_content);
}

feed::BlockPtr buildCompareBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                                 const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<CompareBlock>(QStringLiteral("compare"), body, &CompareBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<CompareBlockView>(env, model, context.textScale);
}

}  // namespace reply_cards
