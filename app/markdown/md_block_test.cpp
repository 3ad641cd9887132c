#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "markdown/md_block.h"
#include "markdown/md_html.h"
#include "markdown/md_inline.h"
#include "markdown/md_parse.h"

namespace {

QString gfm(const QString& text, std::vector<std::shared_ptr<md::BlockSyntax>> blocks = {}) {
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(), .blockSyntaxes = std::move(blocks),
                    .encodeHtml = false});
  return md::renderHtml(doc.parse(text));
}

struct BlockCase {
  const char* name;
  const char* markdown;
  const char* html;
};

TEST(MdBlock, Structure) {
  const BlockCase cases[] = {
      {"atx and setext", "# one #\ntwo\n===\nthree\n---", "<h1>one</h1>\n<h1>two</h1>\n<h2>three</h2>\n"},
      {"break not list", "* * *\n- a", "<hr />\n<ul>\n<li>a</li>\n</ul>\n"},
      {"tight nested", "- a\n  - b\n- c",
       "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n<li>c</li>\n</ul>\n"},
      {"loose", "1. a\n\n2. b", "<ol>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ol>\n"},
      {"start number", "7) a\n8) b", "<ol start=\"7\">\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"only 1 interrupts", "text\n2. no\n1. yes", "<p>text\n2. no</p>\n<ol>\n<li>yes</li>\n</ol>\n"},
      {"lazy quote", "> a\nb\n> c", "<blockquote>\n<p>a\nb\nc</p>\n</blockquote>\n"},
      {"lazy item", "- a\nb", "<ul>\n<li>a\nb</li>\n</ul>\n"},
      {"quote ends at fence", "> a\n```\ncode\n```",
       "<blockquote>\n<p>a</p>\n</blockquote>\n<pre><code>code\n</code></pre>\n"},
      {"fence info", "~~~ py  x\nx = 1\n~~~", "<pre><code class=\"language-py\">x = 1\n</code></pre>\n"},
      {"unclosed fence in item", "- ```\n  a\nb", "<ul>\n<li>\n<pre><code>a\n</code></pre>\n</li>\n</ul>\n<p>b</p>\n"},
      {"indented code", "    a\n\n    b\nc", "<pre><code>a\n\nb\n</code></pre>\n<p>c</p>\n"},
      {"html kinds", "<!-- a\n\nb -->\n<div>\nx\n\ny",
       "<!-- a\n\nb -->\n<div>\nx\n<p>y</p>\n"},
      {"type 7 does not interrupt", "a\n<span>\nb", "<p>a\n<span>\nb</p>\n"},
      {"table", "| a | b | c |\n|:-|:-:|-:|\n| 1 | \\| |\n",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n<th "
       "align=\"right\">c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td "
       "align=\"center\">|</td>\n<td align=\"right\"></td>\n</tr>\n</tbody>\n</table>\n"},
      {"table interrupts and ends", "p\na | b\n--|--\n1 | 2\n> q",
       "<p>p</p>\n<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</"
       "td>\n</tr>\n</tbody>\n</table>\n<blockquote>\n<p>q</p>\n</blockquote>\n"},
      {"delimiter width mismatch", "a | b\n--|--|--", "<p>a | b\n--|--|--</p>\n"},
      {"tasks", "- [ ] a\n- [x] b\n1. [X] c",
       "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> a</li>\n<li><input type=\"checkbox\" checked=\"\" "
       "disabled=\"\" /> b</li>\n</ul>\n<ol>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> "
       "c</li>\n</ol>\n"},
      {"not a task", "- [ ]x", "<ul>\n<li>[ ]x</li>\n</ul>\n"},
      {"crlf and cr", "a\r\nb\rc\r\n\r\nd", "<p>a\nb\nc</p>\n<p>d</p>\n"},
  };
  for (const BlockCase& c : cases) EXPECT_EQ(gfm(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.html)) << c.name;
  // NUL becomes U+FFFD (the literal above stops at the NUL).
  EXPECT_EQ(gfm(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), QStringLiteral("<p>a\uFFFDb</p>\n"));
}

TEST(MdBlock, NodesOfTightItemsAndFootnotes) {
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored()});
  const md::Nodes nodes = doc.parse(QStringLiteral("- [x] done\n\nsee[^n]\n\n[^n]: the note\n"));
  ASSERT_EQ(nodes.size(), 3u);
  const md::Node& li = *nodes[0]->children->at(0);
  EXPECT_EQ(li.attribute("class"), QStringLiteral("task-list-item"));
  ASSERT_GE(li.children->size(), 2u);
  EXPECT_EQ(li.children->at(0)->tag, QStringLiteral("input"));
  EXPECT_EQ(li.children->at(0)->attribute("checked"), QString());
  // Tight: the item holds the paragraph's inline nodes, no "p".
  EXPECT_TRUE(li.children->at(1)->isText());
  const md::Node& section = *nodes[2];
  EXPECT_EQ(section.tag, QStringLiteral("section"));
  EXPECT_EQ(section.attribute("class"), QStringLiteral("footnotes"));
  const md::Node& note = *section.children->at(0)->children->at(0);
  EXPECT_EQ(note.footnoteLabel, md::normalizeLabel(QStringLiteral("n")));
  EXPECT_EQ(note.attribute("id"), QStringLiteral("fn-") + note.footnoteLabel);
  EXPECT_EQ(note.textContent(), QStringLiteral("the note"));
}

