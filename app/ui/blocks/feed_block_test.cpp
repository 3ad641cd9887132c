#include "ui/blocks/feed_block.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "ui/kit/device_pixels.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_fonts.h"

namespace feed {
namespace {

BlockPtr fixed(qreal w, qreal h, QString key = {}) {
  return std::make_shared<PaintedBlock>(
      [w, h](qreal width) { return QSizeF(std::min(w, width), h); }, nullptr,
      [key](QPointF point, QSizeF size) -> std::optional<Hit> {
        if (key.isEmpty() || !QRectF(QPointF(), size).contains(point)) return std::nullopt;
        Hit hit;
        hit.key = key;
        hit.rect = QRectF(QPointF(), size);
        return hit;
      },
      key);
}

TEST(FeedBlocks, ColumnStacksWithGapsAndAlignsAcross) {
  auto col = std::make_shared<ColumnBlock>(Cross::end, 4);
  col->add(fixed(100, 20, QStringLiteral("a")));
  col->add(fixed(0, 0));  // an empty child takes no gap
  col->add(fixed(60, 10, QStringLiteral("b")), 6.0);
  col->add(fixed(30, 5), std::nullopt, Cross::start);
  // Aligned to the end, the column takes the width it is given.
  EXPECT_EQ(col->size(300), QSizeF(300, 20 + 6 + 10 + 4 + 5));
  EXPECT_EQ(col->childRect(2), QRectF(240, 26, 60, 10));
  EXPECT_EQ(col->childRect(3), QRectF(0, 40, 30, 5));
  // Hits come back in the column's coordinates.
  auto hit = col->hitTest(QPointF(250, 30));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->key, QStringLiteral("b"));
  EXPECT_EQ(hit->rect, QRectF(240, 26, 60, 10));
  EXPECT_FALSE(col->hitTest(QPointF(10, 30)));
  EXPECT_EQ(col->plainText(), QStringLiteral("a\nb"));
}

// A widget that paints one column of blocks, as the feed paints a row.
class ColumnHost : public QWidget {
 public:
  explicit ColumnHost(BlockPtr column) : _column(std::move(column)) { resize(100, 300); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    _column->size(width());
    _column->paint(p, QPointF(0, 0), PaintEnv{});
  }

 private:
  BlockPtr _column;
};

TEST(FeedBlocks, AColumnPaintsOnlyTheChildrenItsPaintRegionReaches) {
  std::vector<int> paints(3, 0);
  auto col = std::make_shared<ColumnBlock>(Cross::stretch, 0);
  for (int i = 0; i < 3; ++i)
    col->add(std::make_shared<PaintedBlock>([](qreal w) { return QSizeF(w, 100); },
                                            [&paints, i](QPainter&, const QRectF&, const PaintEnv&) { ++paints[i]; }));
  ColumnHost host(col);
  QImage image(100, 300, QImage::Format_ARGB32_Premultiplied);
  // Only the middle child meets the region.
  host.render(&image, QPoint(), QRegion(0, 120, 100, 50));
  EXPECT_EQ(paints, (std::vector<int>{0, 1, 0}));
  // No region given: the whole widget, every child.
  host.render(&image);
  EXPECT_EQ(paints, (std::vector<int>{1, 2, 1}));
}

TEST(FeedBlocks, WrapBreaksRunsAndAlignsBottomsAtTheEnd) {
  auto wrap = std::make_shared<WrapBlock>(6, 2, Qt::AlignRight, true);
  wrap->add(fixed(50, 10));
  wrap->add(fixed(50, 30));
  wrap->add(fixed(50, 10));
  // 50 + 6 + 50 = 106 fits in 120; the third goes to a second run.
  EXPECT_EQ(wrap->size(120), QSizeF(106, 30 + 2 + 10));
  EXPECT_EQ(wrap->childRect(0), QRectF(0, 20, 50, 10));
  EXPECT_EQ(wrap->childRect(2), QRectF(56, 32, 50, 10));
}

TEST(FeedBlocks, BoxPadsLimitsAndStretches) {
  BoxBlock::Look look;
  look.padding = QMarginsF(16, 11, 16, 11);
  look.maxWidth = 200;
  auto box = std::make_shared<BoxBlock>(fixed(500, 20, QStringLiteral("x")), look);
  EXPECT_EQ(box->size(1000), QSizeF(200, 42));
  auto hit = box->hitTest(QPointF(20, 15));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->rect, QRectF(16, 11, 168, 20));
  look.stretch = true;
  look.maxWidth = 0;
  box->setLook(look);
  EXPECT_EQ(box->size(300).width(), 300);
}

