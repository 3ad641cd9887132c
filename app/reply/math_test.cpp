#include "reply/math.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>

#include "ui/kit/mac_menu.h"
#include "markdown/md_parse.h"

namespace rich {
namespace {

bool spinUntil(const std::function<bool()>& done, int maxMs = 120000) { return QTest::qWaitFor(done, maxMs); }

// ---- Fakes of the parser's side ---------------------------------------------------

class LinesParser : public md::BlockParser {
 public:
  explicit LinesParser(QStringList lines) : _lines(std::move(lines)) {}
  const QString& current() const override { return _lines[_at]; }
  std::optional<QString> lineAt(int ahead) const override {
    const int i = _at + ahead;
    if (i < 0 || i >= _lines.size()) return std::nullopt;
    return _lines[i];
  }
  bool atEnd() const override { return _at >= _lines.size(); }
  void advance(int lines) override { _at += lines; }
  int at() const { return _at; }

 private:
  QStringList _lines;
  int _at = 0;
};

// Walks a text trying the syntax at every position; formulas come out as «…».
class TextParser : public md::InlineParser {
 public:
  explicit TextParser(QString text) : _text(std::move(text)) {}
  const QString& source() const override { return _text; }
  int pos() const override { return _pos; }
  void advanceBy(int n) override {
    out += _text.mid(_pos, n);
    _pos += n;
  }
  void addNode(md::NodePtr node, int consumed) override {
    EXPECT_EQ(node->tag, QStringLiteral("math-inline"));
    EXPECT_TRUE(node->attributes.empty());
    EXPECT_EQ(node->children->size(), 1u);
    out += QStringLiteral("«") + node->textContent() + QStringLiteral("»");
    _pos += consumed;
  }
  QString out;

