#include "charts/canvas_plots.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "charts/chart_view.h"
#include "core/js_text.h"
#include "reply/rich_elements.h"
#include "reply/ru_numbers.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace charts {

namespace {

const AppTokens& tokensOf(const feed::PaintEnv& env) { return env.tokens ? *env.tokens : AppTokens::light(); }

QColor faded(QColor c, qreal a) {
  c.setAlphaF(float(c.alphaF() * a));
  return c;
}

// Lines of `text` wrapped at `width` (at word ends, else anywhere), at most
// `maxLines`, the last one cut with "…" when text remains.
QStringList laidOut(const QString& text, const TextStyle& style, std::optional<qreal> width, int maxLines) {
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  if (!width) return {text};
  QStringList out;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(*width, 1));
    if (int(out.size()) == std::max(maxLines, 1) - 1) {
      out << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, std::max<qreal>(*width, 0));
      break;
    }
    out << text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return out;
}

QStringList wordsOf(const QString& text) {
  static const QRegularExpression space(QStringLiteral("[") + jsSpaceClass() + QStringLiteral("]+"));
  return withoutLoneSurrogates(text).split(space, Qt::SkipEmptyParts);
}

QString signedCompact(const ChartSpec& s, double v, bool plus) {
  const QString text = formatChartValue(true, s.format, s.unit, v);
  return plus && v > 0 ? u'+' + text : text;
}

void highlightSlot(QPainter& p, const AppTokens& t, qreal left, qreal d, int i, qreal bottom) {
  p.setPen(Qt::NoPen);
  p.setBrush(faded(t.hover, 0.55));
  p.drawRoundedRect(QRectF(left + i * d, 0, d, bottom), 4, 4);
}

double tipAlign(qreal left, qreal right, int i, int n, qreal width) {
  if (n <= 0 || width <= 0) return 0;
  return std::clamp((left + (i + 0.5) / n * (right - left)) / width * 2 - 1, -1.0, 1.0);
}

}  // namespace

// ---- Routines ----

int linesAt(const QString& text, const QFont& font, qreal width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int n = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(width, 1));
    ++n;
  }
  layout.endLayout();
  return n;
}

std::vector<double> Scale::ticks() const {
  const double raw = (hi - lo) / step;
  const double n = std::clamp(std::isfinite(raw) ? std::round(raw) : 1.0, 1.0, 40.0);
  std::vector<double> out;
  for (int i = 0; i <= int(n); ++i) out.push_back(lo + i * step);
  return out;
}

qreal textWidth(const QString& text, const TextStyle& style) {
  return QFontMetricsF(style.font()).horizontalAdvance(text);
}

qreal lineHeight(const TextStyle& style) { return QFontMetricsF(style.font()).height(); }

void paintText(QPainter& p, const QString& text, const TextStyle& style, const QColor& color, QPointF at,
               const TextOptions& o) {
  const QStringList lines = laidOut(text, style, o.maxWidth, o.maxLines);
  qreal w = 0;
  for (const QString& line : lines) w = std::max(w, textWidth(line, style));
  const bool centred = o.align & Qt::AlignHCenter;
  const qreal box = centred && o.maxWidth ? *o.maxWidth : w;
  qreal x = at.x();
  if (o.align & Qt::AlignRight) x -= w;
  else if (centred && !o.maxWidth) x -= w / 2;
  const qreal lh = lineHeight(style);
  qreal y = o.middle ? at.y() - lh * qreal(lines.size()) / 2 : at.y();
  p.setFont(style.font());
  p.setPen(color);
  for (const QString& line : lines) {
    const qreal lw = textWidth(line, style);
    const qreal lx = centred ? x + (box - lw) / 2 : (o.align & Qt::AlignRight) ? x + w - lw : x;
    p.drawText(QRectF(lx, y, lw + 1, lh), int(Qt::AlignLeft | Qt::AlignTop) | Qt::TextSingleLine, line);
    y += lh;
  }
}

std::vector<std::pair<qreal, qreal>> dashRuns(qreal length, qreal dash, qreal gap) {
  std::vector<std::pair<qreal, qreal>> out;
  if (!(length > 0) || !(dash > 0) || dash + gap <= 0) return out;
  for (qreal s = 0; s < length; s += dash + gap) out.emplace_back(s, std::min(s + dash, length));
  return out;
}

