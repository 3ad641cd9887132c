#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <random>

#include "core/url_path.h"
#include "api/api.h"
#include "api/api_test_fixture.h"
#include "api/human_error.h"
#include "api/media_api.h"
#include "fake_auth.h"
#include "fake_server.h"
#include "fake_uploads.h"
#include "platform/secrets.h"
#include "platform/secure_store.h"
#include "run_task.h"
#include "core/sha256.h"

using namespace std::chrono_literals;
using vtest::FakeAuth;
using vtest::FakeFiles;
using vtest::FakeServer;
using vtest::FakeUploads;
using vtest::FileOptions;
using vtest::RecordedRequest;
using vtest::Reply;
using vtest::runTask;
using Fault = vtest::FakeUploads::Fault;

namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = char(gen());
  return out;
}

QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

QString sha256Hex(const std::string& s) {
  return QString::fromLatin1(
      QCryptographicHash::hash(bytesOf(s), QCryptographicHash::Sha256).toHex());
}

std::string readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

void writeFile(const QString& path, const std::string& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytesOf(data));
}

// The ApiError a task ends with; any other outcome fails the test.
template <typename T>
ApiError apiErrorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const ApiError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an ApiError: " << e.what();
    return ApiError(-1, {});
  }
  ADD_FAILURE() << "no error";
  return ApiError(-1, {});
}

template <typename T>
net::HttpErrorKind httpErrorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const net::HttpError& e) {
    return e.kind();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an HttpError: " << e.what();
  }
  return net::HttpErrorKind::Network;
}

// A signed-in Api against the fake server, with in-memory secure stores and
// plain clients; piece clients are kept so tests see when they are closed.
class TransferTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = transferApi();
    signIn();
    ASSERT_TRUE(dir.isValid());
  }

  std::unique_ptr<Api> transferApi(QString address = {}) {
    ApiOptions o;
    o.client = std::make_shared<net::HttpClient>();
    o.stream = std::make_shared<net::HttpClient>();
    o.streamClient = [] { return std::make_shared<net::HttpClient>(); };
    o.pieceClient = keptClients();
    auto a = makeApi(std::move(o), std::move(address));
    a->retryUnit = 2ms;
    return a;
  }

  QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

  bool allPieceClientsClosed() const { return allMadeClosed(); }

  // Files in the temporary folder, for leftovers of failed downloads.
  QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir dir;
};

class UploadTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    uploads = std::make_unique<FakeUploads>(server, auth.get());
  }
  std::vector<std::pair<std::size_t, std::size_t>> puts() const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& p : uploads->pieces()) out.emplace_back(p.offset, p.size);
    return out;
  }
  std::unique_ptr<FakeUploads> uploads;
};

class DownloadTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    files = std::make_unique<FakeFiles>(server, auth.get());
  }
  std::vector<std::string> rangesAsked() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.method == "GET") out.push_back(r.header("Range"));
    return out;
  }
  std::unique_ptr<FakeFiles> files;
};

using ApiTransferTest = TransferTest;

using Puts = std::vector<std::pair<std::size_t, std::size_t>>;

}  // namespace

// ---------------------------------------------------------------------------
// Uploads

