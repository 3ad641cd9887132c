#include "charts/chart_data.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using charts::ChartSpec;

const QChar kNb(0x00A0);
const QChar kMinus(0x2212);

std::optional<ChartSpec> read(const char* body) { return ChartSpec::parseText(QString::fromUtf8(body)); }

ChartSpec must(const char* body) {
  auto spec = read(body);
  EXPECT_TRUE(spec.has_value()) << body;
  return spec ? *spec : ChartSpec({}, QStringLiteral("bar"));
}

std::vector<double> present(const charts::ChartSeries& s) { return s.values(); }

TEST(ChartReader, RefusesWhatCannotBeDrawn) {
  const char* refused[] = {
      "not json",
      "[1, 2]",
      "\"text\"",
      R"({"type": "Bar", "series": [{"data": [1]}]})",
      R"({"type": "bar", "series": []})",
      R"({"type": "bar", "series": {"data": [1]}})",
      R"({"type": "bar", "series": [{"data": ["1", "2"]}]})",  // numbers as text
      R"({"type": "bar", "series": [{"data": [1e301]}]})",
      R"({"type": "line", "series": [{"data": [["Q1", 5], ["Q2", 7]]}]})",
      R"({"type": "pie", "series": [{"data": [0, -1]}]})",
      R"({"type": "waterfall", "series": [{"data": [1, 2]}]})",
      R"({"type": "candlestick", "series": [{"data": [["2024-01-01", 10, 9, 8, 11]]}]})",
      R"({"type": "bar", "stacked": true, "x": {"categories": ["a"]},
          "series": [{"data": [1e300]}, {"data": [1e300]}]})",
  };
  for (const char* body : refused) EXPECT_FALSE(read(body).has_value()) << body;
  // Eight unusable series use up the cap before the good ninth.
  QString body = QStringLiteral(R"({"type": "bar", "series": [)");
  for (int i = 0; i < 8; ++i) body += QStringLiteral(R"({"data": ["x"]},)");
  body += QStringLiteral(R"({"data": [1]}]})");
  EXPECT_FALSE(ChartSpec::parseText(body));
  // Nesting far beyond any sane body.
  const QString deep = QStringLiteral(R"({"type": "bar", "series": )") + QString(100000, u'[') + QString(100000, u']') + u'}';
  EXPECT_FALSE(ChartSpec::parseText(deep));
}

TEST(ChartReader, CapsTextsAndNamesSeries) {
  const QString l41(41, u'a'), l40(40, u'b');
  const QString body = QStringLiteral(R"({"type": "bar", "title": "  Т  ", "x": {"categories": ["%1", "%2", 1234.5, "", null]},
      "series": [{"data": 5}, {"data": [1, 2]}, {"name": "  ", "data": [3]}]})")
                           .arg(l41, l40);
  const auto spec = ChartSpec::parseText(body);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->title, QStringLiteral("Т"));
  ASSERT_EQ(spec->categories.size(), 5);
  EXPECT_EQ(spec->categories[0], QString(39, u'a') + QChar(0x2026));
  EXPECT_EQ(spec->categories[1], l40);
  EXPECT_EQ(spec->categories[2], QStringLiteral("1") + kNb + QStringLiteral("234,5"));
  EXPECT_EQ(spec->categories[3], QStringLiteral("4"));
  EXPECT_EQ(spec->categories[4], QStringLiteral("5"));
  ASSERT_EQ(spec->series.size(), 2u);
  EXPECT_EQ(spec->series[0].name, QStringLiteral("Серия 1"));  // the entry without an array did not count
  EXPECT_EQ(spec->series[1].name, QStringLiteral("Серия 2"));
  EXPECT_EQ(spec->series[0].ys.size(), 5u);  // padded to the rows

  // A 121-emoji title is cut without splitting a pair.
  QString emoji;
  for (int i = 0; i < 121; ++i) emoji += QString::fromUtf8("😀");
  const auto cut = ChartSpec::parseText(QStringLiteral(R"({"type":"bar","title":"%1","series":[{"data":[1]}]})").arg(emoji));
  ASSERT_TRUE(cut && cut->title);
  EXPECT_LE(cut->title->size(), 120);
  EXPECT_TRUE(cut->title->endsWith(QChar(0x2026)));
  EXPECT_FALSE(cut->title->at(cut->title->size() - 2).isHighSurrogate());
  EXPECT_TRUE(cut->fileStem().size() <= 60 && !cut->fileStem().back().isHighSurrogate());
}

