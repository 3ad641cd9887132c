#include "platform/app_entry.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "admin/admin_section.h"
#include "assistant/assistant_section.h"
#include "assistant/register.h"
#include "api/api.h"
#include "api/device_proof.h"
#include "browser/browser_panel.h"
#include "browser/in_app_links.h"
#include "browser/link_prefs.h"
#include "codehost/code_host_kit.h"
#include "codehost/code_host_section.h"
#include "charts/register.h"
#include "chat/assistant_hooks.h"
#include "chat/chat_hooks.h"
#include "core/failures.h"
#include "dialogs/text_scale_control.h"
#include "feed/action_cards.h"
#include "stat_cards/register.h"
#include "files/doc_panel.h"
#include "files/file_block.h"
#include "files/file_source.h"
#include "forms/register.h"
#include "grid/grid_view.h"
#include "home/home.h"
#include "reply_cards/register.h"
#include "machines/device_bridge.h"
#include "machines/mac_section.h"
#include "machines/machines_section.h"
#include "machines/permission_dialog.h"
#include "reply_extras/register.h"
#include "net/entry_route.h"
#include "model_picker/consilium_card.h"
#include "places/places.h"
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
#include "settings/settings_appearance.h"
#include "settings/settings_catalogue.h"
#include "settings/settings_integrations.h"
#include "settings/settings_updates.h"
#include "reply/web_image.h"
#include "settings/licenses.h"
#include "settings/notifications_page.h"
#include "settings/settings_open.h"
#include "sharing/federation_page.h"
#include "sharing/register_sharing.h"
#include "shell/background_switches.h"
#include "shell/chat_window_app.h"
#include "shell/crash_reports.h"
#include "shell/gate/root_window.h"
#include "shell/updater.h"
#include "settings_kit/settings_scope.h"
#include "ui/tokens/app_fonts.h"
#include "state/view_settings.h"
#include "tasks/register.h"
#include "terminal/terminal_pane.h"
#include "html_widgets/register.h"

VELMORA_LOG_AREA("velmora.main.cpp")

namespace {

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
  platform::WindowFacility::setInstance(windowFacility().get());
}

// VELMORA_TRUST_CA names a PEM file of the only authorities to trust: for a
// development server with its own certificate (the fake server writes one).
// The HTTP engine and the WebSockets both take them from the entry route.
void trustDevelopmentAuthority() {
  const QString path = qEnvironmentVariable("VELMORA_TRUST_CA");
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  auto settings = net::EntryRoute::settings();
  settings.trustedCertificates = file.readAll();
  net::EntryRoute::setSettings(settings);
}

// A preference file read after the first view showed: the looks it keeps.
QCoro::Task<> lookAgainWhenRead() {
  auto* file = dynamic_cast<platform::FilePrefs*>(&platform::Prefs::instance());
  if (!file || file->loaded()) co_return;
  co_await file->whenLoaded();
  co_await loadThemeMode();
  co_await loadTextScale();
}

// The main window's preference file, read on the disk worker from the app's entry on (the
// first view waits for it a while, the event loop running meanwhile), and its secrets beside
// it. A child window borrows the main window's preferences as it opens, so it reads none of
// its own first. (The options are named before the call: g++ 12 destroys a braced temporary
// of a co_await expression twice.)
std::optional<QCoro::Task<bool>> openPrefs(bool child) {
  if (child) return std::nullopt;
  platform::Prefs::Opening opening;
  std::optional<QCoro::Task<bool>> opened(platform::Prefs::open(std::move(opening)));
  platform::Secrets::instance().preload();  // the session's token, read meanwhile
  return opened;
}

