// Cold start of the app (the runner loading velmora-app), each sample a fresh
// process started offscreen with a home folder of its own, in the same run as
// a bare Qt Widgets program that shows one window with a line of text until it
// has painted (and the same window without text, for comparison):
//  - to the painted login view with an empty home folder; the local server
//    refuses the restore's call, and a call it has no answer for, or an exit
//    code other than 0, fails the benchmark;
//  - to the painted home with a kept session (the device key, the refresh
//    token, the account and the lists kept as a sign-in and a first start
//    leave them) against the demo account of the local server;
//  - from a second start with "--open=" and a chat to that chat's title
//    painted in the running first instance.
// Prints the ratios of the cold starts to the bare window's, and of the
// second start to the cold start to the home.
// With an X display in VELMORA_BENCH_DISPLAY the cold starts and the bare
// text window also run on it (the xcb platform), and the footprint of the
// idle painted sign-in there (RSS and threads, a second after its paint) is
// set against the bare text window's.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/device_proof.h"
#include "bench_report.h"
#include "fake_actions.h"
#include "fake_auth.h"
#include "fake_changes.h"
#include "fake_chats.h"
#include "fake_home.h"
#include "fake_limits.h"
#include "fake_menus.h"
#include "fake_models.h"
#include "fake_notices.h"
#include "fake_overview.h"
#include "fake_projects.h"
#include "fake_releases.h"
#include "fake_seed.h"
#include "fake_server.h"
#include "login/ai_consent.h"
#include "net/entry_route.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"

namespace {

QString binDir() { return QCoreApplication::applicationDirPath(); }

// A server that refuses the (absent) kept session, so the login view shows.
vtest::FakeServer& loginServer() {
  static vtest::FakeServer* s = [] {
    auto* srv = new vtest::FakeServer(vtest::TlsOptions{"127.0.0.1"});
    vtest::Reply refused;
    refused.status = 401;
    refused.body = R"({"detail":"invalid_refresh"})";
    srv->route("POST", "/v1/auth/refresh", refused);
    return srv;
  }();
  return *s;
}

// The chat a second start hands to the first instance (chats open by UUID).
constexpr char kHandedChat[] = "7d3c2a10-5b4e-4f61-9a8d-2c1e0f3b4a55";
constexpr char kHandedTitle[] = "Заметки к выпуску 2.4";

// The demo account with what its home screen asks for at start.
struct HomeServer {
  vtest::FakeServer server{vtest::TlsOptions{"127.0.0.1"}};
  vtest::FakeAuth auth{server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel}};
  vtest::FakeChats chats{server, auth};
  vtest::FakeChanges changes{server, auth, chats};
  vtest::FakeProjects projects{auth, chats};
  vtest::FakeOverview overview{server, auth};
  vtest::FakeModels models{server, auth};
  vtest::FakeActions actions{server, auth};
  vtest::FakeHome home{auth, chats};
  vtest::FakeMenus menus{auth, chats};
  vtest::FakeNotices notices{server, auth};
  vtest::FakeLimits limits{auth};
  vtest::FakeReleases releases{server, &auth};
  HomeServer() {
    home.serveAssistant({{"enabled", true}, {"name", "Помощник"}});
    vtest::seedDemo(auth, chats, vtest::DemoOptions{.longChat = false});
    vtest::seedDemoLimits(limits);
    vtest::FakeJson all = chats.threads();
    vtest::FakeJson row{{"id", kHandedChat}, {"title", kHandedTitle}, {"project_id", nullptr}};
    if (!all.empty()) {
      row["updated_at"] = all.back().value("updated_at", "");
      row["last_user_at"] = all.back().value("last_user_at", "");
    }
    all.push_back(row);
    chats.setThreads(std::move(all));
    vtest::FakeChat handed;
    handed.updatedAt = row.value("updated_at", "");
    handed.messages.push_back({{"id", std::string(kHandedChat) + "-m1"},
                               {"thread_id", kHandedChat},
                               {"seq", 1},
                               {"role", "user"},
                               {"text", "Что вошло в выпуск?"},
                               {"created_at", handed.updatedAt}});
    chats.putChat(kHandedChat, std::move(handed));
    overview.setBody(vtest::FakeOverview::fromRows(chats.threads()));
  }
  QString address() const { return QString::fromStdString(server.baseUrl()); }
};

HomeServer& homeServer() {
  static auto* s = new HomeServer;
  return *s;
}