TEST(ChartReader, ControlsAndBidiMarksStayText) {
  const auto spec = must(R"({"type": "bar", "title": "\u202eevil\u0000", "x": {"categories": ["\u0007a\u200f", "\t=b"]},
      "series": [{"name": "\u2066=x\u2069", "data": [1, 2]}]})");
  EXPECT_EQ(spec.categories[0], QStringLiteral("\u0007a\u200f"));
  EXPECT_EQ(spec.categories[1], QStringLiteral("=b"));  // trimmed
  const QString csv = spec.toCsv();
  EXPECT_TRUE(csv.contains(QStringLiteral("'=b;")));
  EXPECT_FALSE(spec.summary().isEmpty());
  EXPECT_FALSE(spec.fileStem().isEmpty());
}

TEST(ChartReader, SeriesCapAndModes) {
  QString ten = QStringLiteral(R"({"type": "line", "series": [)");
  for (int i = 0; i < 10; ++i) ten += QStringLiteral(R"({"data": [%1]}%2)").arg(i).arg(i < 9 ? "," : "");
  ten += QStringLiteral("]}");
  EXPECT_EQ(ChartSpec::parseText(ten)->series.size(), 8u);

  const auto number = must(R"({"type": "line", "series": [{"data": [[3, 1], [1, 5], [2, 7]]}]})");
  EXPECT_EQ(number.xKind, QStringLiteral("number"));
  EXPECT_EQ(number.series[0].xs, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(present(number.series[0]), (std::vector<double>{5, 7, 1}));
  const auto scatter = must(R"({"type": "scatter", "series": [{"data": [[3, 1], [1, 5], [2, 7]]}]})");
  EXPECT_EQ(scatter.series[0].xs, (std::vector<double>{3, 1, 2}));

  const auto labelled = must(R"({"type": "line", "x": {"categories": ["Q1", "Q2"]}, "series": [{"data": [["Q1", 5], ["Q2", 7]]}]})");
  EXPECT_EQ(labelled.xKind, QStringLiteral("category"));
  EXPECT_EQ(present(labelled.series[0]), (std::vector<double>{5, 7}));

  // Plain numbers then pairs: the chart turns to numbers and the first series goes.
  const auto mixed = must(R"({"type": "line", "series": [{"name": "a", "data": [1, 2]}, {"name": "b", "data": [[1, 2]]}]})");
  ASSERT_EQ(mixed.series.size(), 1u);
  EXPECT_EQ(mixed.series[0].name, QStringLiteral("b"));

  const auto bars = must(R"({"type": "bar", "x": {"type": "time"}, "series": [{"data": [["2024-03-01", 2], ["2024-01-15", 1]]}]})");
  EXPECT_EQ(bars.xKind, QStringLiteral("category"));
  EXPECT_EQ(bars.categories, (QStringList{QStringLiteral("15 янв"), QStringLiteral("1 мар")}));

  const auto sh = must(R"({"type": "bar", "stacked": true, "horizontal": true,
      "series": [{"data": [1], "axis": "right", "type": "line"}, {"data": [2]}]})");
  EXPECT_TRUE(sh.stacked && sh.horizontal);
  EXPECT_FALSE(sh.series[0].onRight || sh.series[0].asLine);
  const auto allRight = must(R"({"type": "line", "y2": {}, "series": [{"data": [1], "axis": "right"}]})");
  EXPECT_FALSE(allRight.series[0].onRight);
  EXPECT_FALSE(allRight.y2);
  const auto y2 = must(R"({"type": "line", "y2": {"min": 10, "max": 5}, "series": [{"data": [1]}, {"data": [2], "axis": "right"}]})");
  ASSERT_TRUE(y2.y2);
  EXPECT_FALSE(y2.y2->min || y2.y2->max);
  EXPECT_EQ(must(R"({"type": "line", "y2": {"min": 5}, "series": [{"data": [1]}, {"data": [2], "axis": "right"}]})").y2->min, 5);
}

