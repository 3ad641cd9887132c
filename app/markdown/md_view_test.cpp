#include "markdown/md_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "markdown/md_html.h"
#include "markdown/md_parse.h"
#include "small_stack.h"
#include "ui/ui_test_util.h"

namespace md {
namespace {

using feed::BlockPtr;

NodePtr el(const QString& tag, Nodes kids = {}, std::vector<std::pair<QString, QString>> attrs = {}) {
  auto n = Node::element(tag, std::move(kids));
  for (auto& [k, v] : attrs) n->setAttribute(k, v);
  return n;
}
NodePtr tx(const QString& t) { return Node::makeText(t); }

// A block of a fixed size that names itself in its text.
BlockPtr box(qreal w, qreal h, QString text = QStringLiteral("[box]")) {
  return std::make_shared<feed::PaintedBlock>([w, h](qreal) { return QSizeF(w, h); },
                                              [](QPainter&, const QRectF&, const feed::PaintEnv&) {}, nullptr,
                                              std::move(text));
}

struct Links : ViewDelegate {
  QStringList tapped;
  TapPtr createLink(const QString& text, const QString& href, const QString&) override {
    return std::make_shared<Tap>([this, text, href] { tapped << text + u'>' + href; });
  }
};

ViewOptions options(ViewDelegate* delegate = nullptr, const ElementBuilders* builders = nullptr) {
  ViewOptions o;
  o.sheet = StyleSheet::fallback(AppTokens::light(), 1);
  o.tokens = &AppTokens::light();
  o.delegate = delegate;
  o.builders = builders;
  return o;
}

// The blocks without the spacers between them.
std::vector<BlockPtr> solid(const std::vector<BlockPtr>& blocks) {
  std::vector<BlockPtr> out;
  for (const auto& b : blocks)
    if (!dynamic_cast<feed::SpaceBlock*>(b.get())) out.push_back(b);
  return out;
}

TEST(MarkdownView, BlocksComeWithSpacersAndReadInOrder) {
  const Nodes doc = {
      el("h2", {tx("Итоги")}),
      el("p", {tx("Первая "), el("strong", {tx("строка")}), tx("\nи вторая")}),
      el("ul", {el("li", {tx("один")}), el("li", {tx("два")})}),
      el("pre", {el("code", {tx("let x = 1;\n")})}),
      Node::makeHtml("<b>сырой</b>"),
  };
  const auto blocks = buildView(doc, options());
  ASSERT_EQ(blocks.size(), 9u);  // five blocks, four spacers
  for (std::size_t i = 1; i < blocks.size(); i += 2)
    EXPECT_TRUE(dynamic_cast<feed::SpaceBlock*>(blocks[i].get())) << i;
  // Soft breaks join the lines; raw HTML shows as written; the code block
  // loses its one final line break.
  QStringList texts;
  for (const auto& b : solid(blocks)) texts << b->plainText();
  EXPECT_EQ(texts, (QStringList{"Итоги", "Первая строка и вторая", "• один\n• два", "let x = 1;",
                                "<b>сырой</b>"}));
  // A heading gets more room above it than a paragraph.
  const auto second = buildView({el("p", {tx("a")}), el("h1", {tx("b")}), el("p", {tx("c")})}, options());
  ASSERT_EQ(second.size(), 5u);
  EXPECT_GT(second[1]->size(500).height(), second[3]->size(500).height());
}

TEST(MarkdownView, BlocksAreAsWideAsTheirText) {
  const auto blocks = solid(buildView({el("p", {tx("Коротко")})}, options()));
  ASSERT_EQ(blocks.size(), 1u);
  const QSizeF s = blocks[0]->size(600);
  EXPECT_GT(s.width(), 20);
  EXPECT_LT(s.width(), 200);
  // Wrapped at a narrow width, it grows in lines.
  const auto flow = std::dynamic_pointer_cast<FlowBlock>(
      solid(buildView({el("p", {tx(QString("слово ").repeated(40))})}, options()))[0]);
  ASSERT_TRUE(flow);
  flow->size(200);
  EXPECT_GT(flow->lineCount(), 3);
  EXPECT_LE(flow->lastSize().width(), 200);
}

TEST(MarkdownView, LinkTapCallsTheDelegate) {
  Links links;
  const auto blocks = solid(buildView(
      {el("p", {tx("Смотри "), el("a", {tx("сайт")}, {{"href", "https://example.com"}}), tx(" тут")})},
      options(&links)));
  auto* flow = dynamic_cast<FlowBlock*>(blocks.at(0).get());
  ASSERT_TRUE(flow);
  flow->size(600);
  // Somewhere along the line the link is hit; the plain text is not.
  std::optional<feed::Hit> hit;
  for (qreal x = 0; x < flow->lastSize().width() && !hit; x += 2) hit = flow->hitTest(QPointF(x, 8));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, QStringLiteral("link-https://example.com"));
  EXPECT_GT(hit->rect.left(), 10);
  ASSERT_TRUE(hit->press);
  hit->press({}, {});
  EXPECT_EQ(links.tapped, QStringList{"сайт>https://example.com"});
  EXPECT_FALSE(flow->hitTest(QPointF(2, 8)));
}

TEST(MarkdownView, HeadingsAndParagraphsHoldTheirLinksWhichSayTheirAddress) {
  Links links;
  const auto blocks = solid(buildView(
      {el("h2", {tx("План")}),
       el("p", {tx("Смотри "), el("a", {tx("сайт")}, {{"href", "https://example.com"}}), tx(" и "),
                el("a", {tx("https://e.ru")}, {{"href", "https://e.ru"}}), tx(" тут"),
                el("footnote-ref", {}, {{"n", "1"}})})},
      options(&links)));
  ASSERT_EQ(blocks.size(), 2u);
  std::vector<feed::AccessibleNode> nodes;
  feed::PaintEnv env;
  env.accessible = &nodes;
  QImage image(600, 200, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  for (const auto& b : blocks) {
    b->size(600);
    b->paint(p, QPointF(), env);
  }
  QStringList read;
  for (const feed::AccessibleNode& n : nodes) read << QString::number(int(n.role)) + u' ' + n.name;
  const QString link = QString::number(int(QAccessible::Link));
  EXPECT_EQ(read, (QStringList{QString::number(int(QAccessible::Heading)) + QStringLiteral(" План"),
                               QString::number(int(QAccessible::Paragraph)) + QStringLiteral(" Смотри сайт и https://e.ru тут1"),
                               link + QStringLiteral(" сайт (https://example.com)"), link + QStringLiteral(" https://e.ru"),
                               link + QStringLiteral(" Сноска 1")}));
  EXPECT_EQ(dynamic_cast<FlowBlock*>(blocks[0].get())->heading(), 2);
  // The links are the paragraph's, each standing in it as its words; the footnote is a stop.
  EXPECT_EQ(nodes[1].span, 3);
  EXPECT_EQ(nodes[2].inText, QStringLiteral("сайт"));
  EXPECT_EQ(nodes[2].description, QStringLiteral("https://example.com"));
  EXPECT_EQ(nodes[3].inText, QString());
  EXPECT_EQ(nodes[4].inText, QStringLiteral("1"));
  EXPECT_TRUE(nodes[4].focusable());
}

// A footnote's mark and its note's way back are stops keyed for each other; the way back
// reads as the whole note (the feed moves between them: FeedKeys).
TEST(MarkdownView, AFootnoteMarkAndItsNoteAreStopsForEachOther) {
  auto note = el("li", {el("p", {tx("Данные за 2023 год.")})}, {{"id", "fn-src"}});
  note->footnoteLabel = QStringLiteral("src");
  auto loose = el("li", {tx("Без абзаца.")}, {{"id", "fn-b"}});
  loose->footnoteLabel = QStringLiteral("b");
  const auto blocks = solid(buildView(
      {el("p", {tx("Рост"), el("footnote-ref", {}, {{"n", "1"}, {"label", "src"}}), tx(".")}),
       el("section", {el("ol", {note, loose})}, {{"class", "footnotes"}})},
      options()));
  std::vector<feed::AccessibleNode> nodes;
  feed::PaintEnv env;
  env.accessible = &nodes;
  QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  QStringList texts;
  for (const auto& b : blocks) {
    b->size(600);
    b->paint(p, QPointF(), env);
    texts << b->plainText();
  }
  EXPECT_TRUE(texts.last().contains(QStringLiteral("Данные за 2023 год. ↩\n"))) << texts.last().toStdString();
  EXPECT_TRUE(texts.last().endsWith(QStringLiteral("Без абзаца. ↩"))) << texts.last().toStdString();
  QStringList read;
  for (const feed::AccessibleNode& n : nodes)
    if (n.key.startsWith(u"note-")) {
      read << n.key + u' ' + n.name + u' ' + n.inText;
      EXPECT_EQ(n.role, QAccessible::Link);
      EXPECT_TRUE(n.focusable());
    }
  EXPECT_EQ(read, (QStringList{"note-src Сноска 1 1", "note-back-src Сноска 1: Данные за 2023 год. ↩",
                               "note-back-b Сноска 2: Без абзаца. ↩"}));
}

TEST(MarkdownView, ATableIsOneNodeWithItsCellsAndKeepsTheirLinks) {
  Links links;
  const auto blocks = solid(buildView(
      {el("table", {el("thead", {el("tr", {el("th", {tx("Город")}), el("th", {tx("Заметка")})})}),
                    el("tbody", {el("tr", {el("td", {tx("Москва")}),
                                           el("td", {tx("см. "), el("a", {tx("сайт")}, {{"href", "https://m.ru"}})})}),
                                 el("tr", {el("td", {tx("Казань")}), el("td", {})})})})},
      options(&links)));
  ASSERT_EQ(blocks.size(), 1u);
  std::vector<feed::AccessibleNode> nodes;
  feed::PaintEnv env;
  env.accessible = &nodes;
  QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  blocks[0]->size(600);
  blocks[0]->paint(p, QPointF(), env);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].role, QAccessible::Table);
  ASSERT_TRUE(nodes[0].table);
  EXPECT_EQ(nodes[0].table->columns, (QStringList{"Город", "Заметка"}));
  ASSERT_EQ(nodes[0].table->rows.size(), 2u);
  EXPECT_EQ(nodes[0].table->rows[0], (QStringList{"Москва", "см. сайт"}));
  EXPECT_EQ(nodes[0].table->rows[1], (QStringList{"Казань", ""}));
  // No cell is a loose paragraph; the link is the table's.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].span, 1);
  EXPECT_EQ(nodes[1].role, QAccessible::Link);
}

