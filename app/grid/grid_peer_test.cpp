// The grid's readers against node: the same six patterns run as JavaScript
// (no "u" flag) over a table of cells must read every cell alike, node's
// toFixed is the oracle of the number style, and Python's date.toordinal
// gives the same day numbers.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>

#include "core/json.h"
#include "grid/grid_model.h"

namespace {

QByteArray runPeer(const QString& exe, const QStringList& args) {
  QProcess p;
  p.start(exe, args);
  if (!p.waitForStarted(60000) || !p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(10000);
    ADD_FAILURE() << "peer did not run";
    return {};
  }
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

QString node() { return QStandardPaths::findExecutable(QStringLiteral("node")); }

// The readers as written, in JavaScript.
const char* const kReaders = R"js(
const fs = require('fs');
const cells = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
const money = /[¥￥$€£₽₴₸]|руб\.?|р\.|RUB|CNY|USD|EUR/gi;
const spaces = /[\s\u00a0\u202f\u2009]/g;
const numberShape = /^[+-]?\d[\d.,]*$/;
const dmy = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/;
const ymd = /^(\d{4})-(\d{1,2})-(\d{1,2})$/;
const duration = /^(?:(\d{1,4})\s*(?:ч|час(?:а|ов)?|h|hr|hrs)\.?\s*(?:(\d{1,2})\s*(?:мин(?:ута|уты|ут)?|min|mins|m)\.?)?|(\d{1,4})\s*(?:мин(?:ута|уты|ут)?|min|mins)\.?)$/i;
function core(t) {
  let s = t.replace(spaces, '').replace(/[−–]/g, '-');
  if (s.endsWith('%')) s = s.slice(0, -1);
  return s.replace(money, '');
}
function num(t) {
  if (t.length < 1 || t.length > 40) return null;
  if (dmy.test(t.trim())) return null;
  let s = core(t);
  if (!numberShape.test(s) || s.endsWith('.') || s.endsWith(',')) return null;
  const dots = s.includes('.'), commas = s.includes(',');
  if (dots && commas) {
    if (s.lastIndexOf('.') < s.lastIndexOf(',')) s = s.replace(/\./g, '').replace(/,/g, '.');
    else s = s.replace(/,/g, '');
  } else if (commas) {
    if (s.split(',').length === 2) s = s.replace(',', '.');
    else { if (!/^[+-]?\d{1,3}(,\d{3})+$/.test(s)) return null; s = s.replace(/,/g, ''); }
  } else if (dots && s.split('.').length > 2) {
    if (!/^[+-]?\d{1,3}(\.\d{3})+$/.test(s)) return null;
    s = s.replace(/\./g, '');
  }
  const v = Number(s);
  return Number.isNaN(v) ? null : v;
}
function date(t) {
  t = t.trim();
  let y, m, d, g;
  if ((g = ymd.exec(t))) { y = +g[1]; m = +g[2]; d = +g[3]; }
  else if ((g = dmy.exec(t))) { d = +g[1]; m = +g[2]; y = +g[3]; }
  else return null;
  if (m < 1 || m > 12 || d < 1 || d > 31) return null;
  const dt = new Date(0);
  dt.setUTCFullYear(y, m - 1, d);
  dt.setUTCHours(0, 0, 0, 0);
  if (dt.getUTCMonth() !== m - 1 || dt.getUTCDate() !== d) return null;
  return Math.round(dt.getTime() / 86400000);
}
function dur(t) {
  t = t.trim().replace(/[\u00a0\u202f\u2009]/g, ' ');
  if (t.length < 1 || t.length > 24) return null;
  const g = duration.exec(t);
  if (!g) return null;
  if (g[3] !== undefined) return +g[3];
  return +g[1] * 60 + (g[2] !== undefined ? +g[2] : 0);
}
process.stdout.write(JSON.stringify(cells.map((c) => [num(c), date(c), dur(c), core(c)])));
)js";

QStringList cellTable() {
  QStringList cells = {
      u"$1,200.50"_qs, u"1 234,56 ₽"_qs, u"1,2,3"_qs, u"1."_qs, u"1,"_qs, u"−12"_qs, u"–3,5"_qs, u"45 %"_qs,
      u"12 РУБ"_qs, u"7 usd"_qs, u"3 р."_qs, u"1,234"_qs, u"1.234.567"_qs, u"1,2.3.4"_qs, u"12.05.2024"_qs,
      u"30.02.2024"_qs, u"2024-5-7"_qs, u"0000-02-29"_qs, u"9999-12-31"_qs, u"1900-02-29"_qs, u"1 ч 30 мин"_qs,
      u"2h"_qs, u"1h30m"_qs, u"45 мин."_qs, u"90 m"_qs, u"1:30"_qs, u"3 ЧАСА"_qs, u"2 HRS 5 M"_qs, u"\u00a01\u202f000\u2009"_qs,
      u"1\u200b000"_qs, u"\u202e12"_qs, u"\ufeff5"_qs, u"+5"_qs, u"--5"_qs, u"١٢"_qs, u"１２"_qs, u"12 ₴"_qs,
      u"€ 3,50"_qs, u"£1.000,5"_qs, u"¥ 100"_qs, u"ſ"_qs, u"5 miNS"_qs, u"1 ЧаС"_qs, QString(40, u'1'), QString(41, u'1'),
  };
  QRandomGenerator rng(20241229);
  const QString alphabet = u"0123456789.,.,-−– %$₽€руб.чmin h:"_qs;
  for (int i = 0; i < 400; ++i) {
    QString s;
    const int n = int(rng.bounded(1, 14));
    for (int k = 0; k < n; ++k) s += alphabet[int(rng.bounded(alphabet.size()))];
    cells << s;
  }
  return cells;
}

TEST(GridPeer, NodeReadsEveryCellAlike) {
  if (node().isEmpty()) GTEST_SKIP() << "no node";
  const QStringList cells = cellTable();
  QTemporaryDir dir;
  QFile f(dir.filePath(u"cells.json"_qs));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  Json list = Json::array();
  for (const QString& c : cells) list.push_back(c.toStdString());
  f.write(QByteArray::fromStdString(list.dump()));
  f.close();
  const Json out = jsonParseOrDiscarded(runPeer(node(), {u"-e"_qs, QString::fromUtf8(kReaders), f.fileName()}));
  ASSERT_TRUE(out.is_array());
  ASSERT_EQ(out.size(), std::size_t(cells.size()));
  auto same = [](const Json& js, std::optional<double> v) {
    return js.is_null() ? !v.has_value() : (v.has_value() && js.get<double>() == *v);
  };
  for (int i = 0; i < cells.size(); ++i) {
    const Json& r = out[std::size_t(i)];
    const std::string cell = cells[i].toStdString();
    EXPECT_TRUE(same(r[0], grid::parseGridNumber(cells[i]))) << "number of «" << cell << "»: " << r[0].dump();
    EXPECT_TRUE(same(r[1], grid::parseGridDate(cells[i]))) << "date of «" << cell << "»: " << r[1].dump();
    EXPECT_TRUE(same(r[2], grid::parseGridDuration(cells[i]))) << "duration of «" << cell << "»: " << r[2].dump();
    EXPECT_EQ(r[3].get<std::string>(), grid::gridNumberCore(cells[i]).toStdString()) << cell;
  }
}

TEST(GridPeer, NodeToFixedIsTheOracle) {
  if (node().isEmpty()) GTEST_SKIP() << "no node";
  std::vector<std::pair<double, int>> cases = {{0.125, 2}, {1.005, 2}, {1e20, 2}, {1e21, 2}, {2.5, 0}, {-0.004, 2},
                                               {0.5, 0}, {1.45, 1}, {123456789.125, 2}, {9.995, 2}, {5e-324, 2}};
  QRandomGenerator rng(7);
  for (int i = 0; i < 500; ++i) {
    const double mag = std::pow(10.0, rng.bounded(-4, 16));
    cases.push_back({(rng.generateDouble() - 0.3) * mag, int(rng.bounded(0, 3))});
  }
  Json list = Json::array();
  for (const auto& [x, d] : cases) list.push_back(Json::array({x, d}));
  const char* script = "const c = JSON.parse(process.argv[1]); process.stdout.write(JSON.stringify(c.map(([x, d]) => x.toFixed(d))));";
  const Json out = jsonParseOrDiscarded(runPeer(node(), {u"-e"_qs, QString::fromLatin1(script), QString::fromStdString(list.dump())}));
  ASSERT_TRUE(out.is_array());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(grid::jsToFixed(cases[i].first, cases[i].second).toStdString(), out[i].get<std::string>())
        << cases[i].first << " " << cases[i].second;
}

TEST(GridPeer, PythonOrdinalsGiveTheSameDays) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "no python3";
  const QStringList dates = {u"0001-01-01"_qs, u"1969-12-31"_qs, u"1970-01-01"_qs, u"2000-02-29"_qs,
                             u"2024-03-01"_qs, u"1600-02-29"_qs, u"9999-12-31"_qs, u"1582-10-10"_qs};
  const char* script =
      "import sys, json, datetime\n"
      "e = datetime.date(1970, 1, 1).toordinal()\n"
      "print(json.dumps([datetime.date.fromisoformat(d).toordinal() - e for d in sys.argv[1:]]))";
  const Json out = jsonParseOrDiscarded(runPeer(python, QStringList{u"-c"_qs, QString::fromLatin1(script)} + dates));
  ASSERT_TRUE(out.is_array());
  for (int i = 0; i < dates.size(); ++i) EXPECT_EQ(grid::parseGridDate(dates[i]), out[std::size_t(i)].get<double>()) << dates[i].toStdString();
}

}  // namespace
