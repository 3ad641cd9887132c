#include "calc/value_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using calc::formatDuration;
using calc::formatNumber;
using calc::formatValue;

// "_" stands for a no-break space, "~" for the minus sign.
QString ru(const char16_t* text) {
  QString s = QString::fromUtf16(text);
  s.replace(u'_', QChar(0x00A0));
  s.replace(u'~', QChar(0x2212));
  return s;
}

TEST(FormatNumber, Examples) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::tuple<double, std::optional<int>, const char16_t*> cases[] = {
      {1234.5, {}, u"1234,5"}, {12345.678, {}, u"12_345,68"}, {1000000, {}, u"1_000_000"},
      {2.5, {}, u"2,5"}, {3, {}, u"3"}, {2.5, 2, u"2,50"}, {-0.001, {}, u"0"}, {-0.004, 2, u"0,00"},
      {-1.5, {}, u"~1,5"}, {0.125, 2, u"0,13"}, {1.005, 2, u"1,00"}, {0.5, 0, u"1"}, {-2.5, 0, u"~3"},
      {1.25, 15, u"1,2500000000"}, {1.5, -3, u"2"}, {std::nan(""), {}, u"—"}, {inf, 2, u"—"},
      {-1234567.5, 2, u"~1_234_567,50"}, {99999.999, {}, u"100_000"}, {0, 3, u"0,000"},
      {1e20, {}, u"100_000_000_000_000_000_000"}, {5e-324, 10, u"0,0000000000"},
  };
  for (const auto& [x, digits, want] : cases) {
    EXPECT_EQ(formatNumber(x, digits), ru(want)) << x << " " << digits.value_or(-1);
  }
  const QString huge = formatNumber(1e300);
  EXPECT_FALSE(huge.contains(u'—'));
  EXPECT_TRUE(huge.startsWith(u'1'));
}

TEST(FormatValue, Kinds) {
  const std::tuple<double, const char16_t*, const char16_t*, std::optional<int>, const char16_t*> cases[] = {
      {1234.56, u"", u"money", {}, u"1235"}, {1234.56, u"₽", u"money", {}, u"1235_₽"},
      {99.5, u"", u"money", {}, u"99,5"}, {-150.5, u"$", u"money", {}, u"~151_$"},
      {1234.56, u"₽", u"money", 2, u"1234,56_₽"}, {12.5, u"", u"percent", {}, u"12,5_%"},
      {12.5, u"кг", u"percent", 0, u"13_%"}, {7, u"кг", u"number", {}, u"7_кг"}, {7, u"", u"number", {}, u"7"},
      {7.25, u"м", u"weird", {}, u"7,25_м"}, {90, u"кг", u"duration", 3, u"1 ч 30 мин"},
  };
  for (const auto& [x, unit, format, digits, want] : cases) {
    EXPECT_EQ(formatValue(x, QString::fromUtf16(unit), QString::fromUtf16(format), digits), ru(want))
        << x << " " << QString::fromUtf16(format).toStdString();
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (const char* format : {"number", "money", "percent", "duration", "other"})
    EXPECT_EQ(formatValue(-inf, u"₽"_qs, QString::fromLatin1(format)), u"—"_qs) << format;
}

TEST(FormatDuration, Examples) {
  const std::pair<double, const char16_t*> cases[] = {
      {90, u"1 ч 30 мин"}, {1500, u"1 дн 1 ч"}, {1440, u"1 дн"}, {2880.4, u"2 дн"}, {45, u"45 мин"},
      {0.4, u"0 мин"}, {-30, u"~30 мин"}, {-0.4, u"0 мин"}, {60, u"1 ч"}, {1441, u"1 дн"}, {0.5, u"1 мин"},
      {std::nan(""), u"—"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(formatDuration(x), ru(want)) << x;
}

}  // namespace
