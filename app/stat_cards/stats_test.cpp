#include <gtest/gtest.h>

#include <QPainter>

#include "stat_cards/stats.h"
#include "block_tree.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using stat_cards::StatItem;
using stat_cards::StatsBlock;
using stat_cards::StatsBlockView;

std::optional<StatItem> item(const char* json) { return StatItem::parse(Json::parse(json)); }

TEST(StatItem, ReadsValuesTrendsAndVerdicts) {
  struct Case {
    const char* json;
    const char* value;
    const char* trend;  // "": none
    const char* verdict;
  } cases[] = {
      {R"({"label": "A", "value": 12.5})", "12.5", "", ""},
      {R"({"label": "A", "value": 3.0})", "3", "", ""},
      {R"({"label": "A", "value": "1", "delta": "+4%"})", "1", "up", ""},
      {R"({"label": "A", "value": "1", "delta": "−4%", "good": "up"})", "1", "down", "bad"},
      {R"({"label": "A", "value": "1", "delta": "-4%", "good": "down"})", "1", "down", "ok"},
      {R"({"label": "A", "value": "1", "delta": "4%"})", "1", "", ""},
      {R"({"label": "A", "value": "1", "delta": "-4%", "trend": "up", "good": "down"})", "1", "up", "bad"},
      {R"({"label": "A", "value": "1", "trend": "flat", "good": "up"})", "1", "flat", ""},
      {R"({"label": "A", "value": "1", "delta": "+1", "trend": "sideways", "good": "left"})", "1", "up", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto parsed = item(c.json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value, QString::fromUtf8(c.value));
    EXPECT_EQ(parsed->trend.value_or(QString()), QString::fromUtf8(c.trend));
    EXPECT_EQ(parsed->verdict().value_or(QString()), QString::fromUtf8(c.verdict));
  }
  EXPECT_FALSE(item(R"({"label": "A"})"));
  EXPECT_FALSE(item(R"({"label": " ", "value": 1})"));
  EXPECT_FALSE(item(R"({"label": "A", "value": null})"));
  EXPECT_FALSE(item(R"("A")"));
  const auto cut = item(R"({"label": "A", "value": "123456789012345678901234567890"})");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->value, QStringLiteral("12345678901234567890123…"));
}

TEST(StatsBlock, KeepsEightUsableItemsAndRefusesBadBodies) {
  QStringList entries{QStringLiteral(R"({"label": "skip"})")};
  for (int i = 0; i < 9; ++i) entries << QStringLiteral(R"({"label": "L%1", "value": %1})").arg(i);
  const auto block = StatsBlock::parse(QStringLiteral(R"({"title": " Итоги ", "items": [%1]})").arg(entries.join(u',')));
  ASSERT_TRUE(block);
  ASSERT_EQ(block->items.size(), 8u);
  EXPECT_EQ(block->items.front().label, QStringLiteral("L0"));
  EXPECT_EQ(block->title, QStringLiteral("Итоги"));
  EXPECT_FALSE(block->source);
  for (const char* bad : {"", "[]", R"({"items": {}})", R"({"items": [{"label": "x"}]})", "{\"items\": [", "null"})
    EXPECT_FALSE(StatsBlock::parse(QString::fromUtf8(bad))) << bad;
}