 private:
  QString _text;
  int _pos = 0;
};

QString runInline(MathInlineSyntax& syntax, const QString& text) {
  TextParser parser(text);
  while (parser.pos() < text.size()) {
    if (!syntax.tryMatch(parser)) parser.advanceBy(1);
  }
  return parser.out;
}

QString runInline(const QString& text) {
  MathInlineSyntax syntax;
  return runInline(syntax, text);
}

// ---- Syntaxes ---------------------------------------------------------------------

TEST(MathBlockSyntax, ScansDisplayFormulas) {
  struct Case {
    const char* name;
    QStringList lines;
    std::optional<QString> formula;
    int taken = 0;
  };
  auto many = [](int inner) {
    QStringList l{QStringLiteral("$$")};
    for (int i = 0; i < inner; ++i) l << QStringLiteral("x");
    l << QStringLiteral("$$");
    return l;
  };
  QString bodyOf118 = QStringLiteral("x");
  for (int i = 1; i < 118; ++i) bodyOf118 += QStringLiteral("\nx");
  const Case cases[] = {
      {"three lines", {"$$", "a^2+b^2=c^2", "$$"}, QStringLiteral("a^2+b^2=c^2"), 3},
      {"one line", {"$$x^2$$", "after"}, QStringLiteral("x^2"), 1},
      {"brackets", {"\\[", "  \\frac12 ", "\\]   "}, QStringLiteral("\\frac12"), 3},
      {"three blanks before", {"   $$ y $$"}, QStringLiteral("y"), 1},
      {"text on the opening line", {"$$ a", "b $$"}, QStringLiteral("a\nb"), 2},
      {"closer on the 120th line", many(118), bodyOf118, 120},
      {"closer 120 lines below", many(119), std::nullopt},
      {"text after the closer", {"$$ x $$ trailing text"}, std::nullopt},
      {"blank line inside", {"$$", "a", "", "b", "$$"}, std::nullopt},
      {"whitespace-only line inside", {"$$", "a", " \t", "$$"}, std::nullopt},
      {"no closer", {"$$", "a", "b"}, std::nullopt},
      {"the other closer", {"\\[ x $$"}, std::nullopt},
      {"empty", {"$$", "$$"}, std::nullopt},
      {"four blanks before", {"    $$x$$"}, std::nullopt},
      {"single dollar", {"$x$"}, std::nullopt},
      {"too long", {"$$" + QString(8001, u'x') + "$$"}, std::nullopt},
      {"at the limit", {"$$ " + QString(8000, u'x') + " $$"}, QString(8000, u'x'), 1},
  };
  for (const Case& c : cases) {
    LinesParser parser(c.lines);
    MathBlockSyntax syntax;
    EXPECT_EQ(syntax.canParse(parser), c.formula.has_value()) << c.name;
    const md::NodePtr node = syntax.parse(parser);
    if (!c.formula) {
      EXPECT_EQ(node, nullptr) << c.name;
      EXPECT_EQ(parser.at(), 0) << c.name << ": nothing taken";
      continue;
    }
    ASSERT_NE(node, nullptr) << c.name;
    EXPECT_EQ(node->tag, QStringLiteral("math-block")) << c.name;
    EXPECT_TRUE(node->attributes.empty()) << c.name;
    ASSERT_EQ(node->children->size(), 1u) << c.name;
    EXPECT_EQ(node->textContent(), *c.formula) << c.name;
    EXPECT_EQ(parser.at(), c.taken) << c.name;
  }
}

TEST(MathInlineSyntax, FindsFormulasAndLeavesProse) {
  const std::pair<QString, QString> cases[] = {
      {"$5 and $10", "$5 and $10"},
      {"$5 and 10$", "$5 and 10$"},
      {"$x$", "«x»"},
      {"$x+1$", "«x+1»"},
      {"$a^2$", "«a^2»"},
      {"$100$", "$100$"},
      {"$abc$", "$abc$"},
      {"$x$5", "$x$5"},
      {"\\$x$", "\\$x$"},
      {"\\(x\\)", "«x»"},
      {"$$ x $$ trailing text", "«x» trailing text"},
      {"a\\( b\nc \\)d", "a«b\nc»d"},
      {"\\(b\n\nc\\)", "\\(b\n\nc\\)"},
      {"\\(\\)x\\)", "«\\)x»"},
      {"\\(  \\)", "\\(  \\)"},
      {"$ x$ and $x $", "$ x$ and $x $"},
      {"a$x$", "a$x$"},
      {"($x$)", "(«x»)"},
      {"$x$$", "$x$$"},
      {"$$a$b$$", "$$a$b$$"},
      {"\\$$x$$", "\\$$x$$"},
      {"$$\\sum$$ and $\\alpha$", "«\\sum» and «\\alpha»"},
      {"$x\\$", "$x\\$"},
      {"$x$\u00a0$", "«x»\u00a0$"},
      {"$\u00a0x$", "$\u00a0x$"},
      {"costs $5, or $6 with tax", "costs $5, or $6 with tax"},
      {"$a < b$ but $f(x)$", "«a < b» but $f(x)$"},
      {"$x$\n$y$", "«x»\n«y»"},
      {"$x\ny$", "$x\ny$"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(runInline(text), shown) << text.toStdString();
}

TEST(MathInlineSyntax, SurvivesBrokenText) {
  const QString lone = QString(QChar(0xD800));
  EXPECT_EQ(runInline("$x$ " + lone + " $y$"), "«x» " + lone + " «y»");
  EXPECT_EQ(runInline("$x+1" + lone + "$"), "«x+1" + lone + "»");
  EXPECT_EQ(runInline("$" + lone + "+1$"), "$" + lone + "+1$");
  EXPECT_EQ(runInline(QStringLiteral("$x$") + QChar(0) + QStringLiteral("$y$")), "«x»" + QString(QChar(0)) + "«y»");
  EXPECT_EQ(runInline(QStringLiteral("$x+1😀$ $😀+x$")), QStringLiteral("«x+1😀» $😀+x$"));
}

TEST(MathInlineSyntax, LongFormulasStopAtTheLimit) {
  const QString x8000(8000, u'x');
  EXPECT_EQ(runInline("\\(" + x8000 + "\\)"), "«" + x8000 + "»");
  EXPECT_EQ(runInline("\\(" + x8000 + "x\\)"), "\\(" + x8000 + "x\\)");
  // Over the limit untrimmed, under it trimmed.
  EXPECT_EQ(runInline("\\( " + QString(7999, u'x') + " \\)"), "«" + QString(7999, u'x') + "»");
  EXPECT_EQ(runInline("$$" + x8000 + "$$"), "«" + x8000 + "»");
  EXPECT_EQ(runInline("$x+" + x8000 + "$"), "$x+" + x8000 + "$");
}

TEST(MathInlineSyntax, UnclosedParenCostsOneSearch) {
  MathInlineSyntax syntax;
  QString text;
  for (int i = 0; i < 2000; ++i) text += QStringLiteral("\\(a ");
  EXPECT_EQ(runInline(syntax, text), text);
  EXPECT_EQ(syntax.closerSearches(), 1);

  // Backslashes without "(" never search; a new text searches anew.
  MathInlineSyntax paths;
  EXPECT_EQ(runInline(paths, QStringLiteral("C:\\dir\\file and \\n")), QStringLiteral("C:\\dir\\file and \\n"));
  EXPECT_EQ(paths.closerSearches(), 0);
  EXPECT_EQ(runInline(paths, QStringLiteral("\\(a\\) \\(b\\) \\(c")), QStringLiteral("«a» «b» \\(c"));
  EXPECT_LE(paths.closerSearches(), 3);
}

TEST(MathInline, LooksLikeFormula) {
  const std::pair<QString, bool> cases[] = {
      {"x", true},         {"x+1", true},      {"a^2", true},    {"\\alpha", true}, {"a=b", true},
      {"a < b", true},     {"2*y", true},      {"(x)-1", true},  {"  q  ", true},   {"100", false},
      {"abc", false},      {"5 and 10", false}, {"x y", false},  {"2x", false},     {"f(x)", false},
      {"", false},         {"   ", false},     {"Ж", false},     {"x+", false},     {QString(8001, u'='), false},
  };
  for (const auto& [text, yes] : cases) EXPECT_EQ(looksLikeFormula(text), yes) << text.toStdString();
}

// ---- End to end through the parser --------------------------------------------------

QString tagsOf(const md::Nodes& nodes) {
  QString out;
  std::function<void(const md::NodePtr&)> walk = [&](const md::NodePtr& n) {
    if (!n->isElement()) {
      out += n->text;
      return;
    }
    if (n->tag.startsWith(QStringLiteral("math-"))) {
      out += "[" + n->tag + ":" + n->textContent() + "]";
      return;
    }
    out += "<" + n->tag + ">";
    if (n->children)
      for (const auto& c : *n->children) walk(c);
    out += "</" + n->tag + ">";
  };
  for (const auto& n : nodes) walk(n);
  return out;
}

TEST(MathSyntaxes, ParseInADocument) {
  const std::pair<QString, QString> cases[] = {
      {"$$\na^2+b^2=c^2\n$$\nafter", "[math-block:a^2+b^2=c^2]<p>after</p>"},
      {"text\n$$x$$", "<p>text</p>[math-block:x]"},
      {"$$\na\n\nb\n$$", "<p>$$\na</p><p>b\n$$</p>"},
      {"Price $5 and $x$ *em* \\(y\\)", "<p>Price $5 and [math-inline:x] <em>em</em> [math-inline:y]</p>"},
      {"> $$\n> q\n> $$", "<blockquote>[math-block:q]</blockquote>"},
      {"`$x$` and $y$", "<p><code>$x$</code> and [math-inline:y]</p>"},
  };
  for (const auto& [text, shown] : cases) {
    md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(),
                      .blockSyntaxes = {std::make_shared<MathBlockSyntax>()},
                      .inlineSyntaxes = {std::make_shared<MathInlineSyntax>()}});
    EXPECT_EQ(tagsOf(doc.parse(text)), shown) << text.toStdString();
  }
}

// ---- Builder, fences and the view ---------------------------------------------------

// One renderer for the view tests (loading MathJax is the slow part).
class MathViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TexRenderer::Options o;
    o.watchdogTickMs = 0;
    s_renderer = new TexRenderer(o);
  }
  static void TearDownTestSuite() {
    delete s_renderer;
    s_renderer = nullptr;
  }
  std::shared_ptr<MathView> view(const QString& tex, bool display, std::optional<TextStyle> style = std::nullopt,
                                 feed::RichBlockContext env = {}) {
    return std::make_shared<MathView>(env, tex, display, style, &AppTokens::light(), s_renderer);
  }
  // Lays out until the renderer has answered.
  static void settle(MathView& v, qreal width) {
    v.size(width);
    ASSERT_TRUE(spinUntil([&] { return v.ready() || v.failed(); }));
    v.size(width);
  }
  static QImage painted(const MathView& v, const AppTokens& tokens, qreal dpr = 1) {
    const QSizeF s = v.lastSize();
    QImage image((s * dpr).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(tokens.bg);
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &tokens;
    env.dpr = dpr;
    v.paint(p, QPointF(0, 0), env);
    return image;
  }
  // The columns holding ink (pixels that differ from the background).
  static std::pair<int, int> inkColumns(const QImage& image, QColor bg) {
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) != bg) left = std::min(left, x), right = std::max(right, x);
    return {left, right};
  }
  static TexRenderer* s_renderer;
};
TexRenderer* MathViewTest::s_renderer = nullptr;

