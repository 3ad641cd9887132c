// The trip body's reading rules, the values sorting and the cards read from
// it, and the shared date, time and money texts.

#include "reply_cards/trip.h"

#include <gtest/gtest.h>

namespace reply_cards {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

std::optional<TripBlock> parsed(const QString& body) { return TripBlock::parse(body); }
std::optional<TripBlock> parsed(const char* body) { return parsed(q(body)); }

TripItem item(const char* json) {
  auto i = TripItem::parse(Json::parse(json));
  EXPECT_TRUE(i) << json;
  return i.value_or(TripItem{});
}

TEST(TripBlock, ReadsItemsWithinTheirLimits) {
  for (const char* bad : {"[1]", R"({"items": {}})", R"({"items": [{"from": "A", "dep": "07:40"}, 5, {}]})", "{\"items\":",
                          R"({"title": "x"})"})
    EXPECT_FALSE(parsed(bad)) << bad;

  // Invalid items do not count towards the 30.
  QString items = QStringLiteral(R"({"no": "G1"}, 7,)");
  for (int i = 0; i < 31; ++i) items += QStringLiteral(R"({"from": "A", "to": "B", "no": "T%1"},)").arg(i);
  items.chop(1);
  const auto many = parsed(QStringLiteral(R"({"mode": "Flight", "items": [%1]})").arg(items));
  ASSERT_TRUE(many);
  ASSERT_EQ(many->items.size(), 30u);
  EXPECT_EQ(many->items.front().no, q("T0"));
  EXPECT_EQ(many->items.back().no, q("T29"));
  EXPECT_EQ(many->mode, q("train"));

  // Valid through from and to, or through no with dep or arr.
  EXPECT_TRUE(TripItem::parse(Json::parse(R"({"no": "G1", "arr": "12:00"})")));
  EXPECT_TRUE(TripItem::parse(Json::parse(R"({"from": "A", "no": "G1", "dep": "07:40"})")));
  EXPECT_FALSE(TripItem::parse(Json::parse(R"({"from": "A", "dep": "07:40"})")));
  EXPECT_FALSE(TripItem::parse(Json::parse(R"({"from": "A", "to": 5})")));

  const TripItem i = item(R"({"from": " Москва ", "to": "<b>Казань</b>", "mode": "Flight", "plus_days": 1.0, "stops": 10,
      "duration_min": 99999.6, "price": "от 2 500 ₽",
      "via": ["123456789012345678901234567890123456789012345678901234567890X", 5, "", "b", "c", "d", "e", "f", "g"],
      "seats": [{"left": 3}, {"class": "A"}, {"class": "B"}, {"class": "C"}, {"class": "D"}, {"class": "E"},
                {"class": "F"}, {"class": "G"}, {"class": "H"}, {"class": "I"}]})");
  EXPECT_EQ(i.from, q("Москва"));
  EXPECT_EQ(i.to, q("<b>Казань</b>"));  // markup is text
  EXPECT_FALSE(i.mode);
  EXPECT_EQ(i.plusDays, 1);
  EXPECT_FALSE(i.stops);
  EXPECT_EQ(i.durationMin, 100000);
  EXPECT_FALSE(i.price);
  EXPECT_EQ(i.priceText, q("от 2 500 ₽"));
  EXPECT_EQ(i.minPrice(), 2500);
  ASSERT_EQ(i.via.size(), 6);
  EXPECT_EQ(i.via[0].size(), 60);
  EXPECT_TRUE(i.via[0].endsWith(QChar(0x2026)));
  EXPECT_EQ(i.via[5], q("f"));
  ASSERT_EQ(i.seats.size(), 8u);
  EXPECT_EQ(i.seats[0].className, q("A"));

