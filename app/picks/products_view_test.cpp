// The products card as a user meets it: grid and ribbon by width, the detail
// sheet's price watch kept by the card, and the comparison's marks.

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "block_tree.h"
#include "picks/products_view.h"
#include "ui/kit/buttons.h"
#include "ui/ui_test_util.h"

namespace {

using namespace picks;

const char* kBody = R"({"title": "Наушники до 3000 ₽", "items": [
  {"name": "Наушники Soundcore Life Q30", "price": 1299, "old_price": 1599, "rating": 4.7, "sales": 12000,
   "shop": "Anker Store", "url": "https://detail.tmall.com/item.htm?id=1", "badges": ["хит", "ANC"],
   "specs": {"Шумоподавление": "да", "Работа": "40 ч"}},
  {"name": "Xiaomi Buds 4", "price": "899", "rating": 4.7, "platform": "jd", "specs": {"Работа": "30 ч"}},
  {"name": "Edifier W820NB", "price": 1099, "rating": 4.5, "url": "https://mobile.yangkeduo.com/goods.html?id=3"},
  {"name": "Marshall Major IV", "price": 2500, "rating": 4.5, "shop": "1688", "specs": {"Вес": "165 г"}},
  {"name": "Sony WH-CH520", "price": 899, "rating": 4.2},
  {"name": "Без цены", "shop": "Лавка"}]})";

std::shared_ptr<ProductsBlockView> view(feed::RichBlockContext env = {}) {
  auto block = ProductsBlock::parse(QString::fromUtf8(kBody));
  EXPECT_TRUE(block);
  return std::make_shared<ProductsBlockView>(env, std::make_shared<const ProductsBlock>(*block));
}

void save(feed::Block& block, qreal width, const QString& name, const AppTokens& t) {
  const QSizeF size = block.size(width);
  QImage image(int(width), int(std::ceil(size.height())), QImage::Format_ARGB32_Premultiplied);
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv env;
  env.tokens = &t;
  block.paint(p, QPointF(0, 0), env);
  p.end();
  QDir().mkpath(uitest::artifactDir());
  image.save(uitest::artifactDir() + QLatin1Char('/') + name);
}

TEST(ProductsBlockView, GridOrRibbonByWidth) {
  auto v = view();
  struct Case {
    qreal width;
    int columns;
  } cases[] = {{519, 0}, {520, 3}, {700, 4}, {800, 4}, {500, 0}};
  for (const Case& c : cases) {
    v->size(c.width);
    EXPECT_EQ(v->columns(), c.columns) << c.width;
    EXPECT_TRUE(v->keys().contains(c.columns ? "products-grid" : "products-ribbon")) << c.width;
  }
  v->size(600);
  const auto cards = vtest::blocksOfType<ProductCard>(v->wrapped());
  ASSERT_EQ(cards.size(), 6u);
  // Three columns: the first row's cards stand equally high, each a third of the room.
  EXPECT_EQ(cards[0]->lastSize().height(), cards[2]->lastSize().height());
  EXPECT_NEAR(cards[0]->lastSize().width(), (600 - 20) / 3.0, 0.01);
  EXPECT_EQ(cards[0]->accessibleName(), QString::fromUtf8("Наушники Soundcore Life Q30, ¥1\u00A0299"));
  EXPECT_TRUE(v->keys().contains("products-compare"));
  save(*v, 800, QStringLiteral("products_grid_800.png"), AppTokens::light());
  save(*v, 500, QStringLiteral("products_ribbon_500.png"), AppTokens::light());
}

class ProductsDialogs : public uitest::ModalWindow {
 protected:
  ProductDetail* detail() { return window.findChild<ProductDetail*>(); }
  void close() {
    if (AppModalHost* h = host()) h->dismiss();
    settle();
    settle();
  }
};

