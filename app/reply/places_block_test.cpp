#include "reply/places_block.h"

#include <gtest/gtest.h>

namespace {

// A web address longer than 2000 characters is left out, never cut short:
// a cut one would still pass as a link and open somewhere else.
TEST(PlacesBlock, OverlongAddressesAreDroppedWhole) {
  const QString at2000 = QStringLiteral("https://example.com/") + QString(2000 - 20, u'a');
  const QString at2001 = at2000 + u'a';
  const QString body = QStringLiteral(R"({"places":[{"name":"A","url":"%1","photo":"%2"},{"name":"B","url":" %2 "}]})")
                           .arg(at2001, at2000);
  auto block = rich::PlacesBlock::parse(body);
  ASSERT_TRUE(block);
  EXPECT_FALSE(block->places[0].url);
  EXPECT_EQ(block->places[0].photo, at2000);
  EXPECT_EQ(block->places[1].url, at2000);
  for (const char* bad : {"javascript:alert(1)", "https://", "ftp://example.com/x"}) {
    auto b = rich::PlacesBlock::parse(QStringLiteral(R"({"places":[{"name":"A","url":"%1"}]})").arg(QString::fromLatin1(bad)));
    EXPECT_FALSE(b->places[0].url) << bad;
  }
}

}  // namespace

namespace {

std::optional<rich::RichPlace> place(const char* json) { return rich::RichPlace::parse(jsonParse(std::string(json))); }

TEST(RichPlace, FieldsKeepTheirLimitsAndTheRestStays) {
  EXPECT_FALSE(place(R"({"name":"   "})"));
  EXPECT_FALSE(place(R"({"title":"Only a title"})"));
  const std::string longName(130, 'n');
  auto p = place(("{\"name\":\"" + longName + "\"}").c_str());
  EXPECT_EQ(p->name, QString(119, u'n') + QChar(0x2026));
  EXPECT_FALSE(place(R"({"name":"A","lat":91,"lon":10})")->lat);
  EXPECT_FALSE(place(R"({"name":"A","lat":"55","lon":10})")->lon);
  const struct {
    const char* json;
    std::optional<double> rating;
    std::optional<int> stars;
    std::optional<qint64> reviews;
  } numbers[] = {{R"({"name":"A","rating":7,"stars":0.6,"reviews":12.5})", 5.0, std::nullopt, 13},
                 {R"({"name":"A","rating":-2,"stars":4.5,"reviews":1000000000})", 0.0, 5, std::nullopt},
                 {R"({"name":"A","rating":"4","stars":9,"reviews":-1})", std::nullopt, 5, std::nullopt}};
  for (const auto& n : numbers) {
    p = place(n.json);
    EXPECT_EQ(p->rating, n.rating) << n.json;
    EXPECT_EQ(p->stars, n.stars) << n.json;
    EXPECT_EQ(p->reviews, n.reviews) << n.json;
  }
  EXPECT_EQ(place(R"({"name":"A","kind":"Hotel"})")->kind, QStringLiteral("other"));
  p = place(R"({"name":"A","kind":"food","price_night":"5000 ₽","deals":["a",5,"b","c","d","e"],
                "scores":{"taste":12,"env":"9"},
                "links":[{"url":"ftp://x.org"},{"url":"https://"},{"url":"https://www.example.org/a","label":""},
                         {"url":"https://b.org","label":"0123456789012345678901234567890123456789"}]})");
  EXPECT_TRUE(p->isHotel());
  EXPECT_TRUE(p->hasExtra());
  EXPECT_EQ(p->deals, (QStringList{"a", "b", "c"}));
  EXPECT_EQ(p->scores, (std::vector<std::pair<QString, double>>{{QStringLiteral("taste"), 10.0}}));
  ASSERT_EQ(p->links.size(), 2u);
  EXPECT_EQ(p->links[0].label, QStringLiteral("example.org"));
  EXPECT_EQ(p->links[1].label, QStringLiteral("01234567890123456789012345678") + QChar(0x2026));
  EXPECT_FALSE(place(R"({"name":"A"})")->hasExtra());
}

TEST(RichPlace, WritesItsKeysInTheirFixedOrder) {
  auto p = place(R"({"kind":"sight","phone":"+7","url":"https://a.org","hours":"9–18","price":"500","rating":4.5,
                     "photo":"https://a.org/p.jpg","note":"n","city":"Москва","address":"ул. 1","lon":37.6,"lat":55.7,
                     "name":"Музей","time":"10:00","stars":3,"tags":["t"],"category":"c"})");
  EXPECT_EQ(p->toJson().dump(),
            R"({"name":"Музей","lat":55.7,"lon":37.6,"address":"ул. 1","city":"Москва","note":"n","photo":"https://a.org/p.jpg","rating":4.5,"price":"500","hours":"9–18","url":"https://a.org","phone":"+7","kind":"sight"})");
  const std::string full = p->toFullJson().dump();
  EXPECT_NE(full.find(R"("kind":"sight","category":"c","tags":["t"],"stars":3,"time":"10:00"})"), std::string::npos) << full;
}

}  // namespace

TEST(PlacesBlock, KeepsTheFirstThirtyPlaces) {
  QStringList items{QStringLiteral("{\"name\":\" \"}"), QStringLiteral("7")};
  for (int i = 0; i < 31; ++i) items << QStringLiteral("{\"name\":\"P%1\"}").arg(i);
  const auto block = rich::PlacesBlock::parse(QStringLiteral("{\"places\":[%1]}").arg(items.join(u',')));
  ASSERT_TRUE(block);
  ASSERT_EQ(block->places.size(), 30u);
  EXPECT_EQ(block->places.front().name, QStringLiteral("P0"));
  EXPECT_EQ(block->places.back().name, QStringLiteral("P29"));
}
