#include "platform/prefs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <limits>
#include <optional>
#include <tuple>

#include "platform/worker.h"
#include "log_capture.h"
#include "run_task.h"

using platform::FilePrefs;
using platform::MemoryPrefs;
using platform::Prefs;
using platform::Worker;
using vtest::runTask;

namespace {

const QString kServerKey = QStringLiteral("kavri.outbox.https://host:443/x.42");
const QString kRussianKey = QStringLiteral("kavri.noticesSeen.https://сервер.рф/путь:1");

QByteArray fileText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// Sets one value of every type, then checks them through get.
void fillAndCheck(Prefs& p) {
  ASSERT_TRUE(p.setBool(kServerKey + ".on", true));
  ASSERT_TRUE(p.setInt(kServerKey, std::numeric_limits<qint64>::min()));
  ASSERT_TRUE(p.setInt(kRussianKey + ".max", std::numeric_limits<qint64>::max()));
  ASSERT_TRUE(p.setString(kRussianKey, QStringLiteral("Привет, \"мир\"\n\t😀")));
  ASSERT_TRUE(p.setStringList(QStringLiteral("list"), {"", "a/b:c", "ё"}));
  ASSERT_TRUE(p.setStringList(QStringLiteral("empty"), {}));
}

void expectFilled(const Prefs& p) {
  EXPECT_EQ(p.getBool(kServerKey + ".on"), true);
  EXPECT_EQ(p.getInt(kServerKey), std::numeric_limits<qint64>::min());
  EXPECT_EQ(p.getInt(kRussianKey + ".max"), std::numeric_limits<qint64>::max());
  EXPECT_EQ(p.getString(kRussianKey), QStringLiteral("Привет, \"мир\"\n\t😀"));
  EXPECT_EQ(p.getStringList(QStringLiteral("list")), (QStringList{"", "a/b:c", "ё"}));
  EXPECT_EQ(p.getStringList(QStringLiteral("empty")), QStringList{});
  EXPECT_EQ(p.keys(), (QStringList{kServerKey + ".on", kServerKey, kRussianKey + ".max",
                                   kRussianKey, "list", "empty"}));
}

class PrefsFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("sub/prefs.json"));
};

// Holds the disk worker until released, so a test sees what happens before
// any disk work runs.
class WorkerHold {
 public:
  WorkerHold() {
    Worker::disk().post([flag = _released] {
      while (!flag->load()) QThread::yieldCurrentThread();
    });
  }
  ~WorkerHold() { release(); }
  void release() { _released->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> _released = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

TEST(PrefsTest, RoundTripsEveryTypeInBothStores) {
  QTemporaryDir dir;
  MemoryPrefs memory;
  FilePrefs file(dir.filePath(QStringLiteral("prefs.json")));
  for (Prefs* p : {static_cast<Prefs*>(&memory), static_cast<Prefs*>(&file)}) {
    SCOPED_TRACE(p == &memory ? "memory" : "file");
    fillAndCheck(*p);
    expectFilled(*p);
  }
}

TEST(PrefsTest, AsksOfAnotherTypeGiveNone) {
  MemoryPrefs p(Json::parse(R"({"b": true, "i": 1, "f": 1.0, "s": "1", "l": ["a", 1],
                               "big": 18446744073709551615, "n": null})"));
  EXPECT_EQ(p.getInt("b"), std::nullopt);
  EXPECT_EQ(p.getBool("i"), std::nullopt);
  EXPECT_EQ(p.getInt("f"), std::nullopt);
  EXPECT_EQ(p.getInt("s"), std::nullopt);
  EXPECT_EQ(p.getString("i"), std::nullopt);
  EXPECT_EQ(p.getStringList("s"), std::nullopt);
  EXPECT_EQ(p.getStringList("l"), std::nullopt);  // not every item is a text
  EXPECT_EQ(p.getInt("big"), std::nullopt);       // beyond 64-bit signed
  EXPECT_EQ(p.getString("n"), std::nullopt);
  EXPECT_EQ(p.getString("absent"), std::nullopt);
  EXPECT_TRUE(p.contains("n"));
  // A value of another type is replaced, also one that compares equal.
  ASSERT_TRUE(p.setInt("f", 1));
  EXPECT_EQ(p.getInt("f"), 1);
}

TEST(PrefsTest, RemoveAndKeysWithPrefix) {
  MemoryPrefs p;
  p.setString("kavri.a.https://x:1", "1");
  p.setString("kavri.ab", "2");
  p.setString("quiet_on", "3");
  EXPECT_EQ(p.keys("kavri.a"), (QStringList{"kavri.a.https://x:1", "kavri.ab"}));
  EXPECT_EQ(p.keys("kavri.a."), QStringList{"kavri.a.https://x:1"});
  EXPECT_TRUE(p.remove("kavri.ab"));
  EXPECT_TRUE(p.remove("kavri.ab"));  // absent
  EXPECT_FALSE(p.contains("kavri.ab"));
  EXPECT_EQ(p.keys(), (QStringList{"kavri.a.https://x:1", "quiet_on"}));
}

TEST_F(PrefsFileTest, ReopenedFileHasEveryValue) {
  {
    FilePrefs p(path);
    fillAndCheck(p);
    ASSERT_TRUE(p.setString("gone", "x"));
    ASSERT_TRUE(p.remove("gone"));
  }
  FilePrefs again(path);
  expectFilled(again);
  EXPECT_FALSE(again.contains("gone"));
}

TEST_F(PrefsFileTest, UnreadableFileIsKeptAsideUnderADatedName) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 4));
  const QString aside = path + ".damaged-20260307-090504";
  const std::vector<QByteArray> bad = {R"({"a": "b", "c": [1, )", "[1, 2]", "\"text\"",
                                       QByteArray("\xff\xfe\x00{", 4),
                                       QByteArray(300, '[') + QByteArray(300, ']')};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const auto& text = bad[i];
    SCOPED_TRACE(text.left(20).toStdString());
    writeText(path, text);
    // A name already taken gets a number.
    const QString expected = i == 0 ? aside : aside + "-" + QString::number(i + 1);
    {
      FilePrefs p(path, [when] { return when; });
      EXPECT_TRUE(p.keys().isEmpty());
      EXPECT_EQ(p.damagedPath(), expected);
      EXPECT_EQ(fileText(expected), text);
      EXPECT_FALSE(QFile::exists(path));
      ASSERT_TRUE(p.setBool("fresh", false));
      EXPECT_TRUE(runTask(p.flush()));
    }
    FilePrefs again(path);
    EXPECT_EQ(again.keys(), QStringList{"fresh"});
    EXPECT_TRUE(again.damagedPath().isEmpty());
    EXPECT_EQ(fileText(expected), text);
  }
}

