#include "stat_cards/stats.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "stat_cards/figure_parts.h"
#include "stat_cards/figure_text.h"
#include "platform/platform_utils.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"

namespace stat_cards {

// ---- The value line ---------------------------------------------------------------

StatValueText::StatValueText(QString text, TextStyle style, QColor color, std::optional<qreal> widthHint, qreal minScale)
    : _text(std::move(text)), _style(std::move(style)), _color(std::move(color)), _hint(widthHint), _minScale(minScale) {}

QSizeF StatValueText::layout(qreal width) {
  const QFontMetricsF fm(_style.font());
  _natural = fm.horizontalAdvance(_text);
  _line = _style.lineHeight().value_or(fm.height());
  qreal room = std::isfinite(width) ? width : _natural;
  if (_hint && *_hint > 0) room = std::min(room, *_hint);
  _scale = 1;
  _elided = _text;
  if (_natural > room && _natural * _minScale <= room && room > 0) _scale = room / _natural;
  else if (_natural > room) _elided = fm.elidedText(_text, Qt::ElideRight, room);
  const qreal shown = _scale < 1 ? _natural * _scale : std::min(_natural, room);
  return QSizeF(std::max<qreal>(0, shown), _line * _scale);
}

void StatValueText::paint(QPainter& p, QPointF at, const feed::PaintEnv&) const {
  p.save();
  p.setFont(_style.font());
  p.setPen(_color);
  p.translate(at);
  p.scale(_scale, _scale);
  const QFontMetricsF fm(_style.font());
  const qreal baseline = (_line - fm.height()) / 2 + fm.ascent();
  p.drawText(QPointF(0, baseline), _elided);
  p.restore();
}

// ---- The grid -----------------------------------------------------------------------

namespace {

constexpr qreal kGap = 10;

// Rows of equal cells, cards of a row as tall as its tallest.
class StatsGrid : public feed::ChildrenBlock {
 public:
  StatsGrid(std::vector<std::shared_ptr<feed::BoxBlock>> cards, std::vector<feed::BlockPtr> keyed, int columns)
      : _cards(std::move(cards)), _columns(columns) {
    for (auto& k : keyed) addChild(std::move(k));
  }

 protected:
  QSizeF layout(qreal width) override {
    const int n = int(_children.size());
    _rects.assign(_children.size(), QRectF());
    const int per = statsPerRow(n, _columns);
    const qreal cell = std::max<qreal>(0, (width - (_columns - 1) * kGap) / _columns);
    qreal y = 0;
    for (int start = 0; start < n; start += per) {
      const int end = std::min(n, start + per);
      qreal h = 0;
      for (int i = start; i < end; ++i) {
        setMinHeight(*_cards[i], 0);
        h = std::max(h, _children[i]->size(cell).height());
      }
      for (int i = start; i < end; ++i) {
        setMinHeight(*_cards[i], h);
        _children[i]->size(cell);
        _rects[i] = QRectF((i - start) * (cell + kGap), y, cell, h);
      }
      y += h + kGap;
    }
    return QSizeF(width, std::max<qreal>(0, y - kGap));
  }

 private:
  static void setMinHeight(feed::BoxBlock& box, qreal h) {
    if (box.look().minHeight == h) return;
    feed::BoxBlock::Look look = box.look();
    look.minHeight = h;
    box.setLook(look);
  }
  std::vector<std::shared_ptr<feed::BoxBlock>> _cards;
  int _columns;
};

QString deltaWord(const StatItem& item) {
  if (item.trend == QStringLiteral("up")) return QStringLiteral("рост");
  if (item.trend == QStringLiteral("down")) return QStringLiteral("снижение");
  return QStringLiteral("изменение");
}

}  // namespace

StatsBlockView::StatsBlockView(std::shared_ptr<const StatsBlock> block) : _block(std::move(block)) {}

QString StatsBlockView::cardLabel(std::size_t i) const {
  if (i >= _block->items.size()) return {};
  const StatItem& item = _block->items[i];
  QStringList parts{item.label, item.value};
  if (item.delta) parts << deltaWord(item) + u' ' + *item.delta;
  if (item.note) parts << *item.note;
  return parts.join(QStringLiteral(", "));
}

QString StatsBlockView::plainText() const {
  QStringList lines;
  if (_block->title) lines << *_block->title;
  for (std::size_t i = 0; i < _block->items.size(); ++i) lines << cardLabel(i);
  if (_block->source) lines << QStringLiteral("Источник: ") + *_block->source;
  return lines.join(u'\n');
}

void StatsBlockView::_build(qreal width) {
  const AppTokens& t = AppTokens::of(nullptr);
  const bool narrow = _narrow.value_or(isNarrow(QApplication::activeWindow()));
  _columns = statColumns(width, narrow);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (_block->title) {
    column->add(textBlock(*_block->title, rich::shownTitle(), t.text, 2));
  }
  std::optional<qreal> hint;
  if (std::isfinite(width)) hint = (width - (_columns - 1) * kGap) / _columns - 28;
  std::vector<std::shared_ptr<feed::BoxBlock>> cards;
  std::vector<feed::BlockPtr> keyed;
  for (std::size_t i = 0; i < _block->items.size(); ++i) {
    const StatItem& item = _block->items[i];
    const QString pos = QString::number(i);
    auto inner = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
    inner->add(textBlock(item.label, rich::shownCaption(), t.text3, 2));
    inner->add(std::make_shared<StatValueText>(item.value, figureValueStyle(), t.text, hint), 4);
    if (item.delta) {
      const auto verdict = item.verdict();
      const QColor tone = verdict == QStringLiteral("ok") ? t.green : verdict == QStringLiteral("bad") ? t.red : t.text3;
      const QString arrow = item.trend == QStringLiteral("up")     ? QStringLiteral("arrow-up")
                            : item.trend == QStringLiteral("down") ? QStringLiteral("arrow-down")
                                                                    : QStringLiteral("minus");
      auto delta = textBlock(*item.delta, AppText::tnum(rich::shownLabel()), tone, 1);
      inner->add(rowOf({lineIcon(arrow, 14, tone, 2), keyedBlock(delta, QStringLiteral("stat-delta-") + pos)}, 3), 4);
    }
    if (item.note) inner->add(textBlock(*item.note, rich::shownCaption(), t.text3, 2), 2);
    feed::BoxBlock::Look look;
    look.padding = QMarginsF(14, 12, 12, 12);
    look.fill = t.card;
    look.border = t.border;
    look.radius = 14;
    look.stretch = true;
    auto card = std::make_shared<feed::BoxBlock>(inner, look);
    cards.push_back(card);
    keyed.push_back(keyedBlock(card, QStringLiteral("stat-") + pos));
  }
  column->add(std::make_shared<StatsGrid>(std::move(cards), std::move(keyed), _columns), _block->title ? 10 : 0);
  if (_block->source)
    column->add(textBlock(QStringLiteral("Источник: ") + *_block->source, rich::shownCaption(), t.text3), 8);
  _content = keyedBlock(column, key());
  adopt(*_content);
}

feed::BlockPtr buildStatsBlock(const md::BuildContext&, const feed::RichBlockContext&, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<StatsBlock>(QStringLiteral("stats"), body, &StatsBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<StatsBlockView>(model);
}

}  // namespace stat_cards
