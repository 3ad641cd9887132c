// Resident memory over a session of repeated visits: each kind of visit
// (plain chats, rich chats, the chat with video cards, the PDF viewer, the
// side browser, the settings) is made 20 times in a row in one app process,
// and what its resident set grew per visit after the first is held against
// 1 MiB; what the process holds after all of them, above a bare window's,
// against 200 MB. The first visit of a kind is a first use: it may keep
// what later visits reuse. What the first visits of the rich chats, the video
// chat and the side browser keep once they are left (the resident set then,
// against before them) is held against 10 MiB each. Each side is a
// fresh process of this program; the local server runs in the parent, as in
// memory_bench.
//
//   visits_bench            both sides and the figures
//   visits_bench --side app|bare     one side (the parent starts these)
//
// VISITS_BENCH_ONLY=rich-chats,settings makes only those kinds of visit;
// VISITS_BENCH_WRAP=heaptrack starts the app side under that program; the
// side then exits at its figures, so what it holds shows as not freed.

#include "bench_report.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/device_proof.h"
#include "browser/browser_panel.h"
#include "browser/web_engine.h"
#include "chat/chat_state.h"
#include "fake_auth.h"
#include "fake_browser_pages.h"
#include "fake_chats.h"
#include "fake_files.h"
#include "fake_files_view.h"
#include "fake_limits.h"
#include "fake_seed.h"
#include "fake_seed_blocks.h"
#include "fake_seed_cards.h"
#include "fake_seed_charts.h"
#include "fake_seed_tables.h"
#include "fake_server.h"
#include "files/pdf_pane.h"
#include "files/video_view.h"
#include "platform/file_shelf.h"
#include "platform/heap.h"
#include "platform/prefs.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "settings/settings_open.h"
#include "shell/production_wiring.h"
#include "state/app_state.h"
#include "voice/disk_cache.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr int kWidth = 1400, kHeight = 900;
constexpr int kVisits = 20;
constexpr double kGrowthMib = 1.0;  // per visit after the first
constexpr double kFirstKeptMib = 10.0;  // kept by a kind's first visits once left
constexpr double kTotalMb = 200.0;  // above a bare window, after every kind
constexpr const char* kPagesHost = "pages.example.org";

// VISITS_BENCH_TIMES sets the visits of each kind (at least 2), for a profile.
int visitsOfEachKind() {
  const int asked = qEnvironmentVariableIntValue("VISITS_BENCH_TIMES");
  return asked >= 2 ? asked : kVisits;
}

long rssKib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the event loop for `ms`, as the app's would between two visits.
void idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

QImage& frame() {
  static QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  return image;
}

int bareSide() {
  QWidget window;
  window.resize(kWidth, kHeight);
  window.show();
  idle(100);
  window.render(&frame());
  std::printf("RSS bare %ld\n", rssKib());
  return 0;
}

// The app's window: the chat screen with the side browser beside it, as the
// home lays them out.
struct Session {
  AppState& s;
  QWidget window;
  ChatState* chat = nullptr;
  std::string pagesUrl;  // the local pages under their public-looking name
  int serial = 0;

  Session(AppState& state, std::string pages) : s(state), pagesUrl(std::move(pages)) {
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const ChatPage made = makeChatPage(Chat{.state = &s}, &window);
    chat = made.screen;
    layout->addWidget(made.page);
    window.resize(kWidth, kHeight);
    window.show();
    idle(50);
    chat->build();
  }

  // Opens the chat and pages its feed from the newest end to the oldest,
  // each screen painted; `onScreen` runs at each.
  bool openChat(const std::string& id, const std::function<void()>& onScreen = {}) {
    Json row;
    for (const Json& r : s.threads())
      if (jsonString(r, "id") == QString::fromStdString(id)) row = r;
    if (row.is_null()) row = Json{{"id", id}, {"title", id}};
    vtest::runTask(s.openThread(row), std::chrono::minutes(1));
    idle(50);
    chat->build();
    feed::FeedView* view = chat->feedRows();
    if (!view) return false;
    view->layoutNow();
    for (qreal at = view->maxOffset();; at -= kHeight * 0.9) {
      view->jumpTo(std::max<qreal>(at, 0));
      view->layoutNow();
      QCoreApplication::processEvents();
      view->viewport()->render(&frame());
      if (onScreen) {
        idle(150);  // the rows' live widgets come back once the feed rests
        onScreen();
      }
      if (view->offset() <= 0) break;
    }
    idle(150);
    return true;
  }
};

