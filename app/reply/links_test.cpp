#include "reply/links.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace feed {

void PrintTo(const LinkSpanPiece& p, std::ostream* os) {
  *os << (p.url ? "link(" : "plain(") << p.text.toStdString() << ")";
}

namespace {

LinkSpanPiece P(const QString& text) { return {text, std::nullopt}; }
LinkSpanPiece L(const QString& url) { return {url, url}; }

QString joined(const QList<LinkSpanPiece>& pieces) {
  QString out;
  for (const auto& p : pieces) out += p.text;
  return out;
}

struct SplitCase {
  QString text;
  QList<LinkSpanPiece> want;
};

TEST(LinksSplit, CutsTextIntoPlainAndLinkPieces) {
  const QList<SplitCase> cases = {
      {"example.com and www.x.org", {P("example.com and www.x.org")}},
      {"", {P("")}},
      {"ftp://a.com/x", {P("ftp://a.com/x")}},
      {"https://", {P("https://")}},
      {"http:///path", {P("http:///path")}},
      {"HTTP://EXAMPLE.COM/A", {L("HTTP://EXAMPLE.COM/A")}},
      {"hTtPs://a.com", {L("hTtPs://a.com")}},
      {"https://a.com", {L("https://a.com")}},
      {"see https://a.com/x.", {P("see "), L("https://a.com/x"), P(".")}},
      {"https://a.com, next", {L("https://a.com"), P(", next")}},
      {"https://a.com/x?q=1!?", {L("https://a.com/x?q=1"), P("!?")}},
      {"“https://a.com”", {P("“"), L("https://a.com"), P("”")}},
      {"'https://a.com/x'", {P("'"), L("https://a.com/x"), P("'")}},
      {"it’s https://a.com’", {P("it’s "), L("https://a.com"), P("’")}},
      {"«https://a.com/x»", {P("«"), L("https://a.com/x"), P("»")}},
      {"„https://a.com“", {P("„"), L("https://a.com"), P("“")}},
      {"<https://a.com>", {P("<"), L("https://a.com"), P(">")}},
      {"(https://a.com/x)", {P("("), L("https://a.com/x"), P(")")}},
      {"https://en.wikipedia.org/wiki/Foo_(bar)", {L("https://en.wikipedia.org/wiki/Foo_(bar)")}},
      {"(see https://a.com/Foo_(bar)). Next",
       {P("(see "), L("https://a.com/Foo_(bar)"), P("). Next")}},
      {"[https://a.com/x]", {P("["), L("https://a.com/x"), P("]")}},
      {"https://a.com/x[1]", {L("https://a.com/x[1]")}},
      {"http://a.com/x.);", {L("http://a.com/x"), P(".);")}},
      {"https://a.com https://b.com", {L("https://a.com"), P(" "), L("https://b.com")}},
      {"a\nhttps://a.com\nb", {P("a\n"), L("https://a.com"), P("\nb")}},
      {"xhttps://a.com", {P("x"), L("https://a.com")}},
      {"http://[::1]:8080/", {L("http://[::1]:8080/")}},
      {"https://пример.рф/путь", {L("https://пример.рф/путь")}},
      {"https://a.com\u00a0next", {L("https://a.com"), P("\u00a0next")}},
      {"https://a.com\u3000next", {L("https://a.com"), P("\u3000next")}},
      {"https://a.com/\"q\"", {L("https://a.com/"), P("\"q\"")}},
      {"https://.,;:!?", {P("https://.,;:!?")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitUserMessageLinks(c.text), c.want) << c.text.toStdString();
  }
}

TEST(LinksSplit, TrimUrlEndCountsBracketsInThePrefix) {
  const QList<std::pair<QString, QString>> cases = {
      {"https://a.com/x", "https://a.com/x"},
      {"https://a.com/x.,;:!?'»“”’", "https://a.com/x"},
      {"https://a.com/(x)", "https://a.com/(x)"},
      {"https://a.com/x)", "https://a.com/x"},
      {"https://a.com/(x))", "https://a.com/(x)"},
      {"https://a.com/(x)).", "https://a.com/(x)"},
      {"https://a.com/x)].", "https://a.com/x"},
      {"https://a.com/[x]", "https://a.com/[x]"},
      {"https://a.com/[x]]", "https://a.com/[x]"},
      {"https://a.com/(x]", "https://a.com/(x"},
      {"https://a.com/)(", "https://a.com/)("},
      {"https://a.com/x)(", "https://a.com/x)("},
      {"https://a.com/x).)", "https://a.com/x"},
      {"https://a.com/(x.)", "https://a.com/(x.)"},
      {".)", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trimUrlEnd(in), want) << in.toStdString();
}

class LinksPreview : public ::testing::Test {
 protected:
  void SetUp() override { clearPreviewLinksCache(); }
  void TearDown() override { clearPreviewLinksCache(); }
};

struct PreviewCase {
  QString text;
  QStringList want;
};

TEST_F(LinksPreview, PicksLinksAloneOnTheirLine) {
  const QString x200(200, u'x');
  const QString emoji = QStringLiteral("😀");
  const QString long2000 = "https://a.com/" + QString(2000 - 14, u'p');
  const QString long2001 = long2000 + u'p';
  const QList<PreviewCase> cases = {
      {"no links at all", {}},
      {"Look:\n\nhttps://a.com/page\n\nend", {"https://a.com/page"}},
      {"https://a.com", {"https://a.com"}},
      {"   https://a.com\t\r\n", {"https://a.com"}},
      {"text\r\n\r\nhttps://a.com\r\n\r\nmore", {"https://a.com"}},
      {"```\nhttps://a.com\n```", {}},
      {"~~~\n\nhttps://a.com\n\n~~~", {}},
      {"```https://a.com", {}},
      {"```\ncode\n```\n\nhttps://b.com", {"https://b.com"}},
      {"See https://a.com here", {}},
      {"intro\nhttps://a.com", {}},
      {"https://a.com\noutro", {}},
      {"intro\n- https://a.com\n1. https://b.com\n2) https://c.com", {"https://a.com", "https://b.com", "https://c.com"}},
      {"* https://a.com\n+ https://b.com", {"https://a.com", "https://b.com"}},
      {"-https://a.com", {}},
      {"- see https://a.com", {}},
      {"[Docs](https://a.com/docs)", {"https://a.com/docs"}},
      {"- [Docs](https://a.com/docs)", {"https://a.com/docs"}},
      {"[" + x200 + "](https://a.com/m)", {"https://a.com/m"}},
      {"[" + x200 + "x](https://a.com/m)", {}},
      {"[" + emoji.repeated(100) + "](https://a.com/e)", {"https://a.com/e"}},
      {"[" + emoji.repeated(101) + "](https://a.com/e)", {}},
      {"[](https://a.com)", {}},
      {"<https://a.com/x>", {"https://a.com/x"}},
      {"https://a.com/x.", {"https://a.com/x"}},
      {"https://a.com/x?!", {"https://a.com/x"}},
      {"https://a.com/(x)", {}},
      {"https://a.com/P.PNG", {}},
      {"https://a.com/p.jpg?w=2", {}},
      {"https://a.com/p.svg#a", {}},
      {"https://a.com/p.jpgx", {"https://a.com/p.jpgx"}},
      {"https://a.com/p?f=x.png", {"https://a.com/p?f=x.png"}},
      {"https://t.me/chan", {}},
      {"https://T.ME/chan", {}},
      {"https://t.me.example.com/x", {"https://t.me.example.com/x"}},
      {"https://", {}},
      {"http://:80/x", {}},
      {"HTTPS://A.COM", {}},
      {long2000, {long2000}},
      {long2001, {}},
      {"- https://a.com\n- https://a.com\n- https://a.com\n- https://b.com\n- https://c.com\n- https://d.com",
       {"https://a.com", "https://b.com", "https://c.com"}},
  };
  for (const auto& c : cases) {
    clearPreviewLinksCache();
    EXPECT_EQ(previewLinks(c.text), c.want) << c.text.left(300).toStdString();
  }
}

TEST_F(LinksPreview, CacheStoresOnlyScannedTexts) {
  EXPECT_TRUE(previewLinks("plain text").isEmpty());
  EXPECT_EQ(previewLinksCacheSize(), 0);
  const QString text = "intro\n\nhttps://a.com\n";
  EXPECT_EQ(previewLinks(text), QStringList{"https://a.com"});
  EXPECT_TRUE(previewLinksCached(text));
  EXPECT_EQ(previewLinksCacheChars(), text.size());
  EXPECT_EQ(previewLinks(text), QStringList{"https://a.com"});
  EXPECT_EQ(previewLinksCacheSize(), 1);
  EXPECT_EQ(previewLinksCacheChars(), text.size());
  // A text without a previewable link is stored too (its empty answer).
  EXPECT_TRUE(previewLinks("see http://x.com now").isEmpty());
  EXPECT_EQ(previewLinksCacheSize(), 2);
}

TEST_F(LinksPreview, CacheEvictsLeastRecentlyUsedByCount) {
  auto text = [](int i) { return QStringLiteral("https://a.com/%1").arg(i); };
  for (int i = 0; i < kPreviewCacheEntries; ++i) previewLinks(text(i));
  EXPECT_EQ(previewLinksCacheSize(), kPreviewCacheEntries);
  previewLinks(text(0));  // touched: now the most recent
  previewLinks(text(kPreviewCacheEntries));
  EXPECT_EQ(previewLinksCacheSize(), kPreviewCacheEntries);
  EXPECT_TRUE(previewLinksCached(text(0)));
  EXPECT_FALSE(previewLinksCached(text(1)));
  EXPECT_TRUE(previewLinksCached(text(2)));
  qsizetype chars = 0;
  for (int i = 0; i <= kPreviewCacheEntries; ++i)
    if (i != 1) chars += text(i).size();
  EXPECT_EQ(previewLinksCacheChars(), chars);
}

TEST_F(LinksPreview, CacheEvictsByCharactersAndSkipsLongTexts) {
  auto big = [](int i) {
    QString t = QStringLiteral("https://a.com/%1\n").arg(i);
    return t + QString(kPreviewCacheLongestText - t.size(), u'x');
  };
  for (int i = 0; i < 7; ++i) previewLinks(big(i));
  EXPECT_EQ(previewLinksCacheSize(), 7);
  EXPECT_EQ(previewLinksCacheChars(), 7 * kPreviewCacheLongestText);
  previewLinks(big(7));  // 1,600,000 counted: the oldest goes
  EXPECT_EQ(previewLinksCacheSize(), 7);
  EXPECT_FALSE(previewLinksCached(big(0)));
  EXPECT_TRUE(previewLinksCached(big(1)));
  EXPECT_EQ(previewLinksCacheChars(), 7 * kPreviewCacheLongestText);

  const QString tooLong = big(8) + u'x';
  EXPECT_EQ(previewLinks(tooLong), QStringList{});  // the link line is not alone
  EXPECT_FALSE(previewLinksCached(tooLong));
  const QString tooLongLinked = "https://b.com\n\n" + QString(kPreviewCacheLongestText, u'y');
  EXPECT_EQ(previewLinks(tooLongLinked), QStringList{"https://b.com"});
  EXPECT_FALSE(previewLinksCached(tooLongLinked));
  EXPECT_EQ(previewLinksCacheSize(), 7);
}

TEST(LinksHostile, ManyLinksAndHugeTexts) {
  QString many;
  for (int i = 0; i < 10000; ++i) many += QStringLiteral("https://a.com/%1 ").arg(i);
  const auto pieces = splitUserMessageLinks(many);
  EXPECT_EQ(pieces.size(), 20000);
  EXPECT_EQ(joined(pieces), many);

  QString lines;
  for (int i = 0; i < 10000; ++i) lines += QStringLiteral("https://a.com/%1\n\n").arg(i);
  EXPECT_EQ(previewLinks(lines).size(), 3);

  const QString closers = "https://a.com/x" + QString(100000, u')');
  EXPECT_EQ(trimUrlEnd(closers), "https://a.com/x");
  const QString openers = "https://a.com/" + QString(50000, u'(') + QString(50000, u')');
  EXPECT_EQ(trimUrlEnd(openers), openers);
  const QString mixed = "https://a.com/" + QString(50000, u'[') + QString(50000, u')') + '.';
  EXPECT_EQ(trimUrlEnd(mixed), "https://a.com/" + QString(50000, u'['));

  const QString huge = QString(100000, u'a') + " https://a.com/" + QString(100000, u'b');
  const auto hugePieces = splitUserMessageLinks(huge);
  ASSERT_EQ(hugePieces.size(), 2);
  EXPECT_TRUE(hugePieces[1].url);
  EXPECT_TRUE(previewLinks(huge).isEmpty());

  QString brackets;
  for (int i = 0; i < 20000; ++i) brackets += "[x](";
  brackets += "https://a.com)";
  EXPECT_EQ(joined(splitUserMessageLinks(brackets)), brackets);
  (void)previewLinks(brackets);
  clearPreviewLinksCache();
}

TEST(LinksHostile, OddCharactersNeverBreakThePieces) {
  const QList<QString> texts = {
      QStringLiteral("javascript:alert('http://x')"),
      QStringLiteral("javascript://a.com/%0Aalert(1)"),
      QString(QChar(0xD800)) + "https://a.com" + QChar(0xDC00) + " https://b.com",
      "https://a.com/" + QString(QChar(0xDFFF)),
      QString::fromUtf16(u"https://a.com/\0x https://b.com", 30),
      QString::fromUtf16(u"\0\0https://\0", 11),
      QStringLiteral("https://a.com/😀 https://😀.com"),
      QStringLiteral("http://%zz/ https://a..b/ http://a:99999/"),
  };
  for (const QString& t : texts) {
    const auto pieces = splitUserMessageLinks(t);
    ASSERT_FALSE(pieces.isEmpty());
    EXPECT_EQ(joined(pieces), t);
    for (const auto& p : pieces)
      if (p.url) {
        EXPECT_EQ(*p.url, p.text);
        EXPECT_FALSE(p.text.isEmpty());
      }
    EXPECT_LE(previewLinks(t).size(), 3);
    EXPECT_LE(previewLinks("\n" + t + "\n").size(), 3);
  }
  const auto js = splitUserMessageLinks(texts[0]);
  EXPECT_EQ(js, (QList<LinkSpanPiece>{P("javascript:alert('"), L("http://x"), P("')")}));
  const auto surrogate = splitUserMessageLinks(texts[2]);
  EXPECT_EQ(surrogate.back(), L("https://b.com"));
  clearPreviewLinksCache();
}

}  // namespace
}  // namespace feed