TEST_F(MathViewTest, BuilderMakesDisplayBlocksAndInlinePieces) {
  TextStyle parent = AppText::body();
  parent.size = 20;
  TextStyle preferred = AppText::body();
  preferred.size = 10;
  md::BuildContext ctx{&AppTokens::dark(), 1};
  const auto block = md::Node::element("math-block", md::Nodes{md::Node::makeText("x^2")});

  MathBuilder display({}, true);
  const auto built = display.visitElementAfter(ctx, *block, &preferred, &parent);
  ASSERT_TRUE(built && built->block && built->inlines.empty());
  auto* d = dynamic_cast<MathView*>(built->block.get());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->display());
  EXPECT_EQ(d->tex(), QStringLiteral("x^2"));
  EXPECT_DOUBLE_EQ(d->formulaStyle().size, 20 * 1.12) << "the parent style first, made larger";
  EXPECT_EQ(d->formulaStyle().color, AppTokens::dark().text);

  MathBuilder inlines({}, false);
  const auto in = inlines.visitElementAfter(ctx, *block, &preferred, &parent);
  ASSERT_TRUE(in && !in->block);
  ASSERT_EQ(in->inlines.size(), 1u);
  EXPECT_EQ(in->inlines[0].align, md::InlinePiece::Align::middle);
  auto* i = dynamic_cast<MathView*>(in->inlines[0].embed.get());
  ASSERT_NE(i, nullptr);
  EXPECT_FALSE(i->display());
  EXPECT_DOUBLE_EQ(i->formulaStyle().size, 10) << "the preferred style first, as it is";

  const auto none = inlines.visitElementAfter(ctx, *block, nullptr, nullptr);
  EXPECT_EQ(dynamic_cast<MathView*>(none->inlines[0].embed.get())->formulaStyle().size, AppText::desktop().body.size);
}

