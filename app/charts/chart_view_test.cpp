#include "charts/chart_view.h"
#include "charts/canvas_plots.h"
#include "charts/register.h"
#include "fake_seed_charts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "markdown/md_build.h"
#include "reply/block_parse_cache.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"
#include "reply/rich_elements.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

using charts::ChartSpec;
using charts::PlotBlock;
using charts::RichChart;

std::shared_ptr<const ChartSpec> specOf(const QString& body) {
  auto spec = ChartSpec::parseText(body);
  EXPECT_TRUE(spec) << body.toStdString();
  return std::make_shared<const ChartSpec>(spec ? *spec : ChartSpec({}, QStringLiteral("bar")));
}

class ChartView : public ::testing::Test {
 protected:
  void SetUp() override {
    env.clock = &clock;
    RichChart::reduceMotion = false;
    env.saveBytes = [this](QString name, QByteArray bytes) -> QCoro::Task<> {
      saved.emplace_back(name, bytes);
      co_return;
    };
  }
  void TearDown() override {
    RichChart::reduceMotion.reset();
  }
  std::shared_ptr<RichChart> chart(const QString& body, qreal width = 800, bool snapshot = false) {
    feed::RichBlockContext e = env;
    e.snapshot = snapshot;
    auto view = std::make_shared<RichChart>(specOf(body), e);
    view->size(width);
    return view;
  }
  QImage paint(RichChart& view, const AppTokens& tokens = AppTokens::light(), std::optional<QPointF> mouse = {}) {
    const QSizeF size = view.size(view.lastWidth());
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(tokens.bg);
    QPainter p(&image);
    feed::PaintEnv pe;
    pe.tokens = &tokens;
    pe.mouse = mouse;
    view.paint(p, QPointF(0, 0), pe);
    return image;
  }
  // Runs the press of the target at a point.
  bool press(RichChart& view, QPointF at) {
    auto hit = view.hitTest(at);
    if (!hit || !hit->press) return false;
    hit->press({}, {});
    view.size(view.lastWidth());
    return true;
  }
  bool tapKey(RichChart& view, const QString& key) {
    auto r = view.rectOf(key);
    return r && press(view, r->center());
  }
  const qint64 now = 1000000;
  core::ManualClock clock{now};
  feed::RichBlockContext env;
  std::vector<std::pair<QString, QByteArray>> saved;
};

const QString kTwoLeftOneRight = QStringLiteral(R"({"type": "line", "y2": {"unit": "%"},
    "x": {"categories": ["a", "b", "c"]},
    "series": [{"name": "A", "data": [1, 2, 3]}, {"name": "B", "data": [3, 2, 1]}, {"name": "C", "data": [5, 6, 7], "axis": "right"}]})");

TEST_F(ChartView, LegendKeepsOneLeftSeriesShown) {
  auto single = chart(QStringLiteral(R"({"type": "bar", "series": [{"data": [1, 2]}]})"));
  EXPECT_FALSE(single->legendShown());

  auto two = chart(QStringLiteral(R"({"type": "bar", "series": [{"data": [1, 2]}, {"data": [2, 1]}]})"));
  EXPECT_TRUE(tapKey(*two, QStringLiteral("legend-0")));
  EXPECT_EQ(two->state().hidden, (std::set<int>{0}));
  tapKey(*two, QStringLiteral("legend-1"));  // the last shown one stays
  EXPECT_EQ(two->state().hidden, (std::set<int>{0}));

  auto right = chart(kTwoLeftOneRight);
  EXPECT_TRUE(right->toggle(0));
  EXPECT_FALSE(right->toggle(1));  // B is the last left series
  EXPECT_TRUE(right->toggle(2));   // the right series may go
  EXPECT_TRUE(right->toggle(0));   // shown again
  EXPECT_FALSE(right->rightCaptionText());

  // Hiding clears the tip; showing keeps it.
  right->toggle(2);
  right->size(800);
  right->state().tip = charts::ChartTip{QStringLiteral("a"), {}, 0};
  right->toggle(1);
  EXPECT_FALSE(right->state().tip);
  right->state().tip = charts::ChartTip{QStringLiteral("a"), {}, 0};
  right->toggle(1);
  EXPECT_TRUE(right->state().tip);
}

