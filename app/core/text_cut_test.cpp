#include "core/text_cut.h"

#include <gtest/gtest.h>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// Cuts at and around every kind of character that is more than one unit:
// the result ends where a character ends and stays within the limit.
TEST(TextCut, CutsOnlyWhereACharacterEnds) {
  struct Case {
    const char* name;
    QString text;
    qsizetype units;
    QString prefix;
  } cases[] = {
      {"plain", u("abcdef"), 3, u("abc")},
      {"fits", u("abc"), 3, u("abc")},
      {"nothing kept", u("abc"), 0, u("")},
      {"after a surrogate pair", u("ab😀c"), 4, u("ab😀")},
      {"inside a surrogate pair", u("ab😀c"), 3, u("ab")},
      {"inside a flag", u("🇩🇪🇫🇷"), 6, u("🇩🇪")},
      {"between two flags", u("🇩🇪🇫🇷"), 4, u("🇩🇪")},
      {"between the letters of a flag", u("x🇩🇪"), 3, u("x")},
      {"inside a skin tone", u("a👍🏽"), 4, u("a")},
      {"inside a family joined by ZWJ", u("x👨‍👩‍👧y"), 6, u("x")},
      {"after the family", u("x👨‍👩‍👧y"), 9, u("x👨‍👩‍👧")},
      {"inside a keycap", u("a1️⃣"), 3, u("a")},
      {"before a combining accent", u("тае\u0301б"), 3, u("та")},
      {"after a combining accent", u("тае\u0301б"), 4, u("тае\u0301")},
      {"a letter with two marks", u("ao\u0308\u0304"), 3, u("a")},
      {"inside CR LF", u("a\r\nb"), 2, u("a")},
      {"a first cluster longer than the cut", u("😀abc"), 1, u("")},
      // Qt 6.4's finder sees a boundary at every unit after these scripts.
      {"a pair after Devanagari", u("नमस्ते 👍"), 8, u("नमस्ते ")},
      {"a pair after Bengali", u("কলম😀x"), 4, u("কলম")},
      {"a skin tone after Tamil", u("தமிழ்👍🏽"), 7, u("தமிழ்")},
      {"a pair after Thai", u("สวัสดี😀"), 7, u("สวัสดี")},
      {"a family after Devanagari", u("क👨‍👩‍👧x"), 6, u("क")},
      {"an accent after Devanagari", u("कe\u0301x"), 2, u("क")},
      {"CR LF after Thai", u("ก\r\nb"), 2, u("ก")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cutPrefix(c.text, c.units), c.prefix) << c.name;
    // The same cut with room for the ellipsis.
    const QString cut = cutWithEllipsis(c.text, c.units + 1);
    EXPECT_EQ(cut, c.text.size() <= c.units + 1 ? c.text : c.prefix + u("…")) << c.name;
    EXPECT_LE(cut.size(), c.units + 1) << c.name;
  }
}

// The end kept by a middle cut begins where a character begins.
TEST(TextCut, SuffixesStartWhereACharacterStarts) {
  EXPECT_EQ(cutSuffix(u("a🇩🇪🇫🇷"), 4), u("🇫🇷"));
  EXPECT_EQ(cutSuffix(u("a🇩🇪🇫🇷"), 3), u(""));
  EXPECT_EQ(cutSuffix(u("ab😀"), 1), u(""));
  EXPECT_EQ(cutSuffix(u("ae\u0301x"), 2), u("x"));
  EXPECT_EQ(cutSuffix(u("abc"), 5), u("abc"));
  EXPECT_EQ(cutSuffix(u("abc"), 0), u(""));
  EXPECT_EQ(cutSuffix(u("क😀"), 1), u(""));
  EXPECT_EQ(cutSuffix(u("நன்றி👍🏽"), 2), u(""));
  EXPECT_EQ(cutSuffix(u("ก😀ab"), 3), u("ab"));
  EXPECT_EQ(cutSuffix(u("क👨‍👩‍👧"), 3), u(""));
}

TEST(TextCut, EdgesOfTheLimit) {
  EXPECT_EQ(cutWithEllipsis(u("abcd"), 4), u("abcd"));
  EXPECT_EQ(cutWithEllipsis(u("abcde"), 4), u("abc…"));
  EXPECT_EQ(cutWithEllipsis(u("abcde"), 1), u("…"));
  EXPECT_EQ(cutWithEllipsis(u("abcde"), 0), u(""));
  EXPECT_EQ(cutWithEllipsis(u(""), 0), u(""));
  // A long text is cut the same as its start.
  const QString longText = u("ab😀") + QString(200000, u'x');
  EXPECT_EQ(cutPrefix(longText, 3), u("ab"));
  // A lone surrogate is one unit of its own.
  const QString lone = u("ab") + QChar(0xD83D) + u("cd");
  EXPECT_EQ(cutPrefix(lone, 3), lone.left(3));
}

}  // namespace
