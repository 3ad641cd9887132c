#include "reply/tex_renderer.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace rich {
namespace {

// Runs the event loop until `done` holds (or a generous bound passes, then fails).
bool spinUntil(const std::function<bool()>& done, int maxMs = 120000) { return QTest::qWaitFor(done, maxMs); }

TexResult renderNow(TexRenderer& r, const QString& tex, bool display, qreal em = 16) {
  std::optional<TexResult> got;
  r.render(tex, display, em, [&](const TexResult& res) { got = res; });
  EXPECT_TRUE(spinUntil([&] { return got.has_value(); })) << tex.toStdString();
  return got.value_or(TexResult{});
}

// One engine for the suite: loading MathJax is the slow part.
class TexRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TexRenderer::Options o;
    o.watchdogTickMs = 0;  // nothing here may depend on the time limit
    s_renderer = new TexRenderer(o);
  }
  static void TearDownTestSuite() {
    delete s_renderer;
    s_renderer = nullptr;
  }
  static TexRenderer* s_renderer;
};
TexRenderer* TexRendererTest::s_renderer = nullptr;

TEST_F(TexRendererTest, TypesetsOffTheUiThreadAndAnswersOnIt) {
  bool onUi = false;
  std::optional<TexResult> got;
  s_renderer->render(QStringLiteral("\\sum_{i=1}^n i^2"), true, 16, [&](const TexResult& r) {
    onUi = QThread::currentThread() == qApp->thread();
    got = r;
  });
  EXPECT_FALSE(got) << "the answer never comes inside render()";
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(onUi);
  ASSERT_TRUE(got->ok()) << got->error.toStdString();
  EXPECT_TRUE(got->svg.startsWith(QStringLiteral("<svg")));
  EXPECT_TRUE(got->svg.contains(QStringLiteral("currentColor")));
  EXPECT_GT(got->viewBox.width(), 0);

  // Text style sets the limits beside the sum and makes it smaller.
  const TexResult inline_ = renderNow(*s_renderer, QStringLiteral("\\sum_{i=1}^n i^2"), false);
  ASSERT_TRUE(inline_.ok());
  EXPECT_LT(inline_.viewBox.height(), got->viewBox.height());
  EXPECT_NEAR(got->sizeFor(32).width(), 2 * got->sizeFor(16).width(), 1e-9);
}

TEST_F(TexRendererTest, RejectedAndHostileTexFails) {
  struct Case {
    const char* name;
    QString tex;
  };
  const Case cases[] = {
      {"undefined macro", QStringLiteral("\\notacommand{x}")},
      {"missing argument", QStringLiteral("x_")},
      {"unbalanced braces", QStringLiteral("\\frac{1}{2")},
      {"extra close", QStringLiteral("a}")},
      {"recursive macro", QStringLiteral("\\def\\a{\\a}\\a")},
      {"deep nesting", QString(5000, u'{') + QStringLiteral("x") + QString(5000, u'}')},
      {"growing macro", QStringLiteral("\\def\\a{\\a\\a}\\a")},
  };
  // The library's own bounds stop these: the watchdog is off in this suite.
  for (const Case& c : cases) {
    const TexResult r = renderNow(*s_renderer, c.tex, true);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.svg.isEmpty()) << c.name;
    EXPECT_FALSE(r.error.isEmpty()) << c.name;
  }
  // And the engine still works.
  EXPECT_TRUE(renderNow(*s_renderer, QStringLiteral("a+b"), false).ok());
}

TEST_F(TexRendererTest, EachFormulaStandsAlone) {
  // What one formula defines is gone in the next (the order of rendering must not matter).
  const std::pair<QString, QString> cases[] = {
      {"\\def\\Rr{\\mathbb{R}}\\Rr", "\\Rr"},
      {"\\newcommand{\\Qq}{q}\\Qq", "\\Qq"},
      {"\\DeclareMathOperator{\\Op}{op}\\Op x", "\\Op x"},
      {"\\newenvironment{mine}{[}{]}\\begin{mine}x\\end{mine}", "\\begin{mine}x\\end{mine}"},
  };
  for (const auto& [defines, uses] : cases) {
    EXPECT_TRUE(renderNow(*s_renderer, defines, false).ok()) << defines.toStdString();
    EXPECT_FALSE(renderNow(*s_renderer, uses, false).ok()) << uses.toStdString();
  }
}

