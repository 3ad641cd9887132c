#include "reply/table_wrap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "reply/reply_body.h"
#include "reply/markdown_cache.h"
#include "ui/ui_test_util.h"

namespace rich {
namespace {

using feed::Block;
using feed::BlockPtr;
using md::Node;
using md::NodePtr;
using md::Nodes;

NodePtr el(const QString& tag, Nodes kids = {}) { return Node::element(tag, std::move(kids)); }
NodePtr tx(const QString& t) { return Node::makeText(t); }

NodePtr tableOf(const std::vector<QStringList>& rows, std::vector<NodePtr> extraCell = {}) {
  Nodes body;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    Nodes cells;
    for (const QString& c : rows[r]) cells.push_back(el("td", {tx(c)}));
    body.push_back(el("tr", cells));
  }
  Nodes head;
  for (const QString& c : rows[0]) head.push_back(el("th", {tx(c)}));
  if (!extraCell.empty()) body.push_back(el("tr", {el("td", extraCell)}));
  return el("table", {el("thead", {el("tr", head)}), el("tbody", body)});
}

// A table of given least and widest widths; laid out within them.
class FakeTable : public Block, public md::MeasuredTable {
 public:
  FakeTable(qreal least, qreal most) : _least(least), _most(most) {}
  int layouts = 0;
  qreal minIntrinsicWidth() override { return _least; }
  qreal maxIntrinsicWidth() override { return _most; }
  bool scrollsItself() const override { return false; }
  void paint(QPainter&, QPointF, const feed::PaintEnv&) const override {}

 protected:
  QSizeF layout(qreal width) override {
    ++layouts;
    return {std::clamp(width, _least, _most), 40};
  }

