// The weather body's reading rules, its texts and icons, and the card's label.

#include "reply_cards/weather.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <map>

#include "core/json.h"
#include "fake_seed_blocks.h"
#include "ui/kit/lucide.h"

namespace reply_cards {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

std::optional<WeatherBlock> parsed(const char* body) { return WeatherBlock::parse(q(body)); }

TEST(WeatherBlock, ReadsNowAndDaysByTheirRules) {
  const auto only = parsed(R"({"now": {"t": 5}})");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->place, q("Погода"));
  EXPECT_TRUE(only->days.empty());
  EXPECT_EQ(WeatherBlockView(std::make_shared<WeatherBlock>(*only)).label(), q("Погода: Погода, 5°"));

  // Out of range or not a number: no current weather, and nothing else usable.
  for (const char* bad : {R"({"now": {"t": 120}})", R"({"now": {"t": "5"}})", R"({"days": []})", "[1]", "{\"now\":"})
    EXPECT_FALSE(parsed(bad)) << bad;

  const auto facts = parsed(R"({"place": "Казань", "now": {"t": -0.5, "wind": 4.6, "humidity": 101, "feels": 99.4}})");
  ASSERT_TRUE(facts && facts->now);
  EXPECT_EQ(facts->now->t, -1);  // halves away from zero
  EXPECT_EQ(facts->now->wind, q("5 км/ч"));
  EXPECT_FALSE(facts->now->humidity);
  EXPECT_EQ(facts->now->feels, 99);
  EXPECT_EQ(parsed(R"({"now": {"t": 1, "wind": "сев.-зап., 5 м/с"}})")->now->wind, q("сев.-зап., 5 м/с"));

  // Days: a date with a time reads by its first 10 characters; a day needs a
  // date and a temperature.
  QString eleven;
  for (int i = 1; i <= 11; ++i) eleven += QStringLiteral(R"({"date": "2025-03-%1", "max": %2},)").arg(i, 2, 10, QChar(u'0')).arg(i);
  const auto days = WeatherBlock::parse(QStringLiteral(R"({"days": [{"date": "2025-03-14T00:00", "max": 1}, {"date": "2025-03-14"},
      {"date": "20250315", "max": 3, "rain": 150}, {"date": "2025-03-16", "min": -2, "rain": -3}, 7, %1 {"date": "x"}]})")
                                         .arg(eleven));
  ASSERT_TRUE(days);
  ASSERT_EQ(days->days.size(), 10u);
  EXPECT_EQ(days->days[0].date, q("2025-03-14"));
  EXPECT_EQ(weekdayOf(days->days[0].day()), q("Пт"));
  EXPECT_EQ(days->days[1].date, q("20250315"));
  EXPECT_EQ(days->days[1].rain, 100);
  EXPECT_EQ(degrees(days->days[1].min), q("—"));
  EXPECT_EQ(days->days[2].rain, 0);
  EXPECT_EQ(weekdayOf(days->days[1].day()), q("Сб"));
  EXPECT_EQ(days->days[9].date, q("2025-03-07"));
  // A chance of rain far beyond int is clamped, not dropped or wrapped.
  const auto wild = parsed(R"({"days": [{"date": "2025-03-14", "max": 1, "rain": 1e10}, {"date": "2025-03-15", "max": 1, "rain": -1e12}]})");
  ASSERT_TRUE(wild);
  EXPECT_EQ(wild->days[0].rain, 100);
  EXPECT_EQ(wild->days[1].rain, 0);
}