void paintDashed(QPainter& p, QPointF a, QPointF b, const QPen& pen, qreal dash, qreal gap) {
  const QLineF line(a, b);
  const qreal length = line.length();
  p.setPen(pen);
  for (const auto& [from, to] : dashRuns(length, dash, gap))
    p.drawLine(line.pointAt(from / length), line.pointAt(to / length));
}

TickLabels tickLabels(const ChartSpec& spec, const Scale& scale) {
  const std::optional<QString> format = spec.format, unit = spec.unit;
  std::set<QString> seen;
  bool distinct = true;
  for (double v : scale.ticks()) distinct = seen.insert(formatChartValue(true, format, unit, v)).second && distinct;
  if (distinct) return [format, unit](double v) { return formatChartValue(true, format, unit, v); };
  const bool percent = spec.format == u"percent";
  return [percent](double v) { return ruNum(v) + (percent ? QStringLiteral("%") : QString()); };
}

qreal yAxisWidth(const Scale& scale, const TickLabels& labels, const TextStyle& style) {
  qreal w = 0;
  for (double v : scale.ticks()) w = std::max(w, textWidth(labels(v), style));
  return w + 12;
}

void paintYAxis(QPainter& p, const Scale& scale, const TickLabels& labels, const TextStyle& style,
                const QColor& grid, const QColor& text, qreal left, qreal right) {
  const QPen pen(grid, 1);
  for (double v : scale.ticks()) {
    const qreal y = scale.y(v);
    paintDashed(p, QPointF(left, y), QPointF(right, y), pen);
    TextOptions o;
    o.align = Qt::AlignRight;
    o.middle = true;
    paintText(p, labels(v), style, text, QPointF(left - 6, y), o);
  }
}

bool wraps(const QString& text, const TextStyle& style, qreal width) {
  const QStringList words = wordsOf(text);
  if (words.size() <= 1) return false;
  for (const QString& w : words)
    if (textWidth(w, style) > width) return false;
  return textWidth(text, style) > width;
}

std::optional<int> slotAt(int count, qreal x, qreal left, qreal right) {
  if (count <= 0 || x < left || x > right || right <= left) return std::nullopt;
  const double k = std::floor((x - left) / (right - left) * count);
  return int(std::clamp(k, 0.0, double(count - 1)));
}

// ---- Geometry ----

CandleGeom CandleGeom::of(const ChartSpec& spec, const TextStyle& axis, bool hasVolume, qreal W, qreal H) {
  CandleGeom g;
  const auto& cs = spec.candles;
  double hi = -INFINITY, lo = INFINITY;
  for (const Candle& c : cs) {
    hi = std::max(hi, c.high);
    lo = std::min(lo, c.low);
  }
  if (cs.empty()) hi = lo = 0;
  const double pad = hi > lo ? (hi - lo) * 0.04 : 0;
  lo = spec.yMin ? *spec.yMin : lo - pad;
  hi = spec.yMax ? *spec.yMax : hi + pad;
  if (!(hi > lo)) hi = lo + 1;
  const Range r = niceRange(lo, hi, H >= 260 ? 5 : 4, !spec.yMin, !spec.yMax);
  g.bottom = H - (lineHeight(axis) + 10);
  g.volTop = hasVolume ? g.bottom - 38 : g.bottom;
  g.volBottom = g.bottom;
  g.scale = Scale::of(r, 4, hasVolume ? g.bottom - 48 : g.bottom);
  g.labels = tickLabels(spec, g.scale);
  g.left = yAxisWidth(g.scale, g.labels, axis);
  g.right = W - 4;
  g.span = cs.size() >= 2 ? cs.back().x - cs.front().x : 1;
  qreal labelWidth = 0;
  for (const Candle& c : cs) labelWidth = std::max(labelWidth, textWidth(spec.xTextFor(c.x, g.span), axis));
  const int n = int(cs.size());
  const qreal slot = (W - 4 - g.left) / std::max(n, 1);
  g.labelStep = 1;
  while (g.labelStep < n && g.labelStep * slot < labelWidth + 12) ++g.labelStep;
  for (const Candle& c : cs)
    if (c.volume) g.maxVolume = std::max(g.maxVolume, *c.volume);
  return g;
}

