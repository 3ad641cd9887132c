#pragma once

// The candlestick and waterfall plots, painted straight on the canvas, and
// the small measuring and drawing routines they share: the value scale and
// its ticks, the y axis, dashed lines, the x-label wrap test and slots.

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <functional>
#include <optional>
#include <vector>

#include "charts/chart_data.h"
#include "charts/chart_view.h"
#include "ui/blocks/feed_block.h"
#include "ui/tokens/app_text.h"

namespace charts {

// Values to pixel rows inside a plot: `hi` at `top`, `lo` at `bottom`.
struct Scale {
  double lo = 0, hi = 1, step = 0.25;
  qreal top = 0, bottom = 100;

  static Scale of(const Range& r, qreal top, qreal bottom) { return {r.low, r.high, r.step, top, bottom}; }
  qreal y(double v) const { return bottom - (v - lo) / (hi - lo) * (bottom - top); }
  // lo + i × step for i up to the rounded interval count held within 1..40.
  std::vector<double> ticks() const;
};

using TickLabels = std::function<QString(double)>;

qreal textWidth(const QString& text, const TextStyle& style);
qreal lineHeight(const TextStyle& style);

struct TextOptions {
  Qt::Alignment align = Qt::AlignLeft;  // AlignLeft, AlignHCenter or AlignRight
  int maxLines = 1;
  std::optional<qreal> maxWidth;
  bool middle = false;  // y is the vertical middle
};
void paintText(QPainter& p, const QString& text, const TextStyle& style, const QColor& color, QPointF at,
               const TextOptions& options = {});

// The stretches [from, to] along a line `length` long that a dashed stroke draws.
std::vector<std::pair<qreal, qreal>> dashRuns(qreal length, qreal dash = 3, qreal gap = 4);
void paintDashed(QPainter& p, QPointF a, QPointF b, const QPen& pen, qreal dash = 3, qreal gap = 4);

// Compact chart texts, or full numbers when two ticks would read alike.
TickLabels tickLabels(const ChartSpec& spec, const Scale& scale);
qreal yAxisWidth(const Scale& scale, const TickLabels& labels, const TextStyle& style);
void paintYAxis(QPainter& p, const Scale& scale, const TickLabels& labels, const TextStyle& style,
                const QColor& grid, const QColor& text, qreal left, qreal right);

// More than one line at `width`, and every word fits alone.
bool wraps(const QString& text, const TextStyle& style, qreal width);
// How many lines text wraps into at width (words, else anywhere).
int linesAt(const QString& text, const QFont& font, qreal width);
std::optional<int> slotAt(int count, qreal x, qreal left, qreal right);

struct CandleGeom {
  TickLabels labels;
  qreal left = 0, right = 0, bottom = 0, volTop = 0, volBottom = 0;
  double maxVolume = 0;
  int labelStep = 1;
  Scale scale;
  double span = 1;  // of the x values, for their texts

  static CandleGeom of(const ChartSpec& spec, const TextStyle& axis, bool hasVolume, qreal width, qreal height);
};

struct WfGeom {
  TickLabels labels;
  qreal left = 0, right = 0, bottom = 0, labelWidth = 0;
  Scale scale;
  int labelStep = 1;
  int labelLines = 1;

  // `textScale`: the scale the axis style is shown at; the least room a label is cut into grows with it.
  static WfGeom of(const ChartSpec& spec, const TextStyle& axis, qreal width, qreal height, qreal textScale = 1);
};

// A plot of slots side by side (candles, bars): pointer selection of one slot,
// kept as the chart state's `picked`.
class SlotPlot : public feed::Block {
 public:
  qreal height() const { return _height; }
  std::optional<int> selected() const;
  // As the pointer input does: a slot index or none.
  void select(std::optional<int> index);
  // A tap: the slot under x, or none when that one is already selected.
  void tap(qreal x);
  virtual ChartTip tip(int i) const = 0;

  std::optional<feed::Hit> hitTest(QPointF point) const override;

 protected:
  SlotPlot(RichChart* chart, qreal width, qreal height) : _chart(chart), _width(width), _height(height) {}
  virtual int slotCount() const = 0;
  // Whether slot i (in range) can be selected.
  virtual bool selectable(int) const { return true; }
  // The slots' span in x.
  virtual std::pair<qreal, qreal> slotSpan() const = 0;

  RichChart* _chart;
  qreal _width, _height;
};

// The painted candlestick plot; the selection is the chart state's `picked`.
class CandlePlot : public SlotPlot {
 public:
  CandlePlot(RichChart* chart, qreal width);
  static qreal heightFor(bool narrow, bool hasVolume) { return (narrow ? 240 : 290) + (hasVolume ? 44 : 0); }

  const CandleGeom& geom() const { return _geom; }
  bool hasVolume() const { return _hasVolume; }
  ChartTip tip(int i) const override;
  QColor riseColor(const AppTokens& t) const;
  QColor fallColor(const AppTokens& t) const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  int slotCount() const override;
  std::pair<qreal, qreal> slotSpan() const override { return {_geom.left, _geom.right}; }

 private:
  bool _hasVolume = false;
  CandleGeom _geom;
};

// The painted waterfall plot; the selection is the chart state's `picked`.
class WaterfallPlot : public SlotPlot {
 public:
  WaterfallPlot(RichChart* chart, qreal width);
  static qreal heightFor(bool narrow) { return narrow ? 240 : 280; }

  const WfGeom& geom() const { return _geom; }
  ChartTip tip(int i) const override;
  // The value label of bar i, and whether labels show on every bar.
  QString valueText(int i) const;
  bool allValuesFit() const;
  // The bar box of i (block coordinates); none for a gap.
  std::optional<QRectF> barRect(int i) const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;

 protected:
  QSizeF layout(qreal width) override;
  int slotCount() const override;
  bool selectable(int i) const override;
  std::pair<qreal, qreal> slotSpan() const override { return {_geom.left, _geom.right}; }

 private:
  WfGeom _geom;
};

}  // namespace charts
