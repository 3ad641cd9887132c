#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include "api/human_error.h"
#include "platform/secrets.h"
#include "shell/chat_window_app.h"
#include "shell/chat_windows.h"
#include "shell/gate/gate.h"
#include "shell/lent_prefs.h"
#include "shell/plugin_link.h"
#include "shell/production_wiring.h"
#include "shell/test_windows.h"
#include "state/app_state_test_fixture.h"
#include "state/outbox_file.h"
#include "ui/ui_test_util.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/mac_menu.h"
#include "dialogs/text_scale_control.h"
#include "ui/tokens/app_text_scale.h"
#include "state/view_settings.h"
#include "block_tree.h"
#include "held_route.h"
#include "chat/chat_state.h"
#include "reply/rich_block_scope.h"
#include "ui/blocks/feed_view.h"

namespace {

using apptest::AppStateSendingTest;
using vtest::runTask;
using vtest::TestDesk;
using vtest::TestWindows;

QString chatArg(const QString& chat, const QString& server = QStringLiteral("https://x")) {
  return WindowAsk::argument(server, chat);
}

QString itemsText(const std::string& id, const std::string& chat = "c1") {
  Json items = Json::array({{{"id", id}, {"thread", chat}, {"text", "Привет из окна " + id}}});
  return QString::fromStdString(items.dump());
}

TEST(WindowAskTest, StartArgumentsAndChatArguments) {
  const QString arg = chatArg(QStringLiteral("c1"));
  auto ask = WindowAsk::of({QStringLiteral("multi_window"), QStringLiteral("3"), arg});
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->window, "3");
  EXPECT_EQ(ask->server, "https://x");
  EXPECT_EQ(ask->chat, "c1");

  auto bare = WindowAsk::of({QStringLiteral("multi_window"), QStringLiteral("4"), QString()});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->window, "4");
  EXPECT_TRUE(bare->server.isEmpty() && bare->chat.isEmpty());
  ASSERT_TRUE(WindowAsk::of({QStringLiteral("multi_window"), QStringLiteral("5")}));

  EXPECT_FALSE(WindowAsk::of({}));
  EXPECT_FALSE(WindowAsk::of({QStringLiteral("multi_window")}));
  EXPECT_FALSE(WindowAsk::of({QStringLiteral("--background"), QStringLiteral("3"), arg}));

  struct Case {
    const char* text;
    std::optional<QString> chat;
  } cases[] = {
      {R"({"kavri":"chat","server":"https://x","chat":"c1"})", QStringLiteral("c1")},
      {R"({"kavri":"chat","chat":"c1"})", std::nullopt},
      {R"({"kavri":"chat","server":7,"chat":"c1"})", std::nullopt},
      {R"({"kavri":"chat","server":"s","chat":7})", std::nullopt},
      {R"({"kavri":"tab","server":"s","chat":"c1"})", std::nullopt},
      {R"(["kavri","chat"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowAsk::chatOf(QString::fromUtf8(c.text)), c.chat) << c.text;
}

// The main window's manager over an in-process desk, with the session of
// "anna" started on the fake server.
class ChatWindowsTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    desk = std::make_shared<TestDesk>();
    mainWindow = std::make_unique<TestWindows>(desk, QStringLiteral("0"));
    state = &started();
    windows = std::make_unique<ChatWindows>(*state, PluginWindows(mainWindow.get()));
    runTask(windows->start());
  }
  void TearDown() override {
    windows.reset();
    AppStateSendingTest::TearDown();
  }

  // A call on "kavri/main" from that window.
  Json from(const QString& window, const QString& method, Json argument) {
    TestWindows child(desk, window);
    return runTask(child.callMain(method, std::move(argument)));
  }
  QString waitingKey() const { return QStringLiteral("kavri.windowsWaiting.") + api->server + QStringLiteral(".anna"); }
  std::optional<QString> open(const Json& row) { return runTask(windows->open(row)); }
  int refreshes() const {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.path == "/v1/auth/refresh") ++n;
    return n;
  }

  std::shared_ptr<TestDesk> desk;
  std::unique_ptr<TestWindows> mainWindow;
  AppState* state = nullptr;
  std::unique_ptr<ChatWindows> windows;
};

// Each wiring hands its session the facility it was given: two sessions in
// one process open their windows on their own desks.
TEST_F(ChatWindowsTest, TheSessionsWindowsAreTheOnesItsWiringWasGiven) {
  auto otherDesk = std::make_shared<TestDesk>();
  TestWindows otherMain(otherDesk, QStringLiteral("0"));
  shell::ProcessServices given;
  given.windows = [&otherMain] { return static_cast<platform::WindowFacility*>(&otherMain); };
  QTemporaryDir dir;
  const GateServices services = GateServices::standard(shell::productionWiring(std::move(given)), dir.path());
  auto made = services.windows(*state);
  auto* other = dynamic_cast<ChatWindows*>(made.get());
  ASSERT_TRUE(other);
  runTask(other->start());
  EXPECT_EQ(runTask(other->open({{"id", "c1"}})), std::nullopt);
  EXPECT_EQ(otherDesk->creates, 1);
  EXPECT_EQ(desk->creates, 0);

  // A wiring given none opens nothing and says so.
  QTemporaryDir none;
  auto bare = GateServices::standard(shell::productionWiring(), none.path()).windows(*state);
  auto* lone = dynamic_cast<ChatWindows*>(bare.get());
  ASSERT_TRUE(lone);
  runTask(lone->start());
  EXPECT_NE(runTask(lone->open({{"id", "c1"}})), std::nullopt);
  EXPECT_EQ(otherDesk->creates + desk->creates, 1);
}

