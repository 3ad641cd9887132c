// The chart card inside the real feed view, driven by the pointer.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "charts/chart_view.h"
#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using charts::RichChart;

class ChartInFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::install(kavriTheme(Brightness::light));
    RichChart::reduceMotion = true;
    auto spec = charts::ChartSpec::parseText(QStringLiteral(R"({"type": "line", "title": "Заявки",
        "x": {"categories": ["пн", "вт", "ср", "чт", "пт"]},
        "series": [{"name": "A", "data": [1, 4, 2, 5, 3]}, {"name": "B", "data": [2, 2, 3, 3, 4]}]})"));
    chart = std::make_shared<RichChart>(std::make_shared<const charts::ChartSpec>(*spec), feed::RichBlockContext{});
    view = std::make_unique<feed::FeedView>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    feed::RowSource source;
    source.make = [this](const FeedEntry&, const feed::BlockPtr&) -> feed::BlockPtr { return chart; };
    source.estimate = [](const FeedEntry&, qreal) { return 400.0; };
    view->setSource(std::move(source));
    view->resize(760, 600);
    view->show();
    auto list = std::make_shared<FeedList>();
    list->width = 720;
    list->pad = 20;
    list->entries.push_back({QStringLiteral("chart"), FeedEntryKind::message, 0});
    view->setList(list, {});
    view->layoutNow();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    view.reset();
    chart.reset();
    uitest::settle();
    AppTheme::uninstall();
    RichChart::reduceMotion.reset();
  }
  // A point of the chart in viewport coordinates.
  QPoint at(QPointF inChart) const {
    const QRectF row = *view->rowOnScreen(QStringLiteral("chart"));
    return (row.topLeft() + inChart).toPoint();
  }
  QPoint plotPoint(double category) const {
    const QRectF plot = *chart->rectOf(QStringLiteral("chart-plot"));
    return at(plot.topLeft() + QPointF(chart->plot()->px(category), chart->plot()->plotRect().center().y()));
  }
  void moveTo(QPoint p) {
    QTest::mouseMove(view->viewport(), p);
    view->viewport()->repaint();
  }
  std::shared_ptr<RichChart> chart;
  std::unique_ptr<feed::FeedView> view;
};

TEST_F(ChartInFeed, TheTipFollowsThePointerAndLeavesWithIt) {
  ASSERT_TRUE(view->rowOnScreen(QStringLiteral("chart")));
  moveTo(plotPoint(1));
  ASSERT_TRUE(chart->state().tip);
  EXPECT_EQ(chart->state().tip->title, QStringLiteral("вт"));
  moveTo(plotPoint(3));
  ASSERT_TRUE(chart->state().tip);
  EXPECT_EQ(chart->state().tip->title, QStringLiteral("чт"));
  EXPECT_EQ(chart->state().touchX, 3);
  // Off the card: the tip goes.
  moveTo(at(QPointF(chart->lastSize().width() / 2, chart->lastSize().height() + 40)));
  EXPECT_FALSE(chart->state().tip);
}

TEST_F(ChartInFeed, LegendAndTableTapsThroughTheFeed) {
  const QRectF legend = *chart->rectOf(QStringLiteral("legend-1"));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(legend.center()));
  uitest::settle();
  EXPECT_EQ(chart->state().hidden, (std::set<int>{1}));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(chart->rectOf(QStringLiteral("chart-table"))->center()));
  uitest::settle();
  EXPECT_TRUE(chart->state().showTable);
  view->layoutNow();
  EXPECT_FALSE(chart->plot());
}

TEST_F(ChartInFeed, TheChartReadsItsValuesAsATable) {
  view->viewport()->repaint();
  QAccessibleInterface* message = view->accessibleInterface(QStringLiteral("chart/message"));
  ASSERT_TRUE(message);
  ASSERT_EQ(message->childCount(), 1);
  QAccessibleInterface* card = message->child(0);
  EXPECT_EQ(card->role(), QAccessible::Chart);
  EXPECT_EQ(card->text(QAccessible::Name), chart->spec().summary());
  // Its tools, its values where the drawing stands, then its series.
  QStringList parts;
  QAccessibleInterface* values = nullptr;
  for (int i = 0; i < card->childCount(); ++i) {
    QAccessibleInterface* c = card->child(i);
    parts << c->text(QAccessible::Name);
    if (c->tableInterface()) values = c;
  }
  EXPECT_EQ(parts, (QStringList{"Таблица", "Сохранить PNG", "Сохранить CSV", "Значения: Заявки", "Заявки: A", "Заявки: B"}));
  ASSERT_TRUE(values);
  // Read as the table shows them, and still when a series is hidden or the table is shown.
  const auto expectCells = [&] {
    QAccessibleTableInterface* table = values->tableInterface();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 5);
    ASSERT_EQ(table->columnCount(), 3);
    const auto [head, rows] = chart->spec().table();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(table->columnDescription(c), head[c]);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(table->cellAt(r, c)->text(QAccessible::Name), rows[std::size_t(r)][c]);
    EXPECT_EQ(table->cellAt(3, 0)->text(QAccessible::Name), QStringLiteral("чт"));
    EXPECT_EQ(table->cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("4"));
  };
  expectCells();
  chart->toggle(1);
  chart->flipTable();
  view->layoutNow();
  view->viewport()->repaint();
  values = view->accessibleInterface(QStringLiteral("chart/chart-values"));
  ASSERT_TRUE(values);
  expectCells();
}

}  // namespace