TEST_F(UploadTest, PiecePlans) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<Fault> faults;
    std::optional<std::size_t> badOffsetAt;
    Puts puts;
    std::chrono::milliseconds unit = 2ms;
  };
  const Case cases[] = {
      {"empty", 0, {}, {}, {}},
      {"small", 1000, {}, {}, {{0, 1000}}},
      {"one first piece", 262144, {}, {}, {{0, 262144}}},
      {"good link", 1000000, {}, {}, {{0, 262144}, {262144, 524288}, {786432, 213568}}},
      {"a failure lowers the ceiling for good",
       600000,
       {Fault::Fail500},
       {},
       {{0, 262144},
        {0, 131072},
        {131072, 131072},
        {262144, 131072},
        {393216, 131072},
        {524288, 75712}}},
      {"the server kept half", 20000, {Fault::KeepHalf}, {}, {{0, 20000}, {10000, 10000}}},
      // Each bad_offset answer moves the upload at once: a wait would
      // outlast the run's limit.
      {"bad_offset:5000",
       10000,
       {Fault::BadOffset},
       5000,
       {{0, 10000}, {5000, 5000}, {0, 10000}},
       std::chrono::hours(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uploads->failNext(c.faults);
    uploads->setBadOffsetAt(c.badOffsetAt);
    api->retryUnit = c.unit;
    const std::string source = randomBytes(c.size, unsigned(c.size));
    const std::size_t before = uploads->pieces().size();
    std::vector<double> progress;
    Progress onProgress = [&](double f) { progress.push_back(f); };
    const Json record = runTask(api->uploadBytesResumable(
        QStringLiteral("case.bin"), bytesOf(source), UploadCancel(), onProgress));
    const std::string id = uploads->lastSession();
    EXPECT_EQ(uploads->assembled(id), source);
    EXPECT_EQ(uploads->finishedName(id), std::optional<std::string>("case.bin"));
    EXPECT_EQ(record["size"], c.size);
    Puts got = puts();
    got.erase(got.begin(), got.begin() + long(before));
    EXPECT_EQ(got, c.puts);
    if (c.size == 0) {
      EXPECT_TRUE(progress.empty());
    } else {
      ASSERT_FALSE(progress.empty());
      EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    }
  }
  EXPECT_TRUE(allPieceClientsClosed());
}

TEST_F(UploadTest, MegabyteFromDiskSurvivesACutLinkAndBadOffset) {
  const std::string source = randomBytes(1000000, 7);
  const QString file = path("source.bin");
  writeFile(file, source);
  // The second piece is lost on a cut link; the retry is kept but its answer
  // is cut too, so the next retry meets "bad_offset:" with the server's count.
  uploads->failNext({Fault::None, Fault::Cut, Fault::CutAfterKeep});
  std::vector<double> progress;
  Progress onProgress = [&](double f) { progress.push_back(f); };
  const QString name = QStringLiteral("отчёт & план 1.bin");
  const Json record = runTask(api->uploadStreamResumable(
      name, qint64(source.size()), fileRanges(file), UploadCancel(), onProgress));
  const std::string id = uploads->lastSession();
  EXPECT_TRUE(uploads->assembled(id) == source) << "the server's file equals the source";
  EXPECT_EQ(uploads->finishedName(id), std::optional<std::string>(name.toStdString()));
  EXPECT_EQ(record["name"], name.toStdString());
  EXPECT_EQ(puts(), (Puts{{0, 262144},
                          {262144, 524288},
                          {262144, 262144},
                          {262144, 131072},
                          {524288, 131072},
                          {655360, 131072},
                          {786432, 131072},
                          {917504, 82496}}));
  EXPECT_EQ(progress, (std::vector<double>{0.262144, 0.655360, 0.786432, 0.917504, 1.0}));
  EXPECT_GE(made.size(), 3u) << "a failed piece replaces the piece client";
  EXPECT_TRUE(allPieceClientsClosed());
}

TEST_F(UploadTest, AServerThatNeverMovesOnEndsTheUpload) {
  api->retryUnit = 2ms;
  uploads->setBadOffsetAt(0);
  uploads->failNext(std::vector<Fault>(1000, Fault::BadOffset));
  ApiError e = apiErrorOf(
      api->uploadBytesResumable(QStringLiteral("a"), QByteArray(5000, 'x'), UploadCancel()));
  EXPECT_EQ(e.message, QStringLiteral("upload_failed"));
  EXPECT_EQ(humanError(std::make_exception_ptr(e)), QStringLiteral("Файл не загрузился"));
  EXPECT_LE(uploads->pieces().size(), 6u);
  EXPECT_TRUE(allPieceClientsClosed());
}

TEST_F(UploadTest, SevenTimeoutsEndTheUpload) {
  api->transferTimeout = 100ms;
  uploads->setSlowFor(1h);  // only the time-out ends a piece
  uploads->failNext(std::vector<Fault>(8, Fault::Slow));
  ApiError e = apiErrorOf(
      api->uploadBytesResumable(QStringLiteral("a"), QByteArray(5000, 'x'), UploadCancel()));
  EXPECT_EQ(e.status, 408);
  EXPECT_EQ(e.message, QStringLiteral("timeout"));
  // The server may take the last piece after the client gave up on it.
  EXPECT_TRUE(vtest::spinUntil([&] { return uploads->pieces().size() >= 7; }));
  EXPECT_EQ(uploads->pieces().size(), 7u);
  EXPECT_TRUE(allPieceClientsClosed());
}

TEST_F(UploadTest, PieceRenewsItsTokenOnce) {
  const std::string source = randomBytes(600000, 3);
  bool expired = false;
  Progress expireAfterFirst = [&](double) {
    if (!std::exchange(expired, true)) auth->expireAccessTokens();
  };
  runTask(api->uploadBytesResumable(QStringLiteral("a"), bytesOf(source), UploadCancel(),
                                    expireAfterFirst));
  EXPECT_EQ(uploads->assembled(uploads->lastSession()), source);
  EXPECT_EQ(auth->refreshCount(), 1);
  EXPECT_EQ(made.size(), 2u) << "a 401 replaces the piece client";
}

TEST_F(UploadTest, CancelAbortsAPieceAtOnceAndAWaitWhenItEnds) {
  // Before anything was sent.
  UploadCancel early;
  early.cancel();
  early.cancel();
  EXPECT_EQ(httpErrorOf(api->uploadBytesResumable(QStringLiteral("a"), QByteArray(10, 'x'), early)),
            net::HttpErrorKind::Aborted);
  EXPECT_EQ(server.requestCount(), 0u);

  // During a piece: the request in flight is aborted, long before the server
  // would answer it.
  uploads->setSlowFor(60s);
  uploads->failNext({Fault::Slow});
  UploadCancel during;
  auto inPiece = api->uploadBytesResumable(QStringLiteral("a"), QByteArray(10, 'x'), during);
  ASSERT_TRUE(vtest::spinUntil([&] { return uploads->pieces().size() == 1; }))
      << "the server holds the piece";
  during.cancel();
  EXPECT_EQ(httpErrorOf(std::move(inPiece)), net::HttpErrorKind::Aborted);

  // During the wait before a retry: the upload ends when the wait is over.
  auto waitStarted = std::make_shared<platform::Latch>();
  auto waitOver = std::make_shared<platform::Latch>();
  auto on = [](std::shared_ptr<platform::Latch> latch) -> QCoro::Task<> {
    co_await latch->wait();
  };
  UploadCancel waiting;
  std::vector<std::chrono::milliseconds> waits;
  api->uploadRetryWait = [&, on](std::chrono::milliseconds d) {
    waits.push_back(d);
    waiting.cancel();
    waitStarted->set();
    return on(waitOver);
  };
  api->retryUnit = 300ms;
  uploads->failNext({Fault::Fail500});
  const auto piecesBefore = uploads->pieces().size();
  auto inWait = api->uploadBytesResumable(QStringLiteral("a"), QByteArray(10, 'x'), waiting);
  runTask(on(waitStarted));
  QCoreApplication::processEvents();
  EXPECT_FALSE(inWait.isReady()) << "the cancel does not cut the wait short";
  waitOver->set();
  EXPECT_EQ(httpErrorOf(std::move(inWait)), net::HttpErrorKind::Aborted);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{300ms}));
  EXPECT_EQ(uploads->pieces().size(), piecesBefore + 1) << "no retry after the cancel";
  EXPECT_TRUE(allPieceClientsClosed());
}

// ---------------------------------------------------------------------------
// Raw calls

