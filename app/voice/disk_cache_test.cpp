#include "voice/disk_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_server.h"
#include "platform/async.h"
#include "run_task.h"

namespace {

using voice::DiskAudioCache;
using voice::DiskVideoCache;
using vtest::runTask;

constexpr qint64 kMiB = 1024 * 1024;

DiskAudioCache::Fetch bytesOf(QByteArray bytes, int* calls) {
  return [bytes, calls]() -> QCoro::Task<std::optional<QByteArray>> {
    ++*calls;
    co_return QByteArray(bytes);
  };
}

void age(const QString& path, qint64 seconds) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime));
}

// A sparse file of `size` bytes: counts for the caps, costs no disk.
void sparse(const QString& path, qint64 size, qint64 ageSecs) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(size));
  f.close();
  age(path, ageSecs);
}

int fileCount(const QString& folder) { return int(QDir(folder).entryList(QDir::Files | QDir::Hidden).size()); }

class AudioCache : public ::testing::Test {
 protected:
  QTemporaryDir root;
  QString folder = root.path() + QStringLiteral("/cache/audio");
  DiskAudioCache cache{folder};
};

TEST_F(AudioCache, TwoCallersOfOneKeyShareOneFetch) {
  int calls = 0;
  auto gate = std::make_shared<platform::Latch>();
  DiskAudioCache::Fetch slow = [&calls, gate]() -> QCoro::Task<std::optional<QByteArray>> {
    ++calls;
    co_await gate->wait();
    co_return QByteArray(100, 'a');
  };
  auto a = cache.getOrFetch(QStringLiteral("k"), slow);
  auto b = cache.getOrFetch(QStringLiteral("k"), slow);
  gate->set();
  EXPECT_EQ(runTask(std::move(a)), QByteArray(100, 'a'));
  EXPECT_EQ(runTask(std::move(b)), QByteArray(100, 'a'));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(QFileInfo(cache.fileOf(QStringLiteral("k"))).isFile());
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
  // Later calls read the file.
  EXPECT_EQ(runTask(cache.getOrFetch(QStringLiteral("k"), slow)), QByteArray(100, 'a'));
  EXPECT_EQ(calls, 1);
}

TEST_F(AudioCache, AFailingFetchReachesEveryJoinedCaller) {
  auto gate = std::make_shared<platform::Latch>();
  DiskAudioCache::Fetch failing = [gate]() -> QCoro::Task<std::optional<QByteArray>> {
    co_await gate->wait();
    throw std::runtime_error("down");
  };
  auto a = cache.getOrFetch(QStringLiteral("k"), failing);
  auto b = cache.getOrFetch(QStringLiteral("k"), failing);
  gate->set();
  EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
  EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
  int calls = 0;
  EXPECT_EQ(runTask(cache.getOrFetch(QStringLiteral("k"), bytesOf(QByteArray(70, 'b'), &calls))), QByteArray(70, 'b'));
}

TEST_F(AudioCache, SmallResultsAreReturnedButNotKept) {
  struct Case {
    int size;
    bool kept;
  } cases[] = {{40, false}, {64, false}, {65, true}};
  for (const Case& c : cases) {
    const QString key = QStringLiteral("size-%1").arg(c.size);
    int calls = 0;
    const QByteArray bytes(c.size, 'x');
    EXPECT_EQ(runTask(cache.getOrFetch(key, bytesOf(bytes, &calls))), bytes) << c.size;
    EXPECT_EQ(runTask(cache.getOrFetch(key, bytesOf(bytes, &calls))), bytes) << c.size;
    EXPECT_EQ(calls, c.kept ? 1 : 2) << c.size;
    EXPECT_EQ(QFileInfo::exists(cache.fileOf(key)), c.kept) << c.size;
  }
  int calls = 0;
  EXPECT_EQ(runTask(cache.getOrFetch(QStringLiteral("none"), [&]() -> QCoro::Task<std::optional<QByteArray>> {
              ++calls;
              co_return std::nullopt;
            })),
            std::nullopt);
  EXPECT_EQ(fileCount(folder), 1);
}

TEST_F(AudioCache, FilesExpireSevenDaysAfterTheirLastUse) {
  int calls = 0;
  runTask(cache.getOrFetch(QStringLiteral("old"), bytesOf(QByteArray(80, 'o'), &calls)));
  runTask(cache.getOrFetch(QStringLiteral("recent"), bytesOf(QByteArray(80, 'r'), &calls)));
  age(cache.fileOf(QStringLiteral("old")), 8 * 86400);
  age(cache.fileOf(QStringLiteral("recent")), 6 * 86400);
  EXPECT_EQ(runTask(cache.readCachedBytes(QStringLiteral("old"))), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(cache.fileOf(QStringLiteral("old"))));
  EXPECT_EQ(runTask(cache.readCachedBytes(QStringLiteral("recent"))), QByteArray(80, 'r'));
  const QDateTime touched = QFileInfo(cache.fileOf(QStringLiteral("recent"))).lastModified();
  EXPECT_LT(touched.secsTo(QDateTime::currentDateTime()), 3600);
}