// A display formula in the host's manner: "$$" to "$$" over lines read ahead.
class Formula : public md::BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("formula"); }
  bool canParse(const md::BlockParser& p) const override { return scan(p) > 0; }
  md::NodePtr parse(md::BlockParser& p) override {
    const int n = scan(p);
    if (n == 0) return nullptr;
    QString body;
    for (int i = 1; i + 1 < n; ++i) body += *p.lineAt(i) + QLatin1Char('\n');
    p.advance(n);
    return md::Node::element(QStringLiteral("math-block"), md::Nodes{md::Node::makeText(body.trimmed())});
  }
  mutable std::vector<QString> seen;

 private:
  int scan(const md::BlockParser& p) const {
    if (p.current().trimmed() != QStringLiteral("$$")) return 0;
    for (int i = 1; i < 120; ++i) {
      const auto line = p.lineAt(i);
      if (!line || line->trimmed().isEmpty()) return 0;
      seen.push_back(QString(line->constData(), line->size()));  // the line shares the parse's text
      if (line->trimmed() == QStringLiteral("$$")) return i + 1;
    }
    return 0;
  }
};

// Takes every line beginning "```" before the built-in fences can.
class Grab : public md::BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("grab"); }
  bool canParse(const md::BlockParser& p) const override { return p.current().startsWith(QStringLiteral("```")); }
  md::NodePtr parse(md::BlockParser& p) override {
    auto n = md::Node::element(QStringLiteral("p"), md::Nodes{md::Node::makeUnparsed(QStringLiteral("grabbed"))});
    p.advance();
    return n;
  }
};

TEST(MdBlock, HostSyntaxReadsAheadAndComesFirst) {
  auto formula = std::make_shared<Formula>();
  EXPECT_EQ(gfm(QStringLiteral("text\n$$\nx^2\n$$\nafter"), {formula}),
            QStringLiteral("<p>text</p>\n<math-block>x^2</math-block><p>after</p>\n"));
  // Inside a quote it sees the lines without their markers; the quote's end
  // is the end of its lines.
  formula->seen.clear();
  EXPECT_EQ(gfm(QStringLiteral("> $$\n> a\n> $$"), {formula}),
            QStringLiteral("<blockquote>\n<math-block>a</math-block></blockquote>\n"));
  ASSERT_GE(formula->seen.size(), 2u);
  EXPECT_EQ(formula->seen[0], QStringLiteral("a"));
  EXPECT_EQ(formula->seen[1], QStringLiteral("$$"));
  EXPECT_EQ(gfm(QStringLiteral("- $$\n  a\n$$"), {formula}),
            QStringLiteral("<ul>\n<li>$$\na\n$$</li>\n</ul>\n"));
  // Unclosed: nothing taken, the lines stay a paragraph.
  EXPECT_EQ(gfm(QStringLiteral("$$\na\n\n$$"), {formula}), QStringLiteral("<p>$$\na</p>\n<p>$$</p>\n"));
  // Host first: before the extension set's fences.
  EXPECT_EQ(gfm(QStringLiteral("```\ncode\n```"), {std::make_shared<Grab>()}),
            QStringLiteral("<p>grabbed</p>\n<p>code</p>\n<p>grabbed</p>\n"));
}

