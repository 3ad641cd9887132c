#include "charts/chart_view.h"

#include "charts/canvas_plots.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/failures.h"
#include "markdown/md_build.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "reply/ru_numbers.h"
#include "ui/kit/device_pixels.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"

namespace charts {

namespace {

const AppTokens& tokensOf(const feed::PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::light(); }

QColor paletteColor(const AppTokens& t, int i) { return t.palette[std::size_t(((i % 8) + 8) % 8)]; }

QColor withAlpha(QColor c, qreal a) {
  c.setAlphaF(float(c.alphaF() * a));
  return c;
}

TextStyle desktopCaption() { return rich::shownCaption(); }
Measure captionMeasure() { return Measure::of(desktopCaption(), AppTextScale::instance().effective()); }
TextStyle tnumOf(const TextStyle& s) { return AppText::tnum(s); }

// One-line text cut with "…" to the width.
QString elided(const QString& text, const TextStyle& style, qreal width) {
  return QFontMetricsF(style.font()).elidedText(text, Qt::ElideRight, std::max<qreal>(width, 0));
}

qreal lineHeightOf(const TextStyle& style) {
  return style.lineHeight().value_or(QFontMetricsF(style.font()).height());
}

// Lines of a wrapped text, the last one cut when more remains.
QStringList wrapLines(const QString& text, const TextStyle& style, qreal width, int maxLines) {
  QStringList out;
  QTextLayout layout(text, style.font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(width, 1));
    if (int(out.size()) == maxLines - 1) {
      out << elided(text.mid(line.textStart()), style, width);
      break;
    }
    out << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return out;
}

void drawLine(QPainter& p, const QRectF& box, const QString& text, const TextStyle& style, const QColor& color,
              Qt::Alignment align = Qt::AlignLeft, bool strike = false) {
  QFont f = style.font();
  f.setStrikeOut(strike);
  p.setFont(f);
  p.setPen(color);
  p.drawText(box, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, elided(text, style, box.width()));
}

void drawLines(QPainter& p, QPointF at, qreal width, const QStringList& lines, const TextStyle& style,
               const QColor& color) {
  const qreal lh = lineHeightOf(style);
  for (int i = 0; i < lines.size(); ++i) drawLine(p, QRectF(at.x(), at.y() + i * lh, width, lh), lines[i], style, color);
}

void ring(QPainter& p, QPointF c, qreal r, const QColor& fill, const QColor& stroke, qreal width) {
  p.setPen(stroke.isValid() ? QPen(stroke, width) : Qt::NoPen);
  p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
  p.drawEllipse(c, r, r);
}

QString shareText(double share) {
  return ruNum(share, share < 10 ? 1 : 0) + u'%';
}

const char* const kTools[][3] = {
    {"chart-table", "table", ""}, {"chart-png", "image", "Сохранить PNG"}, {"chart-csv", "file-spreadsheet", "Сохранить CSV"}};

}  // namespace

// ---- Measuring ----

Measure Measure::of(const TextStyle& style, qreal scale) {
  Measure m;
  m.scale = scale;
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  m.lineHeight = style.lineHeight().value_or(metrics.height());
  m.width = [metrics](const QString& text) { return metrics.horizontalAdvance(text); };
  m.lines = [font](const QString& text, qreal width) { return linesAt(text, font, width); };
  return m;
}

// ---- RichChart --------------------------------------------------------------------------

RichChart::RichChart(std::shared_ptr<const ChartSpec> spec, feed::RichBlockContext env, qreal margin)
    : _spec(std::move(spec)), _env(std::move(env)), _margin(margin), _state(std::make_shared<RichChartState>()) {}

RichChart::~RichChart() = default;

qint64 RichChart::now() const { return _env.clock->epochMs(); }

qint64 RichChart::animMs(const feed::PaintEnv& env) const {
  if (snap() || env.reducedMotion || reduceMotion.value_or(false)) return 0;
  return kAnimMs;
}

void RichChart::setSpec(std::shared_ptr<const ChartSpec> spec) {
  if (!spec || spec == _spec) return;
  _spec = std::move(spec);
  _values.reset();
  markDirty();
}

std::vector<int> RichChart::visible() const {
  std::vector<int> out;
  for (int i = 0; i < int(_spec->series.size()); ++i)
    if (!_state->hidden.count(i)) out.push_back(i);
  return out;
}

bool RichChart::keepsLeft(int i) const {
  if (!_spec->hasRight()) return true;
  for (int j = 0; j < int(_spec->series.size()); ++j)
    if (j != i && !_spec->series[std::size_t(j)].onRight && !_state->hidden.count(j)) return true;
  return false;
}

bool RichChart::toggle(int i) {
  const int n = int(_spec->series.size());
  if (i < 0 || i >= n) return false;
  if (_state->hidden.erase(i)) {
    markDirty();
    return true;
  }
  if (int(_state->hidden.size()) >= n - 1 || !keepsLeft(i)) return false;
  _state->hidden.insert(i);
  _state->tip.reset();
  _state->picked.reset();
  _state->touchX.reset();
  markDirty();
  return true;
}

bool RichChart::toggleSlice(int i) {
  const int m = _spec->series.empty() ? 0 : int(_spec->series[0].ys.size());
  if (i < 0 || i >= m) return false;
  if (_state->hidden.erase(i)) {
    markDirty();
    return true;
  }
  if (int(_state->hidden.size()) >= m - 1) return false;
  _state->hidden.insert(i);
  _state->picked.reset();
  markDirty();
  return true;
}

void RichChart::flipTable() {
  _state->showTable = !_state->showTable;
  _state->tip.reset();
  _state->picked.reset();
  if (!_state->showTable) _state->shownAt = -1;
  markDirty();
}

void RichChart::clearTip() {
  if (!_state->tip && !_state->picked) return;
  _state->tip.reset();
  _state->picked.reset();
  _state->touchX.reset();
  markDirty(false);
}

QString RichChart::tableLabel() const {
  return _state->showTable ? QStringLiteral("График") : QStringLiteral("Таблица");
}

void RichChart::_buildBody(qreal innerWidth) {
  _plot.reset();
  _round.reset();
  _candles.reset();
  _waterfall.reset();
  if (_state->showTable) {
    auto table = std::make_shared<ChartTableBlock>(*_spec, _narrow);
    _body = std::make_shared<rich::RichScroll>(table);
    return;
  }
  if (_spec->isCandle()) {
    _candles = std::make_shared<CandlePlot>(this, innerWidth);
    _body = _candles;
    return;
  }
  if (_spec->isWaterfall()) {
    _waterfall = std::make_shared<WaterfallPlot>(this, innerWidth);
    _body = _waterfall;
    return;
  }
  if (_spec->isRound()) {
    _round = std::make_shared<RoundBlock>(this);
    _body = _round;
    return;
  }
  const qreal base = _narrow ? 220 : 280;
  const std::vector<int> vis = visible();
  qreal height = base;
  qreal width = innerWidth;
  bool horizontal = false;
  if (_spec->type == u"bar") {
    const Measure m = captionMeasure();
    const Range y = yRange(*_spec, vis);
    const RightAxis right = prepRight(*_spec, vis, y, m);
    const qreal yw = yWidth(*_spec, y, m);
    horizontal = _spec->horizontal || autoHorizontal(*_spec, vis, m, innerWidth - yw - right.width);
    if (horizontal) {
      // The label column's lines as hBarPlan will find them in about this width.
      const int lines = hBarLabels(*_spec, m, innerWidth).second;
      height = horizontalHeight(*_spec, int(vis.size()), base, lines > 1 ? lines * m.lineHeight + 6 : 0);
    }
    if (!horizontal && _narrow && _spec->count() > 12) width = _spec->count() * 46.0;
  }
  _plot = std::make_shared<PlotBlock>(this, width, height);
  if (horizontal) _plot->setObjectKind(PlotBlock::Kind::hbar);
  if (width > innerWidth)
    _body = std::make_shared<rich::FadeScroll>(_plot, QStringLiteral("chart|") + _env.turnId + u'|' + _spec->summary(),
                                               QColor(), *_env.clock);
  else
    _body = _plot;
}

QSizeF RichChart::layout(qreal width) {
  _narrow = isNarrowWidth(width);
  _pad = _narrow ? QMarginsF(14, 14, 12, 12) : QMarginsF(16, 16, 16, 14);
  const qreal inner = std::max<qreal>(width - _pad.left() - _pad.right(), 40);
  const qreal reserve = snap() ? 0 : kToolbar;
  qreal y = _pad.top();
  const ChartSpec& s = *_spec;
  // Texts that stay the same keep their layouts.
  auto keep = [](std::shared_ptr<feed::TextBlock>& block, const std::optional<QString>& text, const TextStyle& style,
                 int lines) {
    if (!text) {
      block.reset();
    } else if (!block || block->text() != *text) {
      block = std::make_shared<feed::TextBlock>(*text, style, QColor(), lines);
    }
  };
  keep(_title, s.title, rich::shownTitle(), 2);
  keep(_subtitle, s.subtitle, rich::shownCaption(), 2);
  if (!s.title && !s.subtitle) {
    if (!snap()) y += 20;
  } else {
    const qreal w = std::max<qreal>(inner - reserve, 40);
    if (s.title) {
      _titleAt = {_pad.left(), y};
      y += _title->size(w).height();
    }
    if (s.subtitle) {
      if (_title) y += 2;
      _subtitleAt = {_pad.left(), y};
      y += _subtitle->size(w).height();
    }
    y += 12;
  }
  const bool drawing = !_state->showTable && !s.isCandle() && !s.isWaterfall();
  _axisLeft.reset();
  _axisRight.reset();
  _axisY = -1;
  if (drawing && !s.isRound()) {
    _axisLeft = s.axisCaption();
    _axisRight = rightCaption(s, visible());
    if (_axisLeft || _axisRight) {
      _axisY = y;
      y += lineHeightOf(rich::shownCaption()) + 6;
    }
  }
  _buildBody(inner);
  adopt(*_body);
  const QSizeF bodySize = _body->size(inner);
  const qreal top = _plot || _candles || _waterfall ? 10 : 0;
  _bodyRect = QRectF(_pad.left(), y + top, bodySize.width(), bodySize.height());
  y += top + bodySize.height();

  _legend.clear();
  if (drawing && !s.isRound() && s.series.size() > 1) {
    y += 12;
    const TextStyle& cap = rich::shownCaption();
    const qreal h = lineHeightOf(cap) + 8;
    const QFontMetricsF metrics(cap.font());
    qreal x = 0, rowY = y;
    for (int i = 0; i < int(s.series.size()); ++i) {
      QString text = s.series[std::size_t(i)].name;
      if (s.hasRight() && s.series[std::size_t(i)].onRight) text += QStringLiteral(" · справа");
      const bool line = s.hasCombo() && s.series[std::size_t(i)].asLine;
      const qreal marker = line ? 14 : 10;
      qreal w = marker + 6 + metrics.horizontalAdvance(text) + 8;
      w = std::min(w, inner);
      if (x > 0 && x + w > inner) {
        x = 0;
        rowY += h + 6;
      }
      _legend.push_back({i, QRectF(_pad.left() + x, rowY, w, h), text});
      x += w + 14;
    }
    y = rowY + h;
  }
  QString footer;
  if (s.note) footer = *s.note;
  if (s.source) footer += (footer.isEmpty() ? QString() : QStringLiteral(" · ")) + QStringLiteral("Источник: ") + *s.source;
  keep(_footer, footer.isEmpty() ? std::nullopt : std::optional<QString>(footer), rich::shownCaption(), 0);
  if (_footer) {
    y += 10;
    _footerAt = {_pad.left(), y};
    y += _footer->size(inner).height();
  }
  y += _pad.bottom();
  _card = QSizeF(width, y);
  return QSizeF(width, y + 2 * _margin);
}

std::optional<QRectF> RichChart::rectOf(const QString& key) const {
  const QPointF card(0, _margin);
  const qreal right = _narrow ? 4 : 8, top = _narrow ? 6 : 8;
  for (int i = 0; i < 3; ++i)
    if (key == QLatin1String(kTools[i][0])) {
      if (snap()) return std::nullopt;
      return QRectF(_card.width() - right - kToolbar + i * 34, _margin + top, 34, 34);
    }
  for (const LegendEntry& e : _legend)
    if (key == QStringLiteral("legend-%1").arg(e.index)) return e.rect.translated(card);
  if (key == u"chart-plot" || key == u"chart-body") return _bodyRect.translated(card);
  if (key == u"chart-block") return QRectF(QPointF(0, 0), lastSize());
  if (key == u"chart-card") return QRectF(card, _card);
  return std::nullopt;
}

void RichChart::keepAnimating() const {
  if (_ticking) return;
  _ticking = true;
  std::weak_ptr<const Block> weak = weak_from_this();
  QTimer::singleShot(16, [weak, this] {
    auto alive = weak.lock();
    if (!alive) return;
    _ticking = false;
    // Only the card moves: the rest of the row and the widgets over it stay.
    const_cast<RichChart*>(this)->markRepaint(QRectF(QPointF(0, _margin), _card));
  });
}

void RichChart::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  notePainted(env);
  _tokens = env.tokens;
  // The pointer left the chart: its tip goes.
  if (_state->tip && (!env.mouse || !QRectF(QPointF(0, _margin), _card).contains(*env.mouse))) {
    _state->tip.reset();
    _state->picked.reset();
    _state->touchX.reset();
  }
  const std::size_t mark = env.accessibleMark();
  paintCard(p, at + QPointF(0, _margin), env.shifted(QPointF(0, _margin)), !snap());
  if (env.accessible) {
    // The card reads as a chart named by its summary, holding its tools, its values and its series.
    feed::AccessibleNode chart;
    chart.key = QStringLiteral("chart");
    chart.role = QAccessible::Chart;
    chart.name = _spec->summary();
    env.noteAccessibleAround(std::move(chart), QRectF(QPointF(0, _margin), _card), mark);
  }
}

