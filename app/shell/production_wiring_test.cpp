// The production wiring fills every slot of every face, and a slot left
// empty is named.

#include "shell/production_wiring.h"
#include "shell/desktop_background.h"
#include "shell/desktop_face.h"
#include "shell/prefs_face.h"
#include "shell/secrets_face.h"
#include "shell/windows_face.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>

#include "browser/browser_panel_host.h"
#include "chat/assistant_hooks.h"
#include "chat/chat_auto_line.h"
#include "chat/chat_hooks.h"
#include "chat/chat_state.h"
#include "chat/file_panels.h"
#include "files/doc_panel.h"
#include "codehost/code_host_kit.h"
#include "files/artifact_panel.h"
#include "fake_seed.h"
#include "fake_seed_blocks.h"
#include "forms/checklist_view.h"
#include "html_widgets/html_card.h"
#include "home/home.h"
#include "machines/mac_section.h"
#include "media/media_composer.h"
#include "places/places_kept.h"
#include "places/places_view.h"
#include "reply/reply_registry.h"
#include "reply_cards/project_files.h"
#include "settings/licenses.h"
#include "settings/page_blocks.h"
#include "settings/settings_registry.h"
#include "state/app_state_test_fixture.h"
#include "reply/markdown_cache.h"
#include "run_task.h"
#include "sharing/shared_copy.h"
#include "ui/blocks/block_pane.h"
#include "ui/blocks/feed_view.h"
#include "state/session_companions.h"
#include "steps/actions_block.h"
#include "steps/work_log.h"
#include "terminal/terminal_entry.h"
#include "terminal/terminal_pane.h"
#include "usage/provider_login.h"