TEST_F(ChatWindowsTest, OpensBringsUpAndKeepsToTheLimit) {
  const QString notHere = QStringLiteral("Этот чат пока нельзя открыть в отдельном окне");
  EXPECT_EQ(open({{"id", "c9"}, {"local", true}}), notHere);
  EXPECT_EQ(open({{"title", "без id"}}), notHere);
  EXPECT_EQ(open({{"id", 5}}), notHere);
  EXPECT_FALSE(ChatWindows::canOpen({{"id", "c9"}, {"local", true}}));
  EXPECT_TRUE(ChatWindows::canOpen({{"id", "c9"}, {"local", false}}));
  EXPECT_EQ(desk->creates, 0);

  EXPECT_EQ(open({{"id", "c1"}}), std::nullopt);
  ASSERT_EQ(desk->windows.size(), 2u);
  const auto& [made, record] = *desk->windows.rbegin();
  EXPECT_TRUE(record.hidden);
  EXPECT_EQ(WindowAsk::chatOf(record.argument), "c1");
  EXPECT_EQ(jsonString(jsonParse(record.argument.toStdString()), "server"), api->server);

  // Open already: brought to the front, nothing made.
  EXPECT_EQ(open({{"id", "c1"}}), std::nullopt);
  EXPECT_EQ(desk->creates, 1);
  EXPECT_EQ(desk->shows, std::vector<QString>{made});

  desk->add(QStringLiteral("{\"kavri\":\"other\"}"));  // not a chat window: not counted
  desk->add(chatArg(QStringLiteral("z1"), QStringLiteral("https://elsewhere")));  // any server counts
  EXPECT_EQ(open({{"id", "c2"}}), std::nullopt);
  EXPECT_EQ(open({{"id", "c3"}}), std::nullopt);
  EXPECT_EQ(open({{"id", "c4"}}), QStringLiteral("Открыто уже 4 окна с чатами — закройте одно, чтобы открыть ещё"));
  EXPECT_EQ(desk->creates, 3);

  mainWindow->close(made);
  desk->failCreate = true;
  EXPECT_EQ(open({{"id", "c4"}}), QStringLiteral("Не удалось открыть окно"));
  desk->failCreate = false;
  desk->failOthers = true;
  EXPECT_EQ(open({{"id", "c4"}}), QStringLiteral("Не удалось открыть окно"));
  desk->failOthers = false;
  desk->failShow = true;
  EXPECT_EQ(open({{"id", "c2"}}), QStringLiteral("Не удалось открыть окно"));
  EXPECT_TRUE(windows->opening().isEmpty());
}

TEST_F(ChatWindowsTest, TwoQuickOpensMakeOneWindow) {
  desk->holdCreate = std::make_shared<platform::Latch>();
  auto first = windows->open({{"id", "c1"}});
  auto second = windows->open({{"id", "c1"}});
  EXPECT_EQ(runTask(std::move(second)), std::nullopt);
  desk->holdCreate->set();
  EXPECT_EQ(runTask(std::move(first)), std::nullopt);
  EXPECT_EQ(desk->creates, 1);
  EXPECT_EQ(desk->windows.size(), 2u);
}