TEST(MarkdownView, TallerInlinePieceGrowsItsLine) {
  struct Tall : ElementBuilder {
    qreal height;
    InlinePiece::Align align;
    Tall(qreal h, InlinePiece::Align a) : height(h), align(a) {}
    std::optional<Built> visitElementAfter(const BuildContext&, const Node&, const TextStyle*,
                                           const TextStyle*) override {
      InlinePiece piece;
      piece.embed = box(30, height, QStringLiteral("x²"));
      piece.align = align;
      return Built::ofInlines({piece});
    }
  };
  auto flowWith = [](qreal h, InlinePiece::Align a) {
    ElementBuilders builders{{"math", std::make_shared<Tall>(h, a)}};
    const auto blocks = solid(buildView(
        {el("p", {tx("до "), el("math", {tx("x^2")}), tx(" после " + QString("слово ").repeated(30))})},
        options(nullptr, &builders)));
    auto flow = std::dynamic_pointer_cast<FlowBlock>(blocks.at(0));
    flow->size(300);
    return flow;
  };
  const auto plain = flowWith(4, InlinePiece::Align::middle);
  const qreal line = plain->lineRect(1).height();
  for (auto align : {InlinePiece::Align::middle, InlinePiece::Align::baseline}) {
    const auto tall = flowWith(60, align);
    EXPECT_GE(tall->lineRect(0).height(), 60);
    // The embed stays inside its line, and the next line starts below it.
    const QRectF embed = tall->embedRect(0);
    EXPECT_GE(embed.top(), tall->lineRect(0).top() - 0.5);
    EXPECT_LE(embed.bottom(), tall->lineRect(1).top() + 0.5);
    EXPECT_NEAR(tall->lineRect(1).height(), line, 0.5);
    EXPECT_TRUE(tall->plainText().startsWith(QStringLiteral("до x² после")));
  }
}

