// The outbox survives being killed at every step of a flush: a driver
// program posts nine messages (three into a new chat, one with a file),
// keeps them on the disk, and is killed with SIGKILL at one request of its
// flush (before the server handles it, after it did but before the answer,
// or just after the answer), then started again on the same preference
// file until its outbox is empty. Every message must be on the server once,
// in the order written, with its file, and the new chat made once.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <thread>

#include "app_state_test_fixture.h"
#include "fake_attachments.h"
#include "fake_sending.h"

namespace apptest {
namespace {

using vtest::FakeSending;

enum class Kill { before, after, justAfter };

bool sendingRequest(const vtest::RecordedRequest& r) {
  if (r.method == "POST")
    return r.path == "/v1/threads" || r.path.ends_with("/messages") || r.path.ends_with("/queue");
  return (r.method == "PATCH" || r.method == "PUT") && r.path.rfind("/v1/threads/", 0) == 0;
}

class OutboxCrashTest : public AppStateChangesTest {
 protected:
  void SetUp() override {
    AppStateChangesTest::SetUp();
    sending = std::make_unique<FakeSending>(server, *auth, *chats);
    for (const char* id : {"c1", "c2"}) chats->putChat(id, vtest::FakeChat{});
    ASSERT_TRUE(work.isValid());
    server.gate([this](const vtest::RecordedRequest& r) -> std::optional<vtest::Reply> {
      // Files go up before their messages are written.
      if (!armed.load() && (r.path.rfind("/v1/attachments", 0) == 0 || r.path.rfind("/v1/uploads", 0) == 0))
        return std::nullopt;
      // Messages typed a moment before a crash may not have reached the
      // disk: the kills start once the driver has its messages kept.
      while (!armed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const bool counted = sendingRequest(r);
      if (mode == Kill::justAfter && passed.load() && !killed.load()) {
        killNow();
        return vtest::Reply{.status = 503, .body = "{}"};
      }
      if (!counted) return std::nullopt;
      const int n = ++seen;
      if (n != target) return std::nullopt;
      if (mode == Kill::before) {
        killNow();
        return vtest::Reply{.status = 503, .body = "{}"};
      }
      return std::nullopt;
    });
    server.afterRoute([this](const vtest::RecordedRequest& r) {
      if (!sendingRequest(r) || seen.load() != target) return;
      if (mode == Kill::after) killNow();
      if (mode == Kill::justAfter) passed = true;
    });
  }
  void TearDown() override {
    armed = true;
    server.gate(nullptr);
    server.afterRoute(nullptr);
    sending->releaseAll();
    AppStateChangesTest::TearDown();
    sending.reset();
  }

  void killNow() {
    if (const qint64 pid = driverPid.load(); pid > 0 && !killed.exchange(true)) ::kill(pid_t(pid), SIGKILL);
  }

  QString line(QProcess& p, const QString& prefix) {
    for (;;) {
      while (!p.canReadLine())
        if (!p.waitForReadyRead(180000)) return {};
      const QString text = QString::fromUtf8(p.readLine()).trimmed();
      if (text.startsWith(prefix)) return text;
    }
  }

  // One run of the driver; its "done" line, or empty when it was killed.
  // `onPosted` runs once the posted messages are on the disk.
  QString runDriver(bool post, QStringList* posted, const QString& flag = QStringLiteral("--post"),
                    const std::function<void()>& onPosted = {}) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/outbox_driver",
            {QString::fromStdString(server.baseUrl()), prefsFile, post ? flag : QString()});
    EXPECT_TRUE(p.waitForStarted(30000));
    driverPid = p.processId();
    const QString key = line(p, QStringLiteral("key "));
    EXPECT_FALSE(key.isEmpty());
    const auto tokens = auth->mintSession("anna", key.mid(4).toStdString());
    p.write(("token " + tokens.access + "\n").c_str());
    if (post) {
      *posted = line(p, QStringLiteral("posted ")).split(u' ').mid(1);
      armed = true;
      if (onPosted) onPosted();
    }
    const QString done = line(p, QStringLiteral("done "));
    lastLeft.clear();
    for (;;) {
      const QString left = line(p, QStringLiteral("left "));
      if (left.isEmpty()) break;
      lastLeft << left.mid(5);
    }
    p.waitForFinished(30000);
    driverPid = 0;
    return killed.load() ? QString() : done;
  }

  std::unique_ptr<FakeSending> sending;
  QTemporaryDir work;
  // The attachment records a chat's message was stored with.
  vtest::FakeJson attachmentsOf(const std::string& chat, const QString& message) {
    vtest::FakeJson out;
    chats->changeChat(chat, [&](vtest::FakeChat& c) {
      for (const auto& m : c.messages)
        if (m.value("id", "") == message.toStdString()) out = m.value("attachments", vtest::FakeJson());
    });
    return out;
  }

