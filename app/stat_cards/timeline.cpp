#include "stat_cards/timeline.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "core/js_text.h"
#include "core/safe_url.h"
#include "stat_cards/figure_parts.h"
#include "stat_cards/figure_text.h"
#include "reply_cards/card_parts.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"

namespace stat_cards {

namespace {

qreal bodyLine() {
  const TextStyle& body = rich::shownBody();
  return body.lineHeight().value_or(QFontMetricsF(body.font()).height());
}

// A description folded to three lines, with its toggle when it needs more.
class FoldedBlock : public feed::ChildrenBlock {
 public:
  FoldedBlock(QString text, QColor color, QColor accent) : _text(std::move(text)), _color(color), _accent(accent) {}
  bool unfolded() const { return _unfolded; }
  bool needsToggle() const { return _toggle; }

 protected:
  QSizeF layout(qreal width) override {
    const TextStyle style = rich::shownLabel();
    feed::TextBlock probe(_text, style, _color);
    probe.size(width);
    _toggle = probe.lineCount() > 3;
    _children.clear();
    addChild(std::make_shared<feed::TextBlock>(_text, style, _color, _unfolded ? 0 : 3));
    if (_toggle) {
      auto word = textBlock(_unfolded ? QStringLiteral("Свернуть") : QStringLiteral("Ещё"),
                            AppText::weight(rich::shownCaption(), 600), _accent, 1);
      std::weak_ptr<feed::Block> weak = weak_from_this();
      addChild(pressBlock(boxOf(word, QColor(), 6, QMarginsF(0, 4, 0, 4)), QStringLiteral("tl-more"), [weak] {
        auto self = std::static_pointer_cast<FoldedBlock>(weak.lock());
        if (!self) return;
        self->_unfolded = !self->_unfolded;
        self->markDirty();
      }, 6));
    }
    _rects.assign(_children.size(), QRectF());
    qreal y = 2;
    for (std::size_t i = 0; i < _children.size(); ++i) {
      const QSizeF s = _children[i]->size(width);
      _rects[i] = QRectF(0, y, s.width(), s.height());
      y += s.height();
    }
    return QSizeF(width, y);
  }

 private:
  QString _text;
  QColor _color, _accent;
  bool _unfolded = false, _toggle = false;
};

// Date column (optional), marker box and content; a connector runs down
// from below the marker to the row's bottom on every row but the last.
class TimelineRow : public feed::ChildrenBlock {
 public:
  TimelineRow(feed::BlockPtr dates, feed::BlockPtr marker, feed::BlockPtr content, bool last, QColor line, QString label)
      : _hasDates(bool(dates)), _last(last), _line(line), _label(std::move(label)) {
    if (dates) addChild(std::move(dates));
    addChild(std::move(marker));
    addChild(std::move(content));
  }
  QString plainText() const override { return _label; }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    if (!_last) {
      const qreal x = at.x() + (_hasDates ? 67 : 11);
      const qreal top = at.y() + bodyLine() / 2 + 14;
      p.fillRect(QRectF(x, top, 2, std::max<qreal>(0, at.y() + lastSize().height() - top)), _line);
    }
    feed::ChildrenBlock::paint(p, at, env);
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    std::size_t i = 0;
    qreal x = 0, h = 0;
    if (_hasDates) {
      // Right-aligned 8 px before the marker; a month and year wider than the
      // column reach into the card's padding rather than being cut.
      const QSizeF s = _children[0]->size(64);
      _rects[0] = QRectF(48 - s.width(), 0, s.width(), s.height());
      h = s.height() + 14;
      x = 56;
      i = 1;
    }
    const QSizeF m = _children[i]->size(24);
    _rects[i] = QRectF(x, 0, 24, m.height());
    h = std::max(h, m.height());
    x += 24 + 12;
    const QSizeF c = _children[i + 1]->size(std::max<qreal>(0, width - x));
    _rects[i + 1] = QRectF(x, 0, c.width(), c.height());
    h = std::max(h, c.height());
    return QSizeF(width, h + (_last ? 12 : 18));
  }

 private:
  bool _hasDates, _last;
  QColor _line;
  QString _label;
};

}  // namespace