TEST_F(ChatWindowsTest, KeepsWaitingItemsAndAdoptsThemWhenTheWindowGoes) {
  const QString w = desk->add(chatArg(QStringLiteral("c1"), api->server));
  from(w, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", jsonValue(itemsText("u1"))}});
  EXPECT_EQ(windows->waiting().at(w), itemsText("u1"));
  const Json kept = jsonParse(prefs->getString(waitingKey()).value_or(QString()).toStdString());
  EXPECT_EQ(kept, Json({{jsonKey(w), jsonKey(itemsText("u1"))}}));

  // "[]" empties the entry; the key goes with the last one.
  from(w, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", "[]"}});
  EXPECT_TRUE(windows->waiting().empty());
  EXPECT_FALSE(prefs->contains(waitingKey()));
  from(w, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", jsonValue(itemsText("u1"))}});
  const QString other = desk->add(chatArg(QStringLiteral("c2"), api->server));
  from(other, QStringLiteral("waiting"), {{"window", jsonValue(other)}, {"items", jsonValue(itemsText("u2", "c2"))}});

  // A change that leaves both windows adopts nothing.
  mainWindow->changed();
  vtest::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(state->outbox().unsent.size(), 0u);

  mainWindow->close(w);
  ASSERT_TRUE(eventually([&] { return sending->posts("u1") == 1; }));
  EXPECT_EQ(windows->waiting().count(w), 0u);
  const Json left = jsonParse(prefs->getString(waitingKey()).value_or(QString()).toStdString());
  EXPECT_EQ(left, Json({{jsonKey(other), jsonKey(itemsText("u2", "c2"))}}));
  EXPECT_EQ(sending->posts("u2"), 0);
}

TEST_F(ChatWindowsTest, AStartAfterACrashAdoptsTheKeptItemsOnce) {
  windows.reset();
  Json kept{{"7", jsonKey(itemsText("u7"))}, {"8", 42}};
  prefs->setString(waitingKey(), QString::fromStdString(kept.dump()));
  ChatWindows again(*state, PluginWindows(mainWindow.get()));
  runTask(again.start());
  EXPECT_FALSE(prefs->contains(waitingKey()));
  ASSERT_TRUE(eventually([&] { return sending->posts("u7") == 1; }));
  ChatWindows third(*state, PluginWindows(mainWindow.get()));
  runTask(third.start());
  vtest::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(sending->posts("u7"), 1) << "adopted once";

  // A kept value that does not decode is dropped with its key.
  prefs->setString(waitingKey(), QStringLiteral("{not json"));
  ChatWindows fourth(*state, PluginWindows(mainWindow.get()));
  runTask(fourth.start());
  EXPECT_FALSE(prefs->contains(waitingKey()));
}

TEST_F(ChatWindowsTest, WaitingItemsLiveInTheOutboxFolderAndThePrefsOnesMoveThere) {
  windows.reset();
  QTemporaryDir home;
  const QString path = home.filePath(QStringLiteral("prefs.json"));
  platform::FilePrefs file(path);
  struct Unset {
    AppState* s;
    platform::Prefs* was;
    ~Unset() { s->prefs = was; }
  } unset{state, state->prefs};
  state->prefs = &file;
  // What an older version kept in prefs.json is adopted once, and the key goes.
  file.setString(waitingKey(), QString::fromStdString(Json{{"7", jsonKey(itemsText("u7"))}}.dump()));
  auto first = std::make_unique<ChatWindows>(*state, PluginWindows(mainWindow.get()));
  runTask(first->start());
  EXPECT_FALSE(file.contains(waitingKey()));
  ASSERT_TRUE(eventually([&] { return sending->posts("u7") == 1; }));

  // A window's items go to the folder, not to the preferences.
  const QString w = desk->add(chatArg(QStringLiteral("c1"), api->server));
  from(w, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", jsonValue(itemsText("u1"))}});
  EXPECT_TRUE(runTask(first->waitingOnDisk()));
  EXPECT_FALSE(file.contains(waitingKey()));
  const QString folder =
      OutboxFile::folderFor(path, api->server, QStringLiteral("anna")) + QStringLiteral("-windows");
  OutboxFile look(folder);
  const OutboxFile::Loaded kept = runTask(look.load());
  ASSERT_EQ(kept.items.size(), 1u);
  EXPECT_EQ(kept.items[0]["id"], "u1");

  // After a crash the next start adopts them once and empties the folder.
  first.reset();
  ChatWindows again(*state, PluginWindows(mainWindow.get()));
  runTask(again.start());
  ASSERT_TRUE(eventually([&] { return sending->posts("u1") == 1; }));
  EXPECT_TRUE(runTask(again.waitingOnDisk()));
  OutboxFile after(folder);
  EXPECT_TRUE(runTask(after.load()).items.empty());
  ChatWindows third(*state, PluginWindows(mainWindow.get()));
  runTask(third.start());
  vtest::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(sending->posts("u1"), 1) << "adopted once";
}

TEST_F(ChatWindowsTest, LendsTheTokenOnlyForItsServer) {
  const QString w = desk->add(chatArg(QStringLiteral("c1"), api->server));
  const QString token = *api->accessToken;
  const int before = refreshes();

  EXPECT_EQ(from(w, QStringLiteral("access"), {{"stale", nullptr}, {"server", "https://evil.example"}}),
            Json({{"how", "refused"}, {"access", nullptr}}));
  EXPECT_EQ(from(w, QStringLiteral("access"), {{"server", jsonValue(api->server + QStringLiteral("/"))}}),
            Json({{"how", "refused"}, {"access", nullptr}}));
  EXPECT_EQ(refreshes(), before) << "another server never renews";

  EXPECT_EQ(from(w, QStringLiteral("access"), {{"stale", nullptr}, {"server", jsonValue(api->server)}}),
            Json({{"how", "yes"}, {"access", jsonValue(token)}}));
  EXPECT_EQ(from(w, QStringLiteral("access"), {{"stale", "older"}, {"server", jsonValue(api->server)}}),
            Json({{"how", "yes"}, {"access", jsonValue(token)}}));
  EXPECT_EQ(refreshes(), before);

  // The child's token is the main one: renewed first.
  const Json renewed = from(w, QStringLiteral("access"), {{"stale", jsonValue(token)}, {"server", jsonValue(api->server)}});
  EXPECT_EQ(refreshes(), before + 1);
  EXPECT_EQ(renewed["how"], "yes");
  EXPECT_EQ(renewed["access"], jsonKey(*api->accessToken));
  EXPECT_NE(*api->accessToken, token);
}

TEST_F(ChatWindowsTest, ServesOnlyProvedWindowsAndTheirOwnItems) {
  const QString w = desk->add(chatArg(QStringLiteral("c1"), api->server));
  const QString other = desk->add(chatArg(QStringLiteral("c2"), api->server));
  const int before = refreshes();
  // A caller the link could not prove gets nothing.
  Json unproved = runTask(desk->main(QString(), QStringLiteral("access"),
                                     {{"stale", jsonValue(*api->accessToken)}, {"server", jsonValue(api->server)}}));
  EXPECT_TRUE(unproved.is_null());
  runTask(desk->main(QString(), QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", jsonValue(itemsText("u1"))}}));
  EXPECT_EQ(refreshes(), before);
  EXPECT_TRUE(windows->waiting().empty());

  // A window cannot set or clear the items of another one.
  from(w, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", jsonValue(itemsText("u1"))}});
  from(other, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", "[]"}});
  from(other, QStringLiteral("waiting"), {{"window", "99"}, {"items", jsonValue(itemsText("u9"))}});
  from(other, QStringLiteral("waiting"), {{"window", 3}, {"items", jsonValue(itemsText("u9"))}});
  ASSERT_EQ(windows->waiting().size(), 1u);
  EXPECT_EQ(windows->waiting().at(w), itemsText("u1"));

  // Arguments of the wrong shape answer none.
  EXPECT_TRUE(from(w, QStringLiteral("access"), Json("text")).is_object());
  EXPECT_TRUE(from(w, QStringLiteral("unknown"), {{"x", 1}}).is_null());
}

TEST_F(ChatWindowsTest, PrefChangesOnlySharedKeys) {
  const QString w = desk->add(chatArg(QStringLiteral("c1"), api->server));
  from(w, QStringLiteral("pref"), {{"key", "kavri.theme_mode"}, {"value", "dark"}});
  from(w, QStringLiteral("pref"), {{"key", "kavri.model"}, {"value", "m2"}});
  from(w, QStringLiteral("pref"), {{"key", "kavri.effort.m2"}, {"value", 3}});
  from(w, QStringLiteral("pref"), {{"key", "kavri.chatEffort.c1"}, {"value", "high"}});
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.theme_mode")));
  EXPECT_EQ(prefs->getString(QStringLiteral("kavri.model")), "m2");
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.effort.m2")));
  EXPECT_EQ(prefs->getString(QStringLiteral("kavri.chatEffort.c1")), "high");
  from(w, QStringLiteral("pref"), {{"key", "kavri.model"}, {"value", nullptr}});
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.model")));
}

TEST_F(ChatWindowsTest, OpenFromAChildFrontsTheMainWindow) {
  const QString w = desk->add(chatArg(QStringLiteral("c1"), api->server));
  EXPECT_TRUE(from(w, QStringLiteral("open"), {{"chat", "c2"}}).is_null());
  EXPECT_EQ(desk->fronts, 1);
  EXPECT_EQ(state->currentThreadId(), "c2");

  // Not in the list: fetched by its encoded id; a failure is swallowed.
  chats->failPath("/v1/threads/a%2Fb", 404, "not_found");
  EXPECT_TRUE(from(w, QStringLiteral("open"), {{"chat", "a/b"}}).is_null());
  EXPECT_EQ(desk->fronts, 1);
  bool asked = false;
  for (const auto& r : server.requests()) asked |= r.path == "/v1/threads/a%2Fb";
  EXPECT_TRUE(asked);
}

TEST_F(ChatWindowsTest, StopHandsEverythingOverAndThenAnswersNone) {
  const QString w = desk->add(chatArg(QStringLiteral("c1"), api->server));
  const QString plain = desk->add(QStringLiteral("{}"));
  std::vector<QString> closed;
  desk->served[w] = [&](QString method, Json) -> QCoro::Task<Json> {
    closed.push_back(method);
    co_return Json();
  };
  from(w, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", jsonValue(itemsText("u1"))}});
  auto handler = desk->main;

  runTask(windows->stop());
  EXPECT_EQ(state->outbox().unsent.size(), 1u) << "taken over without sending";
  EXPECT_EQ(sending->posts("u1"), 0);
  EXPECT_FALSE(prefs->contains(waitingKey()));
  EXPECT_FALSE(desk->main) << "kavri/main is no longer served";
  ASSERT_TRUE(eventually([&] { return closed.size() == 1; }));
  EXPECT_EQ(closed, std::vector<QString>{QStringLiteral("close")});
  for (const auto& [window, method] : desk->windowCalls) EXPECT_NE(window, plain);

  const int before = refreshes();
  EXPECT_TRUE(runTask(handler(w, QStringLiteral("access"), {{"server", jsonValue(api->server)}})).is_null());
  runTask(handler(w, QStringLiteral("pref"), {{"key", "kavri.model"}, {"value", "m3"}}));
  runTask(handler(w, QStringLiteral("waiting"), {{"window", jsonValue(w)}, {"items", jsonValue(itemsText("u2"))}}));
  EXPECT_EQ(refreshes(), before);
  EXPECT_FALSE(prefs->contains(QStringLiteral("kavri.model")));
  EXPECT_TRUE(windows->waiting().empty());
  EXPECT_EQ(open({{"id", "c2"}}), QStringLiteral("Этот чат пока нельзя открыть в отдельном окне"));
  runTask(windows->stop());  // once only
}

// ---- LentPrefs ------------------------------------------------------------------------------------

TEST(LentPrefsTest, SeedsWithoutTheMainWindowsOwnKeysAndForwardsSharedOnes) {
  auto main = std::make_shared<platform::MemoryPrefs>();
  main->setString(QStringLiteral("kavri.outbox.https://x.anna"), QStringLiteral("[]"));
  main->setString(QStringLiteral("kavri.session"), QStringLiteral("{}"));
  main->setString(QStringLiteral("kavri.windowsWaiting.https://x.anna"), QStringLiteral("{}"));
  main->setString(QStringLiteral("kavri.sessions"), QStringLiteral("kept: not the session key"));
  main->setBool(QStringLiteral("kavri.sidebar.hidden"), true);
  main->setInt(QStringLiteral("kavri.count"), 3);
  main->setNumber(QStringLiteral("kavri.text_scale"), 1.0);
  main->setStringList(QStringLiteral("kavri.sidebar.collapsed"), {QStringLiteral("a")});
  main->setString(QStringLiteral("kavri.model"), QStringLiteral("m1"));

  std::shared_ptr<platform::Prefs> process = main;
  std::vector<std::pair<QString, Json>> told;
  EXPECT_TRUE(LentPrefs::lend(process, [&](const QString& key, const Json& value) { told.emplace_back(key, value); }));
  EXPECT_FALSE(LentPrefs::lend(process, [](const QString&, const Json&) {})) << "lent once";
  auto& lent = *process;
  ASSERT_NE(&lent, main.get());
  EXPECT_EQ(lent.keys(), (QStringList{QStringLiteral("kavri.sessions"), QStringLiteral("kavri.sidebar.hidden"),
                                      QStringLiteral("kavri.count"), QStringLiteral("kavri.text_scale"),
                                      QStringLiteral("kavri.sidebar.collapsed"), QStringLiteral("kavri.model")}));
  EXPECT_EQ(lent.getBool(QStringLiteral("kavri.sidebar.hidden")), true);
  EXPECT_EQ(lent.getInt(QStringLiteral("kavri.count")), 3);
  EXPECT_FALSE(lent.getInt(QStringLiteral("kavri.text_scale"))) << "a real number stays one";
  EXPECT_EQ(lent.getNumber(QStringLiteral("kavri.text_scale")), 1.0);
  EXPECT_EQ(lent.getStringList(QStringLiteral("kavri.sidebar.collapsed")), QStringList{QStringLiteral("a")});

  lent.setString(QStringLiteral("kavri.theme_mode"), QStringLiteral("dark"));
  lent.setString(QStringLiteral("kavri.model.c1"), QStringLiteral("m2"));
  lent.setInt(QStringLiteral("kavri.effort.m2"), 2);
  lent.remove(QStringLiteral("kavri.chatEffort.c1"));
  lent.setString(QStringLiteral("kavri.outbox.https://x.anna"), QStringLiteral("[1]"));
  lent.remove(QStringLiteral("kavri.outbox.https://x.anna"));
  lent.remove(QStringLiteral("kavri.sidebar.hidden"));
  const std::vector<std::pair<QString, Json>> expected{
      {QStringLiteral("kavri.model.c1"), "m2"},
      {QStringLiteral("kavri.effort.m2"), 2},
      {QStringLiteral("kavri.chatEffort.c1"), nullptr},
      {QStringLiteral("kavri.outbox.https://x.anna"), "[1]"},
      {QStringLiteral("kavri.outbox.https://x.anna"), nullptr},
  };
  EXPECT_EQ(told, expected);
  EXPECT_EQ(lent.getString(QStringLiteral("kavri.theme_mode")), "dark") << "kept in the copy";
  EXPECT_FALSE(main->contains(QStringLiteral("kavri.theme_mode")));
  EXPECT_TRUE(main->contains(QStringLiteral("kavri.sidebar.hidden")));

  EXPECT_TRUE(LentPrefs::shared(QStringLiteral("kavri.model")));
  EXPECT_FALSE(LentPrefs::shared(QStringLiteral("kavri.models")));
  EXPECT_FALSE(LentPrefs::shared(QStringLiteral("kavri.effort")));
  EXPECT_FALSE(LentPrefs::outbox(QStringLiteral("kavri.outbox")));
}

// ---- PluginLink -----------------------------------------------------------------------------------

class PluginLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk = std::make_shared<TestDesk>();
    desk->windows[QStringLiteral("3")] = {};
    own = std::make_unique<TestWindows>(desk, QStringLiteral("3"));
    link = std::make_unique<PluginLink>(QStringLiteral("3"), own.get(), &channels);
    link->wait = [this](std::chrono::milliseconds pause) -> QCoro::Task<> {
      pauses.push_back(pause);
      if (pauses.size() == readyAfter) serveRunner();
      co_return;
    };
  }
  void serveRunner() {
    channels.serve(QStringLiteral("kavri/window"), [this](QString method, Json argument) -> QCoro::Task<Json> {
      runnerCalls.emplace_back(method, argument);
      if (method == QLatin1String("close") && failClose) throw platform::PlatformError(QStringLiteral("x"), QStringLiteral("no"));
      co_return Json();
    });
  }

  platform::MethodChannels channels;
  std::shared_ptr<TestDesk> desk;
  std::unique_ptr<TestWindows> own;
  std::unique_ptr<PluginLink> link;
  std::vector<std::chrono::milliseconds> pauses;
  std::size_t readyAfter = 0;
  bool failClose = false;
  std::vector<std::pair<QString, Json>> runnerCalls;
};

TEST_F(PluginLinkTest, WaitsForTheRunnerAtMostFiftyAttempts) {
  runTask(link->ready());
  EXPECT_EQ(link->attempts(), 50);
  EXPECT_EQ(pauses.size(), 49u);
  EXPECT_EQ(pauses.front(), std::chrono::milliseconds(100));
  runTask(link->ready());
  EXPECT_EQ(pauses.size(), 49u) << "waited once";
  // Given up: the operations go ahead; a title that fails is ignored.
  runTask(link->title(QStringLiteral("Чат — Velmora")));
}

TEST_F(PluginLinkTest, ALateRunnerIsWaitedForAndThenServes) {
  readyAfter = 3;
  desk->main = [](QString caller, QString method, Json) -> QCoro::Task<Json> {
    co_return Json{{"caller", jsonValue(caller)}, {"method", jsonValue(method)}};
  };
  Json answer = runTask(link->ask(QStringLiteral("access"), Json::object()));
  EXPECT_EQ(answer, Json({{"caller", "3"}, {"method", "access"}}));
  EXPECT_EQ(link->attempts(), 4);
  ASSERT_EQ(runnerCalls.size(), 1u);
  EXPECT_EQ(runnerCalls[0], (std::pair<QString, Json>{QStringLiteral("title"), "Velmora"}));

  runTask(link->title(QStringLiteral("Чат c1 — Velmora")));
  runTask(link->show());
  EXPECT_EQ(desk->shows, std::vector<QString>{QStringLiteral("3")});
  runTask(link->close());
  EXPECT_EQ(runnerCalls.back().first, "close");
  EXPECT_FALSE(desk->windows[QStringLiteral("3")].hidden);
  failClose = true;
  runTask(link->close());
  EXPECT_TRUE(desk->windows[QStringLiteral("3")].hidden) << "hidden when the runner cannot close it";
}

TEST_F(PluginLinkTest, AnyOtherFailureEndsTheWaitAtOnce) {
  channels.serve(QStringLiteral("kavri/window"), [](QString, Json) -> QCoro::Task<Json> {
    throw platform::NotImplemented(QStringLiteral("title"));
    co_return Json();
  });
  runTask(link->ready());
  EXPECT_EQ(link->attempts(), 1);
  EXPECT_TRUE(pauses.empty());
}

// ---- The child window's screen --------------------------------------------------------------------

QStringList pageTexts(QWidget* page);

class ChatWindowAppTest : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    process = prefs;
    desk = std::make_shared<TestDesk>();
    desk->windows[QStringLiteral("3")] = {};
    own = std::make_unique<TestWindows>(desk, QStringLiteral("3"));
    channels.serve(QStringLiteral("kavri/window"), [this](QString method, Json argument) -> QCoro::Task<Json> {
      runnerCalls.emplace_back(method, argument);
      co_return Json();
    });
    // The main window's side, scripted.
    desk->main = [this](QString caller, QString method, Json argument) -> QCoro::Task<Json> {
      asked.emplace_back(caller, method, argument);
      if (method == QLatin1String("access")) co_return Json{{"how", "yes"}, {"access", jsonValue(*api->accessToken)}};
      co_return Json();
    };
  }
  void TearDown() override {
    app.reset();
    AppStateSendingTest::TearDown();
  }
  ChatWindowApp& make(const QString& chat) {
    WindowAsk ask{QStringLiteral("3"), chat.isEmpty() ? QString() : api->server, chat};
    auto link = std::make_shared<PluginLink>(QStringLiteral("3"), own.get(), &channels);
    shell::ProcessServices services;
    services.prefs = [this]() -> platform::Prefs& { return *process; };
    app = std::make_unique<ChatWindowApp>(
        ask, [this](const QString& server) { return std::make_shared<Api>(server, childSecrets); },
        [this](LentPrefs::Forward forward) { return LentPrefs::lend(process, std::move(forward)); },
        shell::productionWiring(std::move(services)), link);
    return *app;
  }
  int askedFor(const QString& method) const {
    int n = 0;
    for (const auto& a : asked) n += std::get<1>(a) == method;
    return n;
  }

  platform::MethodChannels channels;
  // The main window's, as a child window reads them.
  std::shared_ptr<platform::Secrets> childSecrets = vtest::childSecrets(store);
  std::shared_ptr<TestDesk> desk;
  std::unique_ptr<TestWindows> own;
  // The process's store as main holds it: the fixture's, then the lent copy.
  std::shared_ptr<platform::Prefs> process;
  std::unique_ptr<ChatWindowApp> app;
  std::vector<std::pair<QString, Json>> runnerCalls;
  std::vector<std::tuple<QString, QString, Json>> asked;
};

// Closing the window while its chat list is held aborts its opening at the
// server.
TEST_F(ChatWindowAppTest, ClosingTheWindowAbortsItsOpeningAtTheServer) {
  vtest::HeldRoute held(server, "GET", "/v1/threads");
  make(QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return held.arrived(); }));
  app.reset();
  EXPECT_TRUE(eventually([&] { return held.hungUp(); }));
}

TEST_F(ChatWindowAppTest, OpensItsChatWithALentTokenTitlesAndCloses) {
  prefs->setString(QStringLiteral("kavri.model"), QStringLiteral("m1"));
  auto& w = make(QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return w.phase() != ChatWindowApp::Phase::opening; }));
  ASSERT_EQ(w.phase(), ChatWindowApp::Phase::open) << w.errorText().toStdString();
  EXPECT_GE(askedFor(QStringLiteral("access")), 1);
  EXPECT_FALSE(w.api()->accessToken->isEmpty());
  EXPECT_EQ(w.title(), QStringLiteral("Чат c1 — Velmora"));
  EXPECT_EQ(w.windowTitle(), w.title());
  w.resize(760, 840);
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  w.grab().save(uitest::artifactDir() + QStringLiteral("/chat_window.png"));
  ASSERT_TRUE(eventually([&] { return runnerCalls.size() >= 2; }));
  EXPECT_EQ(runnerCalls.back(), (std::pair<QString, Json>{QStringLiteral("title"), "Чат c1 — Velmora"}));
  const auto titles = runnerCalls.size();
  w.state()->notifyListeners();
  vtest::spin(std::chrono::milliseconds(10));
  EXPECT_EQ(runnerCalls.size(), titles) << "set only when it changed";

  // The child's store is lent: shared keys and the outbox go to the main window.
  auto& store = *process;
  EXPECT_NE(&store, prefs.get());
  EXPECT_EQ(w.state()->prefs, &store) << "the window's session keeps the lent store";
  EXPECT_EQ(store.getString(QStringLiteral("kavri.model")), "m1");
  store.setString(QStringLiteral("kavri.model"), QStringLiteral("m2"));
  store.setString(QStringLiteral("kavri.outbox.x.anna"), QStringLiteral("[]"));
  store.setBool(QStringLiteral("kavri.model.c1"), true);  // not text: not forwarded
  ASSERT_TRUE(eventually([&] { return askedFor(QStringLiteral("waiting")) == 1; }));
  EXPECT_EQ(askedFor(QStringLiteral("pref")), 1);
  for (const auto& [caller, method, argument] : asked) {
    EXPECT_EQ(caller, "3");
    if (method == QLatin1String("waiting")) {
      EXPECT_EQ(argument, Json({{"window", "3"}, {"items", "[]"}}));
    }
    if (method == QLatin1String("pref")) {
      EXPECT_EQ(argument, Json({{"key", "kavri.model"}, {"value", "m2"}}));
    }
  }

  // Every third tick looks the chat over.
  w._tick();
  w._tick();
  EXPECT_EQ(w.looks(), 0);
  w._tick();
  EXPECT_EQ(w.looks(), 1);

  // Another chat goes to the main window.
  auto other = w.state()->openThread({{"id", "c2"}});
  runTask(std::move(other));
  ASSERT_TRUE(eventually([&] { return askedFor(QStringLiteral("open")) == 1; }));

  // "close" from the main window.
  ASSERT_TRUE(desk->served.count(QStringLiteral("3")));
  EXPECT_TRUE(runTask(own->callWindow(QStringLiteral("3"), QStringLiteral("close"), Json())).is_null());
  ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::closed; }));
  ASSERT_TRUE(eventually([&] { return runnerCalls.back().first == QLatin1String("close"); }));
  EXPECT_TRUE(AppStatePeer::left(*w.state()));
}

