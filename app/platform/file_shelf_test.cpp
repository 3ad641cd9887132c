#include "platform/file_shelf.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "run_task.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vtest::runTask;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class FileShelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    shelf = FileShelf::of(QStringLiteral("https://server.test/"), QStringLiteral("user-1"), support());
  }

  QString support() const { return _dir.path(); }
  QString root() const { return _dir.filePath(QStringLiteral("offline")); }
  fs::path pathOf(const QString& file) const {
    return fs::path(QFile::encodeName(shelf->folder() + u'/' + file).constData());
  }

  // A file of the given size (sparse) last modified `age` ago.
  void makeFile(const QString& file, qint64 size, std::chrono::seconds age) {
    QDir().mkpath(shelf->folder());
    const fs::path p = pathOf(file);
    { std::ofstream(p, std::ios::binary | std::ios::trunc); }
    fs::resize_file(p, std::uintmax_t(size));
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }
  void makeText(const QString& file, const QByteArray& text) {
    QDir().mkpath(shelf->folder());
    QFile f(shelf->folder() + u'/' + file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  bool exists(const QString& file) const { return fs::exists(pathOf(file)); }
  std::chrono::seconds age(const QString& file) const {
    return std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                            fs::last_write_time(pathOf(file)));
  }
  QStringList files() const {
    return QDir(shelf->folder())
        .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

  Json read(const QString& name) { return runTask(shelf->read(name)); }
  void write(const QString& name, const Json& value) { runTask(shelf->write(name, value)); }
  std::optional<QByteArray> bytes(const QString& name) { return runTask(shelf->bytes(name)); }
  void put(const QString& name, const QByteArray& blob) { runTask(shelf->putBytes(name, blob)); }

  std::shared_ptr<FileShelf> shelf;

 private:
  QTemporaryDir _dir;
};

TEST_F(FileShelfTest, FolderIsPerServerAndUserAndMadeOnFirstWrite) {
  const QByteArray digest =
      QCryptographicHash::hash("https://server.test|user-1", QCryptographicHash::Sha1).toHex();
  EXPECT_EQ(shelf->folder(), root() + u'/' + QString::fromLatin1(digest.left(20)));
  EXPECT_FALSE(QFileInfo::exists(root()));
  auto other = FileShelf::of(QStringLiteral("https://server.test"), QStringLiteral("user-2"), support());
  EXPECT_NE(other->folder(), shelf->folder());

  auto nowhere = FileShelf::of(QStringLiteral("https://server.test"), QStringLiteral("user-1"), QString());
  const Json value = {{"a", 1}};
  runTask(nowhere->write(QStringLiteral("lists"), value));
  EXPECT_TRUE(runTask(nowhere->read(QStringLiteral("lists"))).is_null());
}

TEST_F(FileShelfTest, ValuesAndBlobsRoundTripUnderSafeNames) {
  const Json value = Json::parse(R"({"b":2.0,"a":[1,-3,1e300,null,true],"t":"ü\n\"💡","o":{}})");
  QByteArray blob("\0\x01\xff binary", 10);
  for (const QString& name : {QStringLiteral("lists"), QStringLiteral("chat-9f3a"),
                              QStringLiteral(".."), QStringLiteral("."), QStringLiteral("a.json"),
                              QStringLiteral("A_b-C.9"), QString(120, u'x')}) {
    SCOPED_TRACE(name.toStdString());
    write(name, value);
    const Json back = read(name);
    EXPECT_EQ(back, value);
    EXPECT_EQ(back.dump(), value.dump());  // key order and 2.0 as written
    put(name, blob);
    EXPECT_EQ(bytes(name), blob);
    EXPECT_TRUE(files().contains(name + ".json"));
    EXPECT_TRUE(files().contains(name + ".bin"));
  }
  // Nothing but the entries, right in the shelf's folder.
  EXPECT_EQ(files().size(), 14);
  EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(FileShelfTest, UnsafeNamesKeepNothingAndReadAsAbsent) {
  write(QStringLiteral("lists"), Json{{"x", 1}});  // the folder exists
  for (const QString& name :
       {QString(), QString(121, u'x'), QStringLiteral("a/b"), QStringLiteral("../lists"),
        QStringLiteral("/tmp/x"), QStringLiteral("a b"), QStringLiteral("a\\b"),
        QStringLiteral("чат"), QStringLiteral("café"), QStringLiteral("x\n")}) {
    SCOPED_TRACE(name.toStdString());
    write(name, Json{{"x", 2}});
    put(name, QByteArray("blob"));
    EXPECT_TRUE(read(name).is_null());
    EXPECT_FALSE(bytes(name));
  }
  EXPECT_EQ(files(), QStringList{QStringLiteral("lists.json")});
  EXPECT_EQ(read(QStringLiteral("lists")), (Json{{"x", 1}}));
  QDirIterator all(root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                   QDirIterator::Subdirectories);
  int count = 0;
  for (; all.hasNext(); all.next()) ++count;
  EXPECT_EQ(count, 2);  // the folder and lists.json
}

TEST_F(FileShelfTest, DamagedEntriesReadAsAbsentAndAreReplacedByTheNextWrite) {
  const std::string whole = Json{{"messages", Json::array({1, 2, 3})}, {"t", "abc"}}.dump();
  struct Case {
    const char* what;
    QByteArray text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "hello"},
      {"truncated", QByteArray::fromStdString(whole.substr(0, whole.size() / 2))},
      {"empty", ""},
      {"invalid UTF-8", "{\"t\":\"\xff\xfe\"}"},
      {"trailing garbage", QByteArray::fromStdString(whole) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeText(QStringLiteral("chat-1.json"), c.text);
    EXPECT_TRUE(read(QStringLiteral("chat-1")).is_null());
    write(QStringLiteral("chat-1"), Json{{"ok", true}});
    EXPECT_EQ(read(QStringLiteral("chat-1")), (Json{{"ok", true}}));
  }

  makeText(QStringLiteral("img-1.bin"), "");
  EXPECT_FALSE(bytes(QStringLiteral("img-1")));
  QDir().mkpath(shelf->folder() + "/lists.json");
  QDir().mkpath(shelf->folder() + "/img-2.bin");
  EXPECT_TRUE(read(QStringLiteral("lists")).is_null());
  EXPECT_FALSE(bytes(QStringLiteral("img-2")));
  // A link is not followed, even to a good entry.
  fs::create_symlink(pathOf("chat-1.json"), pathOf("chat-2.json"));
  EXPECT_TRUE(read(QStringLiteral("chat-2")).is_null());
}

TEST_F(FileShelfTest, FailedWriteKeepsTheOldEntry) {
  const Json old = {{"v", "old"}};
  const QByteArray oldBlob("old blob");
  write(QStringLiteral("chat-1"), old);
  put(QStringLiteral("img-1"), oldBlob);

  // Something in the way of the ".new" file.
  vtest::LogCapture log("velmora.shelf");
  QDir().mkpath(shelf->folder() + "/chat-1.json.new");
  QDir().mkpath(shelf->folder() + "/img-1.bin.new");
  write(QStringLiteral("chat-1"), Json{{"v", "new"}});
  put(QStringLiteral("img-1"), QByteArray("new blob"));
  EXPECT_EQ(read(QStringLiteral("chat-1")), old);
  EXPECT_EQ(bytes(QStringLiteral("img-1")), oldBlob);

  // A value that cannot be encoded.
  write(QStringLiteral("lists"), old);
  write(QStringLiteral("lists"), Json{{"v", std::string("\xff\xfe")}});
  EXPECT_EQ(read(QStringLiteral("lists")), old);
  // Each lost write is told, by name.
  ASSERT_EQ(log.lines().size(), 3u);
  for (const char* name : {"chat-1", "img-1", "lists"})
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                            [&](const QString& line) { return line.contains(QLatin1String(name)); }))
        << name;

  // A stray ".new" left by an interrupted write does not get in the way.
  makeText(QStringLiteral("assistant.json.new"), "{\"torn");
  write(QStringLiteral("assistant"), old);
  EXPECT_EQ(read(QStringLiteral("assistant")), old);
  EXPECT_FALSE(exists("assistant.json.new"));
}

