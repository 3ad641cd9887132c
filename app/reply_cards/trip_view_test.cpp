// The trip card's texts and calendar event, and the list's order, sort bar and
// collapse to five.

#include "reply_cards/trip_view.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "markdown/md_build.h"

namespace reply_cards {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

TripBlock block(const QString& body) {
  auto b = TripBlock::parse(body);
  EXPECT_TRUE(b) << body.toStdString();
  return b.value_or(TripBlock{});
}

TripItem item(const char* json) { return TripItem::parse(Json::parse(json)).value_or(TripItem{}); }

std::shared_ptr<TripBlockView> view(const QString& body) {
  auto v = std::make_shared<TripBlockView>(feed::RichBlockContext{}, std::make_shared<TripBlock>(block(body)));
  v->size(640);
  return v;
}

QStringList order(const TripBlockView& v) {
  QStringList out;
  for (const TripItem* i : v.ordered()) out << i->no.value_or(QStringLiteral("?"));
  return out;
}

TEST(TripCard, Texts) {
  struct Stops {
    const char* json;
    const char* text;
  } stops[] = {{R"({"no": "1", "dep": "1", "stops": 0})", "без пересадок"},
               {R"({"no": "1", "dep": "1", "stops": 2, "via": ["Тверь", "Бологое"]})", "2 пересадки: Тверь, Бологое"},
               {R"({"no": "1", "dep": "1", "via": ["Тверь", "Бологое"]})", "2 пересадки: Тверь, Бологое"},
               {R"({"no": "1", "dep": "1", "stops": 1, "via": ["А", "Б", "В"]})", "1 пересадка: А, Б, В"},
               {R"({"no": "1", "dep": "1", "stops": 5})", "5 пересадок"},
               {R"({"no": "1", "dep": "1"})", ""}};
  for (const Stops& s : stops) EXPECT_EQ(stopsText(item(s.json)), q(s.text)) << s.json;

  EXPECT_EQ(stationParts(q(" Москва (Ленинградский вокзал) ")),
            std::make_pair(q("Москва"), std::optional(q("Ленинградский вокзал"))));
  EXPECT_EQ(stationParts(q("上海（虹桥站）")), std::make_pair(q("上海"), std::optional(q("虹桥站"))));
  for (const char* whole : {"Москва (SVO)", "Москва ()", "Москва (а (б))", "Москва", "(вокзал)"})
    EXPECT_EQ(stationParts(q(whole)), std::make_pair(q(whole), std::optional<QString>())) << whole;
  EXPECT_EQ(shortClass(q("Купе (нижние места)")), q("Купе"));
  EXPECT_EQ(shortClass(q("(нижние) Купе")), q("(нижние) Купе"));

  struct Seat {
    const char* left;
    const char* state;
  } seats[] = {{"5", "5 мест"}, {"3", "3 места"}, {"1", "1 место"}, {"250", "много"}, {"\"нет\"", "нет"},
               {"\"1,5\"", "1,5"},  {"0", nullptr}, {"21", "много"},
               {"\"有\"", "есть"}, {"\"无\"", "нет"}, {"\"候补\"", "лист ожидания"}};
  for (const Seat& s : seats) {
    const auto seat = TripSeat::parse(Json::parse(std::string(R"({"class": "Купе", "left": )") + s.left + "}"));
    ASSERT_TRUE(seat);
    EXPECT_EQ(seatStateText(*seat), s.state ? std::optional(q(s.state)) : std::nullopt) << s.left;
  }
  const auto priced = TripSeat::parse(Json::parse(R"({"class": "2", "price": 2500})"));
  EXPECT_EQ(seatPriceText(*priced, q("₽")), q("2\u202F500 ₽"));
  // A price written as text takes the block's currency unless it has its own.
  struct PriceText {
    const char* price;
    std::optional<QString> currency;
    const char* want;
  } texts[] = {{"от 700", q("¥"), "от ¥700"},          {"от 12000", q("₽"), "от 12\u202F000 ₽"},
               {"от 700 ¥", q("¥"), "от 700 ¥"},       {"≈ 90 CNY", q("¥"), "≈ 90 CNY"},
               {"по запросу", q("¥"), "по запросу"},   {"от 700", std::nullopt, "от 700"}};
  for (const PriceText& c : texts) {
    const auto seat = TripSeat::parse(Json{{"class", "x"}, {"price", c.price}});
    ASSERT_TRUE(seat) << c.price;
    EXPECT_EQ(seatPriceText(*seat, c.currency), q(c.want)) << c.price;
  }

  // Trains and buses stop on the way; flights change.
  EXPECT_EQ(stopsText(item(R"({"no": "G1", "dep": "1", "stops": 1, "via": ["Нанкин"]})"), q("train")), q("1 остановка: Нанкин"));
  EXPECT_EQ(stopsText(item(R"({"no": "G5", "dep": "1", "stops": 0})"), q("train")), q("без остановок"));
  EXPECT_EQ(stopsText(item(R"({"no": "7", "dep": "1", "stops": 3})"), q("bus")), q("3 остановки"));
  EXPECT_EQ(stopsText(item(R"({"no": "SU", "dep": "1", "stops": 1})"), q("flight")), q("1 пересадка"));

  // Chinese railway classes read in Russian.
  struct Class {
    const char* in;
    const char* want;
  } classes[] = {{"二等座 (второй класс)", "2-й класс"}, {"一等座", "1-й класс"}, {"商务座", "Бизнес-класс"},
                 {"软卧 (мягкий)", "Мягкий спальный"}, {"二等卧", "Спальный 2-го класса"},
                 {"三等座 (третий класс)", "Третий класс"}, {"新座", "新座"}, {"Купе (нижние места)", "Купе"}};
  for (const Class& c : classes) EXPECT_EQ(seatClassText(q(c.in)), q(c.want)) << c.in;

  QString items;
  for (int i = 0; i < 12; ++i) items += QStringLiteral(R"({"no": "%1", "dep": "10:00"},)").arg(i);
  items.chop(1);
  EXPECT_EQ(tripBlockLabel(block(QStringLiteral(R"({"mode": "flight", "items": [%1]})").arg(items))), q("Рейсы, 12 вариантов"));
  EXPECT_EQ(tripBlockLabel(block(q(R"({"title": "Сапсан", "items": [{"no": "1", "dep": "1"}]})"))), q("Сапсан, 1 вариант"));
  EXPECT_EQ(keepDatesWhole(q("Поезда на 14 мар и 2  Мая")), q("Поезда на 14\u00A0мар и 2\u00A0Мая"));

  // The figures shrink until 64 px stay free, down to 16.
  const auto needed = [](qreal s) { return s * 10; };
  EXPECT_EQ(tripTimesSize(needed, 300), 22);
  EXPECT_EQ(tripTimesSize(needed, 64 + 190), 19);
  EXPECT_EQ(tripTimesSize(needed, 100), 16);
}

TEST(TripCard, CalendarEvent) {
  const TripBlock moscow = block(q(R"({"date": "2025-03-14", "items": [{"no": "1", "dep": "1"}]})"));
  const auto night = tripEvent(item(R"j({"no": "020У", "from": "Москва (Казанский вокзал)", "to": "Казань",
      "dep": "23:10", "arr": "06:05", "carrier": "ФПК", "price": 3100})j"), moscow);
  ASSERT_TRUE(night && night->end);
  EXPECT_TRUE(night->floating);
  EXPECT_EQ(night->title, q("020У Москва → Казань"));
  EXPECT_EQ(night->location, q("Москва (Казанский вокзал)"));
  EXPECT_EQ(night->start, QDateTime(QDate(2025, 3, 14), QTime(23, 10)));
  EXPECT_EQ(*night->end, QDateTime(QDate(2025, 3, 15), QTime(6, 5)));
  EXPECT_EQ(night->description, q("Куда: Казань\nФПК\nот 3\u202F100"));
  EXPECT_EQ(night->remind, 60);

  // plus_days 0 says the same day: an arrival before departure gives no end.
  EXPECT_FALSE(tripEvent(item(R"({"no": "1", "dep": "23:10", "arr": "06:05", "plus_days": 0})"), moscow)->end);
  EXPECT_EQ(*tripEvent(item(R"({"no": "1", "dep": "23:10", "arr": "06:05", "plus_days": 2})"), moscow)->end,
            QDateTime(QDate(2025, 3, 16), QTime(6, 5)));
  EXPECT_FALSE(tripEvent(item(R"({"no": "1", "dep": "23:10", "arr": "25:10"})"), moscow)->end);
  EXPECT_EQ(tripEvent(item(R"({"no": "1", "dep": "23:10"})"), moscow)->title, q("1"));
  // No date, or no departure: no event.
  EXPECT_FALSE(tripEvent(item(R"({"no": "1", "dep": "07:00"})"), block(q(R"({"items": [{"no": "1", "dep": "1"}]})"))));
  EXPECT_FALSE(tripEvent(item(R"({"no": "1", "arr": "07:00"})"), moscow));

  // 12306, or both stations in Chinese script: China Standard Time.
  const TripBlock rail = block(q(R"({"source": "12306.cn", "items": [{"no": "1", "dep": "1"}]})"));
  const auto g = tripEvent(item(R"({"no": "G1", "from": "Beijing", "to": "Shanghai", "dep": "09:00", "date": "2025-03-14"})"), rail);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->floating);
  EXPECT_EQ(g->start.toUTC(), QDateTime(QDate(2025, 3, 14), QTime(1, 0), QTimeZone::utc()));
  EXPECT_FALSE(tripInChina(item(R"({"from": "北京", "to": "Moscow"})"), moscow));
  EXPECT_TRUE(tripInChina(item(R"({"from": "北京南", "to": "上海虹桥"})"), moscow));
}

