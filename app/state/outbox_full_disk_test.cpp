// A message written while its outbox folder cannot be written: on a real
// full tmpfs and with a plain file in the folder's place. It waits in
// memory, says so, is written again on the timer or at the next change once
// the disk takes it, outlives a quit, and reaches the server once.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "app_state_test_fixture.h"
#include "fake_sending.h"
#include "log_capture.h"
#include "platform/prefs.h"
#include "platform/worker.h"
#include "small_tmpfs.h"
#include "state/open_chat_face.h"
#include "state/outbox_file.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;
using vtest::FakeSending;

class OutboxDiskTest : public AppStateSendingTest {
 protected:
  void TearDown() override {
    AppStateSendingTest::TearDown();
    closePrefs();
  }

  // The states made next are given a preference file at `path`.
  void openPrefs(const QString& path) {
    closePrefs();
    prefsPath = path;
    filePrefs = std::make_shared<platform::FilePrefs>(path);
    statesPrefs = filePrefs.get();
  }
  void closePrefs() {
    if (!filePrefs) return;
    statesPrefs = nullptr;
    filePrefs.reset();
    platform::Worker::disk().drain();
  }
  // Quits as the app does: the session goes, then its queued writes.
  void quit(AppState& s) {
    s.dispose();
    closePrefs();
  }

  QString folder() const { return OutboxFile::folderFor(prefsPath, api->server, QStringLiteral("anna")); }
  QStringList records() const { return QDir(folder()).entryList({QStringLiteral("*.json")}, QDir::Files); }
  static bool kept(AppState& s, const QString& id) {
    const OutboxItem* item = s.outbox().find(id);
    return item && OpenChatFace(s).keptOnDisk(*item);
  }
  // Lets the messages go and waits until they are sent.
  bool delivered(AppState& s) {
    sending->clearFailure(FakeSending::kMessages);
    s.flushOutbox();
    return eventually([&] { return s.outbox().unsent.empty() && !s.sending(); });
  }
  long arrived(const QString& id) const {
    const auto ids = sending->messagesOf("c1");
    return std::count(ids.begin(), ids.end(), id.toStdString());
  }
  QString post(AppState& s, const char* text) {
    EXPECT_TRUE(s.post(QString::fromUtf8(text)));
    return s.outbox().unsent.back().id;
  }

  QTemporaryDir mount;
  QString prefsPath;
  std::shared_ptr<platform::FilePrefs> filePrefs;
};

TEST_F(OutboxDiskTest, AFullDiskKeepsTheMessageInMemoryUntilThereIsRoomAndItArrivesOnce) {
  ASSERT_TRUE(mount.isValid());
  vtest::SmallTmpfs disk(mount.path(), QStringLiteral("1m"));
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace here";
  openPrefs(disk.path() + QStringLiteral("/prefs.json"));
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  // No link: the message waits.
  sending->failRoute(FakeSending::kMessages, 503, "unavailable");
  AppStatePeer::outboxDiskRetry(s) = 1h;

  // 1. Written on the full disk: only in memory, and the row says so.
  ASSERT_TRUE(disk.fill());
  vtest::LogCapture log("velmora.outbox");
  const QString first = post(s, "при полном диске");
  ASSERT_TRUE(eventually([&] { return !kept(s, first); }));
  EXPECT_TRUE(records().isEmpty());
  ASSERT_TRUE(AppStatePeer::outboxTimer(s)) << "it still waits to be sent";
  EXPECT_TRUE(AppStatePeer::outboxDiskTimer(s) && AppStatePeer::outboxDiskTimer(s)->isActive());

  // 2. Room again: the retry writes it without any change to the outbox.
  disk.free();
  AppStatePeer::outboxDiskTimer(s)->start(1ms);
  ASSERT_TRUE(eventually([&] { return kept(s, first); }));
  EXPECT_EQ(records(), QStringList{OutboxFile::fileName(first)});
  EXPECT_FALSE(AppStatePeer::outboxDiskTimer(s)->isActive());
  // Each try is not logged: once when the disk refused, once when it took them.
  auto logged = [&](const char* what) {
    return std::count_if(log.lines().begin(), log.lines().end(), [&](const QString& l) { return l.contains(what); });
  };
  EXPECT_EQ(logged("not all saved"), 1);
  EXPECT_EQ(logged("saved again"), 1);

  // 3. Full again, and the user quits before the retry: the last write at
  //    the quit finds room that came back meanwhile.
  ASSERT_TRUE(disk.fill());
  const QString second = post(s, "перед выходом");
  ASSERT_TRUE(eventually([&] { return !kept(s, second); }));
  disk.free();
  quit(s);
  EXPECT_EQ(records().size(), 2);

  // 4. The next start sends both, once each.
  openPrefs(prefsPath);
  auto& next = started();
  ASSERT_EQ(next.outbox().unsent.size(), 2u);
  ASSERT_TRUE(delivered(next));
  EXPECT_EQ(arrived(first), 1);
  EXPECT_EQ(arrived(second), 1);
  // The sent messages' files go with the outbox's next write.
  EXPECT_TRUE(eventually([&] { return records().isEmpty(); }));
}

// A plain file where the outbox folder should be: every later save tries
// again, and the one after the file went keeps every waiting message.
TEST_F(OutboxDiskTest, AFileInTheFolderPlaceIsWrittenPastAtTheNextChange) {
  ASSERT_TRUE(mount.isValid());
  openPrefs(mount.filePath(QStringLiteral("prefs.json")));
  auto& s = started();
  runTask(s.openThread(chatRow("c1")));
  sending->failRoute(FakeSending::kMessages, 503, "unavailable");
  AppStatePeer::outboxDiskRetry(s) = 1h;  // only changes try again here
  const QString root = OutboxFile::rootFor(prefsPath);
  {
    QFile blocker(root);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
  }
  const QString first = post(s, "первое");
  ASSERT_TRUE(eventually([&] { return !kept(s, first); }));
  const QString second = post(s, "второе");
  ASSERT_TRUE(eventually([&] { return !kept(s, second); }));
  EXPECT_FALSE(kept(s, first)) << "the second save could not write it either";

  ASSERT_TRUE(QFile::remove(root));
  const QString third = post(s, "третье");
  ASSERT_TRUE(eventually([&] { return kept(s, first) && kept(s, second) && kept(s, third); }));
  EXPECT_EQ(s.outboxUnkeptCount(), 0);
  EXPECT_EQ(records().size(), 3);
  ASSERT_TRUE(delivered(s));
  for (const QString& id : {first, second, third}) EXPECT_EQ(arrived(id), 1) << id.toStdString();
}

}  // namespace
}  // namespace apptest