TEST_F(FileShelfTest, BlobSizeBounds) {
  const QByteArray old("old");
  put(QStringLiteral("img-1"), old);
  put(QStringLiteral("img-1"), QByteArray());
  EXPECT_EQ(bytes(QStringLiteral("img-1")), old);
  put(QStringLiteral("img-1"), QByteArray(FileShelf::kMaxBlobBytes + 1, 'x'));
  EXPECT_EQ(bytes(QStringLiteral("img-1")), old);
  EXPECT_EQ(FileShelf::kMaxBlobBytes, 12582912);
  const QByteArray largest(FileShelf::kMaxBlobBytes, 'y');
  put(QStringLiteral("img-1"), largest);
  EXPECT_EQ(bytes(QStringLiteral("img-1")), largest);
  // One the shelf cannot have kept is not read into memory.
  makeText(QStringLiteral("img-2.bin"), QByteArray(FileShelf::kMaxBlobBytes + 1, 'z'));
  EXPECT_FALSE(bytes(QStringLiteral("img-2")));
}

TEST_F(FileShelfTest, WritesOfOneNameRunInCallOrderAndNullDeletes) {
  const Json big = {{"text", std::string(kMiB, 'b')}};
  const Json small = {{"n", 2}};
  // Not awaited one by one: the later writes queue behind the big one.
  auto first = shelf->write(QStringLiteral("chat-1"), big);
  auto second = shelf->write(QStringLiteral("chat-1"), Json());
  auto third = shelf->write(QStringLiteral("chat-1"), small);
  runTask(std::move(third));
  EXPECT_TRUE(first.isReady());
  EXPECT_TRUE(second.isReady());
  EXPECT_EQ(read(QStringLiteral("chat-1")), small);

  auto again = shelf->write(QStringLiteral("chat-1"), big);
  runTask(shelf->write(QStringLiteral("chat-1"), Json()));
  EXPECT_TRUE(again.isReady());
  EXPECT_FALSE(exists("chat-1.json"));
  write(QStringLiteral("chat-1"), Json());  // nothing to delete
  EXPECT_FALSE(exists("chat-1.json"));
  EXPECT_EQ(files(), QStringList());
}

