// The summary screen and the quote card inside the real feed view, driven by
// the pointer, against the fake server's picture proxy; normal and snapshot
// faces saved as pictures.

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QTest>

#include "block_tree.h"
#include "fake_link_preview.h"
#include "stat_cards/quote_view.h"
#include "stat_cards/view_block.h"
#include "reply/rich_elements.h"
#include "reply/web_image.h"
#include "state/app_state_test_fixture.h"
#include "ui/blocks/feed_view.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

using namespace apptest;
using namespace stat_cards;

const char* kPicture = "https://images.example.org/reports/warehouse.png";

QString viewBody() {
  return QStringLiteral(R"({"title": "Склад", "subtitle": "Июнь", "tabs": [
    {"label": "Обзор", "items": [
      {"type": "stats", "items": [{"label": "Остаток", "value": "18 420", "delta": "+3%", "good": "up"}]},
      {"type": "text", "text": "Загрузка **выше плана**, см. [отчёт](https://example.org/r) и [старый](http://example.org/r)."},
      {"type": "badges", "items": [{"text": "План", "tone": "good"}, {"text": "Риск", "tone": "warn"}]},
      {"type": "progress", "label": "Заполнено", "value": 150, "max": 100},
      {"type": "image", "url": "%1", "caption": "Зона Б"}]},
    {"label": "Таблица", "items": [
      {"type": "table", "columns": ["Позиция", "Остаток"], "rows": [["Паллеты", "1 240"], ["Коробки", "−2,5%"]]},
      {"type": "accordion", "title": "Подробнее", "items": [{"type": "list", "items": ["a", "b"]}]},
      {"type": "actions", "items": [{"label": "Отчёт", "url": "https://example.org/r"},
                                    {"label": "Спросить", "send": "Почему?"}]}]}]})")
      .arg(QString::fromLatin1(kPicture));
}

QString quoteBody() {
  QStringList day, candles;
  for (int i = 0; i < 10; ++i) {
    day << QStringLiteral(R"(["2025-06-10T%1:00", %2])").arg(10 + i).arg(100 + i * (i % 2 ? 1 : -0.5));
    candles << QStringLiteral(R"(["2025-06-%1", %2, %3, %4, %5])").arg(10 + i).arg(100 + i).arg(103 + i).arg(98 + i).arg(i % 3 ? 101 + i : 99 + i);
  }
  return QStringLiteral(R"({"symbol": "SBER", "name": "Сбербанк", "exchange": "MOEX", "currency": "₽", "price": 109.5,
      "change": 2.1, "change_pct": 1.5, "high52": 130, "low52": 90, "as_of": "2025-06-10T18:45", "delayed": true,
      "url": "https://moex.com/SBER", "stats": [{"label": "P/E", "value": 4.3}, {"label": "Объём", "value": 41234567}],
      "ranges": {"1D": {"points": [%1]}, "1W": {"points": [%1], "candles": [%2]}}})")
      .arg(day.join(u','), candles.join(u','));
}

class FiguresInFeed : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    pictures = std::make_unique<vtest::FakeLinkPreview>(*auth);
    pictures->setImage(kPicture, vtest::demoPreviewPng(720, 405));  // known in no chat
    QDir().mkpath(uitest::artifactDir());
  }
  void TearDown() override {
    view.reset();
    block.reset();
    uitest::settle();
    AppTheme::uninstall();
    pictures->releaseAll();
    AppStateTest::TearDown();
  }
  feed::RichBlockContext env(bool snapshot = false) {
    feed::RichBlockContext e;
    e.api = api;
    e.wiring = wiring;
    e.threadId = QStringLiteral("c1");
    e.turnId = QStringLiteral("t1");
    e.last = true;
    e.snapshot = snapshot;
    e.openLink = [this](const QString& link) { opened << link; };
    e.send = [this](QString text) -> QCoro::Task<bool> {
      sent << text;
      co_return true;
    };
    return e;
  }
  void show(feed::BlockPtr b) {
    block = std::move(b);
    view = std::make_unique<feed::FeedView>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    feed::RowSource source;
    source.make = [this](const FeedEntry&, const feed::BlockPtr&) -> feed::BlockPtr { return block; };
    source.estimate = [](const FeedEntry&, qreal) { return 600.0; };
    view->setSource(std::move(source));
    view->resize(760, 1100);
    view->show();
    auto list = std::make_shared<FeedList>();
    list->width = 720;
    list->pad = 20;
    list->entries.push_back({QStringLiteral("row"), FeedEntryKind::message, 0});
    view->setList(list, {});
    view->layoutNow();
    QCoreApplication::processEvents();
  }
  // The centre of a part of the card, in viewport coordinates.
  QPoint centreOf(feed::Block* content, const QString& key) {
    const auto r = vtest::keyedRect(content, key);
    EXPECT_TRUE(r) << key.toStdString();
    const QRectF row = *view->rowOnScreen(QStringLiteral("row"));
    return (row.topLeft() + QPointF(0, 8) + (r ? r->center() : QPointF())).toPoint();
  }
  void click(QPoint p) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
    view->layoutNow();
    view->viewport()->repaint();
  }
  void shot(const QString& name) {
    view->viewport()->repaint();
    EXPECT_TRUE(view->viewport()->grab().save(uitest::artifactDir() + u'/' + name));
  }

  std::unique_ptr<vtest::FakeLinkPreview> pictures;
  feed::BlockPtr block;
  std::unique_ptr<feed::FeedView> view;
  QStringList opened, sent;
  int asked = 0;
};

