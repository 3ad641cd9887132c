#include "platform/app_entry.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <functional>
#include <utility>

#include "api/api.h"
#include "api/device_proof.h"
#include "core/failures.h"
#include "dialogs/text_scale_control.h"
#include "net/entry_route.h"
#include "platform/async.h"
#include "platform/file_dialogs.h"
#include "platform/file_shelf.h"
#include "platform/first_frame.h"
#include "platform/hand_out.h"
#include "platform/heap.h"
#include "platform/prefs.h"
#include "platform/process_windows.h"
#include "platform/quit_signals.h"
#include "platform/secrets.h"
#include "platform/worker.h"
#include "shell/chat_window_app.h"
#include "shell/crash_reports.h"
#include "shell/gate/root_window.h"
#include "shell/production_wiring.h"
#include "shell/updater.h"
#include "ui/tokens/app_fonts.h"
#include "state/view_settings.h"

VELMORA_LOG_AREA("velmora.main.cpp")

namespace {

// The runner's hold on the main window, when a runner hosts the app.
VelmoraWindowHost& windowHost() {
  static VelmoraWindowHost host{};
  return host;
}

// The process's window facility: the main window's, or a child chat
// window's link to it.
std::unique_ptr<platform::ProcessWindows>& windowFacility() {
  static std::unique_ptr<platform::ProcessWindows> facility;
  return facility;
}

void setUpWindows(const std::optional<WindowAsk>& ask) {
  try {
    windowFacility() = ask ? platform::ProcessWindows::forChild(ask->window) : platform::ProcessWindows::forMain();
  } catch (...) {
    // Without it no chat opens in a window of its own.
    windowFacility().reset();
  }
}

// The process's preferences: the main window's file store, or in a child
// window the main window's file as it stands until the child lends a copy
// of it. `main` hands it down (the wiring, the entry route, the start-up);
// nothing else reaches it.
using ProcessPrefs = std::shared_ptr<std::shared_ptr<platform::Prefs>>;

// The entry route of the process keeps its mode in the process's
// preferences. VELMORA_TRUST_CA names a PEM file of the only authorities to
// trust: for a development server with its own certificate (the fake server
// writes one). The HTTP engine and the WebSockets both take them from the
// entry route.
void startEntryRoute(ProcessPrefs prefs) {
  net::EntryRoute::Settings settings;
  settings.prefs = [prefs] { return prefs->get(); };
  if (const QString path = qEnvironmentVariable("VELMORA_TRUST_CA"); !path.isEmpty()) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) settings.trustedCertificates = file.readAll();
  }
  net::EntryRoute::startForProcess(std::move(settings));
}

// A preference file read after the first view showed: the looks it keeps.
QCoro::Task<> lookAgainWhenRead(std::shared_ptr<platform::Prefs> prefs) {
  auto* file = dynamic_cast<platform::FilePrefs*>(prefs.get());
  if (!file || file->loaded()) co_return;
  co_await file->whenLoaded();
  co_await loadThemeMode(*file);
  co_await loadTextScale(*file);
}

// The main window's preference file, read on the disk worker from the app's entry on (the
// first view waits for it a while, the event loop running meanwhile), and its secrets beside
// it. A child window borrows the main window's preferences as it opens, so it only reads the
// main window's file as it stands. (The options are named before the call: g++ 12 destroys a
// braced temporary of a co_await expression twice.)
std::optional<QCoro::Task<bool>> openPrefs(bool child, std::shared_ptr<platform::Prefs>& store,
                                           platform::Secrets& secrets) {
  if (child) {
    store = std::make_shared<platform::FilePrefs>();
    return std::nullopt;
  }
  platform::Prefs::Opening opening;
  platform::Prefs::Opened opened = platform::Prefs::open(std::move(opening));
  store = std::move(opened.store);
  secrets.preload();  // the session's token, read meanwhile
  return std::optional<QCoro::Task<bool>>(std::move(opened.read));
}

