#include "calc/expr.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using calc::Expr;
using calc::ExprError;
using calc::Vars;

double run(const QString& text, const Vars& vars = {}) { return Expr::parse(text).eval(vars); }

QString errorOf(const QString& text) {
  try {
    Expr::parse(text);
  } catch (const ExprError& e) {
    return e.message();
  }
  return QStringLiteral("(parsed)");
}

struct ValueCase {
  const char16_t* text;
  double value;  // NaN: no value
};

TEST(Formula, Values) {
  const double nan = std::nan("");
  const ValueCase cases[] = {
      {u"2^3^2", 512}, {u"-2^2", -4}, {u"2^-1", 0.5}, {u"(-8)^(1/3)", nan},
      {u"0^-1", nan}, {u"0^0", 1}, {u"1/0", nan}, {u"5 % 0", nan},
      {u"7 % 3", 1}, {u"-7 % 3", -1}, {u"7 % -3", 1}, {u"5.5 % 2", 1.5},
      {u"0.1 + 0.2 == 0.3", 1}, {u"0.1 + 0.2 != 0.3", 0}, {u"1 < 2 < 3", 1}, {u"3 > 2 > 1", 0},
      {u"1 - 2 - 3", -4}, {u"8 / 4 / 2", 1}, {u"2 + 3 * 4", 14}, {u"--3", 3}, {u"!-3", 0}, {u"!0", 1},
      {u"pi", 3.141592653589793}, {u"e", 2.718281828459045}, {u"x", nan},
      {u"log(1000)", 2.9999999999999996}, {u"ln(0)", nan}, {u"sqrt(-1)", nan}, {u"sqrt(16)", 4},
      {u"round(2.5)", 3}, {u"round(-2.5)", -3}, {u"round(1234.5678, 2)", 1234.57},
      {u"round(1234, -2)", 1200}, {u"round(1.5, 20)", 1.5}, {u"round(1, 1e308 * 10)", nan},
      {u"floor(-1.5)", -2}, {u"ceil(1.2)", 2}, {u"abs(-3)", 3}, {u"pow(2, 10)", 1024}, {u"exp(0)", 1},
      {u"clamp(5, 1, 3)", 3}, {u"clamp(5, 3, 1)", nan}, {u"min(3, 1, 2)", 1}, {u"max(1, 1/0)", nan},
      {u"if(1, 2, 1/0)", 2}, {u"if(0, 1/0, 7)", 7}, {u"if(x, 1, 2)", nan},
      {u"1 ? 2 : 3", 2}, {u"0 ? 2 : 0 ? 3 : 4", 4}, {u"1 ? 0 ? 5 : 6 : 7", 6}, {u"x ? 1 : 2", nan},
      {u"0 && x", 0}, {u"1 || x", 1}, {u"x && 0", nan}, {u"1 && 5", 1}, {u"0 || 0", 0}, {u"1 && x", nan},
      {u"1e308 * 10", nan}, {u"1e308 * 10 > 0", 1}, {u"1e-400", 0},
      {u"2 × 3 − 1", 5}, {u"6 ÷ 4", 1.5}, {u".5", 0.5}, {u"5.", 5}, {u"1E2", 100}, {u"2e+1", 20},
      {u"\u00a01\t+\n2\r", 3}, {u"max + 1", nan},
  };
  for (const ValueCase& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    SCOPED_TRACE(text.toStdString());
    const double got = run(text);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.value);
    }
  }
}

TEST(Formula, VariablesAndConstants) {
  EXPECT_EQ(run(u"pi"_qs, {{u"pi"_qs, 3}}), 3);
  EXPECT_EQ(run(u"цена * (1 + ндс / 100)"_qs, {{u"цена"_qs, 100}, {u"ндс"_qs, 20}}), 120);
  EXPECT_EQ(run(u"max + 1"_qs, {{u"max"_qs, 4}}), 5);
  EXPECT_TRUE(std::isnan(run(u"a / b"_qs, {{u"a"_qs, 1}, {u"b"_qs, 0}})));

  EXPECT_EQ(Expr::parse(u"a + b * a"_qs).names(), (QStringList{u"a"_qs, u"b"_qs}));
  EXPECT_EQ(Expr::parse(u"sin(x)"_qs).names(), QStringList{u"x"_qs});
  EXPECT_EQ(Expr::parse(u"2 * pi * R_1"_qs).names(), (QStringList{u"pi"_qs, u"R_1"_qs}));
  EXPECT_EQ(Expr::parse(u"Ab + ab"_qs).names(), (QStringList{u"Ab"_qs, u"ab"_qs}));

  // One parse, many evaluations.
  const Expr twice = Expr::parse(u"2 * x"_qs);
  EXPECT_EQ(twice.eval({{u"x"_qs, 2}}), 4);
  EXPECT_EQ(twice.eval({{u"x"_qs, 5}}), 10);
}

