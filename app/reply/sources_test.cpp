#include "reply/sources.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "markdown/md_parse.h"
#include "markdown/md_view.h"

namespace {

// Runs one inline syntax over a text the way the parser does: tried at every
// position, plain text between the matches.
class FakeInline : public md::InlineParser {
 public:
  explicit FakeInline(QString text) : _text(std::move(text)) {}
  const QString& source() const override { return _text; }
  int pos() const override { return _pos; }
  void advanceBy(int n) override { _pos += n; }
  void addNode(md::NodePtr node, int consumed) override {
    flush();
    out.push_back(node);
    _pos += consumed;
    _plainFrom = _pos;
  }
  void flush() {
    if (_pos > _plainFrom) out.push_back(md::Node::makeText(_text.mid(_plainFrom, _pos - _plainFrom)));
    _plainFrom = _pos;
  }
  // The text with each cite written as {n|href}.
  QString run(md::InlineSyntax& syntax) {
    while (_pos < _text.size())
      if (!syntax.tryMatch(*this)) advanceBy(1);
    flush();
    QString shown;
    for (const auto& n : out) {
      if (n->isText())
        shown += n->text;
      else
        shown += QStringLiteral("{%1|%2}").arg(n->attribute(QStringLiteral("n")).value_or(QStringLiteral("?")),
                                               n->attribute(QStringLiteral("href")).value_or(QString()));
    }
    return shown;
  }
  md::Nodes out;

 private:
  QString _text;
  int _pos = 0, _plainFrom = 0;
};

QString cites(const QString& text) {
  rich::CiteSyntax syntax;
  FakeInline parser(text);
  return parser.run(syntax);
}

}  // namespace

TEST(Sources, HostOf) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"https://www.Example.COM/a?b#c", "example.com"},
      {"http://ru.wikipedia.org/wiki/Москва", "ru.wikipedia.org"},
      {"https://wwwx.ru/", "wwwx.ru"},
      {"https://user@sub.www.site.org:8080/p", "sub.www.site.org"},
      {"ftp://files.example.net", "files.example.net"},
      {"example.com/page", ""},
      {"/relative/path", ""},
      {"mailto:a@b.ru", ""},
      {"https://", ""},
      {"https://exa mple.com", ""},
      {"", ""},
      {"not a url", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rich::hostOf(QString::fromUtf8(c.url)), QString::fromUtf8(c.host)) << c.url;
  EXPECT_EQ(rich::hostOf(QStringLiteral("https://a.ru/") + QChar(0xD800)), QStringLiteral("a.ru"));
}