  QString prefsFile;
  QStringList lastLeft;
  std::atomic<int> seen{0}, target{0};
  std::atomic<bool> killed{false}, passed{false}, armed{true};
  std::atomic<qint64> driverPid{0};
  Kill mode = Kill::before;
};

TEST_F(OutboxCrashTest, EveryMessageArrivesOnceWhereverTheFlushIsKilled) {
  vtest::FakeAttachments files(server, *auth);
  int schedules = 0;
  for (Kill m : {Kill::before, Kill::after, Kill::justAfter}) {
    for (int step = 1;; ++step) {
      SCOPED_TRACE(testing::Message() << "mode " << int(m) << " step " << step);
      mode = m;
      prefsFile = work.filePath(QStringLiteral("prefs-%1-%2.json").arg(int(m)).arg(step));
      seen = 0;
      target = step;
      killed = passed = armed = false;
      QStringList posted;
      QString done = runDriver(true, &posted);
      const bool reached = killed.load();
      target = 0;  // no further kills
      for (int again = 0; done.isEmpty() && again < 5; ++again) {
        killed = passed = false;
        done = runDriver(false, nullptr);
      }
      ASSERT_EQ(done, QStringLiteral("done 0 0"));
      ASSERT_EQ(posted.size(), 10);
      const std::string chat = posted[0].toStdString();
      int made = 0;
      for (const auto& id : sending->created()) made += id == chat;
      EXPECT_EQ(made, 1);
      // Each chat's messages in the order written, each once.
      for (const auto& [chatId, first] : {std::pair{chat, 1}, {std::string("c1"), 4}, {std::string("c2"), 7}}) {
        std::vector<std::string> ofRun;
        for (const auto& id : sending->messagesOf(chatId))
          if (posted.mid(1).contains(QString::fromStdString(id))) ofRun.push_back(id);
        std::vector<std::string> written;
        for (int i = first; i < first + 3; ++i) written.push_back(posted[i].toStdString());
        EXPECT_EQ(ofRun, written) << chatId;
      }
      const vtest::FakeJson kept = attachmentsOf("c1", posted[4]);
      ASSERT_TRUE(kept.is_array() && kept.size() == 1) << kept.dump();
      EXPECT_EQ(files.bytesOf(kept[0].value("id", "")), std::optional<std::string>("kept file"));
      EXPECT_TRUE(attachmentsOf("c1", posted[5]).is_null());
      ++schedules;
      if (!reached) break;  // the flush ended before this step
    }
  }
  EXPECT_GE(schedules, 30);
}

// Killed while a message's file is still on its way: after the restart
// that message waits with "upload_lost" and is never sent without its file;
// the other message arrives once.
TEST_F(OutboxCrashTest, AFileCutOffByTheKillMarksItsMessageAndNothingElse) {
  vtest::FakeAttachments files(server, *auth);
  files.holdNextBefore(vtest::FakeAttachments::kPost);
  prefsFile = work.filePath(QStringLiteral("prefs-upload.json"));
  QStringList posted;
  const QString first = runDriver(true, &posted, QStringLiteral("--upload"), [&] {
    ASSERT_TRUE(eventually([&] { return files.held(vtest::FakeAttachments::kPost) == 1; }));
    killNow();
  });
  EXPECT_TRUE(first.isEmpty()) << "killed while the file was held";
  files.releaseAll();
  ASSERT_EQ(posted.size(), 2);

  killed = false;
  EXPECT_EQ(runDriver(false, nullptr), QStringLiteral("done 1 1"));
  EXPECT_EQ(lastLeft, QStringList{posted[0] + QStringLiteral(" upload_lost")});
  EXPECT_TRUE(sending->messagesOf("c1").empty());
  EXPECT_EQ(sending->messagesOf("c2"), std::vector<std::string>{posted[1].toStdString()});
}

// A message far larger than the preference file may be, waiting while the
// server holds its post, then a kill and a preference file cut in half: the
// message is kept apart from the preferences and arrives once.
TEST_F(OutboxCrashTest, AHugeMessageOutlivesAKillAndADamagedPreferenceFile) {
  prefsFile = work.filePath(QStringLiteral("prefs-big.json"));
  QStringList posted;
  sending->holdNextBefore(FakeSending::kMessages);
  const QString first = runDriver(true, &posted, QStringLiteral("--big"), [&] {
    ASSERT_TRUE(eventually([&] { return sending->held(FakeSending::kMessages) == 1; }));
    killNow();
  });
  EXPECT_TRUE(first.isEmpty()) << "killed while the post was held";
  ASSERT_EQ(posted.size(), 1);
  {
    QFile prefs(prefsFile);
    const QByteArray whole = prefs.open(QIODevice::ReadOnly) ? prefs.readAll() : QByteArray();
    prefs.close();
    EXPECT_LT(whole.size(), 1024 * 1024) << "the message is not in the preferences";
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    prefs.write(whole.size() > 2 ? whole.left(whole.size() / 2) : QByteArray("{\"kavri.me.x\": {"));
  }
  sending->releaseAll();

  killed = false;
  EXPECT_EQ(runDriver(false, nullptr), QStringLiteral("done 0 0"));
  EXPECT_EQ(sending->messagesOf("c1"), std::vector<std::string>{posted[0].toStdString()});
  std::size_t length = 0;
  chats->changeChat("c1", [&](vtest::FakeChat& c) {
    for (const auto& m : c.messages) length = m.value("text", std::string()).size();
  });
  EXPECT_EQ(length, 17u * 1024 * 1024);
}

}  // namespace
}  // namespace apptest