TEST_F(ApiTransferTest, RawCallsAnswerBytesAndFailAsTheServerSays) {
  const std::string binary("\x00\x01\xff raw \x00", 8);
  auth->protectedRoute("*", "/v1/export", [&](const RecordedRequest& r, const std::string&) {
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.body = r.method == "GET" ? binary : "{\"size\":" + std::to_string(r.body.size()) + "}";
    return reply;
  });
  auth->protectedRoute("GET", "/v1/gone", [](const RecordedRequest&, const std::string&) {
    return Reply{.status = 404, .body = R"({"detail":"Файл удалён"})"};
  });
  auth->protectedRoute("GET", "/v1/never", [](const RecordedRequest&, const std::string&) {
    return Reply{.status = 401, .body = R"({"detail":"nope"})"};
  });

  const Api::Answer got = runTask(api->raw(QStringLiteral("GET"), QStringLiteral("/v1/export")));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.toStdString(), binary);

  const QByteArray upload = bytesOf(randomBytes(3000, 1));
  runTask(api->raw(QStringLiteral("POST"), QStringLiteral("/v1/export?name=a%20b"), upload));
  const RecordedRequest sent = server.requests().back();
  EXPECT_EQ(sent.body, upload.toStdString());
  EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent.query, "name=a%20b");
  EXPECT_EQ(auth->lastProofError(), "");

  ApiError gone = apiErrorOf(api->raw(QStringLiteral("GET"), QStringLiteral("/v1/gone")));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.message, QStringLiteral("Файл удалён"));

  auth->expireAccessTokens();
  EXPECT_EQ(runTask(api->raw(QStringLiteral("GET"), QStringLiteral("/v1/export"))).status, 200);
  EXPECT_EQ(auth->refreshCount(), 1);
  ApiError never = apiErrorOf(api->raw(QStringLiteral("GET"), QStringLiteral("/v1/never")));
  EXPECT_EQ(never.status, 401);
  EXPECT_EQ(never.message, QStringLiteral("unauthenticated"));
  EXPECT_EQ(auth->refreshCount(), 2) << "one renewal per call";
}

TEST_F(ApiTransferTest, RawHasATimeLimitOnlyWithABody) {
  api->transferTimeout = 150ms;
  // A body's answer comes only past runTask's limit: the time limit must end it.
  auth->protectedRoute("*", "/v1/slow", [](const RecordedRequest& r, const std::string&) {
    const std::chrono::milliseconds late = r.method == "GET" ? 400ms : 1h;
    return Reply{.body = "ok", .delayBefore = late};
  });
  EXPECT_EQ(runTask(api->raw(QStringLiteral("GET"), QStringLiteral("/v1/slow"))).body, "ok");
  ApiError e =
      apiErrorOf(api->raw(QStringLiteral("POST"), QStringLiteral("/v1/slow"), QByteArray("x")));
  EXPECT_EQ(e.status, 408);
  EXPECT_EQ(e.message, QStringLiteral("timeout"));
}

TEST_F(ApiTransferTest, ProgressBodyReportsWhatTheConnectionTook) {
  auth->protectedRoute("POST", "/v1/attachments", [](const RecordedRequest& r, const std::string&) {
    return Reply{.body = "{\"size\":" + std::to_string(r.body.size()) + "}"};
  });
  struct Case {
    std::size_t size;
    std::vector<double> progress;
  };
  for (const Case& c : {Case{100000, {0.65536, 1.0}}, Case{0, {1.0}}, Case{65536, {1.0}}}) {
    SCOPED_TRACE(c.size);
    const std::string body = randomBytes(c.size, 5);
    std::vector<double> progress;
    Progress onProgress = [&](double f) { progress.push_back(f); };
    const auto answer =
        runTask(api->raw(QStringLiteral("POST"), QStringLiteral("/v1/attachments?name=x"),
                         bytesOf(body), onProgress, UploadCancel()));
    EXPECT_EQ(answer.body.toStdString(), "{\"size\":" + std::to_string(c.size) + "}");
    EXPECT_EQ(server.requests().back().body, body);
    EXPECT_EQ(progress, c.progress);
  }
  UploadCancel cancelled;
  cancelled.cancel();
  const auto before = server.requestCount();
  EXPECT_EQ(httpErrorOf(api->raw(
                QStringLiteral("POST"), QStringLiteral("/v1/attachments"), QByteArray(10, 'x'),
                [](double) {}, cancelled)),
            net::HttpErrorKind::Aborted);
  EXPECT_EQ(server.requestCount(), before);
}

// ---------------------------------------------------------------------------
// Downloads

TEST_F(DownloadTest, KnownTotalGoesInGrowingPiecesWithProgress) {
  const std::string data = randomBytes(1000000, 11);
  files->serve("/v1/files/f1", data);
  const QString target = path("f1.bin");
  writeFile(target, std::string(1500000, 'o'));  // longer than the download: replaced whole
  std::vector<double> progress;
  Progress onProgress = [&](double f) { progress.push_back(f); };
  StopSignal quiet;
  const QString hash = runTask(api->downloadTo(
      QStringLiteral("/v1/files/f1"), target, onProgress, [] { return false; }, quiet));
  EXPECT_EQ(hash, sha256Hex(data));
  EXPECT_TRUE(readFile(target) == data);
  EXPECT_EQ(progress, (std::vector<double>{0.262144, 0.786432, 1.0}));
  EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"bytes=0-262143", "bytes=262144-786431",
                                                     "bytes=786432-1835007"}));
  EXPECT_EQ(auth->lastProofError(), "") << "pieces are signed";
  EXPECT_EQ(entries(), QStringList{QStringLiteral("f1.bin")}) << "no temporary file is left";
  EXPECT_TRUE(allPieceClientsClosed());

  EXPECT_TRUE(runTask(api->downloadBytes(QStringLiteral("/v1/files/f1"))) == bytesOf(data));
}

TEST_F(DownloadTest, LinkCutThreeTimesMidwayResumesWithRangeAndIfRange) {
  const std::string data = randomBytes(400000, 13);
  files->serve("/v1/files/cut", data, FileOptions{.cutTimes = 3, .cutFrom = 1});
  const QString target = path("cut.bin");
  EXPECT_EQ(runTask(api->downloadTo(QStringLiteral("/v1/files/cut"), target)), sha256Hex(data));
  EXPECT_TRUE(readFile(target) == data);
  std::vector<std::pair<std::string, std::string>> asked;
  for (const auto& r : server.requests())
    asked.emplace_back(r.header("Range"), r.header("If-Range"));
  // Each cut halves the piece (down to the floor) and asks again from the same byte.
  EXPECT_EQ(asked,
            (std::vector<std::pair<std::string, std::string>>{{"bytes=0-262143", ""},
                                                              {"bytes=262144-786431", "\"v1\""},
                                                              {"bytes=262144-524287", "\"v1\""},
                                                              {"bytes=262144-393215", "\"v1\""},
                                                              {"bytes=262144-342143", "\"v1\""},
                                                              {"bytes=342144-422143", "\"v1\""}}));

  files->serve("/v1/files/cut2", data, FileOptions{.cutTimes = 3, .cutFrom = 1});
  EXPECT_TRUE(runTask(api->downloadBytes(QStringLiteral("/v1/files/cut2"))) == bytesOf(data));
  EXPECT_EQ(files->requestsFor("/v1/files/cut2"), 6);
}