 private:
  qreal _least, _most;
};

template <class T>
T* find(Block* b) {
  if (!b) return nullptr;
  if (auto* t = dynamic_cast<T*>(b)) return t;
  if (auto* r = dynamic_cast<RepaintBoundary*>(b)) return find<T>(r->child());
  if (auto* c = dynamic_cast<feed::ColumnBlock*>(b))
    for (const auto& k : c->children())
      if (auto* t = find<T>(k.get())) return t;
  if (auto* body = dynamic_cast<SharedMarkdownBody*>(b))
    for (const auto& k : body->blocks())
      if (auto* t = find<T>(k.get())) return t;
  return nullptr;
}

TEST(ReplyTableColumn, ClampsColumnWidths) {
  struct Case {
    bool phone;
    qreal stdMin, stdMax, min, max;
  } cases[] = {
      {false, 100, 300, 132, 300}, {false, 600, 600, 190, 480}, {false, 20, 20, 48, 48},
      {false, 190, 200, 190, 200}, {false, 60, 100, 100, 100},  // narrower than 132 at its widest
      {true, 100, 300, 120, 260},  {true, 600, 600, 260, 260},  {true, 20, 20, 120, 120},
  };
  for (const Case& c : cases) {
    const ReplyTableColumn& column = *ReplyTableColumn::of(c.phone);
    EXPECT_EQ(column.minIntrinsicWidth(c.stdMin, c.stdMax), c.min) << c.phone << ' ' << c.stdMin << ' ' << c.stdMax;
    EXPECT_EQ(column.maxIntrinsicWidth(c.stdMin, c.stdMax), c.max) << c.phone << ' ' << c.stdMin << ' ' << c.stdMax;
  }
}

TEST(ReplyTableColumn, EqualByFlagAndKind) {
  const ReplyTableColumn desktop(false), phone(true);
  EXPECT_TRUE(desktop.equals(*ReplyTableColumn::desktop()));
  EXPECT_EQ(desktop.hash(), ReplyTableColumn::desktop()->hash());
  EXPECT_FALSE(desktop.equals(phone));

  const CustomReplyColumnWidth a(ReplyTableColumn::desktop()), b(std::make_shared<ReplyTableColumn>(false)),
      c(ReplyTableColumn::phoneColumn());
  EXPECT_TRUE(a.equals(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.equals(c));
  EXPECT_FALSE(a.equals(desktop));
  EXPECT_FALSE(desktop.equals(a));
  EXPECT_FALSE(a.intrinsic());
  EXPECT_TRUE(desktop.intrinsic());

  // Sheets compare their rules the same way.
  md::StyleSheet s1, s2;
  s1.columnWidth = std::make_shared<ReplyTableColumn>(true);
  s2.columnWidth = ReplyTableColumn::phoneColumn();
  EXPECT_TRUE(s1 == s2);
  s2.columnWidth = ReplyTableColumn::desktop();
  EXPECT_FALSE(s1 == s2);
}

TEST(FitOrScrollTable, LaysOutWithinTheColumnOrAsLittleWiderAsNeeded) {
  struct Case {
    qreal least, most, laidOut, extent;
  } cases[] = {
      {400, 900, 600, 0},     // fits: fills the column
      {700, 1000, 826, 226},  // 18 % over the narrowest
      {700, 750, 750, 150},   // never over the natural width
      {600, 900, 600, 0},     // the narrowest exactly fits
      {200, 300, 300, 0},     // narrower than the column: its own width
  };
  for (const Case& c : cases) {
    auto table = std::make_shared<FakeTable>(c.least, c.most);
    AdaptiveMarkdownTable wrap(table, {});
    const QSizeF s = wrap.size(600);
    EXPECT_EQ(table->lastSize().width(), c.laidOut) << c.least << '/' << c.most;
    EXPECT_EQ(wrap.scrollExtent(), c.extent) << c.least << '/' << c.most;
    EXPECT_EQ(s.width(), std::min<qreal>(600, c.laidOut));
    EXPECT_EQ(wrap.trackRect().isEmpty(), c.extent == 0);
  }

  // Unbounded: the natural width.
  auto table = std::make_shared<FakeTable>(700, 1000);
  FitOrScrollTableBox box(table, FitOrScrollTableBox::kUnbounded);
  EXPECT_EQ(box._targetMaxWidth(), FitOrScrollTableBox::kUnbounded);
  EXPECT_EQ(box.size(FitOrScrollTableBox::kUnbounded).width(), 1000);
  AdaptiveMarkdownTable wide(std::make_shared<FakeTable>(700, 1000), {});
  EXPECT_EQ(wide.size(FitOrScrollTableBox::kUnbounded).width(), 1000);
  EXPECT_EQ(wide.scrollExtent(), 0);
}

TEST(FitOrScrollTable, InsetAndRelayouts) {
  // An inset wider than the width leaves a fit width of 0.
  auto table = std::make_shared<FakeTable>(100, 400);
  AdaptiveMarkdownTable wrap(table, QMarginsF(20, 4, 20, 4));
  wrap.size(30);
  EXPECT_EQ(wrap.box().maxWidth(), 0);
  EXPECT_EQ(table->lastSize().width(), 118);
  EXPECT_EQ(wrap.scrollExtent(), 118);

  wrap.size(400);
  EXPECT_EQ(wrap.box().maxWidth(), 360);
  const int layouts = table->layouts;
  wrap.box().setMaxWidth(360);
  EXPECT_FALSE(wrap.box().dirty());
  wrap.markDirty();
  wrap.size(400);  // the same fit width: the table keeps its layout
  EXPECT_EQ(table->layouts, layouts);
  wrap.box().setMaxWidth(300);
  EXPECT_TRUE(wrap.box().dirty());
}

TEST(FitOrScrollTable, ScrollsSidewaysByWheelAndTrack) {
  auto shared = std::make_shared<AdaptiveMarkdownTable>(std::make_shared<FakeTable>(700, 1000), QMarginsF());
  AdaptiveMarkdownTable& wrap = *shared;
  wrap.size(600);
  auto hit = wrap.hitTest(QPointF(10, 10));
  ASSERT_TRUE(hit && hit->scrollX);
  EXPECT_FALSE(hit->scrollX(-5));
  EXPECT_TRUE(hit->scrollX(100));
  EXPECT_EQ(wrap.scrollOffset(), 100);
  EXPECT_TRUE(hit->scrollX(1e6));
  EXPECT_EQ(wrap.scrollOffset(), 226);
  EXPECT_FALSE(hit->scrollX(1));

  const QRectF track = wrap.trackRect();
  auto thumb = wrap.hitTest(track.center());
  ASSERT_TRUE(thumb && thumb->press);
  EXPECT_EQ(thumb->key, QStringLiteral("table-thumb"));
  thumb->press(QPoint(150, 0), QRect(0, 0, 600, 9));  // a quarter along
  EXPECT_NEAR(wrap.scrollOffset(), 226 / 4.0, 1);
  // Dragged across the whole free track, the thumb takes the table from one end to the other.
  ASSERT_TRUE(thumb->dragX);
  const qreal thumbWidth = std::max<qreal>(24, track.width() * 600 / 826);
  thumb->dragX(-1e4);
  EXPECT_EQ(wrap.scrollOffset(), 0);
  thumb->dragX((track.width() - thumbWidth) / 2);
  EXPECT_NEAR(wrap.scrollOffset(), 113, 1);
  thumb->dragX(track.width());
  EXPECT_EQ(wrap.scrollOffset(), 226);

  // A table that fits takes no wheel.
  AdaptiveMarkdownTable fits(std::make_shared<FakeTable>(300, 500), {});
  fits.size(600);
  EXPECT_FALSE(fits.hitTest(QPointF(10, 10)).value_or(feed::Hit{}).scrollX);
}

TEST(RuledTable, ColumnsShrinkFromTheirWidestTowardTheirLeast) {
  const Nodes nodes{tableOf({{"Короткий", "Средний столбец", "Очень длинный заголовок столбца с пояснением"},
                             {"1", "два слова", "длинное описание в несколько слов, которое переносится"}})};
  for (bool bare : {true, false}) {
    md::ViewOptions o;
    o.sheet = md::StyleSheet::fallback(AppTokens::light(), 1);
    if (bare) o.sheet.columnWidth = std::make_shared<CustomReplyColumnWidth>(ReplyTableColumn::desktop());
    else o.sheet.columnWidth = ReplyTableColumn::desktop();
    auto blocks = md::buildView(nodes, o);
    ASSERT_EQ(blocks.size(), 1u);
    auto* table = dynamic_cast<md::MeasuredTable*>(blocks[0].get());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->scrollsItself(), !bare);
    const qreal least = table->minIntrinsicWidth(), most = table->maxIntrinsicWidth();
    // Two columns of at least 132 (the short one is narrower); none over 480.
    EXPECT_GE(least, 2 * 132 + 48);
    EXPECT_LT(least, most);
    EXPECT_LE(most, 3 * 480);
    EXPECT_EQ(blocks[0]->size(1e6).width(), most);
    EXPECT_EQ(blocks[0]->size(std::floor((least + most) / 2)).width(), std::floor((least + most) / 2));
    blocks[0]->size(100);
    if (bare) {
      EXPECT_EQ(blocks[0]->lastSize().width(), least);
      EXPECT_FALSE(blocks[0]->hitTest(QPointF(5, 5)).value_or(feed::Hit{}).scrollX);
    } else {
      EXPECT_EQ(blocks[0]->lastSize().width(), 100);
      EXPECT_TRUE(blocks[0]->hitTest(QPointF(5, 5)).value_or(feed::Hit{}).scrollX);
    }
  }
}

// The builder's own tables through the shared view, with a sheet.
MarkdownParams paramsOf(const Nodes& nodes, std::optional<md::StyleSheet> sheet) {
  MarkdownParams p;
  // Each call its own text: the shared parse is keyed by it, and two tests'
  // nodes can sit at one stack address.
  static int made = 0;
  p.text = QStringLiteral("tables %1").arg(++made);
  p.scope = QStringLiteral("test-tables");
  p.styleSheet = std::move(sheet);
  p.makeDocument = [nodes]() -> MarkdownParses::ParseLines {
    return [nodes](const QStringList&) {
      Nodes copy;
      for (const auto& n : nodes) copy.push_back(MarkdownParses::copyNode(n));
      return copy;
    };
  };
  return p;
}

md::StyleSheet marked(bool phone) {
  md::StyleSheet s;
  s.columnWidth = ReplyTableColumn::of(phone);
  return s;
}

TEST(TableModes, SheetWithoutMarkerKeepsTheBuilderTable) {
  const Nodes nodes{tableOf({{"Колонка", "Ещё"}, {"длинное-слово-без-пробелов-и-конца", "2"}})};
  SharedMarkdownBody body(paramsOf(nodes, std::nullopt));
  ASSERT_EQ(body.blocks().size(), 1u);
  EXPECT_FALSE(find<ScrolledMarkdownTable>(&body));
  auto* table = dynamic_cast<md::MeasuredTable*>(body.blocks()[0].get());
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->scrollsItself());
  // The builder's own rule: shrunk to the width, scrolled by itself.
  body.blocks()[0]->size(150);
  EXPECT_EQ(body.blocks()[0]->lastSize().width(), 150);
  EXPECT_TRUE(body.blocks()[0]->hitTest(QPointF(5, 5)).value_or(feed::Hit{}).scrollX);
}

