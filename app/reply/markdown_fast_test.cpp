#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "markdown/md_html.h"
#include "markdown/md_inline.h"
#include "markdown/md_parse.h"
#include "reply/markdown_fast.h"

namespace {

md::Nodes parse(const md::ExtensionSet& set, const QString& text) {
  md::Document doc({.extensions = &set, .encodeHtml = false});
  return doc.parse(text);
}

QString fastHtml(const QString& text) { return md::renderHtml(parse(rich::fastMarkdownSet(), text)); }
QString gfmHtml(const QString& text) { return md::renderHtml(parse(md::ExtensionSet::gitHubFlavored(), text)); }

TEST(MarkdownFast, SetsKeepTheStandardSyntaxesInOrder) {
  const auto& gfm = md::ExtensionSet::gitHubFlavored();
  const auto& fast = rich::fastMarkdownSet();
  EXPECT_EQ(fast.blockSyntaxes, gfm.blockSyntaxes);
  QStringList names;
  for (const auto& s : fast.inlineSyntaxes) names << s->name();
  EXPECT_EQ(names, (QStringList{"word-run", "inline-html", "strikethrough", "quick-autolink"}));
  names.clear();
  for (const auto& s : rich::fastCommonMarkSet().inlineSyntaxes) names << s->name();
  EXPECT_EQ(names, (QStringList{"word-run", "inline-html"}));
  EXPECT_EQ(rich::fastCommonMarkSet().blockSyntaxes, md::ExtensionSet::commonMark().blockSyntaxes);
  EXPECT_EQ(&rich::fastMarkdownSet(), &fast);
}

struct FastCase {
  const char* name;
  const char* markdown;
  const char* html;
};

TEST(MarkdownFast, Autolinks) {
  const FastCase cases[] = {
      {"www after a space", "see www.a.com now", R"(<p>see <a href="http://www.a.com">www.a.com</a> now</p>)"},
      {"www after a parenthesis", "(www.a.com)", R"(<p>(<a href="http://www.a.com">www.a.com</a>)</p>)"},
      {"www at a line start", "x\nwww.a.com", "<p>x\n<a href=\"http://www.a.com\">www.a.com</a></p>"},
      {"www after a letter", "xwww.a.com", "<p>xwww.a.com</p>"},
      {"www after a quotation mark", "\"www.a.com\"", "<p>&quot;www.a.com&quot;</p>"},
      {"capital scheme", "go HTTPS://A.com/x", R"(<p>go <a href="HTTPS://A.com/x">HTTPS://A.com/x</a></p>)"},
      {"e-mail after a space", "mail a.b@c.org.", R"(<p>mail <a href="mailto:a.b@c.org">a.b@c.org</a>.</p>)"},
      {"e-mail before a hyphen", "mail a@b.c-d- x", "<p>mail a@b.c-d- x</p>"},
      {"e-mail before an underscore", "mail a@b.c_", "<p>mail a@b.c_</p>"},
      {"no dot after the at sign", "name@host and *more*", "<p>name@host and <em>more</em></p>"},
      {"e-mail inside a word run", "abc1x@y.io", R"(<p><a href="mailto:abc1x@y.io">abc1x@y.io</a></p>)"},
      {"protocol", "write mailto:a@b.co", R"(<p>write <a href="mailto:a@b.co">mailto:a@b.co</a></p>)"},
  };
  for (const FastCase& c : cases) {
    const QString md = QString::fromUtf8(c.markdown);
    EXPECT_EQ(md::normalizeHtml(fastHtml(md)), md::normalizeHtml(QString::fromUtf8(c.html))) << c.name;
    EXPECT_EQ(fastHtml(md), gfmHtml(md)) << c.name;
  }
}

TEST(MarkdownFast, SpacesAndWords) {
  // Two spaces before a line break stay a hard break; inner runs of spaces are plain text.
  EXPECT_EQ(fastHtml(QStringLiteral("a  \nb   c")), QStringLiteral("<p>a<br />\nb   c</p>\n"));
  const md::Nodes word = parse(rich::fastMarkdownSet(), QStringLiteral("Word"));
  ASSERT_EQ(word.size(), 1u);
  ASSERT_TRUE(word[0]->children && word[0]->children->size() == 1);
  EXPECT_TRUE((*word[0]->children)[0]->isText());
  EXPECT_EQ((*word[0]->children)[0]->text, QStringLiteral("Word"));
}

TEST(MarkdownFast, MemoBelongsToOneText) {
  // The same "@" position in two texts: one an address, one not.
  const QString a = QStringLiteral("xy ab@cd.ef");
  const QString b = QStringLiteral("xy ab@cd ef");
  for (int round = 0; round < 2; ++round) {
    EXPECT_NE(fastHtml(a).indexOf(QStringLiteral("mailto:")), -1);
    EXPECT_EQ(fastHtml(b).indexOf(QStringLiteral("mailto:")), -1);
  }
  // A buffer changed in place after a parse is another text.
  QString c = QStringLiteral("xy ab@cd ef");
  EXPECT_EQ(fastHtml(c).indexOf(QStringLiteral("mailto:")), -1);
  c[8] = u'.';
  EXPECT_NE(fastHtml(c).indexOf(QStringLiteral("mailto:")), -1);
}

// Replies with words, addresses, e-mail, emphasis, code, tables and Russian
// text, cut from random pieces: the fast set must give the nodes of the plain one.
TEST(MarkdownFast, SameNodesAsTheStandardSet) {
  const char* pieces[] = {
      "word", "Слово", " ", "  ", "   ", "\n", "  \n", "\n\n", "*", "**", "_", "~", "~~", "`", "[", "]", "(", ")",
      "<", ">", "&amp;", "&", "@", ".", "-", "_x", "www.", "http://", "HTTPS://", "ftp://", "a.com", "x@y.ru",
      "a.b@c", "mailto:", "xmpp:", "/", "?", "!", "\"", "'", "1", "abc123", "| a | b |\n|---|---|\n| 1 | 2 |\n",
      "- [ ] ", "1. ", "> ", "# ", "```\ncode\n```\n", "<b>", "</b>", "[^1]", "[^1]: note\n", "[r]: /u\n", "\\",
      "\t", "é", "ё@я.рф", "foo_bar", "a+b@c.d", "(www.x.org/a_(b))", "www.a_b.c", "x.", "-@a.b",
  };
  QRandomGenerator rng(20240611);
  for (int doc = 0; doc < 1500; ++doc) {
    QString text;
    const int count = 5 + int(rng.bounded(60));
    for (int k = 0; k < count; ++k) text += QString::fromUtf8(pieces[rng.bounded(int(std::size(pieces)))]);
    ASSERT_EQ(fastHtml(text), gfmHtml(text)) << text.toStdString();
  }
}

}  // namespace
