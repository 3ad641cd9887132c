// Formulas against node: a generated corpus, each formula written once in
// the calculators' language and once as JavaScript ("**" fully
// parenthesised, "%", "?:", logic as 1 or 0), must give the same values.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cmath>

#include "calc/expr.h"
#include "core/json.h"

namespace {

struct Pair {
  QString ours, js;
};

// Values stay finite and defined: divisors and remainders are positive
// literals, powers take small whole exponents.
Pair gen(QRandomGenerator& rng, int depth) {
  auto literal = [&] {
    const double v = rng.bounded(4) == 0 ? rng.bounded(0, 40) / 4.0 : double(rng.bounded(0, 21));
    const QString t = QString::number(v, 'g', 17);
    return Pair{t, t};
  };
  if (depth <= 0 || rng.bounded(5) == 0) return literal();
  const int kind = int(rng.bounded(12));
  const Pair a = gen(rng, depth - 1), b = gen(rng, depth - 1);
  auto bin = [&](const char* op, const char* jsOp) {
    return Pair{u'(' + a.ours + u' ' + QLatin1String(op) + u' ' + b.ours + u')',
                u'(' + a.js + u' ' + QLatin1String(jsOp) + u' ' + b.js + u')'};
  };
  switch (kind) {
    case 0: return bin("+", "+");
    case 1: return bin("-", "-");
    case 2: return bin("*", "*");
    case 3: return bin("<", "<");
    case 4: return bin(">=", ">=");
    case 5: {
      const QString d = QString::number(rng.bounded(1, 9));
      const bool rem = rng.bounded(2) == 0;
      return {u'(' + a.ours + (rem ? u" % "_qs : u" / "_qs) + d + u')', u'(' + a.js + (rem ? u" % "_qs : u" / "_qs) + d + u')'};
    }
    case 6: {
      const QString k = QString::number(rng.bounded(0, 4));
      return {u'(' + a.ours + u'^' + k + u')', u"(("_qs + a.js + u") ** "_qs + k + u')'};
    }
    case 7: return {u"(-("_qs + a.ours + u"))"_qs, u"(-("_qs + a.js + u"))"_qs};
    case 8: return {u"(!("_qs + a.ours + u"))"_qs, u"(("_qs + a.js + u") ? 0 : 1)"_qs};
    case 9: return {u'(' + a.ours + u" && "_qs + b.ours + u')', u"((("_qs + a.js + u") && ("_qs + b.js + u")) ? 1 : 0)"_qs};
    case 10: return {u'(' + a.ours + u" || "_qs + b.ours + u')', u"((("_qs + a.js + u") || ("_qs + b.js + u")) ? 1 : 0)"_qs};
    default: {
      const Pair c = gen(rng, depth - 1);
      return {u'(' + a.ours + u" ? "_qs + b.ours + u" : "_qs + c.ours + u')',
              u"(("_qs + a.js + u") ? ("_qs + b.js + u") : ("_qs + c.js + u"))"_qs};
    }
  }
}

TEST(FormulaPeer, NodeAgreesOnAGeneratedCorpus) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "no node";
  QRandomGenerator rng(59);
  std::vector<Pair> corpus;
  Json js = Json::array();
  while (corpus.size() < 600) {
    Pair p = gen(rng, 5);
    if (p.ours.size() > 500) continue;
    js.push_back(p.js.toStdString());
    corpus.push_back(std::move(p));
  }
  QProcess proc;
  proc.start(node, {u"-e"_qs,
                    u"const c = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
                    "process.stdout.write(JSON.stringify(c.map((t) => { const v = Number(eval(t)); return Number.isFinite(v) ? v : null; })));"_qs});
  ASSERT_TRUE(proc.waitForStarted(60000));
  proc.write(QByteArray::fromStdString(js.dump()));
  proc.closeWriteChannel();
  ASSERT_TRUE(proc.waitForFinished(120000));
  const Json out = jsonParseOrDiscarded(proc.readAllStandardOutput());
  ASSERT_TRUE(out.is_array()) << proc.readAllStandardError().toStdString();
  ASSERT_EQ(out.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const double ours = calc::Expr::parse(corpus[i].ours).eval();
    if (out[i].is_null()) {
      EXPECT_TRUE(std::isnan(ours)) << corpus[i].ours.toStdString();
      continue;
    }
    const double theirs = out[i].get<double>();
    // Powers may differ in the last place between libraries.
    EXPECT_NEAR(ours, theirs, 1e-12 * std::max(1.0, std::fabs(theirs))) << corpus[i].ours.toStdString();
  }
}

}  // namespace
