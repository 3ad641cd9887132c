#pragma once

// The chart card of a reply: header, axis captions, the painted plot (or the
// chart's table), the series legend, the footer and, outside the captured
// card, the toolbar with the table switch and the PNG and CSV exports.
//
//   auto view = std::make_shared<charts::RichChart>(spec, env);
//   view->toggle(1);  // as a legend tap

#include <QColor>
#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "charts/chart_data.h"
#include "charts/chart_geometry.h"
#include "reply/reply_body.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace charts {

// One tip card: a title and rows of a series colour, a label and a value.
struct ChartTip {
  struct Row {
    int colorIndex = 0;
    std::optional<QString> label;
    QString value;
    QColor color{};  // invalid: the palette colour of colorIndex
  };
  QString title;
  std::vector<Row> rows;
  double anchor = 0;  // -1 left edge .. 1 right edge
  // What the card must not cover (a selected candle, plot coordinates): a
  // card placed over it steps aside to the nearer side that has room.
  std::optional<QRectF> avoid{};
};

// The tip card's size in a plot `width` wide: as wide as its texts, up to 220 px, more at a
// larger text while the plot has room.
QSizeF chartTipSize(const ChartTip& tip, qreal width);
// Where the tip card of `size` stands in a plot `width` wide.
QRectF chartTipBox(const ChartTip& tip, QSizeF size, qreal width);

// What the drawings share; it outlives rebuilds of the view.
struct RichChartState {
  std::set<int> hidden;
  bool showTable = false;
  std::optional<ChartTip> tip;
  std::optional<int> picked;
  std::optional<double> touchX;
  RightAxis right;
  qint64 shownAt = -1;  // when the drawing was last created (fade-in)
  // The left range shown before the last change, and when it changed.
  std::optional<Range> fromRange;
  Range lastRange;
  qint64 rangeAt = -1;
  // The plot's grid, labels and series as last drawn, and what they showed.
  QImage plotImage;
  QString plotKey;
  QImage chromeImage;
  QString chromeKey;
  // The round drawing's sections, one per slice (hidden ones with no sweep):
  // where the last change started from, where it goes, and when it began.
  std::vector<Section> roundFrom, roundTo;
  qint64 roundAt = -1;
};

class PlotBlock;
class RoundBlock;
class CandlePlot;
class WaterfallPlot;

// The tip card over the top of a plot `width` wide, placed by its anchor.
void paintChartTip(QPainter& p, const feed::PaintEnv& env, const ChartTip& tip, qreal width);

class RichChart : public feed::Block {
 public:
  static constexpr qreal kToolbar = 102;
  static constexpr qint64 kAnimMs = 300;

  RichChart(std::shared_ptr<const ChartSpec> spec, feed::RichBlockContext env, qreal margin = 8);
  ~RichChart() override;

  const ChartSpec& spec() const { return *_spec; }
  const std::shared_ptr<const ChartSpec>& specPtr() const { return _spec; }
  // A new model for the same place; the view state stays.
  void setSpec(std::shared_ptr<const ChartSpec> spec);
  RichChartState& state() const { return *_state; }
  const feed::RichBlockContext& env() const { return _env; }
  bool snap() const { return _env.snapshot; }
  bool narrow() const { return _narrow; }

  std::vector<int> visible() const;
  // Legend and slice toggles; false when the tap changes nothing.
  bool toggle(int i);
  bool keepsLeft(int i) const;
  bool toggleSlice(int i);
  void flipTable();
  void clearTip();
  // The pointer left the chart, or a tap landed on nothing.
  void pointerGone() { clearTip(); }

  // The PNG bytes of the card at 3x, the toolbar left out; empty before a layout.
  QByteArray pngBytes() const;
  void savePng() const;
  void saveCsv() const;

  // The box of an element key after the last layout ("chart-table", "legend-1", "chart-plot", ...).
  std::optional<QRectF> rectOf(const QString& key) const;
  std::optional<QString> axisCaptionText() const { return _axisLeft; }
  std::optional<QString> rightCaptionText() const { return _axisRight; }
  bool legendShown() const { return !_legend.empty(); }
  feed::Block* body() const { return _body.get(); }
  PlotBlock* plot() const { return _plot.get(); }
  RoundBlock* round() const { return _round.get(); }
  CandlePlot* candles() const { return _candles.get(); }
  WaterfallPlot* waterfall() const { return _waterfall.get(); }
  // The theme of the last paint.
  const AppTokens& tokens() const { return _tokens ? *_tokens : AppTokens::light(); }
  QString tableLabel() const;
  // The chart's values as assistive technology reads its table (kept per model).
  std::shared_ptr<const feed::AccessibleTable> valuesTable() const;

  // Milliseconds of the animation clock (the environment's).
  qint64 now() const;
  // Reduced motion from the platform, set by tests.
  static inline std::optional<bool> reduceMotion;
  qint64 animMs(const feed::PaintEnv& env) const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _spec->summary(); }
  int selectionLength() const override { return 0; }

  // Paints the card alone (no toolbar) at its top left.
  void paintCard(QPainter& p, QPointF at, const feed::PaintEnv& env, bool toolbar) const;
  // Asks the feed for frames while something animates.
  void keepAnimating() const;

 protected:
  QSizeF layout(qreal width) override;

 private:
  struct LegendEntry {
    int index = 0;
    QRectF rect;
    QString text;
  };
  void _buildBody(qreal innerWidth);
  void _paintChrome(QPainter& p, QPointF at, const feed::PaintEnv& env, bool toolbar) const;

  std::shared_ptr<const ChartSpec> _spec;
  feed::RichBlockContext _env;
  qreal _margin;
  std::shared_ptr<RichChartState> _state;
  bool _narrow = false;
  QMarginsF _pad;
  QSizeF _card;
  std::shared_ptr<feed::TextBlock> _title, _subtitle, _footer;
  QPointF _titleAt, _subtitleAt, _footerAt;
  std::optional<QString> _axisLeft, _axisRight;
  qreal _axisY = -1;
  feed::BlockPtr _body;
  std::shared_ptr<PlotBlock> _plot;
  std::shared_ptr<RoundBlock> _round;
  std::shared_ptr<CandlePlot> _candles;
  std::shared_ptr<WaterfallPlot> _waterfall;
  QRectF _bodyRect;
  std::vector<LegendEntry> _legend;
  mutable const AppTokens* _tokens = nullptr;
  mutable bool _ticking = false;
  mutable std::shared_ptr<const feed::AccessibleTable> _values;
};

