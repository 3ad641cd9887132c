#include "core/ru_plural.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

const char* formName(RuPluralForm form) {
  switch (form) {
    case RuPluralForm::one:
      return "one";
    case RuPluralForm::few:
      return "few";
    case RuPluralForm::many:
      break;
  }
  return "many";
}

}  // namespace

// Each row: a count and the form it takes. A negative count takes the form of
// its magnitude, the smallest qint64 included.
TEST(RuPlural, FormTable) {
  struct Case {
    const char* name;
    qint64 n;
    RuPluralForm form;
  };
  const Case cases[] = {
      {"minus one", -1, RuPluralForm::one},
      {"minus two", -2, RuPluralForm::few},
      {"minus twelve", -12, RuPluralForm::many},
      {"minus twenty-one", -21, RuPluralForm::one},
      {"zero", 0, RuPluralForm::many},
      {"one", 1, RuPluralForm::one},
      {"two", 2, RuPluralForm::few},
      {"four", 4, RuPluralForm::few},
      {"five", 5, RuPluralForm::many},
      {"eleven", 11, RuPluralForm::many},
      {"twelve", 12, RuPluralForm::many},
      {"fourteen", 14, RuPluralForm::many},
      {"twenty-one", 21, RuPluralForm::one},
      {"twenty-two", 22, RuPluralForm::few},
      {"twenty-five", 25, RuPluralForm::many},
      {"hundred and one", 101, RuPluralForm::one},
      {"hundred and eleven", 111, RuPluralForm::many},
      {"hundred and twelve", 112, RuPluralForm::many},
      {"thousand and one", 1001, RuPluralForm::one},
      // -9223372036854775808: ends in 08.
      {"smallest qint64", std::numeric_limits<qint64>::min(), RuPluralForm::many},
      {"smallest qint64 plus one", std::numeric_limits<qint64>::min() + 1, RuPluralForm::many},
      // 9223372036854775807: ends in 07.
      {"largest qint64", std::numeric_limits<qint64>::max(), RuPluralForm::many},
  };
  const QString one = QStringLiteral("шаг"), few = QStringLiteral("шага"), many = QStringLiteral("шагов");
  for (const Case& c : cases) {
    EXPECT_STREQ(formName(ruPluralForm(c.n)), formName(c.form)) << c.name;
    const QString& word = c.form == RuPluralForm::one ? one : c.form == RuPluralForm::few ? few : many;
    EXPECT_EQ(ruPlural(c.n, one, few, many), word) << c.name;
    EXPECT_EQ(ruCount(c.n, one, few, many), QString::number(c.n) + u' ' + word) << c.name;
  }
  static_assert(ruPluralForm(std::numeric_limits<qint64>::min()) == RuPluralForm::many);
}

// ICU's CLDR rules for "ru" say the same for every whole count.
TEST(RuPlural, AgreesWithIcu) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::vector<qint64> counts;
  for (qint64 n = 0; n <= 200; ++n) counts.push_back(n);
  for (qint64 n : {1011LL, 1021LL, 1112LL, 1000000LL, 2000003LL, 123456789012LL, 4503599627370491LL,
                   9007199254740992LL})
    counts.push_back(n);
  for (qint64 n : counts) {
    std::string icu;
    rules->select(double(n)).toUTF8String(icu);
    EXPECT_EQ(icu, formName(ruPluralForm(n))) << n;
  }
}