namespace {

// Every face a layer declares and reaches through the wiring; a new face is added here.
template <class... Faces>
struct FaceList {
  static QStringList names() { return {QString::fromLatin1(Faces::kName)...}; }
  static QStringList missing(const core::Wiring& wiring) {
    QStringList out;
    ((wiring.find<Faces>() ? void() : void(out << QString::fromLatin1(Faces::kName))), ...);
    return out;
  }
};
using DeclaredFaces = FaceList<rich::ReplyRegistry, settings::SettingsRegistry, home::HomeScreens,
                               steps::ActionCardHooks, steps::PlanCards, forms::PinHooks, terminal::TerminalEntry,
                               settings::Licenses,
                               // The chat screen's, the code-host pages' and the terminal panel's.
                               ChatScreenParts, ChatScreens, AssistantTalk, codehost::CodeHostLinks, terminal::OtherPanels,
                               // The settings pages' blocks and this computer's section's.
                               settings::PageBlocks, machines::MacBlocks,
                               // What reply cards ask the user.
                               files::ArtifactPages,
                               reply_cards::ProjectFiles,
                               // The session's media composer.
                               MediaSessionFace,
                               // The opener of provider sign-in pages.
                               models::ProviderLoginLinks,
                               // How a shared copy's replies are drawn.
                               sharing::SharedCopyViews,
                               // What the process made once: its preference store, its background
                               // mode, its window facility.
                               shell::PrefsFace, shell::DesktopFace, shell::WindowsFace, shell::SecretsFace>;

TEST(ProductionWiring, FillsEveryDeclaredFace) {
  const auto wiring = shell::productionWiring();
  EXPECT_EQ(DeclaredFaces::missing(*wiring), QStringList());
  QStringList declared = DeclaredFaces::names();
  std::sort(declared.begin(), declared.end());
  EXPECT_EQ(wiring->faces(), declared) << "a face is filled that the list above does not declare";
  // A face left out is named.
  EXPECT_EQ(DeclaredFaces::missing(core::Wiring()).size(), DeclaredFaces::names().size());
}

TEST(ProductionWiring, FillsEverySlot) {
  const auto wiring = shell::productionWiring();
  EXPECT_EQ(wiring->unfilled(), QStringList()) << wiring->unfilled().join(u' ').toStdString();
  EXPECT_TRUE(wiring->faces().contains(QStringLiteral("reply.registry"))) << wiring->faces().join(u' ').toStdString();
  // Every kind the layers give a view of is one of the reply layer's fence words.
  for (const auto& [word, build] : rich::registryOf(wiring.get()).kinds) {
    EXPECT_TRUE(rich::richBlockKind(word)) << word.toStdString();
    EXPECT_TRUE(build) << word.toStdString();
  }
}

// The store main hands is the one the wiring hands on, and the background
// mode it makes keeps the user's choices there.
TEST(ProductionWiring, HandsOnTheStoreItWasGiven) {
  platform::MemoryPrefs own;
  shell::ProcessServices given;
  given.prefs = [&own]() -> platform::Prefs& { return own; };
  const auto wiring = shell::productionWiring(std::move(given));
  EXPECT_EQ(&wiring->face<shell::PrefsFace>().store(), &own);
  DesktopBackground& background = wiring->face<shell::DesktopFace>().background();
  vtest::runTask(background.setPrefs(BackgroundPrefs{false, true}));
  EXPECT_EQ(own.getBool(QStringLiteral("kavri.desktop.background")), false);
  EXPECT_EQ(BackgroundPrefs::load(own), (BackgroundPrefs{false, true}));
}

TEST(ProductionWiring, ListsTheDesignFamiliesOnce) {
  const auto wiring = shell::productionWiring();
  QStringList families;
  for (const settings::LicenseEntry& e : wiring->face<settings::Licenses>().entries()) families << e.packages;
  EXPECT_EQ(families, QStringList({"Inter", "Source Serif 4", "JetBrains Mono"}));
}

TEST(ProductionWiring, ASlotLeftEmptyIsNamed) {
  const auto wiring = shell::productionWiring();
  wiring->fill<rich::ReplyRegistry>().docCite = nullptr;
  wiring->fill<rich::ReplyRegistry>().extras.media = nullptr;
  EXPECT_EQ(wiring->unfilled(), (QStringList{"reply.registry.docCite", "reply.registry.extras.media"}));
}

TEST(ProductionWiring, BuildsTheSettingsSectionOfTheMediaStudio) {
  const auto wiring = shell::productionWiring();
  const auto& items = wiring->face<settings::SettingsRegistry>().items;
  const auto media = std::find_if(items.begin(), items.end(),
                                  [](const settings::SettingsItem& i) { return i.section == QLatin1String("media"); });
  ASSERT_NE(media, items.end());
  ASSERT_TRUE(media->page);
  // Without a session there is nothing to show.
  settings::SettingsContext none;
  EXPECT_EQ(media->page(none), nullptr);
}

// A section built by two layers would show whichever registered last.
TEST(ProductionWiring, EachSettingsSectionHasOneRegistration) {
  const auto wiring = shell::productionWiring();
  QStringList seen, twice;
  for (const settings::SettingsItem& i : wiring->face<settings::SettingsRegistry>().items) {
    if (seen.contains(i.section)) twice << i.section;
    seen << i.section;
  }
  EXPECT_TRUE(seen.contains(QStringLiteral("integrations")));
  EXPECT_EQ(twice, QStringList());
}

TEST(ProductionWiring, HtmlArtifactsBecomeTheirBlockOrAPage) {
  const auto wiring = shell::productionWiring();
  const files::ArtifactPages& pages = wiring->face<files::ArtifactPages>();
  feed::RichBlockContext env;
  env.wiring = wiring;
  env.threadId = QStringLiteral("c1");
  EXPECT_FALSE(pages.htmlBlock(env, QStringLiteral("<p>Привет</p>")));
  EXPECT_TRUE(pages.htmlBlock(env, QStringLiteral(R"({"html": "<b>карточка</b>"})")));
  auto page = std::dynamic_pointer_cast<html_widgets::HtmlCard>(pages.htmlPage(env, QStringLiteral("<p>Привет</p>"),
                                                                              QStringLiteral("page.html")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->spec().markup, QStringLiteral("<p>Привет</p>"));
  EXPECT_EQ(page->spec().title, std::optional<QString>(QStringLiteral("page.html")));
  EXPECT_EQ(page->spec().height, 360);
  EXPECT_EQ(page->spec().firstTab, html_widgets::HtmlTab::preview);
  EXPECT_FALSE(page->spec().svg);
  EXPECT_FALSE(page->spec().storage);
  EXPECT_TRUE(page->spec().libs.isEmpty());
}

// A shared copy's reply is drawn as the feed draws its markdown: a heading
// and a list become blocks, not the marks as text.
TEST(ProductionWiring, ASharedCopysReplyIsItsMarkdown) {
  const auto wiring = shell::productionWiring();
  const auto& views = wiring->face<sharing::SharedCopyViews>();
  QWidget host;
  std::unique_ptr<QWidget> view(views.reply(QStringLiteral("## План\n\n- **раз**\n- два"), wiring, &host));
  auto* pane = qobject_cast<feed::BlockPane*>(view.get());
  ASSERT_TRUE(pane);
  auto* body = dynamic_cast<rich::SharedMarkdownBody*>(pane->block());
  ASSERT_TRUE(body);
  EXPECT_GT(pane->heightForWidth(400), 0);
  EXPECT_GE(body->blocks().size(), 2u);  // the heading and the list
}

// Sessions of the production wiring, and windows holding their chat pages.
class WiredChat : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    wiring = shell::productionWiring();
  }
  void TearDown() override {
    windows.clear();
    apptest::AppStateTest::TearDown();
  }
  // A window `width` wide with a chat page over `state`.
  ChatPage open(AppState& state, int width = 1200) {
    windows.push_back(std::make_unique<QWidget>());
    QWidget* window = windows.back().get();
    const ChatPage made = makeChatPage(Chat{.state = &state}, window);
    window->resize(width, 800);
    made.page->resize(width, 800);
    return made;
  }
  std::vector<std::unique_ptr<QWidget>> windows;
};