TEST_F(DownloadTest, ServerThatIgnoresRangeRestartsCleanly) {
  const std::string data = randomBytes(300000, 17);
  files->serve("/v1/files/whole", data, FileOptions{.ignoreRange = true});
  EXPECT_TRUE(runTask(api->downloadBytes(QStringLiteral("/v1/files/whole"))) == bytesOf(data));
  EXPECT_EQ(files->requestsFor("/v1/files/whole"), 1);
  bool progressed = false;
  Progress onProgress = [&](double) { progressed = true; };
  const QString target = path("whole.bin");
  EXPECT_EQ(runTask(api->downloadTo(QStringLiteral("/v1/files/whole"), target, onProgress)),
            sha256Hex(data));
  EXPECT_TRUE(readFile(target) == data);
  EXPECT_FALSE(progressed);

  // The file changes after the first piece: If-Range no longer matches, the
  // 200 that comes truncates what was written and restarts the hash.
  const std::string newer = randomBytes(500000, 19);
  files->serve("/v1/files/changing", data);
  int looks = 0;
  std::function<bool()> stop = [&] {
    if (++looks == 2) files->replace("/v1/files/changing", newer, "\"v2\"");
    return false;
  };
  const QString changing = path("changing.bin");
  EXPECT_EQ(runTask(api->downloadTo(QStringLiteral("/v1/files/changing"), changing, {}, stop)),
            sha256Hex(newer));
  EXPECT_TRUE(readFile(changing) == newer);
}

TEST_F(DownloadTest, UnknownTotalEndsOnAShortPieceOrA416) {
  struct Case {
    const char* path;
    std::size_t size;
    std::optional<std::size_t> shrinkTo;  // the file shrinks before the third piece
    int requests;
  };
  for (const Case& c : {Case{"/v1/files/short-piece", 300000, {}, 2},
                        Case{"/v1/files/416-after-the-last-byte", 786432, {}, 3},
                        Case{"/v1/files/416-below-what-was-written", 786432, 1000, 4}}) {
    SCOPED_TRACE(c.path);
    const std::string data = randomBytes(c.size, unsigned(c.size));
    const std::string shrunk = c.shrinkTo ? randomBytes(*c.shrinkTo, 23) : std::string();
    files->serve(c.path, data, FileOptions{.totalText = "*"});
    int looks = 0;
    std::function<bool()> stop = [&] {
      if (++looks == 3 && c.shrinkTo) files->replace(c.path, shrunk, "\"v1\"");
      return false;
    };
    const QString target = path("unknown.bin");
    const QString hash = runTask(api->downloadTo(QString::fromLatin1(c.path), target, {}, stop));
    const std::string& expected = c.shrinkTo ? shrunk : data;
    EXPECT_EQ(hash, sha256Hex(expected));
    EXPECT_TRUE(readFile(target) == expected);
    EXPECT_EQ(files->requestsFor(c.path), c.requests);
  }
}

TEST_F(DownloadTest, BadAnswersFailAndLeaveTheTargetAlone) {
  const std::string data = randomBytes(1000, 29);
  files->serve("/v1/files/garbage", data, FileOptions{.contentRange = "bytes banana/1000"});
  files->serve("/v1/files/elsewhere", data, FileOptions{.contentRange = "bytes 5-999/1000"});
  auth->protectedRoute("GET", "/v1/files/empty", [](const RecordedRequest&, const std::string&) {
    return Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-0/1000"}}};
  });
  auth->protectedRoute("GET", "/v1/files/missing", [](const RecordedRequest&, const std::string&) {
    return Reply{.status = 404, .body = R"({"detail":"not_found"})"};
  });
  struct Case {
    const char* path;
    int status;
    const char* toFile;   // downloadTo's message
    const char* toBytes;  // downloadBytes's message
  };
  const QString target = path("target.bin");
  for (const Case& c : {Case{"/v1/files/garbage", 416, "bad_range", "bad_range"},
                        Case{"/v1/files/elsewhere", 416, "bad_range", "bad_range"},
                        Case{"/v1/files/empty", 416, "incomplete", "incomplete"},
                        Case{"/v1/files/missing", 404, "http_404", "not_found"}}) {
    SCOPED_TRACE(c.path);
    writeFile(target, "old");
    ApiError toFile = apiErrorOf(api->downloadTo(QString::fromLatin1(c.path), target));
    EXPECT_EQ(toFile.status, c.status);
    EXPECT_EQ(toFile.message, QString::fromLatin1(c.toFile));
    EXPECT_EQ(readFile(target), "old") << "no torn file";
    EXPECT_EQ(entries(), QStringList{QStringLiteral("target.bin")});
    ApiError toBytes = apiErrorOf(api->downloadBytes(QString::fromLatin1(c.path)));
    EXPECT_EQ(toBytes.status, c.status);
    EXPECT_EQ(toBytes.message, QString::fromLatin1(c.toBytes));
  }
  // Seven empty pieces with a known total: six waits in between.
  EXPECT_EQ(server.requests().size(), 4u * 2 + 2 * 6);
}

