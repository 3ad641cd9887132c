#include <gtest/gtest.h>

#include "stat_cards/quote_model.h"
#include "stat_cards/quote_view.h"

namespace {

using namespace stat_cards;

const QString kNb = QString(QChar(0x00A0));
const QString kMinus = QString(QChar(0x2212));

std::optional<QuoteBlock> parse(const QString& body) { return QuoteBlock::parse(body); }

QString points(int n, int from = 0) {
  QStringList p;
  for (int i = 0; i < n; ++i) p << QStringLiteral("[\"2025-01-%1\", %2]").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(100 + i + from);
  return p.join(u',');
}

TEST(QuoteModel, RequiredFieldsAndFallbacks) {
  EXPECT_FALSE(parse(QStringLiteral(R"({"symbol": "A", "price": "10"})")));
  EXPECT_FALSE(parse(QStringLiteral(R"({"price": 10})")));
  EXPECT_FALSE(parse(QStringLiteral(R"({"symbol": "A", "price": 1e308})")));
  EXPECT_FALSE(parse(QStringLiteral("[1]")));
  EXPECT_TRUE(parse(QStringLiteral(R"({"symbol": "A", "price": 0})")));
  const auto named = parse(QStringLiteral(R"({"name": "Сбербанк", "price": 1})"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->symbol, QStringLiteral("Сбербанк"));
  EXPECT_FALSE(named->name);
  const auto q = parse(QStringLiteral(R"({"symbol": "A", "price": 1, "url": "http://a.ru", "delayed": 1, "range": " 1y "})"));
  EXPECT_FALSE(q->url);
  EXPECT_FALSE(q->delayed);
  EXPECT_EQ(q->range, QStringLiteral("1Y"));
}

TEST(QuoteModel, RangesCandlesAndStats) {
  const auto q = parse(QStringLiteral(R"({"symbol": "A", "price": 1,
      "ranges": {"1Y": {"points": [%1]}, "1d": {"points": [[1, 2]]}, "1D": {"points": [%2]},
                 "1W": {"points": [["2025-01-01", 1]], "candles": [["a", 1, 2, 0.5, 1.5], ["b", 1, 2, 0.5, 1.5, 99],
                        ["c", 2, 3, 2.5, 2], ["d", 1, 2, 1]]},
                 "ALL": {"candles": [%3]}},
      "stats": [%4]})")
                       .arg(points(130), points(2), [] {
                         QStringList c;
                         for (int i = 0; i < 100; ++i) c << QStringLiteral("[%1, 1, 2, 0.5, 1.5]").arg(1.7e9 + i * 86400, 0, 'f', 0);
                         return c.join(u',');
                       }(),
                            [] {
                              QStringList s{QStringLiteral(R"({"label": "Кап.", "value": 2500000000})"),
                                            QStringLiteral(R"({"label": "P/E", "value": 1234.5})")};
                              for (int i = 0; i < 13; ++i) s << QStringLiteral(R"({"label": "S", "value": "v"})");
                              return s.join(u',');
                            }()));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->rangeKeys(), (std::vector<QString>{"1D", "1W", "1Y", "ALL"}));
  EXPECT_EQ(q->defaultRange(), QStringLiteral("1Y"));  // the first in the body
  EXPECT_EQ(q->rangeOf("1Y")->series.values.size(), 120u);
  EXPECT_EQ(q->rangeOf("1D")->series.values.size(), 2u);
  const QuoteRange* week = q->rangeOf("1W");
  EXPECT_TRUE(week->fromCandles);
  EXPECT_EQ(week->candles.size(), 2u);  // low above close and four numbers dropped
  EXPECT_EQ(q->rangeOf("ALL")->candles.size(), 90u);
  ASSERT_EQ(q->stats.size(), 12u);
  EXPECT_EQ(q->stats[0].value, QStringLiteral("2,5") + kNb + QStringLiteral("млрд"));
  EXPECT_EQ(q->stats[1].value, QStringLiteral("1") + kNb + QStringLiteral("234,5"));
}

TEST(QuoteModel, ChineseMarkets) {
  EXPECT_TRUE(quoteIsCn(QStringLiteral(" hkex "), QStringLiteral("X")));
  EXPECT_TRUE(quoteIsCn(std::nullopt, QStringLiteral("600519.ss")));
  EXPECT_FALSE(quoteIsCn(QStringLiteral("MOEX"), QStringLiteral("SBER")));
  EXPECT_FALSE(quoteIsCn(std::nullopt, QStringLiteral("SS")));
}

TEST(QuoteModel, TimesAndFormats) {
  // Epochs broken down in UTC; the Python peer checks more.
  const auto s = quoteTimeParts(QuoteTime(1.7e9));
  ASSERT_TRUE(s);
  EXPECT_EQ(std::tie(s->year, s->month), std::make_tuple(2023, 11));
  EXPECT_EQ(*s->day, 14);
  EXPECT_EQ(*s->hour, 22);
  EXPECT_EQ(*s->minute, 13);
  const auto ms = quoteTimeParts(QuoteTime(1.7e12));
  ASSERT_TRUE(ms);
  EXPECT_EQ(*ms->hour, 22);
  EXPECT_FALSE(quoteTimeParts(QuoteTime(9.99e8)));
  EXPECT_FALSE(quoteTimeParts(QuoteTime(1e300)));
  EXPECT_FALSE(quoteTimeParts(QuoteTime(QStringLiteral("2025-13-01"))));
  struct Case {
    QString got, want;
  } cases[] = {
      {quoteFullTime(QuoteTime(QStringLiteral("2025-13-01"))), QStringLiteral("2025-13-01")},
      {quoteFullTime(QuoteTime(QStringLiteral("2025-03"))), QStringLiteral("мар 2025")},
      {quoteFullTime(QuoteTime(QStringLiteral("2025-03-07T09:05"))), QStringLiteral("7 мар 2025, 09:05")},
      {quoteFullTime(QuoteTime(12.345)), QStringLiteral("12,35")},
      {quoteAsOf(QStringLiteral("2025-03-07 09:05:33")), QStringLiteral("07.03.2025 09:05")},
      {quoteAsOf(QStringLiteral("2025-03")), QStringLiteral("2025-03")},
      {quoteAxisTime(QuoteTime(QStringLiteral("2025-03-07T09:05")), QStringLiteral("1D")), QStringLiteral("09:05")},
      {quoteAxisTime(QuoteTime(QStringLiteral("2025-03-07")), QStringLiteral("1D")), QStringLiteral("7 мар")},
      {quoteAxisTime(QuoteTime(QStringLiteral("2025-03-07")), QStringLiteral("1Y")), QStringLiteral("мар 2025")},
      {quoteSigned(-0.001), QStringLiteral("0")},
      {quoteSigned(-1.5), kMinus + QStringLiteral("1,5")},
      {quotePct(2), QStringLiteral("+2%")},
      {quotePrice(1234.567), QStringLiteral("1") + kNb + QStringLiteral("234,57")},
      {quotePrice(0.012345), QStringLiteral("0,0123")},
      {quotePrice(0.00012345), QStringLiteral("0,000123")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(QuoteView, ChangeTextAndPointerIndex) {
  const auto q = parse(QStringLiteral(R"({"symbol": "A", "price": 142, "change_pct": 1.5, "change": 2.1})"));
  EXPECT_EQ(quoteChangeText(quoteDerived(*q)), QStringLiteral("+2,1 (1,5%)"));
  EXPECT_TRUE(quoteLabel(*q).endsWith(QStringLiteral("рост +2,1 1,5%")));
  const auto prev = parse(QStringLiteral(R"({"symbol": "A", "price": 110, "prev_close": 100})"));
  EXPECT_EQ(quoteChangeText(quoteDerived(*prev)), QStringLiteral("+10 (10%)"));
  const auto only = parse(QStringLiteral(R"({"symbol": "A", "price": 110, "change": -10})"));
  EXPECT_EQ(quoteChangeText(quoteDerived(*only)), kMinus + QStringLiteral("10 (") + kMinus + QStringLiteral("8,33%)"));
  EXPECT_FALSE(quoteDerived(*parse(QStringLiteral(R"({"symbol": "A", "price": 1})"))).move());

  // Plot 100 px wide (146 − 46): the far left, the far right, 95 % of ten candles.
  EXPECT_EQ(quoteIndexAt(-5, 146, 20, false), 0);
  EXPECT_EQ(quoteIndexAt(500, 146, 20, false), 19);
  EXPECT_EQ(quoteIndexAt(95, 146, 10, true), 9);
  EXPECT_EQ(quoteIndexAt(100, 146, 10, true), 9);
  EXPECT_EQ(quoteIndexAt(50, 146, 3, false), 1);
  EXPECT_FALSE(quoteIndexAt(10, 40, 10, false));
  EXPECT_FALSE(quoteIndexAt(10, 146, 0, false));
}

}  // namespace