WfGeom WfGeom::of(const ChartSpec& spec, const TextStyle& axis, qreal W, qreal H, qreal textScale) {
  WfGeom g;
  const auto& bars = spec.waterfall;
  const int n = int(bars.size());
  double lo = 0, hi = 0;
  for (const WfBar& b : bars) {
    if (b.gap) continue;
    lo = std::min({lo, b.from, b.to});
    hi = std::max({hi, b.from, b.to});
  }
  const double pad = (hi - lo) * 0.08;
  double top = spec.yMax ? *spec.yMax : hi > 0 ? hi + pad : hi;
  const double bottomValue = spec.yMin ? *spec.yMin : lo < 0 ? lo - pad : lo;
  if (!(top > bottomValue)) top = bottomValue + 1;
  const Range r = niceRange(bottomValue, top, H >= 260 ? 4 : 3, !spec.yMin, !spec.yMax);
  const Scale probe = Scale::of(r, 14, H);
  g.labels = tickLabels(spec, probe);
  g.left = yAxisWidth(probe, g.labels, axis);
  g.right = W - 4;
  const qreal s = (W - 4 - g.left) / std::max(n, 1);

  auto fits = [&](int k, int m) {
    const qreal c = s * k - 6;
    if (c < 14) return false;
    for (int i = 0; i < n; i += k) {
      const QString& label = bars[std::size_t(i)].label;
      if (linesAt(label, axis.font(), c) > m) return false;
      if (m > 1)
        for (const QString& w : wordsOf(label))
          if (textWidth(w, axis) > c) return false;
    }
    return true;
  };
  if (fits(1, 1)) {
    g.labelStep = 1, g.labelLines = 1;
  } else if (fits(1, 2)) {
    g.labelStep = 1, g.labelLines = 2;
  } else if (s - 6 >= 36 * textScale) {
    g.labelStep = 1;
    g.labelLines = std::any_of(bars.begin(), bars.end(), [&](const WfBar& b) { return wraps(b.label, axis, s - 6); })
                       ? 2 : 1;
  } else {
    g.labelStep = n <= 1 ? 1 : n;
    for (int k = 1; k < n; ++k)
      if (fits(k, 2)) {
        g.labelStep = k;
        break;
      }
    g.labelLines = g.labelStep > 1 ? 2 : 1;
  }
  g.bottom = H - (lineHeight(axis) * g.labelLines + 10);
  g.scale = Scale::of(r, 14, g.bottom);
  g.labelWidth = s * g.labelStep - 6;
  return g;
}

namespace {

TextStyle axisStyle() { return rich::shownCaption(); }

bool anyVolume(const ChartSpec& spec) {
  return std::any_of(spec.candles.begin(), spec.candles.end(), [](const Candle& c) { return c.volume.has_value(); });
}

}  // namespace

// ---- Slots ----

std::optional<int> SlotPlot::selected() const {
  const auto& picked = _chart->state().picked;
  if (picked && *picked >= 0 && *picked < slotCount() && selectable(*picked)) return picked;
  return std::nullopt;
}

void SlotPlot::select(std::optional<int> index) {
  auto& st = _chart->state();
  if (index && (*index < 0 || *index >= slotCount() || !selectable(*index))) index.reset();
  if (st.picked == index) return;
  st.picked = index;
  if (index) st.tip = tip(*index);
  else st.tip.reset();
  _chart->markDirty(false);
}

void SlotPlot::tap(qreal x) {
  const auto [left, right] = slotSpan();
  const auto slot = slotAt(slotCount(), x, left, right);
  select(slot && slot == selected() ? std::nullopt : slot);
}