QCoro::Task<> startUp(std::optional<WindowAsk> ask, std::shared_ptr<QPointer<QMainWindow>> shown,
                      std::optional<QCoro::Task<bool>> prefsOpening) {
  const bool child = ask.has_value();
  if (child) platform::Secrets::readOnly = true;
  trustDevelopmentAuthority();
  bool prefsRead = child;
  if (prefsOpening) prefsRead = co_await std::move(*prefsOpening);
  try {
    co_await apiLoadEntryMode();
  } catch (...) {
    logDropped(lcArea(), "loading the entry mode");
  }
  installErrorReports();
  settings::registerDesignLicenses();
  followKeptTextScale();
  if (!child) {
    dropOstrelLeftovers();
    co_await loadThemeMode();
    co_await loadTextScale();
    if (!prefsRead) platform::quietly(lookAgainWhenRead());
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
    window = new ChatWindowApp(*ask, [](const QString& server) { return std::make_shared<Api>(server); },
                               &LentPrefs::lend);
  else
    window = new RootWindow;
  if (windowFacility()) windowFacility()->setWindow(window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  *shown = window;
  if (auto* root = qobject_cast<RootWindow*>(window))
    root->showWhenReady();
  else
    window->show();
}

// The session's updater as the versions block of the settings reaches it.
project::UpdaterLink updaterLink(SessionUpdater* session) {
  QPointer<Updater> updater(dynamic_cast<Updater*>(session));
  if (!updater) return {};
  project::UpdaterLink link;
  link.view = [updater] {
    project::UpdateView v;
    v.versionLabel = versionLabel();
    v.build = buildinfo::kBuild;
    if (!updater) return v;
    using State = project::UpdateView::State;
    using Stage = project::UpdateView::Stage;
    switch (updater->state()) {
      case UpdateState::available: v.state = State::available; break;
      case UpdateState::failed: v.state = State::failed; break;
      case UpdateState::latest: v.state = State::latest; break;
      case UpdateState::unknown: v.state = State::unknown; break;
    }
    switch (updater->stage) {
      case UpdateStage::idle: v.stage = Stage::idle; break;
      case UpdateStage::checking: v.stage = Stage::checking; break;
      case UpdateStage::downloading: v.stage = Stage::downloading; break;
      case UpdateStage::ready: v.stage = Stage::ready; break;
      case UpdateStage::restarting: v.stage = Stage::restarting; break;
    }
    v.progress = updater->progress;
    v.error = updater->error;
    v.offer = updater->offer;
    if (const auto store = storeOf(updater->offer)) {
      v.store = storeDisplayName(*store);
      v.play = *store == StoreSource::play;
    }
    if (updater->offer) v.availableLabel = availableLabel(*updater->offer);
    return v;
  };
  link.check = [updater] {
    if (updater) platform::quietly(updater->check());
  };
  link.install = [updater] {
    if (updater) platform::quietly(updater->install());
  };
  link.openStore = [updater] {
    if (updater) updater->openStore();
  };
  link.watch = [updater](QObject* context, std::function<void()> changed) {
    if (updater) QObject::connect(updater, &Updater::changed, context, std::move(changed));
  };
  link.serverLabel = [](const Json& answer) { return serverVersionLabel(answer); };
  return link;
}

// The settings window of the home view, and its section of this computer.
void registerSettingsWindow() {
  settings::SettingsItem mac;
  mac.section = QStringLiteral("mac");
  mac.title = QStringLiteral("Этот компьютер");
  mac.icon = QStringLiteral("laptop");
  mac.group = settings::SettingsGroup::app;
  mac.order = 10;
  mac.scrolls = false;
  mac.prefetch = {QStringLiteral("/v1/devices")};
  mac.present = [](const settings::SettingsContext& c, settings::SettingsItem&) {
    return dynamic_cast<machines::DeviceBridge*>(c.bridge) != nullptr;
  };
  mac.page = [](settings::SettingsContext& c) -> QWidget* {
    return new machines::MacSection(c.state, dynamic_cast<machines::DeviceBridge*>(c.bridge), c.parent);
  };
  settings::registerSection(std::move(mac));
  // The catalogue gives these their titles, icons and places.
  settings::SettingsItem fleet;
  fleet.section = QStringLiteral("machines");
  fleet.page = [](settings::SettingsContext& c) -> QWidget* {
    auto* page = new machines::MachinesSection(c.state, c.parent);
    page->setOnScreen(settings::SettingsActive::of(page));
    QPointer<machines::MachinesSection> guard(page);
    settings::SettingsActive::watch(page, [guard](bool on) {
      if (guard) guard->setOnScreen(on);
    });
    return page;
  };
  settings::registerSection(std::move(fleet));
  settings::SettingsItem federation;
  federation.section = QStringLiteral("federation");
  federation.page = [](settings::SettingsContext& c) -> QWidget* {
    return sharing::makeFederationPage(*c.state, c.parent);
  };
  settings::registerSection(std::move(federation));
  // Integrations: the services block, then GitHub and GitLab.
  settings::SettingsItem integrations;
  integrations.section = QStringLiteral("integrations");
  integrations.page = [](settings::SettingsContext& c) -> QWidget* {
    auto* services = new settings::RemindersPage(c.state, settings::RemPart::integrations, c.parent);
    if (!c.state) return services;
    auto* page = new QWidget(c.parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    services->setParent(page);
    column->addWidget(services);
    column->addWidget(new codehost::CodeHostSection(*c.state, page));
    column->addStretch(1);
    return page;
  };
  settings::registerSection(std::move(integrations));
  // The catalogue gives it its title and place once the hub has answered.
  settings::SettingsItem assistantSection;
  assistantSection.section = QStringLiteral("assistant");
  assistantSection.page = [](settings::SettingsContext& c) -> QWidget* {
    return c.state ? assistant::makeAssistantSection(*c.state, c.parent) : nullptr;
  };
  settings::registerSection(std::move(assistantSection));
  settings::NotificationsPage::backgroundSwitches() = [] { return new BackgroundSwitches(); };
  settings::RemindersPage::notificationsPage() = [](AppState* state) -> QWidget* {
    return new settings::NotificationsPage(state);
  };
  settings::UpdatesPage::updaterLink() = &updaterLink;
  settings::AppearancePage::linkSettings() = [] { return new browser::LinkOpenSettings; };
  admin::registerAdmin();
  home::HomeState::screens().settings = settings::registerSettings([](QWidget* context) {
    std::optional<settings::SettingsContext> out;
    for (QWidget* w = context; w; w = w->parentWidget()) {
      auto* h = qobject_cast<home::Home*>(w);
      if (!h) continue;
      settings::SettingsContext c;
      c.state = h->liveState();
      c.bridge = h->parts().bridge;
      c.updater = h->parts().updater;
      QPointer<home::Home> home(h);
      c.signOut = [home] {
        if (home) home->signOutNow();
      };
      if (c.state) out = c;
      break;
    }
    return out;
  });
}

}  // namespace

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
  platform::boundHeapArenas();
  QApplication::setApplicationVersion(QStringLiteral(VELMORA_APP_VERSION));
  platform::installQtTranslations();  // Qt's own dialogs in Russian
  platform::Secrets::setSeedMigration(&DeviceProof::migrateServerSeed);
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  auto shown = std::make_shared<QPointer<QMainWindow>>();
  const auto ask = WindowAsk::of(args);
  auto prefsOpening = openPrefs(ask.has_value());
  reply_cards::registerKinds();
  forms::registerForms();
  sharing::registerSharing();
  files::registerFileKinds();
  charts::registerCharts();
  html_widgets::registerWidgets();
  grid::registerGrid();
  stat_cards::registerFigures();
  rich::WebImage::showHook() = [](QPointer<QWidget> context, QString name, QByteArray bytes, std::function<void()> save) {
    platform::quietly(files::showPictureHook()(context, std::move(name), std::move(bytes), std::move(save)));
  };
  feed::registerActionCards();
  terminal::registerTerminal();
  PanelsNotBuiltYet::permissionDialog = machines::openPermissionDialog;
  AssistantHooksMaker::make = [] { return std::make_shared<AssistantChatHooks>(); };
  reply_extras::registerMagic();
  tasks::registerTasks();
  assistant::registerAssistant();
  places::registerPlaces();
  browser::registerBrowser();
  InAppLinks::open = &browser::openLinkHere;
  InAppLinks::openOutside = &browser::openPreferred;
  codehost::githubOpen = [](const QString& url) { browser::openPreferred(url); };
  codehost::gitlabOpen = codehost::githubOpen;
  // The terminal panel makes room for, or closes, the browser and document panels.
  terminal::TerminalPanelHost::otherPanel = [](const LiveFace& state) {
    const Json& chat = state.openChat();
    const std::optional<QString> open =
        chat.is_object() ? std::optional<QString>(jsonMemberText(chat, "id")) : std::nullopt;
    const auto& doc = files::docPanel();
    const auto& web = browser::browserPanel();
    return (doc.path && doc.threadId == open) || (web.visible && web.threadId == open);
  };
  terminal::TerminalPanelHost::closeOthers = [](const LiveFace&) {
    files::docPanel().close();
    browser::browserPanel().close();
  };
  terminal::TerminalPanelHost::watchOthers = [](QObject* context, std::function<void()> relayout) {
    QObject::connect(&browser::browserPanel(), &browser::BrowserPanelController::changed, context,
                     std::move(relayout));
  };
  registerConsiliumKind();
  settings::registerCatalogue();
  registerSettingsWindow();
  if (ask) setUpWindows(ask);
  // SIGTERM and SIGINT take the same way out as closing the window.
  std::unique_ptr<platform::QuitSignals> quitSignals;
  try {
    quitSignals = std::make_unique<platform::QuitSignals>();
  } catch (const platform::PlatformError& e) {
    qWarning("signals keep their default handling: %s", e.what());
  }
  startUp(ask, shown, std::move(prefsOpening));
  const int code = QApplication::exec();
  platform::WindowFacility::setInstance(nullptr);
  windowFacility().reset();  // closes the window link and removes its socket
  FileShelf::finishWrites();  // queued cache writes reach the disk
  platform::Worker::disk().drain();  // so do queued preference and secret-file writes
  quitSignals.reset();
  return code;
}
