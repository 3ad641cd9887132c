#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonValue>
#include <QPainter>

#include "reply_cards/company.h"
#include "reply_cards/company_card.h"
#include "reply_cards/spark.h"
#include "block_tree.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using reply_cards::CompanyBlock;

std::optional<CompanyBlock> parse(const QString& extra) {
  return CompanyBlock::parse(QStringLiteral("{\"name\":\"ООО «Ромашка»\",\"inn\":\"1234567894\"%1}").arg(extra));
}

TEST(CompanyBlock, RequiredKeysAndIdentifiers) {
  EXPECT_FALSE(CompanyBlock::parse(QStringLiteral("{\"name\":\"A\",\"inn\":1234567894}")));
  EXPECT_FALSE(CompanyBlock::parse(QStringLiteral("{\"name\":\"A\",\"inn\":\"12345678901\"}")));
  EXPECT_FALSE(CompanyBlock::parse(QStringLiteral("{\"name\":\"A\",\"inn\":\"1234567890123\"}")));
  EXPECT_FALSE(CompanyBlock::parse(QStringLiteral("{\"name\":\" \",\"inn\":\"1234567894\"}")));
  EXPECT_FALSE(CompanyBlock::parse(QStringLiteral("[1]")));
  EXPECT_EQ(reply_cards::companyInn(QJsonValue(QStringLiteral("1234 5678\u00a094"))), QStringLiteral("1234567894"));
  // U+200B is no white space of the rule: the number does not count.
  EXPECT_EQ(reply_cards::companyInn(QJsonValue(QStringLiteral("12345\u200b67894"))), std::nullopt);

  const auto c = parse(QStringLiteral(",\"ogrn\":\"1 234567 890123\",\"kpp\":\"12340100a\",\"status\":\"Active \""));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ogrn, QStringLiteral("1234567890123"));
  EXPECT_EQ(c->kpp, QStringLiteral("12340100A"));
  EXPECT_EQ(c->status, QStringLiteral("active"));
  EXPECT_EQ(parse(QStringLiteral(",\"ogrn\":\"12345678901234\",\"kpp\":\"12340100\",\"status\":\"closed\""))->ogrn, std::nullopt);
  EXPECT_EQ(parse(QStringLiteral(",\"kpp\":\"12340100\""))->kpp, std::nullopt);
  EXPECT_EQ(parse(QStringLiteral(",\"status\":\"closed\""))->status, QStringLiteral("unknown"));

  for (const char* good : {"1234567894", "123456789047"}) {
    const QString inn = QString::fromLatin1(good);
    EXPECT_TRUE(reply_cards::innChecksumOk(inn)) << good;
    for (int i = 0; i < inn.size(); ++i) {
      QString bad = inn;
      bad[i] = QChar(u'0' + (inn.at(i).unicode() - u'0' + 1) % 10);
      EXPECT_FALSE(reply_cards::innChecksumOk(bad)) << bad.toStdString();
    }
  }
  EXPECT_FALSE(reply_cards::innChecksumOk(QStringLiteral("12345\u200b67894")));
}

TEST(CompanyBlock, FinancesRisksAndLinks) {
  const auto c = parse(QStringLiteral(
      ",\"capital\":-5,\"fin\":[{\"year\":2022,\"revenue\":1},{\"year\":2022,\"revenue\":2},{\"year\":1989,\"revenue\":1},"
      "{\"year\":2101,\"revenue\":1},{\"year\":2020},{\"year\":2021.0,\"profit\":-3},{\"year\":2019,\"assets\":5},"
      "{\"year\":2018,\"revenue\":1},{\"year\":2017,\"revenue\":1},{\"year\":2016,\"revenue\":1}],"
      "\"risks\":[{\"level\":\"green\",\"text\":\"a\"},{\"level\":\"orange\",\"text\":\"b\"},{\"level\":\"yellow\",\"text\":\" \"},"
      "{\"level\":\"Yellow\",\"text\":\"%1\"}],\"url\":\"  https://example.com/x  \"")
                         .arg(QString(141, u'р')));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->capital, std::nullopt);
  std::vector<int> years;
  for (const auto& f : c->fin) years.push_back(f.year);
  EXPECT_EQ(years, (std::vector<int>{2017, 2018, 2019, 2021, 2022}));
  EXPECT_EQ(c->fin.back().revenue, 1);
  ASSERT_EQ(c->risks.size(), 2u);
  EXPECT_EQ(c->risks[1].second, QString(139, u'р') + QStringLiteral("…"));
  EXPECT_EQ(c->risk, QStringLiteral("yellow"));
  EXPECT_EQ(c->url, QStringLiteral("https://example.com/x"));
  EXPECT_EQ(parse(QStringLiteral(",\"risk\":\"RED\",\"risks\":[{\"level\":\"green\",\"text\":\"a\"}]"))->risk, QStringLiteral("red"));
  EXPECT_EQ(parse(QString())->risk, std::nullopt);
  EXPECT_EQ(parse(QStringLiteral(",\"capital\":0"))->capital, 0);
  for (const QString& bad : {QStringLiteral("HTTPS://example.com/"), QStringLiteral("http://example.com/"),
                             QStringLiteral("https://example.com/") + QString(581, u'a')})
    EXPECT_EQ(parse(QStringLiteral(",\"url\":\"%1\"").arg(bad))->url, std::nullopt) << bad.toStdString();
  EXPECT_TRUE(okUrl(QStringLiteral("https://example.com/") + QString(580, u'a')));
}