// A reply's file is one card, under the reply: the media slot shows it, the row adds no second one.
TEST_F(ChatWindowAppTest, AReplysFileShowsOnce) {
  vtest::FakeChat chat;
  chat.messages.push_back({{"id", "c1-m1"}, {"seq", 1}, {"role", "user"}, {"text", "Пришли протокол"},
                           {"created_at", "2026-01-02T10:00:00Z"}});
  chat.messages.push_back({{"id", "c1-m2"},
                           {"seq", 2},
                           {"role", "assistant"},
                           {"text", "Вот протокол встречи."},
                           {"created_at", "2026-01-02T10:01:00Z"},
                           {"attachments",
                            {{{"id", "pdf1"}, {"name", "Протокол.pdf"}, {"kind", "file"}, {"mime", "application/pdf"},
                              {"size", 48000}}}}});
  chat.updatedAt = "2026-01-02T10:01:00Z";
  chats->putChat("c1", chat);
  auto& w = make(QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return w.phase() != ChatWindowApp::Phase::opening; }));
  ASSERT_EQ(w.phase(), ChatWindowApp::Phase::open) << w.errorText().toStdString();
  w.resize(760, 840);
  auto* screen = w.findChild<ChatState*>();
  ASSERT_TRUE(screen);
  feed::FeedView* feed = screen->feedRows();
  ASSERT_TRUE(feed);
  ASSERT_TRUE(eventually([&] { return feed->laidOut(QStringLiteral("c1-m2")); }));
  // The cards the pointer finds over the row, by their place.
  const feed::Block* row = feed->rowBlock(QStringLiteral("c1-m2"));
  ASSERT_TRUE(row);
  QSet<QPair<int, int>> cards;
  for (qreal y = 0; y < row->lastSize().height(); y += 6)
    for (qreal x = 0; x < row->lastSize().width(); x += 6)
      if (const auto hit = row->hitTest(QPointF(x, y)); hit && hit->tooltip == QStringLiteral("Протокол.pdf"))
        cards.insert({qRound(hit->rect.left()), qRound(hit->rect.top())});
  EXPECT_EQ(cards.size(), 1);
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  w.grab().save(uitest::artifactDir() + QStringLiteral("/chat_window_reply_file.png"));
}

