#include "model_picker/model_choice.h"

#include <gtest/gtest.h>

namespace {

TEST(OneLineLabel, StripsWhatWouldBreakTheLine) {
  const QString lone = QString(QChar(0xD800)) + "x";
  struct Case {
    const char* name;
    QString in, want;
  } cases[] = {
      {"plain", "Claude Sonnet", "Claude Sonnet"},
      {"line breaks", "a\nb\r\nc\u2028d", "a b  c d"},
      {"direction overrides", "\u202Eevil\u202C \u2066x\u2069", "evil x"},
      {"NUL and controls", QString("a") + QChar(0) + "b\x07" + "c", "abc"},
      {"a lone surrogate", lone, QString(QChar(QChar::ReplacementCharacter)) + "x"},
      {"a pair kept", QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80")},
  };
  for (const Case& c : cases) EXPECT_EQ(oneLineLabel(c.in), c.want) << c.name;
  EXPECT_LE(oneLineLabel(QString(10'000, u'я')).size(), 513);
  // Cut between the halves of a pair, the pair stays whole.
  QString pairs;
  for (int i = 0; i < 600; ++i) pairs += QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString cut = oneLineLabel(pairs);
  EXPECT_FALSE(cut.back().isHighSurrogate());
  EXPECT_EQ(cut.size() % 2, 0);
}

}  // namespace