TEST(CompanyNumbers, ShortNumbersAndMoney) {
  const QChar nb(0x00a0);
  const std::pair<double, QString> money[] = {
      {9999, QStringLiteral("9 999 ₽")},       {10000, QStringLiteral("10 тыс. ₽")},
      {1240000, QStringLiteral("1,2 млн ₽")},  {150000000, QStringLiteral("150 млн ₽")},
      {-2300000, QStringLiteral("−2,3 млн ₽")}, {1.5e15, QStringLiteral("1 500 трлн ₽")},
      {-3400000, QStringLiteral("−3,4 млн ₽")}, {0, QStringLiteral("0 ₽")},
  };
  for (const auto& [value, text] : money) EXPECT_EQ(reply_cards::moneyRu(value), QString(text).replace(u' ', nb)) << value;
  EXPECT_EQ(reply_cards::moneyRu(std::numeric_limits<double>::infinity()), QStringLiteral("—"));
  EXPECT_EQ(reply_cards::ruNumShort(12500, true), QStringLiteral("12") + nb + QStringLiteral("500"));
  EXPECT_EQ(reply_cards::ruNumShort(12.34), QStringLiteral("12,3"));
  EXPECT_EQ(reply_cards::ruNumShort(12.04), QStringLiteral("12"));
  EXPECT_EQ(reply_cards::ruNumShort(1234.4), QStringLiteral("1") + nb + QStringLiteral("234"));
  EXPECT_EQ(reply_cards::ruNumShort(-0.04), QStringLiteral("0"));
}

