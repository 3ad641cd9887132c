#pragma once

// Test ground for AppState: the fake server's sign-in and chat sides, an
// in-memory preference store, shelves in a temporary folder and the signed-in
// user "anna".

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "api/api.h"
#include "api/api_test_fixture.h"
#include "fake_changes.h"
#include "fake_chats.h"
#include "fake_sending.h"
#include "fake_turns.h"
#include "platform/file_shelf.h"
#include "platform/hand_out.h"
#include "platform/notifier.h"
#include "platform/prefs.h"
#include "app_state_peer.h"
#include "core/wiring.h"
#include "state/app_state.h"

namespace apptest {

using namespace std::chrono_literals;
using vtest::FakeJson;
using vtest::runTask;

class RefusingPrefs : public platform::JsonPrefs {
 protected:
  bool commit(const Json&) override { return false; }
};

inline Json chatRow(const std::string& id, const std::string& updatedAt = "2026-01-01T00:00:00Z") {
  return Json{{"id", id}, {"title", "Чат " + id}, {"updated_at", updatedAt}};
}

class AppStateTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_shared<platform::MemoryPrefs>();
    chats = std::make_unique<vtest::FakeChats>(server, *auth);
    chats->setMe({{"id", "anna"}});
    chats->setModels({{"models", FakeJson::array({{{"id", "m1"}}})}});
    chats->setProjects(FakeJson::array({{{"id", "p1"}, {"title", "Работа"}}}));
    chats->setThreads(FakeJson::array({chatRow("c1"), chatRow("c2")}));
    api = std::make_shared<Api>(QString::fromStdString(server.baseUrl()), secrets);
    signIn(*api);
  }

  void TearDown() override {
    for (auto& s : states) s->dispose();
    states.clear();
    // Waits for every queued shelf write, so none is left running at exit.
    runTask(FileShelf::wipeAll(dir.path()));
    const std::weak_ptr<Api> left = api;
    // A read still on its way holds the api: closing it ends the read then
    // and there. Work waiting on a timer ends at its next step, on the
    // closed api; nothing it holds is left at exit.
    api->close();
    api.reset();
    server.stop();  // no handler runs once the chat side is gone
    eventually([&] { return left.expired(); }, 10s);
    chats.reset();
    ApiFixture::TearDown();
  }

  AppState& makeState(bool guest = false) {
    states.push_back(std::make_unique<AppState>(api, guest, wiring));
    states.back()->prefs = statesPrefs ? statesPrefs : prefs.get();
    states.back()->desktop = &desktop;
    states.back()->shelfFor = shelves();
    // No chat sync and no notices poll unless a test turns them on.
    AppStatePeer::chatSyncEnabled(*states.back()) = false;
    states.back()->notifier->polls = false;
    return *states.back();
  }

  std::shared_ptr<FileShelf> shelfOf(const QString& user = QStringLiteral("anna")) {
    return FileShelf::of(api->server, user, dir.path(), beforeSync());
  }
  // The states' shelves: in the test's folder, flushed through slowDisk's delays.
  AppState::ShelfMaker shelves() {
    return [support = dir.path(), sync = beforeSync()](const QString& server, const QString& user) {
      return FileShelf::of(server, user, support, sync);
    };
  }

  // Delays the flush to disk of the given entry files, as a busy disk would;
  // set while no write runs.
  void slowDisk(QStringList files) {
    *_slowFiles = [files](const QString& temp) {
      for (const auto& f : files)
        if (temp.endsWith(u'/' + f + QStringLiteral(".new"))) QThread::msleep(20);
    };
  }
  FileShelf::SyncHook beforeSync() const {
    return [slow = _slowFiles](const QString& temp) {
      if (*slow) (*slow)(temp);
    };
  }

  QString meKey() const { return QStringLiteral("kavri.me.") + api->server; }

  // Waits until the condition holds, running the event loop.
  bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > until) return false;
      vtest::spin(10ms);
    }
    return true;
  }

  QTemporaryDir dir;
  // The states' desktop: the system's until a test replaces a part.
  platform::Desktop desktop;
  std::shared_ptr<platform::MemoryPrefs> prefs;
  // The store states made from now on are given; `prefs` when null.
  platform::Prefs* statesPrefs = nullptr;
  std::unique_ptr<vtest::FakeChats> chats;
  std::shared_ptr<Api> api;
  // The states' wiring: empty unless a test fills a face it reaches.
  std::shared_ptr<core::Wiring> wiring = std::make_shared<core::Wiring>();
  std::vector<std::unique_ptr<AppState>> states;

 private:
  std::shared_ptr<FileShelf::SyncHook> _slowFiles = std::make_shared<FileShelf::SyncHook>();
};

// With the fake server's change routes (marks, chat and project patches,
// deletes); held answers are let go before the server stops.
class AppStateChangesTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    changes = std::make_unique<vtest::FakeChanges>(server, *auth, *chats);
  }
  void TearDown() override {
    changes->releaseAll();
    AppStateTest::TearDown();
    changes.reset();
  }
  std::unique_ptr<vtest::FakeChanges> changes;
};

// With the sending routes and the turns; the chats c1 and c2 hold one
// user message each.
class AppStateSendingTest : public AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    sending = std::make_unique<vtest::FakeSending>(server, *auth, *chats);
    turns = std::make_unique<vtest::FakeTurns>(*auth);
    vtest::FakeChat chat;
    chat.messages.push_back({{"id", "m0"}, {"seq", 1}, {"role", "user"}, {"text", "Привет"}});
    chat.updatedAt = "2026-01-02T00:00:00Z";
    chats->putChat("c1", chat);
    chats->putChat("c2", chat);
  }
  void TearDown() override {
    sending->releaseAll();
    AppStateChangesTest::TearDown();
    sending.reset();
  }

  // Started with its models, "m1" in use; follow pauses end at once.
  AppState& started() {
    auto& s = makeState();
    runTask(s.start());
    EXPECT_TRUE(eventually([&] { return !s.modelsMissing; }));
    s.composerModel = QStringLiteral("m1");
    AppStatePeer::watchWait(s) = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    AppStatePeer::queuePollWait(s) = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    return s;
  }

  std::unique_ptr<vtest::FakeSending> sending;
  std::unique_ptr<vtest::FakeTurns> turns;
};

inline std::vector<std::string> ids(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.value("id", ""));
  return out;
}

}  // namespace apptest
