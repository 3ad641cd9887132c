#include <gtest/gtest.h>

#include <functional>

#include "markdown/md_html.h"
#include "markdown/md_inline.h"
#include "markdown/md_parse.h"

namespace {

std::vector<md::InlineSyntax*> gfmSyntaxes() {
  static md::InlineHtmlSyntax html;
  static md::StrikethroughSyntax strike;
  static md::AutolinkExtensionSyntax autolink;
  return {&html, &strike, &autolink};
}

QString inlineHtml(const QString& text, const md::LinkReferences& refs = {},
                   std::vector<md::InlineSyntax*> syntaxes = gfmSyntaxes()) {
  md::InlineEnv env;
  env.references = &refs;
  env.syntaxes = &syntaxes;
  return md::renderHtml(md::parseInlines(text, env));
}

struct InlineCase {
  const char* name;
  const char* text;
  const char* html;
};

TEST(MdInline, Cases) {
  md::LinkReferences refs;
  refs.insert_or_assign(md::normalizeLabel(QStringLiteral("Foo Bar")), md::LinkReference{QStringLiteral("/u rl"), QStringLiteral("T")});
  refs.insert_or_assign(md::normalizeLabel(QStringLiteral("ẞ")), md::LinkReference{QStringLiteral("/ss"), {}});
  const InlineCase cases[] = {
      {"escapes", R"~(\*a\* \_ \q \\)~", R"~(*a* _ \q \)~"},
      {"named and numeric references", "&copy; &ngE; &#35; &#X22; &#0; &#1234567; &nosuch; &amp",
       "© ≧̸ # &quot; \uFFFD \uFFFD &amp;nosuch; &amp;amp"},
      {"code span trims one space", "`` a`b `` ` ` `x\ny`", "<code>a`b</code> <code> </code> <code>x y</code>"},
      {"unclosed backticks stay text", "```a``", "```a``"},
      {"code beats emphasis", "*a `*` b*", "<em>a <code>*</code> b</em>"},
      {"emphasis nesting", "***a** b*", "<em><strong>a</strong> b</em>"},
      {"rule of three", "*foo**bar**baz*", "<em>foo<strong>bar</strong>baz</em>"},
      {"rule of three keeps runs", "*foo**bar*", "<em>foo**bar</em>"},
      {"underscore inside a word", "snake_case_name _a_", "snake_case_name <em>a</em>"},
      {"punctuation flanking", "a*\"b\"*c *(*a*)*", "a*&quot;b&quot;*c <em>(<em>a</em>)</em>"},
      {"unicode punctuation", "*«a»*", "<em>«a»</em>"},
      {"inline link", R"~([a *b*](</my url> "t\"q"))~", R"~(<a href="/my%20url" title="t&quot;q">a <em>b</em></a>)~"},
      {"nested parens in destination", "[a](x(y)z) [b](x(y)", R"~(<a href="x(y)z">a</a> [b](x(y))~"},
      {"reference forms", "[foo bar] [x][FOO  BAR] [Foo bar][]",
       R"~(<a href="/u%20rl" title="T">foo bar</a> <a href="/u%20rl" title="T">x</a> <a href="/u%20rl" title="T">Foo bar</a>)~"},
      {"case folding of labels", "[SS]", R"~(<a href="/ss">SS</a>)~"},
      {"unknown reference stays text", "[nope][] [nope]", "[nope][] [nope]"},
      {"no link inside a link", "[a [b](c) d](e)", R"~([a <a href="c">b</a> d](e))~"},
      {"image alt is plain", "![a *b* ![c](d)](e \"t\")", R"~(<img src="e" alt="a b c" title="t" />)~"},
      {"link text beats emphasis", "*[a*](b)", R"~(*<a href="b">a*</a>)~"},
      {"percent-encoding", R"~([a](/ä%20b\[?x=1&y) <http://a.b/c d>)~",
       R"~(<a href="/%C3%A4%20b%5B?x=1&amp;y">a</a> &lt;http://a.b/c d&gt;)~"},
      {"autolinks", "<HTTPS://a.b/c> <a.b+c@d-e.f> <m:x>",
       R"~(<a href="HTTPS://a.b/c">HTTPS://a.b/c</a> <a href="mailto:a.b+c@d-e.f">a.b+c@d-e.f</a> &lt;m:x&gt;)~"},
      {"raw html", R"~(<a b="c" d='e' f=g /> </x > <!-- c --> <?p?> <!D> <![CDATA[ ]]> <1>)~",
       R"~(<a b="c" d='e' f=g /> </x > <!-- c --> <?p?> <!D> <![CDATA[ ]]> &lt;1&gt;)~"},
      {"html beats link", R"~([a <b c="](d)">)~", R"~([a <b c="](d)">)~"},
      {"hard and soft breaks", "a  \nb\\\nc\n   d", "a<br />\nb<br />\nc\nd"},
      {"strikethrough", "~a~ ~~b~~ ~~~c~~~ ~d~~", "<del>a</del> <del>b</del> ~~~c~~~ ~d~~"},
      {"strikethrough with emphasis", "~~*a*~~ *~b*~", "<del><em>a</em></del> <em>~b</em>~"},
      {"www and trailing punctuation", "(www.a.com/x), www.b.com.",
       R"~((<a href="http://www.a.com/x">www.a.com/x</a>), <a href="http://www.b.com">www.b.com</a>.)~"},
      {"parentheses balance", "http://a.b/c_(d)) https://a.b/?q=1&hl;",
       R"~(<a href="http://a.b/c_(d)">http://a.b/c_(d)</a>) <a href="https://a.b/?q=1">https://a.b/?q=1</a>&amp;hl;)~"},
      {"underscore in the last segments", "www.a_b.com www.a_b.c.com", R"~(www.a_b.com <a href="http://www.a_b.c.com">www.a_b.c.com</a>)~"},
      {"www needs a boundary", "xwww.a.com \"www.a.com", "xwww.a.com &quot;www.a.com"},
      {"e-mail", "a.b-c@d.e. x@y.z- x@y_z.com_ x@y",
       R"~(<a href="mailto:a.b-c@d.e">a.b-c@d.e</a>. x@y.z- x@y_z.com_ x@y)~"},
      {"protocols", "mailto:a@b.c xmpp:a@b.c/r.",
       R"~(<a href="mailto:a@b.c">mailto:a@b.c</a> <a href="xmpp:a@b.c/r">xmpp:a@b.c/r</a>.)~"},
      {"no autolink inside code", "`www.a.com`", "<code>www.a.com</code>"},
      {"code spans of one length in turn", "`a` x `b` ``c`` `d", "<code>a</code> x <code>b</code> <code>c</code> `d"},
      {"code closer past longer runs", "`a``b` ``c`d``", "<code>a``b</code> <code>c`d</code>"},
      {"runs inside a link destination are passed", "[a](b`c) `d` `e", R"~(<a href="b%60c">a</a> <code>d</code> `e)~"},
      {"runs inside raw html are passed", "<a b=\"`\"> `x` `", "<a b=\"`\"> <code>x</code> `"},
      {"code spans before the link closes", "[`a](b)` `c`](d)", R"~(<a href="d"><code>a](b)</code> <code>c</code></a>)~"},
  };
  for (const InlineCase& c : cases)
    EXPECT_EQ(inlineHtml(QString::fromUtf8(c.text), refs), QString::fromUtf8(c.html)) << c.name;
  // NUL becomes U+FFFD; a lone surrogate is an ordinary character beside a delimiter.
  EXPECT_EQ(inlineHtml(QString::fromUtf16(u"a\u0000b \xD800*c*", 8)), QString::fromUtf16(u"a\uFFFDb \xD800<em>c</em>"));
}

TEST(MdInline, WithoutSyntaxesHtmlAndExtensionsAreText) {
  EXPECT_EQ(inlineHtml(QStringLiteral("<b> ~a~ www.a.com *x*"), {}, {}),
            QStringLiteral("&lt;b&gt; ~a~ www.a.com <em>x</em>"));
}

TEST(MdInline, FootnoteReferencesOnlyForDefinedLabels) {
  const TextSet notes{md::normalizeLabel(QStringLiteral("One Note"))};
  auto syntaxes = gfmSyntaxes();
  md::InlineEnv env;
  env.footnotes = &notes;
  env.syntaxes = &syntaxes;
  const md::Nodes nodes = md::parseInlines(QStringLiteral("a[^one  note] [^two]"), env);
  ASSERT_GE(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]->text, QStringLiteral("a"));
  EXPECT_EQ(nodes[1]->tag, QStringLiteral("footnote-ref"));
  EXPECT_EQ(nodes[1]->attribute(QStringLiteral("label")), md::normalizeLabel(QStringLiteral("one note")));
  EXPECT_FALSE(nodes[1]->children.has_value());
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[2]->text, QStringLiteral(" [^two]"));
}