// The table syntax wrapped by a host that renames what it makes.
class RenamedTable : public md::BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("renamed-table"); }
  bool canParse(const md::BlockParser& p) const override { return _table.canParse(p); }
  md::NodePtr parse(md::BlockParser& p) override {
    auto t = _table.parse(p);
    if (t) t->tag = QStringLiteral("reply-table");
    return t;
  }

 private:
  md::TableSyntax _table;
};

TEST(MdBlock, HostWrapsTheTableSyntax) {
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(),
                    .blockSyntaxes = {std::make_shared<RenamedTable>()}});
  const md::Nodes nodes = doc.parse(QStringLiteral("a|b\n-|-\n1|2\n\nz"));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->tag, QStringLiteral("reply-table"));
  EXPECT_EQ(nodes[0]->textContent(), QStringLiteral("ab12"));
}

// Work of a parse at two sizes of one shape.
std::uint64_t workOf(const QString& text) {
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored()});
  const std::uint64_t before = md::blockWork();
  doc.parse(text);
  return md::blockWork() - before;
}

QString repeated(const QString& unit, int chars) {
  QString out;
  while (out.size() < chars) out += unit;
  return out.left(chars);
}

TEST(MdBlock, HostileShapesStayLinear) {
  struct Shape {
    const char* name;
    std::function<QString(int)> make;
  };
  const Shape shapes[] = {
      {"deep quotes", [](int n) { return repeated(QStringLiteral(">"), n) + QStringLiteral(" a"); }},
      {"deep quote lines", [](int n) { return repeated(QStringLiteral("> > > > > > > > > > > > x\n"), n); }},
      {"deep list", [](int n) { return repeated(QStringLiteral("- "), n) + QStringLiteral("a"); }},
      {"stair list", [](int n) {
         QString s;
         for (int i = 0; s.size() < n; ++i) s += QString((i % 200) * 2, QLatin1Char(' ')) + QStringLiteral("- a\n");
         return s;
       }},
      {"quote and list", [](int n) { return repeated(QStringLiteral("> - "), n) + QStringLiteral("a"); }},
      {"wide table", [](int n) {
         const QString head = repeated(QStringLiteral("|a"), 2000) + QStringLiteral("|\n") +
                              repeated(QStringLiteral("|-"), 2000) + QStringLiteral("|\n");
         return head + repeated(QStringLiteral("|x\n"), n - head.size());
       }},
      {"references", [](int n) { return repeated(QStringLiteral("[a]: /u\n"), n); }},
      {"footnotes", [](int n) { return repeated(QStringLiteral("[^a]: x\n"), n); }},
      {"unclosed fences", [](int n) { return repeated(QStringLiteral("- ```\n"), n); }},
      {"unclosed html", [](int n) { return repeated(QStringLiteral("> <!--\n"), n); }},
      {"lazy lines", [](int n) { return repeated(QStringLiteral("> a\nb\n"), n); }},
      {"blank items", [](int n) { return repeated(QStringLiteral("-\n\n"), n); }},
      {"one long line", [](int n) { return repeated(QStringLiteral("- * _ # > | "), n); }},
      {"setext", [](int n) { return repeated(QStringLiteral("a\n=\n"), n); }},
  };
  for (const Shape& s : shapes) {
    const std::uint64_t small = workOf(s.make(100000));
    const std::uint64_t large = workOf(s.make(200000));
    EXPECT_LE(large, small * 5 / 2) << s.name << ": " << small << " then " << large;
  }
}

// Fails after the parse has made nodes.
class Broken : public md::BlockSyntax {
 public:
  QString name() const override { return QStringLiteral("broken"); }
  bool canParse(const md::BlockParser& p) const override { return p.current() == QStringLiteral("!"); }
  md::NodePtr parse(md::BlockParser&) override { throw std::runtime_error("broken"); }
};