TEST(MarkdownView, ElementBuildersReplaceDeclineOrFail) {
  struct Log : ElementBuilder {
    QStringList* log;
    enum Mode { decline, replace, fail } mode;
    Log(QStringList* l, Mode m) : log(l), mode(m) {}
    void visitElementBefore(const Node& e) override { *log << "before " + e.tag; }
    std::optional<Built> visitElementAfter(const BuildContext& c, const Node& e, const TextStyle* preferred,
                                           const TextStyle*) override {
      *log << "after " + e.tag;
      EXPECT_TRUE(c.tokens);
      if (mode == fail) throw std::runtime_error("broken");
      if (mode == decline) return std::nullopt;
      EXPECT_TRUE(preferred);  // the sheet has a style for "pre"
      return Built::ofBlock(box(50, 20, "свой: " + e.textContent()));
    }
  };
  const Nodes doc = {el("pre", {el("code", {tx("код\n")})})};
  QStringList log;
  for (auto mode : {Log::decline, Log::fail}) {
    ElementBuilders builders{{"pre", std::make_shared<Log>(&log, mode)}};
    const auto blocks = solid(buildView(doc, options(nullptr, &builders)));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(dynamic_cast<CodeBlockView*>(blocks[0].get())) << mode;
  }
  EXPECT_EQ(log, (QStringList{"before pre", "after pre", "before pre", "after pre"}));
  // The last entry for a tag wins.
  ElementBuilders builders{{"pre", std::make_shared<Log>(&log, Log::fail)},
                           {"pre", std::make_shared<Log>(&log, Log::replace)}};
  const auto blocks = solid(buildView(doc, options(nullptr, &builders)));
  EXPECT_EQ(blocks.at(0)->plainText(), QStringLiteral("свой: код\n"));
}