std::optional<feed::Hit> SlotPlot::hitTest(QPointF point) const {
  if (_chart->snap() || !QRectF(0, 0, _width, _height).contains(point)) return std::nullopt;
  auto self = const_cast<SlotPlot*>(this);
  const int n = slotCount();
  const auto span = slotSpan();
  self->select(slotAt(n, point.x(), span.first, span.second));
  feed::Hit h;
  h.cursor = Qt::ArrowCursor;
  h.rect = QRectF(0, 0, _width, _height);
  h.key = QStringLiteral("chart-plot-%1").arg(selected().value_or(-1));
  std::weak_ptr<const Block> weak = weak_from_this();
  const qreal x0 = point.x();
  h.press = [weak, self, x0](QPoint, QRect) {
    if (weak.lock()) self->tap(x0);
  };
  auto moved = std::make_shared<qreal>(0);
  h.dragX = [weak, self, x0, moved, n](qreal dx) {
    if (!weak.lock()) return;
    *moved += dx;
    const auto [left, right] = self->slotSpan();
    self->select(slotAt(n, x0 + *moved, left, right));
  };
  return h;
}

// ---- Candles ----

CandlePlot::CandlePlot(RichChart* chart, qreal width)
    : SlotPlot(chart, width, heightFor(chart->narrow(), anyVolume(chart->spec()))), _hasVolume(anyVolume(chart->spec())) {}

QSizeF CandlePlot::layout(qreal) {
  _geom = CandleGeom::of(_chart->spec(), axisStyle(), _hasVolume, _width, _height);
  return QSizeF(_width, _height);
}

int CandlePlot::slotCount() const { return int(_chart->spec().candles.size()); }

QColor CandlePlot::riseColor(const AppTokens& t) const { return _chart->spec().redUp ? t.red : t.green; }
QColor CandlePlot::fallColor(const AppTokens& t) const { return _chart->spec().redUp ? t.green : t.red; }

ChartTip CandlePlot::tip(int i) const {
  const ChartSpec& s = _chart->spec();
  const Candle& c = s.candles[std::size_t(i)];
  const AppTokens& t = _chart->tokens();
  const QColor faint = t.text4;
  const QColor closeColor = c.close >= c.open ? riseColor(t) : fallColor(t);
  ChartTip tip;
  tip.title = s.dateText(c.x);
  tip.anchor = tipAlign(_geom.left, _geom.right, i, int(s.candles.size()), _width);
  // The candle's wick and body, as painted, with its slot's width.
  const int n = int(s.candles.size());
  const qreal d = (_geom.right - _geom.left) / std::max(n, 1);
  tip.avoid = QRectF(_geom.left + i * d, _geom.scale.y(c.high), d, _geom.scale.y(c.low) - _geom.scale.y(c.high)).normalized();
  auto row = [&](QColor color, const char* label, QString value) {
    ChartTip::Row r;
    r.color = color;
    r.label = QString::fromUtf8(label);
    r.value = std::move(value);
    tip.rows.push_back(std::move(r));
  };
  row(faint, "Откр.", s.fmt(c.open));
  row(faint, "Макс.", s.fmt(c.high));
  row(faint, "Мин.", s.fmt(c.low));
  row(closeColor, "Закр.", s.fmt(c.close));
  if (c.open != 0) {
    const double change = (c.close - c.open) / c.open * 100;
    row(closeColor, "Изм.", (change > 0 ? QStringLiteral("+") : QString()) + ruNum(change, 2) + u'%');
  }
  if (c.volume) row(faint, "Объём", ruNum(*c.volume));
  return tip;
}