// Nodes made in a parse's arena outlive the parse, die on any thread (also
// while the arena's thread still makes nodes in it), and nest in an outer
// scope; a parse that throws leaves nothing behind.
TEST(MdBlock, ParsedNodesOutliveTheParse) {
  const QString text =
      QStringLiteral("# t\n\n- a *b* `c`\n- [d](e)\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n").repeated(100);
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(), .encodeHtml = false});
  const QString html = md::renderHtml(doc.parse(text));
  std::vector<md::Nodes> parses;
  md::NodePtr heading, copied;
  {
    md::NodeArenaScope outer;
    for (int i = 0; i < 4; ++i) parses.push_back(doc.parse(text));
    std::vector<md::Nodes> made(8);
    for (md::Nodes& batch : made)
      for (int i = 0; i < 300; ++i) batch.push_back(md::Node::makeText(QString::number(i)));
    std::thread freer([&made] {
      for (md::Nodes& batch : made) batch.clear();
    });
    md::Nodes more;
    for (int i = 0; i < 3000; ++i) more.push_back(md::Node::element(QStringLiteral("p"), md::Nodes{}));
    freer.join();
    heading = parses[1].front();
    copied = parses[2].front()->copy();
  }
  std::vector<std::thread> freers;
  for (md::Nodes& nodes : parses) freers.emplace_back([nodes = std::move(nodes)]() mutable { nodes.clear(); });
  for (int i = 0; i < 2; ++i) EXPECT_EQ(md::renderHtml(doc.parse(text)), html);
  for (std::thread& t : freers) t.join();
  EXPECT_EQ(md::renderHtml({heading}), QStringLiteral("<h1>t</h1>\n"));
  EXPECT_EQ(md::renderHtml({copied}), QStringLiteral("<h1>t</h1>\n"));

  md::Document broken({.extensions = &md::ExtensionSet::gitHubFlavored(),
                       .blockSyntaxes = {std::make_shared<Broken>()},
                       .encodeHtml = false});
  EXPECT_THROW(broken.parse(text + QStringLiteral("!\n")), std::runtime_error);
  EXPECT_EQ(md::renderHtml(broken.parse(text)), html);
}

// Lines four columns in below a quote or a list item: text of the open
// paragraph, as CommonMark (and cmark-gfm) read them, not a marker or code.
TEST(MdBlock, IndentedLinesBelowAQuoteOrItemStayLazyText) {
  const struct {
    const char* markdown;
    const char* html;
  } cases[] = {
      {"> a\n    > b\n", "<blockquote>\n<p>a\n&gt; b</p>\n</blockquote>\n"},
      {"   * a\n    ```\n", "<ul>\n<li>a\n```</li>\n</ul>\n"},
      {"   * a\n    # b\n", "<ul>\n<li>a\n# b</li>\n</ul>\n"},
      {"   * a\n    > b\n", "<ul>\n<li>a\n&gt; b</li>\n</ul>\n"},
      {"   * a\n    ~~~\n", "<ul>\n<li>a\n~~~</li>\n</ul>\n"},
      // Still a marker and still a fence where they belong.
      {"> a\n   > b\n", "<blockquote>\n<p>a\nb</p>\n</blockquote>\n"},
      {"- a\n  ```\n  b\n  ```\n", "<ul>\n<li>a\n<pre><code>b\n</code></pre>\n</li>\n</ul>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(gfm(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.html)) << c.markdown;
}

TEST(MdBlock, HostileInputsParse) {
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored()});
  // 10,000 levels: capped, the deeper markers stay text.
  md::Nodes nodes = doc.parse(repeated(QStringLiteral(">"), 10000) + QStringLiteral(" deep"));
  int depth = 0;
  const md::Node* n = nodes.front().get();
  while (n->isElement() && n->tag == QStringLiteral("blockquote")) {
    ++depth;
    n = n->children->front().get();
  }
  EXPECT_EQ(depth, md::kMaxBlockNesting);
  EXPECT_TRUE(n->textContent().endsWith(QStringLiteral("> deep")));
  nodes = doc.parse(repeated(QStringLiteral("- "), 20000) + QStringLiteral("x"));
  EXPECT_FALSE(nodes.empty());
  // Lone surrogates and NUL in every kind of block.
  const QString odd = QStringLiteral("a") + QChar(0xD800) + QChar(0) + QChar(0xDC00);
  for (const char* prefix : {"", "# ", "> ", "- ", "    ", "| ", "[^x]: "}) {
    const QString text = prefix + odd + QStringLiteral("\n") + prefix + QStringLiteral("|-\n") + odd;
    EXPECT_NO_THROW(doc.parse(text)) << prefix;
  }
  // A megabyte of mixed text.
  EXPECT_NO_THROW(doc.parse(repeated(QStringLiteral("# h\n> q\n- [ ] t\n| a | b |\n|---|---|\n| 1 | 2 |\n```\nc\n"),
                                     1 << 20)));
}

}  // namespace
