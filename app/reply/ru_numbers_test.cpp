#include "reply/ru_numbers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Cases are written with "_" for the no-break space and "-" for the minus sign.
QString ru(const char* text) {
  return QString::fromUtf8(text).replace(QLatin1Char('_'), QChar(0x00A0)).replace(QLatin1Char('-'), QChar(0x2212));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(RuNumbers, Num) {
  struct Case {
    double v;
    int decimals;
    bool group;
    const char* want;
  };
  const Case cases[] = {
      {1234.5, 2, true, "1_234,5"},
      {1234.567, 2, true, "1_234,57"},
      {0.1, 2, true, "0,1"},
      {2.0, 2, true, "2"},
      {999, 2, true, "999"},
      {-0.001, 2, true, "0"},
      {-0.0, 2, true, "0"},
      {-1500, 0, true, "-1_500"},
      {1234567.891, 6, false, "1234567,891"},
      {1234, 2, false, "1234"},
      {100, 0, true, "100"},
      {1000000, 2, true, "1_000_000"},
      {0.125, 2, true, "0,13"},
      {-0.125, 2, true, "-0,13"},
      {1.005, 2, true, "1"},
      {2.5, 0, true, "3"},
      {-2.5, 0, true, "-3"},
      {4.25, 1, true, "4,3"},
      {0.0049, 2, true, "0"},
      {-0.005, 2, true, "-0,01"},  // stored just above the half
      {9.995, 2, true, "9,99"},   // stored just below
      {999999.999, 2, true, "1_000_000"},
      {123456789012345.0, 0, true, "123_456_789_012_345"},
      {5e-324, 6, true, "0"},
      {1e20, 6, true, "100_000_000_000_000_000_000"},
      {kNaN, 2, true, "—"},
      {kInf, 2, true, "∞"},
      {-kInf, 0, false, "-∞"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ruNum(c.v, c.decimals, c.group), ru(c.want)) << c.v << " decimals " << c.decimals;
  EXPECT_FALSE(ruNum(1e300, 2).isEmpty());
}

TEST(RuNumbers, Compact) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {999960, "1_000_тыс."}, {1250000, "1,3_млн"}, {-2500000, "-2,5_млн"}, {15000, "15_тыс."},
      {123.4, "123"},         {12.34, "12,3"},      {1.234, "1,23"},        {2.5e9, "2,5_млрд"},
      {999.6, "1_000"},       {-0.004, "0"},        {kNaN, "—"},            {-kInf, "-∞"},
  };
  for (const Case& c : cases) EXPECT_EQ(ruCompact(c.v), ru(c.want)) << c.v;
}

TEST(RuNumbers, ChartValue) {
  const auto none = std::nullopt;
  const QString rub = QStringLiteral("₽");
  EXPECT_EQ(formatChartValue(true, QStringLiteral("money"), rub, 1500), ru("1,5_тыс."));
  EXPECT_EQ(formatChartValue(false, QStringLiteral("money"), rub, 1500), ru("1_500_") + rub);
  EXPECT_EQ(formatChartValue(false, QStringLiteral("number"), QStringLiteral("%"), 12.5), ru("12,5%"));
  EXPECT_EQ(formatChartValue(false, QStringLiteral("money"), QStringLiteral("%"), 12.5), ru("12,5_%"));
  EXPECT_EQ(formatChartValue(false, QStringLiteral("money"), none, 12.5), ru("12,5"));
  EXPECT_EQ(formatChartValue(true, QStringLiteral("percent"), QStringLiteral("шт"), 1500), ru("1,5_тыс.%"));
  EXPECT_EQ(formatChartValue(false, none, QStringLiteral("кг"), 2), ru("2_кг"));
  EXPECT_EQ(formatChartValue(true, none, QStringLiteral("кг"), 2), ru("2"));
  EXPECT_EQ(formatChartValue(false, none, none, 1234.5), ru("1_234,5"));
  for (bool compact : {true, false})
    EXPECT_EQ(formatChartValue(compact, QStringLiteral("duration"), QStringLiteral("кг"), 90), ru("1_мин 30_с"));
  EXPECT_EQ(formatChartValue(false, QStringLiteral("duration"), none, kNaN), ru("—"));
  EXPECT_EQ(formatChartValue(true, none, none, kInf), ru("—"));
}

TEST(RuNumbers, Duration) {
  struct Case {
    double s;
    const char* want;
  };
  const Case cases[] = {
      {45, "45_с"},          {90, "1_мин 30_с"},   {120, "2_мин"},   {3600, "1_ч"},
      {3725, "1_ч 2_мин"},   {90061, "1_д 1_ч"},   {172800, "2_д"},  {59.5, "1_мин"},
      {86399.6, "1_д"},      {-90, "-1_мин 30_с"}, {-0.3, "-0_с"},   {0, "0_с"},
      {3601, "1_ч"},         {1e7, "115_д 17_ч"},  {kNaN, "—"},      {-kInf, "—"},
  };
  for (const Case& c : cases) EXPECT_EQ(ruDuration(c.s), ru(c.want)) << c.s;
}

// Python's decimal module rounds the exact stored value the same way.
TEST(RuNumbers, AgreesWithPythonDecimal) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";

  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> values;
  while (values.size() < 10000) {
    const int kind = int(values.size() % 4);
    const double sign = (rng() & 1) ? -1 : 1;
    if (kind == 0) {  // any magnitude
      values.push_back(sign * unit(rng) * std::pow(10.0, double(int(rng() % 17) - 5)));
    } else {  // near a half of some decimal place
      const int place = int(rng() % 7);
      const double k = double(rng() % 100000);
      values.push_back(sign * (k + 0.5) / std::pow(10.0, place));
    }
  }

  QString input;
  for (std::size_t i = 0; i < values.size(); ++i)
    input += QString::number(values[i], 'g', 17) + QLatin1Char(' ') + QString::number(i % 7) + QLatin1Char('\n');

  const char* script = R"(
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 80
for line in sys.stdin:
    v, d = line.split()
    q = Decimal(float(v)).quantize(Decimal(1).scaleb(-int(d)), rounding=ROUND_HALF_UP)
    s = format(q, 'f')
    if '.' in s:
        s = s.rstrip('0').rstrip('.')
    if s.lstrip('-').strip('0') == '':
        s = '0'
    print(s)
)";
  QProcess proc;
  proc.start(python, {QStringLiteral("-c"), QString::fromUtf8(script)});
  ASSERT_TRUE(proc.waitForStarted());
  proc.write(input.toUtf8());
  proc.closeWriteChannel();
  ASSERT_TRUE(proc.waitForFinished(120000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const QStringList want = QString::fromUtf8(proc.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(want.size(), qsizetype(values.size()));

  int mismatches = 0;
  for (std::size_t i = 0; i < values.size() && mismatches < 10; ++i) {
    QString got = ruNum(values[i], int(i % 7), false);
    got.replace(QChar(0x2212), QLatin1Char('-')).replace(QLatin1Char(','), QLatin1Char('.'));
    if (got != want[qsizetype(i)]) {
      ++mismatches;
      ADD_FAILURE() << QString::number(values[i], 'g', 17).toStdString() << " decimals " << i % 7 << ": "
                    << got.toStdString() << " vs " << want[qsizetype(i)].toStdString();
    }
  }
}