  const TripItem edges = item(R"({"no": "1", "dep": "1", "plus_days": 1.5, "duration_min": 100000, "price": -5})");
  EXPECT_FALSE(edges.plusDays);
  EXPECT_FALSE(edges.durationMin);
  EXPECT_FALSE(edges.price || edges.priceText);
  EXPECT_FALSE(item(R"({"no": "1", "dep": "1", "plus_days": 8})").plusDays);
}

TEST(TripBlock, BookingLinks) {
  struct Case {
    std::string url;
    bool kept;
  } cases[] = {{"https://kassa.example/t?id=1", true},
               {"HTTPS://kassa.example/", true},
               {"http://kassa.example/", true},
               {"ftp://kassa.example/", false},
               {"https:///path", false},
               {"https://kassa.example/a b", false},
               {"https://kassa.example/\u200b", false},
               {"javascript:alert(1)", false},
               {"https://kassa.example/" + std::string(1978, 'a'), true},   // 2000
               {"https://kassa.example/" + std::string(1979, 'a'), false}}; // a cut link is no link
  for (const Case& c : cases) {
    const Json v = c.url;
    EXPECT_EQ(bool(trip::bookingUrl(&v)), c.kept) << c.url.substr(0, 40);
  }
  const Json number = 5;
  EXPECT_FALSE(trip::bookingUrl(&number));
}

TEST(TripBlock, DatesClocksAndNumbers) {
  EXPECT_EQ(trip::dateOf(q("отправление 2025-03-14")), QDate(2025, 3, 14));
  EXPECT_EQ(trip::dateOf(q("2025/3.4")), QDate(2025, 3, 4));
  EXPECT_EQ(trip::dateOf(q("2025-02-30")), QDate(2025, 3, 2));
  for (const char* bad : {"2025-13-40", "2025-00-10", "2025-01-32", "14.03.2025", "завтра", "0000-01-01"})
    EXPECT_FALSE(trip::dateOf(q(bad))) << bad;

  EXPECT_EQ(dateText(q("2025-03-14")), q("пт, 14 мар"));
  EXPECT_EQ(dateText(q("2025-3-2")), q("вс, 2 мар"));
  for (const char* same : {"2025-03-14, пятница", "завтра", "2025-13-40"}) EXPECT_EQ(dateText(q(same)), q(same));

  struct Clock {
    const char* text;
    std::optional<int> minute;
  } clocks[] = {{"07:40", 460}, {"7.40", 460}, {"23\xEF\xBC\x9A" "59", 1439}, {"25:10", std::nullopt},
                {"12:60", std::nullopt}, {"в 9:05 утра", 545}, {"0940", std::nullopt}};
  for (const Clock& c : clocks) EXPECT_EQ(trip::clockOf(q(c.text)), c.minute) << c.text;

  EXPECT_EQ(trip::firstNumber(q("от 2 500 ₽")), 2500);
  EXPECT_EQ(trip::firstNumber(q("1\u202F234,50")), 1234.5);
  EXPECT_EQ(trip::firstNumber(q("1\u00A0234")), 1234);
  EXPECT_FALSE(trip::firstNumber(q("дорого")));
}