TEST(MdInline, LinkReferenceDefinitions) {
  md::LinkReferences refs;
  const QString text = QStringLiteral(
      "[a]: /x \"t\"\n"
      "[B\nc]:\n  <y z> 'u\nv'\n"
      "[a]: /ignored\n"
      "[d]: /w \"bad\" tail\n"
      "rest");
  const int taken = md::parseLinkReferenceDefinitions(text, refs);
  EXPECT_EQ(text.mid(taken), QStringLiteral("[d]: /w \"bad\" tail\nrest"));
  ASSERT_EQ(refs.size(), 2);
  EXPECT_EQ(refs.at(QStringLiteral("A")).destination, QStringLiteral("/x"));
  EXPECT_EQ(refs.at(QStringLiteral("A")).title, QStringLiteral("t"));
  EXPECT_EQ(refs.at(md::normalizeLabel(QStringLiteral("b c"))).destination, QStringLiteral("y z"));
  EXPECT_EQ(refs.at(md::normalizeLabel(QStringLiteral("b c"))).title, QStringLiteral("u\nv"));

  // A title that does not end its line is dropped with it, the definition stays.
  refs.clear();
  EXPECT_EQ(md::parseLinkReferenceDefinitions(QStringLiteral("[e]: /e\n\"t\" x"), refs), 8);
  EXPECT_EQ(refs.at(QStringLiteral("E")).title, QString());
  for (const char* bad : {"[]: /x", "[ ]: /x", "[a] : /x", "[a]:", "[a]: <b", "text"})
    EXPECT_EQ(md::parseLinkReferenceDefinitions(QString::fromUtf8(bad), refs), 0) << bad;
}