TEST(TableModes, MarkerPicksTheWrapperAndNestedTablesStayBare) {
  const Nodes nodes{tableOf({{"Город", "Цена"}, {"Москва", "1 200 ₽"}}, {tableOf({{"внутри"}, {"1"}})})};
  SharedMarkdownBody desktop(paramsOf(nodes, marked(false)));
  auto* adaptive = find<AdaptiveMarkdownTable>(&desktop);
  ASSERT_TRUE(adaptive);
  auto* table = dynamic_cast<md::MeasuredTable*>(adaptive->box().child());
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->scrollsItself());
  EXPECT_FALSE(find<PhoneScrollableMarkdownTable>(&desktop));

  // One wrapper only: the table in a cell is left to its table.
  int wrapped = 0;
  md::ViewOptions o;
  o.sheet = md::StyleSheet::fallback(AppTokens::light(), 1);
  o.sheet.columnWidth = std::make_shared<CustomReplyColumnWidth>(ReplyTableColumn::desktop());
  o.wrapTable = [&wrapped](BlockPtr t) {
    ++wrapped;
    return wrapTableByMode(t, md::StyleSheet{}, TableWrapMode::desktopAdaptive);
  };
  md::buildView(nodes, o);
  EXPECT_EQ(wrapped, 1);

  SharedMarkdownBody phone(paramsOf(nodes, marked(true)));
  auto* scroller = find<PhoneScrollableMarkdownTable>(&phone);
  ASSERT_TRUE(scroller);
  EXPECT_FALSE(scroller->thumbAlways());
  // Natural widths, each column within 120..260: two columns and the nested table's.
  const QSizeF s = scroller->size(200);
  EXPECT_EQ(s.width(), 200);
  EXPECT_GE(scroller->child()->lastSize().width(), 240);
  EXPECT_LE(scroller->child()->lastSize().width(), 520);
  EXPECT_GT(scroller->scrollExtent(), 0);
}

