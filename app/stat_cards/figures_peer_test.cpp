// The figure blocks against outside programs: a script engine runs the
// markup, number and address patterns and the fixed-decimal rounding over
// shared tables; Python's datetime breaks epochs down in UTC.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "core/json.h"
#include "stat_cards/quote_model.h"
#include "stat_cards/view_block.h"
#include "stat_cards/view_model.h"
#include "reply/ru_numbers.h"

namespace {

using namespace stat_cards;

QByteArray runPeer(const QString& exe, const QStringList& args) {
  QProcess p;
  p.start(exe, args);
  const bool done = p.waitForStarted(240000) && p.waitForFinished(240000);
  EXPECT_TRUE(done && p.exitCode() == 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

QString node() { return QStandardPaths::findExecutable(QStringLiteral("node")); }
QString python() { return QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")}); }

// Our global matches in the shape of ecma_patterns.js.
Json matchesOf(const QRegularExpression& re, const QString& text) {
  Json out = Json::array();
  for (auto it = re.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    Json groups = Json::array();
    for (int g = 1; g <= re.captureCount(); ++g)
      groups.push_back(m.capturedStart(g) < 0 ? Json() : Json(m.captured(g).toStdString()));
    out.push_back({{"index", m.capturedStart()}, {"end", m.capturedEnd()}, {"groups", groups}});
  }
  return out;
}

TEST(FiguresPeer, ScriptPatternsAgree) {
  if (node().isEmpty()) GTEST_SKIP() << "no node";
  const QString nbsp(QChar(0x00A0));
  const std::vector<std::pair<std::pair<const char*, const QRegularExpression*>, QStringList>> tables = {
      {{kMdTokenScript, &mdTokenRegex()},
       {QStringLiteral("a **b** `c` [d](https://e.ru) **x\ny** [f](g h)"), QStringLiteral("****  ** **"),
        QStringLiteral("[a](b\u00a0c) [x](y\u2028z) `a`b` **ж**"), QStringLiteral("[](x) [a]() [[a]](b)")}},
      {{kNumericScript, &viewNumericRegex()},
       {QStringLiteral("1") + nbsp + QStringLiteral("234 ₽"), QStringLiteral("−3,5%"), QStringLiteral("12\n"),
        QStringLiteral("١٢"), QStringLiteral("+1 "), QStringLiteral("1\u2009000"), QStringLiteral("-"), QStringLiteral("5€")}},
      {{kUrlOkScript, &viewUrlOkRegex()},
       {QStringLiteral("https://a.ru"), QStringLiteral("https://a.ru/x\ny"), QStringLiteral("https://a.ru\n"),
        QStringLiteral("https://a.ru:123456"), QStringLiteral("https://a_b.ru?q"), QStringLiteral("https://пример.рф"),
        QStringLiteral("https://a.ru/\u2028")}},
      {{kUrlBadScript, &viewUrlBadRegex()},
       {QStringLiteral("a\"b<c>d\\e^f`g{h}i|j"), QStringLiteral("https://a.ru/ok~!$&'()*+,;=:@%")}},
  };
  Json cases = Json::array();
  for (const auto& [pattern, texts] : tables)
    for (const QString& t : texts) cases.push_back({{"pattern", pattern.first}, {"text", t.toStdString()}});
  QTemporaryFile in;
  ASSERT_TRUE(in.open());
  in.write(QByteArray::fromStdString(cases.dump()));
  in.flush();
  const Json theirs = jsonParseOrDiscarded(runPeer(node(), {QStringLiteral(VELMORA_PEERS_DIR "/ecma_patterns.js"), in.fileName()}));
  ASSERT_TRUE(theirs.is_array());
  std::size_t i = 0;
  for (const auto& [pattern, texts] : tables)
    for (const QString& t : texts) {
      EXPECT_EQ(matchesOf(*pattern.second, t), theirs[i]) << pattern.first << " over " << t.toStdString();
      ++i;
    }
}

TEST(FiguresPeer, FixedDecimalsAgreeWithToFixed) {
  if (node().isEmpty()) GTEST_SKIP() << "no node";
  const std::vector<double> values{0.125, 0.375, 1.005, 2.5, -2.5, 1234.5678, 0.000125, -0.001, 1e15 + 0.5, 99.995, 0.045, 1.45};
  Json table = Json::array();
  for (double v : values)
    for (int d : {0, 1, 2, 4, 6}) table.push_back({v, d});
  const QByteArray out = runPeer(node(), {QStringLiteral("-e"), QStringLiteral(
      "const t = JSON.parse(process.argv[1]); process.stdout.write(JSON.stringify(t.map(([v, d]) => v.toFixed(d))))"),
      QString::fromStdString(table.dump())});
  const Json theirs = jsonParseOrDiscarded(out);
  ASSERT_TRUE(theirs.is_array() && theirs.size() == table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    QString want = QString::fromStdString(theirs[i].get<std::string>());
    if (want.contains(u'.')) {
      while (want.endsWith(u'0')) want.chop(1);
      if (want.endsWith(u'.')) want.chop(1);
    }
    if (want == QLatin1String("-0")) want = QStringLiteral("0");
    QString ours = ruNum(table[i][0].get<double>(), table[i][1].get<int>(), false);
    ours.replace(u',', u'.').replace(QChar(0x2212), u'-');
    EXPECT_EQ(ours, want) << table[i].dump();
  }
}

TEST(FiguresPeer, EpochsBreakDownLikePythonInUtc) {
  if (python().isEmpty()) GTEST_SKIP() << "no python3";
  const std::vector<double> epochs{1e9, 1.7e9, 99999999999.0, 1e11, 1.7e12, 1709251199.999, 1e10, 4102444800, 253402300799.0,
                                   253402300799000.0};
  Json list = Json::array();
  for (double e : epochs) list.push_back(e);
  const QByteArray out = runPeer(python(), {QStringLiteral("-c"), QStringLiteral(R"py(
import sys, json, datetime
out = []
for v in json.loads(sys.argv[1]):
    ms = v if v >= 1e11 else v * 1000
    d = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(milliseconds=int(ms // 1))
    out.append([d.year, d.month, d.day, d.hour, d.minute])
print(json.dumps(out))
)py"), QString::fromStdString(list.dump())});
  const Json theirs = jsonParseOrDiscarded(out);
  ASSERT_TRUE(theirs.is_array() && theirs.size() == epochs.size());
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    const auto p = quoteTimeParts(QuoteTime(epochs[i]));
    ASSERT_TRUE(p) << epochs[i];
    EXPECT_EQ(Json({p->year, p->month, *p->day, *p->hour, *p->minute}), theirs[i]) << epochs[i];
  }
}

}  // namespace