std::shared_ptr<const feed::AccessibleTable> RichChart::valuesTable() const {
  if (!_values) {
    auto table = std::make_shared<feed::AccessibleTable>();
    std::tie(table->columns, table->rows) = _spec->table();
    _values = std::move(table);
  }
  return _values;
}

void RichChart::paintCard(QPainter& p, QPointF at, const feed::PaintEnv& env, bool toolbar) const {
  const ChartSpec& s = *_spec;
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
  // The card, its texts, legend and toolbar change far less often than the
  // plot's pointer marks: they are drawn once per look.
  QString hoverTool;
  for (const auto& tool : kTools)
    if (toolbar && env.hoverKey == QLatin1String(tool[0])) hoverTool = env.hoverKey;
  QString key = QStringLiteral("%1x%2|%3|%4|%5|%6|%7|%8|").arg(_card.width()).arg(_card.height()).arg(dpr)
                    .arg(quintptr(env.tokens)).arg(_state->showTable).arg(toolbar).arg(hoverTool)
                    .arg(quintptr(_spec.get()));
  for (int i : _state->hidden) key += QString::number(i) + u',';
  key += _axisLeft.value_or(QString()) + u'|' + _axisRight.value_or(QString());
  if (_state->chromeKey != key || _state->chromeImage.isNull()) {
    QImage image((_card * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter ip(&image);
    _paintChrome(ip, QPointF(0, 0), env, toolbar);
    ip.end();
    _state->chromeImage = std::move(image);
    _state->chromeKey = key;
  }
  // At whole device pixels and its own size: a plain copy, not the filtered path.
  p.drawImage(onDevicePixels(p, at), _state->chromeImage);
  // The chrome is a kept picture: its tools and the legend's series are noted here, as named
  // buttons and stops of the keyboard walk before the drawing's own.
  if (env.accessible) {
    std::vector<QRectF> tools, series;
    QStringList seriesNames;
    if (toolbar)
      for (int i = 0; i < 3; ++i)
        if (const auto r = rectOf(QLatin1String(kTools[i][0]))) tools.push_back(*r);
    // A series' toggle is named for its chart: another chart's may show the same series.
    for (const LegendEntry& e : _legend) {
      series.push_back(e.rect.translated(0, _margin));
      const QString& name = s.series[std::size_t(e.index)].name;
      seriesNames << (s.title ? *s.title + QStringLiteral(": ") + name : name);
    }
    feed::noteTargets(*this, env, tools);
    // The values as a table, where the drawing stands: read cell by cell whichever is shown.
    feed::AccessibleNode values;
    values.key = QStringLiteral("chart-values");
    values.role = QAccessible::Table;
    values.name = QStringLiteral("Значения: ") + _spec->title.value_or(QStringLiteral("без названия"));
    values.table = valuesTable();
    env.noteAccessible(std::move(values), _bodyRect);
    feed::noteTargets(*this, env, series, seriesNames);
  }
  // The drawing fades in each time it is made.
  qreal opacity = 1;
  if (!_state->showTable && !s.isCandle() && !s.isWaterfall()) {
    const qint64 ms = animMs(env);
    if (_state->shownAt < 0) _state->shownAt = now();
    opacity = easeOut(double(now() - _state->shownAt), double(ms));
    if (opacity < 1) keepAnimating();
  }
  p.save();
  p.setOpacity(opacity);
  _body->paint(p, at + _bodyRect.topLeft(), env.shifted(_bodyRect.topLeft()));
  p.restore();
}

void RichChart::_paintChrome(QPainter& p, QPointF at, const feed::PaintEnv& env, bool toolbar) const {
  const AppTokens& t = tokensOf(env);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(at, _card);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  const ChartSpec& s = *_spec;
  const qreal inner = _card.width() - _pad.left() - _pad.right();
  const qreal reserve = snap() ? 0 : kToolbar;
  if (_title)
    drawLines(p, at + _titleAt, inner - reserve,
              wrapLines(*s.title, rich::shownTitle(), std::max<qreal>(inner - reserve, 40), 2), rich::shownTitle(), t.text);
  if (_subtitle)
    drawLines(p, at + _subtitleAt, inner - reserve,
              wrapLines(*s.subtitle, rich::shownCaption(), std::max<qreal>(inner - reserve, 40), 2), rich::shownCaption(),
              t.text3);
  if (_axisY >= 0) {
    const qreal lh = lineHeightOf(rich::shownCaption());
    const QRectF row(at.x() + _pad.left(), at.y() + _axisY, inner, lh);
    if (_axisRight) {
      drawLine(p, QRectF(row.left(), row.top(), inner / 2 - 4, lh), _axisLeft.value_or(QString()), rich::shownCaption(), t.text3);
      drawLine(p, QRectF(row.center().x() + 4, row.top(), inner / 2 - 4, lh), *_axisRight, rich::shownCaption(), t.text3,
               Qt::AlignRight);
    } else {
      drawLine(p, row, _axisLeft.value_or(QString()), rich::shownCaption(), t.text3);
    }
  }
  const TextStyle& cap = rich::shownCaption();
  for (const LegendEntry& e : _legend) {
    const QRectF r = e.rect.translated(at);
    const bool hidden = _state->hidden.count(e.index) > 0;
    const QColor c = paletteColor(t, e.index);
    const bool line = s.hasCombo() && s.series[std::size_t(e.index)].asLine;
    const qreal cy = r.center().y();
    qreal x = r.left();
    if (line) {
      p.setPen(Qt::NoPen);
      p.setBrush(hidden ? t.text4 : c);
      p.drawRoundedRect(QRectF(x, cy - 1.5, 14, 3), 1.5, 1.5);
      x += 14;
    } else {
      ring(p, QPointF(x + 5, cy), 4.25, hidden ? QColor() : c, hidden ? t.text4 : c, 1.5);
      x += 10;
    }
    x += 6;
    drawLine(p, QRectF(x, r.top() + 4, r.right() - x, r.height() - 8), e.text, cap, hidden ? t.text4 : t.text2,
             Qt::AlignLeft, hidden);
  }
  if (_footer) {
    p.setFont(cap.font());
    p.setPen(t.text3);
    const qreal w = inner;
    const QStringList lines = wrapLines(_footer->text(), cap, w, 100);
    drawLines(p, at + _footerAt, w, lines, cap, t.text3);
  }
  if (toolbar) {
    for (int i = 0; i < 3; ++i) {
      const QRectF r = rectOf(QLatin1String(kTools[i][0]))->translated(at - QPointF(0, _margin));
      const bool active = i == 0 && _state->showTable;
      const bool hover = env.hoverKey == QLatin1String(kTools[i][0]);
      if (active || hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(active ? t.selected : t.hover);
        p.drawEllipse(r);
      }
      const QRectF icon(r.center() - QPointF(9, 9), QSizeF(18, 18));
      LucideIcon::paint(p, icon, LucideIcon::pathOf(QLatin1String(kTools[i][1])), active ? t.text : t.text3, 1.75);
    }
  }
  p.restore();
}

std::optional<feed::Hit> RichChart::hitTest(QPointF point) const {
  for (int i = 0; i < 3; ++i) {
    const QString key = QLatin1String(kTools[i][0]);
    const auto r = rectOf(key);
    if (!r || !r->contains(point)) continue;
    feed::Hit hit;
    hit.key = key;
    hit.rect = *r;
    hit.tooltip = i == 0 ? tableLabel() : QString::fromUtf8(kTools[i][2]);
    std::weak_ptr<const Block> weak = weak_from_this();
    auto self = const_cast<RichChart*>(this);
    hit.press = [weak, self, i](QPoint, QRect) {
      if (!weak.lock()) return;
      if (i == 0) self->flipTable();
      if (i == 1) self->savePng();
      if (i == 2) self->saveCsv();
    };
    return hit;
  }
  for (const LegendEntry& e : _legend) {
    const QRectF r = e.rect.translated(0, _margin);
    if (!r.contains(point)) continue;
    feed::Hit hit;
    hit.key = QStringLiteral("legend-%1").arg(e.index);
    hit.rect = r;
    hit.tooltip = _spec->series[std::size_t(e.index)].name;
    std::weak_ptr<const Block> weak = weak_from_this();
    auto self = const_cast<RichChart*>(this);
    const int index = e.index;
    hit.press = [weak, self, index](QPoint, QRect) {
      if (weak.lock()) self->toggle(index);
    };
    return hit;
  }
  const QRectF body = _bodyRect.translated(0, _margin);
  if (body.contains(point)) {
    if (auto hit = _body->hitTest(point - body.topLeft())) {
      hit->rect.translate(body.topLeft());
      return hit;
    }
  }
  if (QRectF(QPointF(0, _margin), _card).contains(point)) {
    // Empty space of the card: a tap there clears the tip.
    feed::Hit hit;
    hit.key = QStringLiteral("chart-block");
    hit.rect = QRectF(QPointF(0, _margin), _card);
    hit.cursor = Qt::ArrowCursor;
    std::weak_ptr<const Block> weak = weak_from_this();
    auto self = const_cast<RichChart*>(this);
    hit.press = [weak, self](QPoint, QRect) {
      if (weak.lock()) self->clearTip();
    };
    return hit;
  }
  return std::nullopt;
}

QByteArray RichChart::pngBytes() const {
  if (_card.isEmpty()) return {};
  constexpr qreal dpr = 3;
  QImage image((_card * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = _tokens ? _tokens : &AppTokens::light();
    env.dpr = dpr;
    env.reducedMotion = true;
    paintCard(p, QPointF(0, 0), env, false);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return bytes;
}

void RichChart::savePng() const {
  if (!_env.saveBytes) return;
  const QByteArray bytes = pngBytes();
  if (bytes.isEmpty()) return;
  platform::quietly(_env.saveBytes(_spec->fileStem() + QStringLiteral(".png"), bytes));
}

void RichChart::saveCsv() const {
  if (!_env.saveBytes) return;
  platform::quietly(_env.saveBytes(_spec->fileStem() + QStringLiteral(".csv"), _spec->toCsv().toUtf8()));
}

// ---- PlotBlock --------------------------------------------------------------------------

PlotBlock::PlotBlock(RichChart* chart, qreal width, qreal height)
    : _chart(chart), _width(width), _height(height), _m(captionMeasure()) {
  const QString& type = chart->spec().type;
  _kind = type == u"scatter" ? Kind::scatter : type == u"bar" ? Kind::bar : Kind::line;
}

void PlotBlock::setObjectKind(Kind kind) { _kind = kind; }

bool PlotBlock::dots(int i) const { return _chart->spec().series[std::size_t(i)].ys.size() <= 12; }
bool PlotBlock::curved(int i) const { return _chart->spec().series[std::size_t(i)].ys.size() > 2; }

qreal PlotBlock::pointRadius(std::size_t position) const {
  const auto& st = _chart->state();
  if (st.picked && std::size_t(*st.picked) == position) return 7;
  std::size_t total = 0;
  for (int i : _visible) total += _chart->spec().series[std::size_t(i)].ys.size();
  return total <= 150 ? 5 : 3.5;
}

QSizeF PlotBlock::layout(qreal) {
  const ChartSpec& s = _chart->spec();
  _visible = _chart->visible();
  _y = yRange(s, _visible);
  _right = prepRight(s, _visible, _y, _m);
  _chart->state().right = _right;
  _yWidth = yWidth(s, _y, _m);
  _x = xRange(s, _visible, _chart->narrow());
  const qreal top = 6;
  if (_kind == Kind::hbar) {
    _hplan = hBarPlan(s, _y, _m, _width);
    _plotRect = QRectF(_hplan.labelColumn, top, std::max<qreal>(_width - _hplan.labelColumn - 18, 10),
                       std::max<qreal>(_height - top - std::max<qreal>(26, _m.lineHeight + 8), 10));
    const int rods = s.stacked ? 1 : std::max<int>(int(_visible.size()), 1);
    _rodW = rods == 1 ? 16 : 12;
  } else {
    const qreal plotW = std::max<qreal>(_width - _yWidth - _right.width, 10);
    qreal band = 26;
    if (s.byCategory()) {
      _plan = xPlan(s, s.count(), _m, plotW);
      band = _plan.band;
    }
    _plotRect = QRectF(_yWidth, top, plotW, std::max<qreal>(_height - top - band, 10));
    if (_kind == Kind::bar) {
      int bars = 0;
      for (int i : _visible) bars += s.series[std::size_t(i)].asLine ? 0 : 1;
      const int rods = s.stacked ? 1 : std::max(bars, 1);
      _rodW = rodWidth(plotW, s.count(), rods);
    }
  }
  // The left range changes: the drawing eases from the old one.
  auto& st = _chart->state();
  if (st.rangeAt >= 0 && (st.lastRange.low != _y.low || st.lastRange.high != _y.high)) {
    st.fromRange = st.lastRange;
    st.rangeAt = _chart->now();
  } else if (st.rangeAt < 0) {
    st.rangeAt = _chart->now() - RichChart::kAnimMs;
  }
  st.lastRange = _y;
  _scatter.clear();
  if (_kind == Kind::scatter) {
    for (int si : _visible) {
      const ChartSeries& series = s.series[std::size_t(si)];
      for (std::size_t j = 0; j < series.ys.size(); ++j)
        if (auto pt = _pointOf(series, si, j, _y)) _scatter.push_back({*pt, si, j});
    }
  }
  return QSizeF(_width, _height);
}

qreal PlotBlock::px(double x) const {
  if (_kind == Kind::hbar) return _plotRect.left() + (x - _y.low) / (_y.high - _y.low) * _plotRect.width();
  return _plotRect.left() + (x - _x.low) / (_x.high - _x.low) * _plotRect.width();
}

qreal PlotBlock::_pyIn(double v, const Range& y) const {
  return _plotRect.bottom() - (v - y.low) / (y.high - y.low) * _plotRect.height();
}

qreal PlotBlock::py(double y) const { return _pyIn(y, _y); }

std::optional<QPointF> PlotBlock::_pointOf(const ChartSeries& s, int, std::size_t j, const Range& y) const {
  if (j >= s.ys.size() || !s.ys[j]) return std::nullopt;
  const ChartSpec& spec = _chart->spec();
  double v = *s.ys[j];
  if (_right.on && s.onRight && _kind != Kind::scatter) v = _right.toLeft(v);
  double x = spec.byCategory() ? double(j) : (j < s.xs.size() ? s.xs[j] : 0);
  return QPointF(px(x), _pyIn(v, y));
}

std::vector<std::pair<QRectF, int>> PlotBlock::barsOf(int row) const {
  std::vector<std::pair<QRectF, int>> out;
  const ChartSpec& s = _chart->spec();
  const auto rods = rodsOf(s, row, _visible, _right);
  const int n = int(rods.size());
  const qreal gap = 2;
  const qreal span = n * _rodW + (n - 1) * gap;
  if (_kind == Kind::hbar) {
    const qreal slot = _plotRect.height() / std::max(s.count(), 1);
    const qreal top0 = _plotRect.top() + slot * (row + 0.5) - span / 2;
    for (int k = 0; k < n; ++k)
      for (const Segment& seg : rods[std::size_t(k)]) {
        const qreal y0 = top0 + k * (_rodW + gap);
        out.emplace_back(QRectF(QPointF(px(seg.from), y0), QPointF(px(seg.to), y0 + _rodW)).normalized(), seg.series);
      }
    return out;
  }
  const qreal cx = px(row);
  const qreal left0 = cx - span / 2;
  for (int k = 0; k < n; ++k)
    for (const Segment& seg : rods[std::size_t(k)]) {
      const qreal x0 = left0 + k * (_rodW + gap);
      out.emplace_back(QRectF(QPointF(x0, py(seg.to)), QPointF(x0 + _rodW, py(seg.from))).normalized(), seg.series);
    }
  return out;
}

std::optional<int> PlotBlock::groupAt(QPointF at) const {
  const int n = _chart->spec().count();
  for (int row = 0; row < n; ++row)
    for (const auto& [rect, series] : barsOf(row))
      if (nearBar(rect, at)) return row;
  return std::nullopt;
}

ChartTip PlotBlock::lineTip(double x, double anchor) const {
  const ChartSpec& s = _chart->spec();
  ChartTip tip;
  tip.title = s.xText(x);
  tip.anchor = anchor;
  for (int i : _visible) {
    const ChartSeries& series = s.series[std::size_t(i)];
    MaybeNum v;
    if (s.byCategory()) {
      const double r = std::round(x);
      if (r >= 0 && r < double(series.ys.size())) v = series.ys[std::size_t(r)];
    } else {
      for (std::size_t j = 0; j < series.xs.size(); ++j)
        if (series.xs[j] == x) {
          v = j < series.ys.size() ? series.ys[j] : std::nullopt;
          break;
        }
    }
    if (!v) continue;
    tip.rows.push_back({i, s.series.size() > 1 ? std::optional<QString>(series.name) : std::nullopt,
                        formatChartValue(false, s.format, s.unit, *v)});
  }
  return tip;
}

ChartTip PlotBlock::tipFor(int row, double anchor) const {
  const ChartSpec& s = _chart->spec();
  ChartTip tip;
  tip.title = s.xText(row);
  tip.anchor = anchor;
  for (int i : _visible) {
    const ChartSeries& series = s.series[std::size_t(i)];
    if (row < 0 || std::size_t(row) >= series.ys.size() || !series.ys[std::size_t(row)]) continue;
    tip.rows.push_back({i, s.series.size() > 1 ? std::optional<QString>(series.name) : std::nullopt,
                        formatChartValue(false, s.format, s.unit, *series.ys[std::size_t(row)])});
  }
  return tip;
}

bool PlotBlock::touch(QPointF at, double anchor) {
  const ChartSpec& s = _chart->spec();
  auto& st = _chart->state();
  if (_kind == Kind::line) {
    std::vector<QPointF> pts;
    std::vector<double> xs;
    for (int si : _visible) {
      const ChartSeries& series = s.series[std::size_t(si)];
      for (std::size_t j = 0; j < series.ys.size(); ++j)
        if (auto pt = _pointOf(series, si, j, _y)) {
          pts.push_back(*pt);
          xs.push_back(s.byCategory() ? double(j) : series.xs[j]);
        }
    }
    const auto near = nearestByX(pts, at.x());
    if (!near) return false;
    const double x = xs[*near];
    if (st.touchX != x) {
      st.touchX = x;
      st.tip = lineTip(x, anchor);
      _chart->markDirty(false);
    }
    return true;
  }
  if (_kind == Kind::scatter) {
    std::vector<QPointF> pts;
    for (const Drawn& d : _scatter) pts.push_back(d.at);
    const auto near = nearestPoint(pts, at);
    if (!near) return false;
    if (st.picked != int(*near)) {
      const Drawn& d = _scatter[*near];
      const ChartSeries& series = s.series[std::size_t(d.series)];
      st.picked = int(*near);
      ChartTip tip;
      tip.title = series.name;
      tip.anchor = anchor;
      const double x = s.byCategory() ? double(d.index) : series.xs[d.index];
      tip.rows.push_back({d.series, s.xLabel.value_or(QStringLiteral("x")), s.xText(x)});
      tip.rows.push_back({d.series, s.yLabel.value_or(QStringLiteral("y")), s.fmt(*series.ys[d.index])});
      st.tip = tip;
      _chart->markDirty(false);
    }
    return true;
  }
  const auto group = groupAt(at);
  if (!group) return false;
  if (st.picked != *group) {
    st.picked = *group;
    st.tip = tipFor(*group, anchor);
    _chart->markDirty(false);
  }
  return true;
}

std::optional<feed::Hit> PlotBlock::hitTest(QPointF point) const {
  if (!QRectF(0, 0, _width, _height).contains(point)) return std::nullopt;
  auto self = const_cast<PlotBlock*>(this);
  const double anchor = _width > 0 ? point.x() / _width * 2 - 1 : 0;
  const bool hit = self->touch(point, anchor);
  const auto& st = _chart->state();
  feed::Hit h;
  h.cursor = Qt::ArrowCursor;
  h.rect = _plotRect;
  if (!hit && _kind == Kind::hbar && point.x() < _plotRect.left() && point.y() >= _plotRect.top() &&
      point.y() < _plotRect.bottom()) {
    // A category's label, maybe cut: its whole text as the tooltip.
    const int n = std::max(_chart->spec().count(), 1);
    const qreal slot = _plotRect.height() / n;
    const int row = std::clamp(int((point.y() - _plotRect.top()) / slot), 0, n - 1);
    h.key = QStringLiteral("chart-label-%1").arg(row);
    h.rect = QRectF(0, _plotRect.top() + row * slot, _plotRect.left(), slot);
    h.tooltip = _chart->spec().categories.value(row);
    std::weak_ptr<const Block> weak = weak_from_this();
    h.press = [weak, chart = _chart](QPoint, QRect) {
      if (weak.lock()) chart->clearTip();
    };
    return h;
  }
  if (hit) {
    // The key names the touched element, so the feed repaints as it changes.
    h.key = QStringLiteral("chart-plot-%1")
                .arg(st.touchX ? QString::number(*st.touchX, 'g', 17) : QString::number(st.picked.value_or(-1)));
  } else {
    h.key = QStringLiteral("chart-plot");
  }
  std::weak_ptr<const Block> weak = weak_from_this();
  RichChart* chart = _chart;
  h.press = [weak, self, chart, point, anchor](QPoint, QRect) {
    if (!weak.lock()) return;
    if (!self->touch(point, anchor)) chart->clearTip();
  };
  return h;
}

void PlotBlock::_paintAxes(QPainter& p, const feed::PaintEnv& env, const Range& y) const {
  const AppTokens& t = tokensOf(env);
  const ChartSpec& s = _chart->spec();
  const TextStyle& cap = rich::shownCaption();
  const qreal lh = _m.lineHeight;
  QPen dash(t.divider, 1);
  dash.setDashPattern({3, 4});
  if (_kind == Kind::hbar) {
    Range values{y.low, y.high, _hplan.interval};
    for (double v : gridValues(values)) {
      const qreal x = px(v);
      p.setPen(dash);
      p.drawLine(QPointF(x, _plotRect.top()), QPointF(x, _plotRect.bottom()));
      const QString text = s.fmt(v, true);
      drawLine(p, QRectF(x - _hplan.tickWidth / 2, _plotRect.bottom() + 6, _hplan.tickWidth, lh), text, cap, t.text3,
               Qt::AlignHCenter);
    }
    const qreal slot = _plotRect.height() / std::max(s.count(), 1);
    // A label too wide for the column wraps to a second line where the row has room; the
    // rest is cut, and the whole label is the row's tooltip and in the values table.
    const int lines = std::clamp(int(slot / lh), 1, _hplan.labelLines);
    for (int i = 0; i < s.count(); ++i) {
      // Right-aligned in a box of the column less 12, 6 px from the plot.
      const qreal w = std::max<qreal>(_hplan.labelColumn - 12, 0);
      const QString label = s.categories.value(i);
      const QStringList wrapped = lines > 1 ? wrapLines(cutText(label, 36), cap, w, lines) : QStringList{cutText(label, 18)};
      const qreal top = _plotRect.top() + slot * i + slot / 2 - lh * wrapped.size() / 2;
      for (int k = 0; k < wrapped.size(); ++k)
        drawLine(p, QRectF(6, top + k * lh, w, lh), wrapped[k], cap, t.text3, Qt::AlignRight);
    }
    return;
  }
  for (double v : gridValues(y)) {
    const qreal yy = _pyIn(v, y);
    if (yy < _plotRect.top() - 0.5 || yy > _plotRect.bottom() + 0.5) continue;
    p.setPen(dash);
    p.drawLine(QPointF(_plotRect.left(), yy), QPointF(_plotRect.right(), yy));
    drawLine(p, QRectF(0, yy - lh / 2, _yWidth - 6, lh), s.fmt(v, true), cap, t.text3, Qt::AlignRight);
    if (_right.on)
      drawLine(p, QRectF(_plotRect.right() + 6, yy - lh / 2, _right.width - 6, lh), rightLabel(s, _right, v), cap,
               t.text3, Qt::AlignLeft);
  }
  if (s.byCategory()) {
    for (int i = 0; i < s.count(); i += std::max(_plan.every, 1)) {
      const qreal cx = px(i);
      const QString label = cutText(s.categories.value(i), 28);
      const QRectF box(cx - _plan.labelWidth / 2, _plotRect.bottom() + 6, std::max<qreal>(_plan.labelWidth, 8),
                       lh * _plan.lines);
      if (_plan.lines > 1) {
        const QStringList lines = wrapLines(label, cap, box.width(), _plan.lines);
        for (int k = 0; k < lines.size(); ++k)
          drawLine(p, QRectF(box.left(), box.top() + k * lh, box.width(), lh), lines[k], cap, t.text3, Qt::AlignHCenter);
      } else {
        drawLine(p, box, label, cap, t.text3, Qt::AlignHCenter);
      }
    }
  } else {
    const double span = _x.high - _x.low;
    QFontMetricsF fm(cap.font());
    for (double v : gridValues(_x)) {
      const QString text = s.xTextFor(v, span);
      const qreal w = fm.horizontalAdvance(text) + 2;
      qreal left = px(v) - w / 2;
      left = std::clamp(left, _plotRect.left() - _yWidth + 6, _plotRect.right() + _right.width - 6 - w);
      drawLine(p, QRectF(left, _plotRect.bottom() + 6, w, lh), text, cap, t.text3, Qt::AlignHCenter);
    }
  }
}

void PlotBlock::_paintLine(QPainter& p, const feed::PaintEnv& env, const Range& y) const {
  const AppTokens& t = tokensOf(env);
  const ChartSpec& s = _chart->spec();
  const bool area = s.type == u"area";
  for (int si : _visible) {
    const ChartSeries& series = s.series[std::size_t(si)];
    const QColor c = paletteColor(t, si);
    std::vector<std::optional<QPointF>> pts;
    for (std::size_t j = 0; j < series.ys.size(); ++j) pts.push_back(_pointOf(series, si, j, y));
    for (const auto& run : lineRuns(pts)) {
      const QPainterPath path = curveThrough(run, curved(si));
      if (area && run.size() > 1) {
        QPainterPath fill = path;
        fill.lineTo(run.back().x(), _plotRect.bottom());
        fill.lineTo(run.front().x(), _plotRect.bottom());
        fill.closeSubpath();
        QLinearGradient g(0, _plotRect.top(), 0, _plotRect.bottom());
        g.setColorAt(0, withAlpha(c, 0.28));
        g.setColorAt(1, withAlpha(c, 0.02));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(fill);
      }
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(path);
    }
    if (dots(si))
      for (const auto& pt : pts)
        if (pt) ring(p, *pt, 3, c, t.card, 1.5);
  }
}

void PlotBlock::_paintHighlight(QPainter& p, const feed::PaintEnv& env) const {
  const auto& st = _chart->state();
  if (_kind != Kind::line || !st.touchX) return;
  const AppTokens& t = tokensOf(env);
  const ChartSpec& s = _chart->spec();
  for (int si : _visible) {
    const ChartSeries& series = s.series[std::size_t(si)];
    for (std::size_t j = 0; j < series.ys.size(); ++j) {
      const double x = s.byCategory() ? double(j) : series.xs[j];
      if (x != *st.touchX) continue;
      if (auto pt = _pointOf(series, si, j, _y)) {
        // A one-pixel column filled as a rectangle: a stroked line is cut into a
        // span per row, which the raster engine hands to its thread pool.
        const QPointF foot = onDevicePixels(p, QPointF(pt->x() - 0.5, pt->y()));
        p.fillRect(QRectF(foot.x(), foot.y(), 1, std::max<qreal>(0, std::round(_plotRect.bottom() - foot.y()))),
                   t.border);
        ring(p, *pt, 5, paletteColor(t, si), t.card, 2);
      }
      break;
    }
  }
}

void PlotBlock::_paintScatter(QPainter& p, const feed::PaintEnv& env, const Range&) const {
  const AppTokens& t = tokensOf(env);
  const auto& st = _chart->state();
  for (std::size_t k = 0; k < _scatter.size(); ++k) {
    const Drawn& d = _scatter[k];
    const QColor c = paletteColor(t, d.series);
    const bool picked = st.picked && std::size_t(*st.picked) == k;
    ring(p, d.at, pointRadius(k), withAlpha(c, 0.78), picked ? t.text : c, 1.5);
  }
}

void PlotBlock::_paintBars(QPainter& p, const feed::PaintEnv& env, const Range&) const {
  const AppTokens& t = tokensOf(env);
  const ChartSpec& s = _chart->spec();
  const auto& st = _chart->state();
  const qreal radius = _kind == Kind::hbar ? 4 : rodRadius(_rodW);
  for (int row = 0; row < s.count(); ++row) {
    const qreal dim = st.picked && *st.picked != row ? 0.45 : 1;
    const auto bars = barsOf(row);
    for (std::size_t k = 0; k < bars.size(); ++k) {
      const auto& [rect, series] = bars[k];
      if (series < 0 || rect.isEmpty()) continue;
      const QColor c = withAlpha(paletteColor(t, series), dim);
      const ChartSeries& ser = s.series[std::size_t(series)];
      const MaybeNum v = std::size_t(row) < ser.ys.size() ? ser.ys[std::size_t(row)] : std::nullopt;
      const bool negative = v && *v < 0;
      QPainterPath path;
      const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
      const bool roundEnd = !s.stacked || k + 1 == bars.size();
      if (_kind == Kind::hbar) {
        // The far end is the right side (left for a negative value).
        path.addRoundedRect(rect, roundEnd ? r : 0, roundEnd ? r : 0);
        QPainterPath square;
        square.addRect(negative ? QRectF(rect.center().x(), rect.top(), rect.width() / 2, rect.height())
                                : QRectF(rect.left(), rect.top(), rect.width() / 2, rect.height()));
        path = path.united(square);
      } else {
        path.addRoundedRect(rect, roundEnd ? r : 0, roundEnd ? r : 0);
        QPainterPath square;
        square.addRect(negative ? QRectF(rect.left(), rect.top(), rect.width(), rect.height() / 2)
                                : QRectF(rect.left(), rect.center().y(), rect.width(), rect.height() / 2));
        path = path.united(square);
      }
      p.setBrush(c);
      p.setPen(s.stacked ? QPen(t.card, 1) : Qt::NoPen);
      p.drawPath(path);
    }
  }
  // The lines of a combo chart over the bars.
  for (int si : _visible) {
    const ChartSeries& series = s.series[std::size_t(si)];
    if (!series.asLine || _kind == Kind::hbar) continue;
    const QColor c = paletteColor(t, si);
    std::vector<std::optional<QPointF>> pts;
    for (std::size_t j = 0; j < series.ys.size(); ++j) pts.push_back(_pointOf(series, si, j, _y));
    for (const auto& run : lineRuns(pts)) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(curveThrough(run, series.ys.size() > 2));
    }
    if (series.ys.size() <= 24)
      for (const auto& pt : pts)
        if (pt) ring(p, *pt, 3.5, c, t.card, 2);
  }
}

QString PlotBlock::_layerKey(const feed::PaintEnv& env, qreal dpr) const {
  const auto& st = _chart->state();
  QString key = QStringLiteral("%1|%2x%3|%4|%5 %6 %7|%8|%9|")
                    .arg(int(_kind))
                    .arg(_width)
                    .arg(_height)
                    .arg(dpr)
                    .arg(_y.low, 0, 'g', 17)
                    .arg(_y.high, 0, 'g', 17)
                    .arg(_y.step, 0, 'g', 17)
                    .arg(quintptr(env.tokens))
                    .arg(_kind == Kind::line ? -2 : st.picked.value_or(-1));
  for (int i : _visible) key += QString::number(i) + u',';
  return key + QString::number(quintptr(&_chart->spec()));
}

void PlotBlock::_paintLayer(QPainter& p, const feed::PaintEnv& env, const Range& y) const {
  _paintAxes(p, env, y);
  p.save();
  p.setClipRect(_plotRect.adjusted(-8, -8, 8, 8));
  if (_kind == Kind::line) _paintLine(p, env, y);
  if (_kind == Kind::scatter) _paintScatter(p, env, y);
  if (_kind == Kind::bar || _kind == Kind::hbar) _paintBars(p, env, y);
  p.restore();
}

void PlotBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  auto& st = _chart->state();
  Range y = _y;
  bool tween = false;
  const qint64 ms = _chart->animMs(env);
  if (st.fromRange && ms > 0) {
    const double k = std::clamp(double(_chart->now() - st.rangeAt) / double(ms), 0.0, 1.0);
    if (k < 1) {
      y.low = st.fromRange->low + (_y.low - st.fromRange->low) * k;
      y.high = st.fromRange->high + (_y.high - st.fromRange->high) * k;
      tween = true;
      _chart->keepAnimating();
    }
  }
  p.save();
  p.translate(at);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
  if (tween) {
    _paintLayer(p, env, y);
  } else {
    // The layer changes only with the data, the range, the size or the theme;
    // a moving pointer draws it from the cache.
    const QString key = _layerKey(env, dpr);
    if (st.plotKey != key || st.plotImage.isNull()) {
      QImage image((QSizeF(_width, _height) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(dpr);
      image.fill(Qt::transparent);
      QPainter ip(&image);
      ip.setRenderHint(QPainter::Antialiasing);
      _paintLayer(ip, env, y);
      ip.end();
      st.plotImage = std::move(image);
      st.plotKey = key;
    }
    p.drawImage(onDevicePixels(p, QPointF(0, 0)), st.plotImage);
  }
  _paintHighlight(p, env);
  _paintTip(p, env);
  p.restore();
}

void PlotBlock::_paintTip(QPainter& p, const feed::PaintEnv& env) const {
  if (const auto& tip = _chart->state().tip) paintChartTip(p, env, *tip, _width);
}

QRectF chartTipBox(const ChartTip& tip, QSizeF size, qreal width) {
  const double anchor = std::clamp(tip.anchor, -1.0, 1.0);
  QRectF box(QPointF((width - size.width()) * (anchor + 1) / 2, 0), size);
  if (!tip.avoid || !box.intersects(*tip.avoid)) return box;
  constexpr qreal kGap = 8;
  const QRectF& a = *tip.avoid;
  const bool rightFits = a.right() + kGap + size.width() <= width, leftFits = a.left() - kGap - size.width() >= 0;
  const bool preferRight = a.center().x() < width / 2;
  if (rightFits && (preferRight || !leftFits)) box.moveLeft(a.right() + kGap);
  else if (leftFits) box.moveRight(a.left() - kGap);
  return box;
}

QSizeF chartTipSize(const ChartTip& tip, qreal width) {
  const TextStyle& cap = rich::shownCaption();
  const TextStyle value = tnumOf(rich::shownLabel());
  QFontMetricsF capM(cap.font()), valM(value.font());
  qreal w = capM.horizontalAdvance(tip.title);
  for (const auto& row : tip.rows)
    w = std::max(w, 14 + (row.label ? capM.horizontalAdvance(*row.label + QStringLiteral("  ")) : 0) +
                        valM.horizontalAdvance(row.value));
  // A little slack: elision rounds down. Larger text gets a wider card, within the chart.
  const qreal most = std::max<qreal>(220, std::min<qreal>(220 * AppTextScale::instance().effective(), width));
  w = std::min<qreal>(w + 24, most);
  const qreal h = 7 + lineHeightOf(cap) + qreal(tip.rows.size()) * (3 + lineHeightOf(value)) + 8;
  return {w, h};
}

void paintChartTip(QPainter& p, const feed::PaintEnv& env, const ChartTip& tip, qreal width) {
  // The tip card over the plot's top edge, not clipped.
  {
    const AppTokens& t = tokensOf(env);
    const TextStyle& cap = rich::shownCaption();
    const TextStyle value = tnumOf(rich::shownLabel());
    QFontMetricsF capM(cap.font()), valM(value.font());
    const QSizeF size = chartTipSize(tip, width);
    const qreal w = size.width();
    const qreal lh = lineHeightOf(cap), vh = lineHeightOf(value);
    const QRectF box = chartTipBox(tip, size, width);
    p.setPen(Qt::NoPen);
    for (const BoxShadow& sh : t.shadowLg) {
      p.setBrush(sh.color);
      p.drawRoundedRect(box.translated(sh.offset).adjusted(-sh.spreadRadius, -sh.spreadRadius, sh.spreadRadius,
                                                           sh.spreadRadius),
                        10, 10);
    }
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(box, 10, 10);
    drawLine(p, QRectF(box.left() + 10, box.top() + 7, w - 20, lh), tip.title, cap, t.text3);
    qreal ry = box.top() + 7 + lh;
    for (const auto& row : tip.rows) {
      ry += 3;
      ring(p, QPointF(box.left() + 14, ry + vh / 2), 4, row.color.isValid() ? row.color : paletteColor(t, row.colorIndex), QColor(), 0);
      const qreal valueW = std::min(valM.horizontalAdvance(row.value) + 1, w - 34);
      qreal x = box.left() + 24;
      if (row.label) {
        const qreal labelW = std::max<qreal>(box.right() - 10 - valueW - x, 0);
        drawLine(p, QRectF(x, ry, labelW, vh), *row.label + QStringLiteral("  "), cap, t.text2);
        x += std::min(labelW, capM.horizontalAdvance(*row.label + QStringLiteral("  ")));
      }
      drawLine(p, QRectF(x, ry, valueW, vh), row.value, value, t.text);
      ry += vh;
    }
  }
}

// ---- RoundBlock -------------------------------------------------------------------------

RoundBlock::RoundBlock(RichChart* chart) : _chart(chart) {}

std::vector<int> RoundBlock::shownSlices() const {
  std::vector<int> out;
  const auto& ys = _chart->spec().series[0].ys;
  for (int i = 0; i < int(ys.size()); ++i)
    if (!_chart->state().hidden.count(i)) out.push_back(i);
  return out;
}

bool RoundBlock::percentValues() const {
  const ChartSpec& s = _chart->spec();
  if (s.unit == QStringLiteral("%") || s.format == u"percent") return true;
  double sum = 0;
  for (const MaybeNum& v : s.series[0].ys) sum += v.value_or(0);
  return std::fabs(sum - 100) < 0.6;
}

double RoundBlock::shownTotal() const {
  double sum = 0;
  for (int i : shownSlices()) sum += _chart->spec().series[0].ys[std::size_t(i)].value_or(0);
  return sum;
}

QString RoundBlock::shareText(int i) const {
  const ChartSpec& s = _chart->spec();
  const double v = s.series[0].ys[std::size_t(i)].value_or(0);
  const double total = shownTotal();
  if (!_chart->state().hidden.count(i) && total > 0) return charts::shareText(v / total * 100);
  return s.fmt(v, true);
}

std::pair<QString, QString> RoundBlock::centreTexts() const {
  const ChartSpec& s = _chart->spec();
  const auto& st = _chart->state();
  const auto shown = shownSlices();
  auto name = [&](int i) { return cutText(s.categories.value(i), 18); };
  if (st.picked && std::find(shown.begin(), shown.end(), *st.picked) != shown.end())
    return {s.fmt(s.series[0].ys[std::size_t(*st.picked)].value_or(0)), name(*st.picked)};
  const double total = shownTotal();
  if (percentValues() && !shown.empty()) {
    int best = shown.front();
    for (int i : shown)
      if (s.series[0].ys[std::size_t(i)].value_or(0) > s.series[0].ys[std::size_t(best)].value_or(0)) best = i;
    const double share = total > 0 ? s.series[0].ys[std::size_t(best)].value_or(0) / total * 100 : 0;
    return {charts::shareText(share), name(best)};
  }
  return {s.fmt(total, true), QStringLiteral("всего")};
}

std::vector<Section> RoundBlock::sectionsNow() const {
  std::vector<double> values;
  for (const MaybeNum& v : _chart->spec().series[0].ys) values.push_back(v.value_or(0));
  const auto shown = shownSlices();
  std::optional<int> picked = _chart->state().picked;
  if (picked && std::find(shown.begin(), shown.end(), *picked) == shown.end()) picked.reset();
  return sections(values, shown, picked, _side, _hole);
}

namespace {

// Every slice's section: the shown ones as given, a hidden one with no sweep
// where it would start, so that it grows from its place and shrinks into it.
std::vector<Section> allSlices(const std::vector<Section>& shown, int m, qreal inner, qreal outer) {
  std::vector<Section> out(std::size_t(std::max(m, 0)));
  for (int i = 0; i < m; ++i) {
    out[std::size_t(i)].slice = i;
    out[std::size_t(i)].inner = inner;
    out[std::size_t(i)].outer = outer;
  }
  for (const Section& sec : shown)
    if (sec.slice >= 0 && sec.slice < m) out[std::size_t(sec.slice)] = sec;
  double at = 360;
  for (int i = m - 1; i >= 0; --i) {
    const bool drawn = std::any_of(shown.begin(), shown.end(), [i](const Section& sec) { return sec.slice == i; });
    if (drawn) at = out[std::size_t(i)].startDeg;
    else out[std::size_t(i)].startDeg = at;
  }
  return out;
}

bool sameSections(const std::vector<Section>& a, const std::vector<Section>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i].startDeg - b[i].startDeg) > 1e-9 || std::abs(a[i].sweepDeg - b[i].sweepDeg) > 1e-9 ||
        std::abs(a[i].inner - b[i].inner) > 1e-9 || std::abs(a[i].outer - b[i].outer) > 1e-9)
      return false;
  return true;
}

std::vector<Section> between(const std::vector<Section>& from, const std::vector<Section>& to, double k) {
  if (from.size() != to.size() || k >= 1) return to;
  std::vector<Section> out = to;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].startDeg = from[i].startDeg + (to[i].startDeg - from[i].startDeg) * k;
    out[i].sweepDeg = from[i].sweepDeg + (to[i].sweepDeg - from[i].sweepDeg) * k;
    out[i].inner = from[i].inner + (to[i].inner - from[i].inner) * k;
    out[i].outer = from[i].outer + (to[i].outer - from[i].outer) * k;
  }
  return out;
}

}  // namespace

