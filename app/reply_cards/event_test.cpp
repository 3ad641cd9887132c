#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <ctime>

#include "core/clock.h"
#include "reply_cards/event.h"
#include "reply_cards/event_card.h"
#include "ui/tokens/app_text_scale.h"
#include "reply_cards/ics.h"
#include "reply_cards/vcard.h"
#include "block_tree.h"
#include "run_task.h"

namespace {

using reply_cards::EventBlock;

// The process's zone for one test.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    tzset();
  }
  ~ZoneScope() {
    if (_had) qputenv("TZ", _old);
    else qunsetenv("TZ");
    tzset();
  }

 private:
  QByteArray _old;
  bool _had;
};


EventBlock event(const QString& json) {
  auto b = EventBlock::parse(json);
  EXPECT_TRUE(b) << json.toStdString();
  return b.value_or(EventBlock{});
}

TEST(EventBlock, ReadsMomentsZonesAndTimeLines) {
  struct Case {
    const char* body;
    const char* line;
    const char* zone;  // null: none
  };
  const Case cases[] = {
      {R"({"title":"A","start":"2025-05-16","all_day":false})", "Весь день", nullptr},
      {R"({"title":"A","start":"2025-05-16T10:00:00+03:00","end":"2025-05-16T11:30:00"})", "10:00–11:30", "UTC+3"},
      {R"({"title":"A","start":"2025-05-16T10:00Z"})", "10:00", "UTC"},
      {R"({"title":"A","start":"2025-05-16T10:00-05:30","tz":"Asia/X"})", "10:00", "Asia/X · UTC−5:30"},
      {R"({"title":"A","start":"2025-05-16T10:00","end":"2025-05-16T10:00"})", "10:00", nullptr},
      {R"({"title":"A","start":"2025-05-16T10:00","end":"2025-05-16T09:00"})", "10:00", nullptr},
      {R"({"title":"A","start":"2025-05-16","end":"2025-05-16"})", "Весь день", nullptr},
      {R"({"title":"A","start":"2025-05-16","end":"2025-05-17"})", "Весь день · до 17 мая", nullptr},
      {R"({"title":"A","start":"2025-05-16T23:00+03:00","end":"2025-05-17T01:00+03:00"})", "23:00 — 17 мая, 01:00", "UTC+3"},
      {R"({"title":"A","start":"2025-05-16T10:00","tz":"Europe/Moscow"})", "10:00", "Europe/Moscow"},
      // Eight digits without dashes is a timed moment at midnight.
      {R"({"title":"A","start":"20250516"})", "00:00", nullptr},
  };
  for (const Case& c : cases) {
    const EventBlock b = event(QString::fromUtf8(c.body));
    EXPECT_EQ(reply_cards::timeLine(b), QString::fromUtf8(c.line)) << c.body;
    EXPECT_EQ(b.zoneLabel(), c.zone ? std::optional<QString>(QString::fromUtf8(c.zone)) : std::nullopt) << c.body;
  }
}