TEST_F(ChartView, RightAxisFollowsTheVisibleSeries) {
  auto view = chart(kTwoLeftOneRight);
  ASSERT_TRUE(view->plot());
  EXPECT_TRUE(view->plot()->right().on);
  EXPECT_GT(view->plot()->right().width, 0);
  view->toggle(2);
  view->size(800);
  EXPECT_FALSE(view->plot()->right().on);
  EXPECT_EQ(view->plot()->right().width, 0);
  EXPECT_EQ(view->plot()->yRangeNow().high, 3);

  auto captions = chart(QStringLiteral(R"({"type": "line", "y": {"label": "Выручка", "unit": "₽"}, "y2": {"label": "Доля", "unit": "шт"},
      "series": [{"data": [1, 2]}, {"data": [3, 4], "axis": "right"}]})"));
  EXPECT_EQ(captions->axisCaptionText(), QStringLiteral("Выручка, ₽"));
  EXPECT_EQ(captions->rightCaptionText(), QStringLiteral("Доля, шт"));
}

TEST_F(ChartView, HeaderRoomAndToolbarOutsideSnapshots) {
  const QString body = QStringLiteral(R"({"type": "bar", "series": [{"data": [1, 2]}]})");
  auto live = chart(body);
  auto snap = chart(body, 800, true);
  EXPECT_EQ(live->rectOf(QStringLiteral("chart-body"))->top() - snap->rectOf(QStringLiteral("chart-body"))->top(), 20);
  EXPECT_TRUE(live->rectOf(QStringLiteral("chart-png")));
  EXPECT_FALSE(snap->rectOf(QStringLiteral("chart-png")));
}

TEST_F(ChartView, TableSwitch) {
  auto view = chart(QStringLiteral(R"({"type": "line", "y": {"label": "Шт"}, "note": "Прим.",
      "series": [{"name": "A", "data": [1, 2]}, {"name": "B", "data": [2, 1]}]})"));
  EXPECT_EQ(view->tableLabel(), QStringLiteral("Таблица"));
  EXPECT_TRUE(view->axisCaptionText());
  EXPECT_TRUE(tapKey(*view, QStringLiteral("chart-table")));
  EXPECT_TRUE(view->state().showTable);
  EXPECT_EQ(view->tableLabel(), QStringLiteral("График"));
  EXPECT_FALSE(view->axisCaptionText());
  EXPECT_FALSE(view->legendShown());
  EXPECT_FALSE(view->plot());
  EXPECT_TRUE(view->plainText().startsWith(QStringLiteral("График: ")));
  tapKey(*view, QStringLiteral("chart-table"));
  EXPECT_TRUE(view->plot());
  EXPECT_EQ(view->state().shownAt, -1);  // the drawing fades in again

  // Candles and waterfalls paint their own plot; the switch shows their table.
  auto wf = chart(QStringLiteral(R"({"type": "waterfall", "x": {"categories": ["a", "b"]}, "series": [{"data": [1, 2]}]})"));
  EXPECT_FALSE(wf->plot());
  EXPECT_TRUE(wf->waterfall());
  tapKey(*wf, QStringLiteral("chart-table"));
  EXPECT_FALSE(wf->waterfall());
  ASSERT_TRUE(wf->body());
  auto* scroll = dynamic_cast<rich::RichScroll*>(wf->body());
  ASSERT_TRUE(scroll);
  auto* table = dynamic_cast<charts::ChartTableBlock*>(scroll->child());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->header().size(), 3);
}

// The first column and seven series.
TEST_F(ChartView, TableWidthOnNarrowWindows) {
  QString body = QStringLiteral(R"({"type": "line", "series": [)");
  for (int i = 0; i < 7; ++i) body += QStringLiteral(R"({"data": [%1]}%2)").arg(i).arg(i < 6 ? "," : "");
  auto spec = specOf(body + QStringLiteral("]}"));
  charts::ChartTableBlock narrow(*spec, true);
  EXPECT_EQ(narrow.size(400).width(), 844);
  EXPECT_EQ(narrow.size(400).height(), 220);
  charts::ChartTableBlock wide(*spec, false);
  EXPECT_EQ(wide.size(900).height(), 280);
}

// At 140 % the table's columns grow with the text: the first one holds its longest label.
TEST_F(ChartView, TheTableKeepsItsLabelsWholeAtLargeText) {
  auto spec = specOf(QStringLiteral(R"({"type": "waterfall", "x": {"categories": ["Зарплата", "Возврат кредита"]},
      "series": [{"data": [120000, -35000]}]})"));
  for (const qreal scale : {1.0, 1.4}) {
    SCOPED_TRACE(scale);
    AppTextScale::instance().setValue(scale);
    charts::ChartTableBlock table(*spec, true);
    table.size(400);
    const qreal label = charts::textWidth(QStringLiteral("Возврат кредита"), AppText::weight(rich::shownLabel(), 500));
    EXPECT_GE(table.firstWidth() - 10, label);
    EXPECT_GE(table.firstWidth(), 112 * scale);
    EXPECT_DOUBLE_EQ(table.otherWidth(), 104 * scale);
  }
  AppTextScale::instance().setValue(1);
}