TEST_F(PrefsFileTest, EmptyOrMissingFileStartsEmptyWithNothingMoved) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "empty" : "missing");
    if (present) {
      ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
      writeText(path, "");
    }
    vtest::LogCapture log("velmora.prefs");
    FilePrefs p(path);
    EXPECT_TRUE(p.keys().isEmpty());
    EXPECT_TRUE(p.damagedPath().isEmpty());
    // An empty file is said in the log; a missing one is a first start.
    ASSERT_EQ(log.lines().size(), present ? 1u : 0u);
    if (present) {
      EXPECT_TRUE(log.lines().front().contains("empty")) << log.lines().front().toStdString();
    }
  }
  EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"prefs.json"});
}

// Changes return before the disk is touched; a burst of them ends up on disk
// as its last state once the worker runs.
TEST_F(PrefsFileTest, ChangesAreSavedOffTheUiThread) {
  FilePrefs p(path);
  {
    WorkerHold hold;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(p.setInt("n", i));
    ASSERT_TRUE(p.setString("k", "v"));
    EXPECT_EQ(p.getInt("n"), 49);
    EXPECT_FALSE(QFile::exists(path)) << "written on the UI thread";
  }
  EXPECT_TRUE(runTask(p.flush()));
  FilePrefs again(path);
  EXPECT_EQ(again.getInt("n"), 49);
  EXPECT_EQ(again.getString("k"), QStringLiteral("v"));
}

TEST_F(PrefsFileTest, WritesLeaveNoTemporaryFile) {
  FilePrefs p(path);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(p.setInt("n", i));
    ASSERT_TRUE(runTask(p.flush()));
  }
  EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"prefs.json"});
}

TEST_F(PrefsFileTest, FailedSaveKeepsOldFileAndIsTriedAgain) {
  FilePrefs p(path);
  ASSERT_TRUE(p.setString("k", "old"));
  ASSERT_TRUE(runTask(p.flush()));
  const QByteArray before = fileText(path);
  // A folder where the temporary file goes makes every write fail, also as root.
  ASSERT_TRUE(QDir().mkpath(path + ".new"));

  ASSERT_TRUE(p.setString("k", "new"));
  ASSERT_TRUE(p.setInt("other", 1));
  EXPECT_FALSE(runTask(p.flush()));
  EXPECT_EQ(p.getString("k"), QStringLiteral("new"));  // kept in memory
  EXPECT_EQ(fileText(path), before);

  ASSERT_TRUE(QDir(path + ".new").removeRecursively());
  EXPECT_TRUE(runTask(p.flush()));
  FilePrefs again(path);
  EXPECT_EQ(again.getString("k"), QStringLiteral("new"));
  EXPECT_EQ(again.getInt("other"), 1);
}

TEST_F(PrefsFileTest, StaleTemporaryFileIsReplaced) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
  writeText(path + ".new", "leftover");
  FilePrefs p(path);
  ASSERT_TRUE(p.setString("k", "v"));
  ASSERT_TRUE(runTask(p.flush()));
  EXPECT_FALSE(QFile::exists(path + ".new"));
  EXPECT_EQ(FilePrefs(path).getString("k"), QStringLiteral("v"));
}