TEST(EventBlock, RefusesBadBodiesAndDropsBadFields) {
  for (const char* bad : {"", "[]", "{\"title\":\" \",\"start\":\"2025-05-16\"}", "{\"title\":\"A\"}",
                          "{\"title\":\"A\",\"start\":16}", "{\"title\":\"A\",\"start\":\"2025-05-16T24:00\"}",
                          "{\"title\":\"A\",\"start\":\"2025-02-30\"}", "{\"title\":\"A\",\"start\":\"+999999-01-01\"}",
                          "{\"title\":\"A\",\"start\":\"-999999-01-01T10:00\"}",
                          "{\"title\":\"A\",\"start\":\"2025-05-16T10:00+99:99\"}"})
    EXPECT_FALSE(EventBlock::parse(QString::fromUtf8(bad))) << bad;

  const std::pair<const char*, std::optional<int>> reminders[] = {
      {"15.0", std::nullopt}, {"-1", std::nullopt}, {"10081", std::nullopt}, {"0", 0}, {"10080", 10080}, {"\"5\"", std::nullopt}};
  for (const auto& [value, want] : reminders)
    EXPECT_EQ(event(QStringLiteral("{\"title\":\"A\",\"start\":\"2025-05-16\",\"remind\":%1}").arg(QLatin1String(value))).remind, want)
        << value;

  QStringList names;
  for (int i = 0; i < 25; ++i) names << QStringLiteral("\"n%1\"").arg(i);
  names.insert(0, QStringLiteral("7"));
  names.insert(1, QStringLiteral("\"  \""));
  names.insert(2, u'"' + QString(81, u'я') + u'"');
  const EventBlock people = event(QStringLiteral("{\"title\":\"A\",\"start\":\"2025-05-16\",\"attendees\":[%1]}").arg(names.join(u',')));
  ASSERT_EQ(people.attendees.size(), 20);
  EXPECT_EQ(people.attendees.first(), QString(79, u'я') + QStringLiteral("…"));
  EXPECT_EQ(people.attendees.last(), QStringLiteral("n18"));

  // Links: http(s) with a host, no unsafe characters, at most 500 characters (longer ones refused, not cut).
  const QString at500 = QStringLiteral("https://example.com/") + QString(480, u'a');
  const auto linkOf = [](const QString& link) {
    return event(QStringLiteral("{\"title\":\"A\",\"start\":\"2025-05-16\",\"url\":\"%1\"}").arg(link)).url;
  };
  EXPECT_EQ(linkOf(at500), at500);
  EXPECT_EQ(linkOf(at500 + u'a'), std::nullopt);
  EXPECT_EQ(linkOf(QStringLiteral("ftp://example.com/")), std::nullopt);
  EXPECT_EQ(linkOf(QStringLiteral("https:///path")), std::nullopt);
  EXPECT_EQ(linkOf(QStringLiteral("https://exa\u200Bmple.com/")), std::nullopt);
}

TEST(EventBlock, ViewerTimeUnderThreeZones) {
  const EventBlock morning = event(R"({"title":"A","start":"2025-05-16T10:00-04:00"})");
  const EventBlock evening = event(R"({"title":"A","start":"2025-05-16T22:00-04:00"})");
  {
    ZoneScope zone("Europe/Moscow");
    EXPECT_EQ(reply_cards::viewerTime(morning), QStringLiteral("у вас 17:00"));
    EXPECT_EQ(reply_cards::viewerTime(evening), QStringLiteral("у вас 05:00, 17 мая"));
  }
  {
    ZoneScope zone("UTC");
    EXPECT_EQ(reply_cards::viewerTime(morning), QStringLiteral("у вас 14:00"));
  }
  {
    // New York is at -04:00 in May: the viewer is on the event's clock.
    ZoneScope zone("America/New_York");
    EXPECT_EQ(reply_cards::viewerTime(morning), std::nullopt);
  }
  EXPECT_EQ(reply_cards::viewerTime(event(R"({"title":"A","start":"2025-05-16T10:00"})")), std::nullopt);
}

TEST(EventBlock, RelativeWords) {
  ZoneScope zone("Europe/Moscow");
  const QDateTime now(QDate(2025, 5, 16), QTime(12, 0), Qt::LocalTime);
  const auto rel = [&now](const char* body, qint64 minutesLater = 0) {
    return reply_cards::relativeLabel(event(QString::fromUtf8(body)), now.addSecs(minutesLater * 60));
  };
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-16T12:00+03:00"})", 59), QStringLiteral("идёт сейчас"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-16T12:00+03:00"})", 60), QStringLiteral("прошло"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-17T00:30+03:00"})"), QStringLiteral("завтра"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-16T18:00+03:00"})"), QStringLiteral("сегодня"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-06-06T10:00+03:00"})"), QStringLiteral("через 21 день"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-06-07T10:00+03:00"})"), QStringLiteral("через 22 дня"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-27T10:00+03:00"})"), QStringLiteral("через 11 дней"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-28T10:00+03:00"})"), QStringLiteral("через 12 дней"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-16"})"), QStringLiteral("сегодня"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-15","end":"2025-05-17"})"), QStringLiteral("идёт сейчас"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-14","end":"2025-05-15"})"), QStringLiteral("прошло"));
  EXPECT_EQ(rel(R"({"title":"A","start":"2025-05-17"})"), QStringLiteral("завтра"));
}

