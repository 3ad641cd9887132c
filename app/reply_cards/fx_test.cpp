// The currency converter: reading bodies, the number texts, and the live
// fields that refill each other.

#include "reply_cards/fx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "ui/tokens/app_text_scale.h"

using namespace reply_cards;

namespace {

// Thin spaces written as "_" in the table.
QString thin(const char* s) { return QString::fromUtf8(s).replace(u'_', QChar(0x2009)); }

TEST(FxBlock, ReadsCodesRatesAmountAndHistories) {
  auto b = FxBlock::parse(R"({"base": "usd ", "rates": {"rub": 92.5, "EUR": 0.92, "USD": 1, "XX": 3, "GBP": -1, "Rub": 90,
      "CNY": "7.1"}, "history": {"RUB": [90, 0, 92, -1, 99], "EUR": [1, 2], "eur": [1, 1, 1]}, "date": "2025-06-01"})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->base, "USD");
  ASSERT_EQ(b->rates.size(), 2u);
  EXPECT_EQ(b->rates[0], (std::pair<QString, double>{"RUB", 92.5}));
  EXPECT_EQ(b->rates[1].first, "EUR");
  EXPECT_EQ(b->amount, 1);
  EXPECT_EQ(b->history["RUB"], (std::vector<double>{90, 92, 99}));
  EXPECT_EQ(b->history["EUR"], (std::vector<double>{1, 1, 1})) << "a dropped list leaves the code free";

  Json rates = Json::object();
  for (const char* c : {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG", "HHH", "III", "JJJ", "KKK", "LLL", "MMM"}) rates[c] = 1;
  Json hist = Json::array();
  for (int i = 1; i <= 61; ++i) hist.push_back(i);
  b = FxBlock::parse(QString::fromStdString(Json{{"base", "RUB"}, {"rates", rates}, {"amount", 0}, {"history", {{"AAA", hist}}}}.dump()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->rates.size(), 12u);
  EXPECT_EQ(b->history["AAA"].size(), 60u);
  for (const char* bad : {"[]", "{}", R"({"base": "RUB"})", R"({"base": "RUB", "rates": {"USD": 0}})",
                          R"({"base": "RU", "rates": {"USD": 1}})", R"({"base": "RUB", "rates": {"USD": "text"}})", "не json"})
    EXPECT_FALSE(FxBlock::parse(QString::fromUtf8(bad))) << bad;
  EXPECT_TRUE(FxBlock::parse(R"({"base": "RUB", "rates": {"USD": 1e308}})"));
}

TEST(FxBlock, NumberTexts) {
  struct Row {
    double v;
    const char* amount;
    const char* rate;
  } rows[] = {{1234.5, "1_234,50", "1_234,50"}, {92.5, "92,50", "92,50"}, {0.5, "0,5", "0,50"},
              {0.0123, "0,0123", "0,0123"}, {1e-11, "0,0000000000", "0"}, {1.25, "1,25", "1,25"},
              {3, "3,00", "3"}, {0.0108, "0,0108", "0,0108"}, {1234567, "1_234_567,00", "1_234_567,00"}};
  for (const Row& r : rows) {
    EXPECT_EQ(fxFormat(r.v), thin(r.amount)) << r.v;
    EXPECT_EQ(fxRateText(r.v), thin(r.rate)) << r.v;
  }
  EXPECT_EQ(fxFormat(-2.5), QString::fromUtf8("\u22122,50"));
  EXPECT_EQ(fxFormat(0), "0");
  EXPECT_EQ(fxFormat(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(fxFormat(1e308).size(), 309 + 102 + 3);  // digits, thin spaces, ",00"

  EXPECT_EQ(fxParse(thin("1 234,5")), 1234.5);
  EXPECT_EQ(fxParse(QString::fromUtf8("1\u00A0234.5")), 1234.5);
  EXPECT_EQ(fxParse("1,000.5"), std::nullopt);
  EXPECT_EQ(fxParse("  "), std::nullopt);
  EXPECT_EQ(fxParse("abc"), std::nullopt);
  EXPECT_EQ(fxParse(QString(10000, u'9')), std::nullopt) << "beyond the largest number";

  EXPECT_EQ(fxChangeText({90, 92, 99}), "+10,0%");
  EXPECT_EQ(fxChangeText({100, 97, 95}), QString::fromUtf8("\u22125,0%"));
}

TEST(FxBlockView, TypingRefillsTheOtherRows) {
  auto model = FxBlock::parse(R"({"base": "USD", "rates": {"RUB": 92.5, "EUR": 0.92}, "history": {"RUB": [90, 92, 99],
      "EUR": [1, 1, 1]}, "source": "ЦБ РФ", "date": "2025-06-01"})");
  ASSERT_TRUE(model);
  auto view = std::make_shared<FxBlockView>(std::make_shared<const FxBlock>(*model));
  QWidget viewport;
  viewport.resize(720, 600);
  viewport.show();
  viewport.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&viewport));
  view->size(700);
  view->place(&viewport, QRectF(0, 0, 700, view->lastSize().height()));
  QLineEdit* usd = view->field("USD");
  QLineEdit* rub = view->field("RUB");
  QLineEdit* eur = view->field("EUR");
  ASSERT_TRUE(usd && rub && eur);
  EXPECT_EQ(usd->text(), "1,00");
  EXPECT_EQ(rub->text(), "92,50");
  EXPECT_EQ(eur->text(), "0,92");

  rub->setFocus();
  rub->selectAll();
  QTest::keyClicks(rub, "100");
  EXPECT_EQ(rub->text(), "100");
  EXPECT_EQ(usd->text(), "1,08");
  EXPECT_EQ(eur->text(), fxFormat(0.92 * 100 / 92.5));
  QTest::keyClicks(rub, "-e");
  EXPECT_EQ(rub->text(), "100") << "no sign or exponent gets in";

  rub->selectAll();
  QTest::keyClick(rub, Qt::Key_Backspace);
  EXPECT_EQ(usd->text(), "");
  EXPECT_EQ(eur->text(), "");
  QTest::keyClicks(rub, "1234,5");
  usd->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(rub->text(), thin("1_234,50")) << "reformatted on leaving";
  EXPECT_EQ(usd->text(), fxFormat(1234.5 / 92.5));

  QImage image(700, int(view->lastSize().height()), QImage::Format_ARGB32);
  const AppTokens t = AppTokens::light();
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv pe;
  pe.tokens = &t;
  view->paint(p, QPointF(0, 0), pe);
  for (QLineEdit* f : {usd, rub, eur})
    f->render(&p, f->geometry().topLeft(), QRegion(), QWidget::DrawChildren);
  p.end();
  image.save(QDir::current().absoluteFilePath("fx_card.png"));
}

// The amount field's text and box grow with the app's text scale, as the card's words do.
TEST(FxBlockView, TheFieldGrowsWithTheTextScale) {
  auto model = FxBlock::parse(R"({"base": "USD", "rates": {"RUB": 92.5}})");
  ASSERT_TRUE(model);
  QWidget viewport;
  viewport.resize(720, 400);
  const auto field = [&](qreal scale) {
    AppTextScale::instance().setValue(scale);
    auto view = std::make_shared<FxBlockView>(std::make_shared<const FxBlock>(*model));
    view->size(700);
    view->place(&viewport, QRectF(0, 0, 700, view->lastSize().height()));
    QLineEdit* rub = view->field("RUB");
    AppTextScale::instance().setValue(1);
    EXPECT_TRUE(rub);
    return rub ? std::pair(rub->font().pointSizeF(), rub->geometry()) : std::pair(0.0, QRect());
  };
  const auto [plainSize, plainBox] = field(1);
  const auto [largeSize, largeBox] = field(1.4);
  EXPECT_NEAR(largeSize, plainSize * 1.4, 0.01);
  EXPECT_GT(largeBox.height(), plainBox.height());
  EXPECT_GT(largeBox.width(), plainBox.width());
}

}  // namespace