TEST(MarkdownView, ListsNumberFromTheirStartAndDrawTaskBoxes) {
  const Nodes doc = {
      el("ol", {el("li", {tx("a")}), el("li", {tx("b"), el("ul", {el("li", {tx("c")})})})}, {{"start", "9"}}),
      el("ul",
         {el("li", {Node::empty("input"), tx(" готово")},
             {{"class", "task-list-item"}}),
          el("li", {[] {
                      auto i = Node::empty("input");
                      i->setAttribute("checked", "");
                      return i;
                    }(),
                    tx(" сделано")},
             {{"class", "task-list-item"}})}),
  };
  const auto blocks = solid(buildView(doc, options()));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->plainText(), QStringLiteral("9. a\n10. b\n• c"));
  EXPECT_EQ(blocks[1]->plainText(), QStringLiteral("[ ] готово\n[x] сделано"));
  // Item text starts right of the markers, past the widest number.
  const QSizeF s = blocks[0]->size(400);
  EXPECT_GT(s.width(), 22);
}

// A table of `columns` columns with long cells.
NodePtr table(int columns, const QString& cell, const QString& align = {}) {
  Nodes head, row;
  for (int i = 0; i < columns; ++i) {
    auto th = el("th", {tx(QStringLiteral("Колонка %1").arg(i))});
    if (!align.isEmpty()) th->setAttribute("align", align);
    head.push_back(th);
    auto td = el("td", {tx(cell)});
    if (!align.isEmpty()) td->setAttribute("align", align);
    row.push_back(td);
  }
  return el("table", {el("thead", {el("tr", head)}), el("tbody", {el("tr", row)})});
}

TEST(MarkdownView, WideTableScrollsSidewaysNarrowOneFits) {
  auto narrow = solid(buildView({table(2, "1")}, options()))[0];
  narrow->size(600);
  EXPECT_LT(narrow->lastSize().width(), 600);
  EXPECT_FALSE(narrow->hitTest(QPointF(10, 10)).value_or(feed::Hit{}).scrollX);

  auto wide = solid(buildView({table(8, "длинное-слово-без-пробелов")}, options()))[0];
  wide->size(400);
  EXPECT_EQ(wide->lastSize().width(), 400);
  auto hit = wide->hitTest(QPointF(10, 10));
  ASSERT_TRUE(hit && hit->scrollX);
  EXPECT_FALSE(hit->scrollX(-20));  // already at the start
  EXPECT_TRUE(hit->scrollX(150));
  EXPECT_TRUE(hit->scrollX(1e6));
  EXPECT_FALSE(hit->scrollX(10));  // at the end
  EXPECT_EQ(wide->plainText().count(u'\t'), 14);
  EXPECT_TRUE(wide->plainText().startsWith(QStringLiteral("Колонка 0\tКолонка 1")));
}