// Videos asked to play over the run, and those whose start ended ready or failed.
int videosAsked = 0, videosReady = 0, videosFailed = 0;

// Each video card on screen is asked to play; waits for each start to settle.
void watchVideos(QWidget& window) {
  for (files::VideoView* video : window.findChildren<files::VideoView*>()) {
    if (!video->isVisible() || video->player()) continue;
    bool settled = false;
    const auto watch = QObject::connect(video, &files::VideoView::settled, [&settled] { settled = true; });
    ++videosAsked;
    video->watch();
    spinUntil([&] { return settled; }, std::chrono::seconds(10));
    QObject::disconnect(watch);
    videosReady += video->ready() ? 1 : 0;
    videosFailed += video->failed() ? 1 : 0;
    idle(300);  // a moment of playing
  }
}

bool pdfVisit(Session& x, const QByteArray& pdf) {
  auto* pane = new files::PdfPane(pdf, QStringLiteral("report.pdf"), std::nullopt, std::nullopt, &x.window);
  pane->setGeometry(x.window.rect());
  pane->show();
  idle(50);
  const bool ok = !pane->failed() && pane->pageCount() > 0;
  for (int page = 1; page <= pane->pageCount(); ++page) {
    pane->goToPage(page);
    idle(20);
    pane->render(&frame());
  }
  delete pane;
  idle(100);
  return ok;
}

QWebEnginePage* panelPage(Session& x) {
  const browser::BrowserTab* tab = browser::browserPanelOf(x.chat)->session()->tab();
  auto* view = tab && tab->engine ? qobject_cast<QWebEngineView*>(tab->engine->view()) : nullptr;
  return view ? view->page() : nullptr;
}

bool browserVisit(Session& x) {
  const QString url = QStringLiteral("http://%1/big?n=%2").arg(QLatin1String(kPagesHost)).arg(++x.serial);
  if (!browser::browserPanelOf(x.chat)->show(url, jsonNonEmpty(x.s.currentThread, "id"))) return false;
  QWebEnginePage* page = nullptr;
  if (!spinUntil([&] { return (page = panelPage(x)) != nullptr; })) return false;
  bool finished = false, ok = false;
  const auto watch = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool good) {
    finished = true;
    ok = good;
  });
  const bool ended = spinUntil([&] { return finished; });
  QObject::disconnect(watch);
  idle(100);
  x.window.render(&frame());
  browser::browserPanelOf(x.chat)->close();
  idle(150);
  return ended && ok;
}

bool settingsVisit(Session& x) {
  const auto wiring = x.s.wiring();
  settings::SettingsContext context{.state = &x.s, .parent = &x.window,
                          .sections = &wiring->face<settings::SettingsRegistry>()};
  bool closed = false;
  auto open = [&]() -> QCoro::Task<> {
    auto opening = settings::openSettings(&x.window, context);
    co_await std::move(opening);
    closed = true;
  };
  auto task = open();
  AppModalHost* host = nullptr;
  spinUntil([&] { return (host = x.window.findChild<AppModalHost*>()) != nullptr; });
  idle(300);  // the start section loads what it shows
  x.window.render(&frame());
  if (host) host->dismiss();
  const bool ok = host && spinUntil([&] { return closed; });
  idle(150);
  return ok;
}

struct Kind {
  const char* name;
  int firstUses;                   // the visits before every target of the kind was seen once
  std::function<bool(int)> visit;  // the visit's number from 0
  std::function<bool()> leave = {};  // leaves what the visit shows, for what it keeps (none: it leaves by itself)
  bool kept = false;               // what its first visits keep is measured
};