TEST(CompanyCard, CopiesAsksAndFoldsRisks) {
  QString risks;
  for (int i = 0; i < 5; ++i) risks += QStringLiteral("%1{\"level\":\"red\",\"text\":\"r%2\"}").arg(i ? "," : "").arg(i);
  auto model = std::make_shared<const CompanyBlock>(*CompanyBlock::parse(QStringLiteral(
      "{\"name\":\"ИП Петров\",\"inn\":\"123456789047\",\"ogrn\":\"304500116000157\",\"address\":\"Москва\",\"risks\":[%1]}")
                                                                              .arg(risks)));
  feed::RichBlockContext env;
  env.last = true;
  QStringList sent, said;
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent << text;
    co_return true;
  };
  env.say = [&](const QString& text, bool) { said << text; };
  auto card = std::make_shared<reply_cards::CompanyBlockView>(env, model);
  card->size(600);
  EXPECT_EQ(card->summary(), QStringLiteral("Досье компании ИП Петров, ИНН 123456789047. Риск: Высокий риск"));
  ASSERT_TRUE(card->press(QStringLiteral("company-copy-all")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("ИП Петров\nИНН/КПП 123456789047\nОГРНИП 304500116000157\nАдрес: Москва"));
  ASSERT_TRUE(card->press(QStringLiteral("company-req-inn")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("123456789047"));
  EXPECT_EQ(said.size(), 2);
  ASSERT_TRUE(card->press(QStringLiteral("company-ask")));
  EXPECT_EQ(sent, QStringList{QStringLiteral("Покажи подробнее суды и долги компании ИНН 123456789047")});
  EXPECT_FALSE(card->risksExpanded());
  ASSERT_TRUE(card->press(QStringLiteral("company-risks-more")));
  card->size(600);
  EXPECT_TRUE(card->risksExpanded());
  EXPECT_FALSE(card->press(QStringLiteral("company-url")));

  auto snapshot = std::make_shared<reply_cards::CompanyBlockView>(env.copyWith(), model);
  snapshot->size(600);
  for (const char* key : {"company-copy-all", "company-req-inn", "company-ask", "company-risks-more"})
    EXPECT_FALSE(snapshot->press(QString::fromLatin1(key))) << key;
}

// Where a keyed part of a card sits, in card coordinates.
QRectF partOf(const reply_cards::CardBlock& card, const char* key) {
  const auto r = vtest::keyedRect(card.content(), QString::fromLatin1(key), card.contentAt());
  EXPECT_TRUE(r) << key;
  return r.value_or(QRectF());
}

TEST(CompanyCard, RiskSignalAndTilesFollowTheWidth) {
  auto model = std::make_shared<const CompanyBlock>(*parse(QStringLiteral(
      ",\"risk\":\"green\",\"fin\":[{\"year\":2019,\"revenue\":5e6,\"profit\":1e6},"
      "{\"year\":2023,\"revenue\":9e6,\"profit\":-3.4e6}],"
      "\"courts\":{\"count\":3,\"as_defendant\":2},\"debts\":{\"sum\":0}")));
  for (const qreal content : {379.0, 380.0, 419.0, 420.0}) {
    SCOPED_TRACE(content);
    auto card = std::make_shared<reply_cards::CompanyBlockView>(feed::RichBlockContext{}, model);
    card->size(content + 32);
    const QRectF name = partOf(*card, "company-name"), risk = partOf(*card, "company-risk");
    if (content >= 380) {
      // In the header, at its right end.
      EXPECT_LT(risk.top(), name.bottom());
      EXPECT_NEAR(risk.right(), 16 + content, 0.5);
    } else {
      EXPECT_GT(risk.top(), name.bottom());
    }
    for (const auto& [first, second] : {std::pair{"company-fin-revenue", "company-fin-profit"},
                                        std::pair{"company-courts", "company-debts"}}) {
      const QRectF a = partOf(*card, first), b = partOf(*card, second);
      if (content >= 420) {
        EXPECT_EQ(a.top(), b.top());
        EXPECT_EQ(a.size(), b.size());
        EXPECT_LT(a.right(), b.left());
      } else {
        EXPECT_GT(b.top(), a.bottom());
        EXPECT_EQ(a.width(), content);
      }
    }
  }
}

QImage sparkOf(const reply_cards::SparkValues& values, bool zeroBased) {
  QImage image = uitest::canvas(106, 34);
  image.fill(Qt::white);
  QPainter p(&image);
  reply_cards::paintSpark(p, QRectF(0, 0, 106, 34), values, Qt::black, zeroBased, Qt::red);
  return image;
}

bool inked(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; }

// At a larger app text the card's words grow with the reply round it: every text of the card,
// its pills' labels too, is the same text at 100 % times the scale.
TEST(CompanyCard, TextsFollowTheAppTextScale) {
  auto model = std::make_shared<const CompanyBlock>(*parse(QStringLiteral(
      ",\"risk\":\"green\",\"address\":\"Москва\",\"fin\":[{\"year\":2022,\"revenue\":5e6},{\"year\":2023,\"revenue\":9e6}]")));
  const auto sizes = [&](qreal scale) {
    AppTextScale::instance().setValue(scale);
    auto card = std::make_shared<reply_cards::CompanyBlockView>(feed::RichBlockContext{}, model);
    card->size(700);
    QMap<QString, qreal> out;
    for (const feed::TextBlock* t : vtest::blocksOfType<feed::TextBlock>(card->content())) out[t->text()] = t->style().size;
    AppTextScale::instance().setValue(1);
    return out;
  };
  const QMap<QString, qreal> plain = sizes(1), large = sizes(1.4);
  ASSERT_EQ(plain.keys(), large.keys());
  ASSERT_TRUE(plain.contains(QStringLiteral("Финансы"))) << plain.keys().join(u' ').toStdString();
  for (auto it = plain.begin(); it != plain.end(); ++it)
    EXPECT_NEAR(large[it.key()], it.value() * 1.4, 0.01) << it.key().toStdString();
}

TEST(Spark, RunsGapsDotsAndTheZeroLine) {
  // x = 3 + 100 i / (n - 1); y runs from 31 (lowest) to 3 (highest).
  const QImage gap = sparkOf({1.0, std::nullopt, 3.0}, false);
  EXPECT_TRUE(inked(gap, 3, 31));     // a lone dot
  EXPECT_TRUE(inked(gap, 103, 3));    // the end dot
  EXPECT_FALSE(inked(gap, 53, 17));   // no line over the gap
  const QImage line = sparkOf({1.0, 3.0}, false);
  EXPECT_TRUE(inked(line, 53, 17));
  const QImage flat = sparkOf({5.0, 5.0}, false);
  EXPECT_TRUE(inked(flat, 40, 17));
  EXPECT_TRUE(sparkOf({1.0}, false) == sparkOf({}, false));  // fewer than two values: nothing

  // [-2, 5] over a range taking in 0: the zero line at 31 - 28 * 2 / 7 = 23.
  const QImage zero = sparkOf({-2.0, 5.0}, true);
  EXPECT_EQ(QColor(zero.pixel(90, 23)), QColor(Qt::red));
  EXPECT_EQ(QColor(sparkOf({2.0, 5.0}, true).pixel(90, 31)), QColor(Qt::white));
}

}  // namespace
