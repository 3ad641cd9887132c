#include "stat_cards/quote_view.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "stat_cards/figure_parts.h"
#include "stat_cards/stats.h"
#include "reply_cards/card_parts.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/ru_numbers.h"
#include "ui/kit/kit_paint.h"

namespace stat_cards {

namespace {

constexpr qreal kLabels = 46, kChartHeight = 200;

QString rangeLabel(const QString& key) {
  if (key == QLatin1String("1D")) return QStringLiteral("1Д");
  if (key == QLatin1String("1W")) return QStringLiteral("1Н");
  if (key == QLatin1String("1M")) return QStringLiteral("1М");
  if (key == QLatin1String("1Y")) return QStringLiteral("1Г");
  return QStringLiteral("Всё");
}

QString rangePhrase(const QString& key) {
  if (key == QLatin1String("1D")) return QStringLiteral("за день");
  if (key == QLatin1String("1W")) return QStringLiteral("за неделю");
  if (key == QLatin1String("1M")) return QStringLiteral("за месяц");
  if (key == QLatin1String("1Y")) return QStringLiteral("за год");
  return QStringLiteral("за всё время");
}

TextStyle labelStyle() {
  TextStyle s = AppText::tnum(rich::shownCaption());
  s.size = 10.5;
  return s;
}

// The price history: a line or candles, the grid and its labels, the
// crosshair of the selected point; the pointer selects.
class QuoteChart : public feed::Block {
 public:
  explicit QuoteChart(QuoteBlockView* view) : _view(view) {}

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    // The pointer left the chart: the readout shows the summary again.
    if (_hovered && (!env.mouse || !QRectF(QPointF(), lastSize()).contains(*env.mouse))) {
      _hovered = false;
      _view->selectPoint(std::nullopt);
    }
    const QuoteRange* r = _view->range();
    if (!r) return;
    const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
    const bool candles = _view->candles();
    const qreal W = lastSize().width(), H = lastSize().height();
    const qreal pw = W - kLabels, ph = H - 26;
    const int n = candles ? int(r->candles.size()) : int(r->series.values.size());
    if (pw <= 4 || ph <= 4 || n < 2) return;
    double lo = 0, hi = 0;
    if (candles) {
      lo = r->candles[0].low, hi = r->candles[0].high;
      for (const QuoteCandle& c : r->candles) lo = std::min(lo, c.low), hi = std::max(hi, c.high);
    } else {
      lo = hi = r->series.values[0];
      for (double v : r->series.values) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    if (hi - lo < 1e-12) {
      const double a = std::max(std::fabs(hi), std::fabs(lo));
      const double pad = a < 1e-9 ? 1 : a * 0.01;
      lo -= pad, hi += pad;
    }
    const double span0 = hi - lo;
    lo -= span0 * 0.06, hi += span0 * 0.06;
    const auto y = [&](double v) { return at.y() + (H - 20) - (v - lo) * ph / (hi - lo); };
    const auto x = [&](int i) {
      return at.x() + (candles ? pw * (i + 0.5) / n : pw * i / qreal(n - 1));
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle label = labelStyle();
    const QFontMetricsF fm(label.font());
    p.setFont(label.font());
    for (double f : {0.12, 0.5, 0.88}) {
      const double v = lo + (hi - lo) * f;
      const qreal gy = y(v);
      p.fillRect(QRectF(at.x(), gy - 0.5, pw, 1), t.border);
      const double a = std::fabs(v);
      const QString text = fm.elidedText(ruNum(v, a >= 1000 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 4), Qt::ElideRight, 80);
      p.setPen(t.text3);
      p.drawText(QRectF(at.x() + pw + 6, gy - fm.height() / 2, 80, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    const QColor rise = _view->riseColor(), fall = _view->fallColor();
    const auto change = r->change();
    const QColor line = !change || *change == 0 ? t.text2 : *change > 0 ? rise : fall;
    const std::optional<int> sel = _view->selectedPoint();
    if (candles) {
      const qreal body = std::clamp<qreal>(pw / n * 0.62, 2, 14);
      for (int i = 0; i < n; ++i) {
        const QuoteCandle& c = r->candles[std::size_t(i)];
        const QColor col = c.close >= c.open ? rise : fall;
        p.fillRect(QRectF(x(i) - 0.65, y(c.high), 1.3, y(c.low) - y(c.high)), col);
        const qreal top = y(std::max(c.open, c.close)), bottom = y(std::min(c.open, c.close));
        const qreal h = std::max<qreal>(1.2, bottom - top);
        p.fillPath(roundedRect(QRectF(x(i) - body / 2, top, body, h), 1), col);
      }
    } else {
      QPainterPath path;
      for (int i = 0; i < n; ++i) {
        const QPointF pt(x(i), y(r->series.values[std::size_t(i)]));
        if (i == 0) path.moveTo(pt);
        else path.lineTo(pt);
      }
      QPainterPath area = path;
      area.lineTo(x(n - 1), at.y() + H - 20);
      area.lineTo(x(0), at.y() + H - 20);
      area.closeSubpath();
      QLinearGradient grad(0, at.y() + 6, 0, at.y() + H - 20);
      QColor top = line;
      top.setAlphaF(0.2);
      QColor clear = line;
      clear.setAlphaF(0);
      grad.setColorAt(0, top);
      grad.setColorAt(1, clear);
      p.fillPath(area, grad);
      QPen pen(line, 2);
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
      p.strokePath(path, pen);
      if (!sel) {
        const QPointF last(x(n - 1), y(r->series.values.back()));
        p.setPen(Qt::NoPen);
        p.setBrush(t.card);
        p.drawEllipse(last, 4, 4);
        p.setBrush(line);
        p.drawEllipse(last, 3, 3);
      }
    }
    // Time labels: first and last.
    const auto timeAt = [&](int i) {
      return candles ? r->candles[std::size_t(i)].time : r->series.times[std::size_t(i)];
    };
    const QString first = fm.elidedText(quoteAxisTime(timeAt(0), r->key), Qt::ElideRight, 80);
    const QString last = fm.elidedText(quoteAxisTime(timeAt(n - 1), r->key), Qt::ElideRight, 80);
    const qreal firstW = fm.horizontalAdvance(first), lastW = fm.horizontalAdvance(last);
    const qreal ty = at.y() + H - 2 - fm.height();
    p.setPen(t.text3);
    p.drawText(QRectF(at.x(), ty, firstW + 1, fm.height()), Qt::AlignLeft, first);
    const qreal lastX = std::max(at.x() + firstW + 8, at.x() + pw - lastW);
    p.drawText(QRectF(lastX, ty, lastW + 1, fm.height()), Qt::AlignLeft, last);
    if (sel && *sel < n) {
      QColor cross = t.text;
      cross.setAlphaF(0.45);
      p.fillRect(QRectF(x(*sel) - 0.5, at.y() + 6, 1, H - 26), cross);
      if (!candles) {
        const QPointF pt(x(*sel), y(r->series.values[std::size_t(*sel)]));
        p.setPen(Qt::NoPen);
        p.setBrush(t.card);
        p.drawEllipse(pt, 5, 5);
        p.setBrush(line);
        p.drawEllipse(pt, 3.5, 3.5);
      }
    }
    p.restore();
  }

  std::optional<feed::Hit> hitTest(QPointF point) const override {
    if (!QRectF(QPointF(), lastSize()).contains(point) || _view->block().rangeKeys().empty()) return std::nullopt;
    const QuoteRange* r = _view->range();
    const bool candles = _view->candles();
    const int n = r ? (candles ? int(r->candles.size()) : int(r->series.values.size())) : 0;
    const auto index = quoteIndexAt(point.x(), lastSize().width(), n, candles);
    feed::Hit hit;
    hit.cursor = Qt::CrossCursor;
    hit.rect = QRectF(QPointF(), lastSize());
    if (!_view->block().rangeKeys().empty() && !snapshot()) {
      _hovered = true;
      if (index != _view->selectedPoint()) _view->selectPoint(index);
    }
    hit.key = QStringLiteral("quote-plot-") + QString::number(index.value_or(-1));
    // The card may be rebuilt before the feed runs these.
    std::weak_ptr<feed::Block> weak = _view->weak_from_this();
    const auto viewOf = [](const std::weak_ptr<feed::Block>& w) {
      return std::static_pointer_cast<QuoteBlockView>(w.lock());
    };
    const qreal width = lastSize().width();
    hit.press = [weak, viewOf, index](QPoint, QRect) {
      if (auto view = viewOf(weak)) view->selectPoint(index);
    };
    hit.dragX = [weak, viewOf, width, n, candles, x = point.x()](qreal dx) mutable {
      x += dx;
      if (auto view = viewOf(weak)) view->selectPoint(quoteIndexAt(x, width, n, candles));
    };
    return hit;
  }

  void setSnapshot(bool snap) { _snap = snap; }

 protected:
  QSizeF layout(qreal width) override { return QSizeF(width, kChartHeight); }

 private:
  bool snapshot() const { return _snap; }
  QuoteBlockView* _view;
  bool _snap = false;
  mutable bool _hovered = false;
};

class Readout : public feed::Block {
 public:
  explicit Readout(QuoteBlockView* view) : _view(view) {}
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    const AppTokens& t = env.tokens ? *env.tokens : AppTokens::of(nullptr);
    const QuoteRange* r = _view->range();
    if (!r) return;
    const QString text = _view->readout();
    TextStyle style = AppText::tnum(rich::shownLabel());
    QColor color = t.text2;
    const auto sel = _view->selectedPoint();
    const bool candles = _view->candles();
    const int n = candles ? int(r->candles.size()) : int(r->series.values.size());
    if (!sel || *sel >= n) {
      style = AppText::weight(style, 600);
      const auto change = r->change();
      if (change && *change != 0) color = *change > 0 ? _view->riseColor() : _view->fallColor();
    }
    p.save();
    p.setFont(style.font());
    p.setPen(color);
    const QFontMetricsF fm(style.font());
    p.drawText(QRectF(at, lastSize()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(text, Qt::ElideRight, lastSize().width()));
    p.restore();
  }
  QString plainText() const override { return _view->readout(); }

 protected:
  QSizeF layout(qreal width) override { return QSizeF(width, 20); }

 private:
  QuoteBlockView* _view;
};

// Tiles of equal width in rows, 8 px apart.
class TileGrid : public feed::ChildrenBlock {
 public:
  TileGrid(std::vector<feed::BlockPtr> tiles, int columns) : _columns(columns) {
    for (auto& t : tiles) addChild(std::move(t));
  }

 protected:
  QSizeF layout(qreal width) override {
    _rects.assign(_children.size(), QRectF());
    const qreal w = std::max<qreal>(0, (width - (_columns - 1) * 8) / _columns);
    qreal y = 0;
    for (std::size_t start = 0; start < _children.size(); start += _columns) {
      qreal h = 0;
      for (std::size_t i = start; i < std::min(_children.size(), start + _columns); ++i) {
        const QSizeF s = _children[i]->size(w);
        _rects[i] = QRectF((i - start) * (w + 8), y, w, s.height());
        h = std::max(h, s.height());
      }
      y += h + 8;
    }
    return QSizeF(width, std::max<qreal>(0, y - 8));
  }

 private:
  std::size_t _columns;
};

// Equal segments on a track; the chosen one raised.
feed::BlockPtr segmented(const std::vector<std::pair<QString, QString>>& segments, const QString& chosen,
                         const std::function<void(const QString&)>& choose, const AppTokens& t) {
  std::vector<feed::BlockPtr> cells;
  for (const auto& segment : segments) {
    const QString& value = segment.first;
    const QString& label = segment.second;
    const bool on = value == chosen;
    auto text = textBlock(label, AppText::weight(rich::shownLabel(), on ? 600 : 500), on ? t.text : t.text2, 1);
    auto cell = boxOf(hCentre(text), on ? t.segment : QColor(), 8, QMarginsF(6, 5, 6, 5), true);
    cells.push_back(pressBlock(cell, QStringLiteral("seg-") + value, [choose, value] { choose(value); }, 8));
  }
  const int n = int(cells.size());
  return boxOf(std::make_shared<TileGrid>(std::move(cells), n), t.fill, 10, QMarginsF(3, 3, 3, 3), true);
}

}  // namespace

std::optional<int> quoteIndexAt(qreal x, qreal width, int points, bool candles) {
  const qreal pw = width - kLabels;
  if (pw <= 0 || points <= 0) return std::nullopt;
  const qreal t = std::clamp<qreal>(x / pw, 0, 1);
  if (candles) return std::min(points - 1, int(std::floor(t * points)));
  return int(std::round(t * (points - 1)));
}

QuoteDerived quoteDerived(const QuoteBlock& q) {
  QuoteDerived d;
  d.pct = q.changePct;
  if (!d.pct) {
    std::optional<double> base = q.prevClose;
    if (!base && q.change) base = q.price - *q.change;
    if (base && *base > 0) d.pct = (q.price - *base) / *base * 100;
  }
  d.abs = q.change;
  if (!d.abs && q.prevClose) d.abs = q.price - *q.prevClose;
  return d;
}

QString quoteChangeText(const QuoteDerived& d) {
  QStringList parts;
  if (d.abs) parts << quoteSigned(*d.abs, std::fabs(*d.abs) >= 100 ? 1 : 2);
  if (d.pct) {
    if (!d.abs) {
      parts << quotePct(*d.pct);
    } else {
      QString pct = quotePct(*d.pct);
      if (pct.startsWith(u'+')) pct.remove(0, 1);
      parts << u'(' + pct + u')';
    }
  }
  return parts.join(u' ');
}

QString quoteLabel(const QuoteBlock& q) {
  const QuoteDerived d = quoteDerived(q);
  QString out = QStringLiteral("Котировка. ") + q.symbol + (q.name ? QStringLiteral(", ") + *q.name : QString()) +
                QStringLiteral(": ") + quotePrice(q.price) + u' ' + q.currency.value_or(QString());
  if (const auto move = d.move()) {
    const QString word = *move == 0 ? QStringLiteral("без изменений") : *move > 0 ? QStringLiteral("рост") : QStringLiteral("падение");
    out += QStringLiteral(", ") + word + u' ' + quoteChangeText(d).remove(u'(').remove(u')');
  }
  return out;
}

QuoteBlockView::QuoteBlockView(feed::RichBlockContext env, std::shared_ptr<const QuoteBlock> block)
    : _env(std::move(env)), _block(std::move(block)) {}

void QuoteBlockView::setBlock(std::shared_ptr<const QuoteBlock> block) {
  if (block == _block) return;
  _block = std::move(block);
  _range.reset();
  _candleChoice.reset();
  _point.reset();
  _rebuild();
}

std::optional<QString> QuoteBlockView::rangeKey() const {
  if (_range && _block->rangeOf(*_range)) return _range;
  return _block->defaultRange();
}

const QuoteRange* QuoteBlockView::range() const {
  const auto key = rangeKey();
  return key ? _block->rangeOf(*key) : nullptr;
}

bool QuoteBlockView::candles() const {
  const QuoteRange* r = range();
  return r && r->hasCandles() && (r->fromCandles || (_candleChoice.value_or(false) && !_env.snapshot));
}

QColor QuoteBlockView::riseColor() const {
  const AppTokens& t = AppTokens::of(nullptr);
  return _block->cn() ? t.red : t.green;
}

QColor QuoteBlockView::fallColor() const {
  const AppTokens& t = AppTokens::of(nullptr);
  return _block->cn() ? t.green : t.red;
}

void QuoteBlockView::selectRange(const QString& key) {
  _range = key;
  _point.reset();
  _rebuild();
}

void QuoteBlockView::chooseCandles(bool candles) {
  _candleChoice = candles;
  _point.reset();
  _rebuild();
}

void QuoteBlockView::selectPoint(std::optional<int> index) {
  if (_env.snapshot) index.reset();
  if (index == _point) return;
  _point = index;
  markDirty(false);
}

QString QuoteBlockView::readout() const {
  const QuoteRange* r = range();
  if (!r) return {};
  const bool c = candles();
  const QString currency = _block->currency ? u' ' + *_block->currency : QString();
  if (_point && c && *_point < int(r->candles.size())) {
    const QuoteCandle& k = r->candles[std::size_t(*_point)];
    return quoteFullTime(k.time) + QStringLiteral(" · О ") + quotePrice(k.open) + QStringLiteral("  В ") + quotePrice(k.high) +
           QStringLiteral("  Н ") + quotePrice(k.low) + QStringLiteral("  З ") + quotePrice(k.close);
  }
  if (_point && !c && *_point < int(r->series.values.size()))
    return quoteFullTime(r->series.times[std::size_t(*_point)]) + QStringLiteral(" · ") +
           quotePrice(r->series.values[std::size_t(*_point)]) + currency;
  const auto change = r->change();
  return rangePhrase(r->key) + (change ? u' ' + quotePct(*change) : QString());
}

QString QuoteBlockView::plainText() const { return quoteLabel(*_block); }

void QuoteBlockView::_build(qreal width) {
  const AppTokens& t = AppTokens::of(nullptr);
  const QuoteBlock& q = *_block;
  const bool snap = _env.snapshot;
  const qreal inner = std::max<qreal>(0, width - 32);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 0);
  // Header.
  auto tile = boxOf(lineIcon(QStringLiteral("trending-up"), 19, t.accentStrong), t.accentTint, 10, QMarginsF(8.5, 8.5, 8.5, 8.5));
  std::vector<feed::BlockPtr> symbolRow{keyedBlock(textBlock(q.symbol, AppText::weight(rich::shownTitle(), 650), t.text, 1),
                                                   QStringLiteral("quote-symbol"))};
  if (q.exchange) {
    reply_cards::PillLook badge;
    badge.fill = t.fill;
    badge.text = t.text2;
    badge.radius = 6;
    badge.padding = QMarginsF(6, 1, 6, 1);
    symbolRow.push_back(reply_cards::pillBlock({}, *q.exchange, AppText::weight(rich::shownCaption(), 600), badge));
  }
  auto names = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
  names->add(rowOf(symbolRow, 8));
  if (q.name) names->add(textBlock(*q.name, rich::shownCaption(), t.text3, 1));
  column->add(reply_cards::spreadRow(tile, names, nullptr, 10));
  // Price.
  TextStyle priceStyle = AppText::tnum(AppText::weight(rich::shownTitle(), 700));
  priceStyle.size += 10;
  priceStyle.height = 1.1;
  std::vector<feed::BlockPtr> priceRow{std::make_shared<StatValueText>(quotePrice(q.price), priceStyle, t.text, inner, 0)};
  if (q.currency) priceRow.push_back(textBlock(*q.currency, AppText::weight(rich::shownBody(), 550), t.text2, 1));
  column->add(keyedBlock(rowOf(priceRow, 6), QStringLiteral("quote-price")), 12);
  // Change.
  const QuoteDerived d = quoteDerived(q);
  if (const auto move = d.move()) {
    const QString arrow = *move == 0 ? QStringLiteral("■") : *move > 0 ? QStringLiteral("▲") : QStringLiteral("▼");
    const QColor tone = *move == 0 ? t.text2 : *move > 0 ? riseColor() : fallColor();
    column->add(keyedBlock(textBlock(arrow + u' ' + quoteChangeText(d), AppText::tnum(AppText::weight(rich::shownBody(), 650)), tone),
                           QStringLiteral("quote-delta")),
                4);
  }
  // Ranges and chart.
  if (const QuoteRange* r = range()) {
    const std::vector<QString> keys = q.rangeKeys();
    std::weak_ptr<feed::Block> weak = weak_from_this();
    if (!snap && keys.size() >= 2) {
      std::vector<std::pair<QString, QString>> segs;
      for (const QString& k : keys) segs.emplace_back(k, rangeLabel(k));
      column->add(keyedBlock(segmented(segs, r->key, [this, weak](const QString& k) {
                               if (!weak.expired()) selectRange(k);
                             }, t),
                             QStringLiteral("quote-ranges")),
                  12);
    }
    if (!snap && r->hasCandles() && !r->fromCandles) {
      auto mode = segmented({{QStringLiteral("l"), QStringLiteral("Линия")}, {QStringLiteral("c"), QStringLiteral("Свечи")}},
                            candles() ? QStringLiteral("c") : QStringLiteral("l"),
                            [this, weak](const QString& v) {
                              if (!weak.expired()) chooseCandles(v == QLatin1String("c"));
                            },
                            t);
      feed::BoxBlock::Look look;
      look.maxWidth = 190;
      column->add(keyedBlock(std::make_shared<feed::BoxBlock>(mode, look), QStringLiteral("quote-mode")),
                  keys.size() >= 2 ? 8 : 12, feed::Cross::start);
    }
    column->add(keyedBlock(std::make_shared<Readout>(this), QStringLiteral("quote-readout")), 10);
    auto chart = std::make_shared<QuoteChart>(this);
    chart->setSnapshot(snap);
    const QString chartKey = QStringLiteral("quote-chart-") + r->key + (candles() ? QStringLiteral("-c") : QStringLiteral("-l"));
    column->add(keyedBlock(keyedBlock(chart, QStringLiteral("quote-plot")), chartKey), 6);
  }
  // Key figures.
  if (!q.stats.empty()) {
    const int columns = inner >= 520 ? 3 : 2;
    const QColor recess = t.brightness == Brightness::dark ? t.sheet : t.inset();
    std::vector<feed::BlockPtr> tiles;
    for (const QuoteStat& s : q.stats) {
      auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 1);
      TextStyle small = rich::shownCaption();
      small.size = 12;
      col->add(textBlock(s.label, small, t.text3, 1));
      TextStyle value = AppText::tnum(AppText::weight(rich::shownBody(), 650));
      value.size = 13.5;
      col->add(textBlock(s.value, value, t.text, 2));
      if (s.hint) col->add(textBlock(*s.hint, small, t.text3, 2));
      tiles.push_back(boxOf(col, recess, 12, QMarginsF(12, 9, 12, 9), true));
    }
    column->add(keyedBlock(std::make_shared<TileGrid>(std::move(tiles), columns), QStringLiteral("quote-stats")), 14);
  }
  // The 52-week band.
  if (q.high52 && q.low52 && *q.high52 > *q.low52) {
    const double pos = std::clamp((q.price - *q.low52) / (*q.high52 - *q.low52), 0.0, 1.0);
    auto band = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 6);
    band->add(textBlock(QStringLiteral("52 недели"), rich::shownCaption(), t.text3, 1));
    const QColor track = t.border, accent = t.accent, card = t.card;
    auto bar = std::make_shared<feed::PaintedBlock>(
        [](qreal w) { return QSizeF(w, 14); },
        [pos, track, accent, card](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.fillPath(roundedRect(QRectF(r.left(), r.center().y() - 2, r.width(), 4), 3), track);
          const QRectF marker(r.left() + (r.width() - 12) * pos, r.center().y() - 6, 12, 12);
          p.setPen(QPen(card, 2));
          p.setBrush(accent);
          p.drawEllipse(marker.adjusted(1, 1, -1, -1));
          p.restore();
        },
        feed::PaintedBlock::HitFn(),
        QStringLiteral("52 недели: от ") + quotePrice(*q.low52) + QStringLiteral(" до ") + quotePrice(*q.high52) +
            QStringLiteral(", сейчас ") + quotePrice(q.price));
    const TextStyle cap = AppText::tnum(rich::shownCaption());
    band->add(reply_cards::spreadRow(textBlock(quotePrice(*q.low52), cap, t.text2, 1), boxOf(bar, QColor(), 0, QMarginsF(8, 0, 8, 0), true),
                               textBlock(quotePrice(*q.high52), cap, t.text2, 1), 0));
    column->add(keyedBlock(band, QStringLiteral("quote-band")), 12);
  }
  // Footer.
  QStringList foot{q.source.value_or(QStringLiteral("источник не указан")),
                   q.asOf ? quoteAsOf(*q.asOf) : QStringLiteral("время не указано")};
  if (q.delayed) foot << QStringLiteral("задержка 15 мин");
  column->add(keyedBlock(textBlock(foot.join(QStringLiteral(" · ")), rich::shownCaption(), t.text3, 2), QStringLiteral("quote-foot")), 12);
  column->add(textBlock(QStringLiteral("Не инвестиционная рекомендация"), rich::shownCaption(), t.text4, 1), 2);
  if (!snap && q.url) {
    reply_cards::PillLook look;
    look.border = t.border;
    look.text = t.text;
    look.radius = 10;
    column->add(pressBlock(reply_cards::pillBlock(QStringLiteral("external-link"), QStringLiteral("Источник"), rich::shownLabel(), look),
                           QStringLiteral("quote-url"), [env = _env, url = *q.url] {
                             if (env.openLink) env.openLink(url);
                           }, 10),
                6, feed::Cross::start);
  }
  auto card = boxOf(column, t.card, 18, QMarginsF(16, 14, 16, 14), true, t.border);
  _content = keyedBlock(card, QStringLiteral("quote-block"));
  adopt(*_content);
}

feed::BlockPtr buildQuoteBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto model = rich::cachedBlockParse<QuoteBlock>(QStringLiteral("quote"), body, &QuoteBlock::parse);
  if (!model) return nullptr;
  return std::make_shared<QuoteBlockView>(env, model);
}

}  // namespace stat_cards