QString barsBody(int n, int labelLength) {
  QString cats, data;
  for (int i = 0; i < n; ++i) {
    cats += QStringLiteral("\"%1\"%2").arg(QString(labelLength, QChar(u'а' + (i % 20)))).arg(i + 1 < n ? "," : "");
    data += QStringLiteral("%1%2").arg(i + 1).arg(i + 1 < n ? "," : "");
  }
  return QStringLiteral(R"({"type": "bar", "x": {"categories": [%1]}, "series": [{"data": [%2]}]})").arg(cats, data);
}

TEST_F(ChartView, BarsTurnHorizontalAndScroll) {
  EXPECT_EQ(chart(barsBody(10, 30))->plot()->kind(), PlotBlock::Kind::hbar);
  EXPECT_EQ(chart(barsBody(21, 30))->plot()->kind(), PlotBlock::Kind::bar);
  EXPECT_EQ(chart(barsBody(10, 3))->plot()->kind(), PlotBlock::Kind::bar);

  auto narrow = chart(barsBody(30, 3), 500);
  ASSERT_TRUE(narrow->plot());
  EXPECT_EQ(narrow->plot()->lastSize().width(), 1380);
  EXPECT_TRUE(dynamic_cast<rich::FadeScroll*>(narrow->body()));
  EXPECT_FALSE(dynamic_cast<rich::FadeScroll*>(chart(barsBody(30, 3), 800)->body()));

  auto hbar = chart(QStringLiteral(R"({"type": "bar", "horizontal": true, "x": {"categories": ["a", "b"]},
      "series": [{"data": [1, 2]}, {"data": [2, 1]}]})"));
  EXPECT_EQ(hbar->plot()->kind(), PlotBlock::Kind::hbar);
  EXPECT_EQ(hbar->plot()->lastSize().height(), 280);  // (2 × 16 + 14) × 2 + 30 is below the base
}

TEST_F(ChartView, LineDotsCurvesAndScatterRadii) {
  auto seq = [](int n) {
    QString d;
    for (int i = 0; i < n; ++i) d += QString::number(i % 5) + (i + 1 < n ? "," : "");
    return d;
  };
  auto line = [&](int n) { return chart(QStringLiteral(R"({"type": "line", "series": [{"data": [%1]}]})").arg(seq(n))); };
  EXPECT_TRUE(line(12)->plot()->dots(0));
  EXPECT_FALSE(line(13)->plot()->dots(0));
  EXPECT_TRUE(line(3)->plot()->curved(0));
  EXPECT_FALSE(line(2)->plot()->curved(0));

  auto points = [](int n) {
    QString d;
    for (int i = 0; i < n; ++i) d += QStringLiteral("[%1, %2]").arg(i).arg(i % 7) + (i + 1 < n ? "," : "");
    return d;
  };
  auto few = chart(QStringLiteral(R"({"type": "scatter", "series": [{"data": [%1]}]})").arg(points(150)));
  EXPECT_EQ(few->plot()->pointRadius(0), 5);
  auto many = chart(QStringLiteral(R"({"type": "scatter", "series": [{"data": [%1]}]})").arg(points(151)));
  EXPECT_EQ(many->plot()->pointRadius(0), 3.5);

  // A touched point grows and its tip names x and y.
  const auto& drawn = few->plot()->scatterPoints();
  const QPointF at = few->rectOf(QStringLiteral("chart-plot"))->topLeft() + drawn[3].at;
  ASSERT_TRUE(few->hitTest(at));
  EXPECT_EQ(few->state().picked, 3);
  EXPECT_EQ(few->plot()->pointRadius(3), 7);
  ASSERT_TRUE(few->state().tip);
  EXPECT_EQ(few->state().tip->rows[0].label, QStringLiteral("x"));
  EXPECT_EQ(few->state().tip->rows[1].label, QStringLiteral("y"));
}