// Writes of a slow name finish after a later write of another name, so only
// waiting on that name (read, bytes) or on everything (flush) sees them.
TEST_F(FileShelfTest, ReadsAndFlushSeeQueuedWritesOfSlowNames) {
  const FileShelf::SyncHook slowDisk = [](const QString& temp) {
    if (temp.endsWith(u"/chat-index.json.new") || temp.endsWith(u"/img-1.bin.new"))
      QThread::msleep(20);
  };
  shelf = FileShelf::of(QStringLiteral("https://server.test/"), QStringLiteral("user-1"), support(),
                        slowDisk);
  const Json index = {{"v", 1}};

  auto slow = shelf->write(QStringLiteral("chat-index"), index);
  EXPECT_EQ(read(QStringLiteral("chat-index")), index);
  EXPECT_TRUE(slow.isReady());

  auto slowBlob = shelf->putBytes(QStringLiteral("img-1"), QByteArray("first"));
  auto laterBlob = shelf->putBytes(QStringLiteral("img-1"), QByteArray("second"));
  EXPECT_EQ(bytes(QStringLiteral("img-1")), QByteArray("second"));
  EXPECT_TRUE(slowBlob.isReady());

  auto gone = shelf->write(QStringLiteral("chat-index"), Json());
  auto slowAgain = shelf->putBytes(QStringLiteral("img-1"), QByteArray("third"));
  write(QStringLiteral("lists"), Json{{"x", 1}});  // another name is no barrier
  runTask(shelf->flush());
  EXPECT_TRUE(gone.isReady());
  EXPECT_TRUE(slowAgain.isReady());
  EXPECT_FALSE(exists("chat-index.json"));
  EXPECT_EQ(QFile(shelf->folder() + "/img-1.bin").size(), 5);

  // flushAll waits for every open shelf.
  auto other = FileShelf::of(QStringLiteral("https://other.test"), QStringLiteral("user-1"),
                             support(), slowDisk);
  auto pending = other->write(QStringLiteral("chat-index"), index);
  auto mine = shelf->write(QStringLiteral("chat-index"), index);
  runTask(FileShelf::flushAll());
  EXPECT_TRUE(pending.isReady());
  EXPECT_TRUE(mine.isReady());
  EXPECT_FALSE(other->closed());
  runTask(shelf->flush());  // nothing queued

  // At exit, with no loop running: a write queued behind a slow one lands too.
  auto first = shelf->write(QStringLiteral("chat-index"), Json{{"v", 2}});
  auto last = shelf->write(QStringLiteral("chat-index"), Json{{"v", 3}});
  FileShelf::finishWrites();
  EXPECT_TRUE(last.isReady());
  QFile kept(shelf->folder() + "/chat-index.json");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray(R"({"v":3})"));
}

