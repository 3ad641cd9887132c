#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "fake_attachments.h"
#include "fake_options.h"
#include "fake_tools.h"
#include "held_route.h"
#include "platform/async.h"
#include "chat/chat_screen_test_fixture.h"
#include "composer/plus_extras.h"
#include "composer/plus_sheet.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "chat_state_peer.h"
#include "chat/text_only_media_test_util.h"

namespace {

using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::runTask;

int patches(const vtest::FakeServer& server) {
  int n = 0;
  for (const auto& r : server.requests())
    if (r.method == "PATCH") ++n;
  return n;
}

// The popover of a window that is not closing, if any.
PlusPopover* openPopover(QWidget& window) {
  for (auto* p : window.findChildren<PlusPopover*>())
    if (!p->closing()) return p;
  return nullptr;
}

// The visible child of the popover with this key.
QWidget* shownIn(PlusPopover* p, const QString& key) {
  if (!p) return nullptr;
  for (QWidget* w : p->findChildren<QWidget*>(key))
    if (w->isVisibleTo(p)) return w;
  return nullptr;
}

// A media composer whose catalogue state the test sets.
class ScriptedMedia : public TextOnlyMedia {
 public:
  int listen(std::function<void()> listener) override {
    _listeners.push_back(std::move(listener));
    return int(_listeners.size()) - 1;
  }
  void unlisten(int id) override {
    if (id >= 0 && id < int(_listeners.size())) _listeners[id] = nullptr;
  }
  bool pick(SendingFace, const MediaMode& mode, const QString& draftKey,
            const std::optional<QString>& stylePreset,
            const std::optional<QString>& withModel) override {
    picks << (mode.id + u'|' + draftKey + u'|' + stylePreset.value_or("-") + u'|' + withModel.value_or("-"));
    return true;
  }
  void setChatMode(const QString& value) override { chatModes << value; }
  const std::optional<MediaCatalog>& catalog() const override { return loaded; }
  bool catalogAnswered() const override { return answered; }
  bool catalogFailed() const override { return failed; }
  void refresh(SendingFace) override { ++refreshes; }
  void notify() {
    for (auto& l : _listeners)
      if (l) l();
  }

  std::optional<MediaCatalog> loaded;
  bool answered = false, failed = false;
  int refreshes = 0;
  QStringList picks, chatModes;

 private:
  std::vector<std::function<void()>> _listeners;
};

// The text shown in a row: its title and subtitle.
QString titleOf(QWidget* w) { return w ? w->accessibleName() : QString(); }
QString subtitleOf(QWidget* w) { return w ? w->accessibleDescription() : QString(); }

PlusToggle tool(const char* id, const char* name, const char* group, bool on) {
  return PlusToggle{QString::fromUtf8(id), QStringLiteral("plug"), QString::fromUtf8(name), std::nullopt,
                    QString::fromUtf8(group), on};
}

TEST(PlusPlacementTest, ClampsToTheWindow) {
  struct Case {
    QSize window;
    QRect anchor;
    int left, bottom, maxHeight;
  } cases[] = {
      {{800, 800}, {600, 700, 32, 32}, 452, 692, 684},  // 800 − 340 − 8
      {{800, 800}, {20, 100, 32, 32}, 20, 92, 120},     // the least height
      {{800, 800}, {0, 400, 32, 32}, 8, 392, 384},
      {{300, 800}, {200, 400, 32, 32}, 8, 392, 384},  // narrower than the card
  };
  for (const auto& c : cases) {
    const PlusPlacement p = plusPopoverPlacement(c.window, c.anchor);
    EXPECT_EQ(p.left, c.left) << c.anchor.left();
    EXPECT_EQ(p.bottom, c.bottom) << c.anchor.top();
    EXPECT_EQ(p.maxHeight, c.maxHeight) << c.anchor.top();
  }
}

TEST(PlusModelLineTest, NamesTheModelAndItsCost) {
  auto model = [](const char* title, const char* gateway, const char* billing, const char* price = "",
                  std::optional<double> usd = std::nullopt) {
    MediaModel m;
    m.title = QString::fromUtf8(title);
    m.gateway = QString::fromUtf8(gateway);
    m.billingKind = QString::fromUtf8(billing);
    m.priceText = QString::fromUtf8(price);
    m.priceUsd = usd;
    return m;
  };
  struct Case {
    MediaModel model;
    const char* want;
  } cases[] = {
      // The billing kind is tested before inclusion.
      {model("Flux", "local", "subscription"), "Flux\nБез доплаты по подписке"},
      {model("Flux на СЕРВЕРЕ", "local", "api"), "Flux на СЕРВЕРЕ\nБез доплаты"},
      {model("Flux", "acme", "included"), "Flux · acme\nБез доплаты · на сервере"},
      {model("ACME Pro", "acme", "api", "12 ₽"), "ACME Pro\n12 ₽"},
      {model("Veo", "acme", "api"), "Veo · acme\nЦена — перед отправкой"},
      {model("Veo", "acme", "api", "0 ₽", 0), "Veo · acme\nБесплатно"},
  };
  for (const auto& c : cases) EXPECT_EQ(plusModelLine(c.model), QString::fromUtf8(c.want)) << c.want;
}

class PlusPopoverTest : public apptest::AppStateTest {
 protected:
  void SetUp() override {
    apptest::AppStateTest::SetUp();
    state = &makeState();
    AppTheme::install(kavriTheme(Brightness::light));
    AppMotion::setDisableAnimations(&window, true);
    window.resize(800, 800);
    anchor = new QWidget(&window);
    anchor->setGeometry(600, 700, 32, 32);
    window.show();
  }
  void TearDown() override {
    delete popover();
    AppTheme::uninstall();
    apptest::AppStateTest::TearDown();
  }