// A tall box is painted in parts (the middle as rectangles, the rounded ends
// as shapes): no seam, corner or border differs from the whole shape.
TEST(FeedBlocks, ATallBoxLooksAsTheWholeShapeDoes) {
  struct Case {
    const char* name;
    QPointF at;
    qreal dpr, radius;
    QColor border;
  };
  const Case cases[] = {
      {"whole pixels", QPointF(10, 10), 1, 12, QColor(220, 214, 205)},
      {"fractional place", QPointF(10.4, 7.6), 1, 12, QColor(220, 214, 205)},
      {"no border", QPointF(3, 5), 1, 8, QColor()},
      {"twice the pixels", QPointF(4.25, 6.5), 2, 18, QColor(120, 110, 100)},
  };
  const QColor fill(250, 248, 245);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxBlock::Look look;
    look.fill = fill;
    look.border = c.border;
    look.radius = c.radius;
    look.stretch = true;
    auto box = std::make_shared<BoxBlock>(fixed(300, 400), look);
    const QSizeF size = box->size(300);
    auto image = [&](bool whole) {
      QImage out(QSize(340, 440) * c.dpr, QImage::Format_ARGB32_Premultiplied);
      out.setDevicePixelRatio(c.dpr);
      out.fill(Qt::white);
      QPainter p(&out);
      const QPointF at = onDevicePixels(p, c.at);
      if (whole) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fill);
        if (c.border.isValid()) {
          p.setPen(QPen(c.border, 1));
          p.drawRoundedRect(QRectF(at, size).adjusted(0.5, 0.5, -0.5, -0.5), c.radius, c.radius);
        } else {
          p.setPen(Qt::NoPen);
          p.drawRoundedRect(QRectF(at, size), c.radius, c.radius);
        }
      } else {
        box->paint(p, c.at, PaintEnv{});
      }
      return out;
    };
    const QImage parts = image(false), whole = image(true);
    // A seam or a shifted edge differs along a whole row or column; where an
    // end meets the middle a pixel or two may round apart.
    int worst = 0, apart = 0;
    for (int y = 0; y < parts.height(); ++y)
      for (int x = 0; x < parts.width(); ++x) {
        const QRgb a = parts.pixel(x, y), b = whole.pixel(x, y);
        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b))});
        worst = std::max(worst, d);
        apart += d > 4;
      }
    EXPECT_LE(apart, 8);
    EXPECT_LE(worst, 24);
  }
}

TEST(FeedBlocks, TextCutsAtItsLineLimitAndWrapsLongWords) {
  QString lines;
  for (int i = 0; i < 20; ++i) lines += QStringLiteral("строка %1\n").arg(i);
  auto text = std::make_shared<TextBlock>(lines.trimmed(), AppText::body(), Qt::black, 12);
  const QSizeF s = text->size(400);
  EXPECT_TRUE(text->cut());
  EXPECT_EQ(text->lineCount(), 13);  // stopped at the first line past the limit
  EXPECT_NEAR(s.height(), 12 * lineHeightOf(AppText::body()), 1.0);
  // One word of 100,000 letters breaks anywhere and stays inside the width.
  auto word = std::make_shared<TextBlock>(QString(100000, u'ж'), AppText::body(), Qt::black);
  const QSizeF w = word->size(300);
  EXPECT_LE(w.width(), 300);
  EXPECT_GT(word->lineCount(), 100);
  QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setClipRect(QRect(0, 0, 320, 200));
  word->paint(p, QPointF(0, 0), PaintEnv{});
}

// A run in a design family draws in the app's file of it, registered at that use.
TEST(FeedBlocks, TextRunsInADesignFamilyGetTheAppsFont) {
  struct SeenText : TextBlock {
    using TextBlock::TextBlock;
    using TextBlock::textLayout;
  };
  AppFonts::use();
  auto text = std::make_shared<SeenText>(QStringLiteral("run `ls -la` here"), AppText::body(), Qt::black);
  text->setRuns({{4, 8, QColor(), false, 0, AppText::monoFamily()}});
  text->size(400);
  ASSERT_NE(text->textLayout(), nullptr);
  const QList<QTextLayout::FormatRange> formats = text->textLayout()->formats();
  ASSERT_EQ(formats.size(), 1);
  EXPECT_EQ(QFontInfo(formats[0].format.font()).family(), "Velmora Mono");
}