TEST_F(ChartView, TipFollowsThePointerAndGoesWhenItLeaves) {
  auto view = chart(QStringLiteral(R"({"type": "line", "x": {"categories": ["a", "b", "c"]},
      "series": [{"name": "A", "data": [1, null, 3]}, {"name": "B", "data": [2, 2, 2]}]})"));
  const QRectF plot = *view->rectOf(QStringLiteral("chart-plot"));
  const QPointF b(plot.left() + view->plot()->px(1), plot.top() + view->plot()->plotRect().center().y());
  ASSERT_TRUE(view->hitTest(b));
  ASSERT_TRUE(view->state().tip);
  EXPECT_EQ(view->state().tip->title, QStringLiteral("b"));
  ASSERT_EQ(view->state().tip->rows.size(), 1u);  // A has a gap at b
  EXPECT_EQ(view->state().tip->rows[0].label, QStringLiteral("B"));
  EXPECT_EQ(view->state().touchX, 1);
  paint(*view, AppTokens::light(), b);
  EXPECT_TRUE(view->state().tip);
  paint(*view, AppTokens::light(), std::nullopt);  // the pointer left
  EXPECT_FALSE(view->state().tip);
  EXPECT_FALSE(view->state().touchX);

  // Bars: a group is picked, a tap on nothing clears it.
  auto bars = chart(QStringLiteral(R"({"type": "bar", "x": {"categories": ["a", "b", "c", "d"]}, "series": [{"data": [4, 3, 2, 1]}]})"));
  const QRectF bp = *bars->rectOf(QStringLiteral("chart-plot"));
  const auto rects = bars->plot()->barsOf(2);
  ASSERT_FALSE(rects.empty());
  ASSERT_TRUE(bars->hitTest(bp.topLeft() + rects[0].first.center()));
  EXPECT_EQ(bars->state().picked, 2);
  press(*bars, bp.topLeft() + QPointF(bars->plot()->plotRect().left() + 2, bars->plot()->plotRect().top() + 2));
  EXPECT_FALSE(bars->state().picked);
}

// A slice hidden, a selection or new data: the sections ease to the new state, linearly over the animation time.
TEST_F(ChartView, PieSlicesEaseBetweenStates) {
  auto pie = chart(QStringLiteral(R"({"type": "pie", "x": {"categories": ["a", "b"]}, "series": [{"data": [1, 1]}]})"));
  const qint64 ms = RichChart::kAnimMs;
  const auto first = pie->round()->sectionsDrawn(ms);
  ASSERT_EQ(first.size(), 2u);  // the first drawing is not eased
  EXPECT_NEAR(first[0].sweepDeg + first[1].sweepDeg, 360, 3);
  const double half = first[0].sweepDeg;

  ASSERT_TRUE(pie->toggleSlice(1));
  pie->size(800);
  auto now = pie->round()->sectionsDrawn(ms);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NEAR(now[0].sweepDeg, half, 1e-9);  // the change starts where the drawing was
  clock.advance(ms / 2);
  now = pie->round()->sectionsDrawn(ms);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NEAR(now[0].sweepDeg, (half + 360) / 2, 1e-6);  // linear: half way at half the time
  EXPECT_NEAR(now[1].sweepDeg, half / 2, 1e-6);
  EXPECT_NEAR(now[1].startDeg, (first[1].startDeg + 360) / 2, 1e-6);  // shrinks into its place
  // Shown again mid-way: it grows back from where it was.
  ASSERT_TRUE(pie->toggleSlice(1));
  pie->size(800);
  EXPECT_NEAR(pie->round()->sectionsDrawn(ms)[1].sweepDeg, half / 2, 1e-6);
  clock.advance(ms);
  now = pie->round()->sectionsDrawn(ms);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NEAR(now[1].sweepDeg, half, 1e-9);

  // A pick reaches 5 further out over the same time; reduced motion jumps there.
  pie->state().picked = 0;
  const qreal outer = now[0].outer;
  pie->round()->sectionsDrawn(ms);
  clock.advance(ms / 2);
  EXPECT_NEAR(pie->round()->sectionsDrawn(ms)[0].outer, outer + 2.5, 1e-6);
  EXPECT_NEAR(pie->round()->sectionsDrawn(0)[0].outer, outer + 5, 1e-9);

  // New data for the same place eases too.
  clock.advance(ms);
  pie->round()->sectionsDrawn(ms);
  pie->setSpec(specOf(QStringLiteral(R"({"type": "pie", "x": {"categories": ["a", "b"]}, "series": [{"data": [3, 1]}]})")));
  pie->size(800);
  EXPECT_NEAR(pie->round()->sectionsDrawn(ms)[0].sweepDeg, half, 1e-6);
  clock.advance(ms);
  EXPECT_GT(pie->round()->sectionsDrawn(ms)[0].sweepDeg, 250);
}