// A host syntax: "{name}" becomes a "span", tried before everything else.
struct BraceSyntax : md::InlineSyntax {
  QString name() const override { return QStringLiteral("brace"); }
  bool tryMatch(md::InlineParser& parser) override {
    const QString& s = parser.source();
    const int p = parser.pos();
    if (s[p] == u'%') {
      parser.advanceBy(2);  // "%" and the next character stay plain text
      return true;
    }
    if (s[p] != u'{') return false;
    const int end = int(s.indexOf(u'}', p));
    if (end < 0) return false;
    auto span = md::Node::element(QStringLiteral("span"), md::Nodes{md::Node::makeText(s.mid(p + 1, end - p - 1))});
    parser.addNode(span, end + 1 - p);
    return true;
  }
};

TEST(MdInline, HostSyntaxesComeFirstAndPairingStillWorks) {
  BraceSyntax brace;
  auto syntaxes = gfmSyntaxes();
  syntaxes.insert(syntaxes.begin(), &brace);
  EXPECT_EQ(inlineHtml(QStringLiteral("*a {*} b* [x {]} y](u) ~{c}~ %*b*"), {}, syntaxes),
            QStringLiteral(R"~(<em>a <span>*</span> b</em> <a href="u">x <span>]</span> y</a> )~"
                           R"~(<del><span>c</span></del> %*b*)~"));
}

// The same, saying where its matches stand.
struct AnchoredBraceSyntax : BraceSyntax {
  QStringView anchorCharacters() const override { return u"{%"; }
};

// Block texts holding no character that a rule or syntax acts at are taken
// whole; a host syntax that does not name its anchors is still tried in them.
TEST(MdInline, PlainBlockTextsStillMeetHostSyntaxes) {
  const QString text = QStringLiteral("a {b} c\n\n- plain\n- {d}\n- %e\n\n| x | y |\n|---|---|\n| {f} | g |\n");
  const QString html = QStringLiteral(
      "<p>a <span>b</span> c</p>\n<ul>\n<li>plain</li>\n<li><span>d</span></li>\n<li>%e</li>\n</ul>\n");
  for (const std::shared_ptr<md::InlineSyntax>& syntax :
       {std::shared_ptr<md::InlineSyntax>(std::make_shared<BraceSyntax>()),
        std::shared_ptr<md::InlineSyntax>(std::make_shared<AnchoredBraceSyntax>())}) {
    md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(), .inlineSyntaxes = {syntax},
                      .encodeHtml = false});
    const md::Nodes nodes = doc.parse(text);
    EXPECT_TRUE(md::renderHtml(nodes).startsWith(html)) << md::renderHtml(nodes).toStdString();
    ASSERT_EQ(nodes.size(), 3u);
    const md::Node& cell = *nodes[2]->children->back()->children->front()->children->front();
    ASSERT_EQ(cell.children->size(), 1u);
    EXPECT_EQ(cell.children->front()->tag, QStringLiteral("span"));
  }
}