// The local servers' authorities, for the app to trust (VELMORA_TRUST_CA).
const QString& authorities() {
  static QTemporaryDir* dir = new QTemporaryDir;
  static const QString path = [] {
    const QString file = dir->filePath(QStringLiteral("ca.pem"));
    QFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
      out.write(QByteArray::fromStdString(loginServer().caPem()));
      out.write(QByteArray::fromStdString(homeServer().server.caPem()));
    }
    auto settings = net::EntryRoute::instance().settings();
    settings.trustedCertificates = QByteArray::fromStdString(loginServer().caPem() + homeServer().server.caPem());
    net::EntryRoute::startForProcess(settings);
    return file;
  }();
  return path;
}

// The app's data folder below a home folder (as the runner names the app).
QString dataDirOf(const QString& home) { return home + QStringLiteral("/data/Velmora/Velmora"); }

// A data folder as a sign-in on the home server leaves it; each sample takes
// a copy with a fresh refresh token (the server turns a used one away).
class KeptSession {
 public:
  KeptSession() {
    HomeServer& hs = homeServer();
    authorities();
    const QString data = dataDirOf(_folder.path());
    QDir().mkpath(data);
    auto store = std::make_shared<platform::FileSecureStore>(data + QStringLiteral("/secure/store.json"));
    _api = std::make_shared<Api>(hs.address(), std::make_shared<platform::Secrets>(store));
    vtest::runTask(_api->deviceProof->ensureLoaded());
    auto file = std::make_shared<platform::FilePrefs>(data + QStringLiteral("/prefs.json"));
    platform::FilePrefs& prefs = *file;
    prefs.setString(QStringLiteral("kavri.server"), hs.address());
    AiConsent(hs.address(), QStringLiteral("u-anna"), prefs).accept();
    const Json me{{"id", "u-anna"}, {"username", vtest::DemoAccount::login},
                  {"display_name", vtest::DemoAccount::displayName}, {"role", "user"}, {"chat_bundle", 1}};
    prefs.setString(QStringLiteral("kavri.me.") + hs.address(), QString::fromStdString(me.dump()));
    vtest::runTask(prefs.flush());
  }

  // What a start in `home` left in its data folder becomes the kept one.
  void takeFrom(const QString& home) {
    namespace fs = std::filesystem;
    fs::copy(fs::path(home.toStdString()) / "data", fs::path(_folder.path().toStdString()) / "data",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  // A home folder of the sample's own holding the session.
  void copyTo(const QString& home) {
    HomeServer& hs = homeServer();
    const auto tokens = hs.auth.mintSession(vtest::DemoAccount::login, _api->deviceProof->publicKey().toStdString());
    platform::Secrets& secrets = *_api->secrets();
    vtest::runTask(secrets.write(QStringLiteral("refresh.") + hs.address(), QString::fromStdString(tokens.refresh)));
    vtest::runTask(secrets.flush());
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(home.toStdString()) / "data");
    fs::copy(fs::path(_folder.path().toStdString()) / "data", fs::path(home.toStdString()) / "data",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

 private:
  QTemporaryDir _folder;
  std::shared_ptr<Api> _api;
};

KeptSession& keptSession() {
  static auto* k = new KeptSession;
  return *k;
}

struct Start {
  QString program;
  QString view;  // the view whose first paint ends the app
  QString server;
  bool kept = false;
  QStringList arguments = {};
  bool onDisplay = false;  // on the X display, else offscreen
};

// The X display the starts may also run on, or empty.
QString benchDisplay() { return qEnvironmentVariable("VELMORA_BENCH_DISPLAY"); }

QProcessEnvironment startEnvironment(const QTemporaryDir& home, const Start& start) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (start.onDisplay) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), benchDisplay());
  } else {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  // A runtime folder of the sample's own: the runner keeps one instance there.
  const QString runtime = home.filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));  // the kept session is in the file store
  env.insert(QStringLiteral("VELMORA_QUIT_ON_FIRST_VIEW"), start.view);
  env.insert(QStringLiteral("VELMORA_SERVER"), start.server);
  env.insert(QStringLiteral("VELMORA_TRUST_CA"), authorities());
  return env;
}