// Blocks of the same text and look share one layout, yet each draws in its
// own colour, its runs too: a block made anew in another theme's colours.
TEST(FeedBlocks, TextsOfTheSameLookShareALayoutAndKeepTheirColours) {
  struct SeenText : TextBlock {
    using TextBlock::TextBlock;
    using TextBlock::textLayout;
  };
  const QString words = QStringLiteral("Сводка за неделю готова, ссылка здесь");
  const int link = int(words.indexOf(QStringLiteral("ссылка")));
  const auto inked = [](const TextBlock& block, const QColor& ink) {
    QImage image(block.lastSize().toSize() + QSize(1, 1), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    block.paint(p, QPointF(0, 0), PaintEnv{});
    p.end();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == ink;
    return n;
  };
  const QColor red(220, 0, 0), blue(0, 0, 220), green(0, 160, 0), violet(140, 0, 160);
  auto first = std::make_shared<SeenText>(words, AppText::body().withColor(red), red);
  first->setRuns({{link, 6, green}});
  first->size(300);
  auto second = std::make_shared<SeenText>(words, AppText::body().withColor(blue), blue);
  second->setRuns({{link, 6, green}});
  second->size(300);
  EXPECT_EQ(first->textLayout(), second->textLayout());
  EXPECT_GT(inked(*second, blue), 10);
  EXPECT_EQ(inked(*second, red), 0);
  EXPECT_GT(inked(*second, green), 5);

  // A run of another colour or another width is laid out on its own.
  auto third = std::make_shared<SeenText>(words, AppText::body(), blue);
  third->setRuns({{link, 6, violet}});
  third->size(300);
  EXPECT_NE(third->textLayout(), first->textLayout());
  EXPECT_GT(inked(*third, violet), 5);
  EXPECT_EQ(inked(*third, green), 0);
  second->size(200);
  EXPECT_NE(second->textLayout(), first->textLayout());
  EXPECT_EQ(second->lastSize().width() <= 200, true);
}

TEST(FeedBlocks, ChangesReachTheOwnerAndOutlivedParentsAreSafe) {
  auto leaf = std::make_shared<TextBlock>(QStringLiteral("a"), AppText::body(), Qt::black);
  int relayouts = 0, repaints = 0;
  {
    auto col = std::make_shared<ColumnBlock>();
    col->add(leaf);
    col->changed = [&](bool relayout) { relayout ? ++relayouts : ++repaints; };
    col->size(100);
    EXPECT_FALSE(col->dirty());
    leaf->setText(QStringLiteral("b"));
    EXPECT_TRUE(col->dirty());
    leaf->setColor(Qt::red);
    EXPECT_EQ(relayouts, 1);
    EXPECT_EQ(repaints, 1);
  }
  // The column is gone; a late change of the leaf goes nowhere.
  leaf->setText(QStringLiteral("c"));
  EXPECT_EQ(relayouts, 1);
}

// A frame of an animation asks its own area of the row, through its parents;
// before its first paint it asks a repaint of the whole owner.
TEST(FeedBlocks, ARepaintOfAnAreaReachesTheRowInRowCoordinates) {
  auto top = fixed(100, 20);
  auto leaf = fixed(60, 10);
  auto col = std::make_shared<ColumnBlock>(Cross::start, 4);
  col->add(top);
  col->add(leaf);
  int repaints = 0;
  std::vector<QRectF> areas;
  col->changed = [&](bool relayout) { repaints += relayout ? 0 : 1; };
  col->areaChanged = [&](const QRectF& area) { areas.push_back(area); };
  col->size(300);
  leaf->markRepaint(QRectF(1, 2, 3, 4));
  EXPECT_EQ(repaints, 1);
  EXPECT_TRUE(areas.empty());

  QImage image(300, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  PaintEnv env;
  env.origin = QPointF(0, 50);  // the column sits lower in its row
  col->paint(p, QPointF(0, 50), env);
  leaf->markRepaint(QRectF(1, 2, 3, 4));
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(areas, std::vector<QRectF>{QRectF(1, 2 + 50 + 24, 3, 4)});
  EXPECT_FALSE(col->dirty());
}

// A leaf that keeps a widget: it counts its places and can change while placed.
class PlacedLeaf : public Block {
 public:
  void paint(QPainter&, QPointF, const PaintEnv&) const override {}
  void place(QWidget*, const std::optional<QRectF>& rect) override {
    placed.push_back(rect);
    if (changeWhilePlaced) {
      changeWhilePlaced = false;
      markDirty(false);
    }
  }
  std::vector<std::optional<QRectF>> placed;
  bool changeWhilePlaced = false;

 protected:
  QSizeF layout(qreal width) override { return {std::min<qreal>(width, 50), 10}; }
};

// A container places its children again only when something may have moved
// them: its place, a layout, a change below it; leaving the screen always.
TEST(FeedBlocks, ContainersPlaceTheirChildrenAgainOnlyWhenSomethingChanged) {
  auto leaf = std::make_shared<PlacedLeaf>();
  auto col = std::make_shared<ColumnBlock>(Cross::start, 4);
  col->add(fixed(100, 20));
  col->add(leaf);
  BoxBlock::Look look;
  look.padding = QMarginsF(2, 3, 2, 3);
  auto box = std::make_shared<BoxBlock>(col, look);
  box->size(300);
  QWidget viewport, other;
  const QRectF at(10, 100, 300, 40);
  const auto places = [&] { return leaf->placed.size(); };
  box->place(&viewport, at);
  ASSERT_EQ(places(), 1u);
  EXPECT_EQ(leaf->placed.back(), QRectF(12, 127, 50, 10));
  box->place(&viewport, at);
  EXPECT_EQ(places(), 1u) << "nothing changed";
  box->place(&viewport, at.translated(0, 5));
  EXPECT_EQ(places(), 2u) << "moved";
  EXPECT_EQ(leaf->placed.back(), QRectF(12, 132, 50, 10));
  box->place(&other, at.translated(0, 5));
  EXPECT_EQ(places(), 3u) << "another viewport";
  leaf->markDirty(false);
  box->place(&other, at.translated(0, 5));
  EXPECT_EQ(places(), 4u) << "a repaint below";
  box->size(200);
  box->place(&other, at.translated(0, 5));
  EXPECT_EQ(places(), 5u) << "laid out anew";
  // A change while it is being placed: the next place goes down again.
  leaf->changeWhilePlaced = true;
  box->place(&other, at);
  box->place(&other, at);
  EXPECT_EQ(places(), 7u);
  box->place(&other, at);
  EXPECT_EQ(places(), 7u);
  // Off the screen: every time.
  box->place(&other, std::nullopt);
  box->place(&other, std::nullopt);
  EXPECT_EQ(places(), 9u);
  EXPECT_FALSE(leaf->placed.back());
  box->place(&other, at);
  EXPECT_EQ(places(), 10u) << "back on the screen";
}

// A child a viewport's height off the screen is placed once there, then not
// again while it stays that far: a tall row that moves places what shows.
TEST(FeedBlocks, AChildFarOffTheViewportIsPlacedOnceThere) {
  auto col = std::make_shared<ColumnBlock>(Cross::start, 0);
  std::vector<std::shared_ptr<PlacedLeaf>> leaves;
  for (int i = 0; i < 3; ++i) {
    leaves.push_back(std::make_shared<PlacedLeaf>());
    auto tall = std::make_shared<ColumnBlock>(Cross::start, 0);
    tall->add(leaves.back());
    tall->add(fixed(10, 990));
    col->add(tall);
  }
  col->size(300);
  QWidget viewport;
  viewport.resize(300, 200);
  const auto counts = [&] {
    std::vector<std::size_t> out;
    for (const auto& l : leaves) out.push_back(l->placed.size());
    return out;
  };
  using Counts = std::vector<std::size_t>;
  const auto at = [&](qreal y) { col->place(&viewport, QRectF(0, y, 300, 3000)); };
  // The children stand at 0, 1,000 and 2,000; a screen's height off is far.
  at(0);
  EXPECT_EQ(counts(), (Counts{1, 1, 1})) << "each once, the far ones at their far places";
  EXPECT_EQ(leaves[2]->placed.back(), QRectF(0, 2000, 50, 10));
  at(-5);
  EXPECT_EQ(counts(), (Counts{2, 1, 1})) << "the far ones stay far";
  at(-700);
  EXPECT_EQ(counts(), (Counts{3, 2, 1})) << "the second comes near, the first's top goes far";
  EXPECT_EQ(leaves[0]->placed.back(), QRectF(0, -700, 50, 10));
  at(-1300);
  EXPECT_EQ(counts(), (Counts{3, 3, 1})) << "what stays far is not placed again";
  EXPECT_EQ(leaves[0]->placed.back(), QRectF(0, -700, 50, 10));
  at(-1400);
  EXPECT_EQ(counts(), (Counts{3, 3, 1}));
  // Leaving the screen reaches every child, and coming back places each again.
  col->place(&viewport, std::nullopt);
  EXPECT_EQ(counts(), (Counts{4, 4, 2}));
  EXPECT_FALSE(leaves[0]->placed.back());
  at(-1400);
  EXPECT_EQ(counts(), (Counts{5, 5, 3}));
  EXPECT_EQ(leaves[0]->placed.back(), QRectF(0, -1400, 50, 10));
}

TEST(FeedBlocks, LazyBlockBuildsOnFirstLayout) {
  int made = 0;
  auto lazy = std::make_shared<LazyBlock>([&made] {
    ++made;
    return fixed(10, 10);
  });
  EXPECT_EQ(made, 0);
  EXPECT_EQ(lazy->size(50), QSizeF(10, 10));
  lazy->size(60);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace feed