TEST_F(DownloadTest, SevenFailedPiecesGiveUp) {
  api->transferTimeout = 100ms;
  auth->protectedRoute("GET", "/v1/files/slow", [](const RecordedRequest&, const std::string&) {
    return Reply{.body = "late", .delayBefore = 1h};  // only the time-out ends a piece
  });
  files->serve("/v1/files/broken", randomBytes(1000, 31), FileOptions{.cutTimes = 100});
  struct Case {
    const char* path;
    int status;
    const char* prefix;
  };
  for (const Case& c :
       {Case{"/v1/files/slow", 408, "timeout"}, Case{"/v1/files/broken", 0, "piece: "}}) {
    SCOPED_TRACE(c.path);
    const auto before = server.requestCount();
    ApiError e = apiErrorOf(api->downloadTo(QString::fromLatin1(c.path), path("x.bin")));
    EXPECT_EQ(e.status, c.status);
    EXPECT_TRUE(e.message.startsWith(QLatin1String(c.prefix))) << e.message.toStdString();
    EXPECT_EQ(server.requestCount() - before, 7u);
  }
}

TEST_F(DownloadTest, RenewsAndResyncsOnce) {
  const std::string data = randomBytes(5000, 37);
  files->serve("/v1/files/auth", data);
  auth->expireAccessTokens();
  EXPECT_EQ(runTask(api->downloadTo(QStringLiteral("/v1/files/auth"), path("a.bin"))),
            sha256Hex(data));
  EXPECT_EQ(auth->refreshCount(), 1);
  auth->clockSkewSec = 1000;
  auth->skewAnswersLeft = 1;
  EXPECT_TRUE(runTask(api->downloadBytes(QStringLiteral("/v1/files/auth"))) == bytesOf(data));
  EXPECT_NEAR(double(api->deviceProof->offsetSec), 1000.0, 2.0);
  EXPECT_EQ(auth->refreshCount(), 1);
}

TEST_F(DownloadTest, OwnerStopsTheDownload) {
  files->serve("/v1/files/flaky", randomBytes(1000, 41), FileOptions{.cutTimes = 100});
  const QString target = path("stopped.bin");
  // The waits below outlast runTask's limit: only the stop ends them in time.
  auto stoppedBy = [&](QCoro::Task<QString> task) {
    EXPECT_THROW(runTask(std::move(task)), DownloadStopped);
  };

  // The stop callback is asked before every piece.
  const auto before = server.requestCount();
  stoppedBy(api->downloadTo(QStringLiteral("/v1/files/flaky"), target, {}, [] { return true; }));
  EXPECT_EQ(server.requestCount(), before);

  // A signal fired during the wait before a retry ends it at once.
  api->retryUnit = 1h;
  StopSignal stop;
  QTimer::singleShot(150ms, [stop] { stop.say(); });
  stoppedBy(api->downloadTo(QStringLiteral("/v1/files/flaky"), target, {}, {}, stop));
  stop.say();  // a second time: nothing
  EXPECT_THROW(runTask(stop.wait(10s), 100ms), DownloadStopped) << "fails at once when fired";

  // A signal fired while a piece is on its way ends it too.
  auth->protectedRoute("GET", "/v1/files/slow", [](const RecordedRequest&, const std::string&) {
    return Reply{.body = "late", .delayBefore = 1h};
  });
  StopSignal midway;
  QTimer::singleShot(150ms, [midway] { midway.say(); });
  stoppedBy(api->downloadTo(QStringLiteral("/v1/files/slow"), target, {}, {}, midway));
  EXPECT_TRUE(entries().isEmpty()) << "a stopped download leaves nothing";
  EXPECT_TRUE(allPieceClientsClosed());
}

TEST_F(DownloadTest, AStopWhileAPieceIsOnDiskKeepsTheLoopRunning) {
  files->serve("/v1/files/big", randomBytes(300000, 43));
  const QString target = path("big.bin");
  // The disk workers are held until the event loop lets them go.
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  pool->setMaxThreadCount(1);
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  bool byFallback = false;
  auto release = [&](bool fallback) {
    std::lock_guard lock(mu);
    if (!released) byFallback = fallback;
    released = true;
    cv.notify_all();
  };
  pool->start([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 20s, [&] { return released; })) {
      byFallback = true;
      released = true;
    }
  });
  int asked = 0;
  auto stop = [&] {
    if (++asked < 2) return false;
    QTimer::singleShot(0, [&] { release(false); });  // runs only while the loop does
    return true;
  };
  EXPECT_THROW(runTask(api->downloadTo(QStringLiteral("/v1/files/big"), target, {}, stop), 60s),
               DownloadStopped);
  pool->waitForDone();
  pool->setMaxThreadCount(threads);
  EXPECT_FALSE(byFallback) << "the loop waited for the disk";
  EXPECT_TRUE(entries().isEmpty()) << "a stopped download leaves nothing";
}

TEST_F(DownloadTest, InMemoryDownloadsShareOneClientUntilAFailure) {
  const std::string data = randomBytes(300000, 43);
  files->serve("/v1/files/shared", data);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(runTask(api->downloadBytes(QStringLiteral("/v1/files/shared"))) == bytesOf(data));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0]->isClosed());

  files->serve("/v1/files/once", data, FileOptions{.cutTimes = 1});
  EXPECT_TRUE(runTask(api->downloadBytes(QStringLiteral("/v1/files/once"))) == bytesOf(data));
  ASSERT_EQ(made.size(), 2u) << "a failed piece drops the shared client";
  EXPECT_TRUE(made[0]->isClosed());
  EXPECT_FALSE(made[1]->isClosed());
}

TEST_F(DownloadTest, SignOutFailsAWaitingDownloadAndClosesTheClientAfterIt) {
  const std::string data = randomBytes(1000, 47);
  auth->protectedRoute("GET", "/v1/files/slow",
                       [data](const RecordedRequest& r, const std::string&) {
                         Reply reply = vtest::fileReply(r, data, FileOptions{});
                         reply.delayBefore = 300ms;
                         return reply;
                       });
  const auto before = server.requestCount();
  auto waiting = api->downloadBytes(QStringLiteral("/v1/files/slow"));
  ASSERT_TRUE(vtest::spinUntil([&] { return server.requestCount() > before; }));
  runTask(api->forgetAuth());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0]->isClosed()) << "still in use";
  ApiError e = apiErrorOf(std::move(waiting));
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(e.message, QStringLiteral("session_closed"));
  EXPECT_TRUE(made[0]->isClosed());
}