TEST_F(TexRendererTest, KeepsResultsAndSharesRunsInFlight) {
  s_renderer->clearCache();
  const int before = s_renderer->runs();
  int answers = 0;
  for (int i = 0; i < 3; ++i) s_renderer->render(QStringLiteral("e^{i\\pi}"), false, 15, [&](const TexResult&) { ++answers; });
  ASSERT_TRUE(spinUntil([&] { return answers == 3; }));
  EXPECT_EQ(s_renderer->runs(), before + 1);

  ASSERT_TRUE(s_renderer->cached(QStringLiteral("e^{i\\pi}"), false, 15).has_value());
  EXPECT_FALSE(s_renderer->cached(QStringLiteral("e^{i\\pi}"), true, 15).has_value()) << "display is its own entry";
  EXPECT_FALSE(s_renderer->cached(QStringLiteral("e^{i\\pi}"), false, 16).has_value()) << "so is the size";
  renderNow(*s_renderer, QStringLiteral("e^{i\\pi}"), false, 15);
  EXPECT_EQ(s_renderer->runs(), before + 1) << "a kept result runs nothing";
  // Failures are kept too: hostile text costs one run.
  renderNow(*s_renderer, QStringLiteral("\\undefined"), false, 15);
  renderNow(*s_renderer, QStringLiteral("\\undefined"), false, 15);
  EXPECT_EQ(s_renderer->runs(), before + 2);
}

// The engine goes when no formula waits, else once the last is done; the next
// formula loads it again.
TEST_F(TexRendererTest, LetsItsEngineGoOnlyWhenNoFormulaWaits) {
  ASSERT_TRUE(renderNow(*s_renderer, QStringLiteral("a^2"), false).ok());
  std::optional<TexResult> got;
  s_renderer->render(QStringLiteral("b^3"), false, 16, [&](const TexResult& r) { got = r; });
  EXPECT_FALSE(s_renderer->releaseEngine()) << "a formula waits";
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(got->ok());
  EXPECT_FALSE(s_renderer->releaseEngine()) << "gone once it was done";
  EXPECT_TRUE(renderNow(*s_renderer, QStringLiteral("c^4"), false).ok());
  EXPECT_TRUE(s_renderer->releaseEngine());
}

TEST(TexRendererBounds, EvictsTheOldestBeyondEntriesAndBytes) {
  TexRenderer::Options o;
  o.watchdogTickMs = 0;
  o.maxEntries = 2;
  TexRenderer r(o);
  for (const char* tex : {"a", "b", "c"}) renderNow(r, QString::fromLatin1(tex), false);
  EXPECT_EQ(r.cachedEntries(), 2);
  EXPECT_FALSE(r.cached(QStringLiteral("a"), false, 16));
  EXPECT_TRUE(r.cached(QStringLiteral("c"), false, 16));

  // A byte bound below one entry still keeps the newest.
  TexRenderer::Options tiny = o;
  tiny.maxEntries = 100;
  tiny.maxBytes = 10;
  tiny.bundlePath = r.options().bundlePath;
  TexRenderer small(tiny);
  renderNow(small, QStringLiteral("x"), false);
  renderNow(small, QStringLiteral("y"), false);
  EXPECT_EQ(small.cachedEntries(), 1);
  EXPECT_TRUE(small.cached(QStringLiteral("y"), false, 16));
}

TEST(TexRendererBounds, MissingBundleFailsEveryFormula) {
  TexRenderer::Options o;
  o.watchdogTickMs = 0;
  o.bundlePath = QStringLiteral("/nonexistent/tex_svg.js");
  TexRenderer r(o);
  const TexResult res = renderNow(r, QStringLiteral("x"), false);
  EXPECT_FALSE(res.ok());
  EXPECT_TRUE(res.error.contains(QStringLiteral("/nonexistent")));
}

TEST(TexRendererWatchdog, InterruptsAFormulaPastTheLimit) {
  std::atomic<qint64> now{1000};
  TexRenderer::Options o;
  o.watchdogTickMs = 0;
  o.timeLimitMs = 2000;
  o.maxMacros = -1;  // a recursive macro then never ends by itself
  o.clock = [&now] { return now.load(); };
  TexRenderer r(o);

  quint64 started = 0;
  QObject::connect(&r, &TexRenderer::started, [&](quint64 job) { started = job; });
  std::optional<TexResult> got;
  r.render(QStringLiteral("\\def\\a{\\a}\\a"), true, 16, [&](const TexResult& res) { got = res; });
  ASSERT_TRUE(spinUntil([&] { return started != 0; }));

  r.tickWatchdog();
  now += 1999;
  r.tickWatchdog();
  // Under the limit the formula keeps running: nothing answers while the loop turns.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(got);
  now += 1;
  r.tickWatchdog();
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_FALSE(got->ok());
  EXPECT_EQ(got->error, QStringLiteral("time limit"));

  // The next formula runs on a fresh engine.
  EXPECT_TRUE(renderNow(r, QStringLiteral("x^2"), false).ok());
}