TEST_F(MathViewTest, FencesGiveDisplayFormulas) {
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"$$E=mc^2$$", "E=mc^2"},
      {"  \\[\n  x\n\\]\n", "x"},
      {"$$\na\n\nb\n$$", "a\n\nb"},
      {" y ", "y"},
      {"$$ $$", std::nullopt},
      {"\n\n", std::nullopt},
      {QString(8001, u'x'), std::nullopt},
      {"$$x$$ and $$y$$", "x$$ and $$y"},
  };
  for (const auto& [body, tex] : cases) {
    const auto v = buildMathBlock({}, body);
    ASSERT_EQ(v != nullptr, tex.has_value()) << body.toStdString();
    if (!v) continue;
    EXPECT_EQ(v->tex(), *tex);
    EXPECT_TRUE(v->display());
  }
  EXPECT_EQ(buildMathBlock({}, "$$E=mc^2$$")->key(), QStringLiteral("math|d|72525d8b"));
}

TEST_F(MathViewTest, ShowsTheSourceUntilReadyThenTheFormula) {
  const auto v = view(QStringLiteral("\\frac{a}{b}"), false);
  int relayouts = 0;
  v->changed = [&](bool relayout) { relayouts += relayout; };
  const QSizeF before = v->size(400);
  EXPECT_FALSE(v->ready());
  feed::TextBlock source(QStringLiteral("\\frac{a}{b}"), AppText::code(), AppTokens::light().text2);
  EXPECT_EQ(before, source.size(400)) << "the fallback in code style while waiting";
  EXPECT_EQ(v->plainText(), QStringLiteral("Формула: \\frac{a}{b}"));

  ASSERT_TRUE(spinUntil([&] { return v->ready(); }));
  EXPECT_EQ(relayouts, 1);
  EXPECT_TRUE(v->dirty());
  const QSizeF after = v->size(400);
  EXPECT_NE(after, before);
  EXPECT_GT(after.height(), AppText::desktop().body.size) << "a fraction is taller than a line";
  EXPECT_TRUE(v->key().startsWith(QStringLiteral("math|i|")));

  // A second view of the same formula is ready at once.
  const auto again = view(QStringLiteral("\\frac{a}{b}"), false);
  again->size(400);
  EXPECT_TRUE(again->ready());
}