namespace {
// A real file server as the peer: nginx serving a temporary folder on loopback.
class NginxPeer {
 public:
  explicit NginxPeer(const QString& root) : _dir(root), _port(vtest::freePort()) {
    const QString conf = QStringLiteral(
                             "user root;\n"
                             "daemon off;\n"
                             "master_process off;\n"
                             "worker_processes 1;\n"
                             "pid %1/nginx.pid;\n"
                             "error_log %1/error.log;\n"
                             "events { worker_connections 64; }\n"
                             "http {\n"
                             "  access_log %1/access.log;\n"
                             "  client_body_temp_path %1/body;\n"
                             "  proxy_temp_path %1/proxy;\n"
                             "  fastcgi_temp_path %1/fastcgi;\n"
                             "  uwsgi_temp_path %1/uwsgi;\n"
                             "  scgi_temp_path %1/scgi;\n"
                             "  default_type application/octet-stream;\n"
                             "  server {\n"
                             "    listen 127.0.0.1:%2;\n"
                             "    root %1/www;\n"
                             "  }\n"
                             "}\n")
                             .arg(root)
                             .arg(_port);
    QDir(root).mkpath(QStringLiteral("www"));
    QFile f(root + QStringLiteral("/nginx.conf"));
    if (!f.open(QIODevice::WriteOnly) || f.write(conf.toUtf8()) < 0) return;
    f.close();
    // Dies with the test binary, however that ends.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(QStringLiteral("/usr/sbin/nginx"),
                   {QStringLiteral("-p"), root + u'/', QStringLiteral("-c"),
                    root + QStringLiteral("/nginx.conf"), QStringLiteral("-e"),
                    root + QStringLiteral("/error.log")});
    if (!_process.waitForStarted(5000)) return;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000 && _process.state() == QProcess::Running) {
      if (answers()) {
        _up = true;
        return;
      }
      ::usleep(10000);
    }
  }
  ~NginxPeer() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished(5000);
    }
  }

  bool up() const { return _up; }
  int port() const { return _port; }
  QString www() const { return _dir + QStringLiteral("/www"); }
  std::string log() {
    return readFile(_dir + QStringLiteral("/error.log")) + _process.readAll().toStdString();
  }
  std::string accessLog() const { return readFile(_dir + QStringLiteral("/access.log")); }

 private:
  bool answers() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  QString _dir;
  int _port;
  QProcess _process;
  bool _up = false;
};
}  // namespace

TEST_F(DownloadTest, FromNginxAsARealPeer) {
  ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/sbin/nginx")))
      << "scripts/install-deps installs nginx";
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  NginxPeer nginx(root.path());
  ASSERT_TRUE(nginx.up()) << nginx.log();
  const std::string data = randomBytes(5000000, 53);
  writeFile(nginx.www() + QStringLiteral("/build 1.bin"), data);

  auto peer = transferApi(QStringLiteral("http://127.0.0.1:%1").arg(nginx.port()));
  std::vector<double> progress;
  Progress onProgress = [&](double f) { progress.push_back(f); };
  const QString target = path("from-nginx.bin");
  EXPECT_EQ(runTask(peer->downloadTo(QStringLiteral("/build%201.bin"), target, onProgress)),
            sha256Hex(data));
  EXPECT_TRUE(readFile(target) == data);
  EXPECT_EQ(progress.size(), 5u) << "262144, 524288, 1048576, 2000000 (the ceiling), the rest";
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_TRUE(runTask(peer->downloadBytes(QStringLiteral("/build%201.bin"))) == bytesOf(data));
  const std::string access = nginx.accessLog();
  EXPECT_NE(access.find("\" 206 "), std::string::npos) << access;
  EXPECT_EQ(access.find("\" 200 "), std::string::npos) << "every piece honoured Range and If-Range";
}

// The media client against nginx: the missing preview falls back to the
// whole file in ranged pieces, the original comes the same way, and `cmp`
// finds both equal to the file served.
TEST_F(DownloadTest, MediaFilesFromNginxWithRangesAndAMissingPreview) {
  ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/sbin/nginx"))) << "scripts/install-deps installs nginx";
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  NginxPeer nginx(root.path());
  ASSERT_TRUE(nginx.up()) << nginx.log();
  const std::string picture = randomBytes(3000000, 61);
  ASSERT_TRUE(QDir(nginx.www()).mkpath(QStringLiteral("v1/media/jobs/j/files")));
  const QString served = nginx.www() + QStringLiteral("/v1/media/jobs/j/files/0");
  writeFile(served, picture);

  std::shared_ptr<Api> peer(transferApi(QStringLiteral("http://127.0.0.1:%1").arg(nginx.port())));
  MediaApi& media = MediaApi::of(peer);
  MediaFile file;
  file.url = QStringLiteral("/v1/media/jobs/j/files/0");
  file.previewUrl = QStringLiteral("/v1/media/jobs/j/previews/0");
  file.mime = QStringLiteral("image/png");
  const auto preview = runTask(media.loadPreviewBytes(file, QStringLiteral("j")));
  const auto original = runTask(media.loadOriginalBytes(file, false, QStringLiteral("j")));
  ASSERT_TRUE(preview && original);
  auto same = [&](const QByteArray& bytes, const char* name) {
    writeFile(path(name), bytes.toStdString());
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {served, path(name)});
    return cmp.waitForFinished(10000) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
  };
  EXPECT_TRUE(same(*preview, "preview.bin"));
  EXPECT_TRUE(same(*original, "original.bin"));
  const std::string access = nginx.accessLog();
  EXPECT_NE(access.find("/previews/0 HTTP/1.1\" 404 "), std::string::npos) << access;
  EXPECT_NE(access.find("\" 206 "), std::string::npos) << access;
  MediaApi::disposeOf(peer.get());
}

// ---------------------------------------------------------------------------
// Byte calls and player headers

