// The chart model against outside programs: Python's datetime gives the same
// day numbers, ICU's Russian plural rules pick the same words, Python's csv
// reads the export back, and LibreOffice turns it into a workbook without a
// single formula cell, reading decimal-comma numbers as numbers.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "charts/chart_data.h"
#include "core/json.h"
#include "core/ru_plural.h"

namespace {

using charts::ChartSpec;

struct Outcome {
  bool ok = false;
  QByteArray out, err;
};

Outcome run(const QString& exe, const QStringList& args, int timeoutMs = 240000) {
  Outcome r;
  QProcess p;
  p.start(exe, args);
  if (!p.waitForStarted(timeoutMs) || !p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(10000);
    r.err = "did not run";
    return r;
  }
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return r;
}

QString python() { return QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")}); }

Json pythonJson(const char* script, const QStringList& args) {
  const Outcome r = run(python(), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
  EXPECT_TRUE(r.ok) << r.err.toStdString();
  return jsonParseOrDiscarded(r.out);
}

TEST(ChartPeer, PythonDatetimeGivesTheSameDays) {
  if (python().isEmpty()) GTEST_SKIP() << "no python3";
  const QStringList texts = {
      QStringLiteral("2024-03-05"),          QStringLiteral("2024-03-05T12:00:59"), QStringLiteral("2024-03-05 23:59"),
      QStringLiteral("2024-02-29T06:00"),    QStringLiteral("2000-02-29"),          QStringLiteral("1900-03-01"),
      QStringLiteral("1969-07-20T20:17"),    QStringLiteral("1970-01-01T00:00Z"),   QStringLiteral("1600-02-29T12:30"),
      QStringLiteral("0001-01-01"),          QStringLiteral("9999-12-31T23:59"),    QStringLiteral("2024-03-05T01:30+05:30"),
      QStringLiteral("2024-01-01T00:10-02:00"), QStringLiteral("1965-12-31T22:00:30.5+01:00"),
  };
  static const char* script = R"py(
import sys, json, datetime
utc = datetime.timezone.utc
epoch = datetime.datetime(1970, 1, 1, tzinfo=utc)
out = []
for t in sys.argv[1:]:
    d = datetime.datetime.fromisoformat(t)
    if d.tzinfo is None:
        d = d.replace(tzinfo=utc)
    d = d.astimezone(utc).replace(second=0, microsecond=0)
    out.append((d - epoch) / datetime.timedelta(days=1))
print(json.dumps(out))
)py";
  const Json days = pythonJson(script, texts);
  ASSERT_TRUE(days.is_array() && days.size() == std::size_t(texts.size()));
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const auto ours = charts::parseChartTime(Json(texts[i].toStdString()));
    ASSERT_TRUE(ours) << texts[i].toStdString();
    EXPECT_NEAR(*ours, days[std::size_t(i)].get<double>(), 1e-9) << texts[i].toStdString();
  }
  // A year and a year-month are the first day of that year or month.
  const Json firsts = pythonJson(R"py(
import json, datetime
print(json.dumps([(datetime.date(y, m, 1) - datetime.date(1970, 1, 1)).days for y, m in ((2024, 1), (2024, 3), (1812, 9))]))
)py", {});
  EXPECT_EQ(charts::parseChartTime(Json("2024")), firsts[0].get<double>());
  EXPECT_EQ(charts::parseChartTime(Json("2024-3")), firsts[1].get<double>());
  EXPECT_EQ(charts::parseChartTime(Json("1812-09")), firsts[2].get<double>());
}

TEST(ChartPeer, IcuPluralRulesPickTheSameWords) {
  if (python().isEmpty() || !run(python(), {QStringLiteral("-c"), QStringLiteral("import icu")}).ok)
    GTEST_SKIP() << "no python3-icu";
  const Json forms = pythonJson(R"py(
import json, icu
r = icu.PluralRules.forLocale(icu.Locale("ru"))
print(json.dumps([r.select(n) for n in range(0, 1200)]))
)py", {});
  ASSERT_TRUE(forms.is_array());
  for (int n = 0; n < int(forms.size()); ++n) {
    const QString word = ruPlural(n, QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many"));
    EXPECT_EQ(word.toStdString(), forms[std::size_t(n)].get<std::string>()) << n;
  }
}

TEST(ChartPeer, SpreadsheetsReadTheCsvAsDataNotFormulas) {
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (python().isEmpty() || !run(python(), {QStringLiteral("-c"), QStringLiteral("import openpyxl")}).ok)
    GTEST_SKIP() << "no python3 with openpyxl";
  if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const auto spec = ChartSpec::parseText(QStringLiteral(R"j({"type": "bar", "title": "=evil",
      "x": {"categories": ["=HYPERLINK(\"http://x\";\"y\")", "+7 999", "@user", "-да", "обычный; \"текст\""]},
      "series": [{"name": "=1+2", "data": [-2.5, 1234.5, 0.000001, -1e6, 3]}, {"name": "@сумма", "data": [1, 2]}]})j"));
  ASSERT_TRUE(spec);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString csvPath = dir.filePath(QStringLiteral("chart.csv"));
  {
    QFile f(csvPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(spec->toCsv().toUtf8());
  }
  const QString profile = QStringLiteral("file://") + dir.filePath(QStringLiteral("profile"));
  // ";" between fields, '"' around texts, UTF-8, from line 1, Russian number format.
  const Outcome converted = run(soffice, {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                                          QStringLiteral("--norestore"), QStringLiteral("--infilter=CSV:59,34,76,1,,1049"),
                                          QStringLiteral("--convert-to"), QStringLiteral("xlsx"), QStringLiteral("--outdir"),
                                          dir.path(), csvPath});
  ASSERT_TRUE(converted.ok) << converted.err.toStdString();
  const QString book = dir.filePath(QStringLiteral("chart.xlsx"));
  ASSERT_TRUE(QFile::exists(book)) << converted.out.toStdString();
  const Json answer = pythonJson(R"py(
import sys, json, csv, openpyxl
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    rows = [r for r in csv.reader(f, delimiter=";")]
wb = openpyxl.load_workbook(sys.argv[2])
formulas, cells = 0, []
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.data_type == "f" or (isinstance(c.value, str) and c.value.startswith("=") and c.data_type != "s"):
                formulas += 1
        cells.append([[type(c.value).__name__, c.value] for c in row])
print(json.dumps({"csv": rows, "formulas": formulas, "cells": cells}, ensure_ascii=False, default=str))
)py", {csvPath, book});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["formulas"], 0);
  const Json& rows = answer["csv"];
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][1], "'=1+2");
  EXPECT_EQ(rows[1][0], "'=HYPERLINK(\"http://x\";\"y\")");
  EXPECT_EQ(rows[2][0], "+7 999");  // a plain number stays as it is
  EXPECT_EQ(rows[5][0], "обычный; \"текст\"");
  EXPECT_EQ(rows[1][1], "-2,5");
  // The numbers of the first series arrive as numbers.
  const Json& cells = answer["cells"];
  ASSERT_GE(cells.size(), 6u);
  EXPECT_EQ(cells[1][1][0], "float");
  EXPECT_DOUBLE_EQ(cells[1][1][1].get<double>(), -2.5);
  EXPECT_DOUBLE_EQ(cells[2][1][1].get<double>(), 1234.5);
  EXPECT_DOUBLE_EQ(cells[4][1][1].get<double>(), -1e6);
}

}  // namespace