TEST_F(ChartView, PieAndDonut) {
  auto thirds = chart(QStringLiteral(R"({"type": "donut", "x": {"categories": ["Один", "Два", "Три"]}, "series": [{"data": [40, 35, 25]}]})"));
  ASSERT_TRUE(thirds->round());
  EXPECT_EQ(thirds->round()->centreTexts(), std::make_pair(QStringLiteral("40%"), QStringLiteral("Один")));
  EXPECT_FALSE(thirds->legendShown());

  auto sixty = chart(QStringLiteral(R"({"type": "donut", "x": {"categories": ["a", "b", "c"]}, "series": [{"data": [10, 20, 30]}]})"));
  auto* round = sixty->round();
  EXPECT_EQ(round->centreTexts(), std::make_pair(QStringLiteral("60"), QStringLiteral("всего")));
  EXPECT_TRUE(sixty->toggleSlice(2));
  sixty->size(800);
  EXPECT_EQ(sixty->round()->centreTexts().first, QStringLiteral("30"));
  EXPECT_EQ(sixty->round()->shareText(0), QStringLiteral("33%"));
  EXPECT_EQ(sixty->round()->shareText(1), QStringLiteral("67%"));
  EXPECT_TRUE(sixty->toggleSlice(1));
  EXPECT_FALSE(sixty->toggleSlice(0));  // the last shown slice stays
  sixty->size(800);
  EXPECT_EQ(sixty->round()->shareText(0), QStringLiteral("100%"));

  auto small = chart(QStringLiteral(R"({"type": "pie", "series": [{"data": [7.4, 92.6]}]})"));
  EXPECT_EQ(small->round()->shareText(0), QStringLiteral("7,4%"));
  EXPECT_EQ(chart(QStringLiteral(R"({"type": "pie", "series": [{"data": [12.4, 87.6]}]})"))->round()->shareText(0),
            QStringLiteral("12%"));

  // A touched slice is picked; hiding it drops the pick; the hole picks nothing.
  auto donut = chart(QStringLiteral(R"({"type": "donut", "x": {"categories": ["a", "b"]}, "series": [{"data": [1, 1]}]})"));
  const QPointF origin = donut->rectOf(QStringLiteral("chart-body"))->topLeft();
  const QPointF c = origin + donut->round()->centre();
  donut->hitTest(c);
  EXPECT_FALSE(donut->state().picked);
  donut->hitTest(c + QPointF(donut->round()->side() * 0.4, 10));  // right half: the first slice
  EXPECT_EQ(donut->state().picked, 0);
  donut->toggleSlice(0);
  EXPECT_FALSE(donut->state().picked);

  EXPECT_TRUE(chart(QStringLiteral(R"({"type": "pie", "series": [{"data": [1, 2]}]})"), 506)->round()->sideBySide());  // 480 inside the narrow padding
  EXPECT_FALSE(chart(QStringLiteral(R"({"type": "pie", "series": [{"data": [1, 2]}]})"), 505)->round()->sideBySide());
}

TEST_F(ChartView, ExportsThroughTheSaveAction) {
  auto view = chart(QStringLiteral(R"({"type": "bar", "title": "Продажи 2024/25:итоги", "series": [{"name": "=cmd", "data": [1, 2]}]})"));
  paint(*view);
  EXPECT_TRUE(tapKey(*view, QStringLiteral("chart-csv")));
  EXPECT_TRUE(tapKey(*view, QStringLiteral("chart-png")));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].first, QStringLiteral("Продажи 2024 25 итоги.csv"));
  EXPECT_TRUE(QString::fromUtf8(saved[0].second).contains(QStringLiteral("'=cmd")));
  EXPECT_EQ(saved[1].first, QStringLiteral("Продажи 2024 25 итоги.png"));
  const QImage png = QImage::fromData(saved[1].second, "PNG");
  const QRectF card = *view->rectOf(QStringLiteral("chart-card"));
  EXPECT_EQ(png.size(), (card.size() * 3).toSize());

  const QString pngcheck = QStandardPaths::findExecutable(QStringLiteral("pngcheck"));
  if (!pngcheck.isEmpty()) {
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("c.png")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(saved[1].second);
    f.close();
    QProcess p;
    p.start(pngcheck, {f.fileName()});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
  }

  feed::RichBlockContext none;
  auto quiet = std::make_shared<RichChart>(view->specPtr(), none);
  quiet->size(800);
  EXPECT_TRUE(tapKey(*quiet, QStringLiteral("chart-csv")));  // no save action: nothing happens
  EXPECT_EQ(saved.size(), 2u);
}