QCoro::Task<> startUp(std::optional<WindowAsk> ask, std::shared_ptr<QPointer<QMainWindow>> shown,
                      std::optional<QCoro::Task<bool>> prefsOpening, ProcessPrefs prefs,
                      std::shared_ptr<const core::Wiring> wiring, std::shared_ptr<platform::Secrets> secrets) {
  const bool child = ask.has_value();
  bool prefsRead = child;
  if (prefsOpening) prefsRead = co_await std::move(*prefsOpening);
  try {
    co_await apiLoadEntryMode();
  } catch (...) {
    logDropped(lcArea(), "loading the entry mode");
  }
  installErrorReports();
  followKeptTextScale();
  if (!child) {
    dropOstrelLeftovers(platform::systemDesktop(), **prefs);
    co_await loadThemeMode(**prefs);
    co_await loadTextScale(**prefs);
    if (!prefsRead) platform::quietly(lookAgainWhenRead(*prefs));
  }
  // The main window's first view paints before the session's network work
  // and disk upkeep start (its gate lets them go).
  if (!child) platform::FirstFrame::arm(std::chrono::seconds(3));
  // The main window's link for chat windows of their own listens once its
  // first view has painted: no chat window opens before that.
  if (!child)
    platform::FirstFrame::after(qApp, [shown] {
      setUpWindows(std::nullopt);
      if (windowFacility() && *shown) windowFacility()->setWindow(*shown);
    });
  // The first view registers the font files of the weights it draws; the rest of those
  // families follow its paint.
  platform::FirstFrame::after(qApp, [] { AppFonts::completeFamilies(); });
  QMainWindow* window = nullptr;
  if (ask)
    window = new ChatWindowApp(
        *ask, [secrets](const QString& server) { return std::make_shared<Api>(server, secrets); },
        [prefs](LentPrefs::Forward forward) { return LentPrefs::lend(*prefs, std::move(forward)); }, wiring);
  else
    window = new RootWindow(wiring);
  if (windowFacility()) windowFacility()->setWindow(window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  *shown = window;
  auto* root = qobject_cast<RootWindow*>(window);
  const VelmoraWindowHost host = windowHost();
  if (root && host.place && host.reveal) {
    host.place(root);
    root->showWhenReady([host, root] { host.reveal(root); });
  } else if (root) {
    root->resize(1280, 820);
    root->showWhenReady();
  } else {
    window->show();
  }
}

}  // namespace

void velmora_set_window_host(VelmoraWindowHost host) { windowHost() = host; }

int velmora_app_main(int argc, char** argv) {
  if (!QApplication::instance()) return 1;
  // The first views' fonts register while the rest of the app sets up: the sign-in view's
  // first (sans 400 and 600, serif 700), then the home's (sans 500, serif 400, tabular 600).
  AppFonts::prefetch({{QStringLiteral("Velmora Sans"), 400},
                      {QStringLiteral("Velmora Sans"), 600},
                      {QStringLiteral("Velmora Serif"), 700}},
                     {{QStringLiteral("Velmora Sans"), 500},
                      {QStringLiteral("Velmora Serif"), 400},
                      {QStringLiteral("Velmora Sans Tnum"), 600}});
  const auto prefs = std::make_shared<std::shared_ptr<platform::Prefs>>();
  startEntryRoute(prefs);  // before any client is made on the route
  platform::boundHeapArenas();
  platform::boundSharedPool();
  QApplication::setApplicationVersion(QStringLiteral(VELMORA_APP_VERSION));
  platform::installQtTranslations();  // Qt's own dialogs in Russian
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  auto shown = std::make_shared<QPointer<QMainWindow>>();
  const auto ask = WindowAsk::of(args);
  // A child window reads the main window's secrets and writes none.
  const std::shared_ptr<platform::Secrets> secrets =
      platform::Secrets::onDesktop(ask ? platform::Secrets::Access::readOnly : platform::Secrets::Access::readWrite);
  secrets->setSeedMigration([store = secrets->store()](QString oldAddress, QString newAddress) {
    return DeviceProof::migrateServerSeed(store, std::move(oldAddress), std::move(newAddress));
  });
  auto prefsOpening = openPrefs(ask.has_value(), *prefs, *secrets);
  shell::ProcessServices services;
  services.windows = [] { return static_cast<platform::WindowFacility*>(windowFacility().get()); };
  services.prefs = [prefs]() -> platform::Prefs& { return **prefs; };
  services.secrets = secrets;
  const std::shared_ptr<const core::Wiring> wiring = shell::productionWiring(std::move(services));
  if (ask) setUpWindows(ask);
  // SIGTERM and SIGINT take the same way out as closing the window.
  std::unique_ptr<platform::QuitSignals> quitSignals;
  try {
    quitSignals = std::make_unique<platform::QuitSignals>();
  } catch (const platform::PlatformError& e) {
    qWarning("signals keep their default handling: %s", e.what());
  }
  startUp(ask, shown, std::move(prefsOpening), prefs, wiring, secrets);
  const int code = QApplication::exec();
  windowFacility().reset();  // closes the window link and removes its socket
  FileShelf::finishWrites();  // queued cache writes reach the disk
  platform::Worker::disk().drain();  // so do queued preference and secret-file writes
  quitSignals.reset();
  return code;
}