TEST(Sources, CiteSyntax) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      // One blank before the citation is swallowed; two stay as text.
      {"Москва [3](https://ru.wikipedia.org/wiki/M).", "Москва{3|https://ru.wikipedia.org/wiki/M}."},
      {"a\t[1](http://x.ru)", "a{1|http://x.ru}"},
      {"a  [2](https://x.ru)", "a  {2|https://x.ru}"},
      {"a \t[2](https://x.ru)", "a \t{2|https://x.ru}"},
      {"[1](https://x.ru) в начале", "{1|https://x.ru} в начале"},
      {"слово[99](https://x.ru/a_b)", "слово{99|https://x.ru/a_b}"},
      {"a [1](https://x.ru)[2](https://y.ru)", "a{1|https://x.ru}{2|https://y.ru}"},
      // Not citations: the labels, the schemes, blanks inside the target.
      {"a [0](https://x.ru)", "a [0](https://x.ru)"},
      {"a [07](https://x.ru)", "a [07](https://x.ru)"},
      {"a [100](https://x.ru)", "a [100](https://x.ru)"},
      {"a [x](https://x.ru)", "a [x](https://x.ru)"},
      {"a [1](ftp://x.ru)", "a [1](ftp://x.ru)"},
      {"a [1](HTTPS://x.ru)", "a [1](HTTPS://x.ru)"},
      {"a [1](https://)", "a [1](https://)"},
      {"a [1](https://x.ru b)", "a [1](https://x.ru b)"},
      {"a [1](https://x.ru\xc2\xa0" "b)", "a [1](https://x.ru\xc2\xa0" "b)"},
      {"a [1](https://x.ru", "a [1](https://x.ru"},
  };
  for (const Case& c : cases) EXPECT_EQ(cites(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;

  // The element: text and "n" the number, "href" the target.
  rich::CiteSyntax syntax;
  FakeInline parser(QStringLiteral("x [12](https://a.ru/p)"));
  parser.run(syntax);
  ASSERT_EQ(parser.out.size(), 2u);
  const md::Node& cite = *parser.out[1];
  EXPECT_EQ(cite.tag, QStringLiteral("cite"));
  EXPECT_EQ(cite.textContent(), QStringLiteral("12"));
  ASSERT_EQ(cite.attributes.size(), 2u);
  EXPECT_EQ(cite.attributes[0], std::make_pair(QStringLiteral("n"), QStringLiteral("12")));
  EXPECT_EQ(cite.attributes[1], std::make_pair(QStringLiteral("href"), QStringLiteral("https://a.ru/p")));
}

// Through the parser, as a host syntax before the built-in links.
TEST(Sources, CitesInParsedReplies) {
  md::Document::Options options;
  options.extensions = &md::ExtensionSet::gitHubFlavored();
  options.inlineSyntaxes = {std::make_shared<rich::CiteSyntax>()};
  md::Document doc(options);
  auto shape = [&](const QString& text) {
    const md::Nodes blocks = doc.parse(text);
    QStringList out;
    for (const auto& block : blocks)
      for (const auto& n : block->children.value_or(md::Nodes{}))
        out << (n->isText() ? QStringLiteral("'%1'").arg(n->text)
                            : n->tag + QLatin1Char(':') + n->attribute(QStringLiteral("href")).value_or(QString()));
    return out.join(QLatin1Char(' '));
  };
  EXPECT_EQ(shape(QStringLiteral("Москва [3](https://ru.wikipedia.org/wiki/M).")),
            QStringLiteral("'Москва' cite:https://ru.wikipedia.org/wiki/M '.'"));
  EXPECT_EQ(shape(QStringLiteral("[1](https://x.ru) в начале")), QStringLiteral("cite:https://x.ru ' в начале'"));
  EXPECT_EQ(shape(QStringLiteral("a  [2](https://x.ru)")), QStringLiteral("'a  ' cite:https://x.ru"));
  EXPECT_EQ(shape(QStringLiteral("a [07](https://x.ru) b [100](https://y.ru)")),
            QStringLiteral("'a ' a:https://x.ru ' b ' a:https://y.ru"));
  // A code span keeps its text.
  EXPECT_EQ(shape(QStringLiteral("`[1](https://x.ru)`")), QStringLiteral("code:"));
}

TEST(Sources, CiteSyntaxHostileText) {
  // NUL, lone surrogates and a long run of brackets neither crash nor stop later citations.
  const QString odd = QStringLiteral("a") + QChar(0) + QChar(0xDC00);
  EXPECT_EQ(cites(odd + QStringLiteral(" [1](https://x.ru) ") + QChar(0xD800)),
            odd + QStringLiteral("{1|https://x.ru} ") + QChar(0xD800));
  EXPECT_EQ(cites(QStringLiteral("b [2](https://x.ru/") + QChar(0xDC00) + QStringLiteral(")")),
            QStringLiteral("b{2|https://x.ru/") + QChar(0xDC00) + QStringLiteral("}"));
  QString many;
  for (int i = 0; i < 20000; ++i) many += QStringLiteral(" [1](https://");
  EXPECT_EQ(cites(many), many);
  // Targets that run on without an end: each start would scan the whole rest.
  QString run;
  for (int i = 0; i < 20000; ++i) run += QStringLiteral("[1](https://a");
  EXPECT_EQ(cites(run), run);
  EXPECT_EQ(cites(run + QStringLiteral(")")), QStringLiteral("{1|https://a") + run.mid(13) + QStringLiteral("}"));
}

TEST(Sources, CitePill) {
  QString opened = QStringLiteral("none");
  rich::CitePill pill(QStringLiteral("3"), QStringLiteral("https://www.Example.com/a"),
                      [&] { opened = QStringLiteral("tapped"); });
  const QSizeF size = pill.size(300);
  EXPECT_GE(size.width(), rich::CitePill::kGap + rich::CitePill::kMinWidth);
  EXPECT_GE(size.height(), rich::CitePill::kMinHeight);
  EXPECT_EQ(pill.host(), QStringLiteral("example.com"));
  EXPECT_EQ(pill.accessibleText(), QStringLiteral("Источник 3, example.com"));
  EXPECT_EQ(pill.boxRect().left(), rich::CitePill::kGap);

  EXPECT_FALSE(pill.hitTest({1, size.height() / 2}));  // the gap on the left is not the pill
  const auto hit = pill.hitTest({size.width() / 2 + 2, size.height() / 2});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->tooltip, QStringLiteral("example.com"));
  EXPECT_EQ(hit->key, pill.key());
  ASSERT_TRUE(hit->press);
  hit->press({}, {});
  EXPECT_EQ(opened, QStringLiteral("tapped"));

  // A long number widens the pill past its least width.
  rich::CitePill wide(QStringLiteral("88888888"), {}, {});
  EXPECT_GT(wide.size(300).width(), size.width());

  // The box is drawn in the raised surface colour, the gap on the left stays clear.
  QImage image(64, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  const AppTokens& t = AppTokens::light();
  feed::PaintEnv env;
  env.tokens = &t;
  pill.paint(p, {0, 10}, env);
  p.end();
  EXPECT_EQ(image.pixelColor(int(rich::CitePill::kGap) + 10, 11).rgb(), t.card.rgb());
  EXPECT_EQ(image.pixelColor(1, 12).alpha(), 0);
}

TEST(Sources, CiteBuilder) {
  std::vector<QString> opened;
  feed::RichBlockContext env;
  env.openLink = [&](const QString& link) { opened.push_back(link); };
  rich::CiteBuilder builder(env);

  auto cite = md::Node::element(QStringLiteral("cite"), md::Nodes{md::Node::makeText(QStringLiteral("5"))});
  cite->setAttribute(QStringLiteral("n"), QStringLiteral("5"));
  cite->setAttribute(QStringLiteral("href"), QStringLiteral("https://www.site.ru/x"));

  md::TapPtr lastTap;
  auto pillOf = [&](const md::Node& node, qreal scale) {
    md::BuildContext context;
    context.textScale = scale;
    const auto built = builder.visitElementAfter(context, node, nullptr, nullptr);
    if (built && built->inlines.size() == 3) lastTap = built->inlines[1].tap;
    EXPECT_TRUE(built && !built->block);
    EXPECT_EQ(built->inlines.size(), 3u);
    if (!built || built->inlines.size() != 3) return std::shared_ptr<rich::CitePill>();
    EXPECT_EQ(built->inlines[0].text, QString(QChar(0x2060)));
    EXPECT_EQ(built->inlines[2].text, QString(QChar(0x2060)));
    EXPECT_FALSE(built->inlines[0].embed || built->inlines[2].embed);
    EXPECT_EQ(built->inlines[1].align, md::InlinePiece::Align::middle);
    EXPECT_EQ(built->inlines[1].lift, rich::CitePill::kLift);  // drawn higher, the line laid out as it is
    return std::dynamic_pointer_cast<rich::CitePill>(built->inlines[1].embed);
  };

  const auto pill = pillOf(*cite, 1);
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->n(), QStringLiteral("5"));
  EXPECT_EQ(pill->accessibleText(), QStringLiteral("Источник 5, site.ru"));
  pill->size(200);
  pill->hitTest(pill->boxRect().center())->press({}, {});
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("https://www.site.ru/x")});

  // The view disposes the tap on its next build: the old pill opens nothing.
  ASSERT_TRUE(lastTap);
  lastTap->dispose();
  pill->hitTest(pill->boxRect().center())->press({}, {});
  EXPECT_EQ(opened.size(), 1u);

  // Large text leaves the pill as it is.
  const auto scaled = pillOf(*cite, 2);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->size(200), pill->size(200));

  // Without "href" and "n": the number from the text, no tooltip, an empty link on a press.
  auto bare = md::Node::element(QStringLiteral("cite"), md::Nodes{md::Node::makeText(QStringLiteral("7"))});
  const auto plain = pillOf(*bare, 1);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->n(), QStringLiteral("7"));
  plain->size(200);
  const auto hit = plain->hitTest(plain->boxRect().center());
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->tooltip.isEmpty());
  hit->press({}, {});
  EXPECT_EQ(opened.back(), QString());
}