TEST(ChartReader, PieWaterfallCandles) {
  const auto pie = must(R"({"type": "pie", "x": {"categories": ["a", "b", "c"]}, "series": [{"data": [5, 0, -2, 3]}]})");
  EXPECT_EQ(pie.categories, (QStringList{QStringLiteral("a"), QStringLiteral("4")}));
  EXPECT_EQ(present(pie.series[0]), (std::vector<double>{5, 3}));
  EXPECT_EQ(must(R"({"type": "donut", "series": [{"data": [1,2,3,4,5,6,7,8,9,10,11,12,13]}]})").series[0].ys.size(), 12u);

  const auto wf = must(R"({"type": "waterfall", "x": {"categories": ["Start", "Q1", "Q2", "End"]},
      "totals": [3, 1.5, 4], "series": [{"data": [100, 20, -30]}]})");
  ASSERT_EQ(wf.waterfall.size(), 4u);
  const double expect[][2] = {{0, 100}, {100, 120}, {120, 90}, {0, 90}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(wf.waterfall[i].from, expect[i][0]) << i;
    EXPECT_EQ(wf.waterfall[i].to, expect[i][1]) << i;
  }
  EXPECT_TRUE(wf.waterfall[3].total);
  EXPECT_FALSE(wf.waterfall[1].total);

  const auto candles = must(R"({"type": "candlestick", "series": [{"data": [
      ["2024-01-02", 10, 12, 8, 11, -5], ["2024-01-01", 10, 9, 8, 11], ["2024-01-01", 10, 12, 8, 11, 7], "x"]}]})");
  ASSERT_EQ(candles.candles.size(), 2u);
  EXPECT_EQ(candles.candles[0].volume, 7);
  EXPECT_FALSE(candles.candles[1].volume);
  EXPECT_LT(candles.candles[0].x, candles.candles[1].x);
  EXPECT_EQ(candles.xKind, QStringLiteral("time"));
}