TEST(TripBlock, DerivedValues) {
  struct Duration {
    const char* json;
    std::optional<int> minutes;
  } durations[] = {{R"({"duration": "2 ч 35 мин"})", 155}, {R"({"duration": "1h20m"})", 80},
                   {R"({"duration": "45 мин"})", 45},     {R"({"duration": "4小时5分"})", 245},
                   {R"({"duration": "долго"})", std::nullopt}, {R"({"duration": "2 ч", "duration_min": 30})", 30},
                   {R"({"duration": "99999999999 ч"})", std::nullopt}};
  for (const Duration& d : durations) {
    Json j = Json::parse(d.json);
    j["no"] = "1";
    j["dep"] = "1";
    EXPECT_EQ(TripItem::parse(j)->minutes(), d.minutes) << d.json;
  }
  EXPECT_EQ(item(R"({"no": "1", "dep": "x", "duration_min": 155})").durationLabel(), q("2 ч 35 мин"));
  EXPECT_FALSE(item(R"({"no": "1", "dep": "x"})").durationLabel());

  // Later dates sort after earlier ones whatever the clock; no date is day 0.
  const auto late = item(R"({"no": "1", "dep": "23:00", "date": "2025-03-14"})").depKey(std::nullopt);
  const auto early = item(R"({"no": "2", "dep": "01:00", "date": "2025-03-15"})").depKey(std::nullopt);
  ASSERT_TRUE(late && early);
  EXPECT_LT(*late, *early);
  EXPECT_EQ(item(R"({"no": "3", "dep": "01:00"})").depKey(std::nullopt), 60);
  EXPECT_EQ(item(R"({"no": "3", "dep": "01:00"})").depKey(QDate(2000, 1, 2)), 1440 + 60);
  EXPECT_FALSE(item(R"({"no": "3", "arr": "01:00"})").depKey(QDate(2000, 1, 2)));

  const TripItem seats = item(R"({"no": "G1", "dep": "07:00", "price": 900,
      "seats": [{"class": "A", "price": "¥ 553,5"}, {"class": "B", "price": 600}, {"class": "C", "price": "—"}]})");
  EXPECT_EQ(seats.minPrice(), 553.5);
  EXPECT_EQ(seats.priceLabel(q("¥")), q("¥553,5"));
  EXPECT_EQ(item(R"({"no": "1", "dep": "1", "price": "2500 ₽"})").priceLabel(std::nullopt), q("2\u202F500"));
  EXPECT_EQ(item(R"({"no": "1", "dep": "1", "price": 356})").priceLabel(q("CNY")), q("356 CNY"));
  EXPECT_EQ(item(R"({"no": "1", "dep": "1", "price": "по запросу"})").priceLabel(q("₽")), q("по запросу"));
  EXPECT_FALSE(item(R"({"no": "1", "dep": "1"})").priceLabel(q("₽")));

  EXPECT_EQ(durationText(0), q("0 мин"));
  EXPECT_EQ(durationText(60), q("1 ч"));
  EXPECT_EQ(durationText(155), q("2 ч 35 мин"));
  EXPECT_EQ(moneyText(2500), q("2\u202F500"));
  EXPECT_EQ(moneyText(-1234567), q("-1\u202F234\u202F567"));
  EXPECT_EQ(moneyText(0.5), q("0,5"));
  EXPECT_EQ(moneyText(1234.5), q("1234,5"));
  EXPECT_EQ(moneyText(99.99), q("99,99"));
  EXPECT_EQ(moneyText(12.001), q("12,0"));
  EXPECT_EQ(withCurrency(q("5"), q("€")), q("€5"));
}

TEST(TripBlock, SeatStates) {
  struct Case {
    const char* left;
    SeatState state;
  } cases[] = {{"0", SeatState::none},        {"19", SeatState::warn},       {"20", SeatState::ok},
               {"-1", SeatState::plain},      {"\"-1\"", SeatState::none},   {"\"1,5\"", SeatState::warn},
               {"\"12\"", SeatState::warn},   {"\"12 мест\"", SeatState::plain}, {"\"нет мест\"", SeatState::none},
               {"\"候补\"", SeatState::wait}, {"\"有\"", SeatState::ok},      {"\"unavailable\"", SeatState::ok},
               {"\"Ожидание\"", SeatState::wait}, {"true", SeatState::plain}, {"null", SeatState::plain}};
  for (const Case& c : cases) {
    Json seat = Json::object();
    seat["class"] = "2 класс";
    seat["left"] = Json::parse(c.left);
    const auto s = TripSeat::parse(seat);
    ASSERT_TRUE(s) << c.left;
    EXPECT_EQ(s->state(), c.state) << c.left;
  }
  EXPECT_FALSE(TripSeat::parse(Json::parse(R"({"left": 5})")));
}

}  // namespace
}  // namespace reply_cards