// A builder that draws "reply-table" elements itself.
struct OwnTables : md::ElementBuilder {
  int built = 0;
  std::optional<md::Built> visitElementAfter(const md::BuildContext&, const md::Node&, const TextStyle*,
                                             const TextStyle*) override {
    ++built;
    return md::Built::ofBlock(std::make_shared<feed::SpaceBlock>(QSizeF(10, 10)));
  }
};

TEST(TableModes, WideWindowsDrawReplyTablesAsStandardOnes) {
  const Nodes nodes{el("reply-table", {tableOf({{"А", "Б"}, {"1", "2"}})})};
  for (bool phone : {false, true}) {
    auto own = std::make_shared<OwnTables>();
    MarkdownParams p = paramsOf(nodes, marked(phone));
    p.elementBuilders = {{QStringLiteral("reply-table"), own}};
    SharedMarkdownBody body(p);
    EXPECT_EQ(own->built, phone ? 1 : 0) << phone;
    EXPECT_EQ(find<AdaptiveMarkdownTable>(&body) != nullptr, !phone) << phone;
  }
}

TEST(TableModes, WrappersStandAloneBehindBoundaries) {
  Nodes nodes;
  for (int i = 0; i < 3; ++i) nodes.push_back(el("p", {tx(QStringLiteral("абзац %1").arg(i))}));
  nodes.push_back(tableOf({{"А"}, {"1"}}));
  nodes.push_back(el("p", {tx(QStringLiteral("после"))}));
  MarkdownParams p = paramsOf(nodes, marked(false));
  p.chunked = true;
  SharedMarkdownBody body(p);
  int alone = 0;
  for (const auto& b : body.blocks())
    if (auto* r = dynamic_cast<RepaintBoundary*>(b.get()); r && dynamic_cast<AdaptiveMarkdownTable*>(r->child()))
      ++alone;
  EXPECT_EQ(alone, 1);
}

// ---- A reply in the feed -------------------------------------------------------------

QImage shot(Block& b, int width, const feed::PaintEnv& env) {
  const AppTokens& t = AppTokens::light();
  const QSizeF s = b.size(width - 32);
  QImage image(width, int(s.height()) + 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(t.bg);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  b.paint(p, QPointF(16, 16), env);
  return image;
}

// Pixels in a rectangle that differ from the background.
int inked(const QImage& image, const QRect& r) {
  int n = 0;
  const QRgb bg = AppTokens::light().bg.rgba();
  for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x)
      if (image.pixel(x, y) != bg) ++n;
  return n;
}