// The painted axis plot of a chart: grid, labels, lines, points or bars,
// the highlight and the tip card.
class PlotBlock : public feed::Block {
 public:
  enum class Kind { line, scatter, bar, hbar };
  PlotBlock(RichChart* chart, qreal width, qreal height);

  Kind kind() const { return _kind; }
  void setObjectKind(Kind kind);
  const Range& yRangeNow() const { return _y; }
  const Range& xRangeNow() const { return _x; }
  const RightAxis& right() const { return _right; }
  const XPlan& plan() const { return _plan; }
  const HBarPlan& hplan() const { return _hplan; }
  QRectF plotRect() const { return _plotRect; }
  qreal yLabelWidth() const { return _yWidth; }
  double rodW() const { return _rodW; }
  // The dots are drawn for series i.
  bool dots(int i) const;
  bool curved(int i) const;
  qreal pointRadius(std::size_t position) const;
  // Positions on screen (block coordinates).
  qreal px(double x) const;
  qreal py(double y) const;
  // Drawn points of the scatter plot, with their series and value index.
  struct Drawn {
    QPointF at;
    int series = 0;
    std::size_t index = 0;
  };
  const std::vector<Drawn>& scatterPoints() const { return _scatter; }
  // The bar rectangles of group j (both orientations).
  std::vector<std::pair<QRectF, int>> barsOf(int row) const;
  std::optional<int> groupAt(QPointF at) const;

  // What a pointer at a point touches; runs the plot's action on a hit.
  bool touch(QPointF at, double anchor);
  ChartTip lineTip(double x, double anchor) const;
  ChartTip tipFor(int row, double anchor) const;

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _paintLine(QPainter& p, const feed::PaintEnv& env, const Range& y) const;
  void _paintScatter(QPainter& p, const feed::PaintEnv& env, const Range& y) const;
  void _paintBars(QPainter& p, const feed::PaintEnv& env, const Range& y) const;
  void _paintAxes(QPainter& p, const feed::PaintEnv& env, const Range& y) const;
  void _paintLayer(QPainter& p, const feed::PaintEnv& env, const Range& y) const;
  void _paintHighlight(QPainter& p, const feed::PaintEnv& env) const;
  void _paintTip(QPainter& p, const feed::PaintEnv& env) const;
  // What the cached layer depends on.
  QString _layerKey(const feed::PaintEnv& env, qreal dpr) const;
  std::optional<QPointF> _pointOf(const ChartSeries& s, int si, std::size_t j, const Range& y) const;
  qreal _pyIn(double v, const Range& y) const;

  RichChart* _chart;
  qreal _width, _height;
  Kind _kind = Kind::line;
  std::vector<int> _visible;
  Range _y, _x;
  RightAxis _right;
  XPlan _plan;
  HBarPlan _hplan;
  qreal _yWidth = 0;
  double _rodW = 0;
  QRectF _plotRect;
  std::vector<Drawn> _scatter;
  Measure _m;
};

// The pie or donut with its slice legend.
class RoundBlock : public feed::Block {
 public:
  explicit RoundBlock(RichChart* chart);
  qreal side() const { return _side; }
  QPointF centre() const { return _centre; }
  bool sideBySide() const { return _sideBySide; }
  QRectF legendRect() const { return _legendRect; }
  std::vector<int> shownSlices() const;
  bool percentValues() const;
  double shownTotal() const;
  // The two lines of the donut hole.
  std::pair<QString, QString> centreTexts() const;
  // The share text of slice i, or its compact value when hidden.
  QString shareText(int i) const;
  std::vector<Section> sectionsNow() const;
  // The sections as drawn at the chart's clock: easing linearly from the last
  // state to the one of now over `ms` (0: at once). Starts a new ease when
  // the state changed.
  std::vector<Section> sectionsDrawn(qint64 ms) const;
  bool touch(QPointF at);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  RichChart* _chart;
  qreal _side = 220, _hole = 0;
  QPointF _centre;
  bool _sideBySide = false;
  QRectF _legendRect;
  std::vector<QRectF> _rows;
};

// The chart's data as a table: a header row and rows scrolling below it.
class ChartTableBlock : public feed::Block {
 public:
  ChartTableBlock(const ChartSpec& spec, bool narrow);
  const QStringList& header() const { return _head; }
  const std::vector<QStringList>& rows() const { return _rows; }
  qreal firstWidth() const { return _first; }
  qreal otherWidth() const { return _other; }
  qreal scrollOffset() const { return _offset; }
  bool scrollBy(qreal dy);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override;

 protected:
  QSizeF layout(qreal width) override;

 private:
  QStringList _head;
  std::vector<QStringList> _rows;
  qreal _baseFirst, _baseOther;
  qreal _first, _other, _height, _rowH = 31;
  qreal _offset = 0;
};

// The block of a "velmora-chart" fence body, or null.
feed::BlockPtr buildChartBlock(const md::BuildContext& context, const feed::RichBlockContext& env,
                               const QString& body);

}  // namespace charts