TEST_F(FiguresInFeed, SummaryScreenTabsPictureConsentAndActions) {
  auto model = std::make_shared<const ViewBlock>(*ViewBlock::parse(viewBody()));
  auto card = std::make_shared<ViewBlockView>(env(), model);
  show(card);
  EXPECT_FALSE(viewTabsAsChips(*model));
  EXPECT_TRUE(card->has(QStringLiteral("view-tab-0")));
  // The picture asks first; consent loads it through the proxy with confirmation.
  ASSERT_TRUE(eventually([&] { return vtest::keyedRect(card->content(), QStringLiteral("view-image")).has_value(); }));
  auto images = vtest::blocksOfType<rich::WebImage>(card->content());
  ASSERT_EQ(images.size(), 1u);
  // The walk reads the tree; the test answers on the picture it found.
  const_cast<rich::WebImage*>(images[0])->question = [this](QWidget*, QString) -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  };
  ASSERT_TRUE(eventually([&] { return images[0]->phase() == rich::WebImagePhase::notSeen; }));
  shot(QStringLiteral("figures_view_consent.png"));
  const QRectF row = *view->rowOnScreen(QStringLiteral("row"));
  const auto pic = vtest::keyedRect(card->content(), QStringLiteral("view-image"));
  click((row.topLeft() + QPointF(0, 8) + pic->topLeft() + QPointF(20, 20)).toPoint());
  ASSERT_TRUE(eventually([&] { return images[0]->phase() == rich::WebImagePhase::shown; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pictures->imageRequests(kPicture, true), 1);
  ASSERT_TRUE(eventually([&] {
    view->viewport()->repaint();
    return !images[0]->shown().isNull();
  }));
  shot(QStringLiteral("figures_view.png"));

  // One link in the text: the https one; a tap opens it.
  const auto link = vtest::hitKeyed(*card, QStringLiteral("view-link-0"));
  ASSERT_TRUE(link);
  EXPECT_FALSE(vtest::hitKeyed(*card, QStringLiteral("view-link-1")));
  link->press({}, {});
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.org/r")});
  opened.clear();

  // The second tab: the table's numbers to the right, the section opens, the actions work.
  click(centreOf(card->content(), QStringLiteral("view-seg-1")));
  EXPECT_EQ(card->selected(), 1);
  EXPECT_TRUE(card->has(QStringLiteral("view-tab-1")));
  EXPECT_TRUE(card->press(QStringLiteral("view-accordion-head")));
  view->layoutNow();
  EXPECT_TRUE(vtest::keyedRect(card->content(), QStringLiteral("view-list")));
  EXPECT_TRUE(card->press(QStringLiteral("view-action-0")));
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.org/r")});
  EXPECT_TRUE(card->press(QStringLiteral("view-action-1")));
  ASSERT_TRUE(eventually([&] { return !sent.isEmpty(); }));
  EXPECT_EQ(sent, QStringList{QStringLiteral("Почему?")});
  shot(QStringLiteral("figures_view_tab2.png"));
  // The numeric column stands at the table's right edge and is drawn there.
  const auto scrolls = vtest::blocksOfType<rich::RichScroll>(card->content());
  ASSERT_FALSE(scrolls.empty());
  const auto* table = dynamic_cast<const feed::ChildrenBlock*>(scrolls[0]->child());
  ASSERT_TRUE(table);
  const QRectF number = table->childRect(3);  // "1 240"
  EXPECT_NEAR(number.right(), table->lastSize().width(), 0.5);
  QImage strip(int(table->lastSize().width()), int(table->lastSize().height()), QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::white);
  {
    QPainter p(&strip);
    feed::PaintEnv e;
    e.tokens = &AppTokens::light();
    table->paint(p, QPointF(), e);
  }
  bool inked = false;
  for (int x = int(number.left()); x < int(number.right()) && !inked; ++x)
    for (int y = int(number.top()); y < int(number.bottom()) && !inked; ++y) inked = qGray(strip.pixel(x, y)) < 128;
  EXPECT_TRUE(inked);

  // Under an earlier reply, or while it streams, there is no send button.
  for (bool live : {false, true}) {
    feed::RichBlockContext e = env();
    e.last = live;
    e.live = live;
    auto other = std::make_shared<ViewBlockView>(e, model);
    other->select(1);
    other->size(680);
    EXPECT_TRUE(other->has(QStringLiteral("view-action-0")));
    EXPECT_FALSE(other->has(QStringLiteral("view-action-1")));
  }
}

TEST_F(FiguresInFeed, SummaryScreenSnapshotShowsEverythingStatic) {
  auto card = std::make_shared<ViewBlockView>(env(true), std::make_shared<const ViewBlock>(*ViewBlock::parse(viewBody())));
  show(card);
  EXPECT_TRUE(card->has(QStringLiteral("view-snap-0")));
  EXPECT_TRUE(card->has(QStringLiteral("view-snap-1")));
  EXPECT_FALSE(card->has(QStringLiteral("view-tabs")));
  EXPECT_FALSE(card->has(QStringLiteral("view-actions")));
  EXPECT_TRUE(vtest::keyedRect(card->content(), QStringLiteral("view-list")));  // every section open
  EXPECT_FALSE(card->press(QStringLiteral("view-accordion-head")));
  EXPECT_TRUE(vtest::blocksOfType<rich::WebImage>(card->content()).empty());
  EXPECT_TRUE(card->plainText().contains(QStringLiteral("Картинка")));
  EXPECT_EQ(pictures->imageRequests(kPicture, false) + pictures->imageRequests(kPicture, true), 0);
  shot(QStringLiteral("figures_view_snapshot.png"));
}

TEST_F(FiguresInFeed, QuoteRangesCandlesAndTheHoverReadout) {
  auto model = std::make_shared<const QuoteBlock>(*QuoteBlock::parse(quoteBody()));
  auto card = std::make_shared<QuoteBlockView>(env(), model);
  show(card);
  EXPECT_EQ(card->rangeKey(), QStringLiteral("1D"));
  EXPECT_EQ(card->readout(), QStringLiteral("за день ") + quotePct(*model->rangeOf("1D")->change()));
  shot(QStringLiteral("figures_quote.png"));

  // Hover at the far left and the far right of the plot; leaving restores the summary.
  const QRectF row = *view->rowOnScreen(QStringLiteral("row"));
  const auto plot = *vtest::keyedRect(card->content(), QStringLiteral("quote-plot"));
  const QPointF plotAt = row.topLeft() + QPointF(0, 8) + plot.topLeft();
  QTest::mouseMove(view->viewport(), (plotAt + QPointF(1, 100)).toPoint());
  view->viewport()->repaint();
  EXPECT_EQ(card->selectedPoint(), 0);
  QTest::mouseMove(view->viewport(), (plotAt + QPointF(plot.width() - 47, 100)).toPoint());
  view->viewport()->repaint();
  EXPECT_EQ(card->selectedPoint(), 9);
  EXPECT_TRUE(card->readout().startsWith(QStringLiteral("10 июн 2025, 19:00 · ")));
  shot(QStringLiteral("figures_quote_hover.png"));
  QTest::mouseMove(view->viewport(), (row.topLeft() + QPointF(5, row.height() + 30)).toPoint());
  view->viewport()->repaint();
  EXPECT_FALSE(card->selectedPoint());

  // The week has candles: line first, then candles by the switch; 95 % of the plot picks candle 9.
  click(centreOf(card->content(), QStringLiteral("seg-1W")));
  EXPECT_EQ(card->rangeKey(), QStringLiteral("1W"));
  EXPECT_FALSE(card->candles());
  click(centreOf(card->content(), QStringLiteral("seg-c")));
  EXPECT_TRUE(card->candles());
  const auto candlePlot = *vtest::keyedRect(card->content(), QStringLiteral("quote-plot"));
  QTest::mouseMove(view->viewport(),
                   (row.topLeft() + QPointF(0, 8) + candlePlot.topLeft() + QPointF((candlePlot.width() - 46) * 0.95, 100)).toPoint());
  view->viewport()->repaint();
  EXPECT_EQ(card->selectedPoint(), 9);
  EXPECT_TRUE(card->readout().contains(QStringLiteral(" · О ")));
  shot(QStringLiteral("figures_quote_candles.png"));
}

TEST_F(FiguresInFeed, QuoteSnapshotAndAChineseMarket) {
  auto snap = std::make_shared<QuoteBlockView>(env(true), std::make_shared<const QuoteBlock>(*QuoteBlock::parse(quoteBody())));
  show(snap);
  EXPECT_FALSE(vtest::keyedRect(snap->content(), QStringLiteral("quote-ranges")));
  EXPECT_FALSE(vtest::keyedRect(snap->content(), QStringLiteral("quote-mode")));
  EXPECT_FALSE(vtest::keyedRect(snap->content(), QStringLiteral("quote-url")));
  snap->selectPoint(3);
  EXPECT_FALSE(snap->selectedPoint());
  shot(QStringLiteral("figures_quote_snapshot.png"));

  const auto cn = QuoteBlock::parse(QStringLiteral(R"({"symbol": "600519.SS", "price": 1432, "change": 12,
      "ranges": {"1M": {"candles": [["2025-05-01", 1, 3, 0.5, 2], ["2025-05-02", 2, 4, 1.5, 3]]}}})"));
  auto card = std::make_shared<QuoteBlockView>(env(), std::make_shared<const QuoteBlock>(*cn));
  EXPECT_EQ(card->riseColor(), AppTokens::of(nullptr).red);
  EXPECT_TRUE(card->candles());  // made only of candles
  card->size(600);
  EXPECT_FALSE(vtest::keyedRect(card->content(), QStringLiteral("quote-mode")));
}

}  // namespace
