#include "shell/production_wiring.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "admin/admin_section.h"
#include "usage/provider_login.h"
#include "usage/service_models_page.h"
#include "usage/settings_featherless.h"
#include "usage/usage_section.h"
#include "assistant_settings/assistant_learning.h"
#include "assistant_settings/assistant_page.h"
#include "browser/browser_panel.h"
#include "browser/browser_panel_host.h"
#include "browser/in_app_links.h"
#include "browser/link_prefs.h"
#include "charts/register.h"
#include "chat/assistant_hooks.h"
#include "chat/chat_auto_line.h"
#include "chat/chat_hooks.h"
#include "chat/file_panels.h"
#include "codehost/code_host_kit.h"
#include "feed/action_cards.h"
#include "files/artifact_panel.h"
#include "files/doc_panel.h"
#include "files/file_block.h"
#include "files/file_source.h"
#include "files/file_viewer.h"
#include "files/picture_view.h"
#include "forms/register.h"
#include "grid/grid_view.h"
#include "home/home.h"
#include "html_widgets/html_card.h"
#include "html_widgets/register.h"
#include "integrations/integrations_page.h"
#include "machines/device_bridge.h"
#include "machines/mac_section.h"
#include "machines/machines_section.h"
#include "machines/permission_dialog.h"
#include "media/media_composer.h"
#include "media_studio/chat_studio.h"
#include "media_studio/media_block.h"
#include "media_studio/media_settings_page.h"
#include "model_picker/consilium_card.h"
#include "places/places.h"
#include "route/register.h"
#include "platform/async.h"
#include "platform/heap.h"
#include "platform/prefs.h"
#include "platform/secrets.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "reply/reply_registry.h"
#include "reply/snapshot_plate.h"
#include "reply_cards/project_files.h"
#include "reply_cards/register.h"
#include "reply_extras/register.h"
#include "settings/licenses.h"
#include "talk/talk_page.h"
#include "settings/notifications_page.h"
#include "settings/page_blocks.h"
#include "settings/settings_appearance.h"
#include "settings/settings_catalogue.h"
#include "settings/settings_open.h"
#include "settings/settings_updates.h"
#include "settings_kit/settings_scope.h"
#include "sharing/shared_copy.h"
#include "state/session_companions.h"
#include "state/session_face.h"
#include "sharing/federation_page.h"
#include "shell/background_switches.h"
#include "shell/updater.h"
#include "shell/desktop_background.h"
#include "shell/desktop_face.h"
#include "shell/prefs_face.h"
#include "shell/secrets_face.h"
#include "shell/windows_face.h"
#include "stat_cards/plan_card.h"
#include "stat_cards/register.h"
#include "picks/register.h"
#include "steps/work_log.h"
#include "tasks/register.h"
#include "terminal/terminal_pane.h"
#include "ui/blocks/block_pane.h"
#include "ui/kit/kit_caches.h"
#include "ui/tokens/app_tokens.h"

