// The assistant's texts against outside peers: day titles, clock times and
// the pause end of a probe run under faketime in several zones, as Python's
// zoneinfo works them out; the counted words as python3-icu's "ru" rules pick.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <optional>
#include <vector>

#include "assistant/bubbles.h"
#include "assistant/header_texts.h"
#include "core/json.h"

namespace {

const char* const kPython = "/usr/bin/python3";

// Runs `program` with `args`, `input` on its standard input; none when it fails.
std::optional<QByteArray> runWith(const QString& program, const QStringList& args, const QByteArray& input,
                                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForStarted(60'000)) return std::nullopt;
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(150'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << qPrintable(program) << ": " << p.readAllStandardError().toStdString();
    return std::nullopt;
  }
  return p.readAllStandardOutput();
}

// Each zone starts its faked clock near a change of day or of offset; the
// texts are given as instants around it, and in forms that do not parse.
TEST(AssistantTimesPeer, DayTitlesClocksAndPauseUnderFaketimeAgreeWithZoneinfo) {
  const QString faketime = QStandardPaths::findExecutable(QStringLiteral("faketime"));
  if (faketime.isEmpty()) GTEST_SKIP() << "faketime is not installed";
  if (QProcess::execute(QString::fromUtf8(kPython), {QStringLiteral("-c"), QStringLiteral("import zoneinfo")}) != 0)
    GTEST_SKIP() << "no python3 zoneinfo";
  struct Case {
    const char* zone;
    const char* start;  // wall time in the zone
    Json input;
  };
  const Json bad = Json::array({"не дата", "2026-13-01", "2026-02-30T10:00:00Z", ""});
  const auto with = [&](Json list) {
    for (const Json& b : bad) list.push_back(b);
    return list;
  };
  const Case cases[] = {
      // Ten minutes past midnight: UTC is still on the day before.
      {"Europe/Moscow", "2026-03-12 00:10:00",
       {{"days", with({"2026-03-12", "2026-03-11", "2026-03-10", "2026-03-13", "2026-03-11T22:30:00Z",
                       "2026-03-11T20:59:00Z", "2025-03-12"})},
        {"times", with({"2026-03-11T21:10:00Z", "2026-03-11T20:59:00Z", "2026-03-12T01:30:00+05:30"})},
        {"paused_until", with({"2026-03-11T23:10:00Z", "2026-03-12T00:00:00+03:00"})}}},
      // Just after the clocks went forward at 02:00.
      {"America/New_York", "2026-03-08 03:30:00",
       {{"days", with({"2026-03-08", "2026-03-07", "2026-03-08T04:59:00Z", "2026-03-08T05:00:00Z",
                       "2026-03-08T03:30:00+03:00"})},
        {"times", with({"2026-03-08T06:59:00Z", "2026-03-08T07:00:00Z", "2026-03-08T03:30:00+03:00"})},
        {"paused_until", with({"2026-03-08T09:30:00Z", "2026-03-08T06:30:00Z"})}}},
      // Within the hour that comes twice when the clocks go back.
      {"America/New_York", "2026-11-01 01:30:00",
       {{"days", with({"2026-11-01", "2026-10-31", "2026-11-01T03:59:00Z", "2026-11-01T04:00:00Z"})},
        {"times", with({"2026-11-01T05:30:00Z", "2026-11-01T06:30:00Z", "2026-11-01T07:30:00Z"})},
        {"paused_until", with({"2026-11-01T07:15:00Z", "2026-11-01T05:59:00Z"})}}},
  };

  std::vector<std::unique_ptr<QProcess>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QString::fromUtf8(c.zone));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The faked clock is preloaded ahead of the sanitizer's runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    run->setProcessEnvironment(env);
    run->start(faketime, {QStringLiteral("-f"), QStringLiteral("@") + QString::fromUtf8(c.start),
                          QStringLiteral(VELMORA_BIN_DIR "/assistant_time_probe")});
    run->write(QByteArray::fromStdString(c.input.dump()));
    run->closeWriteChannel();
    runs.push_back(std::move(run));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.zone) + " from " + c.start);
    QProcess& run = *runs[i];
    ASSERT_TRUE(run.waitForFinished(150'000));
    const QByteArray err = run.readAllStandardError();
    ASSERT_EQ(run.exitCode(), 0) << err.toStdString();
    const Json got = Json::parse(run.readAllStandardOutput().toStdString(), nullptr, false);
    ASSERT_TRUE(got.is_object()) << err.toStdString();
    const auto want = runWith(QString::fromUtf8(kPython),
                              {QStringLiteral(VELMORA_PEERS_DIR "/assistant_times.py"), QString::fromUtf8(c.zone),
                               QString::fromUtf8(c.start)},
                              QByteArray::fromStdString(Json{{"input", c.input}, {"now", got["now"]}}.dump()));
    ASSERT_TRUE(want);
    const Json expected = Json::parse(want->toStdString(), nullptr, false);
    ASSERT_TRUE(expected.is_object());
    EXPECT_TRUE(expected["started"].get<bool>()) << "the probe's clock was not faked: " << got["now"];
    for (const char* key : {"titles", "captions", "clock24", "clock12", "stops"})
      EXPECT_EQ(got[key], expected[key]) << key;
  }
}

// Every counted word of the header against python3-icu over 0..1000.
TEST(AssistantPluralsPeer, CountsAgreeWithPythonIcu) {
  if (QProcess::execute(QString::fromUtf8(kPython), {QStringLiteral("-c"), QStringLiteral("import icu")}) != 0)
    GTEST_SKIP() << "no python3-icu";
  const auto forms = runWith(QString::fromUtf8(kPython),
                             {QStringLiteral("-c"), QStringLiteral("import icu\n"
                                                                   "r = icu.PluralRules.forLocale(icu.Locale('ru'))\n"
                                                                   "print(' '.join(r.select(n) for n in range(1001)))")},
                             {});
  ASSERT_TRUE(forms);
  const QStringList kinds = QString::fromUtf8(*forms).split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(kinds.size(), 1001);
  const auto pick = [](const QString& kind, const char* one, const char* few, const char* many) {
    EXPECT_TRUE(kind == u"one" || kind == u"few" || kind == u"many") << kind.toStdString();
    return QString::fromUtf8(kind == u"one" ? one : kind == u"few" ? few : many);
  };
  for (int n = 0; n <= 1000; ++n) {
    const QString kind = kinds[n].trimmed();
    const QString skills = QString::number(n) + u' ' + pick(kind, "навык", "навыка", "навыков");
    const QString tasks = QString::number(n) + u' ' + pick(kind, "поручение", "поручения", "поручений");
    ASSERT_EQ(assistant::skillsCountText(n), skills) << n;
    ASSERT_EQ(assistant::skillsPendingText(QStringLiteral("Вера"), n),
              QStringLiteral("Вера выучил ") + skills + QStringLiteral(" — нужно ваше «да»"))
        << n;
    ASSERT_EQ(assistant::tasksWord(n), tasks) << n;
    if (n > 0) {
      ASSERT_EQ(assistant::assistantStatusText(n, false), QStringLiteral("работает: ") + tasks) << n;
    }
  }
}

}  // namespace