std::vector<Section> RoundBlock::sectionsDrawn(qint64 ms) const {
  auto& st = _chart->state();
  const int m = int(_chart->spec().series[0].ys.size());
  const std::vector<Section> target = allSlices(sectionsNow(), m, _hole, _side / 2 - 6);
  const qint64 now = _chart->now();
  const auto progress = [&] { return ms > 0 ? std::clamp(double(now - st.roundAt) / double(ms), 0.0, 1.0) : 1.0; };
  if (st.roundAt < 0 || ms <= 0) {
    st.roundFrom = st.roundTo = target;
    st.roundAt = now - std::max<qint64>(ms, 0);
  } else if (!sameSections(target, st.roundTo)) {
    // From wherever the drawing is now, also in the middle of another ease.
    st.roundFrom = between(st.roundFrom, st.roundTo, progress());
    st.roundTo = target;
    st.roundAt = now;
  }
  std::vector<Section> out;
  for (const Section& sec : between(st.roundFrom, st.roundTo, progress()))
    if (sec.sweepDeg > 0.01) out.push_back(sec);
  return out;
}

QSizeF RoundBlock::layout(qreal width) {
  const ChartSpec& s = _chart->spec();
  _side = _chart->narrow() ? 200 : 220;
  _hole = s.type == u"donut" ? 0.27 * _side : 0;
  const int m = int(s.series[0].ys.size());
  const qreal rowH = lineHeightOf(rich::shownCaption()) + 8;
  const qreal legendH = m * rowH;
  _rows.clear();
  _sideBySide = width >= 480;
  qreal h = 0;
  if (_sideBySide) {
    const qreal lw = std::min<qreal>(320, width - _side - 28);
    h = std::max(_side, legendH);
    _centre = QPointF(_side / 2, h / 2);
    _legendRect = QRectF(_side + 28, (h - legendH) / 2, lw, legendH);
  } else {
    _centre = QPointF(width / 2, _side / 2);
    _legendRect = QRectF(0, _side + 12, width, legendH);
    h = _side + 12 + legendH;
  }
  for (int i = 0; i < m; ++i) _rows.push_back(QRectF(_legendRect.left(), _legendRect.top() + i * rowH, _legendRect.width(), rowH));
  return QSizeF(width, h);
}