  // Opens the popover; `answer` gets its action once it closes.
  void open(PlusSheetInput input) {
    auto run = [](QWidget* at, PlusSheetInput in, std::optional<std::optional<PlusAction>>* out) -> QCoro::Task<> {
      auto shown = showPlusPopover(at, std::move(in));
      *out = co_await std::move(shown);
    };
    platform::quietly(run(anchor, std::move(input), &answer));
    uitest::settle();
    ASSERT_NE(popover(), nullptr);
  }
  PlusPopover* popover() { return openPopover(window); }
  QWidget* find(const QString& key) { return shownIn(popover(), key); }
  QString hint() {
    auto* label = qobject_cast<KitLabel*>(find(QStringLiteral("plus-chat-tools-hint")));
    return label ? label->text() : QString();
  }

  QWidget window;
  QWidget* anchor = nullptr;
  AppState* state = nullptr;
  std::optional<std::optional<PlusAction>> answer;
};

TEST_F(PlusPopoverTest, StandsAboveTheButtonWithinTheWindow) {
  std::vector<PlusToggle> many;
  for (int i = 0; i < 12; ++i) many.push_back(tool("mcp:x", "X", "MCP-серверы", true));
  open({.toggles = many});
  EXPECT_EQ(popover()->card()->geometry().left(), 452);
  EXPECT_EQ(popover()->card()->geometry().bottom() + 1, 692);
  delete popover();

  anchor->setGeometry(20, 100, 32, 32);
  PlusSheetInput tall{.toggles = many};
  open(std::move(tall));
  uitest::click(find(QStringLiteral("plus-fold-MCP-серверы")));
  EXPECT_EQ(popover()->placement().maxHeight, 120);
  EXPECT_EQ(popover()->card()->height(), 120);
  EXPECT_GE(popover()->card()->geometry().top(), 8);
  EXPECT_GT(popover()->scroll()->verticalScrollBar()->maximum(), 0);
}

// Opened from the keyboard, the first row has the focus with its ring; the arrows walk the rows.
TEST_F(PlusPopoverTest, OpensOnItsFirstRowAndTheArrowsWalkIt) {
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(anchor, Qt::Key_Space);
  open({.assistantMode = true, .rows = {PlusRow{PlusAction::mcp, "plug", "MCP-серверы", "GitHub", std::nullopt}}});
  auto* first = qobject_cast<Pressable*>(QApplication::focusWidget());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->objectName(), "plus-file");
  EXPECT_TRUE(first->focusShown());
  QStringList walked;
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) {
    QTest::keyClick(QApplication::focusWidget(), key);
    walked << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(walked, (QStringList{"plus-paste", "plus-mcp", "plus-file", "plus-mcp"}));
  EXPECT_TRUE(popover()->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(PlusPopoverTest, AssistantChatShowsNoMediaNorMode) {
  auto media = std::make_shared<ScriptedMedia>();
  open({.assistantMode = true,
        .media = media,
        .rows = {PlusRow{PlusAction::mcp, "plug", "MCP-серверы", "GitHub", std::nullopt}},
        .toggles = {tool("skill:a", "A", "Навыки", true)}});
  for (const char* key : {"plus-file", "plus-paste", "plus-chat-tools", "plus-rows", "plus-mcp"})
    EXPECT_NE(find(QString::fromUtf8(key)), nullptr) << key;
  EXPECT_EQ(find(QStringLiteral("plus-media")), nullptr);
  EXPECT_EQ(find(QStringLiteral("plus-mode")), nullptr);
  EXPECT_EQ(media->refreshes, 0);

  // A row closes with its action; the barrier closes with none.
  uitest::click(find(QStringLiteral("plus-mcp")));
  ASSERT_TRUE(vtest::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, PlusAction::mcp);
  answer.reset();
  open({});
  QTest::mouseClick(popover(), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(vtest::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(PlusPopoverTest, FoldsSayWhatIsOnAndTheHintFollowsTheMode) {
  std::vector<bool> agentCalls;
  open({.agentOn = false,
        .media = std::make_shared<ScriptedMedia>(),
        .setAgent = [&](bool on) -> QCoro::Task<> {
          agentCalls.push_back(on);
          co_return;
        },
        .toggles = {tool("mcp:a", "A", "MCP-серверы", true), tool("mcp:b", "B", "MCP-серверы", true),
                    tool("mcp:c", "C", "MCP-серверы", false), tool("skill:x", "X", "Навыки", false),
                    tool("skill:y", "Y", "Навыки", false), tool("skill:z", "Z", "Навыки", false)}});
  EXPECT_EQ(subtitleOf(find(QStringLiteral("plus-fold-MCP-серверы"))), "Включено 2 из 3: A, B");
  EXPECT_EQ(subtitleOf(find(QStringLiteral("plus-fold-Навыки"))), "Все выключены (3)");
  EXPECT_EQ(find(QStringLiteral("plus-use-mcp:a")), nullptr);  // folded

  EXPECT_EQ(hint(), "Навыки и MCP-серверы работают в режиме «Агент»");
  auto* mode = qobject_cast<AppSegmented*>(find(QStringLiteral("plus-mode")));
  ASSERT_NE(mode, nullptr);
  uitest::click(mode->segmentButtons().at(0));
  EXPECT_EQ(hint(), "Включайте только нужное: каждый сервер — лишние токены в каждом ответе");
  EXPECT_EQ(agentCalls, std::vector<bool>{true});
  EXPECT_EQ(popover()->body()->agent(), true);
}

TEST_F(PlusPopoverTest, OneSectionOpensAtATime) {
  auto media = std::make_shared<ScriptedMedia>();  // still loading
  open({.media = media, .state = state, .toggles = {tool("skill:x", "X", "Навыки", true)}});
  EXPECT_EQ(media->refreshes, 1);
  EXPECT_EQ(subtitleOf(find(QStringLiteral("plus-media-video"))), "Загружаю режимы…");

  uitest::click(find(QStringLiteral("plus-fold-Навыки")));
  EXPECT_NE(find(QStringLiteral("plus-use-skill:x")), nullptr);
  uitest::click(find(QStringLiteral("plus-media-video")));
  EXPECT_EQ(popover()->body()->openSection(), "video");
  EXPECT_EQ(titleOf(find(QStringLiteral("plus-media-video-wait"))), "Загружаю режимы…");
  EXPECT_EQ(find(QStringLiteral("plus-use-skill:x")), nullptr);
  uitest::click(find(QStringLiteral("plus-fold-Навыки")));
  EXPECT_EQ(find(QStringLiteral("plus-media-video-wait")), nullptr);
  uitest::click(find(QStringLiteral("plus-fold-Навыки")));
  EXPECT_EQ(popover()->body()->openSection(), std::nullopt);

  // Answered without a catalogue: no media section at all.
  media->answered = true;
  media->notify();
  uitest::settle();
  EXPECT_EQ(find(QStringLiteral("plus-media")), nullptr);
}

TEST_F(PlusPopoverTest, FailedCatalogueOffersToRetry) {
  auto media = std::make_shared<ScriptedMedia>();
  media->failed = true;
  open({.media = media, .state = state});
  QWidget* image = find(QStringLiteral("plus-media-image"));
  EXPECT_EQ(subtitleOf(image), "Нет связи с сервером — нажмите, чтобы повторить");
  uitest::click(image);
  EXPECT_EQ(media->refreshes, 2);  // at the start and at the tap
  QWidget* retry = find(QStringLiteral("plus-media-image-wait"));
  EXPECT_EQ(titleOf(retry), "Повторить загрузку");
  uitest::click(retry);
  EXPECT_EQ(media->refreshes, 3);
}

TEST_F(PlusPopoverTest, LoadedCatalogueOffersModesPresetsAndDialogs) {
  auto mediaModel = [](const char* id, const char* title, bool ready) {
    MediaModel m;
    m.id = QString::fromUtf8(id);
    m.title = QString::fromUtf8(title);
    m.gateway = QStringLiteral("acme");
    m.billingKind = QStringLiteral("api");
    m.priceText = QStringLiteral("5 ₽");
    m.ready = ready;
    return m;
  };
  auto mode = [](const char* id, const char* kind, std::vector<MediaModel> models, const char* def) {
    MediaMode m;
    m.id = QString::fromUtf8(id);
    m.kind = QString::fromUtf8(kind);
    m.title = m.id;
    m.icon = QStringLiteral("no-such-icon");
    m.models = std::move(models);
    m.defaultModel = QString::fromUtf8(def);
    return m;
  };
  auto media = std::make_shared<ScriptedMedia>();
  media->loaded = MediaCatalog{{
      mode("image.create", "image",
           {mediaModel("flux", "Flux", true), mediaModel("chatgpt:gpt-image", "GPT Image", true)}, "flux"),
      mode("video.text", "video", {mediaModel("veo", "Veo", false)}, "veo"),
      mode("video.extend", "video", {mediaModel("veo", "Veo", true)}, "veo"),
  }};
  media->answered = true;
  open({.media = media, .state = state, .draftKey = QStringLiteral("c1")});
  EXPECT_EQ(find(QStringLiteral("plus-media-card-audio")), nullptr);  // no audio tasks

  uitest::click(find(QStringLiteral("plus-media-image")));
  EXPECT_EQ(subtitleOf(find(QStringLiteral("plus-media-image.create"))), "Flux · acme\n5 ₽");
  EXPECT_EQ(subtitleOf(find(QStringLiteral("plus-media-preset-typography"))),
            "Чёткие надписи, афиши и типографика\nGPT Image · acme\n5 ₽");
  EXPECT_NE(find(QStringLiteral("plus-media-photo-dialog")), nullptr);

  // From the keys: the row made anew keeps the focus, open and closed again.
  QApplication::setActiveWindow(&window);
  find(QStringLiteral("plus-media-image"))->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), find(QStringLiteral("plus-media-image")));
  for (bool open : {false, true}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    uitest::settle();
    EXPECT_EQ(QApplication::focusWidget(), find(QStringLiteral("plus-media-image"))) << open;
    EXPECT_EQ(find(QStringLiteral("plus-media-image.create")) != nullptr, open);
  }

  uitest::click(find(QStringLiteral("plus-media-video")));
  EXPECT_EQ(find(QStringLiteral("plus-media-image.create")), nullptr);
  // The model that is not ready still names itself; extending has one row only.
  EXPECT_EQ(subtitleOf(find(QStringLiteral("plus-media-video.text"))), "Veo · acme\n5 ₽");
  int extendRows = 0;
  for (QWidget* w : popover()->findChildren<QWidget*>(QStringLiteral("plus-media-video.extend")))
    extendRows += w->isVisibleTo(popover());
  EXPECT_EQ(extendRows, 1);
  EXPECT_EQ(subtitleOf(find(QStringLiteral("plus-media-video.extend"))),
            "Приложите ролик — сцена продолжится\nVeo · acme\n5 ₽");
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(window.grab().save(uitest::artifactDir() + "/plus_popover_media.png"));

  uitest::click(find(QStringLiteral("plus-media-video-dialog")));
  ASSERT_TRUE(vtest::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, PlusAction::media);
  EXPECT_EQ(media->picks, QStringList{"video.text|c1|-|-"});
  EXPECT_EQ(media->chatModes, QStringList{"dialog"});

  answer.reset();
  open({.media = media, .state = state, .draftKey = QStringLiteral("c1")});
  uitest::click(find(QStringLiteral("plus-media-image")));
  uitest::click(find(QStringLiteral("plus-media-preset-typography")));
  ASSERT_TRUE(vtest::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(media->picks.last(), "image.create|c1|typography|chatgpt:gpt-image");
  EXPECT_EQ(media->chatModes.size(), 1);
}

// ---- On the chat screen, over the fake server -------------------------------------------------

class PlusScreenTest : public chattest::ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    plus::_lastPlusFacts.reset();
    tools = std::make_unique<vtest::FakeTools>(*auth, *chats);
    options = std::make_unique<vtest::FakeOptions>(server, *auth, *chats);
    files = std::make_unique<vtest::FakeAttachments>(server, *auth);
    tools->followSwitches([this](const std::string& chat) { return options->toolsOf(chat); });
    tools->setSkills(FakeJson::array({{{"id", "rv"}, {"name", "Ревью"}, {"enabled", true}},
                                      {{"id", "rn"}, {"name", "Release Notes"}, {"enabled", true}},
                                      {{"id", "off"}, {"name", "Старый"}, {"enabled", false}}}));
    tools->setMcpServers(FakeJson::array({{{"id", "gh"}, {"name", "GitHub"}, {"enabled", true}, {"status", "ok"}}}));
    tools->setIntegrations(
        {{"categories",
          FakeJson::array({{{"items", FakeJson::array({{{"id", "gmail"}, {"title", "Google Mail"}, {"status", "connected"}},
                                                       {{"id", "notion"}, {"title", "Notion"}, {"status", "connected"}},
                                                       {{"id", "calendar"}, {"status", "off"}}})}}})}});
  }
  void TearDown() override {
    plus::_lastPlusFacts.reset();
    tools->releaseAll();
    options->releaseAll();
    files->releaseAll();
    ChatScreenTest::TearDown();
    tools.reset();
    options.reset();
    files.reset();
  }

  AppState& opened(const char* chat = "c1") {
    AppState& s = started();
    AppStatePeer::uploadPauseHook(s) = [](std::chrono::milliseconds, std::function<void()> end) {
      end();
    };
    show(s);
    if (chat) {
      Json row = apptest::chatRow(chat);
      row["integrations_off"] = Json::array();
      runTask(s.openThread(row));
      vtest::spin(0ms);
      screen->build();
    }
    // The screen reads the plus facts of its chat on its own once shown; a
    // reading still under way would land in the middle of the test.
    const QString key = plusChatKey(s.currentThread, s.projectId());
    (void)vtest::spinUntil(
        [&] { return plus::_lastPlusFacts && plus::_lastPlusFacts->chatKey == key; }, 10s);
    return s;
  }

  // Presses "+"; the run ends once the chosen action is carried out.
  void press() {
    menuDone = std::make_shared<bool>(false);
    // The run may end after the test (a popover still open at tear-down).
    auto run = [](QPointer<ChatState> s, std::shared_ptr<bool> done) -> QCoro::Task<> {
      auto menu = ChatStatePeer::_plusMenu(*s);
      co_await std::move(menu);
      *done = true;
    };
    platform::quietly(run(screen, menuDone));
    uitest::settle();
  }
  PlusPopover* popover() { return openPopover(window); }
  QWidget* find(const QString& key) { return shownIn(popover(), key); }
  // Waits for the popover's own reading of the facts to land.
  bool fresh(const QString& key) {
    return vtest::spinUntil([&] { return find(key) != nullptr; }, 10s);
  }
  const PlusToggle* toggle(const QString& id) {
    if (!popover()) return nullptr;
    for (const auto& t : popover()->body()->toggles())
      if (t.id == id) return &t;
    return nullptr;
  }
  QString file(const QString& name) {
    QFile f(folder.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data of " + name.toUtf8());
    return f.fileName();
  }
  void drop(const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QWidget* body = screen->columnView();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(body, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(body, &event);
  }
  static int attached(AppState& s) { return int(s.composerAttachments.size() + s.composerUploads.size()); }

  QTemporaryDir folder;
  std::unique_ptr<vtest::FakeTools> tools;
  std::unique_ptr<vtest::FakeOptions> options;
  std::unique_ptr<vtest::FakeAttachments> files;
  std::shared_ptr<bool> menuDone = std::make_shared<bool>(false);
};

TEST_F(PlusScreenTest, FactsLeaveUnknownOnlyWhatFailed) {
  opened(nullptr);
  tools->failRoute(vtest::FakeTools::kChatTools, 500);
  const PlusFacts facts = runTask(readPlusFacts(api, QStringLiteral("p1"), Json()));
  EXPECT_EQ(facts.enabledSkills, 2);
  EXPECT_EQ(facts.mcpNames, QStringList{"GitHub"});
  ASSERT_TRUE(facts.connectedIntegrations);
  EXPECT_EQ(*facts.connectedIntegrations,
            (std::vector<std::pair<QString, QString>>{{"gmail", "Почта"}, {"notion", "Notion"}}));
  EXPECT_EQ(facts.toolsAnswer, std::nullopt);
  EXPECT_EQ(facts.chatKey, "new:p1");
  ASSERT_TRUE(plus::_lastPlusFacts);
  EXPECT_EQ(plus::_lastPlusFacts->chatKey, "new:p1");

  const PlusExtras e = plusExtras(facts, Json(), Json(), Json(), QStringLiteral("p1"));
  ASSERT_EQ(e.rows.size(), 3u);
  EXPECT_EQ(e.rows[0].title, "Навыки");
  EXPECT_EQ(e.rows[0].subtitle, "2 подключено");
  EXPECT_EQ(e.rows[2].subtitle, "Почта, Notion");

  tools->clearFailure(vtest::FakeTools::kChatTools);
  tools->failRoute(vtest::FakeTools::kSkills, 500);
  const PlusFacts chat = runTask(readPlusFacts(api, std::nullopt, Json{{"id", "c1"}}));
  EXPECT_EQ(tools->lastChatToolsQuery(), "thread_id=c1");
  EXPECT_EQ(chat.enabledSkills, std::nullopt);
  ASSERT_TRUE(chat.toolsAnswer);
  EXPECT_EQ(chat.chatKey, "c1");
  runTask(readPlusFacts(api, QStringLiteral("p1"), Json()));
  EXPECT_EQ(tools->lastChatToolsQuery(), "project_id=p1");
}

// Closing the menu while its facts are held aborts its reading at the server.
TEST_F(PlusScreenTest, ClosingTheMenuAbortsItsReadingAtTheServer) {
  opened();
  vtest::HeldRoute held(server, "GET", "/v1/skills");
  press();
  ASSERT_TRUE(popover());
  ASSERT_TRUE(vtest::spinUntil([&] { return held.arrived(); }, 10s));
  delete popover();
  EXPECT_TRUE(vtest::spinUntil([&] { return held.hungUp(); }, 10s));
}

TEST_F(PlusScreenTest, RefusedSwitchSpringsBack) {
  AppState& s = opened();
  press();
  ASSERT_TRUE(fresh(QStringLiteral("plus-fold-MCP-серверы")));
  // The sheet's own reading lands before the switch is touched.
  ASSERT_TRUE(vtest::spinUntil([&] { return popover() && popover()->body()->loaded(); }, 10s));
  uitest::click(find(QStringLiteral("plus-fold-MCP-серверы")));
  options->failRoute(vtest::FakeOptions::kTools, 500);
  ASSERT_TRUE(toggle(QStringLiteral("mcp:gh")) && toggle(QStringLiteral("mcp:gh"))->on);
  uitest::click(find(QStringLiteral("plus-use-mcp:gh")));
  // The switch flips at once and springs back when the server refuses; on a
  // busy machine both can happen inside the click, so only the end is checked.
  ASSERT_TRUE(vtest::spinUntil([&] { return s.notice.startsWith(QStringLiteral("Не переключено. ")); }));
  ASSERT_TRUE(vtest::spinUntil([&] { return toggle(QStringLiteral("mcp:gh"))->on; }));
  auto* row = qobject_cast<AppRow*>(find(QStringLiteral("plus-use-mcp:gh")));
  ASSERT_TRUE(row && row->rowSwitch());
  EXPECT_TRUE(row->rowSwitch()->value());

  // Accepted, it stays; the server has the switch.
  options->clearFailure(vtest::FakeOptions::kTools);
  uitest::click(find(QStringLiteral("plus-use-mcp:gh")));
  ASSERT_TRUE(vtest::spinUntil([&] { return options->toolsOf("c1").value("mcp", FakeJson::object()).contains("gh"); }));
  uitest::settle();
  EXPECT_FALSE(toggle(QStringLiteral("mcp:gh"))->on);
}

TEST_F(PlusScreenTest, OneChatWindowKeepsSwitchesButNoSettingsRows) {
  opened();
  press();
  ASSERT_TRUE(fresh(QStringLiteral("plus-fold-Почта и календарь")));
  EXPECT_TRUE(fresh(QStringLiteral("plus-fold-Навыки")));  // the skills land on their own
  EXPECT_EQ(find(QStringLiteral("plus-rows")), nullptr);
  popover()->dismiss();
  ASSERT_TRUE(vtest::spinUntil([&] { return *menuDone; }));

  // With the settings action: the tool settings row, which opens them.
  std::vector<std::pair<QString, int>> asked;
  Chat view;
  view.state = screen->state();
  view.onSettings = [&](const QString& section, int tab) { asked.emplace_back(section, tab); };
  QObject::disconnect(screen->state(), &AppState::changed, screen, nullptr);
  screen->setView(view);
  press();
  ASSERT_TRUE(fresh(QStringLiteral("plus-tools")));
  uitest::click(find(QStringLiteral("plus-tools")));
  ASSERT_TRUE(vtest::spinUntil([&] { return *menuDone; }));
  EXPECT_EQ(asked, (std::vector<std::pair<QString, int>>{{"tools", 0}}));
}

TEST_F(PlusScreenTest, IntegrationOfAChatNotYetMadeStaysLocal) {
  AppState& s = opened(nullptr);
  ASSERT_TRUE(s.currentThread.is_null());
  const int patchesBefore = patches(server);
  press();
  ASSERT_TRUE(fresh(QStringLiteral("plus-fold-Почта и календарь")));
  uitest::click(find(QStringLiteral("plus-fold-Почта и календарь")));
  ASSERT_TRUE(toggle(QStringLiteral("gmail")) && toggle(QStringLiteral("gmail"))->on);
  uitest::click(find(QStringLiteral("plus-use-gmail")));
  ASSERT_TRUE(vtest::spinUntil([&] { return s.newIntegrationsOff == Json::array({"gmail"}); }));
  uitest::settle();
  EXPECT_FALSE(toggle(QStringLiteral("gmail"))->on);
  EXPECT_EQ(patches(server), patchesBefore);
}

TEST_F(PlusScreenTest, SwitchAfterMovingToAnotherChatChangesNothing) {
  AppState& s = opened();
  press();
  ASSERT_TRUE(fresh(QStringLiteral("plus-fold-Почта и календарь")));
  uitest::click(find(QStringLiteral("plus-fold-Почта и календарь")));
  Json other = apptest::chatRow("c2");
  other["integrations_off"] = Json::array();
  runTask(s.openThread(other));
  uitest::settle();
  const int patchesBefore = patches(server);
  uitest::click(find(QStringLiteral("plus-use-gmail")));
  ASSERT_TRUE(vtest::spinUntil([&] { return toggle(QStringLiteral("gmail"))->on; }));
  EXPECT_EQ(patches(server), patchesBefore);
  EXPECT_TRUE(s.newIntegrationsOff.is_null());
}

TEST_F(PlusScreenTest, DroppedFilesAttachAndFoldersAreNamed) {
  AppState& s = opened();
  QDir(folder.path()).mkdir(QStringLiteral("Отчёт"));
  drop({QUrl::fromLocalFile(file("a.txt")), QUrl::fromLocalFile(folder.filePath(QStringLiteral("Отчёт"))),
        QUrl::fromLocalFile(file("b.txt"))});
  ASSERT_TRUE(vtest::spinUntil([&] { return attached(s) == 2; }));
  EXPECT_EQ(s.notice, "«Отчёт» — папка; можно приложить только файлы");
  EXPECT_TRUE(s.noticeBad);

  // While recording, the whole drop is ignored.
  s.notice.clear();
  ChatStatePeer::_recordChatId(*screen) = s.currentThreadId();
  ChatStatePeer::_recording(*screen) = true;
  drop({QUrl::fromLocalFile(file("c.txt")), QUrl::fromLocalFile(folder.filePath(QStringLiteral("Отчёт")))});
  uitest::settle();
  ChatStatePeer::_recording(*screen) = false;
  EXPECT_EQ(attached(s), 2);
  EXPECT_EQ(s.notice, "");
}

TEST_F(PlusScreenTest, GalleryAttachesWhatItGotAndCountsTheRest) {
  AppState& s = opened();
  ChatStatePeer::_plus(*screen)->gallery = [](QWidget*) -> QCoro::Task<std::optional<GalleryResult>> {
    co_return GalleryResult{2, {GalleryPick{"/photos/1.png", "1.png", QByteArray("png bytes")}}};
  };
  runTask(ChatStatePeer::_fromGallery(*screen));
  EXPECT_EQ(s.notice, "Не получено выбранных: 2 (в iCloud без связи или удалены) — они не приложены");
  EXPECT_EQ(attached(s), 1);
  EXPECT_EQ(AppStatePeer::choosingCount(s), 0);
}

TEST_F(PlusScreenTest, PickedFilesAttach) {
  AppState& s = opened();
  const QString path = file("plan.txt");
  int choosingWhilePicking = -1;
  ChatStatePeer::_plus(*screen)->pickFiles = [&](QWidget*) -> QCoro::Task<QStringList> {
    choosingWhilePicking = AppStatePeer::choosingCount(s);
    co_return QStringList{path};
  };
  press();
  uitest::click(find(QStringLiteral("plus-file")));
  ASSERT_TRUE(vtest::spinUntil([&] { return *menuDone; }));
  EXPECT_EQ(choosingWhilePicking, 1);
  EXPECT_EQ(attached(s), 1);
}

TEST_F(PlusScreenTest, Screenshot) {
  opened();
  window.resize(900, 900);
  press();
  ASSERT_TRUE(fresh(QStringLiteral("plus-fold-MCP-серверы")));
  uitest::click(find(QStringLiteral("plus-fold-MCP-серверы")));
  QDir().mkpath(uitest::artifactDir());
  EXPECT_TRUE(window.grab().save(uitest::artifactDir() + "/plus_popover.png"));
  popover()->dismiss();
  ASSERT_TRUE(vtest::spinUntil([&] { return *menuDone; }));
}

}  // namespace