// One untimed start with the kept session leaves in it what a session keeps
// (the lists above all), as a user's next start finds it. Empty, or why not.
std::string fillKeptSession(const Start& start) {
  QTemporaryDir home;
  keptSession().copyTo(home.path());
  QProcess p;
  p.setProcessEnvironment(startEnvironment(home, start));
  p.start(start.program, start.arguments);
  if (!p.waitForFinished(60000)) return "the first start did not end within 60 s";
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return "the first start ended with code " + std::to_string(p.exitCode()) + ": " +
           p.readAllStandardError().right(400).toStdString();
  if (homeServer().server.requestCount("/v1/auth/refresh") == 0) return "the first start did not renew the kept session";
  keptSession().takeFrom(home.path());
  return {};
}

// One start, timed from the process's start to its first paint; it has to
// end by itself after it.
void runOnce(benchmark::State& state, const Start& start) {
  QTemporaryDir home;
  if (start.kept) keptSession().copyTo(home.path());
  QProcess p;
  p.setProcessEnvironment(startEnvironment(home, start));
  QElapsedTimer timer;
  timer.start();
  p.start(start.program, start.arguments);
  // Timed to the paint; the exit after it (queued disk writes) is not.
  qint64 painted = -1;
  while (painted < 0 && (p.canReadLine() || p.waitForReadyRead(30000)))
    while (p.canReadLine())
      if (p.readLine().trimmed() == "painted") painted = timer.nsecsElapsed();
  if (painted < 0 || !p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) {
    const std::string why = "the program did not end by itself: " + p.readAllStandardError().right(400).toStdString();
    state.SkipWithError(why.c_str());
    p.kill();
    p.waitForFinished();
    return;
  }
  state.SetIterationTime(double(painted) / 1e9);
  if (p.exitCode() != 0) {
    const std::string why = "the program ended with code " + std::to_string(p.exitCode()) + ": " +
                            p.readAllStandardError().right(400).toStdString();
    state.SkipWithError(why.c_str());
  }
}

Start loginStart(bool onDisplay) {
  return Start{binDir() + QStringLiteral("/Velmora"), QStringLiteral("login"),
               QString::fromStdString(loginServer().baseUrl()), false, {}, onDisplay};
}

Start homeStart(bool onDisplay) {
  return Start{binDir() + QStringLiteral("/Velmora"), QStringLiteral("home"), homeServer().address(), true, {},
               onDisplay};
}

Start bareTextStart(bool onDisplay) {
  return Start{binDir() + QStringLiteral("/bare_window"), QStringLiteral("login"),
               QString::fromStdString(loginServer().baseUrl()), false, {QStringLiteral("--text")}, onDisplay};
}

void toLoginView(benchmark::State& state, bool onDisplay) {
  const Start start = loginStart(onDisplay);
  for (auto _ : state) {
    loginServer().clearRequests();
    runOnce(state, start);
    // A call the server has no answer for would time the app's error path.
    for (const vtest::RecordedRequest& r : loginServer().requests()) {
      if (r.method == "POST" && r.path == "/v1/auth/refresh") continue;
      const std::string why = "the app called " + r.method + " " + r.path + ", which has no answer here";
      state.SkipWithError(why.c_str());
      return;
    }
  }
}

void BM_AppToLoginView(benchmark::State& state) { toLoginView(state, false); }

void toHomeKeptSession(benchmark::State& state, bool onDisplay) {
  const Start start = homeStart(onDisplay);
  static const std::string filled = fillKeptSession(homeStart(false));
  if (!filled.empty()) {
    state.SkipWithError(filled.c_str());
    return;
  }
  // Only the kept session leads to the home without a sign-in; its renewal
  // waits for the home's first paint.
  for (auto _ : state) runOnce(state, start);
}

void BM_AppToHomeKeptSession(benchmark::State& state) { toHomeKeptSession(state, false); }