TEST(MarkdownView, CodeBlockScrollsWideLinesOnly) {
  auto code = [](const QString& text) {
    auto b = solid(buildView({el("pre", {el("code", {tx(text)})})}, options()))[0];
    b->size(300);
    return b;
  };
  EXPECT_FALSE(code("short\n")->hitTest(QPointF(10, 10)));
  auto wide = code(QString("x").repeated(200) + "\n\n");
  EXPECT_EQ(wide->plainText(), QString("x").repeated(200) + "\n");  // one final break kept
  auto hit = wide->hitTest(QPointF(10, 10));
  ASSERT_TRUE(hit && hit->scrollX);
  EXPECT_TRUE(hit->scrollX(50));
  EXPECT_EQ(dynamic_cast<CodeBlockView*>(wide.get())->scrollOffset(), 50);
}

TEST(MarkdownView, PicturesGoThroughTheImageBuilderOrShowTheirAlt) {
  const Nodes doc = {el("p", {Node::empty("img")})};
  doc[0]->children->front()->setAttribute("src", "a.png");
  doc[0]->children->front()->setAttribute("alt", "кот");
  EXPECT_EQ(solid(buildView(doc, options()))[0]->plainText(), QStringLiteral("кот"));
  ViewOptions o = options();
  QString seen;
  o.image = [&seen](const QString& src, const QString&, const QString& alt) {
    seen = src + u'|' + alt;
    return box(80, 60, QStringLiteral("картинка"));
  };
  const auto blocks = solid(buildView(doc, o));
  EXPECT_EQ(seen, QStringLiteral("a.png|кот"));
  EXPECT_EQ(blocks[0]->size(400), QSizeF(80, 60));  // alone in its paragraph: a block
}

TEST(MarkdownView, StyleSheetMergesSetEntriesOnly) {
  const StyleSheet base = StyleSheet::fallback(AppTokens::light(), 1);
  StyleSheet host;
  host.link = QColor(Qt::red);
  host.styles.insert("p", AppText::caption());
  const StyleSheet merged = base.merged(host);
  EXPECT_EQ(merged.link, QColor(Qt::red));
  EXPECT_EQ(merged.text, base.text);
  EXPECT_EQ(*merged.style("p"), AppText::caption());
  EXPECT_EQ(*merged.style("h1"), *base.style("h1"));
  EXPECT_EQ(base.merged(StyleSheet{}), base);
  EXPECT_FALSE(merged == base);
  // The text scale reaches every style.
  EXPECT_NEAR(StyleSheet::fallback(AppTokens::light(), 1.5).style("p")->size, base.style("p")->size * 1.5, 1e-9);
}

TEST(MarkdownView, HostileTreesDoNotCrash) {
  // Deep nesting, NUL and a lone surrogate.
  NodePtr deep = tx(QString(u'\0') + QChar(0xD800) + "дно");
  for (int i = 0; i < 3000; ++i) deep = el(i % 2 ? "blockquote" : "em", {deep});
  const auto blocks = buildView({deep}, options());
  ASSERT_FALSE(blocks.empty());
  blocks[0]->size(300);
  QImage image = uitest::canvas(300, 300);
  QPainter p(&image);
  blocks[0]->paint(p, {}, feed::PaintEnv{});
  EXPECT_TRUE(blocks[0]->plainText().endsWith(QStringLiteral("дно")));
}