// The reply's blocks stay painted while the chat moves to a project: the
// scope around the body hands them the new context, the row is not rebuilt.
TEST_F(ChatWindowAppTest, AChangedBlockStateReachesABlockAlreadyPainted) {
  vtest::FakeChat chat;
  chat.messages.push_back({{"id", "c1-m1"}, {"seq", 1}, {"role", "user"}, {"text", "Что сделать?"},
                           {"created_at", "2026-01-02T10:00:00Z"}});
  chat.messages.push_back(
      {{"id", "c1-m2"},
       {"seq", 2},
       {"role", "assistant"},
       {"text",
        "Список:\n\n```velmora-checklist\n{\"title\": \"Дела\", \"items\": [{\"text\": \"Первое\"}]}\n```"},
       {"created_at", "2026-01-02T10:01:00Z"}});
  chat.updatedAt = "2026-01-02T10:01:00Z";
  chats->putChat("c1", chat);
  auto& w = make(QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return w.phase() != ChatWindowApp::Phase::opening; }));
  ASSERT_EQ(w.phase(), ChatWindowApp::Phase::open) << w.errorText().toStdString();
  w.resize(760, 840);
  auto* screen = w.findChild<ChatState*>();
  ASSERT_TRUE(screen);
  feed::FeedView* feed = screen->feedRows();
  ASSERT_TRUE(eventually([&] { return feed->laidOut(QStringLiteral("c1-m2")) && !w.state()->loadingMessages; }));
  // Blocks are looked up afresh each time: a row built again takes its old blocks with it.
  auto rowNow = [&] { return feed->rowBlock(QStringLiteral("c1-m2")); };
  auto scopeNow = [&]() -> const feed::RichBlockScope* {
    const auto found = vtest::blocksOfType<feed::RichBlockScope>(rowNow());
    return found.size() == 1 ? found[0] : nullptr;
  };
  auto slotNow = [&]() -> const rich::RichBlockSlot* {
    const auto found = vtest::blocksOfType<rich::RichBlockSlot>(rowNow());
    return found.size() == 1 ? found[0] : nullptr;
  };
  ASSERT_TRUE(scopeNow() && slotNow());
  EXPECT_FALSE(scopeNow()->env().projectId);
  EXPECT_EQ(scopeNow()->env().messageId, QStringLiteral("c1-m2"));
  EXPECT_TRUE(scopeNow()->env().last);
  EXPECT_EQ(scopeNow()->dependants(), 1);

  // The chat's side loads (turns, steps, block states, its media space) may still land and
  // build the row again; a round counts once none landed during it.
  bool kept = false;
  for (int round = 0; round < 10 && !kept; ++round) {
    const feed::Block* row = rowNow();
    const feed::Block* painted = slotNow()->shown();
    ASSERT_TRUE(painted);
    const QString project = QStringLiteral("p%1").arg(7 + round);
    w.state()->currentThread["project_id"] = project.toStdString();
    w.state()->notifyListeners();
    ASSERT_TRUE(eventually([&] {
      const feed::RichBlockScope* scope = scopeNow();
      return scope && scope->env().projectId == project;
    }));
    if (rowNow() != row) continue;
    kept = true;
    EXPECT_NE(slotNow()->shown(), painted) << "the block was built again for the new context";
  }
  ASSERT_TRUE(kept) << "the row keeps its blocks";
  EXPECT_EQ(scopeNow()->env().messageId, QStringLiteral("c1-m2"));

  // Only the context's own fields count: a build that changes nothing leaves the block as it is.
  const feed::Block* rebuilt = slotNow()->shown();
  w.state()->notifyListeners();
  vtest::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(slotNow()->shown(), rebuilt);
}