TEST_F(WiredChat, TheChatScreenTakesItsHooksAndPanelsFromTheWiring) {
  AppState& s = makeState();
  const ChatPage made = open(s);
  ChatHooks& hooks = made.screen->hooks();
  EXPECT_TRUE(dynamic_cast<SharingScreens*>(hooks.sharing.get()));
  EXPECT_TRUE(dynamic_cast<FilePanels*>(hooks.panels.get())) << "the panels with the artifact panel";
  EXPECT_TRUE(dynamic_cast<AssistantChatHooks*>(hooks.assistant.get()));
  EXPECT_EQ(hooks.media.get(), MediaComposer::of(s.api).get()) << "the session's one media composer";
  EXPECT_TRUE(hooks.studio) << "the studio over it";
  EXPECT_TRUE(dynamic_cast<AutoLineHooks*>(hooks.live.get()));
  // The terminal panel beside the browser panel, beside the document panel, beside the chat.
  auto* docs = qobject_cast<files::DocPanelHost*>(made.screen->parentWidget());
  ASSERT_TRUE(docs);
  auto* web = qobject_cast<browser::BrowserPanelHost*>(docs->parentWidget());
  ASSERT_TRUE(web);
  EXPECT_EQ(web->parentWidget(), made.page);
  EXPECT_TRUE(qobject_cast<terminal::TerminalPanelHost*>(made.page));
  EXPECT_EQ(made.page->parentWidget(), windows.back().get());
}