void CandlePlot::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = tokensOf(env);
  const ChartSpec& s = _chart->spec();
  const CandleGeom& g = _geom;
  const int n = int(s.candles.size());
  const qreal d = (g.right - g.left) / std::max(n, 1);
  const TextStyle& axis = axisStyle();
  const QColor rise = riseColor(t), fall = fallColor(t);
  const std::optional<int> sel = selected();
  p.save();
  p.translate(at);
  p.setRenderHint(QPainter::Antialiasing);
  paintYAxis(p, g.scale, g.labels, axis, t.divider, t.text3, g.left, g.right);
  if (sel) highlightSlot(p, t, g.left, d, *sel, g.bottom);
  const qreal w = std::clamp(0.62 * d, 2.0, 14.0);
  const qreal wick = w > 4 ? 1.4 : 1;
  for (int i = 0; i < n; ++i) {
    const Candle& c = s.candles[std::size_t(i)];
    const qreal cx = g.left + (i + 0.5) * d;
    QColor color = c.close >= c.open ? rise : fall;
    const bool other = sel && *sel != i;
    if (other) color = faded(color, 0.5);
    p.setPen(QPen(color, wick));
    p.drawLine(QPointF(cx, g.scale.y(c.high)), QPointF(cx, g.scale.y(c.low)));
    qreal y1 = g.scale.y(c.open), y2 = g.scale.y(c.close);
    if (std::fabs(y1 - y2) < 1.5) {
      const qreal mid = (y1 + y2) / 2;
      y1 = mid - 0.75, y2 = mid + 0.75;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal radius = w > 6 ? 1.5 : 0.5;
    p.drawRoundedRect(QRectF(cx - w / 2, std::min(y1, y2), w, std::fabs(y2 - y1)), radius, radius);
    if (c.volume && g.maxVolume > 0) {
      const qreal h = std::clamp(*c.volume / g.maxVolume * 38, 1.0, 38.0);
      QColor vc = c.close >= c.open ? rise : fall;
      vc = faded(vc, other ? 0.22 : 0.42);
      p.setBrush(vc);
      p.drawRect(QRectF(cx - w / 2, g.volBottom - h, w, h));
    }
  }
  p.setPen(QPen(t.border, 1));
  p.drawLine(QPointF(g.left, g.bottom), QPointF(g.right, g.bottom));
  for (int i = 0; i < n; i += g.labelStep) {
    const QString text = s.xTextFor(s.candles[std::size_t(i)].x, g.span);
    const qreal tw = textWidth(text, axis);
    const qreal cx = g.left + (i + 0.5) * d;
    const qreal x = std::clamp(cx - tw / 2, g.left - 4, std::max(g.left - 4, g.right - tw));
    paintText(p, text, axis, t.text3, QPointF(x, g.bottom + 6));
  }
  if (sel && !_chart->snap() && _chart->state().tip) paintChartTip(p, env, *_chart->state().tip, _width);
  p.restore();
}

// ---- Waterfall ----

WaterfallPlot::WaterfallPlot(RichChart* chart, qreal width) : SlotPlot(chart, width, heightFor(chart->narrow())) {}

QSizeF WaterfallPlot::layout(qreal) {
  _geom = WfGeom::of(_chart->spec(), axisStyle(), _width, _height, AppTextScale::instance().effective());
  return QSizeF(_width, _height);
}

int WaterfallPlot::slotCount() const { return int(_chart->spec().waterfall.size()); }
bool WaterfallPlot::selectable(int i) const { return !_chart->spec().waterfall[std::size_t(i)].gap; }

QString WaterfallPlot::valueText(int i) const {
  const ChartSpec& s = _chart->spec();
  const WfBar& b = s.waterfall[std::size_t(i)];
  if (b.total) return signedCompact(s, b.to, false);
  return signedCompact(s, b.delta.value_or(b.to - b.from), true);
}

bool WaterfallPlot::allValuesFit() const {
  const auto& bars = _chart->spec().waterfall;
  const qreal d = (_geom.right - _geom.left) / std::max<int>(int(bars.size()), 1);
  const TextStyle value = AppText::tnum(rich::shownCaption());
  for (int i = 0; i < int(bars.size()); ++i)
    if (!bars[std::size_t(i)].gap && textWidth(valueText(i), value) > d - 3) return false;
  return true;
}

std::optional<QRectF> WaterfallPlot::barRect(int i) const {
  const auto& bars = _chart->spec().waterfall;
  if (i < 0 || i >= int(bars.size()) || bars[std::size_t(i)].gap) return std::nullopt;
  const WfBar& b = bars[std::size_t(i)];
  const qreal d = (_geom.right - _geom.left) / std::max<int>(int(bars.size()), 1);
  const qreal w = std::clamp(0.62 * d, 4.0, 48.0);
  const qreal cx = _geom.left + (i + 0.5) * d;
  qreal top = std::min(_geom.scale.y(b.from), _geom.scale.y(b.to));
  qreal bottom = std::max(_geom.scale.y(b.from), _geom.scale.y(b.to));
  if (bottom - top < 2) {
    const qreal mid = (top + bottom) / 2;
    top = mid - 1, bottom = mid + 1;
  }
  return QRectF(cx - w / 2, top, w, bottom - top);
}

