#include "grid/grid_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace grid;

const QChar kNb(0x00A0);

// "_" stands for a no-break space, "~" for the minus sign.
QString ru(const char16_t* text) {
  QString s = QString::fromUtf16(text);
  s.replace(u'_', kNb);
  s.replace(u'~', QChar(0x2212));
  return s;
}

GridModel modelOf(std::vector<QStringList> rows) { return GridModel(rows); }

// One column under a header.
GridModel column(const QStringList& cells) {
  std::vector<QStringList> rows{{u"h"_qs}};
  for (const QString& c : cells) rows.push_back({c});
  return GridModel(rows);
}

TEST(GridReaders, Numbers) {
  const std::pair<const char16_t*, std::optional<double>> cases[] = {
      {u"$1,200.50", 1200.5}, {u"1 234,56 ₽", 1234.56}, {u"1\u00a0234,56\u00a0₽", 1234.56}, {u"1,234", 1.234},
      {u"1.234", 1.234}, {u"1,234,567", 1234567}, {u"1 234,5", 1234.5}, {u"−12", -12}, {u"–3,5", -3.5},
      {u"45%", 45}, {u"12 руб.", 12}, {u"12 РУБ", 12}, {u"7 USD", 7}, {u"+5", 5}, {u"1.234.567", 1234567},
      {u"1,2,3", {}}, {u"1.", {}}, {u"1,", {}}, {u"1,2.3.4", {}}, {u"30.02.2024", {}}, {u"12.05.2024", {}},
      {u"abc", {}}, {u"", {}}, {u"-", {}}, {u".5", {}}, {u"1e5", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseGridNumber(QString::fromUtf16(text)), want) << QString::fromUtf16(text).toStdString();
  EXPECT_EQ(parseGridNumber(QString(40, u'1')).has_value(), true);
  EXPECT_EQ(parseGridNumber(QString(41, u'1')), std::nullopt);
}

// Money words anywhere, every space kind, marks in odd places, number words
// and digits of other scripts: what is read and what is refused.
TEST(GridReaders, NumberEdges) {
  const std::pair<const char16_t*, std::optional<double>> cases[] = {
      {u"12 р.руб", 12}, {u"руб.5", 5}, {u"Р.5", 5}, {u"5eur", 5}, {u"rub5", 5}, {u"12 uSd", 12}, {u"€5€", 5},
      {u"¥1", 1}, {u"￥1", 1}, {u"£1.5", 1.5}, {u"5 ₸", 5}, {u"5 ₴", 5}, {u"5р", {}}, {u"рубль", {}}, {u"€", {}},
      {u"1\u202f000", 1000}, {u"1\u2009000,5", 1000.5}, {u"\t5\n", 5}, {u"5\u3000", 5}, {u"1 2 3", 123},
      {u"10 %", 10}, {u"10%%", {}}, {u"%", {}}, {u"-0", 0}, {u"007", 7}, {u"+-1", {}}, {u"--1", {}}, {u"1-2", {}},
      {u"+", {}}, {u"12,3456", 12.3456}, {u"1.,2", 1.2}, {u"1..2", {}}, {u"1,00,000", {}}, {u"1.000.00", {}},
      {u"1,000.000,5", {}}, {u"12,345,678.9", 12345678.9}, {u"1.2.2024", {}}, {u"1.2.20245", {}},
      {u"00.00.0000", {}}, {u"12.3.45", {}}, {u"99999999999999999999999999999999999999", 1e38},
      {u"1e400", {}}, {u"5 e", {}}, {u"e5", {}}, {u"NaN", {}}, {u"nan", {}}, {u"inf", {}}, {u"-inf", {}},
      {u"Infinity", {}}, {u"0x10", {}}, {u"1_000", {}}, {u"١٢٣", {}}, {u"１２３", {}},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parseGridNumber(QString::fromUtf16(text)), want) << QString::fromUtf16(text).toStdString();

  const std::pair<const char16_t*, std::optional<double>> dates[] = {
      {u"2024-1-5", 19727}, {u"2024-01-5 ", 19727}, {u"1.2.2024", 19754}, {u"01.02.2024", 19754},
      {u"29.02.2000", 11016}, {u"1.1.0000", -719528}, {u"2024-001-05", {}}, {u"02024-01-05", {}},
      {u"1.02.2024.", {}}, {u"24-01-15", {}}, {u"29.02.1900", {}}, {u"2024-00-10", {}}, {u"2024-01-00", {}},
      {u"2024-01-32", {}}, {u"31.6.2024", {}}, {u"2٠24-01-15", {}}, {u"2024-٠1-15", {}}, {u"1.٢.2024", {}},
  };
  for (const auto& [text, want] : dates)
    EXPECT_EQ(parseGridDate(QString::fromUtf16(text)), want) << QString::fromUtf16(text).toStdString();
  EXPECT_EQ(parseGridDate(u"2024-01-"_qs + QChar(0xD800) + u"5"_qs), std::nullopt);
  EXPECT_EQ(parseGridNumber(u"1"_qs + QChar(0xD800) + u"5"_qs), std::nullopt);
  EXPECT_EQ(parseGridDuration(u"1\u202fч\u200930\u00a0мин"_qs), 90);
}

TEST(GridReaders, DatesAndDurations) {
  const std::pair<const char16_t*, std::optional<double>> dates[] = {
      {u"2024-03-01", 19783}, {u"31.12.1969", -1}, {u"1970-01-01", 0}, {u"2024-5-7", 19850}, {u" 12.05.2024 ", 19855},
      {u"30.02.2024", {}}, {u"31.04.2024", {}}, {u"2023-02-29", {}}, {u"2024-02-29", 19782}, {u"2024-13-01", {}},
      {u"0000-01-01", -719528}, {u"9999-12-31", 2932896}, {u"1.1.24", {}}, {u"2024/03/01", {}},
  };
  for (const auto& [text, want] : dates) EXPECT_EQ(parseGridDate(QString::fromUtf16(text)), want) << QString::fromUtf16(text).toStdString();

  const std::pair<const char16_t*, std::optional<double>> durations[] = {
      {u"1 ч 30 мин", 90}, {u"2h", 120}, {u"1h30m", 90}, {u"45 мин.", 45}, {u"3 часа", 180}, {u"10 часов 5 минут", 605},
      {u"1\u00a0ч", 60}, {u"2 HRS", 120}, {u"5 Мин", 5}, {u"90 m", {}}, {u"1:30", {}}, {u"ч", {}},
      {u"12345 мин", {}}, {u"1 ч 30 мин 10 сек", {}},
  };
  for (const auto& [text, want] : durations)
    EXPECT_EQ(parseGridDuration(QString::fromUtf16(text)), want) << QString::fromUtf16(text).toStdString();
}

TEST(GridReaders, NormAndBlank) {
  EXPECT_EQ(gridNorm(u"ЁЛЬ"_qs), u"ель"_qs);
  for (const char16_t* blank : {u"", u"  ", u"—", u"–", u"-", u"−", u" − "}) EXPECT_TRUE(gridBlank(QString::fromUtf16(blank)));
  EXPECT_FALSE(gridBlank(u"--"_qs));
  EXPECT_EQ(gridNumberCore(u"−1 234,5 %"_qs), u"-1234,5"_qs);
}

TEST(GridTyping, SharesOfFilledCells) {
  QStringList six{u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs, u"6"_qs, u"а"_qs, u"б"_qs, u"в"_qs, u"г"_qs};
  const GridModel m6 = column(six);
  EXPECT_EQ(m6.columns()[0].kind, GridKind::number);
  EXPECT_FALSE(m6.value(6, 0));
  // Words sort after every number both ways.
  EXPECT_EQ(m6.visible({}, 0, false).front(), 5);
  EXPECT_EQ(m6.visible({}, 0, false)[6], 6);
  EXPECT_EQ(m6.visible({}, 0, true)[6], 6);

  QStringList five = six;
  five[5] = u"д"_qs;
  EXPECT_EQ(column(five).columns()[0].kind, GridKind::text);
  EXPECT_FALSE(column(five).value(0, 0));

  const GridModel dashes = column({u"1"_qs, u"2"_qs, u"3"_qs, u"—"_qs, u"–"_qs, u"-"_qs, u"−"_qs, u""_qs, u"—"_qs, u"-"_qs});
  EXPECT_EQ(dashes.columns()[0].kind, GridKind::number);

  EXPECT_EQ(column({u"12.05.2024"_qs, u"2024-5-7"_qs}).columns()[0].kind, GridKind::date);
  EXPECT_EQ(column({u"30.02.2024"_qs}).columns()[0].kind, GridKind::text);
  EXPECT_EQ(column({u"1 ч"_qs, u"45 мин"_qs}).columns()[0].kind, GridKind::duration);
  EXPECT_EQ(column({QString(41, u'1')}).columns()[0].kind, GridKind::text);
  EXPECT_EQ(column({u"—"_qs}).columns()[0].kind, GridKind::text);
}

TEST(GridTyping, MoneyPercentAndDecimals) {
  const GridModel rub = column({u"1 234,56 ₽"_qs, u"1 500 ₽"_qs, u"10"_qs});
  EXPECT_EQ(rub.columns()[0].suffix, u" ₽"_qs);
  EXPECT_EQ(rub.columns()[0].decimals, 2);
  EXPECT_EQ(rub.value(0, 0), 1234.56);

  const GridModel pct = column({u"12%"_qs, u"7,5%"_qs});
  EXPECT_TRUE(pct.columns()[0].percent);
  EXPECT_EQ(pct.columns()[0].decimals, 1);
  EXPECT_EQ(pct.format(0, 19.5), u"19,5%"_qs);

  const GridModel usd = column({u"$1,200.50"_qs, u"$3"_qs});
  EXPECT_EQ(usd.columns()[0].prefix, u"$"_qs);
  EXPECT_EQ(usd.format(0, -1234567.5), ru(u"~$1_234_567,50"));

  const GridModel thousands = column({u"1,234,567"_qs, u"2"_qs});
  EXPECT_EQ(thousands.columns()[0].decimals, 0);
  const GridModel ints = column({u"6"_qs, u"7"_qs});
  EXPECT_EQ(ints.format(0, 6), u"6"_qs);
  EXPECT_EQ(ints.format(0, 1.5), u"1,50"_qs);
  EXPECT_EQ(ints.format(0, -0.004), u"0,00"_qs);
  const GridModel rouble = column({u"1 500 ₽"_qs});
  EXPECT_EQ(rouble.format(0, 1500), ru(u"1_500 ₽"));
  EXPECT_EQ(column({u"45%"_qs}).format(0, 45), u"45%"_qs);
}

TEST(GridRows, PaddingSearchSortAndTotals) {
  const GridModel m = modelOf({{u"Дерево"_qs, u"Цена"_qs},
                               {u"Ель"_qs, u"10"_qs},
                               {u"ЁЛЬ"_qs, u"30"_qs, u"лишнее"_qs},
                               {u"Ёж"_qs},
                               {u"—"_qs, u"20"_qs},
                               {u"ель"_qs, u"5"_qs}});
  EXPECT_EQ(m.columnCount(), 3);
  EXPECT_EQ(m.header(), (QStringList{u"Дерево"_qs, u"Цена"_qs, u""_qs}));
  EXPECT_EQ(m.body()[2], (QStringList{u"Ёж"_qs, u""_qs, u""_qs}));

  EXPECT_EQ(m.visible(u" ЕЛЬ "_qs), (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(m.visible(u"   "_qs).size(), 5u);
  EXPECT_TRUE(m.visible(u"ель10"_qs).empty());  // never across cells

  // "ёж" < "ель" as "еж" < "ель"; equal keys keep table order both ways; blanks last.
  EXPECT_EQ(m.visible({}, 0, true), (std::vector<int>{2, 0, 1, 4, 3}));
  EXPECT_EQ(m.visible({}, 0, false), (std::vector<int>{0, 1, 4, 2, 3}));
  EXPECT_EQ(m.visible({}, 1, true), (std::vector<int>{4, 0, 3, 1, 2}));
  EXPECT_EQ(m.visible({}, 1, false), (std::vector<int>{1, 3, 0, 4, 2}));
  EXPECT_EQ(m.visible({}, 7, true), (std::vector<int>{0, 1, 2, 3, 4}));

  const std::vector<int> shown = m.visible(u"ель"_qs);
  EXPECT_EQ(m.total(shown, 1, false), 45);
  EXPECT_EQ(m.total(shown, 1, true), 15);
  EXPECT_EQ(m.total({2}, 1, false), std::nullopt);

  const rich::ReplyTable out = m.exportRows(m.visible(u"ель"_qs, 1, false));
  ASSERT_EQ(out.rows.size(), 4u);
  EXPECT_EQ(out.rows[0], m.header());
  EXPECT_EQ(out.rows[1][0], u"ЁЛЬ"_qs);
  for (const QStringList& row : out.rows) EXPECT_EQ(row.size(), 3);
}

TEST(GridToFixed, AsJavaScriptWrites) {
  const std::tuple<double, int, const char*> cases[] = {
      {0.125, 2, "0.13"}, {1.005, 2, "1.00"}, {1e20, 2, "100000000000000000000.00"}, {1e21, 2, "1e+21"},
      {2.5, 0, "3"}, {-2.5, 0, "-3"}, {-0.004, 2, "-0.00"}, {0, 2, "0.00"}, {123.456, 1, "123.5"}, {1.45, 1, "1.4"},
  };
  for (const auto& [x, d, want] : cases) EXPECT_EQ(jsToFixed(x, d), QString::fromLatin1(want)) << x;
}

TEST(GridHostile, WideLongAndOddCells) {
  std::vector<QStringList> rows;
  QStringList wide;
  for (int i = 0; i < 1000; ++i) wide << QString::number(i);
  rows.push_back(wide);
  rows.push_back({QString(100000, u'9'), u"\u00a0"_qs, u"\u200b"_qs, u"\u202e12"_qs, u"\xd800"_qs, u"0000-02-29"_qs});
  rows.push_back({u"9999-12-31"_qs});
  const GridModel m(rows);
  EXPECT_EQ(m.columnCount(), 1000);
  EXPECT_EQ(m.columns()[0].kind, GridKind::text);
  EXPECT_EQ(m.visible(u"\xd800"_qs).size(), 1u);
  EXPECT_EQ(m.visible({}, 4).size(), 2u);
  EXPECT_EQ(m.columns()[5].kind, GridKind::date);
}

}  // namespace