// Writes held on the disk take up the shelf's threads: a write of another
// name still gets through while one is held, and writes queued behind busy
// threads all finish once the disk lets go.
TEST_F(FileShelfTest, HeldWritesHoldBackNoOtherNameAndQueuedOnesAllFinish) {
  struct Disk {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> held{0};
  };
  auto disk = std::make_shared<Disk>();
  const auto letGo = [disk] {
    std::lock_guard lock(disk->mutex);
    disk->open = true;
    disk->released.notify_all();
  };
  // A failed check must not leave writes held for the app's end to wait on.
  const std::shared_ptr<void> atEnd(nullptr, [letGo](void*) { letGo(); });
  shelf = FileShelf::of(QStringLiteral("https://server.test/"), QStringLiteral("user-1"), support(),
                        [disk](const QString& temp) {
                          if (!temp.contains(u"/held-")) return;
                          ++disk->held;
                          std::unique_lock lock(disk->mutex);
                          disk->released.wait(lock, [&] { return disk->open; });
                        });
  const Json value = {{"v", 1}};

  auto first = shelf->write(QStringLiteral("held-0"), value);
  ASSERT_TRUE(vtest::spinUntil([&] { return disk->held.load() == 1; }));
  write(QStringLiteral("lists"), value);
  EXPECT_FALSE(first.isReady());

  std::vector<QCoro::Task<>> queued;
  for (int i = 1; i <= 8; ++i) queued.push_back(shelf->write(QStringLiteral("held-%1").arg(i), value));
  letGo();
  runTask(shelf->flush());
  EXPECT_TRUE(first.isReady());
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(read(QStringLiteral("held-%1").arg(i)), value) << i;
}

TEST_F(FileShelfTest, ReadingChatRecordsAndBlobsMarksThemUsed) {
  write(QStringLiteral("chat-index"), Json{{"v", 1}});
  write(QStringLiteral("chat-7"), Json{{"id", "7"}});
  write(QStringLiteral("lists"), Json{{"v", 1}});
  put(QStringLiteral("tile-1"), QByteArray("t"));
  for (const char* file : {"chat-index.json", "chat-7.json", "lists.json", "tile-1.bin"}) {
    fs::last_write_time(pathOf(file), fs::file_time_type::clock::now() - 1h);
  }
  read(QStringLiteral("chat-index"));
  read(QStringLiteral("chat-7"));
  read(QStringLiteral("lists"));
  bytes(QStringLiteral("tile-1"));
  EXPECT_GE(age("chat-index.json"), 3599s);
  EXPECT_GE(age("lists.json"), 3599s);
  EXPECT_LT(age("chat-7.json"), 60s);
  EXPECT_LT(age("tile-1.bin"), 60s);
}