namespace {

// A file system that answers the first read only when the test lets it.
struct SlowRead {
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> hook() const {
    return [flag = released] {
      while (!flag->load()) QThread::yieldCurrentThread();
    };
  }
  void release() { released->store(true); }
  ~SlowRead() { release(); }
};

// The start as the app runs it: the file is opened, then the first view shows.
struct FirstView {
  bool shown = false;
  std::optional<bool> inTime;
  std::shared_ptr<FilePrefs> store;
  QCoro::Task<> start(Prefs::Opening how) {
    Prefs::Opened opened = Prefs::open(std::move(how));
    store = opened.store;
    inTime = co_await std::move(opened.read);
    shown = true;
  }
};

class PrefsOpenTest : public PrefsFileTest {
 protected:
  void TearDown() override {
    slow.release();
    over->set();  // the wait ends in every case, as its timer does
    view.store.reset();  // writes what is queued
  }
  Prefs::Opening opening() {
    Prefs::Opening how;
    how.path = path;
    how.beforeRead = slow.hook();
    how.until = [over = over]() -> QCoro::Task<> { co_await over->wait(); };
    return how;
  }
  FilePrefs& store() { return *view.store; }

  FirstView view;
  SlowRead slow;
  std::shared_ptr<platform::Latch> over = std::make_shared<platform::Latch>();
};

TEST_F(PrefsOpenTest, TheFirstViewWaitsForTheFileWhileTheEventLoopRuns) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
  writeText(path, R"({"kavri.theme_mode": "dark"})");
  view.start(opening());
  bool ticked = false;
  QTimer::singleShot(0, [&] { ticked = true; });
  ASSERT_TRUE(vtest::spinUntil([&] { return ticked; })) << "the UI thread is held up";
  EXPECT_FALSE(view.shown);
  EXPECT_FALSE(store().loaded());

  slow.release();
  ASSERT_TRUE(vtest::spinUntil([&] { return view.shown; }));
  EXPECT_EQ(view.inTime, true);
  EXPECT_TRUE(store().loaded());
  EXPECT_EQ(store().getString("kavri.theme_mode"), QStringLiteral("dark"));
}

// Past the wait the app goes on with an empty store; the file keeps its
// values, and what was changed meanwhile is laid over them once it is read.
TEST_F(PrefsOpenTest, PastTheWaitChangesAreLaidOverTheFileNotWrittenInItsPlace) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
  const QByteArray kept =
      R"({"kavri.theme_mode": "dark", "kavri.window": "old", "kavri.session": "drafts"})";
  writeText(path, kept);
  view.start(opening());
  over->set();
  ASSERT_TRUE(vtest::spinUntil([&] { return view.shown; }));
  EXPECT_EQ(view.inTime, false);

  auto& p = store();
  EXPECT_EQ(p.getString("kavri.theme_mode"), std::nullopt);  // defaults meanwhile
  ASSERT_TRUE(p.setString("kavri.window", "new"));
  ASSERT_TRUE(p.setString("kavri.text_scale", "1.2"));
  ASSERT_TRUE(p.setInt("kavri.gone", 1));
  ASSERT_TRUE(p.remove("kavri.gone"));
  ASSERT_TRUE(p.remove("kavri.session"));  // not known yet: removed from the file once read
  EXPECT_EQ(fileText(path), kept);

  bool flushed = false;
  [](bool* done, FilePrefs* file) -> QCoro::Task<> {
    *done = co_await file->flush();
  }(&flushed, &p);
  slow.release();
  ASSERT_TRUE(vtest::spinUntil([&] { return flushed; })) << "the flush waits for the read and the save";
  EXPECT_TRUE(store().loaded());
  const std::tuple<const char*, std::optional<QString>> expected[] = {
      {"kavri.theme_mode", QStringLiteral("dark")},
      {"kavri.window", QStringLiteral("new")},
      {"kavri.text_scale", QStringLiteral("1.2")},
      {"kavri.session", std::nullopt},
      {"kavri.gone", std::nullopt},
  };
  FilePrefs again(path);
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(p.getString(key), value) << key;
    EXPECT_EQ(again.getString(key), value) << key << " on disk";
  }
  EXPECT_FALSE(again.contains("kavri.gone"));
  EXPECT_FALSE(again.contains("kavri.session"));
}

// Without a change meanwhile the file is left as it was.
TEST_F(PrefsOpenTest, ALateReadWithoutChangesWritesNothing) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
  writeText(path, R"({"k": "v"})");
  view.start(opening());
  over->set();
  ASSERT_TRUE(vtest::spinUntil([&] { return view.shown; }));
  slow.release();
  runTask(store().whenLoaded());
  EXPECT_TRUE(runTask(store().flush()));
  EXPECT_EQ(store().getString("k"), QStringLiteral("v"));
  EXPECT_EQ(fileText(path), R"({"k": "v"})");
}

}  // namespace