bool RoundBlock::touch(QPointF at) {
  const auto slice = sectionAt(sectionsNow(), _centre, at);
  if (!slice) return false;
  auto& st = _chart->state();
  if (st.picked != *slice) {
    st.picked = *slice;
    _chart->markDirty(false);
  }
  return true;
}

std::optional<feed::Hit> RoundBlock::hitTest(QPointF point) const {
  for (int i = 0; i < int(_rows.size()); ++i) {
    if (!_rows[std::size_t(i)].contains(point)) continue;
    feed::Hit h;
    h.key = QStringLiteral("slice-%1").arg(i);
    h.rect = _rows[std::size_t(i)];
    h.tooltip = _chart->spec().categories.value(i);
    std::weak_ptr<const Block> weak = weak_from_this();
    RichChart* chart = _chart;
    h.press = [weak, chart, i](QPoint, QRect) {
      if (weak.lock()) chart->toggleSlice(i);
    };
    return h;
  }
  const QRectF square(_centre - QPointF(_side / 2, _side / 2), QSizeF(_side, _side));
  if (!square.contains(point)) return std::nullopt;
  auto self = const_cast<RoundBlock*>(this);
  const bool hit = self->touch(point);
  feed::Hit h;
  h.key = hit ? QStringLiteral("chart-slice-%1").arg(_chart->state().picked.value_or(-1)) : QStringLiteral("chart-round");
  h.rect = square;
  h.cursor = Qt::ArrowCursor;
  std::weak_ptr<const Block> weak = weak_from_this();
  RichChart* chart = _chart;
  h.press = [weak, self, chart, point](QPoint, QRect) {
    if (!weak.lock()) return;
    if (!self->touch(point)) chart->clearTip();
  };
  return h;
}

void RoundBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = tokensOf(env);
  const ChartSpec& s = _chart->spec();
  p.save();
  p.translate(at);
  p.setRenderHint(QPainter::Antialiasing);
  const qint64 ms = _chart->animMs(env);
  for (const Section& sec : sectionsDrawn(ms)) {
    p.setPen(QPen(t.card, 1));
    p.setBrush(paletteColor(t, sec.slice));
    p.drawPath(sectionPath(sec, _centre));
  }
  if (ms > 0 && _chart->now() - _chart->state().roundAt < ms) _chart->keepAnimating();
  if (s.type == u"donut") {
    const auto [figure, caption] = centreTexts();
    const qreal box = 1.6 * _hole;
    const TextStyle value = tnumOf(rich::shownLabel());
    const qreal vh = lineHeightOf(value), ch = lineHeightOf(rich::shownCaption());
    const qreal top = _centre.y() - (vh + ch) / 2;
    drawLine(p, QRectF(_centre.x() - box / 2, top, box, vh), figure, value, t.text, Qt::AlignHCenter);
    drawLine(p, QRectF(_centre.x() - box / 2, top + vh, box, ch), caption, rich::shownCaption(), t.text3, Qt::AlignHCenter);
  }
  const TextStyle& cap = rich::shownCaption();
  const TextStyle capT = tnumOf(cap);
  for (int i = 0; i < int(_rows.size()); ++i) {
    const QRectF r = _rows[std::size_t(i)].adjusted(2, 4, -2, -4);
    const bool hidden = _chart->state().hidden.count(i) > 0;
    const QColor c = paletteColor(t, i);
    ring(p, QPointF(r.left() + 5, r.center().y()), 4.25, hidden ? QColor() : c, hidden ? t.text4 : c, 1.5);
    qreal right = r.right();
    const QRectF share(right - 44, r.top(), 44, r.height());
    drawLine(p, share, shareText(i), capT, hidden ? t.text4 : t.text, Qt::AlignRight);
    right -= 44;
    if (!hidden && s.format != u"percent") {
      const QString v = s.fmt(s.series[0].ys[std::size_t(i)].value_or(0), true);
      const qreal w = QFontMetricsF(capT.font()).horizontalAdvance(v) + 1;
      right -= 10;
      drawLine(p, QRectF(right - w, r.top(), w, r.height()), v, capT, t.text3, Qt::AlignRight);
      right -= w;
    }
    const qreal x = r.left() + 10 + 8;
    drawLine(p, QRectF(x, r.top(), std::max<qreal>(right - 8 - x, 0), r.height()), s.categories.value(i), cap,
             hidden ? t.text4 : t.text2, Qt::AlignLeft, hidden);
  }
  p.restore();
}

