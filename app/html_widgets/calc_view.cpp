#include "html_widgets/calc_view.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <cmath>

#include "calc/value_format.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "forms/checklist_view.h"
#include "platform/async.h"
#include "reply/block_parse_cache.h"
#include "reply/rich_elements.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.widgets")

namespace html_widgets {

// ---- The number field's filter ------------------------------------------------------

std::pair<QString, int> groupedNumberEdit(const QString& text, int caret) {
  caret = caret < 0 || caret > text.size() ? int(text.size()) : caret;
  bool sign = false, separator = false;
  QString whole, fraction;
  int kept = 0, keptBeforeCaret = 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    bool keep = false;
    if (c == QLatin1Char('-') || c == QChar(0x2212)) {
      if (!sign && whole.isEmpty() && !separator && kept == 0) keep = sign = true;
    } else if (c == QLatin1Char(',') || c == QLatin1Char('.')) {
      if (!separator) keep = separator = true;
    } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      keep = true;
      (separator ? fraction : whole) += c;
    }
    if (keep) {
      ++kept;
      if (i < caret) ++keptBeforeCaret;
    }
  }
  QString grouped;
  if (whole.size() > 4) {
    for (int i = 0; i < whole.size(); ++i) {
      if (i > 0 && (whole.size() - i) % 3 == 0) grouped += QChar(0x00A0);
      grouped += whole[i];
    }
  } else {
    grouped = whole;
  }
  QString out = (sign ? QStringLiteral("-") : QString()) + grouped;
  if (separator) out += QLatin1Char(',') + fraction;
  int at = 0, count = 0;
  if (keptBeforeCaret > 0)
    for (; at < out.size();) {
      if (out[at] != QChar(0x00A0)) ++count;
      ++at;
      if (count == keptBeforeCaret) break;
    }
  return {out, at};
}

// ---- Axis texts ---------------------------------------------------------------------

double niceStep(double x) {
  if (!std::isfinite(x) || x <= 1) return 1;
  const double m = std::pow(10.0, std::floor(std::log10(x)));
  const double r = x / m;
  const double k = r <= 1 ? 1 : r <= 2 ? 2 : r <= 2.5 ? 2.5 : r <= 5 ? 5 : 10;
  return k * m;
}

QString compactNumber(double x) {
  const double a = std::abs(x);
  if (a >= 1e9) return calc::formatNumber(x / 1e9, 1) + QStringLiteral(" млрд");
  if (a >= 1e6) return calc::formatNumber(x / 1e6, 1) + QStringLiteral(" млн");
  if (a >= 1e4) return calc::formatNumber(x / 1e3, 0) + QStringLiteral(" тыс");
  return calc::formatNumber(x);
}

// ---- The chart's plan ----------------------------------------------------------------