TEST(Formula, ErrorTexts) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"", u"пусто"}, {u"   ", u"пусто"}, {u"\u00a0\n", u"пусто"},
      {u"1,5", u"лишнее «,»"}, {u"a = b", u"символ «=»"}, {u"* =", u"символ «=»"},
      {u"a & b", u"символ «&»"}, {u"a | b", u"символ «|»"}, {u"1e400", u"число"},
      {u"1e", u"лишнее «e»"}, {u"(1", u"нужно «)»"}, {u"max(1, 2", u"нужно «)»"},
      {u"1 +", u"неожиданный конец"}, {u"* 2", u"не ждали «*»"}, {u"()", u"не ждали «)»"},
      {u"1 ? 2", u"нужно «:»"}, {u"50%", u"неожиданный конец"}, {u"min()", u"аргументы min"},
      {u"pow(2)", u"аргументы pow"}, {u"clamp(1, 2, 3, 4)", u"аргументы clamp"},
      {u"foo(1)", u"функция foo"}, {u"1 2", u"лишнее «2»"}, {u"2 − −", u"неожиданный конец"},
      {u"1 ) ", u"лишнее «)»"}, {u"😀", u"символ «\xd83d»"}, {u"a ; b", u"символ «;»"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(errorOf(QString::fromUtf16(text)), QString::fromUtf16(message)) << QString::fromUtf16(text).toStdString();
  }
  EXPECT_FALSE(Expr::tryParse(u"1 +"_qs).has_value());
  EXPECT_TRUE(Expr::tryParse(u"1 + 1"_qs).has_value());
  EXPECT_EQ(ExprError(u"пусто"_qs).text(), u"ExprError: пусто"_qs);
}

TEST(Formula, LengthAndNestingLimits) {
  // 500 characters pass; 501 fail even as spaces.
  EXPECT_EQ(run(QString(499, u' ') + u'7'), 7);
  EXPECT_EQ(errorOf(QString(500, u' ') + u'7'), u"слишком длинно"_qs);

  auto nested = [](int pairs) { return QString(pairs, u'(') + u'1' + QString(pairs, u')'); };
  EXPECT_EQ(run(nested(49)), 1);
  EXPECT_EQ(errorOf(nested(50)), u"слишком глубоко"_qs);
  EXPECT_EQ(errorOf(QString(49, u'-') + u'1'), u"(parsed)"_qs);
  EXPECT_EQ(errorOf(QString(50, u'-') + u'1'), u"слишком глубоко"_qs);
  // A function argument is a level of its own.
  EXPECT_EQ(errorOf(QString(48, u'(') + u"abs(1)"_qs + QString(48, u')')), u"(parsed)"_qs);
  EXPECT_EQ(errorOf(QString(49, u'(') + u"abs(1)"_qs + QString(49, u')')), u"слишком глубоко"_qs);
}

// Hostile texts end in an error or a value: never a crash or a deep stack.
TEST(Formula, HostileTextsEndCleanly) {
  QStringList texts;
  for (const char16_t* unit : {u"^", u"+", u"(", u"!", u"-", u"?", u"2^", u"1+", u"(1", u"!1", u"1?1:"})
    texts << QString::fromUtf16(unit).repeated(500 / QString::fromUtf16(unit).size());
  texts << u"2"_qs + u"^2"_qs.repeated(249) << u"1"_qs + u"+1"_qs.repeated(249) << u"1"_qs + u"?1:1"_qs.repeated(124);
  for (char16_t u = 0; u < 0xFFFF; ++u) texts << QString(QChar(u));
  for (const QString& text : texts) {
    try {
      const double v = Expr::parse(text).eval({});
      EXPECT_TRUE(std::isnan(v) || std::isfinite(v));
    } catch (const ExprError& e) {
      EXPECT_FALSE(e.message().isEmpty());
    }
  }
}

}  // namespace