// ---- ChartTableBlock --------------------------------------------------------------------

ChartTableBlock::ChartTableBlock(const ChartSpec& spec, bool narrow)
    : _baseFirst(narrow ? 112 : 150), _baseOther(narrow ? 104 : 128), _first(_baseFirst), _other(_baseOther),
      _height(narrow ? 220 : 280) {
  std::tie(_head, _rows) = spec.table();
  _rowH = std::max(lineHeightOf(AppText::desktop().label), 17.0) + 14;
}

QSizeF ChartTableBlock::layout(qreal) {
  // Columns grow with the text scale; the first one takes its longest label, up to twice its width.
  const TextStyle label = rich::shownLabel();
  const qreal k = std::max<qreal>(1, label.size / rich::richLabel().size);
  const TextStyle firstStyle = AppText::weight(label, 500);
  qreal widest = _head.isEmpty() ? 0 : textWidth(_head[0], rich::shownCaption());
  for (const QStringList& r : _rows)
    if (!r.isEmpty()) widest = std::max(widest, textWidth(r[0], firstStyle));
  _first = std::clamp(std::ceil(widest) + 12, _baseFirst * k, 2 * _baseFirst * k);
  _other = _baseOther * k;
  _rowH = std::max(lineHeightOf(label), 17 * k) + 14;
  return QSizeF(_first + _other * std::max<qsizetype>(_head.size() - 1, 0) + 4, _height);
}