TEST(ChartTime, ReadsDates) {
  struct Case {
    const char* text;
    std::optional<double> days;
  } cases[] = {
      {"2024", 19723},
      {"2024-3", 19783},
      {" 2024-03 ", 19783},
      {"2024-03-05T12:00", 19787.5},
      {"2024-03-05T12:00:59", 19787.5},
      {"2024-03-05 12:00:59.999Z", 19787.5},
      {"2024-03-05T14:00+02:00", 19787.5},
      {"2024-02-29", 19782},
      {"1969-12-31T18:00", -0.25},
      {"2023-02-29", std::nullopt},
      {"2024-13", std::nullopt},
      {"2024-03-05T24:00", std::nullopt},
      {"2024-03-05X", std::nullopt},
      {"Q1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(charts::parseChartTime(Json(c.text)), c.days) << c.text;
  EXPECT_FALSE(charts::parseChartTime(Json(19723)));
}

TEST(ChartDerivations, Ranges) {
  EXPECT_EQ(must(R"({"type": "waterfall", "x": {"categories": ["a", "b"]}, "series": [{"data": [null, null, 1]}]})").range(),
            std::make_pair(0.0, 0.0));
  EXPECT_EQ(must(R"({"type": "waterfall", "x": {"categories": ["a"]}, "series": [{"data": [-50]}]})").range(),
            std::make_pair(-50.0, 0.0));
  EXPECT_EQ(must(R"({"type": "bar", "stacked": true, "series": [{"data": [5, 2]}, {"data": [-3, 4]}]})").range(),
            std::make_pair(-3.0, 6.0));
  EXPECT_EQ(must(R"({"type": "line", "y2": {}, "series": [{"data": [3, 7]}, {"data": [100], "axis": "right"}]})").range(),
            std::make_pair(3.0, 100.0));
}

TEST(ChartDerivations, RowsCellsAndTexts) {
  const auto cat = must(R"({"type": "bar", "x": {"categories": ["A", "B", "C"]}, "series": [{"data": [1]}]})");
  EXPECT_EQ(cat.rowX(), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(cat.xText(1.5), QStringLiteral("C"));
  EXPECT_EQ(cat.xText(7), QStringLiteral("7"));
  EXPECT_EQ(cat.xText(-0.4), QStringLiteral("A"));
  const auto sc = must(R"({"type": "scatter", "series": [{"data": [[2, 1], [1, 1], [2, 3]]}]})");
  EXPECT_EQ(sc.rowX(), (std::vector<double>{1, 2}));
  const auto gaps = must(R"({"type": "line", "series": [{"data": [[1, 1], [3, 2]]}, {"data": [[2, 5]]}]})");
  EXPECT_FALSE(gaps.cell(gaps.series[0], 1, 2));
  EXPECT_EQ(gaps.cell(gaps.series[1], 1, 2), 5);

  auto span = [](const char* last) {
    return must(QStringLiteral(R"({"type": "line", "x": {"type": "time"}, "series": [{"data": [["2024-01-01", 1], ["2024-02-10", 2], ["%1", 3]]}]})")
                    .arg(QString::fromUtf8(last))
                    .toUtf8()
                    .constData());
  };
  const double feb10 = *charts::parseChartTime(Json("2024-02-10"));
  EXPECT_EQ(span("2024-03-03").xText(feb10), QStringLiteral("10 фев"));  // 62 days
  EXPECT_EQ(span("2024-03-04").xText(feb10), QStringLiteral("фев 2024"));
  EXPECT_EQ(span("2027-01-01").xText(feb10), QStringLiteral("2024"));  // 1096 days
  EXPECT_EQ(must(R"({"type": "line", "x": {"type": "time"}, "series": [{"data": [["2024-02-10", 1]]}]})").xText(feb10),
            QStringLiteral("10 фев"));

  const auto plain = must(R"({"type": "bar", "series": [{"data": [1]}]})");
  EXPECT_EQ(plain.fmt(5, false, true), QStringLiteral("+5"));
  EXPECT_EQ(plain.fmt(-5, false, true), QString(kMinus) + u'5');
  EXPECT_EQ(plain.fmt(0, false, true), QStringLiteral("0"));

  struct Caption {
    const char* y;
    std::optional<QString> caption;
  } captions[] = {
      {R"({"unit": "%", "label": "Доля"})", QStringLiteral("Доля")},
      {R"({"unit": "₽", "label": "Цена, ₽"})", QStringLiteral("Цена, ₽")},
      {R"({"unit": "₽", "label": "Цена"})", QStringLiteral("Цена, ₽")},
      {R"({"unit": "₽"})", QStringLiteral("₽")},
      {R"({"unit": "с", "format": "duration"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Caption& c : captions) {
    const auto spec = must((QStringLiteral(R"({"type": "bar", "series": [{"data": [1]}], "y": )") + QString::fromUtf8(c.y) + u'}')
                               .toUtf8()
                               .constData());
    EXPECT_EQ(spec.axisCaption(), c.caption) << c.y;
  }
  EXPECT_FALSE(must(R"({"type": "line", "y2": {"unit": "x"}, "series": [{"data": [1]}]})").hasRight());
}

TEST(ChartDerivations, NiceRange) {
  struct Case {
    double lo, hi;
    int ticks;
    charts::Range want;
  } cases[] = {
      {0, 87, 4, {0, 100, 25}},    {-12, 40, 4, {-20, 40, 20}}, {5, 6, 4, {5, 6, 0.25}},
      {0, 0, 4, {-1, 1, 0.5}},     {3, 3, 4, {2.6, 3.4, 0.2}},  {0, 7, 3, {0, 7.5, 2.5}},
  };
  for (const Case& c : cases) {
    const charts::Range r = charts::niceRange(c.lo, c.hi, c.ticks);
    EXPECT_NEAR(r.low, c.want.low, 1e-12) << c.lo << " " << c.hi;
    EXPECT_NEAR(r.high, c.want.high, 1e-12) << c.lo << " " << c.hi;
    EXPECT_NEAR(r.step, c.want.step, 1e-12) << c.lo << " " << c.hi;
  }
  for (auto [lo, hi] : {std::pair{NAN, NAN}, {-INFINITY, INFINITY}, {-1e300, 1e300}, {1e300, 1e300}}) {
    const charts::Range r = charts::niceRange(lo, hi);
    EXPECT_TRUE(std::isfinite(r.low) && std::isfinite(r.high) && std::isfinite(r.step) && r.step > 0);
  }
}

TEST(ChartTexts, Summary) {
  EXPECT_EQ(must(R"({"type": "bar", "title": "Выручка", "series": [{"data": [0, 120]}]})").summary(),
            QStringLiteral("График: Выручка, столбцы, 1 серия, от 0 до 120"));
  EXPECT_TRUE(must(R"({"type": "bar", "series": [{"data": [1]}]})").summary().startsWith(QStringLiteral("График: без названия, ")));
  auto candles = [](int n) {
    QString body = QStringLiteral(R"({"type": "candlestick", "x": {"type": "number"}, "series": [{"data": [)");
    for (int i = 0; i < n; ++i) body += QStringLiteral("[%1, 2, 3, 1, 2]%2").arg(i).arg(i + 1 < n ? "," : "");
    return ChartSpec::parseText(body + QStringLiteral("]}]}"))->summary();
  };
  EXPECT_TRUE(candles(21).contains(QStringLiteral(", 21 свеча,")));
  EXPECT_TRUE(candles(12).contains(QStringLiteral(", 12 свечей,")));
  EXPECT_TRUE(candles(3).contains(QStringLiteral(", 3 свечи,")));
  const auto wf = must(R"({"type": "waterfall", "x": {"categories": ["a", "b", "c"]}, "series": [{"data": [5, 7]}]})");
  EXPECT_TRUE(wf.summary().endsWith(QStringLiteral("3 столбца, итог 12"))) << wf.summary().toStdString();
  const auto right = must(R"({"type": "line", "y2": {}, "series": [{"name": "A", "data": [1]}, {"name": "B", "data": [1]},
      {"name": "C", "data": [1], "axis": "right"}]})");
  EXPECT_TRUE(right.summary().endsWith(QStringLiteral(", 3 серии, от 1 до 1, правая шкала: C")));
}

TEST(ChartTexts, CsvGuardsTextAndKeepsNumbers) {
  const auto spec = must(R"j({"type": "bar", "x": {"categories": ["=HYPERLINK(\"x\")", "-5", "@a"]},
      "series": [{"name": "a;b", "data": [-0.5, 1234.5, 1e-7]}, {"name": "+say \"hi\"", "data": [1]}]})j");
  const QString csv = spec.toCsv();
  EXPECT_EQ(csv,
            QStringLiteral("\uFEFFКатегория;\"a;b\";\"'+say \"\"hi\"\"\"\r\n"
                           "\"'=HYPERLINK(\"\"x\"\")\";-0,5;1\r\n"
                           "-5;1234,5;\r\n"
                           "'@a;0;\r\n"));
  const auto candles = must(R"({"type": "candlestick", "series": [{"data": [["2024-03-05T12:00", 1, 2, 0.5, 1.5],
      ["2024-03-06", 1, 2, 0.5, 1.5, 10]]}]})");
  EXPECT_EQ(candles.toCsv(), QStringLiteral("\uFEFFДата;Открытие;Максимум;Минимум;Закрытие;Объём\r\n"
                                            "5 мар 2024 12:00;1;2;0,5;1,5;\r\n"
                                            "6 мар 2024;1;2;0,5;1,5;10\r\n"));
  const auto wf = must(R"({"type": "waterfall", "x": {"categories": ["a", "b", "c"]}, "totals": [2], "series": [{"data": [5, null]}]})");
  EXPECT_EQ(wf.toCsv(), QStringLiteral("\uFEFFКатегория;Изменение;Накоплено\r\na;5;5\r\nb;;\r\nc;;5\r\n"));
}

