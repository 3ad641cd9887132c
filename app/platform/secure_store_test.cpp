#include "platform/secure_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "run_task.h"

using namespace std::chrono_literals;
using platform::AutoSecureStore;
using platform::FileSecureStore;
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

TEST(SecureStoreTest, ChoosesKeychainOnlyWhenItAnswers) {
  QTemporaryDir dir;
  for (bool answers : {true, false}) {
    SecureStoreOptions options;
    options.filePath = dir.filePath("store.json");
    options.probe = [answers](QString, std::chrono::milliseconds) -> QCoro::Task<bool> {
      co_return answers;
    };
    auto store = runTask(platform::chooseSecureStore(options));
    EXPECT_EQ(dynamic_cast<KeychainStore*>(store.get()) != nullptr, answers);
    auto* file = dynamic_cast<FileSecureStore*>(store.get());
    EXPECT_EQ(file != nullptr, !answers);
    if (file) {
      EXPECT_EQ(file->path(), options.filePath);
    }
  }
}

TEST(SecureStoreTest, AutoStoreProbesOnceForConcurrentCalls) {
  QTemporaryDir dir;
  int probes = 0;
  SecureStoreOptions options;
  options.filePath = dir.filePath("store.json");
  options.probe = [&probes](QString, std::chrono::milliseconds) -> QCoro::Task<bool> {
    ++probes;
    QTimer t;
    t.setSingleShot(true);
    t.start(20ms);
    co_await t;
    co_return false;
  };
  AutoSecureStore store(options);
  auto first = store.write("a", "1");
  auto second = store.write("b", "2");
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(runTask(store.readAll()), (std::map<QString, QString>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(probes, 1);
}

// Without a keychain service (as on the build machine) the probe must give
// up within its limit instead of hanging; with one, it answers true.
TEST(SecureStoreTest, KeychainProbeEndsWithinItsLimit) {
  QElapsedTimer timer;
  timer.start();
  const bool answered = runTask(KeychainStore::probe(KeychainStore::defaultService(), 500ms));
  EXPECT_LT(timer.elapsed(), 2000);
  if (!answered) {
    SecureStoreOptions options;
    QTemporaryDir dir;
    options.filePath = dir.filePath("store.json");
    options.probeTimeout = 500ms;
    auto store = runTask(platform::chooseSecureStore(options));
    EXPECT_NE(dynamic_cast<FileSecureStore*>(store.get()), nullptr);
  }
}