// ---- The same bundle under Node -------------------------------------------------

// Formulas from a small grammar: valid ones of many shapes and some broken ones.
QList<QPair<QString, bool>> generatedFormulas(int count) {
  const QStringList atoms = {"x", "y'", "\\alpha", "\\beta", "42", "\\pi", "e", "\\infty", "n!", "\\theta",
                             "\\mathbb{R}", "\\vec{v}", "\\hat{a}", "\\ce{H2O}", "\\text{if}", "\\nabla f"};
  const QStringList wraps = {"\\frac{%1}{%2}", "\\sqrt{%1+%2}", "%1^{%2}", "%1_{%2}", "\\left(%1-%2\\right)",
                             "\\sum_{i=0}^{%2} %1", "\\int_0^{%1} %2\\,dx", "\\begin{pmatrix}%1&%2\\\\%2&%1\\end{pmatrix}",
                             "\\lim_{%1\\to %2}", "%1\\cdot %2", "\\overline{%1 %2}", "\\binom{%1}{%2}",
                             "\\begin{cases}%1 & %2\\\\ 0 & \\text{else}\\end{cases}", "\\boldsymbol{%1}\\le %2",
                             "\\color{red}{%1}+%2", "\\operatorname{sin}%1\\approx %2"};
  const QStringList broken = {"\\frac{%1}", "%1^", "\\begin{matrix}%1", "\\undefinedmacro{%1}", "%1}}{%2",
                              "\\left(%1"};
  QList<QPair<QString, bool>> out;
  quint32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) & 0x7fff);
  };
  for (int i = 0; i < count; ++i) {
    const QString a = atoms[next() % atoms.size()];
    const QString b = atoms[next() % atoms.size()];
    QString tex;
    if (i % 10 == 9) {
      tex = QString(broken[next() % broken.size()]).replace(QStringLiteral("%1"), a).replace(QStringLiteral("%2"), b);
    } else {
      const QString inner = QString(wraps[next() % wraps.size()]).replace(QStringLiteral("%1"), a).replace(QStringLiteral("%2"), b);
      tex = QString(wraps[next() % wraps.size()])
                .replace(QStringLiteral("%1"), QStringLiteral("{") + inner + QStringLiteral("}"))
                .replace(QStringLiteral("%2"), a);
    }
    out.append({tex, (i % 3) == 0});
  }
  return out;
}

TEST(TexRendererPeer, NodeGivesTheSameSvgAndVerdicts) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  const auto formulas = generatedFormulas(300);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QJsonArray in;
  for (const auto& [tex, display] : formulas) in.append(QJsonObject{{"tex", tex}, {"display", display}, {"em", 16}});
  QFile inFile(dir.filePath(QStringLiteral("in.json")));
  ASSERT_TRUE(inFile.open(QIODevice::WriteOnly));
  inFile.write(QJsonDocument(in).toJson(QJsonDocument::Compact));
  inFile.close();

  QProcess peer;
  peer.start(node, {QStringLiteral(VELMORA_MATHJAX_TOOLS "/peer.js"), TexRenderer::defaultBundlePath(),
                    inFile.fileName(), dir.filePath(QStringLiteral("out.json"))});
  ASSERT_TRUE(peer.waitForFinished(300000));
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  QFile outFile(dir.filePath(QStringLiteral("out.json")));
  ASSERT_TRUE(outFile.open(QIODevice::ReadOnly));
  const QJsonArray out = QJsonDocument::fromJson(outFile.readAll()).array();
  ASSERT_EQ(out.size(), formulas.size());

  TexRenderer::Options o;
  o.watchdogTickMs = 0;
  TexRenderer r(o);
  for (int i = 0; i < formulas.size(); ++i) {
    const TexResult mine = renderNow(r, formulas[i].first, formulas[i].second);
    const QJsonObject theirs = out[i].toObject();
    ASSERT_EQ(mine.ok(), theirs.value("ok").toBool())
        << formulas[i].first.toStdString() << ": " << mine.error.toStdString() << " / "
        << theirs.value("error").toString().toStdString();
    if (mine.ok()) {
      EXPECT_EQ(mine.svg, theirs.value("svg").toString()) << formulas[i].first.toStdString();
    }
    // The grammar's broken tenth fails, and nothing else does.
    EXPECT_EQ(mine.ok(), i % 10 != 9) << formulas[i].first.toStdString() << ": " << mine.error.toStdString();
  }
}

}  // namespace
}  // namespace rich
