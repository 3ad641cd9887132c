#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>

#include "core/js_text.h"
#include "markdown/md_conformance.h"
#include "markdown/md_html.h"
#include "markdown/md_inline.h"
#include "markdown/md_parse.h"
#include "reply/markdown_cache.h"
#include "reply/markdown_fast.h"
#include "reply/reply_slots.h"
#include "reply/table_view.h"
#include "reply/tables.h"
#include "reply/toc.h"
#include "small_stack.h"

namespace {

md::Nodes parse(const md::ExtensionSet& set, const QString& text) {
  md::Document doc({.extensions = &set, .encodeHtml = false});
  return doc.parse(text);
}

QString fastHtml(const QString& text) { return md::renderHtml(parse(rich::fastMarkdownSet(), text)); }
QString gfmHtml(const QString& text) { return md::renderHtml(parse(md::ExtensionSet::gitHubFlavored(), text)); }

// The dialect of reply bodies: the fast set with the reply's own syntaxes.
md::Nodes replyNodes(const QString& text) {
  md::Document doc({.extensions = &rich::fastMarkdownSet(),
                    .blockSyntaxes = rich::newReplyBlockSyntaxes(),
                    .inlineSyntaxes = rich::newReplyInlineSyntaxes(),
                    .encodeHtml = false});
  return doc.parse(text);
}
// Reply tables written as the bare tables they wrap.
QString replyHtml(const QString& text) {
  QString html = md::renderHtml(replyNodes(text));
  html.remove(QStringLiteral("<reply-table>"));
  html.remove(QStringLiteral("</reply-table>"));
  return html;
}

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

// Texts that looked like tables or autolinks to the parser; cmark-gfm's HTML
// for each, which every dialect must give.
TEST(MarkdownFast, ShapesEveryDialectParsesAsCmarkGfm) {
  const FastCase cases[] = {
      {"heading over a delimiter row", "# a|b\n-|-", "<h1>a|b</h1>\n<p>-|-</p>\n"},
      {"quoted heading", "> # a|b\n-|-", "<blockquote>\n<h1>a|b</h1>\n</blockquote>\n<p>-|-</p>\n"},
      {"bullet item", "- a|b\n-|-", "<ul>\n<li>a|b\n-|-</li>\n</ul>\n"},
      {"ordered item", "1. a|b\n-|-", "<ol>\n<li>a|b\n-|-</li>\n</ol>\n"},
      {"html comment", "<!-- -->a|b\n-|-", "<!-- -->a|b\n<p>-|-</p>\n"},
      {"heading interrupting", "p\n# a|b\n-|-", "<p>p</p>\n<h1>a|b</h1>\n<p>-|-</p>\n"},
      {"paragraph line that is no list", "p\n2. a|b\n-|-\n1|2",
       "<p>p</p>\n<table>\n<thead>\n<tr>\n<th>2. a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>\n"},
      {"quoted paragraph, lazy delimiter row", "> a|b\n-|-", "<blockquote>\n<p>a|b\n-|-</p>\n</blockquote>\n"},
      {"table rows on lazy lines", "> a\n| b |\n|---|", "<blockquote>\n<p>a\n| b |\n|---|</p>\n</blockquote>\n"},
      {"lazy line in a nested quote", "> > a\n    # b",
       "<blockquote>\n<blockquote>\n<p>a\n# b</p>\n</blockquote>\n</blockquote>\n"},
      {"unclosed fence keeps the list tight", "- ```\n\n- a",
       "<ul>\n<li>\n<pre><code>\n</code></pre>\n</li>\n<li>a</li>\n</ul>\n"},
      {"a lone tag ends a table", "|a|\n|-|\n<br>", "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n<br>\n"},
      {"a tag with text is a row", "|a|\n|-|\n<span>x",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td><span>x</td>\n</tr>\n</tbody>\n"
       "</table>\n"},
      {"address in a link's text", "[ www.a.co](u)", "<p><a href=\"u\"> www.a.co</a></p>\n"},
      {"address in a picture's text", "![ www.a.co](u)", "<p><img src=\"u\" alt=\" www.a.co\" /></p>\n"},
      {"e-mail as a link's text", "[support@example.com](mailto:support@example.com)",
       "<p><a href=\"mailto:support@example.com\">support@example.com</a></p>\n"},
      {"e-mail in emphasis in a link", "[*a@b.co*](u) a@b.co",
       "<p><a href=\"u\"><em>a@b.co</em></a> <a href=\"mailto:a@b.co\">a@b.co</a></p>\n"},
      {"protocol as a link's text", "[mailto:a@b.co](u)", "<p><a href=\"u\">mailto:a@b.co</a></p>\n"},
      {"e-mail in brackets that are no link", "[mail a@b.co] x",
       "<p>[mail <a href=\"mailto:a@b.co\">a@b.co</a>] x</p>\n"},
      {"address in brackets that are no link", "[see www.a.co] x", "<p>[see www.a.co] x</p>\n"},
  };
  for (const FastCase& c : cases) {
    const QString md = QString::fromUtf8(c.markdown);
    const QString html = QString::fromUtf8(c.html);
    EXPECT_EQ(gfmHtml(md), html) << c.name;
    EXPECT_EQ(fastHtml(md), html) << c.name;
    EXPECT_EQ(replyHtml(md), html) << c.name;
  }
  // The table export reads what the feed shows: no table in the quote.
  const QString quoted = QStringLiteral("> a\n| b |\n|---|");
  EXPECT_TRUE(rich::tablesOf(quoted)->empty());
  const QString table = QStringLiteral("> a\n\n| b |\n|---|");
  ASSERT_EQ(rich::tablesOf(table)->size(), 1u);
  EXPECT_EQ(rich::tablesOf(table)->front().rows, (std::vector<QStringList>{{QStringLiteral("b")}}));
}

// Strong emphasis nested as deep as a text the table export parses can go,
// each walk over the tree on a thread with a 1 MiB stack.
TEST(MarkdownFast, DeepEmphasisOnASmallStack) {
  const int levels = int(rich::kTablesLongestParsed / 4) - 8;
  const QString text = QString(2 * levels, u'*') + u'b' + QString(2 * levels, u'*') + QStringLiteral("|-");
  ASSERT_LE(text.size(), rich::kTablesLongestParsed);
  int depth = 0;
  QString plain, html, cell, tablesError;
  std::size_t tocSize = 1;
  bool math = true;
  vtest::onSmallStack([&] {
    md::Nodes nodes = replyNodes(text);
    // Down the first element child at each level.
    for (const md::Node* n = nodes.empty() ? nullptr : nodes.front().get(); n;) {
      const md::Node* next = nullptr;
      if (n->children)
        for (const auto& c : *n->children)
          if (c->isElement()) {
            next = c.get();
            break;
          }
      if (next) ++depth;
      n = next;
    }
    md::Nodes copies;
    for (const auto& n : nodes) copies.push_back(rich::MarkdownParses::copyNode(n));
    rich::MarkdownParses::alignNumericColumns(copies);
    rich::_markCodesInsideLinks(copies);
    plain = copies.front()->textContent();
    html = md::renderHtml(copies);
    cell = rich::cellText(*copies.front());
    math = rich::ReplyTableBuilder::_hasMath(*copies.front());
    tocSize = rich::tocEntries(text).size();
    if (!rich::tablesOf(text)->empty()) tablesError = QStringLiteral("a table where there is none");
  });
  EXPECT_GE(depth, levels);
  EXPECT_EQ(plain, QStringLiteral("b|-"));
  EXPECT_TRUE(html.startsWith(QStringLiteral("<p><strong><strong>")));
  EXPECT_EQ(cell, QStringLiteral("b|-"));
  EXPECT_FALSE(math);
  EXPECT_EQ(tocSize, 0u);
  EXPECT_TRUE(tablesError.isEmpty()) << tablesError.toStdString();
}

// The fast dialect's own figure: the same failures as the standard set, and
// the extended autolinks' rightful differences counted as failures.
TEST(MarkdownFast, ConformanceFigure) {
  using md::conformance::Outcome;
  const auto cases = md::conformance::loadCases(QStringLiteral(VELMORA_MD_CASES));
  ASSERT_GT(cases.size(), 600u);
  const auto fast = md::conformance::runAll(cases, rich::fastMarkdownSet());
  const auto gfm = md::conformance::runAll(cases, md::ExtensionSet::gitHubFlavored());
  const auto numbers = [](const std::vector<Outcome>& list) {
    std::vector<std::pair<QString, int>> out;
    for (const Outcome& o : list) out.emplace_back(o.example.suite, o.example.number);
    return out;
  };
  EXPECT_EQ(numbers(fast.failures), numbers(gfm.failures));
  EXPECT_EQ(fast.all.passed, gfm.all.passed);
  for (const Outcome& o : fast.rightful) EXPECT_FALSE(o.passed) << o.example.number;
  const auto autolinks = fast.sections.find(QStringLiteral("commonmark: Autolinks"));
  ASSERT_NE(autolinks, fast.sections.end());
  EXPECT_EQ(autolinks->second.passed, 16);
  EXPECT_EQ(autolinks->second.total, 19);
}

// The e-mail test against the pattern it stands for, on addresses that
// backtrack (labels without a letter or digit, empty labels, trailing "-" or
// "_") and on random strings of the characters that matter.
TEST(MarkdownFast, EmailTestAsThePattern) {
  static const QRegularExpression pattern(
      QStringLiteral("[-_.+a-zA-Z0-9]+@(?:[-_a-zA-Z0-9]+\\.)+[-_a-zA-Z0-9]*[a-zA-Z0-9]"));
  const auto byPattern = [](const QString& text, int start) {
    const QRegularExpressionMatch m =
        pattern.match(withoutLoneSurrogates(text), start, QRegularExpression::NormalMatch,
                      QRegularExpression::AnchorAtOffsetMatchOption);
    if (!m.hasMatch()) return false;
    const qsizetype end = m.capturedEnd();
    return end >= text.size() || (text[end] != u'_' && text[end] != u'-');
  };
  const struct {
    const char* text;
    int start;
    bool address;
  } cases[] = {
      {"a@b.co", 0, true},        {"a@b.co", 1, false},      {"x a@b.co", 2, true},   {"a@b", 0, false},
      {"a@b.", 0, false},         {"a@.b", 0, false},        {"a@b..c", 0, false},    {"a@b.c.", 0, true},
      {"a@b.-_", 0, false},       {"a@b.c.-_", 0, true},     {"a@b.c.-x", 0, true},   {"a@b.c-", 0, false},
      {"a@b.c_", 0, false},       {"a@b.c-d- x", 0, false},  {"a@b.c.d_.e", 0, true}, {"a@b.c._", 0, true},
      {"a@b.c..d", 0, true},      {"a@-.b", 0, true},        {"a@_.-", 0, false},     {"@b.c", 0, false},
      {".+_-@b.c", 0, true},      {"a@b.c@d.e", 0, true},    {"a.b@c.d.e9", 0, true}, {"a@b.c\xc3\xa9", 0, true},
      {"a@b.1-", 0, false},       {"ab@c.d", 1, true},       {"a@b.c", 5, false},     {"a@b.c", -1, false},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    if (c.start >= 0) {
      EXPECT_EQ(byPattern(text, c.start), c.address) << c.text << " at " << c.start;
    }
    EXPECT_EQ(rich::emailAddressAt(text, c.start), c.address) << c.text << " at " << c.start;
  }
  const QChar alphabet[] = {u'a', u'Z', u'7', u'-', u'_', u'.', u'.', u'+', u'@', u'@', u' ', u'~', QChar(0xe9),
                            QChar(0xD800)};
  QRandomGenerator rng(20261231);
  for (int k = 0; k < 20000; ++k) {
    QString text;
    const int size = 1 + int(rng.bounded(12));
    for (int i = 0; i < size; ++i) text += alphabet[rng.bounded(int(std::size(alphabet)))];
    for (int start = 0; start < text.size(); ++start)
      ASSERT_EQ(rich::emailAddressAt(text, start), byPattern(text, start)) << text.toStdString() << " at " << start;
  }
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

// Every node with its kind, tag, attributes, footnote label and text.
QString dump(const md::Nodes& nodes) {
  QString out;
  for (const md::NodePtr& n : nodes) {
    out += QStringLiteral("(%1 %2").arg(int(n->kind)).arg(n->tag);
    for (const auto& [k, v] : n->attributes) out += QStringLiteral(" %1=%2").arg(k, v);
    if (!n->footnoteLabel.isEmpty()) out += QStringLiteral(" #") + n->footnoteLabel;
    if (!n->text.isEmpty()) out += QStringLiteral(" «") + n->text + u'»';
    if (n->children) out += dump(*n->children);
    out += u')';
  }
  return out;
}

// Random replies in each dialect: the parser stepping from one syntax's next
// start to the next gives the nodes of every syntax tried at every position,
// and a text the nodes of its lines.
TEST(MarkdownFast, StepsOverTextAsEveryPositionTried) {
  const QString pieces[] = {
      "word", "Слово", "abc123", " ", "  ", "   ", "\t", "\n", "  \n", "\n\n", "\r", "\r\n", "*", "**", "_", "~", "~~", "`", "``",
      "[", "]", "(", ")", "<", ">", "!", "&amp;", "&", ";", "@", ".", "-", "+", "_x", "x_", "www.", "http://",
      "HTTPS://", "ftp://", "a.com", "x@y.ru", "a.b@c", "mailto:", "xmpp:", "MAILTO:", "/", "?", "\"", "'", "é",
      "ё@я.рф", "foo_bar", "a+b@c.d", "(www.x.org/a_(b))", "www.a_b.c", "-@a.b", "1", "$", "$$", "$x$", "$x+1$",
      "$5", "\\(", "\\)", "\\[", "\\]", "\\", "\\$", "\\(a^2\\)", "$$\n\\sum_i x\n$$\n", "\\[x\\]\n",
      " [1](https://a.ru/x)", "[2](http://b.org)", "[12](https://c.io/a b)", "[Acme](velmora-entity:company:12)",
      "[стр. 3](att:f1?name=a.pdf#page=3)", "[x](./a.md)", "[x](/work/a.txt#page=2)", "<br>", "<BR/>", "<br />",
      "<b>", "</b>", "<!-- c -->", "[^1]", "[^1]: note\n", "[r]: /u\n", "[r]", "![a](b.png)", "[t](u \"v\")",
      "| a | b |\n|---|---|\n| $x$ | [1](https://d.e) |\n", "- [ ] ", "1. ", "> ", "# ", "```\ncode $x$\n```\n",
      QString(QChar(0xD800)), QString(QChar(0xDC00)), QStringLiteral("\U0001F600"),
  };
  const auto parseWith = [](const QString& text, bool reply, const md::ExtensionSet& set, bool everywhere,
                            bool lines = false) {
    md::Document::Options options;
    options.extensions = &set;
    options.encodeHtml = false;
    options.tryEveryPosition = everywhere;
    if (reply) {
      options.blockSyntaxes = rich::newReplyBlockSyntaxes();
      options.inlineSyntaxes = rich::newReplyInlineSyntaxes();
    }
    md::Document doc(std::move(options));
    return dump(lines ? doc.parseLines(md::Document::splitLines(text)) : doc.parse(text));
  };
  QRandomGenerator rng(20261230);
  for (int doc = 0; doc < 1200; ++doc) {
    QString text;
    const int count = 5 + int(rng.bounded(70));
    for (int k = 0; k < count; ++k) text += pieces[rng.bounded(int(std::size(pieces)))];
    for (const auto* set : {&rich::fastMarkdownSet(), &md::ExtensionSet::gitHubFlavored()}) {
      for (bool reply : {true, false}) {
        const QString stepped = parseWith(text, reply, *set, false);
        ASSERT_EQ(stepped, parseWith(text, reply, *set, true))
            << (reply ? "reply " : "") << set->inlineSyntaxes.front()->name().toStdString() << ": "
            << text.toStdString();
      }
    }
    ASSERT_EQ(parseWith(text, true, rich::fastMarkdownSet(), false, true),
              parseWith(text, true, rich::fastMarkdownSet(), false))
        << "lines: " << text.toStdString();
  }
}

}  // namespace