// The files: a 12306 train starts in UTC eight hours before its wall time, a
// Moscow train floats; python3-icalendar reads both under another zone and date.
TEST(TripCard, CalendarFiles) {
  const TripBlock rail = block(q(R"({"source": "12306", "date": "2025-03-14", "items": [{"no": "1", "dep": "1"}]})"));
  const TripBlock moscow = block(q(R"({"date": "2025-03-14", "items": [{"no": "1", "dep": "1"}]})"));
  const auto g = tripEvent(item(R"({"no": "G1", "from": "北京南", "to": "上海虹桥", "dep": "09:00", "arr": "13:28"})"), rail);
  const auto night = tripEvent(item(R"({"no": "020У", "from": "Москва", "to": "Казань", "dep": "23:10", "arr": "06:05"})"), moscow);
  ASSERT_TRUE(g && night);
  const QString china = buildIcs(*g), local = buildIcs(*night);
  EXPECT_TRUE(china.contains(q("DTSTART:20250314T010000Z\r\nDTEND:20250314T052800Z"))) << china.toStdString();
  EXPECT_TRUE(local.contains(q("DTSTART:20250314T231000\r\nDTEND:20250315T060500\r\n"))) << local.toStdString();

  const QString python = QStringLiteral("/usr/bin/python3");
  if (QProcess::execute(python, {q("-c"), q("import icalendar")}) != 0) GTEST_SKIP() << "python3-icalendar is not installed";
  if (QProcess::execute(q("faketime"), {q("2030-01-01 00:00:00"), q("true")}) != 0) GTEST_SKIP() << "faketime is missing";
  QTemporaryDir dir;
  QStringList files;
  for (const QString& text : {china, local}) {
    QFile file(dir.filePath(QStringLiteral("%1.ics").arg(files.size())));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    files << file.fileName();
  }
  const QString script = q(
      "import sys, icalendar\n"
      "for name in sys.argv[1:]:\n"
      "    ev = icalendar.Calendar.from_ical(open(name, 'rb').read()).walk('VEVENT')[0]\n"
      "    print(ev['DTSTART'].dt.isoformat(), ev['DTEND'].dt.isoformat(), ev['SUMMARY'])\n");
  QProcess peer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(q("TZ"), q("America/New_York"));
  peer.setProcessEnvironment(env);
  peer.start(q("faketime"), QStringList{q("2030-01-01 00:00:00"), python, q("-c"), script} + files);
  ASSERT_TRUE(peer.waitForFinished(60000));
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()),
            q("2025-03-14T01:00:00+00:00 2025-03-14T05:28:00+00:00 G1 北京南 → 上海虹桥\n"
              "2025-03-14T23:10:00 2025-03-15T06:05:00 020У Москва → Казань\n"));
}

