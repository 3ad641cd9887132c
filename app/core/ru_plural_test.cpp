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

TEST(RuPlural, WordsAndEdges) {
  const QString one = QStringLiteral("шаг"), few = QStringLiteral("шага"), many = QStringLiteral("шагов");
  struct Case {
    qint64 n;
    RuPluralForm form;
  };
  for (const Case& c : {Case{0, RuPluralForm::many}, Case{1, RuPluralForm::one}, Case{4, RuPluralForm::few},
                        Case{11, RuPluralForm::many}, Case{12, RuPluralForm::many}, Case{14, RuPluralForm::many},
                        Case{21, RuPluralForm::one}, Case{111, RuPluralForm::many}, Case{1001, RuPluralForm::one},
                        Case{-1, RuPluralForm::one}, Case{-12, RuPluralForm::many},
                        Case{std::numeric_limits<qint64>::min(), RuPluralForm::many},
                        Case{std::numeric_limits<qint64>::max(), RuPluralForm::many}}) {
    EXPECT_STREQ(formName(ruPluralForm(c.n)), formName(c.form)) << c.n;
  }
  EXPECT_EQ(ruCount(22, one, few, many), QStringLiteral("22 шага"));
  EXPECT_EQ(ruCount(5, one, few, many), QStringLiteral("5 шагов"));
  EXPECT_EQ(ruPlural(101, one, few, many), one);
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