int runApp(const QString& server) {
  platform::boundHeapArenas();  // as the app's entry does
  platform::SecureStore::setInstance(std::make_shared<platform::MemorySecureStore>());
  platform::Prefs::setInstance(std::make_shared<platform::MemoryPrefs>());
  QTemporaryDir dir;
  const QString support = dir.path();
  AppTheme::install(kavriTheme(Brightness::light));
  const std::shared_ptr<core::Wiring> wiring = shell::productionWiring();

  // The side browser's pages: a public-looking name that the engine maps
  // to this process's local server (read when the engine starts).
  vtest::FakeBrowserPages pages;
  const QUrl local(QString::fromStdString(pages.url("/")));
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += " --host-resolver-rules=\"MAP " + QByteArray(kPagesHost) + " 127.0.0.1:" +
           QByteArray::number(local.port()) + "\"";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);

  voice::setMediaCacheRoot(support + QStringLiteral("/cache"));
  // As the sign-in gate does: video downloads go to this server, through the entry route.
  voice::platformVideoCache().server = [server] { return QUrl(server); };
  voice::platformVideoCache().transport = [] { return createDefaultHttpClient(); };
  auto api = std::make_shared<Api>(server);
  vtest::runTask(api->deviceProof->ensureLoaded());
  std::printf("KEY %s\n", api->deviceProof->publicKey().toStdString().c_str());
  std::fflush(stdout);
  std::string access;
  if (!std::getline(std::cin, access) || access.empty()) return 2;
  api->signedIn(QString::fromStdString(access));

  int code = 0;
  {
    AppState s(api, false, wiring);
    s.shelfFor = [support](const QString& srv, const QString& user) {
      return FileShelf::of(srv, user, support);
    };
    s.me = Json{{"id", "u-anna"}, {"chat_bundle", 1}};
    s.shelf = FileShelf::of(server, QStringLiteral("u-anna"), support);
    vtest::runTask(s.refreshLists(), std::chrono::minutes(1));
    Session x(s, pages.url("/"));
    idle(200);
    std::printf("RSS start %ld\n", rssKib());

    std::vector<std::string> plain;
    for (const Json& r : s.threads()) {
      const std::string id = jsonString(r, "id").value_or(QString()).toStdString();
      if (id.rfind("c-", 0) == 0 && id != vtest::DemoFilesChat::id && plain.size() < 5) plain.push_back(id);
    }
    const std::vector<std::string> rich = {vtest::DemoChartsChat::id, vtest::DemoCardsChat::id,
                                           vtest::DemoBlocksChat::id, vtest::DemoTablesChat::id};
    const QByteArray pdf = QByteArray::fromStdString(vtest::demoPdf(12, {2, 5, 7, 11}));
    const bool browsing = browser::webEngineBuilt() && browser::browserPanelOf(x.chat)->engines();
    const std::string home = plain.empty() ? std::string("c-none") : plain.front();

    const std::vector<Kind> kinds = {
        {"chats", int(std::max<std::size_t>(plain.size(), 1)),
         [&](int i) { return !plain.empty() && x.openChat(plain[std::size_t(i) % plain.size()]); }},
        {"rich-chats", int(rich.size()), [&](int i) { return x.openChat(rich[std::size_t(i) % rich.size()]); },
         [&] { return x.openChat(home); }, true},
        {"video-chat", 1,
         [&](int) {
           const int asked = videosAsked;
           const bool ok = x.openChat(vtest::DemoFilesChat::id, [&] { watchVideos(*x.chat->feedRows()->viewport()); });
           // Leaving it for a plain chat; a visit where no video played measures nothing.
           return x.openChat(home) && ok && videosAsked > asked;
         },
         {}, true},
        {"pdf-viewer", 1, [&](int) { return pdfVisit(x, pdf); }},
        {"side-browser", 1, [&](int) { return browsing && browserVisit(x); }, {}, true},
        {"settings", 1, [&](int) { return settingsVisit(x); }},
    };
    const QString only = qEnvironmentVariable("VISITS_BENCH_ONLY");
    const int visits = visitsOfEachKind();
    for (const Kind& kind : kinds) {
      if (!only.isEmpty() && !only.split(u',').contains(QLatin1String(kind.name))) continue;
      // The first visit of each target is a first use: growth counts from the visits after.
      bool ok = true;
      const long before = rssKib();
      for (int i = 0; i < kind.firstUses && ok; ++i) ok = kind.visit(i);
      idle(200);
      const long first = rssKib();
      if (kind.kept && ok) {
        ok = !kind.leave || kind.leave();
        idle(1000);  // what is given back on leaving has gone
        if (ok) {
          const struct mallinfo2 left = mallinfo2();
          std::printf("KEPT %s %ld %.1f %.1f\n", kind.name, rssKib() - before,
                      double(left.uordblks + left.hblkhd) / (1 << 20), double(left.fordblks) / (1 << 20));
          if (qEnvironmentVariableIsSet("VISITS_BENCH_SMAPS")) {
            std::ifstream maps("/proc/self/smaps");
            std::string line, name;
            std::map<std::string, long> rss;
            while (std::getline(maps, line)) {
              if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
                const auto slash = line.find('/'), bracket = line.find('[');
                name = slash != std::string::npos ? line.substr(slash) : bracket != std::string::npos ? line.substr(bracket) : "anon";
              } else if (line.rfind("Rss:", 0) == 0) {
                rss[name] += std::atol(line.c_str() + 4);
              }
            }
            for (const auto& [n, kib] : rss)
              if (kib > 2048) std::fprintf(stderr, "SMAPS %s %s %ld\n", kind.name, n.c_str(), kib);
          }
        }
      }
      const struct mallinfo2 atFirst = mallinfo2();
      for (int i = kind.firstUses; i < visits && ok; ++i) ok = kind.visit(i);
      idle(200);
      const long last = rssKib();
      const struct mallinfo2 m = mallinfo2();
      std::printf("RSS %s %ld %ld %d %.1f %.1f %.1f %d\n", kind.name, first, last, ok ? 1 : 0,
                  double(atFirst.uordblks + atFirst.hblkhd) / (1 << 20), double(m.uordblks + m.hblkhd) / (1 << 20),
                  double(m.fordblks) / (1 << 20), visits - kind.firstUses);
      std::fflush(stdout);
    }
    std::printf("RSS total %ld\n", rssKib());
    std::printf("videos asked to play %d, started %d, failed %d\n", videosAsked, videosReady, videosFailed);
    std::fflush(stdout);
    // Under a heap profiler the side ends here: what it holds shows as not freed.
    if (qEnvironmentVariableIsSet("VISITS_BENCH_WRAP")) std::_Exit(0);
    std::fflush(stdout);
    s.dispose();
  }
  vtest::runTask(FileShelf::wipeAll(support), std::chrono::minutes(1));
  FileShelf::finishWrites();
  std::fflush(nullptr);
  std::_Exit(code);  // Chromium's own exit is not under measure
}