TEST(MarkdownView, RendersToPng) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  auto tableNode = el("table", {el("thead", {el("tr", {el("th", {tx("Город")}), el("th", {tx("Цена")}, {{"align", "right"}})})}),
                                el("tbody", {el("tr", {el("td", {tx("Москва")}), el("td", {tx("1 200 ₽")}, {{"align", "right"}})}),
                                             el("tr", {el("td", {tx("Казань, "), el("code", {tx("KZN")})}),
                                                       el("td", {tx("≈3,5 млн")}, {{"align", "right"}})})})});
  auto checked = Node::empty("input");
  checked->setAttribute("checked", "");
  const Nodes doc = {
      el("h1", {tx("Отчёт за неделю")}),
      el("p", {tx("Текст с "), el("em", {tx("курсивом")}), tx(", "), el("strong", {tx("жирным")}), tx(", "),
               el("del", {tx("зачёркнутым")}), tx(", кодом "), el("code", {tx("npm ci")}), tx(" и "),
               el("a", {tx("ссылкой")}, {{"href", "https://example.com"}}), tx(". Сноска"),
               el("footnote-ref", {}, {{"n", "1"}}), tx(".")}),
      el("h3", {tx("Списки")}),
      el("ul", {el("li", {tx("первый пункт")}),
                el("li", {tx("второй, с вложенным"), el("ul", {el("li", {tx("вложенный")})})})}),
      el("ol", {el("li", {tx("девятый")}), el("li", {tx("десятый")})}, {{"start", "9"}}),
      el("ul", {el("li", {Node::empty("input"), tx(" не сделано")}, {{"class", "task-list-item"}}),
                el("li", {checked, tx(" сделано")}, {{"class", "task-list-item"}})}),
      el("blockquote", {el("p", {tx("Цитата: длинная мысль, которая переносится на следующую строку, когда окно узкое.")})}),
      tableNode,
      el("pre", {el("code", {tx("fn main() {\n    println!(\"Привет, мир — это очень длинная строка кода, она не переносится\");\n}\n")})}),
      Node::empty("hr"),
      el("p", {tx("Конец.")}),
      el("section", {el("ol", {el("li", {el("p", {tx("Текст сноски.")})}, {{"id", "fn-1"}})})}, {{"class", "footnotes"}}),
  };
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const AppTokens& t = AppTokens::forBrightness(b);
    ViewOptions o;
    o.sheet = StyleSheet::fallback(t, 1);
    o.tokens = &t;
    auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::start, 0);
    for (const auto& block : buildView(doc, o)) col->add(block);
    for (int width : {720, 400}) {
      const QSizeF s = col->size(width - 32);
      EXPECT_LE(s.width(), width - 32);
      QImage image(width, int(s.height()) + 32, QImage::Format_ARGB32_Premultiplied);
      image.fill(t.bg);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      feed::PaintEnv env;
      env.tokens = &t;
      col->paint(p, QPointF(16, 16), env);
      p.end();
      const QString name = QStringLiteral("/markdown_%1_%2.png").arg(b == Brightness::dark ? "dark" : "light").arg(width);
      EXPECT_TRUE(image.save(uitest::artifactDir() + name));
    }
  }
}

// One plain run in the paragraph style.
std::shared_ptr<FlowBlock> plainFlow(const QString& text) {
  const TextStyle style = StyleSheet::fallback(AppTokens::light(), 1).style(QStringLiteral("p"))->withColor(
      AppTokens::light().text);
  FlowBlock::Run run;
  run.text = text;
  run.style = style;
  return std::make_shared<FlowBlock>(std::vector<FlowBlock::Run>{run}, std::vector<FlowBlock::Link>{}, style);
}

