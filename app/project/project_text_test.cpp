// Ages, dates, roadmap lines and the mirror keys.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include "project/project_text.h"

namespace {

using project::agoLabel;
using project::RoadmapLine;
using project::roadmapLine;

Json at(const QDateTime& t) { return Json(t.toString(Qt::ISODate).toStdString()); }

TEST(AgoLabel, CountsMinutesHoursAndCalendarDays) {
  const QDateTime now(QDate(2026, 3, 12), QTime(14, 0));
  struct Case {
    QDateTime when;
    const char* label;
  } cases[] = {
      {now.addSecs(-90), "1 мин"},
      {now.addSecs(-59 * 60), "59 мин"},
      {now.addSecs(-23 * 3600), "23 ч"},
      {now.addSecs(30), "сейчас"},
      {QDateTime(QDate(2026, 3, 11), QTime(8, 0)), "вчера"},
      {QDateTime(QDate(2026, 3, 8), QTime(8, 0)), "4 дн"},
      {QDateTime(QDate(2026, 3, 4), QTime(8, 0)), "4 мар"},
  };
  for (const auto& c : cases) EXPECT_EQ(agoLabel(at(c.when), now), QString::fromUtf8(c.label)) << c.label;
  // Yesterday evening seen just after midnight is minutes, not "вчера".
  const QDateTime midnight(QDate(2026, 3, 12), QTime(0, 10));
  EXPECT_EQ(agoLabel(at(midnight.addSecs(-40 * 60)), midnight), QString::fromUtf8("40 мин"));
  for (const Json& bad : {Json(), Json("вчера"), Json(""), Json(12)}) EXPECT_EQ(agoLabel(bad, now), QString());
}

TEST(RoadmapLines, FollowTheChecklistPatterns) {
  EXPECT_EQ(roadmapLine("- [X] done").kind, RoadmapLine::Kind::task);
  EXPECT_TRUE(roadmapLine("- [X] done").done);
  EXPECT_EQ(roadmapLine("* [ ]open").text, "open");
  EXPECT_EQ(roadmapLine("    - [ ] deep").indent, 32);
  EXPECT_EQ(roadmapLine("    - deep").indent, 36);
  EXPECT_EQ(roadmapLine("    - deep").text, QString::fromUtf8("•  deep"));
  EXPECT_EQ(roadmapLine("-dash").kind, RoadmapLine::Kind::plain);
  EXPECT_EQ(roadmapLine("####### seven").kind, RoadmapLine::Kind::plain);
  EXPECT_EQ(roadmapLine("###### six").level, 6);
  EXPECT_EQ(roadmapLine("   ").kind, RoadmapLine::Kind::gap);
  EXPECT_EQ(project::toggledRoadmap("# A\n- [X] one\n- [ ] two", 1), "# A\n- [ ] one\n- [ ] two");
  EXPECT_EQ(project::toggledRoadmap("- [ ] two  ", 0), "- [x] two  ");
}

TEST(MirrorKeys, DifferPerServerAndUser) {
  const QString a = project::roadmapFileKey("https://a", "anna", "p1");
  EXPECT_NE(a, project::roadmapFileKey("https://b", "anna", "p1"));
  EXPECT_NE(a, project::roadmapFileKey("https://a", "boris", "p1"));
  EXPECT_NE(a, project::roadmapSyncedKey("https://a", "anna", "p1"));
  EXPECT_FALSE(a.startsWith("roadmap_file:"));
}

}  // namespace

namespace {

QStringList underFaketime(const QString& zone, const QString& now) {
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TZ", zone);
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
  run.setProcessEnvironment(env);
  // 2026-03-11 20:30 UTC, and a release of 2025-12-31 23:30 UTC.
  run.start(QStandardPaths::findExecutable("faketime"),
            {"-f", now, VELMORA_BIN_DIR "/project_time_probe", "2026-03-11T20:30:00Z", "1767223800"});
  if (!run.waitForFinished(60000) || run.exitCode() != 0) return {"<failed>", QString::fromUtf8(run.readAllStandardError())};
  return QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The real clock and zone: Moscow is past midnight and already in the new
// year of the release; New York is still in the evening and the old year.
TEST(TimeTexts, TwoZonesUnderFaketime) {
  if (QStandardPaths::findExecutable("faketime").isEmpty()) GTEST_SKIP() << "faketime is not installed";
  EXPECT_EQ(underFaketime("Europe/Moscow", "2026-03-12 00:10:00"),
            (QStringList{QString::fromUtf8("40 мин"), QString::fromUtf8("Сборка 2180 · 1 янв")}));
  EXPECT_EQ(underFaketime("America/New_York", "2026-03-12 00:10:00"),
            (QStringList{QString::fromUtf8("7 ч"), QString::fromUtf8("Сборка 2180 · 31 дек 2025")}));
}

}  // namespace