// A word, one blank and a citation: the word and the pill with nothing between.
TEST(Sources, CitePillInTheBuiltParagraph) {
  md::Document::Options options;
  options.extensions = &md::ExtensionSet::gitHubFlavored();
  options.inlineSyntaxes = {std::make_shared<rich::CiteSyntax>()};
  const md::Nodes nodes = md::Document(options).parse(QStringLiteral("Москва [3](https://www.mos.ru/a)."));

  QString opened;
  feed::RichBlockContext env;
  env.openLink = [&](const QString& link) { opened = link; };
  const md::ElementBuilders builders{{QStringLiteral("cite"), std::make_shared<rich::CiteBuilder>(env)}};
  md::ViewOptions view;
  view.sheet = md::StyleSheet::fallback(AppTokens::light(), 1);
  view.builders = &builders;
  const auto blocks = md::buildView(nodes, view);
  ASSERT_EQ(blocks.size(), 1u);
  auto* flow = dynamic_cast<md::FlowBlock*>(blocks[0].get());
  ASSERT_TRUE(flow);
  const QString joiner(QChar(0x2060));
  EXPECT_EQ(flow->plainText(), QStringLiteral("Москва") + joiner + QStringLiteral("3") + joiner + QStringLiteral("."));

  flow->size(400);
  const QRectF pill = flow->embedRect(0);
  ASSERT_FALSE(pill.isEmpty());
  const auto hit = flow->hitTest(pill.center() - QPointF(-rich::CitePill::kGap / 2, rich::CitePill::kLift));
  ASSERT_TRUE(hit && hit->press);
  EXPECT_EQ(hit->tooltip, QStringLiteral("mos.ru"));
  hit->press({}, {});
  EXPECT_EQ(opened, QStringLiteral("https://www.mos.ru/a"));
}