QImage drawn(const FlowBlock& block) {
  QImage image(int(block.lastWidth()) + 8, int(block.lastSize().height()) + 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  block.paint(p, QPointF(4, 4), env);
  return image;
}

// Lines, sizes, carets and hit offsets of two laid-out paragraphs.
void expectSameLayout(const FlowBlock& grown, const FlowBlock& fresh, const std::string& where) {
  ASSERT_EQ(grown.plainText(), fresh.plainText()) << where;
  ASSERT_EQ(grown.lineCount(), fresh.lineCount()) << where;
  EXPECT_EQ(grown.lastSize(), fresh.lastSize()) << where;
  EXPECT_EQ(grown.firstBaseline(), fresh.firstBaseline()) << where;
  for (int i = 0; i < fresh.lineCount(); ++i) {
    EXPECT_EQ(grown.lineRect(i), fresh.lineRect(i)) << where << " line " << i;
    const QRectF r = fresh.lineRect(i);
    for (qreal x : {0.0, 37.0, r.width() / 2, r.width() - 1})
      EXPECT_EQ(grown.selectionOffsetAt(QPointF(x, r.center().y())), fresh.selectionOffsetAt(QPointF(x, r.center().y())))
          << where << " line " << i << " x " << x;
  }
  const int n = fresh.selectionLength();
  for (int at : {0, 1, n / 3, n / 2, n - 1, n})
    for (bool up : {false, true}) {
      const auto a = grown.caretAt(at, up), b = fresh.caretAt(at, up);
      ASSERT_EQ(a.has_value(), b.has_value()) << where << " caret " << at;
      if (a) {
        EXPECT_EQ(a->bottom, b->bottom) << where << " caret " << at << " up " << up;
      }
    }
}

// A paragraph streamed word by word grows from the one before (its lines but
// the last kept): at every width it breaks, measures, selects and draws as a
// fresh paragraph of the same text, also after the width changes.
TEST(MarkdownView, GrownParagraphLaysOutAsAFreshOne) {
  const QString pieces[] = {QStringLiteral(" проверяю"), QStringLiteral(" модуль"), QStringLiteral(" и"),
                            QStringLiteral(" пишу"),     QStringLiteral(" ответ,"), QStringLiteral(" word"),
                            QStringLiteral("s"),         QStringLiteral(" Отдельно"), QStringLiteral(" , ,")};
  const QString longWord = QString(70, u'ш');
  for (qreal width : {90.0, 260.0, 700.0}) {
    std::shared_ptr<FlowBlock> grown = plainFlow(QStringLiteral("Пишу"));
    grown->size(width);
    QString text = grown->plainText();
    int kept = 0;
    for (int step = 0; step < 120; ++step) {
      // Now and then a word longer than the narrow line.
      const QString more = step % 37 == 36 ? u' ' + longWord : pieces[step % std::size(pieces)];
      std::shared_ptr<FlowBlock> next = FlowBlock::grown(grown, more);
      ASSERT_TRUE(next) << step;
      text += more;
      const auto fresh = plainFlow(text);
      next->size(width);
      fresh->size(width);
      const std::string where = "width " + std::to_string(int(width)) + " step " + std::to_string(step);
      expectSameLayout(*next, *fresh, where);
      if (grown->lineCount() >= 2) ++kept;
      if (step % 10 == 9) {
        const int n = fresh->selectionLength();
        next->setSelection(3, n - 5);
        fresh->setSelection(3, n - 5);
        EXPECT_EQ(drawn(*next), drawn(*fresh)) << where;
        next->setSelection(0, 0);
      }
      grown = next;
    }
    EXPECT_GT(kept, 60) << "most steps grew from kept lines at " << width;
    // A width change lays the whole paragraph out anew.
    const auto fresh = plainFlow(text);
    for (qreal other : {width + 33, width}) {
      grown->size(other);
      fresh->size(other);
      expectSameLayout(*grown, *fresh, "relaid at " + std::to_string(int(other)));
    }
    EXPECT_EQ(drawn(*grown), drawn(*fresh));
    // Grown from a paragraph laid out at another width.
    const auto wider = FlowBlock::grown(grown, QStringLiteral(" конец"));
    ASSERT_TRUE(wider);
    const auto freshWider = plainFlow(text + QStringLiteral(" конец"));
    wider->size(width + 50);
    freshWider->size(width + 50);
    expectSameLayout(*wider, *freshWider, "grown at a new width");
  }
}

// Pixels of the paragraph drawn mostly in each of red, green and blue.
struct Inks {
  int red = 0, green = 0, blue = 0;
};
Inks inksOf(const QImage& image) {
  Inks n;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int r = c.red(), g = c.green(), b = c.blue();
      n.red += r > 140 && g < 90 && b < 90;
      n.green += g > 100 && r < 60 && b < 60;
      n.blue += b > 140 && r < 90 && g < 90;
    }
  return n;
}

// A run in the paragraph's own look takes the pen's ink, one in another ink
// or font its own; paragraphs of one text in two inks share a shape and each
// still draws in its own.
TEST(MarkdownView, RunsDrawInTheirOwnInkOrTheParagraphs) {
  const TextStyle p = *StyleSheet::fallback(AppTokens::light(), 1).style(QStringLiteral("p"));
  const QColor red(200, 0, 0), green(0, 140, 0), blue(0, 0, 200);
  auto flow = [&](QColor base, std::vector<std::pair<QString, TextStyle>> runs) {
    std::vector<FlowBlock::Run> made;
    for (auto& [text, style] : runs) {
      FlowBlock::Run run;
      run.text = text;
      run.style = style;
      made.push_back(run);
    }
    auto block = std::make_shared<FlowBlock>(std::move(made), std::vector<FlowBlock::Link>{}, p.withColor(base));
    block->size(400);
    return block;
  };
  const QString word = QStringLiteral("Ёлочка");
  const auto inRed = flow(red, {{word, p.withColor(red)}});
  const auto inBlue = flow(blue, {{word, p.withColor(blue)}});
  const auto mixed = flow(red, {{word, p}, {QStringLiteral(" зелёная"), p.withColor(green)}});
  const auto bold = flow(blue, {{word, AppText::weight(p, 700).withColor(blue)}});
  struct Case {
    const char* name;
    const FlowBlock& block;
    bool red, green, blue;
  };
  const Case cases[] = {{"red", *inRed, true, false, false},
                        {"blue, the red one's text", *inBlue, false, false, true},
                        {"the base's and a green run", *mixed, true, true, false},
                        {"bold in the base's ink", *bold, false, false, true}};
  for (const Case& c : cases) {
    const Inks n = inksOf(drawn(c.block));
    EXPECT_EQ(n.red > 20, c.red) << c.name << " red " << n.red;
    EXPECT_EQ(n.green > 20, c.green) << c.name << " green " << n.green;
    EXPECT_EQ(n.blue > 20, c.blue) << c.name << " blue " << n.blue;
  }
  EXPECT_GT(bold->unwrappedWidth(), inBlue->unwrappedWidth());
}