TEST_F(ChartView, FadeInAndRescaleFollowTheClock) {
  auto view = chart(QStringLiteral(R"({"type": "line", "series": [{"data": [1, 2]}, {"data": [10, 20]}]})"));
  paint(*view);
  EXPECT_EQ(view->state().shownAt, now);
  view->toggle(1);
  view->size(800);
  ASSERT_TRUE(view->state().fromRange);
  EXPECT_EQ(view->state().fromRange->high, 20);
  EXPECT_EQ(view->state().rangeAt, now);

  RichChart::reduceMotion = true;
  feed::PaintEnv pe;
  EXPECT_EQ(view->animMs(pe), 0);
  RichChart::reduceMotion = false;
  EXPECT_EQ(view->animMs(pe), 300);
  EXPECT_EQ(chart(QStringLiteral(R"({"type": "bar", "series": [{"data": [1]}]})"), 800, true)->animMs(pe), 0);
}

TEST_F(ChartView, BuilderUsesTheCacheAndTheSizeLimit) {
  rich::parse_cache::clear();
  const QString body = QStringLiteral(R"({"type": "bar", "series": [{"data": [1]}]})");
  auto a = std::dynamic_pointer_cast<RichChart>(charts::buildChartBlock({}, env, body));
  auto b = std::dynamic_pointer_cast<RichChart>(charts::buildChartBlock({}, env, body));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->specPtr(), b->specPtr());
  EXPECT_FALSE(charts::buildChartBlock({}, env, QStringLiteral("{\"type\": \"bar\"}")));
  QString padded = body;
  padded.insert(1, QString(200000 - body.size(), u' '));
  EXPECT_TRUE(charts::buildChartBlock({}, env, padded));
  padded.insert(1, u' ');
  EXPECT_FALSE(charts::buildChartBlock({}, env, padded));
}

// Pictures of every type in both themes, for a look.
TEST_F(ChartView, PicturesOfEveryType) {
  const std::pair<const char*, QString> bodies[] = {
      {"bar", QStringLiteral(R"({"type": "bar", "title": "Выручка по кварталам", "subtitle": "млн ₽", "y": {"unit": "₽", "label": "Выручка"},
          "x": {"categories": ["Q1", "Q2", "Q3", "Q4"]}, "source": "отчёт",
          "series": [{"name": "2023", "data": [12, 15, 11, 18]}, {"name": "2024", "data": [14, 17, -3, 21]}]})")},
      {"combo", QStringLiteral(R"({"type": "bar", "title": "Заказы и конверсия", "y2": {"unit": "%", "label": "Конверсия"},
          "x": {"categories": ["янв", "фев", "мар", "апр", "май"]},
          "series": [{"name": "Заказы", "data": [120, 135, 160, 150, 180]}, {"name": "Конверсия", "type": "line", "axis": "right", "data": [2.1, 2.4, 2.9, 2.7, 3.2]}]})")},
      {"stacked_h", QStringLiteral(R"({"type": "bar", "stacked": true, "horizontal": true, "title": "Каналы",
          "x": {"categories": ["Поиск", "Соцсети", "Почта"]},
          "series": [{"name": "Новые", "data": [40, 25, 10]}, {"name": "Вернувшиеся", "data": [20, 15, 30]}]})")},
      {"line", QStringLiteral(R"({"type": "line", "title": "Курс", "x": {"type": "time"},
          "series": [{"name": "USD", "data": [["2024-01-01", 89], ["2024-02-01", 91], ["2024-03-01", 92.5], ["2024-04-01", 93]]},
                     {"name": "EUR", "data": [["2024-01-01", 98], ["2024-02-01", null], ["2024-03-01", 100], ["2024-04-01", 99]]}]})")},
      {"area", QStringLiteral(R"({"type": "area", "title": "Трафик", "x": {"categories": ["пн", "вт", "ср", "чт", "пт"]},
          "series": [{"name": "Сайт", "data": [5, 9, 7, 11, 8]}, {"name": "Приложение", "data": [3, 4, 6, 5, 7]}]})")},
      {"scatter", QStringLiteral(R"({"type": "scatter", "title": "Рост и вес", "x": {"label": "Рост"}, "y": {"label": "Вес"},
          "series": [{"name": "Группа", "data": [[160, 55], [170, 68], [175, 72], [182, 80], [190, 88]]}]})")},
      {"pie", QStringLiteral(R"({"type": "pie", "title": "Доли", "x": {"categories": ["Москва", "Питер", "Казань"]}, "series": [{"data": [50, 30, 20]}]})")},
      {"donut", QStringLiteral(R"({"type": "donut", "title": "Бюджет", "y": {"format": "percent"}, "x": {"categories": ["Зарплаты", "Аренда", "Прочее"]}, "series": [{"data": [60, 25, 15]}]})")},
      {"candlestick", QStringLiteral(R"({"type": "candlestick", "title": "Акция", "series": [{"data": [["2024-03-01", 10, 12, 9, 11, 1000], ["2024-03-02", 11, 13, 10, 12.5]]}]})")},
      {"waterfall", QStringLiteral(R"({"type": "waterfall", "title": "Прибыль", "x": {"categories": ["Выручка", "Расходы", "Налоги", "Итог"]}, "totals": [3], "series": [{"data": [100, -40, -12]}]})")},
  };
  RichChart::reduceMotion = true;  // no fade-in
  const QString dir = QStringLiteral(VELMORA_TEST_ARTIFACTS "/charts");
  QDir().mkpath(dir);
  for (const auto& [name, body] : bodies) {
    for (const AppTokens* tokens : {&AppTokens::light(), &AppTokens::dark()}) {
      auto view = chart(body, 720);
      const QImage image = paint(*view, *tokens);
      EXPECT_FALSE(image.isNull());
      const QString file = QStringLiteral("%1/%2_%3.png").arg(dir, QString::fromLatin1(name),
                                                              tokens == &AppTokens::light() ? "light" : "dark");
      EXPECT_TRUE(image.save(file)) << file.toStdString();
    }
  }
}