TEST_F(ApiTransferTest, DownloadUpToKeepsToItsLimit) {
  constexpr qint64 kLimit = 2097152;
  const std::string exact = randomBytes(std::size_t(kLimit), 59);
  const std::string over = exact + "x";
  auto route = [&](const char* p, const std::string& body, bool chunked) {
    auth->protectedRoute("GET", p, [body, chunked](const RecordedRequest&, const std::string&) {
      return Reply{.contentType = "image/png", .body = body, .chunked = chunked};
    });
  };
  route("/v1/pic/exact", exact, false);
  route("/v1/pic/over", over, false);
  route("/v1/pic/over-chunked", over, true);
  auth->protectedRoute("GET", "/v1/pic/missing", [](const RecordedRequest&, const std::string&) {
    return Reply{.status = 404, .body = R"({"detail":"nope"})"};
  });
  struct Case {
    const char* path;
    std::optional<std::string> bytes;
  };
  for (const Case& c :
       {Case{"/v1/pic/exact", exact}, Case{"/v1/pic/over", {}}, Case{"/v1/pic/over-chunked", {}}}) {
    SCOPED_TRACE(c.path);
    auto got = runTask(api->downloadUpTo(QString::fromLatin1(c.path), kLimit));
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_TRUE(got->toStdString() == *c.bytes);
    }
  }
  ApiError e = apiErrorOf(api->downloadUpTo(QStringLiteral("/v1/pic/missing"), kLimit));
  EXPECT_EQ(e.status, 404);
  EXPECT_EQ(e.message, QStringLiteral("download failed"));
  EXPECT_TRUE(allPieceClientsClosed());
  EXPECT_EQ(made.size(), 4u) << "a fresh client for each";
}

TEST_F(ApiTransferTest, PostBytesIsCappedAtEightMebibytes) {
  const std::string audio = randomBytes(std::size_t(Api::kSpeechLimit), 61);
  auth->protectedRoute("POST", "/v1/tts", [&](const RecordedRequest& r, const std::string&) {
    const Json asked = Json::parse(r.body);
    if (asked["text"] == "fail") return Reply{.status = 422, .body = R"({"detail":"bad_voice"})"};
    const bool big = asked["text"] == "big";
    return Reply{.contentType = "audio/mpeg", .body = big ? audio + "x" : audio, .chunked = big};
  });
  Json request{{"text", "привет"}, {"voice", "alena"}, {"speed", 1}};
  EXPECT_TRUE(runTask(api->postBytes(request)).toStdString() == audio);
  const RecordedRequest sent = server.requests().back();
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, request.dump());
  EXPECT_EQ(auth->lastProofError(), "");

  ApiError big = apiErrorOf(api->postBytes(Json{{"text", "big"}}));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.message, QStringLiteral("too_big"));
  ApiError refused = apiErrorOf(api->postBytes(Json{{"text", "fail"}}));
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.message, QStringLiteral("bad_voice"));

  auth->expireAccessTokens();
  EXPECT_EQ(runTask(api->postBytes(request)).size(), Api::kSpeechLimit);
  EXPECT_EQ(auth->refreshCount(), 1);
  EXPECT_TRUE(allPieceClientsClosed());
}

TEST_F(ApiTransferTest, CallBytesAnswersJsonOrNothing) {
  auth->protectedRoute("POST", "/v1/speech/hear", [](const RecordedRequest& r, const std::string&) {
    if (r.body == "silence") return Reply{.status = 204};
    if (r.body == "noise")
      return Reply{.status = 400, .body = R"({"detail":"bad_audio","seconds":0.5})"};
    if (r.body == "stranger") return Reply{.status = 401, .body = R"({"detail":"who"})"};
    return Reply{.body = R"({"text":"да","language":"ru","seconds":1.5})"};
  });
  auto hear = [&](const char* audio) {
    return api->callBytes(QStringLiteral("/v1/speech/hear?lang=ru"), QByteArray(audio),
                          QStringLiteral("audio/webm"));
  };
  const Json heard = runTask(hear("speech"));
  EXPECT_EQ(heard.dump(), R"({"text":"да","language":"ru","seconds":1.5})");
  EXPECT_EQ(server.requests().back().header("Content-Type"), "audio/webm");
  EXPECT_TRUE(runTask(hear("silence")).is_null());
  ApiError noise = apiErrorOf(hear("noise"));
  EXPECT_EQ(noise.status, 400);
  EXPECT_EQ(noise.message, QStringLiteral("bad_audio"));
  ASSERT_TRUE(noise.extra);
  EXPECT_EQ((*noise.extra)["seconds"], 0.5);
  ApiError stranger = apiErrorOf(hear("stranger"));
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(stranger.message, QStringLiteral("who")) << "the server's detail after the renewal";
  EXPECT_EQ(auth->refreshCount(), 1);
}

TEST_F(ApiTransferTest, PlayerAndSocketHeaders) {
  const QString token = *api->accessToken;
  auto names = [](const net::HttpHeaders& h) {
    std::vector<QByteArray> out;
    for (const auto& [k, v] : h) out.push_back(k);
    return out;
  };
  const std::vector<QByteArray> expected{"Authorization", "X-Device-Proof", "X-Kavri-App-Version",
                                         "X-App-Build"};
  const auto media = api->mediaHeaders();
  EXPECT_EQ(names(media), expected) << "no clock or rich-feature headers";
  EXPECT_EQ(media[0].second, "Bearer " + token.toUtf8());
  EXPECT_EQ(media[3].second, "2176");

  // The media proof verifies with OpenSSL against the device key.
  const QList<QByteArray> parts = media[1].second.split('.');
  ASSERT_EQ(parts.size(), 4);
  EXPECT_EQ(parts[0], "v1m");
  const auto key = vtest::base64UrlDecode(api->deviceProof->publicKey().mid(8).toStdString());
  const auto sig = vtest::base64UrlDecode(parts[3].toStdString());
  ASSERT_TRUE(key && sig);
  const std::string text =
      std::string(DeviceProof::kMediaLabel) + "\n" + parts[1].toStdString() + "\n" +
      parts[2].toStdString() + "\n" +
      QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString();
  EXPECT_TRUE(vtest::opensslVerifyEd25519(*key, text, *sig));

  // A socket's path keeps its ids' escapes on the wire; its proof signs the
  // path without the query.
  const struct {
    QString id;
    std::string path;
  } sockets[] = {
      {QStringLiteral("t 1"), "/v1/terminals/t%201/ws"},
      {QStringLiteral(".."), "/v1/terminals/%2E%2E/ws"},
      {QStringLiteral("a/b?c#d%"), "/v1/terminals/a%2Fb%3Fc%23d%25/ws"},
      {QStringLiteral("тест"), "/v1/terminals/%D1%82%D0%B5%D1%81%D1%82/ws"},
  };
  for (const auto& c : sockets) {
    SCOPED_TRACE(c.path);
    const auto ws = api->socketTarget(QStringLiteral("/v1/terminals/") + pathSegment(c.id) +
                                      QStringLiteral("/ws?cols=80"));
    const QUrl base(api->server);
    EXPECT_EQ(ws.url.toStdString(), (base.scheme() == "http" ? "ws://" : "wss://") +
                                         base.authority().toStdString() + c.path + "?cols=80");
    EXPECT_EQ(names(ws.headers), expected);
    RecordedRequest asIfSent;
    asIfSent.method = "GET";
    asIfSent.path = c.path;
    asIfSent.headers = {{"X-Device-Proof", ws.headers[1].second.toStdString()}};
    EXPECT_EQ(auth->checkProof(asIfSent, api->deviceProof->publicKey().toStdString(), token.toStdString()), "");
  }

  runTask(api->forgetAuth());
  EXPECT_TRUE(api->mediaHeaders().empty());
  EXPECT_TRUE(api->socketTarget(QStringLiteral("/x")).headers.empty());
}