TEST(StatsGrid, ColumnsAndEvenRows) {
  struct Case {
    qreal width;
    bool narrow;
    int items, columns, perRow;
  } cases[] = {{700, false, 3, 4, 3}, {700, false, 5, 4, 3}, {500, false, 6, 3, 3},
               {439, false, 4, 2, 2}, {900, true, 8, 2, 2},  {640, false, 8, 4, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(stat_cards::statColumns(c.width, c.narrow), c.columns) << c.width;
    EXPECT_EQ(stat_cards::statsPerRow(c.items, c.columns), c.perRow) << c.items;
  }
}

class StatsView : public ::testing::Test {
 protected:
  void SetUp() override { AppTheme::install(kavriTheme(Brightness::light)); }
  void TearDown() override { AppTheme::uninstall(); }
  std::shared_ptr<StatsBlockView> view(int items, qreal width) {
    QStringList entries;
    for (int i = 0; i < items; ++i)
      entries << QStringLiteral(R"({"label": "Показатель %1", "value": "%2", "delta": "+%1%", "good": "up"})")
                     .arg(i)
                     .arg(i == 1 ? QStringLiteral("длинное значение") : QString::number(i * 10));
    auto block = StatsBlock::parse(QStringLiteral(R"({"items": [%1], "source": "Росстат"})").arg(entries.join(u',')));
    auto v = std::make_shared<StatsBlockView>(std::make_shared<const StatsBlock>(*block));
    v->setNarrowWindow(false);
    v->size(width);
    return v;
  }
};

TEST_F(StatsView, CardsSpreadOverEqualCells) {
  // Five items in four columns: rows of three and two, cells a quarter wide.
  auto v = view(5, 700);
  const qreal cell = (700 - 3 * 10) / 4.0;
  std::vector<QRectF> cards;
  for (int i = 0; i < 5; ++i) cards.push_back(*vtest::keyedRect(v->content(), QStringLiteral("stat-%1").arg(i)));
  EXPECT_DOUBLE_EQ(cards[0].width(), cell);
  EXPECT_EQ(cards[0].top(), cards[2].top());
  EXPECT_GT(cards[3].top(), cards[2].bottom());
  EXPECT_EQ(cards[3].left(), cards[0].left());
  EXPECT_EQ(cards[4].left(), cards[1].left());
  EXPECT_EQ(cards[0].height(), cards[2].height());
  EXPECT_TRUE(vtest::keyedRect(v->content(), QStringLiteral("stat-delta-4")));
  EXPECT_EQ(v->cardLabel(0), QStringLiteral("Показатель 0, 0, рост +0%"));
  EXPECT_TRUE(v->plainText().endsWith(QStringLiteral("Источник: Росстат")));

  QDir().mkpath(uitest::artifactDir());
  QImage shot = uitest::canvas(720, int(v->lastSize().height()) + 20);
  shot.fill(AppTokens::of(nullptr).bg);
  QPainter p(&shot);
  feed::PaintEnv env;
  env.tokens = &AppTokens::of(nullptr);
  v->paint(p, QPointF(10, 10), env);
  p.end();
  EXPECT_TRUE(shot.save(uitest::artifactDir() + QStringLiteral("/figures_stats.png")));
}

// At 140 % text the cards' labels grow with the reply's text, in a small
// window's width.
TEST_F(StatsView, CardTextFollowsTheAppTextScale) {
  const qreal plain = view(3, 440)->lastSize().height();
  AppTextScale::instance().setValue(1.4);
  auto v = view(3, 440);
  EXPECT_GT(v->lastSize().height(), plain + 10);
  QImage shot = uitest::canvas(460, int(v->lastSize().height()) + 20);
  shot.fill(AppTokens::of(nullptr).bg);
  QPainter p(&shot);
  feed::PaintEnv env;
  env.tokens = &AppTokens::of(nullptr);
  v->paint(p, QPointF(10, 10), env);
  p.end();
  AppTextScale::instance().setValue(1);
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(shot.save(uitest::artifactDir() + QStringLiteral("/figures_stats_140.png")));
}

TEST(StatValue, ScalesDownToSeventyTwoPercentThenCuts) {
  const TextStyle style = AppText::title();
  stat_cards::StatValueText probe(QStringLiteral("1 234 567 890"), style, Qt::black, std::nullopt);
  probe.size(1000);
  const qreal natural = probe.naturalWidth();
  ASSERT_GT(natural, 0);
  struct Case {
    qreal hint;
    bool scaled, elided;
  } cases[] = {{natural + 1, false, false}, {natural / 1.3, true, false}, {natural / 2, false, true}};
  for (const Case& c : cases) {
    stat_cards::StatValueText v(QStringLiteral("1 234 567 890"), style, Qt::black, c.hint);
    const QSizeF s = v.size(1000);
    EXPECT_EQ(v.scale() < 1, c.scaled) << c.hint;
    EXPECT_EQ(v.elided(), c.elided) << c.hint;
    EXPECT_LE(s.width(), c.hint + 0.5);
  }
}

}  // namespace