// Work for 200,000 characters of a shape against 100,000.
double workRatio(const std::function<QString(int)>& shape) {
  auto syntaxes = gfmSyntaxes();
  md::LinkReferences refs;
  refs.insert_or_assign(QStringLiteral("A"), md::LinkReference{QStringLiteral("/a"), {}});
  md::InlineEnv env;
  env.references = &refs;
  env.syntaxes = &syntaxes;
  auto cost = [&](int size) {
    QString text = shape(size);
    const std::uint64_t before = md::inlineWork();
    (void)md::parseInlines(text, env);
    return double(md::inlineWork() - before);
  };
  return cost(200000) / cost(100000);
}

QString repeated(const char* unit, int size) {
  const QString u = QString::fromUtf8(unit);
  QString out;
  while (out.size() < size) out += u;
  out.truncate(size);
  return out;
}

TEST(MdInline, HostileInputsCostLinearWork) {
  const std::pair<const char*, std::function<QString(int)>> shapes[] = {
      {"open brackets", [](int n) { return QString(n, u'['); }},
      {"nested brackets", [](int n) { return QString(n / 2, u'[') + QString(n / 2, u']'); }},
      {"nested links", [](int n) { return QString(n / 2, u'[') + repeated("](a)", n / 2); }},
      {"links after open brackets", [](int n) { return QString(n / 2, u'[') + repeated("[a](b)", n / 2); }},
      {"images", [](int n) { return repeated("![", n / 2) + repeated("](a)", n / 2); }},
      {"unclosed destinations", [](int n) { return repeated("[a](b", n); }},
      {"unclosed titles", [](int n) { return repeated("[a](b \"", n); }},
      {"shortcut labels", [](int n) { return repeated("[a]", n); }},
      {"emphasis openers", [](int n) { return repeated("*a ", n); }},
      {"mixed delimiters", [](int n) { return repeated("*_~a", n / 2) + repeated("a_*~", n / 2); }},
      {"rule of three", [](int n) { return repeated("a**b*", n); }},
      {"long runs", [](int n) { return QString(n / 2, u'*') + QStringLiteral("a") + QString(n / 2, u'_'); }},
      {"backtick runs", [](int n) {
         QString s;
         for (int k = 1; s.size() < n; ++k) s += QString(k % 50 + 1, u'`') + u'a';
         return s.left(n);
       }},
      {"comments", [](int n) { return repeated("<!-- a", n); }},
      {"processing", [](int n) { return repeated("<?a", n); }},
      {"declarations", [](int n) { return repeated("<!A", n); }},
      {"cdata", [](int n) { return repeated("<![CDATA[", n); }},
      {"tags", [](int n) { return repeated("<a b='", n); }},
      {"autolinks", [](int n) { return repeated("<a:", n); }},
      {"e-mail runs", [](int n) { return repeated("a.b_c", n) + u'@'; }},
      {"addresses", [](int n) { return repeated("(www.a", n); }},
      {"entities", [](int n) { return repeated("&#12345&aaaaaaaa", n); }},
  };
  for (const auto& [name, shape] : shapes) EXPECT_LE(workRatio(shape), 2.5) << name;
}

TEST(MdInline, DeepNestingDoesNotOverflow) {
  auto syntaxes = gfmSyntaxes();
  md::InlineEnv env;
  env.syntaxes = &syntaxes;
  QString images;
  for (int k = 0; k < 50000; ++k) images += QStringLiteral("![");
  images += u'x';
  for (int k = 0; k < 50000; ++k) images += QStringLiteral("](u)");
  const md::Nodes nodes = md::parseInlines(images, env);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->attribute(QStringLiteral("alt")), QStringLiteral("x"));

  QString emphasis;
  for (int k = 0; k < 50000; ++k) emphasis += k % 2 ? QStringLiteral("*a ") : QStringLiteral("_a ");
  emphasis += u'x';
  for (int k = 50000; k-- > 0;) emphasis += k % 2 ? QStringLiteral(" a*") : QStringLiteral(" a_");
  EXPECT_EQ(md::parseInlines(emphasis, env).front()->tag, QStringLiteral("em"));

  QString soup(1 << 20, u'a');
  for (int k = 0; k < soup.size(); k += 7) soup[k] = QChar(u"\0*_[]`<&!\\\n~@(\xD800"[k % 15]);
  EXPECT_FALSE(md::parseInlines(soup, env).empty());
}

}  // namespace