// At 140 % text a chart's title, legend and axis labels grow with the text
// of the reply around it; the picture shows a small window's width.
TEST_F(ChartView, TextFollowsTheAppTextScale) {
  const QString body = QStringLiteral(R"({"type": "bar", "title": "Выручка по кварталам", "y": {"unit": "₽"},
      "x": {"categories": ["Q1", "Q2", "Q3", "Q4"]},
      "series": [{"name": "2023", "data": [12, 15, 11, 18]}, {"name": "2024", "data": [14, 17, 9, 21]}]})");
  RichChart::reduceMotion = true;
  const qreal plain = chart(body, 420)->size(420).height();
  AppTextScale::instance().setValue(1.4);
  EXPECT_DOUBLE_EQ(rich::shownCaption().size, 12 * 1.4);
  auto large = chart(body, 420);
  EXPECT_GT(large->size(420).height(), plain + 10);
  QDir().mkpath(VELMORA_TEST_ARTIFACTS "/charts");
  EXPECT_TRUE(paint(*large).save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/charts/bar_140_narrow.png")));
  AppTextScale::instance().setValue(1);
  EXPECT_DOUBLE_EQ(rich::shownCaption().size, 12);
}

// Whether a label shows whole in `lines` lines of `width`: no word is cut.
bool showsWhole(const QString& label, qreal width, int lines) {
  const QFont font = rich::shownCaption().font();
  if (charts::linesAt(label, font, width) > lines) return false;
  for (const QString& word : label.split(u' ', Qt::SkipEmptyParts))
    if (QFontMetricsF(font).horizontalAdvance(word) > width) return false;
  return true;
}