TEST_F(AudioCache, AStorePrunesTheOldestDownTo250MiB) {
  ASSERT_TRUE(voice::preparePrivateFolder(folder));
  for (int i = 0; i < 6; ++i)  // 300 MiB, the first oldest
    sparse(folder + QStringLiteral("/f%1.bin").arg(i), 50 * kMiB, 3600 * (10 - i));
  sparse(folder + QStringLiteral("/stale.part"), 100, 20 * 60);
  sparse(folder + QStringLiteral("/fresh.part"), 100, 60);
  int calls = 0;
  runTask(cache.getOrFetch(QStringLiteral("new"), bytesOf(QByteArray(100, 'n'), &calls)));
  QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
  left.removeOne(QFileInfo(cache.fileOf(QStringLiteral("new"))).fileName());
  EXPECT_EQ(left, (QStringList{"f2.bin", "f3.bin", "f4.bin", "f5.bin", "fresh.part"}));
}

TEST_F(AudioCache, AFolderSwappedForALinkIsNeverWritten) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
  ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
  int calls = 0;
  EXPECT_EQ(runTask(cache.getOrFetch(QStringLiteral("k"), bytesOf(QByteArray(100, 'z'), &calls))),
            QByteArray(100, 'z'));
  EXPECT_EQ(runTask(cache.getOrFetch(QStringLiteral("k"), bytesOf(QByteArray(100, 'z'), &calls))),
            QByteArray(100, 'z'));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fileCount(elsewhere.path()), 0);
  runTask(cache.clearAll());
  EXPECT_TRUE(QFileInfo(elsewhere.path()).isDir());
}

TEST_F(AudioCache, AFolderOpenToOthersIsClosedAndClearAllKeepsIt) {
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  int calls = 0;
  runTask(cache.getOrFetch(QStringLiteral("k"), bytesOf(QByteArray(100, 'z'), &calls)));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  runTask(cache.clearAll());
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(fileCount(folder), 0);
}

// ---- Video ----------------------------------------------------------------------------------

// Answers every connection with `head` and then `body`, then holds the link.
class RawServer {
 public:
  RawServer(QByteArray head, QByteArray body) {
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, head, body] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        ++connections;
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, head, body] {
          s->readAll();
          s->write(head + "\r\n" + body);
        });
      }
    });
  }
  QUrl url(const char* path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path)); }
  QTcpServer server;
  int connections = 0;
};

class VideoCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.wait = [this](std::chrono::milliseconds) -> QCoro::Task<> { co_await waitOver->wait(); };
    cache.server = [this] { return QUrl(QString::fromStdString(server.baseUrl())); };
  }
  void TearDown() override {
    waitOver->set();
    server.stop();
  }
  QUrl at(const char* path) const { return QUrl(QString::fromStdString(server.baseUrl() + path)); }

  vtest::FakeServer server;
  std::shared_ptr<platform::Latch> waitOver = std::make_shared<platform::Latch>();
  QTemporaryDir root;
  QString folder = root.path() + QStringLiteral("/video");
  DiskVideoCache cache{folder};
  DiskVideoCache::Headers token{{"Authorization", "Bearer secret"}};
};

TEST_F(VideoCache, ADownloadMakesTheKeyWarmAndResolveAFile) {
  server.route("GET", "/v/clip.mp4", vtest::Reply{.contentType = "video/mp4", .body = std::string(5000, 'v')});
  auto first = runTask(cache.resolve(QStringLiteral("clip"), at("/v/clip.mp4"), token));
  EXPECT_FALSE(first.isFile);
  EXPECT_EQ(first.headers, token);
  ASSERT_TRUE(vtest::spinUntil([&] { return cache.isWarm(QStringLiteral("clip")); }));
  auto second = runTask(cache.resolve(QStringLiteral("clip"), at("/v/clip.mp4"), token));
  EXPECT_TRUE(second.isFile);
  EXPECT_TRUE(second.headers.empty());
  ASSERT_TRUE(second.path);
  EXPECT_EQ(QFileInfo(*second.path).size(), 5000);
  EXPECT_EQ(server.requestCount("/v/"), 1u);
  EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer secret");
  EXPECT_EQ(runTask(cache.readCachedBytes(QStringLiteral("clip")))->size(), 5000);
  runTask(cache.clear());
  EXPECT_FALSE(cache.isWarm(QStringLiteral("clip")));
  EXPECT_EQ(fileCount(folder), 0);
}