TEST_F(FileShelfTest, ClearClosesTheShelfAndDeletesOnlyItsFolder) {
  auto other = FileShelf::of(QStringLiteral("https://server.test"), QStringLiteral("user-2"), support());
  runTask(other->write(QStringLiteral("lists"), Json{{"x", 2}}));
  auto pending = shelf->write(QStringLiteral("lists"), Json{{"x", 1}});
  runTask(shelf->clear());
  EXPECT_TRUE(pending.isReady());
  EXPECT_TRUE(shelf->closed());
  EXPECT_FALSE(QFileInfo::exists(shelf->folder()));

  auto late = shelf->write(QStringLiteral("lists"), Json{{"x", 3}});
  EXPECT_TRUE(late.isReady());
  auto lateBlob = shelf->putBytes(QStringLiteral("img-1"), QByteArray("b"));
  EXPECT_TRUE(lateBlob.isReady());
  EXPECT_FALSE(QFileInfo::exists(shelf->folder()));
  EXPECT_TRUE(read(QStringLiteral("lists")).is_null());
  EXPECT_EQ(runTask(other->read(QStringLiteral("lists"))), (Json{{"x", 2}}));
}

TEST_F(FileShelfTest, WipeAllWaitsForEveryShelfThenDeletesTheRoot) {
  auto other = FileShelf::of(QStringLiteral("https://other.test"), QStringLiteral("user-1"), support());
  const Json big = {{"text", std::string(2 * kMiB, 'w')}};
  std::vector<QCoro::Task<>> pending;
  pending.push_back(shelf->write(QStringLiteral("chat-1"), big));
  pending.push_back(shelf->write(QStringLiteral("chat-1"), big));
  pending.push_back(other->write(QStringLiteral("lists"), big));
  pending.push_back(other->putBytes(QStringLiteral("img-1"), QByteArray(kMiB, 'i')));
  runTask(FileShelf::wipeAll(support()));
  for (const auto& task : pending) EXPECT_TRUE(task.isReady());
  EXPECT_TRUE(shelf->closed());
  EXPECT_TRUE(other->closed());
  EXPECT_FALSE(QFileInfo::exists(root()));

  runTask(shelf->write(QStringLiteral("chat-1"), big));
  runTask(other->putBytes(QStringLiteral("img-1"), QByteArray("b")));
  EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(FileShelfTest, PruneDeletesStaleNewFilesAndOldChatsOnly) {
  makeFile("fresh.json.new", 10, 9min);
  makeFile("fresh.bin.new", 10, 9min);
  makeFile("stale.json.new", 10, 11min);
  makeFile("stale.bin.new", 10, 11min);
  for (int i = 0; i < 260; ++i) makeFile(QStringLiteral("chat-%1.json").arg(i), 100, 1h + 1s * i);
  // Never pruned, however old.
  for (const char* kept : {"chat-index.json", "lists.json", "assistant.json",
                           "link-previews-v1.json", "media-job-1.json", "chat-x.txt"}) {
    makeFile(kept, 100, 1000h);
  }
  QDir().mkpath(shelf->folder() + "/chat-dir.json");
  runTask(shelf->prune());

  EXPECT_TRUE(exists("fresh.json.new"));
  EXPECT_TRUE(exists("fresh.bin.new"));
  EXPECT_FALSE(exists("stale.json.new"));
  EXPECT_FALSE(exists("stale.bin.new"));
  for (int i = 0; i < 260; ++i) {
    EXPECT_EQ(exists(QStringLiteral("chat-%1.json").arg(i)), i < 250) << i;
  }
  for (const char* kept :
       {"chat-index.json", "lists.json", "assistant.json", "link-previews-v1.json",
        "media-job-1.json", "chat-x.txt", "chat-dir.json"}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }
}

TEST_F(FileShelfTest, PruneKeepsTheNewestBlobsAndTilesWithinTheirLimits) {
  struct Case {
    const char* what;
    const char* prefix;
    std::vector<qint64> sizes;  // newest first
    size_t kept;                // the newest this many stay
  };
  const std::vector<Case> cases = {
      {"401 small blobs", "img-", std::vector<qint64>(401, 10), 400},
      {"400 small blobs", "projimg-", std::vector<qint64>(400, 10), 400},
      {"13 blobs of 12 MiB", "webimg-", std::vector<qint64>(13, 12 * kMiB), 12},
      {"past the size limit every older blob goes", "diag-", {100 * kMiB, 60 * kMiB, 1}, 1},
      {"251 small tiles", "tile-", std::vector<qint64>(251, 10), 250},
      {"3 tiles of 10 MiB", "tile-", {10 * kMiB, 10 * kMiB, 10 * kMiB}, 2},
      {"24 MiB of tiles", "tile-", {12 * kMiB, 12 * kMiB}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(shelf->folder()).removeRecursively();
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      makeFile(QStringLiteral("%1%2.bin").arg(c.prefix).arg(i), c.sizes[i], 1h + 1s * i);
    }
    runTask(shelf->prune());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(exists(QStringLiteral("%1%2.bin").arg(c.prefix).arg(i)), i < c.kept) << i;
    }
  }

  // Tiles and other blobs are counted apart.
  QDir(shelf->folder()).removeRecursively();
  for (int i = 0; i < 250; ++i) makeFile(QStringLiteral("tile-%1.bin").arg(i), 10, 1h + 1s * i);
  for (int i = 0; i < 400; ++i) makeFile(QStringLiteral("img-%1.bin").arg(i), 10, 1h + 1s * i);
  runTask(shelf->prune());
  EXPECT_EQ(files().size(), 650);
}