// At 140 % text in a small window, category labels that no longer fit their slots are
// thinned out or wrapped rather than cut to a letter or two; the tip card widens with the text.
TEST_F(ChartView, LargeTextKeepsAxisLabelsAndTipsWhole) {
  RichChart::reduceMotion = true;
  AppTextScale::instance().setValue(1.4);
  const QStringList cats = {"Начало", "Продажи", "Зарплаты", "Нет данных", "Аренда", "Налоги", "Возврат кредита",
                            "Итог квартала"};
  const QString quoted = u'"' + cats.join(QStringLiteral("\", \"")) + u'"';
  auto fall = chart(QStringLiteral(R"({"type": "waterfall", "x": {"categories": [%1]}, "totals": [7],
      "series": [{"data": [120000, 340000, -280000, null, -90000, -60000, -150000]}]})").arg(quoted), 520);
  ASSERT_TRUE(fall->waterfall());
  const charts::WfGeom& g = fall->waterfall()->geom();
  for (int i = 0; i < cats.size(); i += g.labelStep)
    EXPECT_TRUE(showsWhole(cats[i], g.labelWidth, g.labelLines)) << cats[i].toStdString() << " in " << g.labelWidth;

  const QStringList goods = {"Напитки", "Закуски", "Салаты", "Десерты", "Выпечка", "Соусы", "Супы", "Гарниры"};
  auto line = chart(QStringLiteral(R"({"type": "line", "x": {"categories": ["%1"]}, "series": [{"data": [1, 2, 3, 4, 5, 6, 7, 8]}]})")
                        .arg(goods.join(QStringLiteral("\", \""))), 520);
  ASSERT_TRUE(line->plot());
  const charts::XPlan& plan = line->plot()->plan();
  for (int i = 0; i < goods.size(); i += plan.every)
    EXPECT_TRUE(showsWhole(goods[i], plan.labelWidth, plan.lines)) << goods[i].toStdString() << " in " << plan.labelWidth;

  // Horizontal bars' category labels take the column they need, within about half the chart,
  // and wrap there; each row is tall enough for its lines, and a label's tooltip is the whole label.
  const QStringList regions = {"Центральный федеральный округ", "Юг", "Поволжье", "Северо-Западный округ"};
  auto bars = chart(QStringLiteral(R"({"type": "bar", "horizontal": true, "x": {"categories": ["%1"]},
      "series": [{"data": [40, 12, 25, 31]}]})").arg(regions.join(QStringLiteral("\", \""))), 520);
  ASSERT_TRUE(bars->plot() && bars->plot()->kind() == PlotBlock::Kind::hbar);
  const charts::HBarPlan& hp = bars->plot()->hplan();
  EXPECT_LE(hp.labelColumn, 0.55 * 520);
  const qreal rowH = bars->plot()->plotRect().height() / regions.size();
  EXPECT_GE(rowH, hp.labelLines * QFontMetricsF(rich::shownCaption().font()).height());
  for (int i = 0; i < regions.size(); ++i) {
    EXPECT_TRUE(showsWhole(regions[i], hp.labelColumn - 12, hp.labelLines)) << regions[i].toStdString();
    const auto hit = bars->plot()->hitTest(QPointF(8, bars->plot()->plotRect().top() + rowH * (i + 0.5)));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->tooltip, regions[i]);
  }

  charts::ChartTip tip;
  tip.title = QStringLiteral("Выручка за третий квартал");
  tip.rows.push_back({0, QStringLiteral("Розница"), QStringLiteral("1 240 000 ₽"), {}});
  const qreal needed = QFontMetricsF(rich::shownCaption().font()).horizontalAdvance(tip.title) + 20;
  EXPECT_GE(charts::chartTipSize(tip, 520).width(), needed);
  EXPECT_LE(charts::chartTipSize(tip, 250).width(), 250);
  AppTextScale::instance().setValue(1);
  EXPECT_LE(charts::chartTipSize(tip, 520).width(), 220);
}

}  // namespace

namespace {

TEST(ChartKind, TheFenceRegistryBuildsCharts) {
  auto wiring = std::make_shared<core::Wiring>();
  charts::registerCharts(wiring->fill<rich::ReplyRegistry>());
  const rich::RichBlockKind* kind = rich::richBlockKind(QStringLiteral("velmora-chart"));
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->placeholderText, QStringLiteral("Готовлю график…"));
  EXPECT_FALSE(kind->hideWhenInvalid || kind->hideWhileStreaming);
  feed::RichBlockContext env;
  env.wiring = wiring;
  const auto& build = rich::kindBuilder(*kind, env);
  const auto view = build({}, env, QStringLiteral(R"({"type": "pie", "series": [{"data": [1, 2]}]})"));
  auto* chart = dynamic_cast<RichChart*>(view.get());
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->size(800).height() - chart->rectOf(QStringLiteral("chart-card"))->height(), 16);  // 8 above and below
  EXPECT_FALSE(build({}, env, QStringLiteral("[1]")));
}

}  // namespace

namespace {

// The fence bodies of a reply text.
QStringList chartBodies(const QString& text) {
  QStringList out;
  qsizetype at = 0;
  const QString open = QStringLiteral("```velmora-chart\n");
  while ((at = text.indexOf(open, at)) >= 0) {
    const qsizetype start = at + open.size();
    const qsizetype end = text.indexOf(QStringLiteral("\n```"), start);
    if (end < 0) break;
    out << text.mid(start, end - start);
    at = end;
  }
  return out;
}

TEST(ChartSeed, EveryDemoReplyDrawsButTheRefusedOne) {
  const vtest::FakeChat chat = vtest::demoChartsChat(std::chrono::system_clock::now());
  int drawn = 0, refused = 0;
  for (const auto& m : chat.messages) {
    if (m["role"] != "assistant") continue;
    for (const QString& body : chartBodies(QString::fromStdString(m["text"].get<std::string>())))
      (ChartSpec::parseText(body) ? drawn : refused)++;
  }
  EXPECT_EQ(drawn, 12);
  EXPECT_EQ(refused, 1);
  const auto stream = vtest::demoChartsStream(vtest::DemoChartsChat::id);
  ASSERT_TRUE(stream);
  EXPECT_EQ(chartBodies(QString::fromStdString(stream->text)).size(), 1);
  EXPECT_FALSE(vtest::demoChartsStream("c1"));
}

}  // namespace