TEST_F(ChatWindowAppTest, AnEmptyChatShowsTheErrorPage) {
  auto& w = make(QString());
  ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::failed; }));
  EXPECT_EQ(w.errorText(), QStringLiteral("Окно открыто без чата"));
  EXPECT_EQ(w.state(), nullptr);
  ASSERT_NE(w.page(), nullptr);
  EXPECT_EQ(w.page()->objectName(), QStringLiteral("window-failed"));
  EXPECT_EQ(pageTexts(w.page()), (QStringList{QStringLiteral("Чат не открылся. Окно открыто без чата"),
                                                  QStringLiteral("Закрыть окно")}))
      << "no retry without a chat";
}

TEST_F(ChatWindowAppTest, ReadsTheLentAnswer) {
  auto& w = make(QStringLiteral("c1"));
  struct Case {
    Json answer;
    Renewed how;
    std::optional<QString> access;
  } cases[] = {
      {Json("yes"), Renewed::offline, std::nullopt},
      {Json(), Renewed::offline, std::nullopt},
      {{{"how", "yes"}, {"access", "t1"}}, Renewed::yes, QStringLiteral("t1")},
      {{{"how", "refused"}, {"access", 5}}, Renewed::refused, std::nullopt},
      {{{"how", "none"}}, Renewed::none, std::nullopt},
      {{{"how", "maybe"}, {"access", "t2"}}, Renewed::offline, QStringLiteral("t2")},
      {{{"how", 1}}, Renewed::offline, std::nullopt},
  };
  for (const auto& c : cases) {
    desk->main = [&](QString, QString, Json argument) -> QCoro::Task<Json> {
      EXPECT_EQ(argument, Json({{"stale", "old"}, {"server", jsonValue(api->server)}}));
      co_return c.answer;
    };
    LendRecord record = runTask(w._lend(QStringLiteral("old")));
    EXPECT_EQ(record.how, c.how) << c.answer.dump();
    EXPECT_EQ(record.access, c.access) << c.answer.dump();
  }
  desk->main = nullptr;
  EXPECT_EQ(runTask(w._lend(std::nullopt)).how, Renewed::offline) << "no main window: offline";
}