// Shapes of the entries that file_shelf_writer writes.
bool isCrashValue(const Json& v) {
  if (!v.is_object() || !v.contains("n") || !v["n"].is_number_integer()) return false;
  const qint64 n = v["n"].get<qint64>();
  return v == Json{{"n", n}, {"text", std::string(50000, char('a' + n % 26))}, {"end", n}};
}

bool isCrashBlob(const QByteArray& b) { return b.size() == 12000000 && b.count(b[0]) == b.size(); }

TEST_F(FileShelfTest, KilledWriterLeavesOldOrNewEntryNeverTorn) {
  const QString writer = QCoreApplication::applicationDirPath() + "/file_shelf_writer";
  ASSERT_TRUE(QFileInfo(writer).isExecutable()) << writer.toStdString();
  const QString support = this->support();
  auto crashShelf = [support] {
    return FileShelf::of(QStringLiteral("https://crash.test"), QStringLiteral("u1"), support);
  };
  const Json first = {{"n", 0}, {"text", std::string(50000, 'a')}, {"end", 0}};
  runTask(crashShelf()->write(QStringLiteral("chat-crash"), first));
  runTask(crashShelf()->putBytes(QStringLiteral("img-crash"), QByteArray(12000000, '\0')));
  const QString folder = crashShelf()->folder();

  // A ".new" file written since the child started: the kill hit a write.
  auto hitWrite = [&folder](const QDateTime& since) {
    for (const char* file : {"/chat-crash.json.new", "/img-crash.bin.new"}) {
      const QFileInfo info(folder + file);
      if (info.exists() && info.lastModified() >= since) return true;
    }
    return false;
  };

  // At least 10 kills, and on until one has hit a write, however slow the
  // machine is.
  auto* random = QRandomGenerator::global();
  int kills = 0, midWrite = 0;
  while (kills < 10 || (midWrite == 0 && kills < 200)) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QDateTime started = QDateTime::currentDateTime().addMSecs(-5);
    child.start(writer, {support, QString::number(1 + kills * 1000)});
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(child.waitForReadyRead(5000));
    QThread::msleep(random->bounded(5, 120));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(5000));
    ++kills;
    if (hitWrite(started)) ++midWrite;
    auto reader = crashShelf();
    const Json value = runTask(reader->read(QStringLiteral("chat-crash")));
    ASSERT_TRUE(isCrashValue(value)) << "kill " << kills << ": " << value.dump().substr(0, 80);
    const auto blob = runTask(reader->bytes(QStringLiteral("img-crash")));
    ASSERT_TRUE(blob && isCrashBlob(*blob)) << "kill " << kills;
  }
  EXPECT_GT(midWrite, 0);
  RecordProperty("kills", kills);
  RecordProperty("mid_write", midWrite);
}

}  // namespace