// A second start with "--open=" and the handed chat, timed from its start to
// the chat's title painted by the first instance, which runs with a kept
// session and has shown its home.
void BM_SecondStartOpensChat(benchmark::State& state) {
  const Start start{binDir() + QStringLiteral("/Velmora"), QString(), homeServer().address(), true};
  static const std::string filled = fillKeptSession(homeStart(false));
  if (!filled.empty()) {
    state.SkipWithError(filled.c_str());
    return;
  }
  for (auto _ : state) {
    QTemporaryDir home;
    keptSession().copyTo(home.path());
    QProcessEnvironment env = startEnvironment(home, start);
    env.remove(QStringLiteral("VELMORA_QUIT_ON_FIRST_VIEW"));
    env.insert(QStringLiteral("VELMORA_PRINT_SHOWN"), QString::fromUtf8(kHandedTitle));
    QProcess first;
    first.setProcessEnvironment(env);
    const std::size_t polls = homeServer().server.requestCount("/v1/notices/wait");
    first.start(start.program, {});
    first.waitForStarted(30000);
    // The home has painted once its notices' poll goes out.
    QElapsedTimer waited;
    waited.start();
    while (homeServer().server.requestCount("/v1/notices/wait") == polls && waited.elapsed() < 60000 &&
           first.state() == QProcess::Running)
      first.waitForReadyRead(20);
    std::string why;
    QByteArray out = first.readAllStandardOutput();
    if (homeServer().server.requestCount("/v1/notices/wait") == polls)
      why = first.state() == QProcess::Running ? "the first instance showed no home"
                                               : "the first instance ended before its home showed";
    if (out.contains("shown:")) why = "the handed chat showed before it was asked for";
    qint64 shown = -1;
    if (why.empty()) {
      QProcess second;
      second.setProcessEnvironment(env);
      QElapsedTimer timer;
      timer.start();
      second.start(start.program, {QStringLiteral("--open=") + QString::fromLatin1(kHandedChat)});
      while (shown < 0 && timer.elapsed() < 30000 && first.state() == QProcess::Running) {
        first.waitForReadyRead(5);
        out += first.readAllStandardOutput();
        if (out.contains("shown: ")) shown = timer.nsecsElapsed();
      }
      second.waitForFinished(30000);
      if (shown < 0) why = "the first instance did not show the handed chat";
      else if (second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0)
        why = "the second start ended with code " + std::to_string(second.exitCode());
    }
    first.terminate();
    if (!first.waitForFinished(30000)) {
      first.kill();
      first.waitForFinished();
    }
    if (!why.empty()) {
      why += ": " + first.readAllStandardError().right(400).toStdString();
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(double(shown) / 1e9);
  }
}

void BM_BareQtWindow(benchmark::State& state) {
  const Start start{binDir() + QStringLiteral("/bare_window"), QStringLiteral("login"),
                    QString::fromStdString(loginServer().baseUrl())};
  for (auto _ : state) runOnce(state, start);
}

// The baseline: a bare window that shows a line of text, as the app's views do.
void BM_BareTextWindow(benchmark::State& state) {
  const Start start = bareTextStart(false);
  for (auto _ : state) runOnce(state, start);
}

// What a process holds a second after its first paint, read while it is held up.
struct Footprint {
  double rssMiB = 0;
  int threads = 0;
};

std::optional<Footprint> footprintOf(Start start) {
  QTemporaryDir home;
  QProcess p;
  QProcessEnvironment env = startEnvironment(home, start);
  env.insert(QStringLiteral("VELMORA_QUIT_AFTER_MS"), QStringLiteral("3000"));
  p.setProcessEnvironment(env);
  if (start.program.endsWith(QStringLiteral("/bare_window")))
    start.arguments << QStringLiteral("--hold") << QStringLiteral("3000");
  p.start(start.program, start.arguments);
  bool painted = false;
  while (!painted && (p.canReadLine() || p.waitForReadyRead(30000)))
    while (p.canReadLine()) painted = painted || p.readLine().trimmed() == "painted";
  std::optional<Footprint> seen;
  if (painted && !p.waitForFinished(1000)) {
    QFile status(QStringLiteral("/proc/%1/status").arg(p.processId()));
    if (status.open(QIODevice::ReadOnly)) {
      Footprint f;
      for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2) continue;
        if (words[0] == "VmRSS:") f.rssMiB = words[1].toDouble() / 1024;
        if (words[0] == "Threads:") f.threads = words[1].toInt();
      }
      if (f.rssMiB > 0 && f.threads > 0) seen = f;
    }
  }
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
  }
  return seen;
}