TEST(Ics, WritesDatesEscapesAlarmsAndFolds) {
  const QDateTime stamp(QDate(2025, 5, 1), QTime(8, 0), Qt::UTC);
  reply_cards::IcsEvent day;
  day.title = QStringLiteral("Отпуск; сборы, билеты");
  day.start = QDateTime(QDate(2025, 5, 16), QTime(0, 0), Qt::UTC);
  day.allDay = true;
  day.description = QStringLiteral("строка 1\nстрока 2\\");
  const QString ics = reply_cards::buildIcs(day, stamp);
  EXPECT_TRUE(ics.contains(QStringLiteral("\r\nDTSTART;VALUE=DATE:20250516\r\nDTEND;VALUE=DATE:20250517\r\n")));
  EXPECT_TRUE(ics.contains(QStringLiteral("SUMMARY:Отпуск\\; сборы\\, билеты\r\n")));
  EXPECT_TRUE(ics.contains(QStringLiteral("DESCRIPTION:строка 1\\nстрока 2\\\\\r\n")));
  EXPECT_FALSE(ics.contains(QStringLiteral("VALARM")));
  EXPECT_TRUE(ics.endsWith(QStringLiteral("END:VCALENDAR\r\n")));
  EXPECT_TRUE(reply_cards::googleCalendarUrl(day).contains(QStringLiteral("&dates=20250516%2F20250517")));
  EXPECT_EQ(reply_cards::buildIcs(day, stamp), ics);  // the same UID every time

  reply_cards::IcsEvent timed;
  timed.title = QStringLiteral("Встреча");
  timed.start = QDateTime(QDate(2025, 5, 16), QTime(7, 0), Qt::UTC);
  timed.end = timed.start;  // not later: as if absent
  timed.remind = 0;
  timed.url = QStringLiteral(" https://e.com/a b\n");
  const QString t = reply_cards::buildIcs(timed, stamp);
  EXPECT_TRUE(t.contains(QStringLiteral("DTSTART:20250516T070000Z\r\nDTEND:20250516T080000Z\r\n")));
  EXPECT_TRUE(t.contains(QStringLiteral("TRIGGER:-PT0M\r\n")));
  EXPECT_TRUE(t.contains(QStringLiteral("URL:https://e.com/ab\r\n")));

  // 40 Cyrillic letters after "SUMMARY:": two physical lines, no letter split.
  const QString folded = reply_cards::icsFold(QStringLiteral("SUMMARY:") + QString(40, u'ж'));
  const QStringList physical = folded.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(physical.size(), 2);
  EXPECT_LE(physical[0].toUtf8().size(), 75);
  EXPECT_TRUE(physical[1].startsWith(u' '));
  EXPECT_EQ(physical[0].mid(8) + physical[1].mid(1), QString(40, u'ж'));
  const QString emoji = QString(40, u'a') + QString::fromUtf8("😀").repeated(20);
  for (const QString& piece : reply_cards::icsFold(emoji).split(QStringLiteral("\r\n "))) {
    EXPECT_LE(piece.toUtf8().size(), 77);
    EXPECT_FALSE(piece.endsWith(QChar(0xD83D)));
  }

  EXPECT_EQ(reply_cards::icsFileName(QStringLiteral("///")), QStringLiteral("___.ics"));
  EXPECT_EQ(reply_cards::icsFileName(QStringLiteral("  \t ")), QStringLiteral("file.ics"));
  EXPECT_EQ(reply_cards::icsFileName(QString(100, u'x')), QString(60, u'x') + QStringLiteral(".ics"));
  EXPECT_EQ(reply_cards::icsFileName(QStringLiteral("a \n b")), QStringLiteral("a b.ics"));
  EXPECT_EQ(reply_cards::icsFileName(QStringLiteral("a\x01\x1B\x7F\"*<>?|b")), QStringLiteral("a_________b.ics"));
}

