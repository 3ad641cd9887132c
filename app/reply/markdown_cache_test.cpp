#include "reply/markdown_cache.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

#include "platform/heap.h"
#include "reply/tables.h"
#include "run_task.h"
#include "ui/ui_test_util.h"

namespace rich {
namespace {

using feed::BlockPtr;
using md::Node;
using md::NodePtr;
using md::Nodes;

NodePtr el(const QString& tag, Nodes kids = {}, std::vector<std::pair<QString, QString>> attrs = {}) {
  auto n = Node::element(tag, std::move(kids));
  for (auto& [k, v] : attrs) n->setAttribute(k, v);
  return n;
}
NodePtr tx(const QString& t) { return Node::makeText(t); }

// A dialect that makes one paragraph of the whole text and counts its parses.
struct Counting {
  std::shared_ptr<int> parses = std::make_shared<int>(0);
  std::function<Nodes(const QStringList&)> parse = [](const QStringList& lines) {
    return Nodes{el("p", {tx(lines.join(u' '))})};
  };
  MarkdownParses::MakeDocument make() const {
    auto count = parses;
    auto body = parse;
    return [count, body]() -> MarkdownParses::ParseLines {
      return [count, body](const QStringList& lines) {
        ++*count;
        return body(lines);
      };
    };
  }
};

class MarkdownCache : public ::testing::Test {
 protected:
  void SetUp() override { MarkdownParses::clearForTests(); }
  void TearDown() override { MarkdownParses::clearForTests(); }
};

TEST_F(MarkdownCache, KeysByScopeAndTextAndHandsOutCopies) {
  Counting d;
  const Nodes first = MarkdownParses::nodes("reply", "привет", d.make());
  MarkdownParses::nodes("thought", "привет", d.make());
  EXPECT_EQ(*d.parses, 2);
  EXPECT_EQ(MarkdownParses::sizeForTests(), 2);
  EXPECT_EQ(MarkdownParses::totalForTests(), (5 + 1 + 6) + (7 + 1 + 6));
  // A copy may be changed freely; the borrowed list is the cached one.
  first[0]->setAttribute("x", "1");
  first[0]->children->front()->text = "изменено";
  const Nodes borrowed = MarkdownParses::nodes("reply", "привет", d.make(), false);
  const Nodes again = MarkdownParses::nodes("reply", "привет", d.make(), false);
  EXPECT_EQ(*d.parses, 2);
  EXPECT_EQ(borrowed[0].get(), again[0].get());
  EXPECT_FALSE(borrowed[0]->attribute("x"));
  EXPECT_EQ(borrowed[0]->textContent(), QStringLiteral("привет"));
  const Nodes copy = MarkdownParses::nodes("reply", "привет", d.make());
  EXPECT_NE(copy[0].get(), borrowed[0].get());
}

TEST_F(MarkdownCache, CopyNodeIsDeepExceptRawHtml) {
  auto html = Node::makeHtml("<br>");
  auto item = el("li", {tx("a"), html, Node::empty("input")}, {{"id", "fn-x"}, {"class", "c"}});
  item->footnoteLabel = "x";
  const NodePtr copy = MarkdownParses::copyNode(item);
  ASSERT_NE(copy.get(), item.get());
  EXPECT_EQ(copy->attributes, item->attributes);
  EXPECT_EQ(copy->footnoteLabel, QStringLiteral("x"));
  ASSERT_EQ(copy->children->size(), 3u);
  EXPECT_NE((*copy->children)[0].get(), (*item->children)[0].get());
  EXPECT_EQ((*copy->children)[1].get(), html.get());  // shared
  EXPECT_FALSE((*copy->children)[2]->children);      // none stays none
}

TEST_F(MarkdownCache, BoundsEntriesAndRefreshesOnHit) {
  Counting d;
  for (int i = 0; i < 600; ++i) MarkdownParses::nodes("reply", QString::number(i), d.make(), false);
  EXPECT_EQ(MarkdownParses::sizeForTests(), 600);
  MarkdownParses::nodes("reply", "0", d.make(), false);  // now the most recent
  MarkdownParses::nodes("reply", "600", d.make(), false);
  EXPECT_EQ(MarkdownParses::sizeForTests(), 600);
  EXPECT_TRUE(MarkdownParses::holdsForTests("reply", "0"));
  EXPECT_FALSE(MarkdownParses::holdsForTests("reply", "1"));
  EXPECT_EQ(*d.parses, 601);
}

// Leaving a chat drops the parses its views used once they have gone; the
// next chat's, and those it took again from the cache, stay.
TEST_F(MarkdownCache, ALeftChatsParsesGoWithItsViews) {
  Counting d;
  MarkdownParses::nodes("reply", "слева", d.make(), false);
  MarkdownParses::nodes("reply", "в обоих", d.make(), false);
  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  MarkdownParses::nodes("reply", "новый", d.make(), false);
  MarkdownParses::nodes("reply", "в обоих", d.make(), false);
  ASSERT_TRUE(MarkdownParses::holdsForTests("reply", "слева"));
  ASSERT_TRUE(vtest::spinUntil([] { return !MarkdownParses::holdsForTests("reply", "слева"); }));
  EXPECT_TRUE(MarkdownParses::holdsForTests("reply", "новый"));
  EXPECT_TRUE(MarkdownParses::holdsForTests("reply", "в обоих"));
  EXPECT_EQ(MarkdownParses::totalForTests(), (5 + 1 + 5) + (5 + 1 + 7));
  EXPECT_EQ(*d.parses, 3);
  // The caches of what is read from reply texts go the same way.
  const QString left = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"), next = left + QStringLiteral("\n| 3 | 4 |");
  ASSERT_EQ(tablesOf(left)->size(), 1u);
  platform::giveBackFreedHeapLater(std::size_t(1) << 40);
  ASSERT_EQ(tablesOf(next)->size(), 1u);
  ASSERT_TRUE(vtest::spinUntil([&] { return !tablesCacheHolds(left); }));
  EXPECT_TRUE(tablesCacheHolds(next));
}

TEST_F(MarkdownCache, BoundsCharactersAndSkipsLongTexts) {
  Counting d;
  for (int i = 0; i < 8; ++i) MarkdownParses::nodes("reply", QString(200000, QChar(u'a' + i)), d.make(), false);
  EXPECT_EQ(MarkdownParses::sizeForTests(), 7);
  EXPECT_FALSE(MarkdownParses::holdsForTests("reply", QString(200000, u'a')));
  EXPECT_EQ(MarkdownParses::totalForTests(), 7 * 200006);

  MarkdownParses::clearForTests();
  const QString longest(200000, u'z'), over(200001, u'z');
  MarkdownParses::nodes("reply", longest, d.make(), false);
  EXPECT_TRUE(MarkdownParses::holdsForTests("reply", longest));
  const int before = *d.parses;
  MarkdownParses::nodes("reply", over, d.make());
  MarkdownParses::nodes("reply", over, d.make());
  EXPECT_EQ(*d.parses, before + 2);
  EXPECT_EQ(MarkdownParses::sizeForTests(), 1);
  EXPECT_EQ(MarkdownParses::totalForTests(), 200006);
}

TEST_F(MarkdownCache, FailedParseGivesTrimmedPlainParagraphs) {
  Counting d;
  d.parse = [](const QStringList&) -> Nodes { throw md::ParseError("broken syntax"); };
  const Nodes nodes = MarkdownParses::nodes("reply", "  первый \n \t\n второй\r\n\r\n\r\n", d.make());
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->tag, QStringLiteral("p"));
  EXPECT_EQ(nodes[0]->textContent(), QStringLiteral("первый"));
  EXPECT_EQ(nodes[1]->textContent(), QStringLiteral("второй"));
  EXPECT_TRUE(nodes[1]->attributes.empty());
  // The fallback is cached like a parse.
  MarkdownParses::nodes("reply", "  первый \n \t\n второй\r\n\r\n\r\n", d.make());
  EXPECT_EQ(*d.parses, 1);
}

TEST(MarkdownLines, SplitAtEveryKindOfBreak) {
  EXPECT_EQ(splitMarkdownLines("a\nb\r\nc\rd"), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(splitMarkdownLines("a\n\nb\n"), (QStringList{"a", "", "b"}));
  EXPECT_EQ(splitMarkdownLines(""), QStringList{});
}

// A table with one column: the header, then the body cells.
NodePtr column(const QString& head, const QStringList& cells, const QString& headAlign = {}) {
  auto th = el("th", {tx(head)});
  if (!headAlign.isEmpty()) th->setAttribute("align", headAlign);
  Nodes rows;
  for (const QString& c : cells) rows.push_back(el("tr", {el("td", {tx(c)})}));
  return el("table", {el("thead", {el("tr", {th})}), el("tbody", rows)});
}

TEST(NumericColumns, AlignRightWhenEveryFilledCellIsANumber) {
  struct Case {
    const char* name;
    QStringList cells;
    bool right;
  };
  const Case cases[] = {
      {"prices", {"1 200 ₽", "—", "≈3,5 млн"}, true},
      {"only placeholders", {"—", "n/a", ""}, false},
      {"a word breaks it", {"12", "нет"}, false},
      {"speed and percent", {"10 км/ч", "15%"}, true},
      {"dotted", {"1.2.3"}, true},
      {"letters", {"abc"}, false},
      {"unit then words", {"5 kg extra"}, false},
      {"no-break space", {QStringLiteral("1\u00A0000 $"), "н/д"}, true},
      {"signs", {"−5", "±0,5", "<10"}, true},
      {"Ё is no unit letter", {"5 Ёж"}, false},
  };
  for (const Case& c : cases) {
    Nodes doc{column("Цена", c.cells)};
    MarkdownParses::alignNumericColumns(doc);
    const auto& rows = *(*doc[0]->children)[1]->children;
    EXPECT_EQ((*(*(*doc[0]->children)[0]->children)[0]->children)[0]->attribute("align").has_value(), c.right)
        << c.name;
    for (const auto& tr : rows)
      EXPECT_EQ((*tr->children)[0]->attribute("align").has_value(), c.right) << c.name;
  }
  // An alignment from the delimiter row stays; tables in code blocks are
  // left alone; tables inside other blocks are found.
  Nodes doc{column("Цена", {"12"}, "left"), el("pre", {column("Цена", {"12"})}),
            el("blockquote", {column("Цена", {"12"})})};
  MarkdownParses::alignNumericColumns(doc);
  auto headOf = [](const NodePtr& table) { return (*(*(*table->children)[0]->children)[0]->children)[0]; };
  EXPECT_EQ(headOf(doc[0])->attribute("align"), QStringLiteral("left"));
  EXPECT_FALSE(headOf((*doc[1]->children)[0])->attribute("align"));
  EXPECT_EQ(headOf((*doc[2]->children)[0])->attribute("align"), QStringLiteral("right"));
}

TEST(NumericColumns, LongCellDoesNotBacktrack) {
  // Would take ages with an overlapping repeat.
  const QString cell = QString("1 ").repeated(50000) + "x y";
  EXPECT_FALSE(MarkdownParses::_numberCell().match(cell).hasMatch());
}

TEST(CodesInsideLinks, MarkedAtAnyDepthInsideALink) {
  Nodes doc{el("p", {el("a", {el("code", {tx("a")}), el("strong", {el("code", {tx("b")})})}),
                     el("code", {tx("c")})})};
  _markCodesInsideLinks(doc);
  const auto& link = (*doc[0]->children)[0];
  EXPECT_EQ((*link->children)[0]->attribute("in-link"), QStringLiteral("1"));
  EXPECT_EQ((*(*link->children)[1]->children)[0]->attribute("in-link"), QStringLiteral("1"));
  EXPECT_FALSE((*doc[0]->children)[1]->attribute("in-link"));
}

// ---- chunking

BlockPtr para() { return std::make_shared<feed::TextBlock>("абзац", AppText::body(), Qt::black); }
BlockPtr spacer() { return std::make_shared<feed::SpaceBlock>(QSizeF(0, 10)); }
BlockPtr code(const QString& text) {
  return std::make_shared<md::CodeBlockView>(text, AppText::code(), Qt::black, Qt::white, 8, 8);
}
std::vector<BlockPtr> paragraphs(int n) {
  std::vector<BlockPtr> out;
  for (int i = 0; i < n; ++i) {
    if (i) out.push_back(spacer());
    out.push_back(para());
  }
  return out;
}
const RepaintBoundary* boundary(const BlockPtr& b) { return dynamic_cast<const RepaintBoundary*>(b.get()); }
std::size_t grouped(const BlockPtr& b) {
  auto* col = dynamic_cast<const feed::ColumnBlock*>(boundary(b)->child());
  return col ? col->children().size() : 1;
}

TEST(MarkdownChunks, ShortListsStayUnlessChunked) {
  const auto eleven = paragraphs(6);
  EXPECT_EQ(_chunkMarkdownBlocks(eleven, false), eleven);
  for (const auto& out : {_chunkMarkdownBlocks(paragraphs(7), false), _chunkMarkdownBlocks(eleven, true)}) {
    ASSERT_GE(out.size(), 1u);
    ASSERT_TRUE(boundary(out[0]));
    EXPECT_EQ(grouped(out[0]), 11u);  // six paragraphs, five spacers
  }
  const auto thirteen = _chunkMarkdownBlocks(paragraphs(7), false);
  ASSERT_EQ(thirteen.size(), 3u);
  EXPECT_TRUE(dynamic_cast<feed::SpaceBlock*>(thirteen[1].get()));  // after the group, not in it
  ASSERT_TRUE(boundary(thirteen[2]));
  EXPECT_EQ(grouped(thirteen[2]), 1u);
  EXPECT_EQ(_chunkMarkdownBlocks(eleven, true).size(), 1u);
}

TEST(MarkdownChunks, HeavyBlocksStandAlone) {
  auto rich = std::make_shared<RepaintBoundary>(para());
  const auto short80 = code(QString("x\n").repeated(79) + "x");   // 80 lines
  const auto long81 = code(QString("x\n").repeated(80) + "x");    // 81 lines
  const auto wide = code(QString(4001, u'x'));
  const std::vector<BlockPtr> in{para(), spacer(), rich, spacer(), short80, spacer(), long81, spacer(), wide};
  const auto out = _chunkMarkdownBlocks(in, true);
  ASSERT_EQ(out.size(), 9u);
  ASSERT_TRUE(boundary(out[0]));
  EXPECT_EQ(boundary(out[0])->childPtr(), in[0]);
  EXPECT_EQ(out[1], in[1]);  // the spacer ending the group comes out after it
  EXPECT_EQ(out[2], rich);   // no second boundary
  ASSERT_TRUE(boundary(out[4]));
  EXPECT_EQ(boundary(out[4])->childPtr(), short80);
  EXPECT_EQ(out[6], long81);
  EXPECT_EQ(out[8], wide);
}

TEST(MarkdownChunks, BoundaryPaintsItsLayerOnlyWhenChanged) {
  auto text = std::make_shared<feed::TextBlock>("слой", AppText::body(), Qt::black);
  RepaintBoundary b(text);
  b.size(200);
  QImage image = uitest::canvas(200, 50);
  QPainter p(&image);
  feed::PaintEnv env;
  env.dpr = 2;
  b.paint(p, {}, env);
  b.paint(p, {}, env);
  EXPECT_EQ(b.layerPaints(), 1);
  text->setText("другой");
  b.size(200);
  b.paint(p, {}, env);
  EXPECT_EQ(b.layerPaints(), 2);
  env.mouse = QPointF(5, 5);  // under the pointer: painted directly
  b.paint(p, {}, env);
  EXPECT_EQ(b.layerPaints(), 2);
  p.end();
  EXPECT_NE(image.pixel(10, 10) | image.pixel(20, 12) | image.pixel(30, 10), 0u);
}

// A block that draws nothing itself (a live widget's place).
class Unlayered : public feed::SpaceBlock {
 public:
  Unlayered() : feed::SpaceBlock(QSizeF(200, 300)) {}
  bool layered() const override { return false; }
};

TEST(MarkdownChunks, ABoundaryKeepsNoLayerOfWhatIsNotWorthOne) {
  // Through wrappers too: the boundary of a rich block holds its slot.
  RepaintBoundary outer(std::make_shared<RepaintBoundary>(std::make_shared<Unlayered>()));
  outer.size(200);
  QImage image = uitest::canvas(200, 300);
  QPainter p(&image);
  outer.paint(p, {}, feed::PaintEnv{});
  EXPECT_EQ(outer.layerPaints(), 0);
  EXPECT_EQ(static_cast<RepaintBoundary*>(outer.child())->layerPaints(), 0);
}

// Paints one boundary over a widget, as the feed paints a row.
class BoundaryHost : public QWidget {
 public:
  explicit BoundaryHost(RepaintBoundary& b) : _b(b) { resize(120, 80); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    _b.size(width() - 20);
    _b.paint(p, QPointF(10.4, 10), feed::PaintEnv{});
  }

 private:
  RepaintBoundary& _b;
};

TEST(MarkdownChunks, BoundaryDrawsItsLayerThroughARegionOfSeveralRectangles) {
  // A gradient, so that a layer drawn a pixel off shows.
  auto fill = std::make_shared<feed::PaintedBlock>([](qreal w) { return QSizeF(w, 60); },
                                                   [](QPainter& p, const QRectF& r, const feed::PaintEnv&) {
                                                     QLinearGradient g(r.topLeft(), r.bottomRight());
                                                     g.setColorAt(0, Qt::red);
                                                     g.setColorAt(1, Qt::blue);
                                                     p.fillRect(r, g);
                                                   });
  RepaintBoundary b(fill);
  BoundaryHost host(b);
  QImage whole(120, 80, QImage::Format_ARGB32_Premultiplied), parts(whole.size(), whole.format());
  whole.fill(Qt::transparent);
  parts.fill(Qt::transparent);
  host.render(&whole);
  const QRegion region = QRegion(0, 0, 50, 30) + QRegion(70, 40, 50, 40) + QRegion(0, 60, 20, 20);
  host.render(&parts, QPoint(), region);
  for (int y = 0; y < whole.height(); ++y)
    for (int x = 0; x < whole.width(); ++x)
      ASSERT_EQ(parts.pixel(x, y), region.contains(QPoint(x, y)) ? whole.pixel(x, y) : 0u) << x << "," << y;
}

// ---- the view

MarkdownParams params(const QString& text, const Counting& d) {
  MarkdownParams p;
  p.text = text;
  p.makeDocument = d.make();
  return p;
}

// A dialect whose every text is one paragraph holding one link.
Counting linking() {
  Counting d;
  d.parse = [](const QStringList& lines) {
    return Nodes{el("p", {el("a", {tx(lines.join(u' '))}, {{"href", "https://x.ru"}})})};
  };
  return d;
}

std::optional<feed::Hit> linkHit(SharedMarkdownBody& body) {
  body.size(400);
  for (qreal x = 1; x < body.lastSize().width(); x += 3)
    if (auto hit = body.hitTest(QPointF(x, body.lastSize().height() / 2)); hit && hit->press) return hit;
  return std::nullopt;
}

TEST_F(MarkdownCache, ViewKeepsBlocksUntilWhatItShowsChanges) {
  Counting d = linking();
  QStringList taps;
  MarkdownParams p = params("ссылка", d);
  p.onTapLink = [&taps](const QString& text, const QString& href, const QString&) { taps << "old " + text + href; };
  SharedMarkdownBody body(p);
  EXPECT_EQ(body.builds(), 1);
  const auto before = body.blocks();
  // A host's rebuild with new callbacks: the same blocks, the newest handler.
  MarkdownParams q = params("ссылка", d);
  q.onTapLink = [&taps](const QString& text, const QString& href, const QString&) { taps << "new " + text + href; };
  body.update(q);
  EXPECT_EQ(body.builds(), 1);
  EXPECT_EQ(body.blocks(), before);
  auto hit = linkHit(body);
  ASSERT_TRUE(hit);
  hit->press({}, {});
  EXPECT_EQ(taps, QStringList{"new ссылкаhttps://x.ru"});

  // `live` flips: built again from the cached parse.
  std::weak_ptr<md::Tap> oldTap = body.taps().at(0);
  q.live = false;
  body.update(q);
  EXPECT_EQ(body.builds(), 2);
  EXPECT_EQ(*d.parses, 1);
  EXPECT_TRUE(oldTap.expired() || oldTap.lock()->disposed());
  hit->press({}, {});  // a tap of the old build does nothing
  EXPECT_EQ(taps.size(), 1);

  // A new sheet or text builds anew.
  md::StyleSheet sheet;
  sheet.link = QColor(Qt::red);
  q.styleSheet = sheet;
  body.update(q);
  EXPECT_EQ(body.builds(), 3);
  q.text = "другая";
  body.update(q);
  EXPECT_EQ(body.builds(), 4);
  EXPECT_EQ(*d.parses, 2);
}

TEST_F(MarkdownCache, ViewDisposesItsTapsWhenItGoes) {
  Counting d = linking();
  std::vector<md::TapPtr> taps;
  {
    SharedMarkdownBody body(params("ссылка", d));
    taps = body.taps();
  }
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_TRUE(taps[0]->disposed());
}

TEST_F(MarkdownCache, EmptyTextTakesNoSpace) {
  Counting d;
  d.parse = [](const QStringList&) { return Nodes{}; };
  SharedMarkdownBody body(params("", d));
  EXPECT_EQ(body.size(500), QSizeF(0, 0));
  EXPECT_EQ(body.plainText(), QString());
}

TEST_F(MarkdownCache, FailingMembersGivePlainParagraphs) {
  // A throwing syntax (inside the parse) and a throwing image builder.
  Counting broken;
  broken.parse = [](const QStringList&) -> Nodes { throw std::runtime_error("syntax"); };
  SharedMarkdownBody parsed(params("раз\n\nдва", broken));
  EXPECT_EQ(parsed.plainText(), QStringLiteral("раз\nдва"));

  Counting pictures;
  pictures.parse = [](const QStringList&) {
    auto img = Node::empty("img");
    img->setAttribute("src", "a.png");
    return Nodes{el("p", {tx("до "), img})};
  };
  MarkdownParams p = params("до ![](a.png)", pictures);
  p.imageBuilder = [](const QString&, const QString&, const QString&) -> BlockPtr {
    throw std::runtime_error("image");
  };
  SharedMarkdownBody shown(p);
  EXPECT_EQ(shown.plainText(), QStringLiteral("до ![](a.png)"));
}

TEST_F(MarkdownCache, LongListsAreChunked) {
  Counting d;
  d.parse = [](const QStringList& lines) {
    Nodes out;
    for (const QString& l : lines)
      if (!l.isEmpty()) out.push_back(el("p", {tx(l)}));
    return out;
  };
  SharedMarkdownBody body(params("1\n\n2\n\n3\n\n4\n\n5\n\n6\n\n7", d));
  ASSERT_EQ(body.blocks().size(), 3u);
  EXPECT_TRUE(boundary(body.blocks()[0]));
  EXPECT_EQ(body.plainText(), QStringLiteral("1\n2\n3\n4\n5\n6\n7"));
  EXPECT_GT(body.size(300).height(), 0);
}

}  // namespace
}  // namespace rich

