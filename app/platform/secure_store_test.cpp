#include "platform/secure_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "platform/worker.h"
#include "run_task.h"

using namespace std::chrono_literals;
using platform::AutoSecureStore;
using platform::FileSecureStore;
using platform::Keychain;
using platform::KeychainStore;
using platform::MemorySecureStore;
using platform::ReadOnlySecureStore;
using platform::SecureStore;
using platform::SecureStoreError;
using platform::SecureStoreOptions;
using vtest::runTask;

namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::optional<SecureStoreError::Kind> failureOf(QCoro::Task<> task) {
  try {
    runTask(std::move(task));
  } catch (const SecureStoreError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// A keychain the test drives: present() answers once `answer` is set, and
// its store is a memory store that can be made to fail.
class FakeKeychain : public Keychain {
 public:
  class Store : public MemorySecureStore {
   public:
    bool failWrite = false;
    QCoro::Task<> write(QString key, QString value) override {
      if (failWrite) throw SecureStoreError(SecureStoreError::Kind::Failed, "locked");
      co_await MemorySecureStore::write(std::move(key), std::move(value));
    }
  };

  explicit FakeKeychain(bool there) : there(there) {}
  QCoro::Task<bool> present() override {
    ++asked;
    co_await answer.wait();
    co_return there;
  }
  std::shared_ptr<SecureStore> store() override { return kept; }

  bool there;
  int asked = 0;
  platform::Latch answer;
  std::shared_ptr<Store> kept = std::make_shared<Store>();
};

// Restores the umask a test changed.
struct UmaskScope {
  explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
  ~UmaskScope() { ::umask(old); }
  mode_t old;
};

}  // namespace

TEST(SecureStoreFileTest, RoundTripsAndSurvivesReopening) {
  QTemporaryDir dir;
  const QString path = dir.filePath("data/secure/store.json");
  FileSecureStore store(path);
  EXPECT_EQ(runTask(store.read("absent")), std::nullopt);
  EXPECT_TRUE(runTask(store.readAll()).empty());
  EXPECT_FALSE(QFile::exists(path));  // reading makes nothing

  runTask(store.write("kavri.secrets", R"({"refresh.https://h:1/x":"т"})"));
  runTask(store.write("velmora_device_key_abc", "c2VlZA=="));
  runTask(store.remove("absent"));
  EXPECT_EQ(runTask(store.read("kavri.secrets")),
            QStringLiteral(R"({"refresh.https://h:1/x":"т"})"));

  FileSecureStore again(path);
  runTask(again.remove("velmora_device_key_abc"));
  EXPECT_EQ(runTask(store.readAll()),
            (std::map<QString, QString>{{"kavri.secrets", R"({"refresh.https://h:1/x":"т"})"}}));
  EXPECT_EQ(QDir(dir.filePath("data/secure")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"store.json"});
}

TEST(SecureStoreFileTest, OnlyTheUserCanReadIt) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("secure");
  // With no umask at all the modes still come out private: they are set, not
  // left to the umask.
  UmaskScope noMask(0);
  FileSecureStore store(folder + "/store.json");
  runTask(store.write("k", "v"));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder + "/store.json"), 0600u);

  // A folder that already exists with wider access is narrowed.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  runTask(store.write("k", "w"));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder + "/store.json"), 0600u);
}

TEST(SecureStoreFileTest, UnparsableFileReadsEmptyAndFailuresHaveKinds) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("secure")));
  const QString path = dir.filePath("secure/store.json");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"k": "v", "cut)");
  }
  FileSecureStore store(path);
  EXPECT_EQ(runTask(store.read("k")), std::nullopt);
  runTask(store.write("k", "new"));
  EXPECT_EQ(runTask(FileSecureStore(path).read("k")), QStringLiteral("new"));

  // The folder's place is taken by a file: the store cannot be opened.
  QFile blocker(dir.filePath("blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  FileSecureStore blocked(dir.filePath("blocked/store.json"));
  EXPECT_EQ(failureOf(blocked.write("k", "v")), SecureStoreError::Kind::Unavailable);

  // The write itself fails on a working folder.
  ASSERT_TRUE(QDir().mkpath(path + ".new"));
  EXPECT_EQ(failureOf(store.write("k", "newer")), SecureStoreError::Kind::Failed);
  EXPECT_EQ(runTask(store.read("k")), QStringLiteral("new"));
}

TEST(SecureStoreTest, ReadOnlyWrapperReadsButNeverWrites) {
  auto inner = std::make_shared<MemorySecureStore>();
  runTask(inner->write("k", "v"));
  ReadOnlySecureStore ro(inner);
  runTask(ro.write("k", "changed"));
  runTask(ro.write("other", "x"));
  runTask(ro.remove("k"));
  EXPECT_EQ(runTask(ro.read("k")), QStringLiteral("v"));
  EXPECT_EQ(runTask(ro.readAll()), (std::map<QString, QString>{{"k", "v"}}));
  EXPECT_EQ(inner->entries().size(), 1u);
}

TEST(SecureStoreTest, ChoosesTheKeychainWhenOneExistsHoweverLateItAnswers) {
  QTemporaryDir dir;
  for (bool there : {true, false}) {
    SCOPED_TRACE(there ? "keychain" : "none");
    auto keychain = std::make_shared<FakeKeychain>(there);
    SecureStoreOptions options;
    options.filePath = dir.filePath("store.json");
    options.keychain = keychain;
    // Answered well after the old 1.5 s limit would have given up.
    QTimer::singleShot(1600ms, [keychain] { keychain->answer.set(); });
    auto store = runTask(platform::chooseSecureStore(options));
    EXPECT_EQ(store == keychain->kept, there);
    auto* file = dynamic_cast<FileSecureStore*>(store.get());
    EXPECT_EQ(file != nullptr, !there);
    if (file) {
      EXPECT_EQ(file->path(), options.filePath);
    }
  }
}

TEST(SecureStoreTest, FileEntriesMoveIntoAKeychainThatAppears) {
  QTemporaryDir dir;
  const QString path = dir.filePath("secure/store.json");
  runTask(FileSecureStore(path).write("kavri.secrets", R"({"refresh.x":"new"})"));
  runTask(FileSecureStore(path).write("velmora_device_key_a", "seed"));

  // A keychain that refuses the move: the file serves this run, untouched.
  {
    auto keychain = std::make_shared<FakeKeychain>(true);
    keychain->answer.set();
    keychain->kept->failWrite = true;
    SecureStoreOptions options{path, keychain};
    auto store = runTask(platform::chooseSecureStore(options));
    ASSERT_NE(dynamic_cast<FileSecureStore*>(store.get()), nullptr);
    EXPECT_EQ(runTask(store->read("velmora_device_key_a")), QStringLiteral("seed"));
  }
  // A working one takes every entry, over its own older value, and the file goes.
  auto keychain = std::make_shared<FakeKeychain>(true);
  keychain->answer.set();
  runTask(keychain->kept->write("kavri.secrets", R"({"refresh.x":"old"})"));
  runTask(keychain->kept->write("other", "stays"));
  SecureStoreOptions options{path, keychain};
  auto store = runTask(platform::chooseSecureStore(options));
  EXPECT_EQ(store, keychain->kept);
  EXPECT_EQ(keychain->kept->entries(),
            (std::map<QString, QString>{{"kavri.secrets", R"({"refresh.x":"new"})"},
                                        {"other", "stays"},
                                        {"velmora_device_key_a", "seed"}}));
  EXPECT_FALSE(QFile::exists(path));

  // A child window leaves the file where it is.
  runTask(FileSecureStore(path).write("k", "v"));
  auto again = std::make_shared<FakeKeychain>(true);
  again->answer.set();
  SecureStoreOptions child{path, again, /*moveFileEntries=*/false};
  EXPECT_EQ(runTask(platform::chooseSecureStore(child)), again->kept);
  EXPECT_TRUE(again->kept->entries().empty());
  EXPECT_TRUE(QFile::exists(path));
}

TEST(SecureStoreTest, AutoStoreChoosesOnceForConcurrentCalls) {
  QTemporaryDir dir;
  auto keychain = std::make_shared<FakeKeychain>(false);
  SecureStoreOptions options;
  options.filePath = dir.filePath("store.json");
  options.keychain = keychain;
  AutoSecureStore store(options);
  store.prepare();  // started early, awaited late
  auto first = store.write("a", "1");
  auto second = store.write("b", "2");
  keychain->answer.set();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(runTask(store.readAll()), (std::map<QString, QString>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(keychain->asked, 1);
}

// Each file operation runs on the disk worker: while it is held the call has
// returned to the UI thread and nothing is on disk.
TEST(SecureStoreFileTest, OperationsRunOffTheUiThread) {
  QTemporaryDir dir;
  const QString path = dir.filePath("store.json");
  FileSecureStore store(path);
  auto released = std::make_shared<std::atomic<bool>>(false);
  platform::Worker::disk().post([released] {
    while (!released->load()) QThread::yieldCurrentThread();
  });
  auto write = store.write("k", "v");
  EXPECT_FALSE(QFile::exists(path)) << "written on the UI thread";
  released->store(true);
  runTask(std::move(write));
  EXPECT_EQ(runTask(store.read("k")), QStringLiteral("v"));
}

// Without a session bus there is no keychain, and it is said at once.
TEST(SecureStoreTest, DesktopKeychainIsAbsentWithoutASessionBus) {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("XDG_RUNTIME_DIR");
  const bool present = runTask(platform::DesktopKeychain().present());
  if (!address.isNull()) qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  if (!runtime.isNull()) qputenv("XDG_RUNTIME_DIR", runtime);
  EXPECT_FALSE(present);
}