// The window's pages: their texts and buttons in order.
QStringList pageTexts(QWidget* page) {
  QStringList out;
  if (!page) return out;
  for (auto* l : page->findChildren<KitLabel*>()) out << l->text();
  for (auto* b : page->findChildren<AppButton*>()) out << b->label();
  return out;
}

AppButton* pageButton(QWidget* page, const QString& label) {
  for (auto* b : page->findChildren<AppButton*>())
    if (b->label() == label) return b;
  return nullptr;
}

void savePage(QWidget& w, const QString& name) {
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  w.resize(760, 840);
  uitest::settle();
  w.grab().save(uitest::artifactDir() + QStringLiteral("/chat_window_") + name + QStringLiteral(".png"));
}

TEST_F(ChatWindowAppTest, AChatDeletedOrArchivedOnTheServerTurnsTheWindowGoneOnTheThirdTick) {
  const auto requestsOf = [&](const std::string& path) {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET" && r.path == path;
    return n;
  };
  struct Case {
    const char* chat;
    std::function<void()> change;
  } cases[] = {
      {"c1", [&] { chats->removeThread("c1"); }},
      {"c2", [&] { chats->updateThread("c2", [](vtest::FakeJson& row) { row["archived"] = true; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat);
    auto& w = make(QString::fromLatin1(c.chat));
    ASSERT_TRUE(eventually([&] { return w.phase() != ChatWindowApp::Phase::opening; }));
    ASSERT_EQ(w.phase(), ChatWindowApp::Phase::open) << w.errorText().toStdString();
    EXPECT_EQ(w.page()->objectName(), QStringLiteral("window-chat"));
    EXPECT_TRUE(w.lookTimer().isActive());
    EXPECT_EQ(w.lookTimer().interval(), 5000);
    const std::string path = std::string("/v1/threads/") + c.chat;
    const int before = requestsOf(path);
    // Found in the refreshed list: no request of its own.
    for (int i = 0; i < 3; ++i) w._tick();
    ASSERT_TRUE(eventually([&] { return w.looks() == 1 && !w.looking(); }));
    vtest::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(requestsOf(path), before);
    if (std::string(c.chat) == "c1") savePage(w, QStringLiteral("open"));

    c.change();
    w._tick();
    w._tick();
    EXPECT_EQ(w.looks(), 1);
    w._tick();
    ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::gone; }));
    EXPECT_EQ(requestsOf(path), before + 1);
    EXPECT_FALSE(w.lookTimer().isActive());
    EXPECT_EQ(w.page()->objectName(), QStringLiteral("window-gone"));
    EXPECT_EQ(pageTexts(w.page()),
              (QStringList{QStringLiteral("Этого чата больше нет: его удалили или перенесли в архив."),
                           QStringLiteral("Закрыть окно")}));
    if (std::string(c.chat) == "c1") savePage(w, QStringLiteral("gone"));
    w._tick();
    w._tick();
    w._tick();
    EXPECT_EQ(w.looks(), 2) << "no checks once gone";
    uitest::click(pageButton(w.page(), QStringLiteral("Закрыть окно")));
    ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::closed; }));
  }
}