struct Seen {
  long first = 0, last = 0;
  long keptKib = -1;  // kept by the first visits once left, when measured
  bool ok = false;
  double firstLiveMb = 0, liveMb = 0, freedMb = 0;  // the heap's live bytes after the first uses and the last
  int repeats = 0;                                   // the visits after the first uses
};

// Starts this program as one side and reads what it prints.
std::map<std::string, Seen> runSide(const char* name, vtest::FakeAuth* auth, const std::string& server) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args{QStringLiteral("--side"), QString::fromLatin1(name), QString::fromStdString(server)};
  QString program = QCoreApplication::applicationFilePath();
  if (const QString wrap = qEnvironmentVariable("VISITS_BENCH_WRAP"); !wrap.isEmpty() && auth) {
    args.prepend(program);
    program = wrap;
  }
  p.start(program, args);
  std::map<std::string, Seen> out;
  while (p.state() != QProcess::NotRunning || p.canReadLine()) {
    if (!p.canReadLine() && !p.waitForReadyRead(900'000)) break;
    while (p.canReadLine()) {
      const std::string line = p.readLine().trimmed().toStdString();
      if (line.rfind("KEY ", 0) == 0 && auth) {
        const auto tokens = auth->mintSession(vtest::DemoAccount::login, line.substr(4));
        p.write((tokens.access + "\n").c_str());
      } else if (line.rfind("videos ", 0) == 0) {
        std::printf("%s\n", line.c_str());
      } else if (line.rfind("KEPT ", 0) == 0) {
        char kind[64] = {};
        long kept = 0;
        double live = 0, freed = 0;
        if (std::sscanf(line.c_str() + 5, "%63s %ld %lf %lf", kind, &kept, &live, &freed) >= 2) {
          Seen& seen = out[std::string("kept:") + kind];
          seen.keptKib = kept;
          seen.liveMb = live;
          seen.freedMb = freed;
        }
      } else if (line.rfind("RSS ", 0) == 0) {
        char kind[64] = {};
        Seen seen;
        int ok = 1;
        const int n = std::sscanf(line.c_str() + 4, "%63s %ld %ld %d %lf %lf %lf %d", kind, &seen.first, &seen.last,
                                  &ok, &seen.firstLiveMb, &seen.liveMb, &seen.freedMb, &seen.repeats);
        if (n >= 2) {
          if (n < 3) seen.last = seen.first;
          seen.ok = ok == 1;
          out[kind] = seen;
        }
      }
    }
  }
  p.waitForFinished(900'000);
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) out.erase("total");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--side") {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool appSide = std::string(argv[2]) == "app";
    if (appSide) {
      // Chromium as root without a GPU: no sandbox, software drawing.
      qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --no-sandbox");
      qputenv("QT_QUICK_BACKEND", "software");
    }
    QApplication app(argc, argv);
    if (std::string(argv[2]) == "bare") return bareSide();
    if (argc >= 4 && appSide) return runApp(QString::fromLocal8Bit(argv[3]));
    return 2;
  }
  QCoreApplication app(argc, argv);
  vtest::FakeServer server;
  vtest::FakeAuth auth(server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel});
  vtest::FakeChats chats(server, auth);
  vtest::seedDemo(auth, chats, vtest::DemoOptions{.longChat = false});
  const auto now = std::chrono::system_clock::now();
  vtest::seedDemoCharts(chats, now);
  vtest::seedDemoCards(chats, now);
  vtest::seedDemoBlocks(chats, now);
  vtest::seedDemoTables(chats, now);
  vtest::FakeLimits limits(auth);
  vtest::seedDemoAttachments(limits);
  vtest::FakeFileArea files(auth);
  vtest::FakeArtifacts artifacts(auth);
  vtest::seedDemoFiles(chats, files, artifacts, limits);

  const auto bare = runSide("bare", nullptr, server.baseUrl());
  const auto app_ = runSide("app", &auth, server.baseUrl());
  server.stop();

  const double bareMb = bare.count("bare") ? bare.at("bare").first / 1024.0 : 0;
  std::printf("resident: bare window %.1f MB; the app before its visits %.1f MB\n", bareMb,
              app_.count("start") ? app_.at("start").first / 1024.0 : 0.0);
  for (const char* kind : {"chats", "rich-chats", "video-chat", "pdf-viewer", "side-browser", "settings"}) {
    const auto it = app_.find(kind);
    if (it == app_.end()) {
      reportRatio((std::string("visits-") + kind + "-growth/1MiB").c_str(), 0, kGrowthMib, Want::AtMost, 1.0);
      continue;
    }
    const Seen& seen = it->second;
    const double perVisit = seen.repeats > 0 ? double(seen.last - seen.first) / 1024.0 / seen.repeats : 0;
    std::printf("%s: %.1f MB after the first uses, %.1f MB after %d visits more; %+.2f MiB a visit%s; heap live "
                "%.1f then %.1f MB, freed in the arenas %.1f MB\n",
                kind, seen.first / 1024.0, seen.last / 1024.0, seen.repeats, perVisit,
                seen.ok ? "" : " (a visit failed)", seen.firstLiveMb, seen.liveMb, seen.freedMb);
    // A visit that failed leaves the figure unmeasured; a shrink counts as none.
    reportRatio((std::string("visits-") + kind + "-growth/1MiB").c_str(), seen.ok ? std::max(perVisit, 1e-3) : 0,
                kGrowthMib, Want::AtMost, 1.0);
  }
  for (const char* kind : {"rich-chats", "video-chat", "side-browser"}) {
    const auto it = app_.find(std::string("kept:") + kind);
    const double kept = it == app_.end() ? 0 : double(it->second.keptKib) / 1024.0;
    if (it != app_.end())
      std::printf("%s: its first visits keep %+.1f MiB once left; heap live then %.1f MB, freed in the arenas %.1f MB\n",
                  kind, kept, it->second.liveMb, it->second.freedMb);
    // A kind that keeps nothing or less counts as 0.01 MiB.
    reportRatio((std::string("visits-") + kind + "-first-kept/10MiB").c_str(),
                it == app_.end() ? 0 : std::max(kept, 0.01), kFirstKeptMib, Want::AtMost, 1.0);
  }
  const double total = app_.count("total") ? app_.at("total").first / 1024.0 : 0;
  std::printf("resident after all visits %.1f MB, %.1f MB above the bare window\n", total, total - bareMb);
  reportRatio("visits-total-above-bare/200MB", total > 0 && bareMb > 0 ? total - bareMb : 0, kTotalMb,
              Want::AtMost, 1.0);
  return 0;
}