namespace shell {

namespace {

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
void registerSettingsWindow(core::Wiring& wiring) {
  settings::SettingsRegistry& sections = wiring.fill<settings::SettingsRegistry>();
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
  sections.add(std::move(mac));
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
  sections.add(std::move(fleet));
  settings::SettingsItem federation;
  federation.section = QStringLiteral("federation");
  federation.page = [](settings::SettingsContext& c) -> QWidget* {
    return sharing::makeFederationPage(*c.state, c.parent);
  };
  sections.add(std::move(federation));
  // Integrations: the catalogue of outside services.
  settings::SettingsItem integrations;
  integrations.section = QStringLiteral("integrations");
  integrations.page = [](settings::SettingsContext& c) -> QWidget* {
    return new integrations::IntegrationsPage(IntegrationsFace(c.state, router::routerSheets(c.state)), c.parent);
  };
  sections.add(std::move(integrations));
  // The catalogue gives it its title and place once the hub has answered.
  settings::SettingsItem assistantSection;
  assistantSection.section = QStringLiteral("assistant");
  assistantSection.page = [](settings::SettingsContext& c) -> QWidget* {
    if (!c.state) return nullptr;
    // The section fills its body: the page scrolls in a view of its own.
    auto* scroll = new QScrollArea(c.parent);
    scroll->setObjectName(QStringLiteral("assistant-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    assistant_settings::AssistantPageSession session = assistant_settings::AssistantPageSession::of(*c.state);
    session.servicePage = [state = QPointer<AppState>(c.state)] { return models::makeServiceModelsScreen(state); };
    scroll->setWidget(new assistant_settings::AssistantPage(std::move(session), 700));
    return scroll;
  };
  sections.add(std::move(assistantSection));
  // «Фото и видео»: the catalogue gives its title and place.
  settings::SettingsItem mediaSection;
  mediaSection.section = QStringLiteral("media");
  mediaSection.page = [](settings::SettingsContext& c) -> QWidget* {
    if (!c.state) return nullptr;
    return new MediaSettingsPage(SessionFace(c.state).api(), c.parent);
  };
  sections.add(std::move(mediaSection));
  admin::registerAdmin(sections);
  usage::registerUsage(sections);
  wiring.fill<home::HomeScreens>().settings = settings::registerSettings(sections, [](QWidget* context) {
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

// The html pages of the artifact panel: a widget's block, or the page in a card.
void fillArtifactPages(core::Wiring& wiring) {
  files::ArtifactPages& pages = wiring.fill<files::ArtifactPages>();
  pages.htmlBlock = [](const feed::RichBlockContext& env, const QString& body) {
    return html_widgets::buildHtmlBlock(md::BuildContext{}, env, body);
  };
  pages.htmlPage = [](const feed::RichBlockContext& env, const QString& html, const QString& title) -> feed::BlockPtr {
    html_widgets::HtmlCardSpec spec;
    spec.markup = html;
    spec.title = title;
    spec.height = 360;
    spec.firstTab = html_widgets::HtmlTab::preview;
    spec.svg = false;
    spec.storage = false;
    return std::make_shared<html_widgets::HtmlCard>(env, spec);
  };
}

// A shared copy's replies as the feed draws them, frozen: interactive blocks
// as plates, pictures only from memory (nothing is fetched for a copy).
void fillSharedCopy(core::Wiring& wiring) {
  wiring.fill<sharing::SharedCopyViews>().reply = [](const QString& markdown,
                                                     std::shared_ptr<const core::Wiring> wires, QWidget* parent) -> QWidget* {
    const AppTokens& t = AppTokens::of(parent);
    feed::RichBlockContext env;
    env.wiring = std::move(wires);
    auto body = feed::buildReplyBody(feed::replyBodyStyle(t, false), markdown, env,
                                     std::make_shared<rich::SnapshotWaiter>(), &t);
    return new feed::BlockPane(std::move(body), parent);
  };
}

// What the chat screen and the code-host pages call of the browser and the
// permission dialog; the session's media composer; the reply's picture viewer.
void fillChatFaces(core::Wiring& wiring) {
  // The session's media composer is the studio's, one per Api.
  MediaSessionFace& media = wiring.fill<MediaSessionFace>();
  media.textSent = [](const std::shared_ptr<Api>& api, const QString& draftKey, const QString& chatKey,
                      const QString& text) { MediaComposer::of(api)->textSent(draftKey, chatKey, text); };
  media.saved = [](const std::shared_ptr<Api>& api) { return MediaComposer::of(api)->saved(); };
  media.forget = [](const std::shared_ptr<Api>& api, const QString& key) { MediaComposer::of(api)->forget(key); };
  media.rekey = [](const std::shared_ptr<Api>& api, const QString& from, const QString& to) {
    MediaComposer::of(api)->rekey(from, to);
  };
  media.disposeOf = [](const Api* api) { MediaComposer::disposeOf(api); };
  media.restore = [](const std::shared_ptr<Api>& api, const Json& saved) {
    MediaComposer::of(api)->restoreMarkers(saved);
  };
  ChatScreens& chat = wiring.fill<ChatScreens>();
  chat.openLinkHere = &browser::openLinkHere;
  const auto prefs = wiring.face<PrefsFace>().store;
  chat.openOutside = [prefs](const QString& url) { return browser::openPreferred(prefs(), url); };
  chat.permissionDialog = machines::openPermissionDialog;
  wiring.fill<AssistantTalk>().open = &talk::TalkPage::open;
  chat.openAssistantSkills = &assistant_settings::openSkillsPage;
  wiring.fill<codehost::CodeHostLinks>().openOutside = [prefs](const QString& url) { browser::openPreferred(prefs(), url); };
  wiring.fill<models::ProviderLoginLinks>().openLoginPage = [prefs](const QString& url) {
    return browser::openPreferred(prefs(), url);
  };
  wiring.fill<rich::ReplyRegistry>().showPicture = [](QPointer<QWidget> context, QString name, QByteArray bytes,
                                                      std::function<void()> save) {
    platform::quietly(files::showPicture(context, std::move(name), std::move(bytes), std::move(save)));
  };
  // The project files the slide cards fetch and save.
  reply_cards::ProjectFiles& projectFiles = wiring.fill<reply_cards::ProjectFiles>();
  projectFiles.fetch = [](QPointer<AppState> state, QString path, std::optional<QString> chatId) {
    return files::fetchProjectFile(FilesFace(state), std::move(path), std::move(chatId));
  };
  projectFiles.save = [](QWidget* context, QPointer<AppState> state, QString path, std::optional<QString> chatId) {
    if (state)
      platform::quietly(files::downloadProjectFile(context, FilesFace(state), std::move(path), std::move(chatId), true));
  };
  wiring.fill<rich::ReplyRegistry>().openProjectFile = [](QWidget* context, QPointer<AppState> state, QString path,
                                                          std::optional<QString> chatId) {
    if (state) platform::quietly(files::openProjectFile(context, *state, std::move(path), std::move(chatId)));
  };
  wiring.fill<rich::ReplyRegistry>().showPictures = [](QPointer<QWidget> context, QList<feed::ShownPicture> pictures,
                                                       int at, files::SavePicture save) {
    if (!pictures.isEmpty()) platform::quietly(files::showPictures(context, std::move(pictures), std::move(save), at));
  };
}

// The chat screen: its hooks and its page, the chat with the document and
// browser panels beside it and the terminal panel beside them all; each
// window's panels are its own, and the terminal panel asks those of its window.
void fillChatScreen(core::Wiring& wiring) {
  ChatScreenParts& parts = wiring.fill<ChatScreenParts>();
  parts.hooks = [](AppState& state) {
    const std::shared_ptr<MediaComposer> media = MediaComposer::of(state.api);
    return ChatHooks{.sharing = std::make_shared<SharingScreens>(),
                     .panels = std::make_shared<FilePanels>(),
                     .assistant = std::make_shared<AssistantChatHooks>(),
                     .media = media,
                     .live = std::make_shared<AutoLineHooks>(),
                     .studio = std::make_shared<ChatStudio>(media)};
  };
  parts.page = [](AppState& state, QWidget* screen, QWidget* parent) -> QWidget* {
    auto* docs = new files::DocPanelHost(state, screen);
    return new terminal::TerminalPanelHost(state, new browser::BrowserPanelHost(state, docs), parent);
  };
  terminal::OtherPanels& others = wiring.fill<terminal::OtherPanels>();
  others.inUse = [](const QWidget* host, const LiveFace& state) {
    const Json& chat = state.openChat();
    const std::optional<QString> open =
        chat.is_object() ? std::optional<QString>(jsonMemberText(chat, "id")) : std::nullopt;
    const files::DocPanelController* doc = files::docPanelOf(host);
    const browser::BrowserPanelController* web = browser::browserPanelOf(host);
    return (doc && doc->path && doc->threadId == open) || (web && web->visible && web->threadId == open);
  };
  others.close = [](const QWidget* host) {
    if (files::DocPanelController* doc = files::docPanelOf(host)) doc->close();
    if (browser::BrowserPanelController* web = browser::browserPanelOf(host)) web->close();
  };
  others.watch = [](QWidget* host, std::function<void()> relayout) {
    if (files::DocPanelController* doc = files::docPanelOf(host))
      QObject::connect(doc, &files::DocPanelController::changed, host, relayout);
    if (browser::BrowserPanelController* web = browser::browserPanelOf(host))
      QObject::connect(web, &browser::BrowserPanelController::changed, host, relayout);
  };
}

// The blocks of the settings pages and of this computer's section that the shell and the browser build.
void fillSettingsBlocks(core::Wiring& wiring) {
  settings::PageBlocks& blocks = wiring.fill<settings::PageBlocks>();
  const auto background = wiring.face<DesktopFace>().background;
  blocks.backgroundSwitches = [background] { return new BackgroundSwitches(background()); };
  blocks.updaterLink = &updaterLink;
  blocks.linkSettings = [prefs = wiring.face<PrefsFace>().store] { return new browser::LinkOpenSettings(prefs()); };
  wiring.fill<machines::MacBlocks>().desktopSettings = [background] { return new BackgroundSwitches(background()); };
}

// The licences of the software the app ships.
void fillLicenses(core::Wiring& wiring) {
  wiring.fill<settings::Licenses>().collectors.push_back(settings::designLicenses());
}

// The kit's drawn icons and laid-out texts of a left chat go with the rest of
// what it alone used, before its freed memory is handed back.
void forgetKitCachesOnLeaving() {
  [[maybe_unused]] static const bool hooked = [] {
    stampKitCachesWith(&platform::leavingMark);
    platform::forgetOnLeaving(nullptr, &forgetKitCachesUsedBefore);
    return true;
  }();
}

}  // namespace

std::shared_ptr<core::Wiring> productionWiring(ProcessServices services) {
  forgetKitCachesOnLeaving();
  auto wiring = std::make_shared<core::Wiring>();
  wiring->fill<WindowsFace>().facility = services.windows ? std::move(services.windows)
                                                          : [] { return static_cast<platform::WindowFacility*>(nullptr); };
  if (!services.prefs)
    services.prefs = [own = std::make_shared<platform::MemoryPrefs>()]() -> platform::Prefs& { return *own; };
  wiring->fill<PrefsFace>().store = std::move(services.prefs);
  wiring->fill<SecretsFace>().secrets = services.secrets ? std::move(services.secrets) : platform::Secrets::inMemory();
  auto background = std::make_shared<DesktopBackground>(wiring->face<PrefsFace>().store);
  wiring->fill<DesktopFace>().background = [background]() -> DesktopBackground& { return *background; };
  // The reply registry: fence kinds, the code block, the extras under replies, the openers.
  rich::ReplyRegistry& replies = wiring->fill<rich::ReplyRegistry>();
  reply_cards::registerKinds(replies);
  forms::registerForms(replies);
  files::registerFileKinds(replies);
  charts::registerCharts(replies);
  html_widgets::registerWidgets(replies);
  grid::registerGrid(replies);
  stat_cards::registerFigures(replies);
  picks::registerPicks(replies);
  reply_extras::registerMagic(*wiring);
  tasks::registerTasks(replies);
  places::registerPlaces(replies);
  route::registerRoute(replies);
  browser::registerBrowser(replies);
  registerConsiliumKind(replies);
  registerMediaKind(replies);
  feed::registerActionCards(*wiring);
  wiring->fill<steps::PlanCards>().make = &stat_cards::planCardFor;
  terminal::registerTerminal(*wiring);
  // The settings window: the catalogue's own sections first, then the other layers'.
  settings::registerCatalogue(wiring->fill<settings::SettingsRegistry>());
  registerSettingsWindow(*wiring);
  fillLicenses(*wiring);
  fillChatFaces(*wiring);
  fillChatScreen(*wiring);
  fillArtifactPages(*wiring);
  fillSharedCopy(*wiring);
  fillSettingsBlocks(*wiring);
  return wiring;
}

}  // namespace shell
