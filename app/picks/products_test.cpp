#include <gtest/gtest.h>

#include "picks/products.h"

namespace {

using namespace picks;

const QString nb = QString(QChar(0x00A0));

Product product(const std::string& json) {
  auto p = Product::parse(Json::parse(json));
  EXPECT_TRUE(p) << json;
  return p.value_or(Product{});
}

TEST(ProductPrice, ReadsNumbersAndTexts) {
  struct Case {
    const char* json;     // the "price" value
    const char* currency;
    const char* shown;    // "": no price
    std::optional<double> value;
  } cases[] = {
      {"1299", "¥", "¥1 299", 1299},
      {"0", "¥", "¥0", 0},
      {"-5", "¥", "", {}},
      {"2000000000", "¥", "", {}},
      {"\"1,299\"", "¥", "¥1 299", 1299},
      {"\"12,50\"", "¥", "¥12,5", 12.5},
      {"\"1,2345\"", "¥", "¥1,23", 1.2345},
      {"\"$19.99\"", "¥", "$19,99", 19.99},
      {"\"$1,299.50\"", "¥", "$1 299,5", 1299.5},
      {"\"990₽\"", "¥", "990 ₽", 990},
      {"\"$ 19.99 за пару\"", "¥", "$ 19.99 за пару", 19.99},
      {"\"по запросу\"", "¥", "", {}},
      {"\"1.299,00\"", "¥", "¥1.299,00", {}},
      {"\"1 299\"", "¥", "¥1 299", 1299},
      {"\"от 1 200\"", "¥", "от 1 200 ¥", 1200},
      {"\"1,299.50 CNY\"", "¥", "1,299.50 CNY", 1299.5},
      {"500", "руб", "500 руб", 500},
      {"\"NaN\"", "¥", "", {}},
      {"\"1e400\"", "¥", "¥1e400", 1},
      {"\"123456789012345678901\"", "", "123 456 789 012 345 683 968", 1.2345678901234568e20},
      {"true", "¥", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto p = parsePrice(Json::parse(c.json), QString::fromUtf8(c.currency));
    const QString shown = QString::fromUtf8(c.shown).replace(QLatin1Char(' '), nb);
    if (!*c.shown) {
      EXPECT_FALSE(p);
      continue;
    }
    ASSERT_TRUE(p);
    // Texts kept as written keep their plain spaces.
    EXPECT_EQ(QString(p->text).replace(QLatin1Char(' '), nb), shown);
    EXPECT_EQ(p->value, c.value);
  }
}

TEST(ProductPrice, WritesNumbersAndRatings) {
  struct Case {
    double x;
    const char* text;
  } numbers[] = {{1234567, "1 234 567"}, {1234.5, "1 234,5"}, {0.25, "0,25"}, {12.001, "12"},
                 {0.999, "1"},         {-1500, "-1 500"},    {0.125, "0,13"}};
  for (const Case& c : numbers) EXPECT_EQ(formatNumber(c.x), QString::fromUtf8(c.text).replace(QLatin1Char(' '), nb));
  EXPECT_EQ(ratingText(4.5), QStringLiteral("4,5"));
  EXPECT_EQ(ratingText(4), QStringLiteral("4,0"));
  EXPECT_EQ(ratingText(4.25), QStringLiteral("4,3"));
  EXPECT_EQ(withCurrency(QString(), QStringLiteral("5")), QStringLiteral("5"));
  EXPECT_EQ(withCurrency(QStringLiteral("$"), QStringLiteral("19,5")), QStringLiteral("$19,5"));
}

TEST(Product, ReadsFieldsLeniently) {
  const Product p = product(R"({"name": "  Наушники  ", "price": 100, "old_price": "100", "rating": 7,
      "badges": ["хит", "хит", "new", " ", 5, "sale", "top"], "sales": 12000,
      "specs": {"Вес": 12.0, "Bluetooth": true, "": "x", "Пусто": null, "Цвет": " чёрный "},
      "url": "https://detail.tmall.hk/item?id=1", "platform": "other", "image": "ftp://x/y.png"})");
  EXPECT_EQ(p.name, QStringLiteral("Наушники"));
  EXPECT_FALSE(p.oldPrice);  // shows the same as the price
  EXPECT_EQ(p.rating, 5.0);
  EXPECT_EQ(p.badges, (std::vector<QString>{QStringLiteral("хит"), QStringLiteral("new"), QStringLiteral("sale")}));
  EXPECT_EQ(p.sales, QStringLiteral("12000"));
  ASSERT_EQ(p.specs.size(), 3u);
  EXPECT_EQ(p.specs[0].second, QStringLiteral("12.0"));
  EXPECT_EQ(p.specs[1].second, QStringLiteral("true"));
  EXPECT_EQ(p.specs[2].second, QStringLiteral("чёрный"));
  EXPECT_EQ(p.platform, QStringLiteral("tmall"));
  EXPECT_FALSE(p.image);

  EXPECT_EQ(product(R"({"name": "a", "platform": "TMALL "})").platform, QStringLiteral("tmall"));
  EXPECT_EQ(product(R"({"name": "a"})").platform, QStringLiteral("other"));
  EXPECT_EQ(product(R"({"name": "a", "old_price": 90})").oldPrice, QStringLiteral("¥90"));
  EXPECT_FALSE(product(R"({"name": "a", "rating": "4.5"})").rating);
}

TEST(Product, RefusesBadLinksAndKeepsLimits) {
  const std::string longLink = "https://shop.example.com/" + std::string(1980, 'a');
  for (const std::string& url : {std::string("javascript:alert(1)"), std::string("https://"),
                                 std::string("ftp://x.example/a"), longLink})
    EXPECT_FALSE(product(R"({"name": "a", "url": ")" + url + "\"}").url) << url;
  EXPECT_TRUE(product(R"({"name": "a", "url": "https://shop.example.com/a"})").url);

  std::string specs;
  for (int i = 0; i < 10000; ++i) specs += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\": " + std::to_string(i);
  EXPECT_EQ(product(R"({"name": "a", "specs": {)" + specs + "}}").specs.size(), 12u);

  // A bidi override stays text; the name is only cut.
  const Product bidi = product("{\"name\": \"\u202Eabc" + std::string(200, 'x') + "\"}");
  EXPECT_EQ(bidi.name.size(), 120);
}

TEST(ProductsBlock, ParsesItemsAndComparison) {
  std::string items;
  for (int i = 0; i < 25; ++i) items += (i ? "," : "") + std::string("{\"name\": \"p") + std::to_string(i) + "\"}";
  EXPECT_EQ(ProductsBlock::parse(QString::fromStdString("{\"items\": [" + items + "]}"))->items.size(), 20u);
  EXPECT_FALSE(ProductsBlock::parse(QStringLiteral(R"({"items": [{"name": " "}, {"price": 1}]})")));
  EXPECT_FALSE(ProductsBlock::parse(QStringLiteral(R"({"items": {}})")));
  EXPECT_FALSE(ProductsBlock::parse(QStringLiteral("[1]")));

  struct Case {
    const char* body;
    bool compare;
  } cases[] = {
      {R"({"items": [{"name": "a"}, {"name": "b"}]})", false},
      {R"({"items": [{"name": "a"}, {"name": "b"}], "compare": true})", true},
      {R"({"items": [{"name": "a"}, {"name": "b"}], "compare": "true"})", false},
      {R"({"items": [{"name": "a"}], "compare": true})", false},
      {R"({"items": [{"name": "a", "specs": {"x": 1}}, {"name": "b", "specs": {"y": 2}}]})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ProductsBlock::parse(QString::fromUtf8(c.body))->canCompare(), c.compare) << c.body;
}

TEST(ProductsCompare, MarksBestValues) {
  const auto best = [](std::vector<std::string> jsons) {
    std::vector<Product> ps;
    for (const auto& j : jsons) ps.push_back(product(j));
    std::vector<const Product*> ptrs;
    for (const auto& p : ps) ptrs.push_back(&p);
    return bestOf(ptrs);
  };
  using S = std::set<int>;
  EXPECT_EQ(best({R"({"name":"a","price":100})", R"({"name":"b","price":100})", R"({"name":"c","price":120})"}).price,
            (S{0, 1}));
  EXPECT_EQ(best({R"({"name":"a","price":100})", R"({"name":"b","price":100})"}).price, S{});
  const BestOf mixed = best({R"({"name":"a","price":100,"rating":4})", R"({"name":"b","price":90,"currency":"$","rating":4.5})"});
  EXPECT_EQ(mixed.price, S{});
  EXPECT_EQ(mixed.rating, S{1});
  EXPECT_EQ(best({R"({"name":"a","price":100})", R"({"name":"b"})", R"({"name":"c","price":120})"}).price, S{});
  EXPECT_EQ(best({R"({"name":"a","rating":4})", R"({"name":"b"})"}).rating, S{});

  std::vector<Product> five;
  for (int i = 0; i < 5; ++i) five.push_back(product(i % 2 == 0 ? R"({"name":"s","specs":{"k":1}})" : R"({"name":"n"})"));
  EXPECT_EQ(initialPicks(five), (std::vector<int>{0, 2, 4}));
  std::vector<int> picked{0, 2};
  EXPECT_FALSE(togglePick(picked, 0));
  EXPECT_TRUE(togglePick(picked, 1));
  EXPECT_TRUE(togglePick(picked, 4));
  EXPECT_EQ(picked, (std::vector<int>{0, 1, 2, 4}));
  EXPECT_FALSE(togglePick(picked, 3));

  const Product a = product(R"({"name":"a","price":1,"specs":{"Вес":"1 кг"}})"), b = product(R"({"name":"b","shop":"X"})");
  const auto lines = compareLines({&a, &b});
  ASSERT_EQ(lines.size(), 3u);  // Цена, Магазин, Вес
  EXPECT_EQ(lines[1].label, QStringLiteral("Магазин"));
  EXPECT_EQ(lines[2].values[1], std::nullopt);
}

TEST(ProductsCard, ChoosesLayoutAndTexts) {
  EXPECT_EQ(productColumns(519), 0);
  EXPECT_EQ(productColumns(520), 3);
  EXPECT_EQ(productColumns(699), 3);
  EXPECT_EQ(productColumns(700), 4);
  // Counts read in Russian, grouped by a no-break space, whatever the shop wrote.
  const QChar gap(0x00A0);
  struct Sales {
    const char* in;
    QString want;
  } sales[] = {
      {"1200", QStringLiteral("1") + gap + QStringLiteral("200 продано")},
      {"12000", QStringLiteral("12") + gap + QStringLiteral("000 продано")},
      {"已售 8000", QStringLiteral("8") + gap + QStringLiteral("000 продано")},
      {"月销1万+", QStringLiteral("10") + gap + QStringLiteral("000+ продано")},
      {"5k SOLD", QStringLiteral("5") + gap + QStringLiteral("000 продано")},
      {"12,345 sold", QStringLiteral("12") + gap + QStringLiteral("345 продано")},
      {"250", QStringLiteral("250 продано")},
      {"много продано", QStringLiteral("много продано")},
      {"хит", QStringLiteral("хит продано")},
  };
  for (const Sales& c : sales) EXPECT_EQ(salesText(QString::fromUtf8(c.in)), c.want) << c.in;
  // The comparison's row of sales holds the counts alone.
  const Product a = product(R"({"name":"a","price":1,"sales":"已售 8000"})"), b = product(R"({"name":"b","price":2,"sales":"хит"})");
  for (const CompareLine& l : compareLines({&a, &b}))
    if (l.label == u"Продажи") {
      EXPECT_EQ(l.values[0], QStringLiteral("8") + gap + QStringLiteral("000"));
      EXPECT_EQ(l.values[1], QStringLiteral("хит"));
    }
  EXPECT_EQ(platformLabel(QStringLiteral("pdd")), QStringLiteral("Pinduoduo"));
  EXPECT_EQ(platformLabel(QStringLiteral("other")), QString());
  const Product p = product(R"({"name":"Чайник","price":250,"url":"https://item.jd.com/1.html"})");
  EXPECT_EQ(watchText(p), QStringLiteral("Следи за ценой «Чайник» (https://item.jd.com/1.html) и сообщи, если станет ниже ¥250"));
}

}  // namespace
