// The word diff: tokens, the worked results, the tidy rules, word counts,
// the line fallback past the budget, and texts rebuilt from the segments.

#include "reply_cards/text_diff.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace reply_cards::text_diff;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

QString shown(const TextDiff& d) {
  QStringList out;
  for (const DiffSeg& s : d.segs) out << s.toString();
  return out.join(u' ');
}

// Both texts come back from the segments; no empty or repeated kinds; no insert before a delete.
void expectRebuilds(const QString& a, const QString& b, const TextDiff& d) {
  QString old, now;
  for (std::size_t i = 0; i < d.segs.size(); ++i) {
    const DiffSeg& s = d.segs[i];
    EXPECT_FALSE(s.text.isEmpty());
    if (i) {
      EXPECT_NE(s.kind, d.segs[i - 1].kind);
      EXPECT_FALSE(s.kind == DiffKind::del && d.segs[i - 1].kind == DiffKind::insert);
    }
    if (s.kind != DiffKind::insert) old += s.text;
    if (s.kind != DiffKind::del) now += s.text;
  }
  EXPECT_EQ(old, a);
  EXPECT_EQ(now, b);
}

TEST(DiffTokens, SplitsAsSpecified) {
  EXPECT_EQ(diffTokens(q("foo_bar 12,5")), (QStringList{"foo_bar", " ", "12", ",", "5"}));
  EXPECT_EQ(diffTokens(q("a\r\n\t b")), (QStringList{"a", "\r", "\n", "\t ", "b"}));
  EXPECT_EQ(diffTokens(q("中文abc")), (QStringList{q("中"), q("文"), "abc"}));
  EXPECT_EQ(diffTokens(q("abc中文")), (QStringList{"abc", q("中"), q("文")}));
  EXPECT_EQ(diffTokens(q("時々、😀e\u0301")), (QStringList{q("時"), q("々"), q("、"), q("😀"), q("e\u0301")}));
  EXPECT_EQ(diffTokens(q("\u00a0\u3000x")), (QStringList{q("\u00a0\u3000"), "x"}));
  const QString lone = QString(QChar(0xD800)) + u'a';
  EXPECT_EQ(diffTokens(lone), (QStringList{QString(QChar(0xD800)), "a"}));
  for (const char* w : {"foo_bar", "12", "中", "々", "e\u0301"}) EXPECT_TRUE(isDiffWord(q(w))) << w;
  for (const char* w : {" ", "\n", ",", "、", "😀"}) EXPECT_FALSE(isDiffWord(q(w))) << w;
  EXPECT_EQ(diffTokens(q("x々y")), QStringList{q("x々y")}) << "U+3005 is no CJK split point";
}

TEST(DiffText, WorkedResultsAndEdges) {
  struct Case {
    const char* before;
    const char* after;
    const char* segs;
    int added, removed;
  } cases[] = {
      {"the quick brown fox", "a slow red fox", "delete(the quick brown) insert(a slow red) equal( fox)", 3, 3},
      {"one two three", "one three", "equal(one ) delete(two ) equal(three)", 0, 1},
      {"Hello world", "Hello, world", "equal(Hello) insert(,) equal( world)", 0, 0},
      {"我爱你", "我恨你", "equal(我) delete(爱) insert(恨) equal(你)", 1, 1},
      {"", "a b", "insert(a b)", 2, 0},
      {"a b", "", "delete(a b)", 0, 2},
      {"a b", "a  b", "equal(a) delete( ) insert(  ) equal(b)", 0, 0},
      {"a\nb", "a b", "equal(a) delete(⏎) insert( ) equal(b)", 0, 0},
      {"a, b", "a; b", "equal(a) delete(,) insert(;) equal( b)", 0, 0},
      {"x a b y", "x c d y", "equal(x ) delete(a b) insert(c d) equal( y)", 2, 2},
      {"a b ", "a c ", "equal(a ) delete(b) insert(c) equal( )", 1, 1},
      {"same", "same", "equal(same)", 0, 0},
      {"", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    const TextDiff d = diffText(q(c.before), q(c.after));
    EXPECT_EQ(shown(d), q(c.segs)) << c.before << " → " << c.after;
    EXPECT_EQ(d.added, c.added) << c.before;
    EXPECT_EQ(d.removed, c.removed) << c.before;
    expectRebuilds(q(c.before), q(c.after), d);
  }
}

TEST(DiffText, PastTheBudgetByLines) {
  // Every word differs, but every fifth line is shared: the lines align.
  QString a, b;
  for (int line = 0; line < 200; ++line) {
    for (int w = 0; w < 10; ++w) {
      a += QStringLiteral("a%1x%2 ").arg(line).arg(w);
      b += line % 5 == 0 ? QStringLiteral("a%1x%2 ").arg(line).arg(w) : QStringLiteral("b%1y%2 ").arg(line).arg(w);
    }
    a += u'\n';
    b += u'\n';
  }
  const TextDiff d = diffText(a, b);
  expectRebuilds(a, b, d);
  int equal = 0;
  for (const DiffSeg& s : d.segs)
    if (s.kind == DiffKind::equal) {
      ++equal;
      EXPECT_TRUE(s.text.endsWith(u'\n') && (s.text.startsWith(u'a') || s.text.startsWith(u'\n'))) << s.text.left(40).toStdString();
    }
  EXPECT_GE(equal, 39);
  EXPECT_EQ(d.added, 160 * 10);
  EXPECT_EQ(d.removed, 160 * 10);
}

TEST(DiffText, LongMixedScriptsRebuild) {
  // 12,000 units of CJK, emoji and combining marks, a tenth of them changed.
  const QStringList pieces{"中", "文", "😀", "e\u0301", " ", "한", "。", "\n", "カ"};
  QString a, b;
  QRandomGenerator rng(12);
  while (a.size() < 12000) a += q(pieces[int(rng.bounded(pieces.size()))].toUtf8());
  a.truncate(12000);
  b = a;
  for (qsizetype i = 0; i + 1 < b.size(); i += 10) b[i] = QChar(u'字');
  const TextDiff d = diffText(a, b);
  expectRebuilds(a, b, d);
  EXPECT_GT(d.added, 0);
}

TEST(DiffText, RandomPairsRebuild) {
  QRandomGenerator rng(116);
  const QStringList pieces{"а", "б", " ", "  ", "\n", ",", "中", "文", "😀", "e\u0301", "word", "12", "\t", "、"};
  for (int round = 0; round < 200; ++round) {
    QString a, b;
    for (int i = 0, n = int(rng.bounded(40)); i < n; ++i) a += q(pieces[int(rng.bounded(pieces.size()))].toUtf8());
    b = a;
    for (int e = 0, n = int(rng.bounded(6)); e < n; ++e) {
      const int at = b.isEmpty() ? 0 : int(rng.bounded(b.size()));
      if (rng.bounded(2) && !b.isEmpty())
        b.remove(at, 1);
      else
        b.insert(at, pieces[int(rng.bounded(pieces.size()))]);
    }
    expectRebuilds(a, b, diffText(a, b));
  }
}

}  // namespace