UiChartPlan planUiChart(const UiChartData& data, const UiChart& chart) {
  UiChartPlan plan;
  const int n = int(data.xs.size());
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& ys : data.ys)
    for (double y : ys)
      if (std::isfinite(y)) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
  const bool barType = chart.type == QLatin1String("bar");
  const double leastY = lo, greatestY = hi;
  if (barType || (lo > 0 && lo < hi / 2)) lo = std::min(lo, 0.0);
  if (hi == lo) hi = lo + 1;
  const double pad = (hi - lo) * 0.06;
  plan.yMin = lo == 0 ? 0 : lo - pad;
  plan.yMax = hi + pad;
  plan.bars = barType && n <= 60;
  plan.dots = !plan.bars && n <= 30;
  plan.area = !plan.bars && data.ys.size() == 1;
  plan.xMin = n ? data.xs.front() : 0;
  plan.xMax = n ? data.xs.back() : 1;
  if (plan.xMax == plan.xMin) plan.xMax = plan.xMin + 1;
  if (plan.bars) {
    plan.barWidth = std::clamp(240.0 / (double(n) * double(std::max<std::size_t>(1, data.ys.size()))), 3.0, 18.0);
    const int k = std::max(1, int(std::ceil(n / 5.0)));
    for (int i = 0; i < n; i += k) plan.bottom.emplace_back(i, calc::formatNumber(data.xs[std::size_t(i)]));
  } else if (std::isfinite(plan.xMin) && std::isfinite(plan.xMax)) {
    const double interval = niceStep((plan.xMax - plan.xMin) / 5);
    const double span = plan.xMax - plan.xMin;
    for (int i = 0; i <= 1000; ++i) {
      const double v = plan.xMin + i * interval;
      if (v > plan.xMax + 1e-9) break;
      plan.bottom.emplace_back(v, calc::formatNumber(v));
    }
    const double r = span - std::floor(span / interval + 1e-9) * interval;
    const bool whole = r <= 1e-9 || interval - r <= 1e-9;
    const bool crowded = r > 1e-9 && r < 0.6 * interval && interval - r > 1e-9;
    if (!whole && !crowded) plan.bottom.emplace_back(plan.xMax, calc::formatNumber(plan.xMax));
  }
  if (std::isfinite(plan.yMin) && std::isfinite(plan.yMax) && plan.yMax > plan.yMin) {
    // Round ticks at any magnitude (the axis is no place for the x axis's floor of 1).
    const double rough = (plan.yMax - plan.yMin) / 4;
    const double m = std::pow(10.0, std::floor(std::log10(rough)));
    const double step = niceStep(rough / m * 10) / 10 * m;
    const double first = std::ceil(plan.yMin / step) * step;
    for (int i = 0; i <= 50; ++i) {
      const double v = first + i * step;
      if (v >= plan.yMax) break;
      if (v <= plan.yMin) continue;
      plan.left.emplace_back(v, compactNumber(v));
    }
  }
  plan.accessible = QStringLiteral("График: ") + data.names.join(QStringLiteral(", ")) + QStringLiteral(". ") +
                    chart.label.value_or(QStringLiteral("x")) + QStringLiteral(" от ") +
                    calc::formatNumber(n ? data.xs.front() : 0) + QStringLiteral(" до ") +
                    calc::formatNumber(n ? data.xs.back() : 0) + QStringLiteral("; значения от ") +
                    compactNumber(leastY) + QStringLiteral(" до ") + compactNumber(greatestY) + QStringLiteral(".");
  return plan;
}