// ---------------------------------------------------------------------------
// Machine agents

TEST_F(ApiTransferTest, AgentCallsSendAndReadWhatTheyShould) {
  std::string grantsAnswer = R"({"grants":["screen",{"name":"files"},{"name":"shell"}]})";
  auth->protectedRoute(
      "GET", "/v1/machine-agent/grants",
      [&](const RecordedRequest&, const std::string&) { return Reply{.body = grantsAnswer}; });
  auth->protectedRoute("*", "/v1/machines/local", [](const RecordedRequest&, const std::string&) {
    return Reply{.body = R"({"id":"m1","token":"mt","server":"https://x"})"};
  });
  for (const char* p : {"/v1/devices/dev%2F1%20x/wizard", "/v1/devices/dev%2F1%20x/grants",
                        "/v1/devices/dev%2F1%20x/agent/update"}) {
    auth->protectedRoute("*", p, [](const RecordedRequest&, const std::string&) {
      return Reply{.body = R"({"delivered":true,"via":"link"})"};
    });
  }
  auth->protectedRoute("GET", "/v1/machine-agent/manifest",
                       [](const RecordedRequest&, const std::string&) {
                         return Reply{.body = R"({"version":"2.0","files":{}})"};
                       });
  const std::string agentFile = randomBytes(4000, 67);
  FakeFiles files(server, auth.get());
  files.serve("/v1/machine-agent/files/velmora%20agent%2Fwin.exe", agentFile);

  const auto grants = runTask(api->grantCatalog(QStringLiteral("windows")));
  ASSERT_EQ(grants.size(), 2u) << "items that are not maps are skipped";
  EXPECT_EQ(grants[1]["name"], "shell");
  EXPECT_EQ(server.requests().back().query, "platform=windows");
  runTask(api->grantCatalog());
  EXPECT_EQ(server.requests().back().query, "");
  grantsAnswer = "{}";
  EXPECT_TRUE(runTask(api->grantCatalog()).empty());
  grantsAnswer = "";
  EXPECT_TRUE(runTask(api->grantCatalog()).empty());
  for (const char* wrong : {R"({"grants":"all"})", "[1]"}) {
    grantsAnswer = wrong;
    EXPECT_THROW(runTask(api->grantCatalog()), JsonFormatError) << wrong;
  }

  auto lastBody = [&] { return server.requests().back().body; };
  runTask(api->registerLocal(QStringLiteral("Рабочий"), {QStringLiteral("files")}));
  EXPECT_EQ(lastBody(), R"({"name":"Рабочий","platform":"linux","grants":["files"]})");
  const Json registered =
      runTask(api->registerLocal(QStringLiteral("w"), {}, QStringLiteral("d7")));
  EXPECT_EQ(lastBody(), R"({"name":"w","platform":"linux","grants":[],"device":"d7"})");
  EXPECT_EQ(registered["token"], "mt");

  const QString device = QStringLiteral("dev/1 x");
  runTask(api->wizardAction(device, QStringLiteral("open")));
  EXPECT_EQ(lastBody(), R"({"action":"open"})");
  runTask(api->wizardAction(device, QStringLiteral("ask"), QStringList{QStringLiteral("screen")}));
  EXPECT_EQ(lastBody(), R"({"action":"ask","names":["screen"]})");
  EXPECT_EQ(runTask(api->setGrants(device, {QStringLiteral("shell")}, true))["delivered"], true);
  EXPECT_EQ(lastBody(), R"({"grants":["shell"],"ask":true})");
  EXPECT_EQ(server.requests().back().method, "PUT");
  runTask(api->updateAgent(device));
  EXPECT_EQ(server.requests().back().path, "/v1/devices/dev%2F1%20x/agent/update");
  EXPECT_EQ(lastBody(), "");

  EXPECT_EQ(runTask(api->agentManifest())["version"], "2.0");
  const QString file = path("agent.exe");
  EXPECT_EQ(runTask(api->downloadAgentFile(QStringLiteral("velmora agent/win.exe"), file)),
            sha256Hex(agentFile));
  EXPECT_TRUE(readFile(file) == agentFile);
}

TEST_F(ApiTransferTest, Sha256MatchesQt) {
  std::mt19937 gen(71);
  for (const std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, (1 << 20) + 13}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string data = randomBytes(size, unsigned(size));
    Sha256 hash;
    Sha256 half;
    for (std::size_t at = 0; at < size;) {  // fed in odd pieces
      const std::size_t n = std::min<std::size_t>(size - at, 1 + gen() % 200);
      hash.addData(QByteArrayView(data.data() + at, qsizetype(n)));
      at += n;
      if (at <= size / 2) half = hash;
    }
    EXPECT_EQ(QString::fromLatin1(hash.hexResult()), sha256Hex(data));
    Sha256 copy = half;  // a copy hashes on by itself
    EXPECT_EQ(copy.hexResult(), half.hexResult());
  }
}