TEST_F(VideoCache, BadBodiesLeaveNothingBehind) {
  server.route("GET", "/v/short", vtest::Reply{.body = std::string(5000, 's'), .cutAfter = 1000});
  server.route("GET", "/v/empty", vtest::Reply{.body = ""});
  server.route("GET", "/v/missing", vtest::Reply{.status = 404, .body = std::string(500, 'm')});
  server.route("GET", "/v/moved", vtest::Reply{.status = 302, .headers = {{"Location", "/v/elsewhere"}}});
  for (const char* path : {"/v/short", "/v/empty", "/v/missing", "/v/moved"}) {
    runTask(cache.prefetch(QString::fromLatin1(path), at(path), token));
    EXPECT_FALSE(cache.isWarm(QString::fromLatin1(path))) << path;
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 0) << path;
  }
  EXPECT_EQ(server.requestCount("/v/"), 4u);
}

TEST_F(VideoCache, AHugeDeclaredLengthWritesNothing) {
  for (const char* length : {"314572800", "2147483648"}) {
    RawServer raw(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: ") + length + "\r\n",
                  QByteArray(1000, 'h'));
    runTask(cache.prefetch(QStringLiteral("huge"), raw.url("/huge.mp4"), token));
    EXPECT_FALSE(cache.isWarm(QStringLiteral("huge")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 0);
  }
}

TEST_F(VideoCache, ASilentServerIsGivenUpWhenTheWaitIsOver) {
  RawServer silent("", "");
  auto task = cache.prefetch(QStringLiteral("slow"), silent.url("/slow.mp4"), token);
  ASSERT_TRUE(vtest::spinUntil([&] { return silent.connections == 1; }));
  waitOver->set();
  runTask(std::move(task));
  EXPECT_FALSE(cache.isWarm(QStringLiteral("slow")));
}

TEST_F(VideoCache, HeadersGoOnlyToTheSessionsServer) {
  vtest::FakeServer other;
  other.route("GET", "/v/a.mp4", vtest::Reply{.body = std::string(200, 'a')});
  runTask(cache.prefetch(QStringLiteral("other"), QUrl(QString::fromStdString(other.baseUrl() + "/v/a.mp4")), token));
  EXPECT_TRUE(cache.isWarm(QStringLiteral("other")));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests().front().hasHeader("Authorization"));
  other.stop();
}

TEST_F(VideoCache, TheFortyFirstVideoRemovesTheOldest) {
  ASSERT_TRUE(voice::preparePrivateFolder(folder));
  for (int i = 0; i < 40; ++i) sparse(folder + QStringLiteral("/v%1.mp4").arg(i, 2, 10, QLatin1Char('0')), 1000, 3600 + 60 * (40 - i));
  server.route("GET", "/v/new.mp4", vtest::Reply{.body = std::string(1000, 'n')});
  runTask(cache.prefetch(QStringLiteral("new"), at("/v/new.mp4"), token));
  EXPECT_TRUE(cache.isWarm(QStringLiteral("new")));
  const QStringList left = QDir(folder).entryList(QDir::Files);
  EXPECT_EQ(left.size(), 40);
  EXPECT_FALSE(left.contains("v00.mp4"));
  EXPECT_TRUE(left.contains("v01.mp4"));
}

TEST(VideoCacheKeys, ProjectKeys) {
  EXPECT_EQ(voice::VideoCache::projectKey("p1", "/project/media/clip.mp4", std::nullopt), "proj-p1--project-media/clip.mp4");
  EXPECT_EQ(voice::VideoCache::projectKey("p1", "clip.mp4", std::nullopt), "proj-p1--work-clip.mp4");
  EXPECT_EQ(voice::VideoCache::projectKey("p1", "/work", QStringLiteral("c9")), "proj-p1-c9-work-.");
  EXPECT_EQ(voice::cacheName("a").size(), 64);
}

TEST(VideoCacheKeys, AnEmptyKeyResolvesToTheNetworkAndDownloadsNothing) {
  QTemporaryDir root;
  DiskVideoCache cache(root.path() + QStringLiteral("/v"));
  RawServer raw("", "");
  auto source = runTask(cache.resolve(QString(), raw.url("/x.mp4"), {}));
  EXPECT_FALSE(source.isFile);
  EXPECT_EQ(source.uri, raw.url("/x.mp4"));
  EXPECT_FALSE(QFileInfo::exists(cache.folder()));
}

}  // namespace