TEST(ChartTexts, FileStemAndDates) {
  struct Case {
    QString title;
    QString stem;
  } cases[] = {
      {QStringLiteral("Продажи 2024/25:итоги"), QStringLiteral("Продажи 2024 25 итоги")},
      {QStringLiteral("a  b<>|c"), QStringLiteral("a  b c")},
      {QStringLiteral("\\/:*?"), QStringLiteral("график")},
      {QString(59, u'x') + QStringLiteral(" yyyyyyyyyy"), QString(59, u'x')},
  };
  for (const Case& c : cases) {
    ChartSpec spec({}, QStringLiteral("bar"));
    spec.title = c.title;
    EXPECT_EQ(spec.fileStem(), c.stem) << c.title.toStdString();
  }
  EXPECT_EQ(ChartSpec({}, QStringLiteral("bar")).fileStem(), QStringLiteral("график"));
  ChartSpec time({}, QStringLiteral("line"));
  time.xKind = QStringLiteral("time");
  EXPECT_EQ(time.dateText(19787.5), QStringLiteral("5 мар 2024 12:00"));
  EXPECT_EQ(time.dateText(19787), QStringLiteral("5 мар 2024"));
  EXPECT_EQ(time.xHeader(), QStringLiteral("Дата"));
  ChartSpec number({}, QStringLiteral("line"));
  number.xKind = QStringLiteral("number");
  EXPECT_EQ(number.dateText(1234.567), QStringLiteral("1") + kNb + QStringLiteral("234,57"));
}