TEST_F(ChatWindowAppTest, AFailedLoadOffersARetryAndA404IsGone) {
  chats->failPath("/v1/threads/c9", 500);
  auto& w = make(QStringLiteral("c9"));
  ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::failed; }));
  EXPECT_EQ(w.state(), nullptr) << "the state of a failed load is dropped";
  EXPECT_EQ(w.page()->objectName(), QStringLiteral("window-failed"));
  const QStringList texts = pageTexts(w.page());
  ASSERT_EQ(texts.size(), 3);
  EXPECT_EQ(texts[0], QStringLiteral("Чат не открылся. ") + w.errorText());
  EXPECT_FALSE(w.errorText().isEmpty());
  EXPECT_EQ(texts.mid(1), (QStringList{QStringLiteral("Повторить"), QStringLiteral("Закрыть окно")}));
  savePage(w, QStringLiteral("failed"));

  // The retry loads again without a second set-up; now the chat is not there at all.
  chats->clearFailure("/v1/threads/c9");
  const auto served = desk->served.size();
  uitest::click(pageButton(w.page(), QStringLiteral("Повторить")));
  ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::gone; }));
  EXPECT_EQ(desk->served.size(), served);
  EXPECT_TRUE(w.errorText().isEmpty());
  EXPECT_EQ(w.page()->objectName(), QStringLiteral("window-gone"));
  EXPECT_EQ(w.state(), nullptr);
}

TEST_F(ChatWindowAppTest, MalformedAccessAnswersFailTheLoadWithoutACrash) {
  for (Json bad : {Json::array({1, 2}), Json{{"how", "yes"}, {"access", 5}}, Json{{"how", "perhaps"}}, Json("yes")}) {
    SCOPED_TRACE(bad.dump());
    desk->main = [this, bad](QString caller, QString method, Json argument) -> QCoro::Task<Json> {
      asked.emplace_back(caller, method, argument);
      co_return bad;
    };
    auto& w = make(QStringLiteral("c1"));
    ASSERT_TRUE(eventually([&] { return w.phase() != ChatWindowApp::Phase::opening; }));
    EXPECT_EQ(w.phase(), ChatWindowApp::Phase::failed);
    EXPECT_FALSE(w.api()->accessToken.has_value() && !w.api()->accessToken->isEmpty());
    EXPECT_EQ(w.page()->objectName(), QStringLiteral("window-failed"));
  }
}

TEST_F(ChatWindowAppTest, TitleMenuAndKeys) {
  auto& w = make(QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::open; }));
  const auto titleCalls = [&] {
    int n = 0;
    for (const auto& [method, argument] : runnerCalls) n += method == QLatin1String("title");
    return n;
  };
  // The link names a new window "Velmora" itself; then the chat's title.
  ASSERT_TRUE(eventually([&] { return titleCalls() == 2; }));
  struct Case {
    Json title;
    const char* shown;
  } cases[] = {
      {"  Планы \n", "Планы — Velmora"},
      {"Планы", "Планы — Velmora"},
      {"   ", "Velmora"},
      {Json(), "Velmora"},
      {42, "Velmora"},
  };
  int sent = 2;
  QString last = w.title();
  for (const auto& c : cases) {
    w.state()->currentThread["title"] = c.title;
    w.state()->notifyListeners();
    EXPECT_EQ(w.title(), QString::fromUtf8(c.shown)) << c.title.dump();
    EXPECT_EQ(w.windowTitle(), w.title());
    if (w.title() != last) ++sent;
    last = w.title();
    ASSERT_TRUE(eventually([&] { return titleCalls() == sent; }));
  }
  vtest::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(titleCalls(), 4) << "the same title is sent once";

  // The window menu: its rows in order; "Показать в основном окне" asks the main window.
  w.show();
  platform::quietly(w._menu(w.mapToGlobal(QPointF(200, 200))));
  MacMenuPopover* menu = nullptr;
  ASSERT_TRUE(eventually([&] { return (menu = uitest::openMenu(w)) != nullptr; }));
  QStringList rows;
  QWidget* toMain = nullptr;
  for (QWidget* row : menu->rowViews()) {
    auto* a = dynamic_cast<KitAccessible*>(row);
    if (!a) continue;
    rows << a->semantics().name;
    if (a->semantics().name == QStringLiteral("Показать в основном окне")) toMain = row;
  }
  EXPECT_EQ(rows, (QStringList{QStringLiteral("Переименовать"), QStringLiteral("Экспорт в Markdown"),
                               QStringLiteral("Экспорт в PDF"), QStringLiteral("Показать в основном окне"),
                               QStringLiteral("Закрыть окно")}));
  EXPECT_NE(menu->findChild<TextScaleMenuSlider*>(), nullptr);
  ASSERT_NE(toMain, nullptr);
  uitest::click(toMain);
  ASSERT_TRUE(eventually([&] { return askedFor(QStringLiteral("open")) == 1; }));
  for (const auto& [caller, method, argument] : asked)
    if (method == QLatin1String("open")) {
      EXPECT_EQ(argument, Json({{"chat", "c1"}}));
    }

  // Text size keys from inside the chat screen.
  resetTextScale(nullptr);
  QWidget* inside = w.chatScreen();
  ASSERT_NE(inside, nullptr);
  QTest::keyClick(inside, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(AppTextScale::instance().value(), 1.05);
  QTest::keyClick(inside, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  QTest::keyClick(inside, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(AppTextScale::instance().value(), 0.95);
  QTest::keyClick(inside, Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(AppTextScale::instance().value(), 1.0);

  // Ctrl+W closes once; a later "close" from the main window does nothing more.
  QTest::keyClick(inside, Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::closed; }));
  ASSERT_TRUE(eventually([&] { return runnerCalls.back().first == QLatin1String("close"); }));
  const auto calls = runnerCalls.size();
  runTask(own->callWindow(QStringLiteral("3"), QStringLiteral("close"), Json()));
  QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
  vtest::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(runnerCalls.size(), calls);
  EXPECT_TRUE(AppStatePeer::left(*w.state()));
}

TEST_F(ChatWindowAppTest, AnotherOpenChatShowsTheGonePageAtOnce) {
  auto& w = make(QStringLiteral("c1"));
  ASSERT_TRUE(eventually([&] { return w.phase() == ChatWindowApp::Phase::open; }));
  w.state()->currentThread = Json();
  w.state()->notifyListeners();
  EXPECT_EQ(w.phase(), ChatWindowApp::Phase::gone);
  EXPECT_EQ(w.page()->objectName(), QStringLiteral("window-gone"));
  EXPECT_FALSE(w.lookTimer().isActive());
}

}  // namespace