TEST_F(ProductsDialogs, WatchStaysSentOnReopening) {
  QStringList sent;
  bool answer = false;
  feed::RichBlockContext env;
  env.messageId = QStringLiteral("m-products-watch");
  env.last = true;
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent << text;
    co_return answer;
  };
  auto v = view(env);
  v->size(800);
  ASSERT_TRUE(v->press("product-card-0", &window));
  settle();
  ASSERT_TRUE(detail());
  ASSERT_TRUE(detail()->openButton());
  EXPECT_EQ(detail()->openButton()->label(), QString::fromUtf8("Открыть в Tmall"));
  AppButton* watch = detail()->watchButton();
  ASSERT_TRUE(watch && detail()->watchShown());
  EXPECT_EQ(watch->label(), QString::fromUtf8("Следить за ценой"));
  QDir().mkpath(uitest::artifactDir());
  window.grab().save(uitest::artifactDir() + "/products_detail.png");

  uitest::click(watch);  // refused: the button stays
  EXPECT_EQ(watch->label(), QString::fromUtf8("Следить за ценой"));
  answer = true;
  uitest::click(watch);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_TRUE(sent[1].startsWith(QString::fromUtf8("Следи за ценой «Наушники Soundcore Life Q30» (https://detail.tmall.com/")));
  EXPECT_EQ(watch->label(), QString::fromUtf8("Отправлено"));
  EXPECT_FALSE(watch->isActive());
  close();

  // The card keeps what it sent: the sheet opens as it was left; another product still offers it.
  ASSERT_TRUE(v->press("product-card-0", &window));
  settle();
  ASSERT_TRUE(detail());
  EXPECT_EQ(detail()->watchButton()->label(), QString::fromUtf8("Отправлено"));
  close();
  ASSERT_TRUE(v->press("product-card-2", &window));
  settle();
  EXPECT_EQ(detail()->watchButton()->label(), QString::fromUtf8("Следить за ценой"));
  EXPECT_EQ(detail()->openButton()->label(), QString::fromUtf8("Открыть в Pinduoduo"));
  close();
  ASSERT_TRUE(v->press("product-card-5", &window));
  settle();
  EXPECT_FALSE(detail()->watchButton()) << "no price: no watch";
  EXPECT_EQ(detail()->openButton(), nullptr);
  close();

  // The request went out, so the reply is no longer the last: the feed draws
  // its card anew, and the sent product still reads "Отправлено".
  env.last = false;
  v = view(env);
  v->size(800);
  ASSERT_TRUE(v->press("product-card-0", &window));
  settle();
  ASSERT_TRUE(detail() && detail()->watchShown());
  EXPECT_EQ(detail()->watchButton()->label(), QString::fromUtf8("Отправлено"));
  close();
  ASSERT_TRUE(v->press("product-card-2", &window));
  settle();
  ASSERT_TRUE(detail()->watchShown()) << "the card's own request made the reply older";
  EXPECT_EQ(detail()->watchButton()->label(), QString::fromUtf8("Следить за ценой"));
  close();
}

TEST_F(ProductsDialogs, WatchHiddenOutsideTheLastFinishedReply) {
  feed::RichBlockContext env;
  env.send = [](QString) -> QCoro::Task<bool> { co_return true; };
  for (bool last : {false, true}) {
    env.last = last;
    env.live = last;  // last but still streaming
    auto v = view(env);
    ASSERT_TRUE(v->press("product-card-0", &window));
    settle();
    ASSERT_TRUE(detail());
    EXPECT_FALSE(detail()->watchShown());
    close();
  }
}

TEST_F(ProductsDialogs, ComparisonMarksBestPriceAndRating) {
  auto v = view();
  ASSERT_TRUE(v->press("products-compare", &window));
  settle();
  auto* compare = window.findChild<ProductCompare*>();
  ASSERT_TRUE(compare);
  // Three products have specs: those open; 899 ¥ is the best price, 4,7 the best rating (a tie).
  EXPECT_EQ(compare->picked(), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(compare->keys(), (QStringList{"best-price-1", "best-rating-0", "best-rating-1"}));
  // A long one-word label keeps to one line: the column is as wide as the word.
  bool seen = false;
  for (const feed::TextBlock* b : vtest::blocksOfType<feed::TextBlock>(compare->table()))
    if (b->text() == QString::fromUtf8("Шумоподавление")) {
      seen = true;
      EXPECT_EQ(b->lineCount(), 1);
    }
  EXPECT_TRUE(seen);
  window.grab().save(uitest::artifactDir() + "/products_compare.png");
  compare->toggle(4);  // Sony at 899 ¥ too: both marked
  EXPECT_EQ(compare->picked(), (std::vector<int>{0, 1, 3, 4}));
  EXPECT_TRUE(compare->keys().contains("best-price-3"));
  compare->toggle(2);  // four already
  EXPECT_EQ(compare->picked().size(), 4u);
  close();
}

}  // namespace