ChartTip WaterfallPlot::tip(int i) const {
  const ChartSpec& s = _chart->spec();
  const WfBar& b = s.waterfall[std::size_t(i)];
  const AppTokens& t = _chart->tokens();
  ChartTip tip;
  tip.title = b.label;
  tip.anchor = tipAlign(_geom.left, _geom.right, i, int(s.waterfall.size()), _width);
  auto row = [&](QColor color, const char* label, QString value) {
    ChartTip::Row r;
    r.color = color;
    r.label = QString::fromUtf8(label);
    r.value = std::move(value);
    tip.rows.push_back(std::move(r));
  };
  if (b.total) {
    row(t.palette[1], "Итого", s.fmt(b.to));
  } else {
    row(b.to >= b.from ? t.green : t.red, "Изменение", s.fmt(b.delta.value_or(b.to - b.from), false, true));
    row(t.text4, "Накоплено", s.fmt(b.to));
  }
  return tip;
}

void WaterfallPlot::paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const {
  const AppTokens& t = tokensOf(env);
  const ChartSpec& s = _chart->spec();
  const WfGeom& g = _geom;
  const auto& bars = s.waterfall;
  const int n = int(bars.size());
  const qreal d = (g.right - g.left) / std::max(n, 1);
  const TextStyle& axis = axisStyle();
  const TextStyle value = AppText::tnum(rich::shownCaption());
  const std::optional<int> sel = selected();
  p.save();
  p.translate(at);
  p.setRenderHint(QPainter::Antialiasing);
  paintYAxis(p, g.scale, g.labels, axis, t.divider, t.text3, g.left, g.right);
  if (sel) highlightSlot(p, t, g.left, d, *sel, g.bottom);
  const qreal w = std::clamp(0.62 * d, 4.0, 48.0);
  const qreal radius = std::clamp(w / 5, 1.5, 5.0);
  const bool allValues = allValuesFit();
  std::optional<int> last;
  for (int i = 0; i < n; ++i) {
    const WfBar& b = bars[std::size_t(i)];
    if (b.gap) continue;
    const qreal cx = g.left + (i + 0.5) * d;
    if (last) {
      const qreal y = g.scale.y(bars[std::size_t(*last)].to);
      const qreal from = g.left + (*last + 0.5) * d + w / 2;
      paintDashed(p, QPointF(from, y), QPointF(cx - w / 2, y), QPen(t.border, 1), 2, 2);
    }
    last = i;
    QColor color = b.total ? t.palette[1] : b.to >= b.from ? t.green : t.red;
    if (sel && *sel != i) color = faded(color, 0.45);
    const QRectF bar = *barRect(i);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(bar, radius, radius);
    if (allValues || sel == i) {
      const bool above = b.total ? b.to >= 0 : b.from <= b.to;
      const qreal top = std::clamp(above ? bar.top() - 15 : bar.bottom() + 2, 0.0, std::max<qreal>(g.bottom - 12, 0));
      TextOptions o;
      o.align = Qt::AlignHCenter;
      o.maxWidth = d + 4;
      paintText(p, valueText(i), value, t.text2, QPointF(cx - (d + 4) / 2, top), o);
    }
  }
  p.setPen(QPen(t.border, 1));
  if (g.scale.lo < 0 && g.scale.hi > 0) p.drawLine(QPointF(g.left, g.scale.y(0)), QPointF(g.right, g.scale.y(0)));
  p.setPen(QPen(t.border, 1));
  p.drawLine(QPointF(g.left, g.bottom), QPointF(g.right, g.bottom));
  for (int i = 0; i < n; i += g.labelStep) {
    const QString& label = bars[std::size_t(i)].label;
    const qreal cx = g.left + (i + 0.5) * d;
    const bool oneLine = textWidth(label, axis) <= g.labelWidth;
    const bool two = g.labelLines == 2 && (wraps(label, axis, g.labelWidth) || (g.labelStep == 1 && oneLine));
    TextOptions o;
    o.align = Qt::AlignHCenter;
    o.maxWidth = g.labelWidth;
    o.maxLines = two ? 2 : 1;
    paintText(p, label, axis, t.text3, QPointF(cx - g.labelWidth / 2, g.bottom + 6), o);
  }
  if (sel && !_chart->snap() && _chart->state().tip) paintChartTip(p, env, *_chart->state().tip, _width);
  p.restore();
}

}  // namespace charts