TEST(ChartTexts, Table) {
  const auto wf = must(R"({"type": "waterfall", "x": {"categories": ["a", "b", "c", "d"]}, "totals": [3],
      "series": [{"data": [5, 0, null]}]})");
  const auto [head, rows] = wf.table();
  EXPECT_EQ(head, (QStringList{QStringLiteral("Категория"), QStringLiteral("Изменение"), QStringLiteral("Накоплено")}));
  EXPECT_EQ(rows[0], (QStringList{QStringLiteral("a"), QStringLiteral("+5"), QStringLiteral("5")}));
  EXPECT_EQ(rows[1], (QStringList{QStringLiteral("b"), QStringLiteral("0"), QStringLiteral("5")}));
  EXPECT_EQ(rows[2], (QStringList{QStringLiteral("c"), QString(), QString()}));
  EXPECT_EQ(rows[3], (QStringList{QStringLiteral("d"), QString(), QStringLiteral("5")}));
  const auto union_ = must(R"({"type": "line", "series": [{"data": [[1, 1], [3, 3]]}, {"data": [[2, 2]]}]})").table();
  ASSERT_EQ(union_.second.size(), 3u);
  EXPECT_EQ(union_.second[1], (QStringList{QStringLiteral("2"), QString(), QStringLiteral("2")}));
}

}  // namespace