TEST_F(MathViewTest, RejectedFormulaShowsItsSourceInCodeStyle) {
  const QString tex = QStringLiteral("\\unsupportedcommand{x}");
  const auto v = view(tex, true);
  settle(*v, 500);
  ASSERT_TRUE(v->failed());

  // Drawn exactly as the source in the code style, secondary colour, 8 below the top.
  const QImage got = painted(*v, AppTokens::dark());
  feed::TextBlock source(tex, AppText::code(), AppTokens::dark().text2);
  const QSizeF s = source.size(500);
  QImage want(got.size(), QImage::Format_ARGB32_Premultiplied);
  want.fill(AppTokens::dark().bg);
  {
    QPainter p(&want);
    feed::PaintEnv env;
    env.tokens = &AppTokens::dark();
    source.paint(p, QPointF((500 - s.width()) / 2, 8), env);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(v->lastSize().height(), s.height() + 16);
}

TEST_F(MathViewTest, DisplayCentresAndScrollsWhenWiderThanTheColumn) {
  const auto narrow = view(QStringLiteral("x^2"), true);
  settle(*narrow, 600);
  ASSERT_TRUE(narrow->ready());
  EXPECT_EQ(narrow->lastSize(), QSizeF(600, narrow->formulaSize().height() + 16));
  EXPECT_FALSE(narrow->hitTest({300, 10})->scrollX) << "nothing to scroll";
  const auto [left, right] = inkColumns(painted(*narrow, AppTokens::light()), AppTokens::light().bg);
  EXPECT_NEAR((left + right) / 2.0, 300, 2) << "centred";

  QString sum = QStringLiteral("x_1");
  for (int i = 2; i <= 60; ++i) sum += QStringLiteral("+x_{%1}").arg(i);
  const auto wide = view(sum, true);
  settle(*wide, 200);
  ASSERT_TRUE(wide->ready());
  EXPECT_EQ(wide->lastSize().width(), 200) << "never wider than the column";
  const qreal overflow = wide->formulaSize().width() - 200;
  ASSERT_GT(overflow, 100);
  EXPECT_DOUBLE_EQ(wide->maxScroll(), overflow);

  const auto hit = wide->hitTest({100, 10});
  ASSERT_TRUE(hit && hit->scrollX);
  EXPECT_TRUE(hit->scrollX(50));
  EXPECT_EQ(wide->scrollOffset(), 50);
  EXPECT_TRUE(hit->scrollX(-80));
  EXPECT_EQ(wide->scrollOffset(), 0);
  EXPECT_FALSE(hit->scrollX(-10)) << "at the start: the feed takes the wheel";
  EXPECT_TRUE(hit->scrollX(1e6));
  EXPECT_DOUBLE_EQ(wide->scrollOffset(), overflow);
  EXPECT_FALSE(hit->scrollX(1));
  // A wider column keeps the scroll within the new bound.
  wide->size(wide->formulaSize().width() - 10);
  EXPECT_DOUBLE_EQ(wide->scrollOffset(), 10);
}

TEST_F(MathViewTest, InlineShrinksToFitButNeverGrows) {
  QString sum = QStringLiteral("a_1");
  for (int i = 2; i <= 30; ++i) sum += QStringLiteral("+a_{%1}").arg(i);
  const auto v = view(sum, false);
  settle(*v, 10000);
  ASSERT_TRUE(v->ready());
  const QSizeF natural = v->lastSize();
  EXPECT_EQ(v->size(natural.width() + 500), natural);
  const QSizeF fitted = v->size(natural.width() / 2);
  EXPECT_DOUBLE_EQ(fitted.width(), natural.width() / 2);
  EXPECT_NEAR(fitted.height(), natural.height() / 2, 1e-6);
  EXPECT_FALSE(v->hitTest({5, 2})->scrollX);
}

TEST_F(MathViewTest, RightClickCopiesTheLatex) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  QStringList said;
  feed::RichBlockContext env;
  env.say = [&](const QString& text, bool bad) {
    EXPECT_FALSE(bad);
    said << text;
  };
  const auto v = view(QStringLiteral("a^2+b^2"), true, std::nullopt, env);
  settle(*v, 300);
  v->place(&window, QRectF(0, 0, 300, v->lastSize().height()));
  const auto hit = v->hitTest({150, 10});
  ASSERT_TRUE(hit && hit->context);
  EXPECT_EQ(hit->key, v->key());
  EXPECT_TRUE(hit->key.startsWith(QStringLiteral("math|d|")));

  auto openAndPick = [&](int index) {
    hit->context(window.mapToGlobal(QPoint(150, 10)));
    MacMenuPopover* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (menu = window.findChild<MacMenuPopover*>()) != nullptr; }, 10000));
    ASSERT_EQ(menu->rowViews().size(), 1);
    menu->pick(index);
    ASSERT_TRUE(spinUntil([&] { return window.findChild<MacMenuPopover*>() == nullptr; }, 10000));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };

  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  openAndPick(-1);  // dismissed
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_TRUE(said.isEmpty());

  openAndPick(0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a^2+b^2"));
  EXPECT_EQ(said, QStringList{QStringLiteral("Скопировано")});
}

TEST_F(MathViewTest, PaintsInTheThemesTextColour) {
  const QString dir = qEnvironmentVariable("VELMORA_MATH_PNG");  // set to look at the drawings
  int n = 0;
  for (const AppTokens* tokens : {&AppTokens::light(), &AppTokens::dark()}) {
    for (const bool display : {false, true}) {
      const auto v = view(QStringLiteral("\\int_0^1 \\frac{x^2}{\\sqrt{1+x}}\\,dx = \\alpha"), display);
      settle(*v, 400);
      ASSERT_TRUE(v->ready());
      const QImage image = painted(*v, *tokens, 2);
      // The darkest ink (light theme) or the brightest (dark theme) is the text colour.
      int best = tokens->brightness == Brightness::dark ? 0 : 255;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          const int g = qGray(image.pixel(x, y));
          best = tokens->brightness == Brightness::dark ? std::max(best, g) : std::min(best, g);
        }
      EXPECT_NEAR(best, qGray(tokens->text.rgb()), 24);
      if (!dir.isEmpty()) image.save(QStringLiteral("%1/math-%2.png").arg(dir).arg(n));
      ++n;
    }
  }
}

}  // namespace
}  // namespace rich