namespace {

const AppTokens& tokens() { return forms::tokens(); }

QColor seriesColour(const AppTokens& t, std::size_t i) {
  const QColor palette[4] = {t.accent, t.blue, t.green, t.amber};
  return palette[i % 4];
}

// The chart: legend, then a 220 px plot.
feed::BlockPtr chartBlock(const UiChartData& data, const UiChart& chart) {
  const UiChartPlan plan = planUiChart(data, chart);
  constexpr qreal kPlot = 220, kLeft = 52, kBottom = 24, kLegend = 24;
  const qreal titleBand = chart.label ? 20 : 0;
  auto measure = [=](qreal w) { return QSizeF(w, kLegend + kPlot + titleBand); };
  auto paint = [data, plan, label = chart.label](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
    const AppTokens& t = env.tokens ? *env.tokens : tokens();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle small = rich::shown(AppText::desktop().caption);
    p.setFont(small.font());
    // Legend.
    qreal lx = r.left();
    for (int i = 0; i < data.names.size(); ++i) {
      QPainterPath sw;
      sw.addRoundedRect(QRectF(lx, r.top() + 3, 10, 10), 3, 3);
      p.fillPath(sw, seriesColour(t, std::size_t(i)));
      p.setPen(t.text2);
      const qreal tw = QFontMetricsF(p.font()).horizontalAdvance(data.names[i]);
      p.drawText(QPointF(lx + 16, r.top() + 12), data.names[i]);
      lx += 16 + tw + 14;
    }
    const QRectF plot(r.left() + kLeft, r.top() + kLegend, r.width() - kLeft, kPlot - kBottom);
    const auto yAt = [&](double y) { return plot.bottom() - (y - plan.yMin) / (plan.yMax - plan.yMin) * plot.height(); };
    const auto xAt = [&](double x) { return plot.left() + (x - plan.xMin) / (plan.xMax - plan.xMin) * plot.width(); };
    p.setPen(QPen(t.border, 1));
    for (const auto& [v, text] : plan.left) {
      const qreal y = yAt(v);
      p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    p.setPen(t.text3);
    for (const auto& [v, text] : plan.left)
      p.drawText(QRectF(r.left(), yAt(v) - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter, text);
    const std::size_t n = data.xs.size();
    if (plan.bars) {
      const qreal group = plot.width() / qreal(std::max<std::size_t>(1, n));
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t s = 0; s < data.ys.size(); ++s) {
          const double y = std::isfinite(data.ys[s][i]) ? data.ys[s][i] : 0;
          const qreal cx = plot.left() + group * (qreal(i) + 0.5) +
                           (qreal(s) - (qreal(data.ys.size()) - 1) / 2) * plan.barWidth;
          const qreal top = yAt(std::max(y, 0.0)), bottom = yAt(std::min(y, 0.0));
          QPainterPath bar;
          bar.addRoundedRect(QRectF(cx - plan.barWidth / 2, top, plan.barWidth, std::max<qreal>(0, bottom - top)), 3, 3);
          p.fillPath(bar, seriesColour(t, s));
        }
      for (const auto& [i, text] : plan.bottom)
        p.drawText(QRectF(plot.left() + group * i, plot.bottom() + 4, group, 16), Qt::AlignHCenter | Qt::AlignTop, text);
    } else {
      for (std::size_t s = 0; s < data.ys.size(); ++s) {
        const QColor c = seriesColour(t, s);
        // Runs of finite points; a gap ends a run.
        std::vector<QPolygonF> runs(1);
        for (std::size_t i = 0; i < n; ++i) {
          const double y = data.ys[s][i];
          if (!std::isfinite(y) || !std::isfinite(data.xs[i])) {
            if (!runs.back().isEmpty()) runs.emplace_back();
            continue;
          }
          runs.back() << QPointF(xAt(data.xs[i]), yAt(y));
        }
        if (plan.area) {
          QColor a = seriesColour(t, 0);
          a.setAlphaF(0.1);
          p.setPen(Qt::NoPen);
          p.setBrush(a);
          for (const QPolygonF& run : runs) {
            if (run.size() < 2) continue;
            QPolygonF fill = run;
            fill << QPointF(run.back().x(), plot.bottom()) << QPointF(run.front().x(), plot.bottom());
            p.drawPolygon(fill);
          }
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
        for (const QPolygonF& run : runs) p.drawPolyline(run);
        if (plan.dots) {
          p.setPen(Qt::NoPen);
          p.setBrush(c);
          for (const QPolygonF& run : runs)
            for (const QPointF& pt : run) p.drawEllipse(pt, 3, 3);
        }
      }
      p.setPen(t.text3);
      for (const auto& [v, text] : plan.bottom)
        p.drawText(QRectF(xAt(v) - 40, plot.bottom() + 4, 80, 16), Qt::AlignHCenter | Qt::AlignTop, text);
    }
    if (label) {
      p.setPen(t.text3);
      p.drawText(QRectF(plot.left(), plot.bottom() + kBottom, plot.width(), 20), Qt::AlignCenter, *label);
    }
    p.restore();
  };
  auto hit = [data, plan](QPointF point, QSizeF size) -> std::optional<feed::Hit> {
    const QRectF plot(kLeft, kLegend, size.width() - kLeft, kPlot - kBottom);
    if (!plot.contains(point) || data.xs.empty() || data.ys.empty()) return std::nullopt;
    std::size_t best = 0;
    const double frac = (point.x() - plot.left()) / plot.width();
    if (plan.bars) {
      best = std::min(data.xs.size() - 1, std::size_t(std::max(0.0, frac * double(data.xs.size()))));
    } else {
      const double x = plan.xMin + frac * (plan.xMax - plan.xMin);
      double d = INFINITY;
      for (std::size_t i = 0; i < data.xs.size(); ++i)
        if (std::abs(data.xs[i] - x) < d) {
          d = std::abs(data.xs[i] - x);
          best = i;
        }
    }
    double y = data.ys[0][best];
    if (plan.bars && !std::isfinite(y)) y = 0;
    feed::Hit h;
    h.key = QStringLiteral("ui-chart-point");
    h.rect = plot;
    h.cursor = Qt::CrossCursor;
    h.tooltip = calc::formatNumber(data.xs[best]) + QStringLiteral(": ") + compactNumber(y);
    return h;
  };
  return std::make_shared<feed::PaintedBlock>(measure, paint, hit, plan.accessible);
}

// Cells in one column, or two from 560 px on.
class InputGrid : public feed::ChildrenBlock {
 public:
  explicit InputGrid(std::vector<feed::BlockPtr> cells) {
    for (auto& c : cells) addChild(std::move(c));
  }

 protected:
  QSizeF layout(qreal width) override {
    const int cols = UiBlockView::columnsAt(width);
    const qreal cell = (width - (cols - 1) * 18) / cols;
    _rects.clear();
    qreal y = 0;
    for (std::size_t i = 0; i < _children.size(); i += std::size_t(cols)) {
      qreal rowH = 0;
      for (int c = 0; c < cols && i + std::size_t(c) < _children.size(); ++c)
        rowH = std::max(rowH, _children[i + std::size_t(c)]->size(cell).height());
      for (int c = 0; c < cols && i + std::size_t(c) < _children.size(); ++c)
        _rects.emplace_back(c * (cell + 18), y, cell, _children[i + std::size_t(c)]->lastSize().height());
      y += rowH + 14;
    }
    return {width, _children.empty() ? 0 : y - 14};
  }
};

// A text with a tooltip over it.
class TipBlock : public feed::WrapperBlock {
 public:
  TipBlock(feed::BlockPtr child, QString tip) : _child(std::move(child)), _tip(std::move(tip)) { adopt(*_child); }
  std::optional<feed::Hit> hitTest(QPointF point) const override {
    if (!QRectF(QPointF(), lastSize()).contains(point)) return std::nullopt;
    feed::Hit h;
    h.key = QStringLiteral("ui-tip");
    h.tooltip = _tip;
    h.rect = QRectF(QPointF(), lastSize());
    h.cursor = Qt::ArrowCursor;
    return h;
  }

 protected:
  QSizeF layout(qreal width) override { return _child->size(width); }
  feed::Block* inner() const override { return _child.get(); }

 private:
  feed::BlockPtr _child;
  QString _tip;
};

double round10(double x) { return QString::number(x, 'f', 10).toDouble(); }

double readField(QString text) {
  QString t;
  for (QChar c : text)
    if (!c.isSpace()) t += c == QChar(0x2212) ? QLatin1Char('-') : c;
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double v = t.toDouble(&ok);
  return ok && std::isfinite(v) ? v : std::nan("");
}

QString fieldText(double x) {
  QString s = calc::formatNumber(x);
  s.replace(QChar(0x2212), QLatin1Char('-'));
  return s;
}

}  // namespace

// ---- The view ------------------------------------------------------------------------

UiBlockView::UiBlockView(feed::RichBlockContext env, std::shared_ptr<const UiBlock> block, feed::BlockPtr pin)
    : _env(std::move(env)), _block(std::move(block)), _pin(std::move(pin)) {}

UiBlockView::~UiBlockView() { *_alive = false; }

void UiBlockView::setBlock(std::shared_ptr<const UiBlock> block) {
  _block = std::move(block);
  rebuild();
}

void UiBlockView::_fill() {
  if (_filled) return;
  _filled = true;
  for (const UiInput& in : _block->inputs) {
    _values.insert(in.id, in.value);
    if (in.type == QLatin1String("text")) _texts.insert(in.id, in.text);
  }
}

const UiInput* UiBlockView::_input(const QString& id) const {
  for (const UiInput& in : _block->inputs)
    if (in.id == id) return &in;
  return nullptr;
}

bool UiBlockView::askShown() const { return _block->ask && _env.send && _env.last && !_env.live; }

void UiBlockView::set(const QString& id, double value) {
  _fill();
  _values.insert(id, value);
  rebuild();
}

void UiBlockView::bump(const QString& id, int direction) {
  _fill();
  const UiInput* in = _input(id);
  if (!in) return;
  double current = _values.contains(id) ? _values.value(id) : 0;
  if (std::isnan(current)) current = 0;
  const double step = in->step && *in->step > 0 ? *in->step : 1;
  double next = round10(current + direction * step);
  if (in->min) next = std::max(next, *in->min);
  if (in->max) next = std::min(next, *in->max);
  if (QLineEdit* f = field(id)) {
    _syncing = true;
    f->setText(fieldText(next));
    _syncing = false;
  }
  set(id, next);
}

QLineEdit* UiBlockView::field(const QString& id) {
  _fill();
  const UiInput* in = _input(id);
  if (!in || (in->type != QLatin1String("number") && in->type != QLatin1String("text"))) return nullptr;
  auto it = _ctl.find(id);
  if (it != _ctl.end() && it->second) return it->second.get();
  auto* edit = new QLineEdit();
  edit->setObjectName(QStringLiteral("ui-field-") + id);
  edit->hide();
  std::weak_ptr<bool> alive = _alive;
  auto self = std::static_pointer_cast<UiBlockView>(shared_from_this());
  std::weak_ptr<UiBlockView> weak = self;
  if (in->type == QLatin1String("number")) {
    const double v = _values.contains(id) ? _values.value(id) : in->value;
    edit->setText(fieldText(v));
    QObject::connect(edit, &QLineEdit::textEdited, edit, [weak, edit, id](const QString& text) {
      auto view = weak.lock();
      if (!view) return;
      const auto [shown, caret] = groupedNumberEdit(text, edit->cursorPosition());
      if (shown != text) {
        edit->setText(shown);
        edit->setCursorPosition(caret);
      }
      view->set(id, readField(shown));
    });
  } else {
    edit->setMaxLength(60);
    edit->setText(_texts.value(id, in->text));
    QObject::connect(edit, &QLineEdit::textChanged, edit, [weak, id](const QString& text) {
      if (auto view = weak.lock()) view->_texts.insert(id, jsTrim(text));
    });
  }
  _ctl[id] = forms::Owned<QLineEdit>(edit);
  return edit;
}

int UiBlockView::sliderSteps(const QString& id) const {
  const UiInput* in = _input(id);
  if (!in || !in->min || !in->max) return 0;
  const double span = *in->max - *in->min;
  if (in->step && *in->step > 0 && span / *in->step <= 1000) {
    const int d = int(std::lround(span / *in->step));
    if (d >= 1) return d;
  }
  return 0;  // free
}

QSlider* UiBlockView::slider(const QString& id) {
  _fill();
  const UiInput* in = _input(id);
  if (!in || in->type != QLatin1String("slider")) return nullptr;
  auto it = _sliders.find(id);
  if (it != _sliders.end() && it->second) return it->second.get();
  const int divisions = sliderSteps(id);
  const int range = divisions > 0 ? divisions : 10000;
  auto* s = new QSlider(Qt::Horizontal);
  s->setObjectName(QStringLiteral("ui-slider-") + id);
  s->hide();
  s->setRange(0, range);
  const double lo = *in->min, hi = *in->max;
  const double v = std::clamp(_values.value(id, in->value), lo, hi);
  s->setValue(int(std::lround((v - lo) / (hi - lo) * range)));
  std::weak_ptr<UiBlockView> weak = std::static_pointer_cast<UiBlockView>(shared_from_this());
  QObject::connect(s, &QSlider::valueChanged, s, [weak, id, lo, hi, range](int pos) {
    auto view = weak.lock();
    if (!view || view->_syncing) return;
    view->set(id, round10(lo + (hi - lo) * pos / range));
  });
  _sliders[id] = forms::Owned<QSlider>(s);
  return s;
}

feed::BlockPtr UiBlockView::_control(const UiInput& in) {
  const AppTokens& t = tokens();
  const TextStyle label = AppText::weight(rich::shownLabel(), 550);
  auto self = weakSelf();
  auto view = [self] { return std::static_pointer_cast<UiBlockView>(self.lock()); };
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
  const QString id = in.id;
  if (in.type == QLatin1String("number")) {
    column->add(forms::textBlock(in.label, label, t.text2));
    std::vector<feed::BlockPtr> row;
    row.push_back(pressable(forms::boxBlock(forms::iconBlock(QStringLiteral("minus"), 16, t.text2),
                                            {.padding = QMarginsF(8, 8, 8, 8), .border = t.border, .radius = 8}),
                            QStringLiteral("ui-minus-") + id,
                            [view, id] {
                              if (auto v = view()) v->bump(id, -1);
                            },
                            QStringLiteral("Меньше")));
    QLineEdit* edit = field(id);
    // The field's box grows with its text: 32 at 100 %.
    const qreal fieldH = edit ? std::max<qreal>(32, QFontMetricsF(edit->font()).height() + 12) : 32;
    row.push_back(std::make_shared<forms::WidgetSlot>(edit, fieldH));
    if (in.unit) row.push_back(forms::textBlock(*in.unit, rich::shown(AppText::desktop().body), t.text3));
    row.push_back(pressable(forms::boxBlock(forms::iconBlock(QStringLiteral("plus"), 16, t.text2),
                                            {.padding = QMarginsF(8, 8, 8, 8), .border = t.border, .radius = 8}),
                            QStringLiteral("ui-plus-") + id,
                            [view, id] {
                              if (auto v = view()) v->bump(id, +1);
                            },
                            QStringLiteral("Больше")));
    column->add(forms::rowBlock(std::move(row), 8, 1), 7);
  } else if (in.type == QLatin1String("slider")) {
    const double x = _values.value(id, in.value);
    column->add(forms::rowBlock({forms::textBlock(in.label, label, t.text2),
                                 forms::textBlock(calc::formatValue(x, in.unit.value_or(QString())),
                                                  AppText::tnum(AppText::weight(rich::shownLabel(), 600)), t.accentStrong)},
                                8, 0));
    QSlider* s = slider(id);
    if (s) {
      const double lo = *in.min, hi = *in.max;
      const int want = int(std::lround((std::clamp(std::isnan(x) ? lo : x, lo, hi) - lo) / (hi - lo) * s->maximum()));
      if (s->value() != want && !s->isSliderDown()) {
        _syncing = true;
        s->setValue(want);
        _syncing = false;
      }
      s->setAccessibleName(calc::formatValue(x, in.unit.value_or(QString())));
    }
    column->add(std::make_shared<forms::WidgetSlot>(s, 36));
  } else if (in.type == QLatin1String("select")) {
    column->add(forms::textBlock(in.label, label, t.text2));
    auto chips = std::make_shared<feed::WrapBlock>(8, 8, Qt::AlignLeft, false);
    const double x = _values.value(id, in.value);
    for (std::size_t i = 0; i < in.options.size(); ++i) {
      const UiOption& o = in.options[i];
      const bool on = o.value == x;
      const double value = o.value;
      chips->add(pressable(forms::boxBlock(forms::textBlock(o.label, rich::shown(AppText::desktop().label), on ? t.accentText : t.text),
                                           {.padding = QMarginsF(12, 6, 12, 6), .fill = on ? t.accentTint : t.card,
                                            .border = on ? QColor() : t.border, .radius = 16}),
                           QStringLiteral("ui-chip-%1-%2").arg(id).arg(i),
                           [view, id, value] {
                             if (auto v = view()) v->set(id, value);
                           }));
    }
    column->add(chips, 8);
  } else if (in.type == QLatin1String("toggle")) {
    const bool on = _values.value(id, in.value) != 0;
    auto knob = std::make_shared<feed::PaintedBlock>(
        [](qreal) { return QSizeF(40, 24); },
        [on](QPainter& p, const QRectF& r, const feed::PaintEnv& env) {
          const AppTokens& tk = env.tokens ? *env.tokens : tokens();
          p.save();
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(on ? tk.accent : tk.trackOff);
          p.drawRoundedRect(r, 12, 12);
          p.setBrush(Qt::white);
          p.drawEllipse(QPointF(on ? r.right() - 12 : r.left() + 12, r.center().y()), 9, 9);
          p.restore();
        },
        feed::PaintedBlock::HitFn{}, in.label);
    column->add(forms::rowBlock({forms::textBlock(in.label, label, t.text2),
                                 pressable(knob, QStringLiteral("ui-toggle-") + id,
                                           [view, id, on] {
                                             if (auto v = view()) v->set(id, on ? 0 : 1);
                                           },
                                           in.label, 12)},
                                8, 0));
  } else {
    column->add(forms::textBlock(in.label, label, t.text2));
    column->add(std::make_shared<forms::WidgetSlot>(field(id), 32), 6);
  }
  return column;
}

feed::BlockPtr UiBlockView::_outputs() {
  const AppTokens& t = tokens();
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
  const auto value = [&](int i, const TextStyle& style) -> feed::BlockPtr {
    auto text = forms::textBlock(_block->outText(i, _results), AppText::tnum(AppText::weight(style, 600)), t.text);
    if (_block->outputs[std::size_t(i)].formulaError) return std::make_shared<TipBlock>(text, QStringLiteral("Ошибка в формуле"));
    return text;
  };
  column->add(forms::textBlock(_block->outputs[0].label, rich::shown(AppText::desktop().caption), t.text3));
  column->add(value(0, rich::shown(AppText::desktop().titleL)), 2);
  for (int i = 1; i < int(_block->outputs.size()); ++i)
    column->add(forms::rowBlock({forms::textBlock(_block->outputs[std::size_t(i)].label, rich::shown(AppText::desktop().body), t.text2),
                                 value(i, rich::shown(AppText::desktop().body))},
                                12, 0),
                10);
  return forms::boxBlock(column, {.padding = QMarginsF(16, 14, 16, 14), .fill = t.inset(), .radius = 12, .stretch = true});
}

void UiBlockView::ask() {
  if (_sent || !askShown()) return;
  _sent = true;
  rebuild();
  const QString text = _block->askText(_values, _texts);
  std::weak_ptr<UiBlockView> weak = std::static_pointer_cast<UiBlockView>(shared_from_this());
  platform::quietly([](std::function<QCoro::Task<bool>(QString)> send, QString text,
                       std::weak_ptr<UiBlockView> weak) -> QCoro::Task<> {
    bool ok = false;
    try {
      auto sending = send(text);
      ok = co_await std::move(sending);
    } catch (...) {
      logDropped(lcArea(), "a calculator question");
    }
    auto view = weak.lock();
    if (!ok && view) {
      view->_sent = false;
      view->rebuild();
    }
  }(_env.send, text, weak));
}

feed::BlockPtr UiBlockView::build() {
  _fill();
  const AppTokens& t = tokens();
  _results = _block->compute(_values);
  _chart = _block->chartData(_values, _results);
  auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
  bool first = true;
  const auto gap = [&first](qreal g) -> std::optional<qreal> {
    if (first) {
      first = false;
      return std::nullopt;
    }
    return g;
  };
  if (_block->title || _pin) {
    feed::BlockPtr title = _block->title
                               ? forms::textBlock(*_block->title, AppText::weight(rich::shownTitle(), 600), t.text)
                               : forms::spaceBlock(0, 0);
    column->add(_pin ? forms::rowBlock({title, _pin}, 8, 0) : title, gap(0));
  }
  std::vector<feed::BlockPtr> cells;
  for (const UiInput& in : _block->inputs) cells.push_back(_control(in));
  column->add(std::make_shared<InputGrid>(std::move(cells)), gap(14));
  column->add(_outputs(), gap(16));
  if (_chart) column->add(chartBlock(*_chart, *_block->chart), gap(16));
  if (askShown()) {
    auto self = weakSelf();
    if (!_sent) {
      column->add(button({.label = *_block->ask, .icon = QStringLiteral("send"), .key = QStringLiteral("ui-ask"),
                          .kind = forms::ButtonKind::outline},
                         [self] {
                           if (auto v = std::static_pointer_cast<UiBlockView>(self.lock())) v->ask();
                         }),
                  gap(14), feed::Cross::start);
    } else {
      column->add(forms::rowBlock({forms::iconBlock(QStringLiteral("check"), 16, t.green),
                                   forms::textBlock(QStringLiteral("Отправлено"), rich::shown(AppText::desktop().label), t.text2)},
                                  6),
                  gap(14), feed::Cross::start);
    }
  }
  auto card = forms::boxBlock(column, {.padding = QMarginsF(18, 18, 18, 18), .fill = t.card, .border = t.border,
                                       .radius = 12, .stretch = true});
  return forms::boxBlock(card, {.padding = QMarginsF(0, 8, 0, 8), .stretch = true});
}

feed::BlockPtr buildUiBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  if (body.size() > 200000) return nullptr;
  auto block = rich::cachedBlockParse<UiBlock>(QStringLiteral("ui"), body, &UiBlock::parse);
  if (!block) return nullptr;
  return std::make_shared<UiBlockView>(env, std::move(block), forms::pinAction(env, QStringLiteral("velmora-ui"), body));
}

}  // namespace html_widgets
