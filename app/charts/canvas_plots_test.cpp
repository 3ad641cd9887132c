#include "charts/canvas_plots.h"
#include "charts/chart_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "reply/rich_elements.h"
#include "reply/ru_numbers.h"
#include "ui/tokens/app_tokens.h"

namespace {

using namespace charts;

const QChar kNb(0x00A0);

std::shared_ptr<RichChart> chartOf(const QString& body, qreal width, bool snapshot = false) {
  auto spec = ChartSpec::parseText(body);
  EXPECT_TRUE(spec) << body.toStdString();
  feed::RichBlockContext env;
  env.snapshot = snapshot;
  auto view = std::make_shared<RichChart>(std::make_shared<const ChartSpec>(spec ? *spec : ChartSpec({}, u"bar"_qs)), env);
  view->size(width);
  return view;
}

QString candles(int n, bool volume) {
  QStringList rows;
  for (int i = 0; i < n; ++i) {
    const double o = 100 + i, c = i % 2 ? o - 3 : o + 2;
    rows << QStringLiteral("[\"2024-01-%1\", %2, %3, %4, %5%6]")
                .arg(QString::number(1 + i % 28).rightJustified(2, u'0'))
                .arg(o).arg(std::max(o, c) + 1).arg(std::min(o, c) - 1).arg(c)
                .arg(volume ? QStringLiteral(", %1").arg(1000 + i) : QString());
  }
  return QStringLiteral(R"({"type": "candlestick", "x": {"type": "time"}, "series": [{"data": [%1]}]})").arg(rows.join(u','));
}

QImage paintOf(RichChart& view) {
  QImage image(view.lastSize().toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  env.reducedMotion = true;
  env.mouse = QPointF(view.lastSize().width() / 2, view.lastSize().height() / 2);  // keeps the tip
  view.paint(p, {}, env);
  return image;
}

TEST(CanvasRoutines, TicksDashesAndSlots) {
  const std::tuple<double, double, double, std::vector<double>> scales[] = {
      {0, 100, 25, {0, 25, 50, 75, 100}}, {0, 10, 100, {0, 100}}, {-5, 5, 2.5, {-5, -2.5, 0, 2.5, 5}}};
  for (const auto& [lo, hi, step, want] : scales) EXPECT_EQ((Scale{lo, hi, step, 0, 100}.ticks()), want) << lo << hi;
  const auto many = Scale{0, 1000, 1, 0, 100}.ticks();
  ASSERT_EQ(many.size(), 41u);
  EXPECT_EQ(many.back(), 40);

  EXPECT_TRUE(dashRuns(0).empty());
  EXPECT_EQ(dashRuns(10), (std::vector<std::pair<qreal, qreal>>{{0, 3}, {7, 10}}));
  EXPECT_EQ(dashRuns(5, 2, 2), (std::vector<std::pair<qreal, qreal>>{{0, 2}, {4, 5}}));

  const std::pair<qreal, std::optional<int>> slots[] = {{0, 0}, {50, 2}, {100, 3}, {99.9, 3}, {-1, {}}, {101, {}}};
  for (const auto& [x, want] : slots) EXPECT_EQ(slotAt(4, x, 0, 100), want) << x;
  EXPECT_EQ(slotAt(0, 50, 0, 100), std::nullopt);
}

TEST(CanvasRoutines, TickLabelsFallBackToFullNumbers) {
  auto spec = *ChartSpec::parseText(u"{\"type\": \"bar\", \"series\": [{\"data\": [1, 2]}]}"_qs);
  const TickLabels close = tickLabels(spec, Scale{1000, 1040, 20, 0, 100});
  EXPECT_EQ(close(1000), u"1"_qs + kNb + u"000"_qs);
  EXPECT_EQ(close(1020), u"1"_qs + kNb + u"020"_qs);
  const TickLabels apart = tickLabels(spec, Scale{0, 4000, 1000, 0, 100});
  EXPECT_EQ(apart(2000), formatChartValue(true, spec.format, spec.unit, 2000));

  spec.format = u"percent"_qs;
  EXPECT_EQ(tickLabels(spec, Scale{1000, 1040, 20, 0, 100})(1020), u"1"_qs + kNb + u"020%"_qs);
}

TEST(CanvasRoutines, WrapsOnlyBetweenFittingWords) {
  const TextStyle& style = rich::richCaption();
  EXPECT_FALSE(wraps(u"Январь"_qs, style, 5));
  const qreal word = textWidth(u"клиенты"_qs, style), whole = textWidth(u"Новые клиенты"_qs, style);
  EXPECT_TRUE(wraps(u"Новые клиенты"_qs, style, (word + whole) / 2));
  EXPECT_FALSE(wraps(u"Новые клиенты"_qs, style, word - 1));
  EXPECT_FALSE(wraps(u"Новые клиенты"_qs, style, whole + 1));
}

TEST(CandlePlotView, HeightsFollowWidthAndVolumes) {
  const std::tuple<qreal, bool, qreal> cases[] = {{500, false, 240}, {500, true, 284}, {800, false, 290}, {800, true, 334}};
  for (const auto& [width, volume, height] : cases) {
    auto view = chartOf(candles(3, volume), width);
    ASSERT_TRUE(view->candles());
    EXPECT_EQ(view->candles()->height(), height) << width << volume;
    const CandleGeom& g = view->candles()->geom();
    EXPECT_EQ(g.volTop, volume ? g.bottom - 38 : g.bottom);
    EXPECT_EQ(g.scale.bottom, volume ? g.bottom - 48 : g.bottom);
  }
}

TEST(CandlePlotView, OneCandleFlatRangesAndRedUp) {
  auto one = chartOf(u"{\"type\": \"candlestick\", \"x\": {\"type\": \"number\"}, \"series\": [{\"data\": [[1, 5, 5, 5, 5]]}]}"_qs, 800);
  const CandleGeom& g = one->candles()->geom();
  EXPECT_EQ(g.labelStep, 1);
  EXPECT_EQ(g.span, 1);
  // All prices equal: widened one unit above, then made nice.
  EXPECT_LE(g.scale.lo, 5);
  EXPECT_GE(g.scale.hi, 6);
  ASSERT_TRUE(one->candles()->tip(0).rows.size() >= 4);
  EXPECT_EQ(one->candles()->tip(0).rows[3].color, AppTokens::light().green);  // close >= open rises

  auto red = chartOf(u"{\"type\": \"candlestick\", \"palette\": \"cn\", \"x\": {\"type\": \"number\"}, \"series\": [{\"data\": [[1, 5, 6, 4, 5.5]]}]}"_qs, 800);
  ASSERT_TRUE(red->spec().redUp);
  EXPECT_EQ(red->candles()->tip(0).rows[3].color, AppTokens::light().red);
}

TEST(CandlePlotView, TipRows) {
  auto view = chartOf(u"{\"type\": \"candlestick\", \"x\": {\"type\": \"number\"}, \"series\": [{\"data\": [[1, 100, 101, 90, 95, 1500], [2, 0, 3, 0, 2]]}]}"_qs, 800);
  const ChartTip fall = view->candles()->tip(0);
  QStringList labels;
  for (const auto& row : fall.rows) labels << row.label.value_or(QString());
  EXPECT_EQ(labels, (QStringList{u"Откр."_qs, u"Макс."_qs, u"Мин."_qs, u"Закр."_qs, u"Изм."_qs, u"Объём"_qs}));
  EXPECT_EQ(fall.rows[4].value, QString(QChar(0x2212)) + u"5%"_qs);
  EXPECT_EQ(fall.rows[4].color, AppTokens::light().red);
  const ChartTip zero = view->candles()->tip(1);
  ASSERT_EQ(zero.rows.size(), 4u);  // no change from an open of 0, no volume
}

TEST(CandlePlotView, TheTipStandsAboveItsCandleOrBesideIt) {
  // Four rising days, the last reaching the top of the plot.
  auto view = chartOf(u"{\"type\": \"candlestick\", \"x\": {\"type\": \"number\"}, \"series\": [{\"data\": "
                      "[[1, 10, 11, 9, 10.5], [2, 10, 12, 9, 11], [3, 11, 13, 10, 12], [4, 12, 30, 11, 29]]}]}"_qs,
                      800);
  const QSizeF card(160, 130);
  for (int i = 0; i < 4; ++i) {
    const ChartTip tip = view->candles()->tip(i);
    ASSERT_TRUE(tip.avoid) << i;
    const QRectF box = chartTipBox(tip, card, 800);
    EXPECT_FALSE(box.intersects(*tip.avoid)) << i;
    EXPECT_GE(box.left(), 0) << i;
    EXPECT_LE(box.right(), 800) << i;
    EXPECT_EQ(box.top(), 0) << i;
  }
  // A candle clear of the card keeps the card where its alignment puts it.
  const ChartTip low = view->candles()->tip(0);
  EXPECT_EQ(chartTipBox(low, card, 800), QRectF((800 - 160) * (low.anchor + 1) / 2, 0, 160, 130));
  // The tall last candle at the right end: the card goes to its left.
  const ChartTip tall = view->candles()->tip(3);
  EXPECT_LE(chartTipBox(tall, card, 800).right(), tall.avoid->left());
  // Without room on either side the card stays where the anchor puts it.
  ChartTip wide;
  wide.avoid = QRectF(100, 0, 600, 200);
  EXPECT_EQ(chartTipBox(wide, card, 800), QRectF(320, 0, 160, 130));
}

TEST(CandlePlotView, PointerSelects) {
  auto view = chartOf(candles(4, true), 800);
  CandlePlot* plot = view->candles();
  const CandleGeom& g = plot->geom();
  const qreal d = (g.right - g.left) / 4;
  ASSERT_TRUE(plot->hitTest(QPointF(g.left + 2.5 * d, 50)));
  EXPECT_EQ(plot->selected(), 2);
  ASSERT_TRUE(view->state().tip);
  EXPECT_GE(view->state().tip->anchor, -1);
  plot->tap(g.left + 2.5 * d);  // the selected one again: cleared
  EXPECT_EQ(plot->selected(), std::nullopt);
  plot->tap(g.left + 0.5 * d);
  EXPECT_EQ(plot->selected(), 0);
  plot->hitTest(QPointF(g.left - 2, 50));  // left of the plot
  EXPECT_EQ(plot->selected(), std::nullopt);

  auto snap = chartOf(candles(4, true), 800, true);
  EXPECT_FALSE(snap->candles()->hitTest(QPointF(snap->candles()->geom().left + 10, 50)));
  EXPECT_FALSE(snap->state().tip);
}

TEST(CandlePlotView, ManyCandlesThinTheirLabels) {
  auto view = chartOf(candles(100, false), 500);
  const CandleGeom& g = view->candles()->geom();
  EXPECT_GT(g.labelStep, 1);
  const qreal d = (g.right - g.left) / 100;
  qreal widest = 0;
  for (const Candle& c : view->spec().candles)
    widest = std::max(widest, textWidth(view->spec().xTextFor(c.x, g.span), rich::richCaption()));
  EXPECT_GE(g.labelStep * d + 1e-9, widest + 12);
  EXPECT_LT((g.labelStep - 1) * d, widest + 12);
  EXPECT_FALSE(paintOf(*view).isNull());
}

QString waterfall(const QString& data, const QString& extra = {}) {
  return QStringLiteral(R"({"type": "waterfall", %1 "series": [{"data": [%2]}]})").arg(extra, data);
}

QString categories(int n) {
  QStringList c;
  for (int i = 0; i < n; ++i) c << QStringLiteral("\"Статья %1\"").arg(i + 1);
  return QStringLiteral(R"("x": {"categories": [%1]},)").arg(c.join(u','));
}

TEST(WaterfallPlotView, RangesZeroLineAndLimits) {
  auto rising = chartOf(waterfall(u"10, 20, 30"_qs, categories(3)), 800);
  const WfGeom& up = rising->waterfall()->geom();
  EXPECT_EQ(up.scale.lo, 0);
  EXPECT_GE(up.scale.hi, 60 * 1.08 - 1e-9);

  auto falling = chartOf(waterfall(u"10, -50, 5"_qs, categories(3)), 800);
  EXPECT_LT(falling->waterfall()->geom().scale.lo, -40);

  auto fixed = chartOf(waterfall(u"10, 20, 30"_qs, categories(3) + u"\"y\": {\"min\": -7, \"max\": 77},"_qs), 800);
  EXPECT_EQ(fixed->waterfall()->geom().scale.lo, -7);
  EXPECT_EQ(fixed->waterfall()->geom().scale.hi, 77);
}

TEST(WaterfallPlotView, GapsTotalsAndFlatSteps) {
  auto view = chartOf(waterfall(u"100, null, 0, -40"_qs, categories(5) + u"\"totals\": [4],"_qs), 800);
  WaterfallPlot* plot = view->waterfall();
  ASSERT_TRUE(plot);
  EXPECT_FALSE(plot->barRect(1));
  plot->select(1);  // a gap selects nothing
  EXPECT_EQ(plot->selected(), std::nullopt);
  ASSERT_TRUE(plot->barRect(2));
  EXPECT_EQ(plot->barRect(2)->height(), 2);
  EXPECT_EQ(plot->valueText(2), u"0"_qs);
  EXPECT_EQ(plot->valueText(0), u"+100"_qs);
  EXPECT_EQ(plot->valueText(3), QString(QChar(0x2212)) + u"40"_qs);
  EXPECT_EQ(plot->valueText(4), u"60"_qs);
  const ChartTip total = plot->tip(4);
  ASSERT_EQ(total.rows.size(), 1u);
  EXPECT_EQ(total.rows[0].label, u"Итого"_qs);
  const ChartTip step = plot->tip(3);
  ASSERT_EQ(step.rows.size(), 2u);
  EXPECT_EQ(step.rows[0].label, u"Изменение"_qs);
  EXPECT_EQ(step.rows[0].color, AppTokens::light().red);
  EXPECT_EQ(step.rows[1].label, u"Накоплено"_qs);

  const WfGeom& g = plot->geom();
  const qreal d = (g.right - g.left) / 5;
  plot->hitTest(QPointF(g.left + 1.5 * d, 40));
  EXPECT_EQ(plot->selected(), std::nullopt);
  plot->hitTest(QPointF(g.left + 3.5 * d, 40));
  EXPECT_EQ(plot->selected(), 3);
  EXPECT_FALSE(paintOf(*view).isNull());
}

TEST(WaterfallPlotView, LabelPlanAndValueLabels) {
  auto few = chartOf(waterfall(u"1, 2, 3"_qs, u"\"x\": {\"categories\": [\"А\", \"Б\", \"В\"]},"_qs), 800);
  EXPECT_EQ(few->waterfall()->geom().labelStep, 1);
  EXPECT_EQ(few->waterfall()->geom().labelLines, 1);
  EXPECT_TRUE(few->waterfall()->allValuesFit());

  QStringList data;
  for (int i = 0; i < 60; ++i) data << QString::number(123456.7 * (i % 2 ? -1 : 1));
  auto many = chartOf(waterfall(data.join(u','), categories(60)), 500);
  const WfGeom& g = many->waterfall()->geom();
  EXPECT_GT(g.labelStep, 1);
  EXPECT_EQ(g.labelLines, 2);
  EXPECT_FALSE(many->waterfall()->allValuesFit());
  EXPECT_EQ(g.bottom, WaterfallPlot::heightFor(true) - (lineHeight(rich::richCaption()) * 2 + 10));
}

TEST(CanvasPlotsLook, Screenshots) {
  const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/charts");
  QDir().mkpath(dir);
  auto candle = chartOf(candles(30, true), 720);
  const CandleGeom& g = candle->candles()->geom();
  candle->candles()->hitTest(QPointF(g.left + 10, 60));
  EXPECT_TRUE(paintOf(*candle).save(dir + u"/candles_selected.png"_qs));
  auto wf = chartOf(waterfall(u"120, -30, null, 45, -80"_qs, categories(6) + u"\"totals\": [5],"_qs), 720);
  const WfGeom& w = wf->waterfall()->geom();
  wf->waterfall()->hitTest(QPointF(w.left + (w.right - w.left) / 12, 60));
  EXPECT_TRUE(paintOf(*wf).save(dir + u"/waterfall_selected.png"_qs));
}

}  // namespace