// Each window has its own document and browser panels, and the terminal
// panel of a window sees and closes only those of its window.
TEST_F(WiredChat, EachWindowHasItsOwnOpenPanels) {
  AppState& s = makeState();
  const ChatPage one = open(s, 800), two = open(s, 800);  // narrow: the panels hold their files unshown
  files::DocPanelController* docOne = files::docPanelOf(one.screen);
  files::DocPanelController* docTwo = files::docPanelOf(two.screen);
  ASSERT_TRUE(docOne && docTwo);
  EXPECT_NE(docOne, docTwo);
  EXPECT_EQ(files::docPanelOf(one.page), docOne) << "the terminal panel finds its window's";
  EXPECT_NE(browser::browserPanelOf(one.screen), browser::browserPanelOf(two.screen));
  QWidget bare;
  EXPECT_EQ(files::docPanelOf(&bare), nullptr);
  EXPECT_EQ(browser::browserPanelOf(&bare), nullptr);

  const terminal::OtherPanels& others = wiring->face<terminal::OtherPanels>();
  int relayoutsTwo = 0;
  others.watch(two.page, [&] { ++relayoutsTwo; });
  docOne->show(QStringLiteral("/project/a.md"), std::nullopt);
  EXPECT_EQ(docTwo->path, std::nullopt);
  EXPECT_EQ(relayoutsTwo, 0);
  EXPECT_TRUE(others.inUse(one.page, s));
  EXPECT_FALSE(others.inUse(two.page, s));

  docTwo->show(QStringLiteral("/project/b.md"), std::nullopt);
  EXPECT_EQ(relayoutsTwo, 1);
  others.close(one.page);
  EXPECT_EQ(docOne->path, std::nullopt);
  EXPECT_EQ(docTwo->path, std::optional<QString>(QStringLiteral("/project/b.md")));
  EXPECT_FALSE(others.inUse(one.page, s));
  EXPECT_TRUE(others.inUse(two.page, s));
}


// A places card made live on each visit of its chat (the picture it rested
// as goes once the chat is left) takes its widgets with it when the chat is
// left, however often the chat is shown again.
TEST_F(WiredChat, APlacesCardShownAgainLeavesNoWidgetsOfItsEarlierVisits) {
  vtest::seedDemoBlocks(*chats);
  const std::string at = vtest::isoUtc(std::chrono::system_clock::now());
  vtest::addDemoChat(*chats, "c-plain", "Просто", at, at, vtest::questionChat("c-plain", "Привет", "Привет!", at, at));
  AppState& s = makeState();
  const ChatPage made = open(s, 1400);
  windows.back()->resize(1400, 900);
  windows.back()->show();
  made.screen->build();
  const places::PlacesKept& kept = places::PlacesKept::of(s.api);
  QImage frame(1400, 900, QImage::Format_ARGB32_Premultiplied);
  // Opens the chat and paints it page by page from its newest end.
  const auto visit = [&](const std::string& id) {
    vtest::runTask(s.openThread(chats->thread(id)));
    made.screen->build();
    feed::FeedView* view = made.screen->feedRows();
    ASSERT_TRUE(view);
    for (qreal y = view->maxOffset();; y -= 800) {
      view->jumpTo(std::max<qreal>(y, 0));
      view->layoutNow();
      view->viewport()->render(&frame);
      if (view->offset() <= 0) break;
    }
  };
  const auto counts = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QWidgetList all = QApplication::allWidgets();
    const auto cards = std::count_if(all.begin(), all.end(),
                                     [](QWidget* w) { return dynamic_cast<places::PlacesBlockView*>(w); });
    return std::pair<long, long>(long(cards), long(all.size()));
  };
  std::optional<long> widgetsAway;
  for (int i = 0; i < 3; ++i) {
    visit(vtest::DemoBlocksChat::id);
    // Live off view until it rests as the picture kept for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept.pictures() == 1; }, 10'000)) << "visit " << i;
    EXPECT_EQ(counts().first, 1) << "visit " << i;
    visit("c-plain");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept.pictures() == 0; }, 10'000)) << "visit " << i;
    const auto [cards, widgets] = counts();
    EXPECT_EQ(cards, 0) << "visit " << i;
    if (!widgetsAway) widgetsAway = widgets;
    EXPECT_EQ(widgets, *widgetsAway) << "visit " << i;
  }
}

}  // namespace