// The card is one group holding each day tile, an element with its own label.
TEST(WeatherBlock, AssistiveTechnologyReadsTheCardAndEveryDay) {
  const auto b = parsed(R"({"place": "Сочи", "now": {"t": 14, "text": "Ясно"}, "days": [
      {"date": "2025-03-14", "max": 15, "min": 7.6, "text": "Солнечно", "rain": 30},
      {"date": "2025-03-15", "max": 12}]})");
  ASSERT_TRUE(b);
  WeatherBlockView view(std::make_shared<WeatherBlock>(*b));
  view.size(600);
  std::vector<feed::AccessibleNode> nodes;
  QImage img(620, 600, QImage::Format_ARGB32);
  QPainter p(&img);
  feed::PaintEnv env;
  env.accessible = &nodes;
  view.paint(p, QPointF(0, 0), env);
  std::map<QString, feed::AccessibleNode> byKey;
  for (const auto& n : nodes) byKey[n.key] = n;
  ASSERT_TRUE(byKey.count(q("weather-block")));
  EXPECT_EQ(byKey[q("weather-block")].name, q("Погода: Сочи, 14°, Ясно"));
  EXPECT_EQ(byKey[q("weather-block")].role, QAccessible::Grouping);
  // First, holding every tile and text of the card.
  EXPECT_EQ(nodes.front().key, q("weather-block"));
  EXPECT_EQ(nodes.front().span, int(nodes.size()) - 1);
  ASSERT_TRUE(byKey.count(q("weather-day-0")) && byKey.count(q("weather-day-1")));
  EXPECT_EQ(byKey[q("weather-day-0")].name, q("Пт 14: Солнечно 15° / 8°, дождь 30%"));
  EXPECT_EQ(byKey[q("weather-day-1")].name, q("Сб 15: 12° / —"));
  EXPECT_FALSE(byKey[q("weather-day-1")].rect.isEmpty());
}

TEST(WeatherBlock, IconWordsTextsAndGlyphs) {
  struct Case {
    const char* value;
    const char* word;
  } codes[] = {{"2", "cloud-sun"}, {"45", "fog"},   {"56", "drizzle"}, {"66", "rain"},      {"81", "rain"},
               {"86", "snow"},     {"90", "cloud"}, {"96", "storm"},   {"2.5", "cloud"},    {"-1", "cloud-sun"},
               {"0", "sun"},       {"null", "cloud"}, {"\"3\"", "cloud"},
               // Codes beyond int are still codes by their sign, not wrapped round.
               {"1e10", "storm"},  {"-1e10", "cloud-sun"}, {"2147483648", "storm"}, {"1e300", "storm"}};
  for (const Case& c : codes) {
    const Json code = Json::parse(c.value);
    EXPECT_EQ(weatherIconWord(nullptr, &code), q(c.word)) << c.value;
  }
  const Json moon = "moon", sun = "Sun", rain = 61;
  EXPECT_EQ(weatherIconWord(&moon, &rain), q("moon"));
  EXPECT_EQ(weatherIconWord(&sun, &rain), q("rain"));  // not an icon word: the code decides
  // Every word draws a line icon the app has.
  for (const char* word : {"sun", "cloud-sun", "cloud", "fog", "drizzle", "rain", "storm", "snow", "wind", "moon"})
    EXPECT_FALSE(LucideIcon::pathOf(weatherGlyph(q(word))).isEmpty()) << word;
  for (const char* icon : {"wind", "droplet"}) EXPECT_FALSE(LucideIcon::pathOf(q(icon)).isEmpty()) << icon;
  EXPECT_EQ(weatherGlyph(q("storm")), q("cloud-lightning"));
  EXPECT_EQ(weatherGlyph(q("other")), q("cloud"));

  EXPECT_EQ(updatedText(q("2025-03-14T09:30:00+03:00")), q("обновлено 09:30"));
  EXPECT_FALSE(updatedText(q("09:30")));
  EXPECT_FALSE(updatedText(std::nullopt));
}

// The demo reply's chart and weather card name the same days, whatever day it is written.
TEST(WeatherBlock, TheDemoChartAndCardAgreeOnTheDays) {
  for (int shift = 0; shift < 7; ++shift) {
    const QDate today = QDate(2027, 1, 3).addDays(shift);
    const QString reply = QString::fromStdString(vtest::demoBlocksReply(today));
    const auto fence = [&](const QString& lang) {
      const QRegularExpression re(QStringLiteral("```") + lang + QStringLiteral("\\n(.*?)```"),
                                  QRegularExpression::DotMatchesEverythingOption);
      return re.match(reply).captured(1);
    };
    const Json chart = jsonParse(fence(QStringLiteral("velmora-chart")).toStdString());
    const auto card = WeatherBlock::parse(fence(QStringLiteral("velmora-weather")));
    ASSERT_TRUE(card) << today.toString(Qt::ISODate).toStdString();
    QStringList days, named;
    for (const WeatherDay& d : card->days) days << weekdayOf(d.day());
    for (const Json& c : chart["x"]["categories"]) named << QString::fromStdString(c.get<std::string>());
    EXPECT_EQ(named, days) << today.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(days, QStringList({"Пт", "Сб", "Вс"}));
    EXPECT_GT(card->days.front().day(), today);
  }
}

}  // namespace
}  // namespace reply_cards