TimelineBlockView::TimelineBlockView(feed::RichBlockContext env, std::shared_ptr<const TimelineBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {}

int TimelineBlockView::shownRows() const {
  return _showAll ? int(_block->items.size()) : std::min<int>(kShort, int(_block->items.size()));
}

void TimelineBlockView::setShowAll() {
  _showAll = true;
  _built = false;
  markDirty();
}

QString TimelineBlockView::label() const {
  return QStringLiteral("Хронология") + (_block->title ? QStringLiteral(": ") + *_block->title : QString()) +
         QStringLiteral(", событий: ") + QString::number(_block->items.size());
}

QString TimelineBlockView::plainText() const { return _content ? _content->plainText() : label(); }

feed::BlockPtr TimelineBlockView::_row(const TimelineItem& item, bool last, bool dates) {
  const AppTokens& t = AppTokens::of(nullptr);
  const bool cancelled = item.status == QStringLiteral("cancelled");
  const qreal L = bodyLine();
  // Marker.
  feed::BlockPtr icon;
  if (item.status == QStringLiteral("done")) icon = lineIcon(QStringLiteral("circle-check"), 20, t.green, 2);
  else if (item.status == QStringLiteral("blocked")) icon = lineIcon(QStringLiteral("circle-x"), 20, t.red, 2);
  else if (cancelled) icon = lineIcon(QStringLiteral("ban"), 20, t.text3, 1.8);
  else if (item.status == QStringLiteral("active")) {
    QColor halo = t.accent;
    halo.setAlphaF(0.18);
    auto circle = boxOf(std::make_shared<CentredBlock>(lineIcon(QStringLiteral("circle-dot"), 18, t.accent, 2.2), QSizeF(24, 24)),
                        halo, 12, QMarginsF());
    icon = circle;
  } else {
    icon = lineIcon(QStringLiteral("circle-dashed"), 20, t.text3, 1.8);
  }
  auto marker = std::make_shared<CentredBlock>(icon, QSizeF(24, std::max<qreal>(L, 24)));
  // Title and details.
  auto content = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  const TextStyle titleStyle = AppText::weight(rich::shownBody(), 650);
  if (item.url) {
    feed::BlockPtr title = cancelled ? std::make_shared<StruckText>(item.title, titleStyle, t.text3, t.text3)
                                     : feed::BlockPtr(textBlock(item.title, titleStyle, t.accentText));
    auto link = rowOf({title, lineIcon(QStringLiteral("external-link"), 13, t.text3)}, 4);
    content->add(pressBlock(link, QStringLiteral("tl-open"), [env = _env, url = *item.url] {
      if (env.openLink) env.openLink(url);
    }, 6, QStringLiteral("Открыть ") + item.title), std::nullopt, feed::Cross::start);
  } else {
    content->add(cancelled ? std::make_shared<StruckText>(item.title, titleStyle, t.text3, t.text3)
                           : feed::BlockPtr(textBlock(item.title, titleStyle, t.text)));
  }
  if (item.text) content->add(std::make_shared<FoldedBlock>(*item.text, cancelled ? t.text3 : t.text2, t.accentText));
  if (item.tag) {
    const QColor fill = t.brightness == Brightness::dark ? t.sheet : t.inset();
    auto pill = boxOf(textBlock(*item.tag, rich::shownCaption(), t.text2, 1), fill, 10, QMarginsF(8, 2, 8, 2));
    content->add(pill, 6, feed::Cross::start);
  }
  // Date column.
  feed::BlockPtr dateColumn;
  if (dates) {
    auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::end, 0);
    if (item.date) {
      if (auto parts = isoDateParts(*item.date)) {
        auto day = textBlock(parts->first, AppText::tnum(AppText::weight(rich::shownBody(), 700)), t.text, 1);
        col->add(keyedBlock(day, QStringLiteral("tl-day")));
        col->add(textBlock(parts->second, AppText::tnum(rich::shownCaption()), t.text3, 1));
      } else {
        auto text = textBlock(*item.date, AppText::tnum(AppText::weight(rich::shownLabel(), 600)), t.text2, 3);
        text->setAlign(Qt::AlignRight);
        col->add(text);
      }
    }
    if (item.time) col->add(textBlock(*item.time, AppText::tnum(rich::shownCaption()), t.text3, 1));
    dateColumn = col;
  }
  QStringList label;
  for (const auto& part : {item.date, item.time}) if (part) label << *part;
  label << item.title;
  if (const QString word = timelineStatusWord(item.status); !word.isEmpty()) label << word;
  return std::make_shared<TimelineRow>(dateColumn, marker, content, last, t.border, label.join(QStringLiteral(", ")));
}

void TimelineBlockView::_build() {
  const AppTokens& t = AppTokens::of(nullptr);
  const TimelineBlock& b = *_block;
  bool dates = false;
  for (const TimelineItem& item : b.items) dates = dates || item.date || item.time;
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  if (b.title) {
    column->add(rowOf({lineIcon(QStringLiteral("milestone"), 18, t.accentText),
                       textBlock(*b.title, rich::shownTitle(), t.text, 2)}, 8));
    column->add(gapBlock(0, 12));
  }
  const int shown = shownRows();
  for (int i = 0; i < shown; ++i)
    column->add(keyedBlock(_row(b.items[i], i == shown - 1, dates), QStringLiteral("tl-") + QString::number(i)));
  const int all = int(b.items.size());
  if (!_showAll && all > kShort) {
    reply_cards::PillLook look;
    look.border = t.border;
    look.text = t.text;
    look.radius = 8;
    look.padding = QMarginsF(10, 5, 10, 5);
    std::weak_ptr<feed::Block> weak = weak_from_this();
    auto button = reply_cards::pillBlock(QStringLiteral("chevron-down"), QStringLiteral("Показать все (%1)").arg(all),
                                   rich::shownLabel(), look);
    column->add(boxOf(pressBlock(button, QStringLiteral("tl-all"), [weak] {
                        if (auto self = std::static_pointer_cast<TimelineBlockView>(weak.lock())) self->setShowAll();
                      }, 8),
                      QColor(), 0, QMarginsF(0, 4, 0, 4)),
                std::nullopt, feed::Cross::start);
  } else if (_showAll && all > kShort) {
    column->add(gapBlock(0, 4));
  }
  auto card = boxOf(column, t.card, 18, QMarginsF(16, 14, 16, 8), true, t.border);
  _content = keyedBlock(card, QStringLiteral("timeline-block"));
  adopt(*_content);
  _built = true;
}

QSizeF TimelineBlockView::layout(qreal width) {
  if (!_built) _build();
  const QSizeF s = _content->size(width);
  return QSizeF(width, s.height() + 16);
}

feed::BlockPtr buildTimelineBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<TimelineBlock>(QStringLiteral("timeline"), body, &TimelineBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<TimelineBlockView>(env, model);
}

}  // namespace stat_cards