// ICU's Russian plural rules pick the same word for every count the cards write.
TEST(TripCard, PluralsAgreeWithIcu) {
  const QString python = QStringLiteral("/usr/bin/python3");
  if (QProcess::execute(python, {q("-c"), q("import icu")}) != 0) GTEST_SKIP() << "python3-icu is not installed";
  QStringList counts;
  for (int n = 0; n <= 230; ++n) counts << QString::number(n);
  QProcess peer;
  peer.start(python, QStringList{q("-c"), q("import sys, icu\n"
                                 "r = icu.PluralRules.forLocale(icu.Locale('ru'))\n"
                                 "print(' '.join(r.select(int(n)) for n in sys.argv[1:]))\n")}
                         + counts);
  ASSERT_TRUE(peer.waitForFinished(60000));
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  const QStringList forms = QString::fromUtf8(peer.readAllStandardOutput()).trimmed().split(u' ');
  ASSERT_EQ(forms.size(), counts.size());
  for (int n = 0; n <= 230; ++n) {
    const auto word = [&](const char* one, const char* few, const char* many) {
      return q(forms[n] == u"one" ? one : forms[n] == u"few" ? few : many);
    };
    if (n > 0) {
      TripItem stops;
      stops.stops = n;
      EXPECT_EQ(stopsText(stops), QString::number(n) + u' ' + word("пересадка", "пересадки", "пересадок")) << n;
    }
    TripSeat seat;
    seat.className = q("Купе");
    seat.left = n;
    if (n > 0 && n < 20) {
      EXPECT_EQ(seatStateText(seat), QString::number(n) + u' ' + word("место", "места", "мест"))
          << n;
    }
    TripBlock b;
    b.mode = q("train");
    b.items.resize(std::size_t(n));
    EXPECT_EQ(tripBlockLabel(b), q("Поезда, ") + QString::number(n) + u' ' + word("вариант", "варианта", "вариантов")) << n;
  }
}