bool ChartTableBlock::scrollBy(qreal dy) {
  const qreal most = std::max<qreal>(0, qreal(_rows.size()) * _rowH - (_height - _rowH));
  const qreal next = std::clamp(_offset - dy, 0.0, most);
  if (next == _offset) return false;
  _offset = next;
  markDirty(false);
  return true;
}

QString ChartTableBlock::plainText() const {
  QStringList lines = {_head.join(u'\t')};
  for (const QStringList& r : _rows) lines << r.join(u'\t');
  return lines.join(u'\n');
}

std::optional<feed::Hit> ChartTableBlock::hitTest(QPointF point) const {
  if (!QRectF(QPointF(0, 0), lastSize()).contains(point)) return std::nullopt;
  feed::Hit h;
  h.key = QStringLiteral("chart-data-table");
  h.rect = QRectF(QPointF(0, 0), lastSize());
  h.cursor = Qt::ArrowCursor;
  auto self = const_cast<ChartTableBlock*>(this);
  std::weak_ptr<const Block> weak = weak_from_this();
  h.scrollY = [weak, self](qreal dy) { return weak.lock() && self->scrollBy(dy); };
  return h;
}

void ChartTableBlock::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = tokensOf(env);
  const auto& d = AppText::desktop();
  const TextStyle headStyle = rich::shownCaption();
  const TextStyle firstStyle = AppText::weight(rich::shownLabel(), 500);
  const TextStyle otherStyle = tnumOf(rich::shownLabel());
  Q_UNUSED(d);
  const qreal width = lastSize().width();
  auto drawRow = [&](const QStringList& cells, qreal y, bool head, bool line) {
    qreal x = at.x();
    for (int c = 0; c < cells.size(); ++c) {
      const qreal w = c == 0 ? _first : _other;
      const TextStyle& st = head ? headStyle : c == 0 ? firstStyle : otherStyle;
      const QColor color = head ? t.text3 : c == 0 ? t.text : t.text2;
      drawLine(p, QRectF(x, y + 7, w - 10, _rowH - 14), cells[c], st, color, c == 0 ? Qt::AlignLeft : Qt::AlignRight);
      x += w;
    }
    if (line) {
      p.setPen(QPen(t.divider, 0.5));
      p.drawLine(QPointF(at.x(), y + _rowH - 0.25), QPointF(at.x() + width, y + _rowH - 0.25));
    }
  };
  p.save();
  const QRectF rowsArea(at.x(), at.y() + _rowH, width, _height - _rowH);
  p.setClipRect(rowsArea);
  const int first = int(_offset / _rowH);
  for (int i = first; i < int(_rows.size()); ++i) {
    const qreal y = rowsArea.top() + i * _rowH - _offset;
    if (y > rowsArea.bottom()) break;
    drawRow(_rows[std::size_t(i)], y, false, i + 1 < int(_rows.size()));
  }
  p.restore();
  drawRow(_head, at.y(), true, true);
}

// ---- Builder ----------------------------------------------------------------------------

feed::BlockPtr buildChartBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > rich::parse_cache::kMaxBody) return nullptr;
  auto spec = rich::cachedBlockParse<ChartSpec>(QStringLiteral("chart"), body, &ChartSpec::parseText);
  if (!spec) return nullptr;
  return std::make_shared<RichChart>(spec, env, 8);
}

}  // namespace charts