// python3-icalendar reads every file the writer makes.
TEST(IcsPeer, IcalendarParsesTheFiles) {
  const QString python = QStringLiteral("/usr/bin/python3");
  if (QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import icalendar")}) != 0)
    GTEST_SKIP() << "python3-icalendar is not installed";
  reply_cards::IcsEvent e;
  e.title = QStringLiteral("Совещание; план, ") + QString(40, u'ж');
  e.start = QDateTime(QDate(2025, 5, 16), QTime(0, 0), Qt::UTC);
  e.end = e.start.addDays(2);
  e.allDay = true;
  e.location = QStringLiteral("Москва, ул. Тверская\\1");
  e.description = QStringLiteral("строка 1\nстрока 2 😀");
  e.remind = 30;
  e.url = QStringLiteral("https://example.com/x");
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("e.ics")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(reply_cards::buildIcs(e).toUtf8());
  file.close();
  const QString script = QStringLiteral(
      "import sys, icalendar\n"
      "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
      "ev = [c for c in cal.walk('VEVENT')][0]\n"
      "al = [c for c in ev.walk('VALARM')][0]\n"
      "out = [str(ev['SUMMARY']), str(ev['LOCATION']), str(ev['DESCRIPTION']), ev['DTSTART'].dt.isoformat(),\n"
      "       ev['DTEND'].dt.isoformat(), str(al['TRIGGER'].dt), str(ev['URL'])]\n"
      "sys.stdout.buffer.write('\\x1f'.join(out).encode('utf-8'))\n");
  QProcess peer;
  peer.start(python, {QStringLiteral("-c"), script, file.fileName()});
  ASSERT_TRUE(peer.waitForFinished(60000));
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  const QStringList got = QString::fromUtf8(peer.readAllStandardOutput()).split(QChar(0x1f));
  ASSERT_EQ(got.size(), 7);
  EXPECT_EQ(got[0], e.title);
  EXPECT_EQ(got[1], *e.location);
  EXPECT_EQ(got[2], *e.description);
  EXPECT_EQ(got[3], QStringLiteral("2025-05-16"));
  EXPECT_EQ(got[4], QStringLiteral("2025-05-18"));  // exclusive end
  EXPECT_EQ(got[5], QStringLiteral("-1 day, 23:30:00"));
  EXPECT_EQ(got[6], *e.url);
}

TEST(EventCard, ExportsAndAsksTheChat) {
  ZoneScope zone("Europe/Moscow");
  core::ManualClock clock(QDateTime(QDate(2025, 5, 15), QTime(12, 0), Qt::LocalTime));
  auto model = std::make_shared<const EventBlock>(event(
      R"({"title":"Созвон","start":"2025-05-16T10:00:00+03:00","location":"Москва","online":"https://meet.example.com/x",)"
      R"("url":"https://example.com/page","description":"Повестка"})"));
  feed::RichBlockContext env;
  env.clock = &clock;
  env.last = true;
  QString savedName, opened;
  QByteArray saved;
  QStringList sent;
  env.saveBytes = [&](QString n, QByteArray b) -> QCoro::Task<> {
    savedName = n;
    saved = b;
    co_return;
  };
  env.openLink = [&](const QString& link) { opened = link; };
  env.send = [&](QString text) -> QCoro::Task<bool> {
    sent << text;
    co_return true;
  };
  reply_cards::EventBlockView card(env, model);
  card.size(600);
  EXPECT_EQ(card.relative(), QStringLiteral("завтра"));
  EXPECT_FALSE(card.past());
  EXPECT_TRUE(card.summary().startsWith(QStringLiteral("Созвон, пятница, 16 мая, 10:00, UTC+3, завтра, место Москва")));
  EXPECT_TRUE(card.press(QStringLiteral("event-ics")));
  EXPECT_EQ(savedName, QStringLiteral("Созвон.ics"));
  const QString ics = QString::fromUtf8(saved).replace(QStringLiteral("\r\n "), QString());
  EXPECT_TRUE(ics.contains(QStringLiteral("URL:https://example.com/page")));
  EXPECT_TRUE(ics.contains(QStringLiteral("DESCRIPTION:Повестка\\n\\nПодключиться: https://meet.example.com/x")));
  EXPECT_TRUE(card.press(QStringLiteral("event-join")));
  EXPECT_EQ(opened, QStringLiteral("https://meet.example.com/x"));
  EXPECT_TRUE(card.press(QStringLiteral("event-add")));
  EXPECT_TRUE(card.press(QStringLiteral("event-remind")));
  EXPECT_EQ(sent, QStringList({QStringLiteral("Добавь в мой календарь: «Созвон», 16 мая 2025, 10:00 UTC+3, Москва"),
                               QStringLiteral("Напомни мне о «Созвон» за 15 минут до начала (16 мая 2025, 10:00 UTC+3)")}));
  EXPECT_TRUE(reply_cards::mapSearchUrl(QStringLiteral("Москва")).contains(QStringLiteral("/maps/?text=%D0%9C")));
  EXPECT_TRUE(reply_cards::mapSearchUrl(QStringLiteral("北京")).contains(QStringLiteral("/search?keyword=")));
  EXPECT_TRUE(reply_cards::mapSearchUrl(QStringLiteral("Paris 1")).contains(QStringLiteral("/maps/search/?api=1&query=Paris+1")));

  // Live, or not the last reply: no chat requests; without a save action the notice tells.
  env.live = true;
  QStringList notices;
  env.saveBytes = nullptr;
  env.say = [&](const QString& text, bool bad) {
    if (bad) notices << text;
  };
  reply_cards::EventBlockView live(env, model);
  {
    core::ManualClock later(QDateTime(QDate(2025, 5, 17), QTime(12, 0), Qt::LocalTime));
    feed::RichBlockContext laterEnv = env;
    laterEnv.clock = &later;
    EXPECT_TRUE(reply_cards::EventBlockView(laterEnv, model).past());
  }
  EXPECT_FALSE(live.press(QStringLiteral("event-add")));
  EXPECT_TRUE(live.press(QStringLiteral("event-ics")));
  EXPECT_EQ(notices, QStringList{QStringLiteral("Не удалось сохранить файл календаря")});
}

// The text of the description row.
QString descriptionOf(const reply_cards::EventBlockView& card) {
  for (const feed::PressBlock* b : vtest::blocksOfType<feed::PressBlock>(card.content()))
    if (b->key() == QStringLiteral("event-desc")) return b->child()->plainText();
  return {};
}

// The card's texts and pills grow with the app's text scale, as the reply round it does.
TEST(EventCard, TextsFollowTheAppTextScale) {
  core::ManualClock clock(QDateTime(QDate(2025, 5, 15), QTime(12, 0), Qt::LocalTime));
  feed::RichBlockContext rich;
  rich.clock = &clock;
  auto model = std::make_shared<const EventBlock>(event(QStringLiteral(
      R"({"title":"Совет","start":"2025-05-20T10:00:00+03:00","attendees":["Анна"],"description":"Повестка"})")));
  const auto sizes = [&](qreal scale) {
    AppTextScale::instance().setValue(scale);
    reply_cards::EventBlockView card(rich, model);
    card.size(720);
    QMap<QString, qreal> out;
    for (const feed::TextBlock* t : vtest::blocksOfType<feed::TextBlock>(card.content())) out[t->text()] = t->style().size;
    AppTextScale::instance().setValue(1);
    return out;
  };
  const QMap<QString, qreal> plain = sizes(1), large = sizes(1.4);
  ASSERT_EQ(plain.keys(), large.keys());
  ASSERT_TRUE(plain.contains(QStringLiteral("Скачать .ics")));
  for (auto it = plain.begin(); it != plain.end(); ++it)
    EXPECT_NEAR(large[it.key()], it.value() * 1.4, 0.01) << it.key().toStdString();
}

TEST(EventCard, NarrowChipsAndTheDescriptionToggle) {
  core::ManualClock clock(QDateTime(QDate(2025, 5, 15), QTime(12, 0), Qt::LocalTime));
  feed::RichBlockContext rich;
  rich.clock = &clock;
  const QString longName = QStringLiteral("Константин Константинопольский-Переславский");
  const QString longText = QStringLiteral("Повестка встречи и обсуждение. ").repeated(20);
  auto model = std::make_shared<const EventBlock>(event(
      QStringLiteral(R"({"title":"Совет","start":"2025-05-20T10:00:00+03:00","attendees":["%1","Б","В","Г","Д","Е"],)"
                     R"("description":"%2"})")
          .arg(longName, longText)));
  reply_cards::EventBlockView card(rich, model);
  card.size(720);
  QStringList chips;
  for (const feed::TextBlock* t : vtest::blocksOfType<feed::TextBlock>(card.content())) {
    if (t->text() == longName) {
      EXPECT_LE(t->lastSize().width(), 220 - 20);
      EXPECT_TRUE(t->cut());
    }
    chips << t->text();
  }
  EXPECT_TRUE(chips.contains(QStringLiteral("ещё 1")));
  EXPECT_FALSE(chips.contains(QStringLiteral("Е")));

  clock.setMs(0);
  QImage canvas(720, 2000, QImage::Format_ARGB32);
  const auto paint = [&](bool reduced) {
    QPainter p(&canvas);
    feed::PaintEnv env;
    env.reducedMotion = reduced;
    card.paint(p, QPointF(), env);
  };
  // Under reduced motion first: the height changes at once.
  const qreal collapsed = card.size(720).height();
  paint(true);
  auto toggle = vtest::hitKeyed(card, QStringLiteral("event-desc-toggle"));
  ASSERT_TRUE(toggle && toggle->press);
  EXPECT_TRUE(descriptionOf(card).endsWith(QStringLiteral("\nЕщё")));
  toggle->press({}, {});
  const qreal expanded = card.size(720).height();
  EXPECT_GT(expanded, collapsed + 40);
  toggle = vtest::hitKeyed(card, QStringLiteral("event-desc-toggle"));
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(descriptionOf(card).endsWith(QStringLiteral("\nСвернуть")));
  toggle->press({}, {});
  EXPECT_EQ(card.size(720).height(), collapsed);

  // Otherwise the height follows the clock over 200 ms.
  paint(false);
  vtest::hitKeyed(card, QStringLiteral("event-desc-toggle"))->press({}, {});
  EXPECT_EQ(card.size(720).height(), collapsed);
  clock.setMs(100);
  EXPECT_TRUE(vtest::spinUntil([&] {
    const qreal h = card.size(720).height();
    return h > collapsed && h < expanded;
  }));
  clock.setMs(200);
  EXPECT_TRUE(vtest::spinUntil([&] { return card.size(720).height() == expanded; }));

  // Two lines need no toggle.
  auto brief = std::make_shared<const EventBlock>(
      event(QStringLiteral(R"({"title":"Совет","start":"2025-05-20T10:00:00+03:00","description":"Коротко"})")));
  reply_cards::EventBlockView small(rich, brief);
  small.size(720);
  EXPECT_FALSE(vtest::hitKeyed(small, QStringLiteral("event-desc-toggle")));
}

}  // namespace
