#include "settings/memory_logic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

const QString nb(QChar(0x00A0));

// Runs `body` with the process time zone set to `zone`, then puts the old one back.
template <class F>
void inZone(const char* zone, F body) {
  const QByteArray old = qgetenv("TZ");
  const bool had = qEnvironmentVariableIsSet("TZ");
  qputenv("TZ", zone);
  tzset();
  body();
  if (had) qputenv("TZ", old);
  else qunsetenv("TZ");
  tzset();
}

}  // namespace

using settings::memoryDate;

TEST(MemoryDate, ReadsIsoStampsInLocalTimeAndRefusesTheRest) {
  inZone("Asia/Kolkata", [] {
    EXPECT_EQ(memoryDate("2026-05-03T10:00:00Z"), "3" + nb + "мая");
    EXPECT_EQ(memoryDate("2026-12-31T20:00:00Z"), "1" + nb + "янв");  // +5:30 crosses the year
    EXPECT_EQ(memoryDate("2026-02-07"), "7" + nb + "фев");
    EXPECT_EQ(memoryDate("2026-03-09T23:59:59.250+05:30"), "9" + nb + "мар");
  });
  inZone("Pacific/Kiritimati", [] {  // UTC+14
    EXPECT_EQ(memoryDate("2026-05-03T10:00:00Z"), "4" + nb + "мая");
  });
  for (const Json& bad : {Json(), Json("вчера"), Json("2026-13-40"), Json("2026-05-03T25:00:00Z"),
                          Json(20260503), Json::object({{"at", "2026-05-03"}}), Json(""),
                          Json("  ")})
    EXPECT_EQ(memoryDate(bad), "") << bad.dump();
}

TEST(MemoryLists, PagesOfTwentyFiveAndTheChroniclePath) {
  EXPECT_EQ(settings::memoryPageCount(0), 0);
  EXPECT_EQ(settings::memoryPageCount(1), 1);
  EXPECT_EQ(settings::memoryPageCount(25), 1);
  EXPECT_EQ(settings::memoryPageCount(26), 2);
  EXPECT_EQ(settings::chroniclePath(std::nullopt), "/v1/chronicle");
  EXPECT_EQ(settings::chroniclePath(QStringLiteral("p 1")), "/v1/chronicle?project_id=p 1");
}

TEST(FactTimeline, DropsItsOwnTripleRemovedAndRetractedValuesAndKeepsThree) {
  const Json fact = {{"id", "f"}, {"key", "rent"}, {"label", "Аренда"}, {"value", "120"},
                     {"unit", "₽"}, {"as_of", "2026-03-01"}};
  const Json history = Json::array({
      {{"id", "f"}, {"key", "rent"}, {"value", "1"}},  // the fact itself
      {{"id", "h0"}, {"key", "rent"}, {"value", "120"}, {"unit", "₽"}, {"as_of", "2026-03-01"}},
      {{"id", "h1"}, {"key", "rent"}, {"value", "90"}, {"removed", true}},
      {{"id", "h2"}, {"key", "rent"}, {"value", "80"}, {"origin", "retract"}},
      {{"id", "h3"}, {"key", "other"}, {"value", "70"}},
      {{"id", "h4"}, {"key", "rent"}, {"value", "100"}, {"since", "2026-02-01T09:00:00Z"}},
      {{"id", "h5"}, {"key", "rent"}, {"value", "100"}, {"since", "2026-01-05T09:00:00Z"}},  // seen
      {{"id", "h6"}, {"key", "rent"}, {"value", 95}, {"unit", "₽"}, {"as_of", "2026-01-01"}},
      {{"id", "h7"}, {"key", "rent"}, {"value", "60"}, {"recorded_at", "кривая дата"}},
      {{"id", "h8"}, {"key", "rent"}, {"value", "50"}},
  });
  const auto c = settings::chronicleOf({{"current", Json::array({fact})}, {"history", history}});
  ASSERT_EQ(c.earlierByKey.value("rent").size(), 9);
  EXPECT_EQ(settings::factTimeline(c.earlierByKey.value("rent"), fact),
            "100 (1" + nb + "фев) ← 95 ₽ (с" + nb + "1" + nb + "янв) ← 60 ()");

  // Only its own triple, a removal and a retraction: no earlier part at all.
  const auto only = QList<Json>{history[1], history[2], history[3]};
  EXPECT_EQ(settings::factTimeline(only, fact), "");
  EXPECT_EQ(settings::factSubtitle(fact, ""), "действует с" + nb + "1" + nb + "мар");
}

TEST(FactTexts, TitlesSubtitlesAndThePortraitCopy) {
  const Json fact = {{"key", "k"}, {"label", "Открытие"}, {"value", "1 марта"},
                     {"recorded_at", "2026-02-10T12:00:00Z"}};
  EXPECT_EQ(settings::factTitle(fact), "Открытие: 1 марта");
  EXPECT_EQ(settings::factSubtitle(fact, "2 марта (10" + nb + "фев)"),
            "записано 10" + nb + "фев · раньше: 2 марта (10" + nb + "фев)");
  const Json dated = {{"label", "Аренда"}, {"value", 120000}, {"unit", "₽"}, {"as_of", "2026-03-01"}};
  EXPECT_EQ(settings::factForAllText(dated), "Аренда: 120000 ₽ (с" + nb + "1" + nb + "мар)");
  // A value that came as an object is shown in its printed form, never dropped.
  EXPECT_EQ(settings::factTitle({{"label", "x"}, {"value", {{"a", 1}}}}), "x: {\"a\":1}");
  EXPECT_TRUE(settings::chronicleOf({{"current", "не список"}, {"history", 5}}).current.isEmpty());
  EXPECT_TRUE(settings::chronicleOf(Json::array({1, 2})).history.isEmpty());

  EXPECT_EQ(settings::portraitSubtitle({{"origin", "user"}, {"created_at", "2026-05-03"}}),
            "добавлено вами · 3" + nb + "мая");
  EXPECT_EQ(settings::portraitSubtitle({{"origin", "chat"}}), "из чата «» · ");
}
