#pragma once

// One app process of the memory benchmarks, with the local server in the
// parent: the chat screen as the home lays it out, its visits (chats paged
// through, videos played, the PDF viewer, the side browser, the settings),
// the resident set, a bare window's side, and the parent's start of a side
// with its sign-in.

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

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
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "settings/settings_open.h"
#include "shell/production_wiring.h"
#include "state/app_state.h"
#include "voice/disk_cache.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/sheet.h"
#include "ui/theme/app_theme.h"

namespace appside {

constexpr int kWidth = 1400, kHeight = 900;
constexpr const char* kPagesHost = "pages.example.org";

inline long rssKib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the event loop for `ms`, as the app's would between two visits.
inline void idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline QImage& frame() {
  static QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  return image;
}

inline int bareSide() {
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
inline int videosAsked = 0, videosReady = 0, videosFailed = 0;

// Each video card on screen is asked to play; waits for each start to settle.
inline void watchVideos(QWidget& window) {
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

inline bool pdfVisit(Session& x, const QByteArray& pdf) {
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

inline bool browserVisit(Session& x) {
  const QString url = QStringLiteral("http://%1/big?n=%2").arg(QLatin1String(kPagesHost)).arg(++x.serial);
  if (!browser::browserPanelOf(x.chat)->show(url, jsonNonEmpty(x.s.currentThread, "id"))) return false;
  auto tab = [&] { return browser::browserPanelOf(x.chat)->session()->tab(); };
  const bool ended = spinUntil([&] { return tab() && tab()->engine && !tab()->engine->value().loading; });
  const bool ok = ended && !tab()->engine->value().error;
  idle(100);
  x.window.render(&frame());
  browser::browserPanelOf(x.chat)->close();
  idle(150);
  return ended && ok;
}

inline bool settingsVisit(Session& x) {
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


// The resident set by mapping (a file's path, [heap], anon) over 2 MiB, to stderr.
inline void printResidentByMapping(const char* tag) {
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
    if (kib > 2048) std::fprintf(stderr, "SMAPS %s %s %ld\n", tag, n.c_str(), kib);
}

// What an app side sets up before its session, as the app's entry and the
// sign-in gate do: memory stores, the theme, the production wiring, the side
// browser's pages under a public-looking name mapped to a local server of its
// own (read when the engine starts), the media caches, and the session's key
// signed in by the parent.
struct AppSide {
  QTemporaryDir dir;
  QString support = dir.path();
  std::shared_ptr<core::Wiring> wiring;
  vtest::FakeBrowserPages pages;
  std::shared_ptr<Api> api;

  // False when the parent gave no session.
  bool start(const QString& server) {
    platform::boundHeapArenas();
    AppTheme::install(kavriTheme(Brightness::light));
    wiring = shell::productionWiring();
    const QUrl local(QString::fromStdString(pages.url("/")));
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP " + QByteArray(kPagesHost) + " 127.0.0.1:" +
             QByteArray::number(local.port()) + "\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    voice::setMediaCacheRoot(support + QStringLiteral("/cache"));
    voice::platformVideoCache().server = [server] { return QUrl(server); };
    voice::platformVideoCache().transport = [] { return createDefaultHttpClient(); };
    api = std::make_shared<Api>(server, platform::Secrets::inMemory());
    vtest::runTask(api->deviceProof->ensureLoaded());
    std::printf("KEY %s\n", api->deviceProof->publicKey().toStdString().c_str());
    std::fflush(stdout);
    std::string access;
    if (!std::getline(std::cin, access) || access.empty()) return false;
    api->signedIn(QString::fromStdString(access));
    return true;
  }

  // The session's state over the demo account, its lists loaded.
  void begin(AppState& s, const QString& server) const {
    const QString root = support;
    s.shelfFor = [root](const QString& srv, const QString& user) { return FileShelf::of(srv, user, root); };
    s.me = Json{{"id", "u-anna"}, {"chat_bundle", 1}};
    s.shelf = FileShelf::of(server, QStringLiteral("u-anna"), support);
    vtest::runTask(s.refreshLists(), std::chrono::minutes(1));
  }

  // After the session went: its files wiped, the process ended without
  // Chromium's own exit.
  [[noreturn]] void end(int code) {
    vtest::runTask(FileShelf::wipeAll(support), std::chrono::minutes(1));
    FileShelf::finishWrites();
    std::fflush(nullptr);
    std::_Exit(code);
  }
};

// The entry of a side: `--side bare|app SERVER`, offscreen, the app's
// Chromium without a sandbox or a GPU. -1 when argv is no side's.
inline int sideMain(int argc, char** argv, const std::function<int(const QString& server)>& runApp) {
  if (argc < 3 || std::string(argv[1]) != "--side") return -1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool appSide = std::string(argv[2]) == "app";
  if (appSide) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --no-sandbox");
    qputenv("QT_QUICK_BACKEND", "software");
  }
  QApplication app(argc, argv);
  if (std::string(argv[2]) == "bare") return bareSide();
  if (argc >= 4 && appSide) return runApp(QString::fromLocal8Bit(argv[3]));
  return 2;
}

// The local server as the demo account, with the rich chats and their files.
struct RichDemoServer {
  vtest::FakeServer server;
  vtest::FakeAuth auth{server, vtest::ProofLabels{DeviceProof::kRequestLabel, DeviceProof::kMediaLabel}};
  vtest::FakeChats chats{server, auth};
  std::unique_ptr<vtest::FakeLimits> limits;
  std::unique_ptr<vtest::FakeFileArea> files;
  std::unique_ptr<vtest::FakeArtifacts> artifacts;

  RichDemoServer() {
    vtest::seedDemo(auth, chats, vtest::DemoOptions{.longChat = false});
    const auto now = std::chrono::system_clock::now();
    vtest::seedDemoCharts(chats, now);
    vtest::seedDemoCards(chats, now);
    vtest::seedDemoBlocks(chats, now);
    vtest::seedDemoTables(chats, now);
    limits = std::make_unique<vtest::FakeLimits>(auth);
    vtest::seedDemoAttachments(*limits);
    files = std::make_unique<vtest::FakeFileArea>(auth);
    artifacts = std::make_unique<vtest::FakeArtifacts>(auth);
    vtest::seedDemoFiles(chats, *files, *artifacts, *limits);
  }
};

// Starts this program as one side (under `wrap` when set, for a profile),
// signs the app side in as the demo account, and hands every other line it
// prints to `line`. False when it ended badly.
inline bool runSide(const char* name, vtest::FakeAuth* auth, const std::string& server,
                    const std::function<void(const std::string&)>& line, const QString& wrap = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args{QStringLiteral("--side"), QString::fromLatin1(name), QString::fromStdString(server)};
  QString program = QCoreApplication::applicationFilePath();
  if (!wrap.isEmpty() && auth) {
    args.prepend(program);
    program = wrap;
  }
  p.start(program, args);
  while (p.state() != QProcess::NotRunning || p.canReadLine()) {
    if (!p.canReadLine() && !p.waitForReadyRead(900'000)) break;
    while (p.canReadLine()) {
      const std::string text = p.readLine().trimmed().toStdString();
      if (text.rfind("KEY ", 0) == 0 && auth) {
        const auto tokens = auth->mintSession(vtest::DemoAccount::login, text.substr(4));
        p.write((tokens.access + "\n").c_str());
      } else {
        line(text);
      }
    }
  }
  p.waitForFinished(900'000);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace appside