TEST(MarkdownView, OnlyALeftToRightPlainRunGrows) {
  const auto laid = [](std::shared_ptr<FlowBlock> b) {
    b->size(300);
    return b;
  };
  EXPECT_TRUE(FlowBlock::grown(laid(plainFlow(QStringLiteral("Текст"))), QStringLiteral(" ещё")));
  EXPECT_FALSE(FlowBlock::grown(nullptr, QStringLiteral(" ещё")));
  EXPECT_FALSE(FlowBlock::grown(laid(plainFlow(QStringLiteral("Текст"))), QStringLiteral(" שלום")))
      << "right-to-left text";
  EXPECT_FALSE(FlowBlock::grown(laid(plainFlow(QStringLiteral("שלום, текст"))), QStringLiteral(" ещё")));
  EXPECT_FALSE(FlowBlock::grown(laid(plainFlow(QStringLiteral("Текст"))), QStringLiteral(" \u0661\u0662")))
      << "Arabic digits";
  EXPECT_FALSE(FlowBlock::grown(laid(plainFlow(QStringLiteral("Текст"))), QStringLiteral("\nещё")));
  EXPECT_FALSE(FlowBlock::grown(laid(plainFlow(QStringLiteral("слово ").repeated(700))), QStringLiteral(" ещё")))
      << "longer than Qt shapes in one piece";
  const TextStyle style = StyleSheet::fallback(AppTokens::light(), 1).style(QStringLiteral("p"))->withColor(Qt::black);
  FlowBlock::Run a, b;
  a.text = QStringLiteral("Два ");
  a.style = b.style = style;
  b.text = QStringLiteral("куска");
  b.italic = true;
  EXPECT_FALSE(FlowBlock::grown(laid(std::make_shared<FlowBlock>(std::vector<FlowBlock::Run>{a, b},
                                                                 std::vector<FlowBlock::Link>{}, style)),
                                QStringLiteral(" ещё")));
  FlowBlock::Run linked = a;
  linked.link = 0;
  EXPECT_FALSE(FlowBlock::grown(
      laid(std::make_shared<FlowBlock>(std::vector<FlowBlock::Run>{linked},
                                       std::vector<FlowBlock::Link>{{QStringLiteral("https://example.com"), {}, nullptr}},
                                       style)),
      QStringLiteral(" ещё")));
}

}  // namespace
// Emphasis 100,000 levels deep: parsed, copied, written as HTML, drawn and
// freed on a thread with a 1 MiB stack.
TEST(MarkdownView, DeepEmphasisOnASmallStack) {
  const int k = 50000;
  const QString text = QStringLiteral("*a **a ").repeated(k) + u'b' + QStringLiteral(" a** a*").repeated(k);
  int depth = 0;
  qsizetype htmlSize = 0, plainSize = 0;
  std::size_t blocks = 0;
  vtest::onSmallStack([&] {
    Document doc({.extensions = &ExtensionSet::gitHubFlavored(), .encodeHtml = false});
    Nodes nodes = doc.parse(text);
    // Down the first element child at each level.
    for (const Node* n = nodes.empty() ? nullptr : nodes.front().get(); n;) {
      const Node* next = nullptr;
      if (n->children)
        for (const auto& c : *n->children)
          if (c->isElement()) {
            next = c.get();
            break;
          }
      if (next) ++depth;
      n = next;
    }
    const NodePtr copy = nodes.front()->copy();
    plainSize = copy->textContent().size();
    htmlSize = renderHtml(nodes).size();
    blocks = buildView(nodes, options()).size();
  });
  EXPECT_GE(depth, 2 * k);
  EXPECT_EQ(plainSize, text.size() - 6 * k);  // the text without its delimiters
  EXPECT_GT(htmlSize, text.size());
  EXPECT_EQ(blocks, 1u);
}

}  // namespace md
