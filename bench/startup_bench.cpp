// Cold start of the app (the runner loading velmora-app) until the login
// view has painted, against a bare Qt Widgets program that shows one window
// until it has painted; both run offscreen as fresh processes with an empty
// home folder, in the same run. The app is aimed at a local server that
// answers the restore's calls (it refuses the missing kept session); a call
// it has no answer for, or an exit code other than 0, fails the benchmark.
// Prints the ratio of the two times.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "bench_report.h"
#include "fake_server.h"

namespace {

QString binDir() { return QCoreApplication::applicationDirPath(); }

// A server that refuses the (absent) kept session, so the login view shows.
vtest::FakeServer& server() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer;
    vtest::Reply refused;
    refused.status = 401;
    refused.body = R"({"detail":"invalid_refresh"})";
    srv->route("POST", "/v1/auth/refresh", refused);
    return srv;
  }();
  return *s;
}

void runOnce(benchmark::State& state, const QString& program, const QStringList& args) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("VELMORA_QUIT_ON_FIRST_VIEW"), QStringLiteral("login"));
  env.insert(QStringLiteral("VELMORA_SERVER"), QString::fromStdString(server().baseUrl()));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
    state.SkipWithError("the program did not end by itself");
    p.kill();
    p.waitForFinished();
    return;
  }
  if (p.exitCode() != 0) {
    const std::string why = "the program ended with code " + std::to_string(p.exitCode()) + ": " +
                            p.readAllStandardError().right(400).toStdString();
    state.SkipWithError(why.c_str());
    return;
  }
  // A call the server has no answer for would time the app's error path.
  for (const vtest::RecordedRequest& r : server().requests()) {
    if (r.method == "POST" && r.path == "/v1/auth/refresh") continue;
    const std::string why = "the app called " + r.method + " " + r.path + ", which has no answer here";
    state.SkipWithError(why.c_str());
    return;
  }
}

void BM_AppToLoginView(benchmark::State& state) {
  const QString app = binDir() + QStringLiteral("/Velmora");
  for (auto _ : state) runOnce(state, app, {});
}

void BM_BareQtWindow(benchmark::State& state) {
  const QString bare = binDir() + QStringLiteral("/bare_window");
  for (auto _ : state) runOnce(state, bare, {});
}

BENCHMARK(BM_AppToLoginView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_BareQtWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return runAndReport(argc, argv, [](const KeepingReporter& reporter) {
    const double full = reporter.of("BM_AppToLoginView").realTime;
    const double bare = reporter.of("BM_BareQtWindow").realTime;
    std::printf("cold start to the login view %.0f ms, bare Qt window %.0f ms\n", full, bare);
    reportRatio("cold-start/bare-qt-window", full, bare, Want::AtMost, 2.0);
  });
}