TEST(TripList, OrderSortBarAndMore) {
  // Early across dates: 15 March 01:00 after 14 March 23:00; no dep last in block order.
  const auto v = view(q(R"({"date": "2025-03-14", "items": [
      {"no": "A", "dep": "01:00", "date": "2025-03-15", "duration": "2 ч", "price": 900},
      {"no": "B", "arr": "10:00", "duration_min": 30},
      {"no": "C", "dep": "23:00", "price": "по запросу"},
      {"no": "D", "arr": "12:00", "duration": "1h", "seats": [{"class": "x", "price": "900 ₽"}]},
      {"no": "E", "dep": "05:00", "date": "2025-03-15", "price": 100}]})"));
  EXPECT_EQ(order(*v), QStringList({"A", "B", "C", "D", "E"}));
  ASSERT_TRUE(v->press(q("trip-sort-early")));
  v->size(640);
  EXPECT_EQ(order(*v), QStringList({"C", "A", "E", "B", "D"}));
  ASSERT_TRUE(v->press(q("trip-sort-cheap")));
  v->size(640);
  EXPECT_EQ(order(*v), QStringList({"E", "A", "D", "B", "C"}));  // equal prices keep block order
  ASSERT_TRUE(v->press(q("trip-sort-fast")));
  v->size(640);
  EXPECT_EQ(order(*v), QStringList({"B", "D", "A", "C", "E"}));
  ASSERT_TRUE(v->press(q("trip-sort-fast")));  // the chosen sort again: block order
  v->size(640);
  EXPECT_FALSE(v->sort());
  EXPECT_EQ(order(*v), QStringList({"A", "B", "C", "D", "E"}));
  EXPECT_FALSE(v->press(q("trip-more")));

  EXPECT_FALSE(view(q(R"({"items": [{"no": "1", "dep": "1"}, {"no": "2", "dep": "1"}]})"))->press(q("trip-sort-early")));

  QString seven;
  for (int i = 0; i < 7; ++i) seven += QStringLiteral(R"({"no": "%1", "dep": "0%1:00"},)").arg(i);
  seven.chop(1);
  const auto more = view(QStringLiteral(R"({"items": [%1]})").arg(seven));
  EXPECT_EQ(more->shown(), 5);
  ASSERT_TRUE(more->press(q("trip-more")));
  more->size(640);
  EXPECT_EQ(more->shown(), 7);
  EXPECT_FALSE(more->press(q("trip-more")));
  ASSERT_TRUE(more->press(q("trip-sort-early")));
  more->size(640);
  EXPECT_EQ(more->shown(), 7);
  EXPECT_TRUE(more->plainText().endsWith(q("7 вариантов")));

  // Oversized bodies are refused before parsing.
  const md::BuildContext context;
  EXPECT_TRUE(buildTripBlock(context, {}, q(R"({"items": [{"no": "1", "dep": "1"}]})")));
  EXPECT_FALSE(buildTripBlock(context, {}, q(R"({"items": [{"no": "1", "dep": "1", "note": ")") + QString(200001, u'a') + q("\"}]}")));
}

TEST(TripList, CardsTakeTheColoursOfTheFeedsTheme) {
  // The texts are drawn in the text colour of the theme the card is painted in.
  const auto v = view(q(R"({"items": [{"no": "1", "dep": "10:00", "arr": "12:00", "from": "Москва", "to": "Тверь",
      "seats": [{"class": "Купе", "left": 50}]}]})"));
  const AppTokens &light = AppTokens::light(), &dark = AppTokens::dark();
  const auto inks = [&](const AppTokens& t) {
    QImage image(640, int(v->lastSize().height()), QImage::Format_ARGB32);
    image.fill(t.bg);
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &t;
    v->paint(p, {0, 0}, env);
    p.end();
    int lightInk = 0, darkInk = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y) & 0xFFFFFF;
        lightInk += c == (light.text.rgb() & 0xFFFFFF);
        darkInk += c == (dark.text.rgb() & 0xFFFFFF);
      }
    return std::make_pair(lightInk, darkInk);
  };
  for (const AppTokens* t : {&dark, &light, &dark}) {
    SCOPED_TRACE(t == &dark ? "dark" : "light");
    const auto [lightInk, darkInk] = inks(*t);
    EXPECT_EQ(v->tokens(), t);
    if (t == &dark) {
      EXPECT_EQ(lightInk, 0);
      EXPECT_GT(darkInk, 50);
    } else {
      EXPECT_GT(lightInk, 50);
    }
  }
}

}  // namespace
}  // namespace reply_cards