TEST(AdaptiveReplyTables, FitOrScrollInARealReply) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  feed::PaintEnv env;
  env.tokens = &AppTokens::light();
  const QString prices = QStringLiteral(
      "Цены на неделю:\n\n| Город | Товар | Цена | Изменение |\n|---|---|---:|---:|\n"
      "| Москва | Хлеб ржаной | 89 ₽ | +2% |\n| Казань | Молоко 3,2% | 96 ₽ | −1% |\n"
      "| Новосибирск | Сыр твёрдый | 1 200 ₽ | +5% |\n\nИтого три города.");
  auto fit = feed::markdownBody(prices, {}, feed::replyBodyStyle(AppTokens::light(), false));
  const QImage fitShot = shot(*fit, 1200, env);
  EXPECT_TRUE(fitShot.save(uitest::artifactDir() + QStringLiteral("/adaptive_table_fit.png")));
  auto* table = find<AdaptiveMarkdownTable>(fit.get());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->scrollExtent(), 0);
  EXPECT_TRUE(fit->plainText().contains(QStringLiteral("Новосибирск\tСыр твёрдый\t1 200 ₽\t+5%")));

  QString wide = QStringLiteral("Сравнение тарифов:\n\n|");
  for (int c = 0; c < 7; ++c) wide += QStringLiteral(" Параметр тарифа %1 |").arg(c);
  wide += QStringLiteral("\n|") + QStringLiteral("---|").repeated(7) + u'\n';
  for (int r = 0; r < 3; ++r) {
    wide += u'|';
    for (int c = 0; c < 7; ++c) wide += QStringLiteral(" значение %1 в строке %2 |").arg(c).arg(r);
    wide += u'\n';
  }
  auto scrolled = feed::markdownBody(wide, {}, feed::replyBodyStyle(AppTokens::light(), false));
  scrolled->size(520 - 32);
  auto* wrap = find<AdaptiveMarkdownTable>(scrolled.get());
  ASSERT_TRUE(wrap);
  EXPECT_GT(wrap->scrollExtent(), 0);
  // Scrolled a little, the offset stays over a rebuild of the same reply.
  ASSERT_TRUE(wrap->scrollBy(40));
  scrolled->update(scrolled->params());
  EXPECT_EQ(find<AdaptiveMarkdownTable>(scrolled.get()), wrap);
  EXPECT_EQ(wrap->scrollOffset(), 40);

  // The thumb shows without the pointer over the table.
  const QImage scrollShot = shot(*scrolled, 520, env);
  EXPECT_TRUE(scrollShot.save(uitest::artifactDir() + QStringLiteral("/adaptive_table_scroll.png")));
  QRectF track;
  QPointF at(16, 16);
  for (std::size_t i = 0; i < scrolled->blocks().size(); ++i) {
    Block* b = scrolled->blocks()[i].get();
    if (find<AdaptiveMarkdownTable>(b)) break;
    at.ry() += b->lastSize().height();
  }
  track = wrap->trackRect().translated(at);
  EXPECT_GT(inked(scrollShot, track.toAlignedRect()), 20);

  // A narrow window, a table with a formula: a standard table at natural
  // widths (each column within 120..260), scrolled; the thumb waits for the pointer.
  const QString formula = wide + u'|' + QStringLiteral(" $x^2$ |").repeated(7) + u'\n';
  auto phone = feed::markdownBody(formula, {}, feed::replyBodyStyle(AppTokens::light(), true));
  phone->size(360 - 32);
  auto* scroller = find<PhoneScrollableMarkdownTable>(phone.get());
  ASSERT_TRUE(scroller);
  EXPECT_FALSE(find<AdaptiveMarkdownTable>(phone.get()));
  EXPECT_GE(scroller->child()->lastSize().width(), 7 * 120);
  EXPECT_LE(scroller->child()->lastSize().width(), 7 * 260);
  EXPECT_EQ(scroller->scrollExtent(), std::ceil(scroller->child()->lastSize().width() - (360 - 32)));
  EXPECT_TRUE(shot(*phone, 360, env).save(uitest::artifactDir() + QStringLiteral("/phone_table_scroll.png")));
}

}  // namespace
}  // namespace rich
