#include "reply/table_view.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

#include "markdown/md_view.h"
#include "reply/markdown_cache.h"
#include "reply/reply_slots.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace rich {
namespace {

using md::Node;
using md::NodePtr;

NodePtr tx(const QString& t) { return Node::makeText(t); }
NodePtr el(const QString& tag, md::Nodes kids = {}, std::vector<std::pair<QString, QString>> attrs = {}) {
  NodePtr n = Node::element(tag, std::move(kids));
  for (auto& [k, v] : attrs) n->setAttribute(k, v);
  return n;
}

md::Nodes parseReply(const QString& text) {
  md::Document doc({.extensions = &md::ExtensionSet::gitHubFlavored(),
                    .blockSyntaxes = newReplyBlockSyntaxes(),
                    .inlineSyntaxes = newReplyInlineSyntaxes()});
  return doc.parse(text);
}

NodePtr firstTagged(const md::Nodes& nodes, const QString& tag) {
  for (const auto& n : nodes) {
    if (!n || !n->isElement()) continue;
    if (n->tag == tag) return n;
    if (n->children)
      if (NodePtr found = firstTagged(*n->children, tag)) return found;
  }
  return nullptr;
}

struct Env {
  QStringList opened, said;
  feed::RichBlockContext context() {
    feed::RichBlockContext c;
    c.openLink = [this](const QString& l) { opened << l; };
    c.say = [this](const QString& t, bool) { said << t; };
    return c;
  }
};

std::shared_ptr<ReplyTableView> build(const NodePtr& replyTable, std::optional<feed::RichBlockContext> env = {},
                                      bool passThrough = false) {
  ReplyTableBuilder builder(std::move(env), passThrough);
  md::BuildContext context{&AppTokens::light(), 1};
  auto built = builder.visitElementAfter(context, *replyTable, nullptr, nullptr);
  if (!built) return nullptr;
  return std::dynamic_pointer_cast<ReplyTableView>(built->block);
}

std::shared_ptr<ReplyTableView> viewOf(const QString& markdown, std::optional<feed::RichBlockContext> env = {}) {
  NodePtr table = firstTagged(parseReply(markdown), QStringLiteral("reply-table"));
  return table ? build(table, std::move(env)) : nullptr;
}

// A table of `cols` columns and `rows` body rows of short words.
QString pipeTable(int cols, int rows, const QString& word = QStringLiteral("да")) {
  QString head = QStringLiteral("|"), rule = QStringLiteral("|"), body;
  for (int k = 0; k < cols; ++k) {
    head += QStringLiteral(" h%1 |").arg(k);
    rule += QStringLiteral("---|");
  }
  for (int r = 0; r < rows; ++r) {
    body += u'|';
    for (int k = 0; k < cols; ++k) body += QStringLiteral(" %1%2 |").arg(word).arg(r);
    body += u'\n';
  }
  return head + u'\n' + rule + u'\n' + body;
}

// Every distinct hit key over the laid-out view, with one of its hits.
std::map<QString, feed::Hit> hitsOf(const feed::Block& view) {
  std::map<QString, feed::Hit> out;
  const QSizeF s = view.lastSize();
  for (qreal y = 0; y < s.height(); y += 2)
    for (qreal x = 0; x < s.width(); x += 2)
      if (auto hit = view.hitTest({x, y})) out.emplace(hit->key, *hit);
  return out;
}

QImage painted(feed::Block& view, qreal width, const AppTokens& t = AppTokens::light()) {
  const QSizeF s = view.size(width);
  QImage image(int(std::ceil(s.width())) + 32, int(std::ceil(s.height())) + 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(t.bg);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  feed::PaintEnv env;
  env.tokens = &t;
  view.paint(p, QPointF(16, 16), env);
  return image;
}

// ---- Parse and builder ---------------------------------------------------------------

TEST(ReplyTableParse, WrapsPipeTablesOnly) {
  const QString text = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n");
  const md::Nodes nodes = parseReply(text);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->tag, QStringLiteral("reply-table"));
  EXPECT_TRUE(nodes[0]->attributes.empty());
  ASSERT_TRUE(nodes[0]->children && nodes[0]->children->size() == 1);
  const NodePtr table = nodes[0]->children->front();
  EXPECT_EQ(table->tag, QStringLiteral("table"));
  EXPECT_EQ(firstTagged({table}, QStringLiteral("td"))->textContent(), QStringLiteral("1"));

  md::Document::Options options;
  options.extensions = &md::ExtensionSet::gitHubFlavored();
  md::Document plain(options);
  EXPECT_EQ(plain.parse(text)[0]->tag, QStringLiteral("table"));
  // Not a table: the lines stay for the next syntaxes.
  const md::Nodes prose = parseReply(QStringLiteral("| a | b |\nпросто текст"));
  ASSERT_EQ(prose.size(), 1u);
  EXPECT_EQ(prose[0]->tag, QStringLiteral("p"));
}

TEST(ReplyTableParse, BreakTagsThroughTheReplySyntaxes) {
  const struct {
    const char* text;
    bool breaks;
  } cases[] = {{"a<BR>b", true}, {"a<br/>b", true}, {"a<br  />b", true}, {"a<Br>b", true}, {"a<br/ >b", false}};
  for (const auto& c : cases) {
    const NodePtr p = firstTagged(parseReply(QString::fromUtf8(c.text)), QStringLiteral("p"));
    ASSERT_TRUE(p) << c.text;
    const NodePtr br = firstTagged({p}, QStringLiteral("br"));
    EXPECT_EQ(bool(br), c.breaks) << c.text;
    if (br) {
      EXPECT_EQ(p->children->size(), 3u) << "a, br, b: " << c.text;
    }
  }
}

TEST(ReplyTableBuilderTest, DeclinesWhereTheStandardTableDraws) {
  const NodePtr table = firstTagged(parseReply(pipeTable(2, 1)), QStringLiteral("reply-table"));
  ASSERT_TRUE(table);
  EXPECT_TRUE(build(table));
  EXPECT_FALSE(build(table, std::nullopt, true)) << "pass-through";
  EXPECT_FALSE(build(el("reply-table", {el("p", {tx("x")})}))) << "no table";
  EXPECT_FALSE(build(el("reply-table", {el("table", {el("thead", {el("tr")})})}))) << "no header cell";

  const NodePtr formula =
      firstTagged(parseReply(QStringLiteral("| a | b |\n|---|---|\n| $x^2$ | 2 |\n")), QStringLiteral("reply-table"));
  ASSERT_TRUE(firstTagged({formula}, QStringLiteral("math-inline")));
  EXPECT_FALSE(build(formula));

  const auto headerOnly = viewOf(QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n"));
  ASSERT_TRUE(headerOnly);
  EXPECT_EQ(headerOnly->bodyRows(), 0);
}

TEST(ReplyTableBuilderTest, AlignmentsFromTheDelimiterRow) {
  const auto view = viewOf(QStringLiteral("| a | b | c | d |\n|:-:|--:|:--|---|\n| 1 | 2 | 3 | 4 |\n"));
  ASSERT_TRUE(view);
  const std::vector<Qt::Alignment> want{Qt::AlignHCenter, Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft};
  EXPECT_EQ(view->params().aligns, want);
}

TEST(ReplyTableBuilderTest, RowsKeepTheirCellsAndTheBaseStyleIsTheStandardParagraph) {
  const auto view = viewOf(QStringLiteral("| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n"));
  ASSERT_TRUE(view);
  ASSERT_EQ(view->params().rows.size(), 3u);
  EXPECT_EQ(view->params().rows[0].size(), 2u);
  EXPECT_EQ(view->params().rows[0][0]->tag, QStringLiteral("th"));
  EXPECT_EQ(view->params().rows[1][0]->tag, QStringLiteral("td"));
  const md::StyleSheet sheet = md::StyleSheet::fallback(AppTokens::light(), 1);
  EXPECT_EQ(view->params().baseStyle, *sheet.style(QStringLiteral("p")));
  EXPECT_FALSE(view->params().onLink) << "no environment, no link callback";
}

TEST(ReplyTableBuilderTest, ARepliesTableReachesTheViewThroughTheMarkdownBody) {
  Env env;
  MarkdownParams params;
  params.text = QStringLiteral("Итог:\n\n| Город | Цена |\n|---|---|\n| Москва | 1 200 |\n| Казань | 900 |\n");
  params.scope = QStringLiteral("reply-table-test");
  params.extensionSet = &md::ExtensionSet::gitHubFlavored();
  params.blockSyntaxes = newReplyBlockSyntaxes();
  params.inlineSyntaxes = newReplyInlineSyntaxes();
  params.elementBuilders = newReplyBuilders(env.context());
  params.narrow = true;
  SharedMarkdownBody body(params);
  body.size(360);
  std::vector<feed::Block*> stack{&body};
  ReplyTableView* view = nullptr;
  while (!stack.empty() && !view) {
    feed::Block* b = stack.back();
    stack.pop_back();
    view = dynamic_cast<ReplyTableView*>(b);
    if (auto* layer = dynamic_cast<RepaintBoundary*>(b)) stack.push_back(layer->child());
    if (auto* col = dynamic_cast<feed::ColumnBlock*>(b))
      for (const auto& c : col->children()) stack.push_back(c.get());
    if (auto* md = dynamic_cast<SharedMarkdownBody*>(b))
      for (const auto& c : md->blocks()) stack.push_back(c.get());
  }
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->params().narrow);
  // The numeric column arrives right-aligned from the parse cache.
  EXPECT_EQ(view->params().aligns, (std::vector<Qt::Alignment>{Qt::AlignLeft, Qt::AlignRight}));
  EXPECT_TRUE(view->params().onLink && view->params().onNotice);
  EXPECT_TRUE(body.plainText().contains(QStringLiteral("Москва\t1 200")));
}

// ---- Text routines --------------------------------------------------------------------

TEST(ReplyTableText, KeepNumbersWhole) {
  const QString nb(QChar(0x00A0));
  const struct {
    QString in, out;
  } cases[] = {
      {QStringLiteral("1 234 567 ₽"), QStringLiteral("1") + nb + "234" + nb + "567" + nb + QStringLiteral("₽")},
      {QStringLiteral("12 345 678 901"), "12" + nb + "345" + nb + "678" + nb + "901"},
      {QStringLiteral("1 2345"), QStringLiteral("1 2345")},
      {QStringLiteral("15 %"), "15" + nb + "%"},
      {QStringLiteral("3 млн"), "3" + nb + QStringLiteral("млн")},
      {QStringLiteral("7 млрд"), "7" + nb + QStringLiteral("млрд")},
      {QStringLiteral("5 руб."), "5" + nb + QStringLiteral("руб.")},
      {QStringLiteral("2\u2009000"), "2" + nb + "000"},
      {QStringLiteral("5 яблок"), QStringLiteral("5 яблок")},
      {QStringLiteral("без чисел"), QStringLiteral("без чисел")},
  };
  for (const auto& c : cases) EXPECT_EQ(keepNumbersWhole(c.in), c.out) << c.in.toStdString();
}

TEST(ReplyTableText, CellTextAndCopiedNotice) {
  const NodePtr cell = el("td", {tx("a"), el("br", {}), el("strong", {tx("b")}), el("img", {}, {{"alt", "рис"}}),
                                 el("cite", {}, {{"n", "3"}})});
  EXPECT_EQ(cellText(*cell), QStringLiteral("a bрис[3]"));
  EXPECT_EQ(copiedNotice(QStringLiteral("npm ci")), QStringLiteral("Скопировано: npm ci"));
  EXPECT_EQ(copiedNotice(QString(41, u'x')), QStringLiteral("Скопировано: ") + QString(40, u'x') + QStringLiteral("…"));
}

// ---- The choice of form ---------------------------------------------------------------

TEST(ReplyTableForm, ChoiceByMinimumWidthsAndColumnShare) {
  const qreal inf = std::numeric_limits<qreal>::infinity();
  const struct {
    const char* name;
    std::vector<qreal> minWidths;
    int body;
    qreal width;
    bool cards;
  } cases[] = {
      {"sum over width - 2", {100, 150, 150}, 3, 400, true},
      {"sum fits", {100, 150, 150}, 3, 402, false},
      {"four narrow columns", {40, 40, 40, 40}, 3, 320, true},
      {"two narrow columns", {40, 40}, 3, 320, false},
      {"header only", {500, 500}, 0, 300, false},
      {"unbounded", {500, 500, 500}, 3, inf, false},
      {"a million counts as unbounded", {5e6}, 3, 1e6, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplyTableView::cardsFor(c.minWidths, c.body, c.width), c.cards) << c.name;
}

TEST(ReplyTableForm, ViewsSwitchByWidth) {
  const auto four = viewOf(pipeTable(4, 3));
  four->size(320);
  EXPECT_TRUE(four->showsCards());
  EXPECT_EQ(four->formKey(), QStringLiteral("reply-table-cards"));
  const auto two = viewOf(pipeTable(2, 3));
  two->size(320);
  EXPECT_FALSE(two->showsCards());
  EXPECT_EQ(two->formKey(), QStringLiteral("reply-table"));
  EXPECT_LE(two->lastSize().width(), 320);
  EXPECT_GE(two->lastSize().width(), 319) << "the grid fills the width";

  const auto headerOnly = viewOf(QStringLiteral("| длинный заголовок | ещё один длинный | и третий |\n|---|---|---|\n"));
  headerOnly->size(120);
  EXPECT_FALSE(headerOnly->showsCards());
  four->size(std::numeric_limits<qreal>::infinity());
  EXPECT_FALSE(four->showsCards());
  EXPECT_TRUE(std::isfinite(four->lastSize().width()));
}

TEST(ReplyTableForm, BoldOnlyCellsAreMeasuredAtSixHundred) {
  ReplyTableView::clearMeasuredForTests();
  const QString word = QStringLiteral("Широковещательный");
  const auto bold = viewOf(QStringLiteral("| a |\n|---|\n| **%1** |\n").arg(word));
  const auto mixed = viewOf(QStringLiteral("| a |\n|---|\n| **%1** и |\n").arg(word));
  const TextStyle base = *md::StyleSheet::fallback(AppTokens::light(), 1).style(QStringLiteral("p"));
  EXPECT_DOUBLE_EQ(bold->measure().minWidths[0], wordOf(word, AppText::weight(base, 600)) + 24);
  EXPECT_DOUBLE_EQ(mixed->measure().minWidths[0], wordOf(word, base) + 24);
  EXPECT_GT(bold->measure().minWidths[0], mixed->measure().minWidths[0]);
  EXPECT_EQ(bold->measure().lengths[0], word.size());
}

TEST(ReplyTableForm, MeasuresAreCachedByContent) {
  ReplyTableView::clearMeasuredForTests();
  const QString first = pipeTable(3, 2, QStringLiteral("первая"));
  const int before = ReplyTableView::measuresForTests();
  viewOf(first)->measure();
  viewOf(first)->measure();
  EXPECT_EQ(ReplyTableView::measuresForTests(), before + 1);
  for (int i = 0; i < 32; ++i) viewOf(pipeTable(2, 1, QStringLiteral("t%1-").arg(i)))->measure();
  EXPECT_EQ(ReplyTableView::measuredSizeForTests(), 32);
  viewOf(first)->measure();
  EXPECT_EQ(ReplyTableView::measuresForTests(), before + 34) << "evicted after 32 others";
  // The text scale is part of the key.
  auto scaled = viewOf(first);
  ReplyTableView::Params p = scaled->params();
  p.textScale = 1.2;
  ReplyTableView(p).measure();
  EXPECT_EQ(ReplyTableView::measuresForTests(), before + 35);
}

// ---- Cells ------------------------------------------------------------------------------

TEST(ReplyTableCells, InlineCodeCopiesWhenShortAndOutsideLinks) {
  Env env;
  const QString long81(81, u'x');
  const auto view = viewOf(QStringLiteral("| a | b |\n|---|---|\n| `npm ci` | `%1` |\n| [`in link`](https://e.ru) | x |\n")
                               .arg(long81),
                           env.context());
  ASSERT_TRUE(view);
  view->size(2000);
  ASSERT_FALSE(view->showsCards());
  const auto hits = hitsOf(*view);
  ASSERT_TRUE(hits.count(QStringLiteral("reply-table-code")));
  ASSERT_TRUE(hits.count(QStringLiteral("link-https://e.ru")));
  int copies = 0;
  for (const auto& [key, hit] : hits) copies += key == QStringLiteral("reply-table-code");
  EXPECT_EQ(copies, 1);
  // One copy tap (npm ci) and one link tap: 81 characters and code in a link make none.
  EXPECT_EQ(view->taps().size(), 2u);
  hits.at(QStringLiteral("reply-table-code")).press({}, {});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("npm ci"));
  EXPECT_EQ(env.said, QStringList{QStringLiteral("Скопировано: npm ci")});
  hits.at(QStringLiteral("link-https://e.ru")).press({}, {});
  EXPECT_EQ(env.opened, QStringList{QStringLiteral("https://e.ru")});
  // The copyable code is a node of its own for a screen reader.
  std::vector<feed::AccessibleNode> nodes;
  feed::PaintEnv paintEnv;
  paintEnv.accessible = &nodes;
  QImage canvas(view->lastSize().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&canvas);
  view->paint(painter, {}, paintEnv);
  painter.end();
  // A table holding the link beside it, both nodes too; the table reads its cells.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].role, QAccessible::Table);
  EXPECT_EQ(nodes[0].span, 2);
  ASSERT_TRUE(nodes[0].table);
  EXPECT_EQ(nodes[0].table->columns, (QStringList{"a", "b"}));
  ASSERT_EQ(nodes[0].table->rows.size(), 2u);
  EXPECT_EQ(nodes[0].table->rows[0][0], QStringLiteral("npm ci"));
  EXPECT_EQ(nodes[0].table->rows[1], (QStringList{"in link", "x"}));
  const auto copy = std::find_if(nodes.begin(), nodes.end(),
                                 [](const feed::AccessibleNode& n) { return n.name == QStringLiteral("Скопировать: npm ci"); });
  ASSERT_NE(copy, nodes.end());
  EXPECT_EQ(copy->description, QStringLiteral("npm ci"));
  EXPECT_FALSE(copy->rect.isEmpty());
  EXPECT_NE(std::find_if(nodes.begin(), nodes.end(),
                         [](const feed::AccessibleNode& n) { return n.role == QAccessible::Link; }),
            nodes.end());

  // Code with a line break is plain text.
  ReplyTableView::Params p;
  p.rows = {{el("th", {tx("a")})}, {el("td", {el("code", {tx("a\nb")})})}};
  ReplyTableView broken(p);
  broken.size(400);
  EXPECT_TRUE(broken.taps().empty());
}

TEST(ReplyTableCells, LinksCitationsAndEmptyTargets) {
  Env env;
  const auto view = viewOf(QStringLiteral("| a | b |\n|---|---|\n| [пусто]() | [сайт](https://e.ru) |\n"), env.context());
  view->size(600);
  const auto hits = hitsOf(*view);
  EXPECT_EQ(hits.size(), 1u) << "the link without a target does not react";
  EXPECT_TRUE(hits.count(QStringLiteral("link-https://e.ru")));

  // A citation pill opens its target through the citation callback.
  QStringList cited;
  ReplyTableView::Params p;
  p.rows = {{el("th", {tx("a")})}, {el("td", {tx("факт"), el("cite", {tx("2")}, {{"href", "https://src.ru"}})})}};
  p.onCite = [&](const QString& t) { cited << t; };
  ReplyTableView pill(p);
  pill.size(400);
  std::optional<feed::Hit> pillHit;
  for (const auto& [key, hit] : hitsOf(pill))
    if (hit.press) pillHit = hit;
  ASSERT_TRUE(pillHit);
  pillHit->press({}, {});
  EXPECT_EQ(cited, QStringList{QStringLiteral("https://src.ru")});
  EXPECT_EQ(pill.plainText(), QStringLiteral("a\nфакт[]"));
}

TEST(ReplyTableCells, TapsAreReleasedAtRebuildAndOnDestruction) {
  Env env;
  auto view = viewOf(QStringLiteral("| a | b | c |\n|---|---|---|\n| [x](https://e.ru) | `k` | z |\n"), env.context());
  view->size(1000);
  ASSERT_FALSE(view->showsCards());
  const std::vector<md::TapPtr> first = view->taps();
  ASSERT_EQ(first.size(), 2u);
  view->size(200);  // cards now
  ASSERT_TRUE(view->showsCards());
  for (const auto& tap : first) EXPECT_TRUE(tap->disposed());
  const std::vector<md::TapPtr> second = view->taps();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_FALSE(second[0]->disposed());
  view.reset();
  for (const auto& tap : second) EXPECT_TRUE(tap->disposed());
}

TEST(ReplyTableCells, ARebuildAtAKnownWidthMakesOnlyThePaintedCells) {
  ReplyTableView::clearMeasuredForTests();
  Env env;
  QString text = QStringLiteral("| a | b |\n|---|---|\n");
  for (int r = 0; r < 60; ++r) text += QStringLiteral("| [ссылка %1](https://e.ru/%1) | %1 |\n").arg(r);
  const auto cold = viewOf(text, env.context());
  const QSizeF size = cold->size(500);
  EXPECT_EQ(cold->taps().size(), 60u);
  const auto warm = viewOf(text, env.context());
  EXPECT_EQ(warm->size(500), size);
  EXPECT_TRUE(warm->taps().empty()) << "row heights came from the cache";
  QImage image(500, 200, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setClipRect(QRect(0, 0, 500, 200));
  warm->paint(p, {}, feed::PaintEnv{});
  EXPECT_GT(warm->taps().size(), 0u);
  EXPECT_LT(warm->taps().size(), 20u);
  EXPECT_EQ(warm->plainText(), cold->plainText());
}

// ---- Cards -------------------------------------------------------------------------------

TEST(ReplyTableCards, TitleAndPairsOfFilledCells) {
  const auto view = viewOf(
      QStringLiteral("| Город | Население | Примечание |\n|---|---|---|\n| Москва | 13 млн |  |\n| | 5 | есть |\n"));
  view->size(200);
  ASSERT_TRUE(view->showsCards());
  const QString nb(QChar(0x00A0));
  // Cards: title, then label and value per filled cell; the header's first cell never shows.
  EXPECT_EQ(view->form()->plainText(), QStringLiteral("Москва\nНаселение\n13") + nb + QStringLiteral("млн\n") +
                                           QStringLiteral("Население\n5\nПримечание\nесть"));
  EXPECT_EQ(view->plainText(), QStringLiteral("Город\tНаселение\tПримечание\nМосква\t13 млн\t\n\t5\tесть"));
}

TEST(ReplyTableCards, RepaintLayersByRowCount) {
  auto innerOf = [](const std::shared_ptr<ReplyTableView>& v) {
    return static_cast<feed::BoxBlock*>(v->form())->child();
  };
  // Cards: at most 5 behind one layer, else runs of 5.
  const auto twelve = viewOf(pipeTable(4, 12));
  twelve->size(300);
  ASSERT_TRUE(twelve->showsCards());
  auto* runs = dynamic_cast<feed::ColumnBlock*>(innerOf(twelve));
  ASSERT_TRUE(runs);
  std::vector<std::size_t> sizes;
  for (const auto& run : runs->children()) {
    auto* layer = dynamic_cast<RepaintBoundary*>(run.get());
    ASSERT_TRUE(layer);
    sizes.push_back(static_cast<feed::ColumnBlock*>(layer->child())->children().size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5, 2}));
  const auto five = viewOf(pipeTable(4, 5));
  five->size(300);
  EXPECT_TRUE(dynamic_cast<RepaintBoundary*>(innerOf(five)));
  // Grid: at most 40 body rows behind a layer.
  const auto forty = viewOf(pipeTable(2, 40));
  forty->size(600);
  EXPECT_TRUE(dynamic_cast<RepaintBoundary*>(innerOf(forty)));
  const auto fortyOne = viewOf(pipeTable(2, 41));
  fortyOne->size(600);
  EXPECT_FALSE(dynamic_cast<RepaintBoundary*>(innerOf(fortyOne)));
}

// ---- Hostile tables and the look ------------------------------------------------------

TEST(ReplyTableHostile, HugeAndOddTablesStayBounded) {
  ReplyTableView::clearMeasuredForTests();
  const QString wide = pipeTable(1000, 2);
  const QString tall = pipeTable(2, 20000);
  const QString ragged = QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 |\n| 1 | 2 | 3 | 4 | 5 |\n|\n");
  const QString huge = QStringLiteral("| a | b |\n|---|---|\n| %1 | %2 |\n")
                           .arg(QString(100000, u'ж'), QString(50000, u'x').replace(u'x', QStringLiteral("я ")));
  const QString odd = QStringLiteral("| \u00A0 | \u200B |\n|---|---|\n| \u00A0\u00A0 | \u200B\u200B |\n");
  for (const QString& text : {wide, tall, ragged, huge, odd}) {
    const auto view = viewOf(text);
    ASSERT_TRUE(view);
    for (qreal width : {360.0, 2000.0, std::numeric_limits<qreal>::infinity()}) {
      const QSizeF s = view->size(width);
      EXPECT_TRUE(std::isfinite(s.width()) && std::isfinite(s.height()));
    }
    view->size(360);
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setClipRect(QRect(0, 0, 400, 300));
    feed::PaintEnv env;
    view->paint(p, {}, env);
    EXPECT_FALSE(view->plainText().isEmpty());
  }
}

TEST(ReplyTableLook, SavesGridAndCards) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  Env env;
  const QString text = QStringLiteral(
      "| Тариф | Цена | Лимит | Примечание |\n|:---|---:|:-:|---|\n"
      "| **Базовый** | 1 490 ₽ | 100 | для личных задач, `npm ci` |\n"
      "| Команда | 12 900 ₽ | 1 000 | [подробнее](https://e.ru) |\n"
      "| Компания | 99 000 ₽ | ∞ | *по договору*, ~~старый~~ |\n"
      "| Партнёр | 0 ₽ | 50 | скидка для партнёров, которые приводят клиентов по реферальной программе |\n");
  const auto grid = viewOf(text, env.context());
  const QImage gridImage = painted(*grid, 640);
  EXPECT_FALSE(grid->showsCards());
  EXPECT_TRUE(gridImage.save(uitest::artifactDir() + QStringLiteral("/reply_table_grid.png")));
  const auto cards = viewOf(text, env.context());
  const QImage cardImage = painted(*cards, 340);
  EXPECT_TRUE(cards->showsCards());
  EXPECT_TRUE(cardImage.save(uitest::artifactDir() + QStringLiteral("/reply_table_cards.png")));
}

}  // namespace
}  // namespace rich
