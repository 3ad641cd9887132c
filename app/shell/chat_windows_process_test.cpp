// A chat in a window of its own, as the app runs it: the main window's
// manager starts a real `Velmora multi_window …` process over the process
// facility; the child proves itself, borrows the session's token, opens its
// chat from the fake server and closes when the session stops.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/process_windows.h"
#include "platform/secure_store.h"
#include "shell/chat_windows.h"
#include "state/app_state_test_fixture.h"

namespace {

using apptest::AppStateSendingTest;
using vtest::runTask;

class ChatWindowProcess : public AppStateSendingTest {
 protected:
  void SetUp() override {
    AppStateSendingTest::SetUp();
    ASSERT_TRUE(home.isValid());
    // The child keeps its files in a folder of this test, and shares the
    // device key of this session through the file store it reads.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"})
      kept.emplace_back(name, qgetenv(name));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    platform::FileSecureStore childStore(home.filePath(QStringLiteral("data/Velmora/Velmora/secure/store.json")));
    for (const auto& [key, value] : runTask(store->readAll())) runTask(childStore.write(key, value));

    facility = platform::ProcessWindows::forMain(QStringLiteral(VELMORA_BIN_DIR "/Velmora"));
    state = &started();
    windows = std::make_unique<ChatWindows>(*state, PluginWindows(facility.get()));
    runTask(windows->start());
  }
  void TearDown() override {
    if (windows) runTask(windows->stop());
    windows.reset();
    facility.reset();  // waits for the children
    for (const auto& [name, value] : kept) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
    AppStateSendingTest::TearDown();
  }

  // Requests for the chat with the token this session holds.
  int chatLoadsWithOurToken(const std::string& chat) const {
    int n = 0;
    const std::string bearer = "Bearer " + api->accessToken.value_or(QString()).toStdString();
    for (const auto& r : server.requests())
      if (r.method == "GET" && r.path.rfind("/v1/threads/" + chat, 0) == 0 && r.header("authorization") == bearer) ++n;
    return n;
  }

  QTemporaryDir home;
  std::vector<std::pair<const char*, QByteArray>> kept;
  std::unique_ptr<platform::ProcessWindows> facility;
  AppState* state = nullptr;
  std::unique_ptr<ChatWindows> windows;
};

TEST_F(ChatWindowProcess, AChildWindowBorrowsTheSessionOpensItsChatAndClosesWithIt) {
  const int before = chatLoadsWithOurToken("c1");
  EXPECT_EQ(runTask(windows->open(Json{{"id", "c1"}, {"title", "Чат c1"}})), std::nullopt);
  std::map<QString, QString> others = runTask(facility->others());
  ASSERT_EQ(others.size(), 1u);
  const QString id = others.begin()->first;
  EXPECT_EQ(WindowAsk::chatOf(others.begin()->second), QStringLiteral("c1"));

  ASSERT_TRUE(eventually([&] { return facility->linked(id); }, std::chrono::seconds(60)));
  ASSERT_TRUE(eventually([&] { return chatLoadsWithOurToken("c1") > before; }, std::chrono::seconds(60)))
      << "the child loads its chat with the lent token";
  // A second open brings that window up instead of making another.
  EXPECT_EQ(runTask(windows->open(Json{{"id", "c1"}})), std::nullopt);
  EXPECT_EQ(runTask(facility->others()).size(), 1u);

  runTask(windows->stop());
  ASSERT_TRUE(eventually([&] { return runTask(facility->others()).empty(); }, std::chrono::seconds(60)))
      << "the child closes when the session stops";
}

}  // namespace