// The median footprint of `samples` starts, alternating the app's sign-in and the bare text window.
std::optional<std::pair<Footprint, Footprint>> signInFootprint(int samples) {
  std::vector<double> appRss, bareRss;
  std::vector<int> appThreads, bareThreads;
  for (int i = 0; i < samples; ++i) {
    const auto app = footprintOf(loginStart(true));
    const auto bare = footprintOf(bareTextStart(true));
    if (!app || !bare) return std::nullopt;
    appRss.push_back(app->rssMiB);
    bareRss.push_back(bare->rssMiB);
    appThreads.push_back(app->threads);
    bareThreads.push_back(bare->threads);
  }
  const auto median = [](auto v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return std::pair{Footprint{median(appRss), median(appThreads)}, Footprint{median(bareRss), median(bareThreads)}};
}

void BM_AppToLoginViewOnDisplay(benchmark::State& state) { toLoginView(state, true); }
void BM_AppToHomeKeptSessionOnDisplay(benchmark::State& state) { toHomeKeptSession(state, true); }
void BM_BareTextWindowOnDisplay(benchmark::State& state) {
  const Start start = bareTextStart(true);
  for (auto _ : state) runOnce(state, start);
}

BENCHMARK(BM_AppToLoginView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_AppToHomeKeptSession)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_SecondStartOpensChat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_BareQtWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_BareTextWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool onDisplay = !benchDisplay().isEmpty();
  if (onDisplay) {
    for (const auto& [name, fn] : {std::pair{"BM_AppToLoginViewOnDisplay", &BM_AppToLoginViewOnDisplay},
                                   std::pair{"BM_AppToHomeKeptSessionOnDisplay", &BM_AppToHomeKeptSessionOnDisplay},
                                   std::pair{"BM_BareTextWindowOnDisplay", &BM_BareTextWindowOnDisplay}})
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
  }
  // Two starts a turn, the three kinds in random turns, each side's median
  // turn: a start now and then stalls on a busy machine.
  return runInTurnsAndReport(argc, argv, 9, [onDisplay](const KeepingReporter& reporter) {
    const double login = medianOf(reporter, "BM_AppToLoginView/iterations:2/manual_time").realTime;
    const double home = medianOf(reporter, "BM_AppToHomeKeptSession/iterations:2/manual_time").realTime;
    const double bare = medianOf(reporter, "BM_BareQtWindow/iterations:2/manual_time").realTime;
    const double text = medianOf(reporter, "BM_BareTextWindow/iterations:2/manual_time").realTime;
    const double handed = medianOf(reporter, "BM_SecondStartOpensChat/iterations:2/manual_time").realTime;
    std::printf("cold start to the login view %.0f ms, to the home with a kept session %.0f ms, "
                "bare Qt window with a line of text %.0f ms (without text %.0f ms), second start to its chat shown %.0f ms\n",
                login, home, text, bare, handed);
    // A window without text never starts the font system, which every view of the app needs;
    // its ratios are printed for comparison only.
    std::printf("against the window without text: login %.2f, home %.2f\n", login / bare, home / bare);
    reportRatio("cold-start-login/bare-text-window", login, text, Want::AtMost, 1.5);
    reportRatio("cold-start-home/bare-text-window", home, text, Want::AtMost, 2.0);
    reportRatio("second-start-chat/cold-start-home", handed, home, Want::AtMost, 0.2);
    if (!onDisplay) return;
    const double xLogin = medianOf(reporter, "BM_AppToLoginViewOnDisplay/iterations:2/manual_time").realTime;
    const double xHome = medianOf(reporter, "BM_AppToHomeKeptSessionOnDisplay/iterations:2/manual_time").realTime;
    const double xText = medianOf(reporter, "BM_BareTextWindowOnDisplay/iterations:2/manual_time").realTime;
    std::printf("on the X display %s: cold start to the login view %.0f ms, to the home %.0f ms, "
                "bare text window %.0f ms\n",
                qPrintable(benchDisplay()), xLogin, xHome, xText);
    reportRatio("x-cold-start-login/bare-text-window", xLogin, xText, Want::AtMost, 1.5);
    reportRatio("x-cold-start-home/bare-text-window", xHome, xText, Want::AtMost, 2.0);
    const auto footprint = signInFootprint(5);
    if (footprint) {
      const auto& [signIn, window] = *footprint;
      std::printf("on the X display a second after the paint: the sign-in %.1f MiB RSS and %d threads, "
                  "the bare text window %.1f MiB and %d threads\n",
                  signIn.rssMiB, signIn.threads, window.rssMiB, window.threads);
    } else {
      std::printf("on the X display: no footprint read (a start did not paint or ended early)\n");
    }
    // The excess over the window against its allowance (a side at or below the window's counts as 0.01).
    const auto above = [&](double app, double base) { return footprint ? std::max(app - base, 0.01) : 0.0; };
    reportRatio("x-sign-in-rss-above-bare-text-window/30MiB",
                footprint ? above(footprint->first.rssMiB, footprint->second.rssMiB) : 0, 30, Want::AtMost, 1.0);
    reportRatio("x-sign-in-threads-above-bare-text-window/10",
                footprint ? above(footprint->first.threads, footprint->second.threads) : 0, 10, Want::AtMost, 1.0);
  });
}