namespace rich {
namespace {

// Through the real parser.
MarkdownParams gfm(const QString& text) {
  MarkdownParams p;
  p.text = text;
  p.scope = QStringLiteral("test-gfm");
  p.extensionSet = &md::ExtensionSet::gitHubFlavored();
  return p;
}

TEST_F(MarkdownCache, ParsesAndShowsARealReply) {
  SharedMarkdownBody body(gfm("# Итог\n\nСм. [сайт](https://x.ru) и `код`.\n\n- [x] готово\n- [ ] нет\n\n"
                              "| Город | Цена |\n|---|---|\n| Москва | 1 200 ₽ |\n\n<b>жирно?</b>\n"));
  EXPECT_EQ(body.plainText(), QStringLiteral("Итог\nСм. сайт и код.\n[x] готово\n[ ] нет\n"
                                             "Город\tЦена\nМосква\t1 200 ₽\n<b>жирно?</b>"));
  ASSERT_EQ(body.taps().size(), 1u);
  QString tapped;
  MarkdownParams p = gfm(body.params().text);
  p.onTapLink = [&tapped](const QString&, const QString& href, const QString&) { tapped = href; };
  body.update(p);
  auto hit = linkHit(body);
  // The link sits on the second line; look along it.
  for (qreal y = 0; y < body.size(600).height() && !hit; y += 3)
    for (qreal x = 1; x < 300 && !hit; x += 3)
      if (auto h = body.hitTest(QPointF(x, y)); h && h->press) hit = h;
  ASSERT_TRUE(hit);
  hit->press({}, {});
  EXPECT_EQ(tapped, QStringLiteral("https://x.ru"));
}

TEST_F(MarkdownCache, CodeBlockLosesOneFinalLineBreak) {
  SharedMarkdownBody one(gfm("```\nкод\n```"));
  EXPECT_EQ(one.plainText(), QStringLiteral("код"));
  SharedMarkdownBody two(gfm("```\nкод\n\n```"));
  EXPECT_EQ(two.plainText(), QStringLiteral("код\n"));
}

}  // namespace
}  // namespace rich

namespace rich {
namespace {

TEST_F(MarkdownCache, HostileTextsShowWithoutCrashing) {
  const QString texts[] = {
      QString(u'\0') + QChar(0xDC00) + "текст" + QChar(0xD800),
      QString(">").repeated(5000) + " дно",
      QString("- ").repeated(3000) + "дно",
      QString("*a ").repeated(20000),
      QString("| a ").repeated(500) + "|\n" + QString("|---").repeated(500) + "|\n" + QString("| 1 ").repeated(500) + "|",
  };
  for (const QString& text : texts) {
    SharedMarkdownBody body(gfm(text));
    const QSizeF s = body.size(400);
    QImage image = uitest::canvas(400, 300);
    QPainter p(&image);
    body.paint(p, {}, feed::PaintEnv{});
    EXPECT_GT(s.height(), 0) << text.left(20).toStdString();
  }
}

}  // namespace
}  // namespace rich
