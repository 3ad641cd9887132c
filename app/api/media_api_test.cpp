// The media client against the fake server: endpoint paths and bodies, ids
// as path segments, media addresses, the preview LRU and its slots, the
// preview fallbacks, finished jobs on the shelf and the job-file memo.

#include "api/media_api.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "api/api.h"
#include "api/api_error.h"
#include "api/api_test_fixture.h"
#include "fake_reply.h"
#include "platform/file_shelf.h"
#include "run_task.h"

namespace {

using vtest::Reply;
using vtest::runTask;

QString q(const std::string& s) { return QString::fromStdString(s); }

Reply bytesReply(std::string body, int status = 200) {
  Reply r;
  r.status = status;
  r.contentType = "image/png";
  r.ranged = true;
  r.sharedBody = std::make_shared<const std::string>(std::move(body));
  return r;
}

MediaFile pictureAt(const std::string& url, qint64 n = 0, const char* mime = "image/png") {
  MediaFile f;
  f.n = n;
  f.url = q(url);
  f.mime = QString::fromLatin1(mime);
  return f;
}

class MediaApiTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    client = std::shared_ptr<Api>(makeApi());
    signIn(*client);
  }
  void TearDown() override {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
    if (shelf) runTask(shelf->flush());
    MediaApi::disposeOf(client.get());
    client.reset();
    server.stop();
    ApiFixture::TearDown();
  }
  MediaApi& media() { return MediaApi::of(client); }
  // Requests to a path, by method and path as sent.
  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path == path;
    return n;
  }
  // Holds every request of the route until `release`.
  vtest::Handler held(std::function<Reply(const vtest::RecordedRequest&)> reply) {
    return [this, reply](const vtest::RecordedRequest& req) {
      std::unique_lock lock(mu);
      ++waiting;
      cv.wait(lock, [this] { return open; });
      return reply(req);
    };
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
  std::shared_ptr<FileShelf> makeShelf() {
    if (!shelfDir) shelfDir = std::make_unique<QTemporaryDir>();
    return FileShelf::of(q(server.baseUrl()), QStringLiteral("anna"), shelfDir->path());
  }

  std::shared_ptr<Api> client;
  std::shared_ptr<FileShelf> shelf;
  std::unique_ptr<QTemporaryDir> shelfDir;
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
};

TEST(MediaPathTest, OnlyAbsolutePathsOnTheServer) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"/v1/media/jobs/j/files/0", true},
      {"/v1/media/jobs/j/files/0?preview=1", true},
      {"/@host/x", true},
      {"//host/x", false},
      {"@host/x", false},
      {"http://host/x", false},
      {"host/x", false},
      {"", false},
      {"/v1/../admin", false},
      {"/v1/%2e%2E/admin", false},
      {"/v1/a b", false},
      {"/v1\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mediaPath(QString::fromLatin1(c.url)).has_value(), c.ok) << c.url;
  EXPECT_EQ(mediaAddress(QStringLiteral("https://s.example/"), QStringLiteral("/f?preview=1")),
            "https://s.example/f?preview=1");
  EXPECT_FALSE(mediaAddress(QStringLiteral("https://s.example"), QStringLiteral("@evil/f")));
}

TEST_F(MediaApiTest, EndpointsSendTheirBodiesAndEncodeIds) {
  server.route("POST", "/v1/threads/c%2F1/media/quote", vtest::jsonReply(200, {{"model", "m"}}));
  server.route("POST", "/v1/media/jobs/..%2Fadmin/again/quote", vtest::jsonReply(200, {{"model", "m"}}));
  server.route("POST", "/v1/media/enhance-prompt", vtest::jsonReply(200, {{"prompt", "p"}}));
  server.route("GET", "/v1/media/modes", vtest::jsonReply(404, {{"detail", "not_found"}}));
  const Json body{{"id", "x"}, {"quote_fingerprint", "f"}, {"mode", "image.create"}};
  EXPECT_EQ(runTask(media().quote(QStringLiteral("c/1"), body)).model, "m");
  EXPECT_TRUE(body.contains("id"));
  runTask(media().quoteAgain(QStringLiteral("../admin")));
  runTask(media().quoteAgain(QStringLiteral("../admin"), QString()));
  runTask(media().enhancePrompt(QStringLiteral("new:p1"), Json::object()));
  EXPECT_FALSE(runTask(media().modesRaw()));
  std::vector<vtest::RecordedRequest> seen = server.requests();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(jsonParse(seen[0].body).dump(), R"({"mode":"image.create"})");
  EXPECT_TRUE(seen[1].body.empty());
  EXPECT_TRUE(seen[2].body.empty());

  server.route("GET", "/v1/media/modes", vtest::jsonReply(500, {{"detail", "boom"}}));
  EXPECT_THROW(runTask(media().modesRaw()), ApiError);
  server.route("GET", "/v1/media/settings", vtest::jsonReply(200, Json::array()));
  EXPECT_ANY_THROW(runTask(media().settings()));
}

TEST_F(MediaApiTest, PreviewMemoryKeepsTheNewestAndWhatWasPeeked) {
  server.route("GET", "/p/*", [](const vtest::RecordedRequest& req) { return bytesReply("pic:" + req.path); });
  for (int n = 0; n < 48; ++n) {
    MediaFile f;
    f.n = n;
    f.previewUrl = QStringLiteral("/p/%1").arg(n);
    ASSERT_TRUE(runTask(media().loadPreviewBytes(f, QStringLiteral("j"))));
  }
  EXPECT_EQ(media().previewEntries(), 48);
  ASSERT_TRUE(media().peekPreviewBytes(QStringLiteral("j"), 0));  // saved from eviction
  MediaFile more;
  more.n = 48;
  more.previewUrl = QStringLiteral("/p/48");
  ASSERT_TRUE(runTask(media().loadPreviewBytes(more, QStringLiteral("j"))));
  EXPECT_EQ(media().previewEntries(), 48);
  EXPECT_TRUE(media().peekPreviewBytes(QStringLiteral("j"), 0));
  EXPECT_FALSE(media().peekPreviewBytes(QStringLiteral("j"), 1));
  // A memory hit makes no request.
  const size_t before = server.requestCount();
  EXPECT_EQ(*runTask(media().loadPreviewBytes(more, QStringLiteral("j"))), "pic:/p/48");
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(MediaApiTest, PreviewMemoryIsBoundedByBytes) {
  const std::string twenty(20 * 1024 * 1024, 'a'), forty(40 * 1024 * 1024, 'b');
  server.route("GET", "/big/20a", bytesReply(twenty));
  server.route("GET", "/big/20b", bytesReply(twenty));
  server.route("GET", "/big/40", bytesReply(forty));
  MediaFile a, b, c;
  a.previewUrl = QStringLiteral("/big/20a");
  b.previewUrl = QStringLiteral("/big/20b");
  b.n = 1;
  c.previewUrl = QStringLiteral("/big/40");
  c.n = 2;
  ASSERT_TRUE(runTask(media().loadPreviewBytes(a, QStringLiteral("j"))));
  ASSERT_TRUE(runTask(media().loadPreviewBytes(b, QStringLiteral("j"))));
  EXPECT_EQ(media().previewEntries(), 1);
  EXPECT_EQ(media().previewBytes(), qint64(twenty.size()));
  EXPECT_TRUE(media().peekPreviewBytes(QStringLiteral("j"), 1));
  const auto big = runTask(media().loadPreviewBytes(c, QStringLiteral("j")));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), qsizetype(forty.size()));
  EXPECT_FALSE(media().peekPreviewBytes(QStringLiteral("j"), 2));
  EXPECT_EQ(media().previewEntries(), 1);
}

TEST_F(MediaApiTest, FourPreviewsRunAtOnceAndOneFileLoadsOnce) {
  server.route("GET", "/slow/*", held([](const vtest::RecordedRequest& req) { return bytesReply(req.path); }));
  std::vector<QCoro::Task<std::optional<QByteArray>>> loads;
  for (int n = 0; n < 5; ++n) {
    MediaFile f;
    f.n = n;
    f.previewUrl = QStringLiteral("/slow/%1").arg(n);
    loads.push_back(media().loadPreviewBytes(f, QStringLiteral("j")));
  }
  MediaFile again;
  again.previewUrl = QStringLiteral("/slow/0");
  loads.push_back(media().loadPreviewBytes(again, QStringLiteral("j")));
  ASSERT_TRUE(vtest::spinUntil([&] {
    std::lock_guard lock(mu);
    return waiting == 4;
  }));
  vtest::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(media().runningPreviewSlots(), 4);
  EXPECT_EQ(server.requestCount("/slow/"), 4u);
  release();
  std::vector<std::optional<QByteArray>> got;
  for (auto& load : loads) got.push_back(runTask(std::move(load)));
  EXPECT_EQ(*got[0], "/slow/0");
  EXPECT_EQ(*got[5], "/slow/0");
  EXPECT_EQ(*got[4], "/slow/4");
  EXPECT_EQ(count("GET", "/slow/0"), 1);
  EXPECT_EQ(media().runningPreviewSlots(), 0);
}

TEST_F(MediaApiTest, PreviewFallbacks) {
  server.route("GET", "/v1/media/jobs/j/files/0", [](const vtest::RecordedRequest& req) {
    return req.query == "preview=1" ? vtest::jsonReply(404, {{"detail", "no_preview"}}) : bytesReply("full");
  });
  server.route("GET", "/v1/media/jobs/j/files/1", [](const vtest::RecordedRequest& req) {
    if (req.query != "preview=1") return bytesReply("full");
    Reply empty;
    empty.status = 204;
    return empty;
  });
  server.route("GET", "/v1/media/jobs/j/files/2", vtest::jsonReply(404, {{"detail", "not_found"}}));
  EXPECT_EQ(*runTask(media().loadPreviewBytes(pictureAt("/v1/media/jobs/j/files/0"), QStringLiteral("j"))), "full");
  EXPECT_FALSE(runTask(media().loadPreviewBytes(pictureAt("/v1/media/jobs/j/files/1", 1), QStringLiteral("j"))));
  EXPECT_FALSE(runTask(
      media().loadPreviewBytes(pictureAt("/v1/media/jobs/j/files/2", 2, "audio/mpeg"), QStringLiteral("j"))));
  EXPECT_EQ(count("GET", "/v1/media/jobs/j/files/2"), 1);
  // A url off the server is never fetched.
  for (const char* url : {"//elsewhere/x", "@elsewhere/x", "http://elsewhere/x"})
    EXPECT_FALSE(runTask(media().loadPreviewBytes(pictureAt(url, 9), QStringLiteral("k")))) << url;
}

TEST_F(MediaApiTest, FinishedJobsComeFromMemoryThenFromTheShelf) {
  shelf = makeShelf();
  std::atomic<int> status{0};
  server.route("GET", "/v1/media/jobs/j1", [&status](const vtest::RecordedRequest&) {
    const char* states[] = {"running", "done"};
    return vtest::jsonReply(200, {{"id", "j1"}, {"status", states[std::min(status.load(), 1)]}, {"extra", 1}});
  });
  server.route("GET", "/v1/media/jobs/j2", vtest::jsonReply(200, {{"id", "j2"}, {"status", "failed"}}));
  EXPECT_TRUE(runTask(media().cachedOrFetchJob(QStringLiteral("j1"), shelf)).active());
  EXPECT_TRUE(runTask(media().cachedOrFetchJob(QStringLiteral("j1"), shelf)).active());
  EXPECT_EQ(count("GET", "/v1/media/jobs/j1"), 2);
  status = 1;
  EXPECT_TRUE(runTask(media().cachedOrFetchJob(QStringLiteral("j1"), shelf)).done());
  EXPECT_TRUE(runTask(media().cachedOrFetchJob(QStringLiteral("j1"), shelf)).done());
  EXPECT_EQ(count("GET", "/v1/media/jobs/j1"), 3);
  EXPECT_TRUE(runTask(media().cachedOrFetchJob(QStringLiteral("j2"), shelf)).failed());
  runTask(shelf->flush());

  // The next run: a fresh client finds the done job on the shelf, not the failed one.
  MediaApi::disposeOf(client.get());
  const MediaJob kept = runTask(media().cachedOrFetchJob(QStringLiteral("j1"), shelf));
  EXPECT_EQ(kept.toJson()["extra"], 1);
  EXPECT_EQ(count("GET", "/v1/media/jobs/j1"), 3);
  runTask(media().cachedOrFetchJob(QStringLiteral("j2"), shelf));
  EXPECT_EQ(count("GET", "/v1/media/jobs/j2"), 2);

  // A preview kept on the shelf shows on the next run without a request.
  server.route("GET", "/v1/media/jobs/j1/files/0", bytesReply("preview"));
  EXPECT_EQ(*runTask(media().loadPreviewBytes(pictureAt("/v1/media/jobs/j1/files/0"), QStringLiteral("j1"), shelf)),
            "preview");
  runTask(shelf->flush());
  MediaApi::disposeOf(client.get());
  EXPECT_EQ(*runTask(media().loadPreviewBytes(pictureAt("/v1/media/jobs/j1/files/0"), QStringLiteral("j1"), shelf)),
            "preview");
  EXPECT_EQ(count("GET", "/v1/media/jobs/j1/files/0"), 1);
}

TEST_F(MediaApiTest, RemembersOnlyTheNewestFinishedJobs) {
  const auto finished = [](int n) {
    return MediaJob::fromJson(Json{{"id", "j" + std::to_string(n)}, {"status", "done"}});
  };
  const int kept = int(MediaApi::kKeptJobs);
  for (int n = 0; n <= kept; ++n) media().rememberJob(finished(n));
  // Remembering one again makes it the newest: the next one pushes out j1.
  media().rememberJob(finished(2));
  media().rememberJob(finished(kept + 1));
  EXPECT_FALSE(media().rememberedJob(QStringLiteral("j0")));
  EXPECT_FALSE(media().rememberedJob(QStringLiteral("j1")));
  EXPECT_TRUE(media().rememberedJob(QStringLiteral("j2")));
  EXPECT_TRUE(media().rememberedJob(QStringLiteral("j3")));
  EXPECT_TRUE(media().rememberedJob(QString::fromStdString("j" + std::to_string(kept + 1))));

  // A job pushed out of memory is asked for again.
  server.route("GET", "/v1/media/jobs/j0", vtest::jsonReply(200, {{"id", "j0"}, {"status", "done"}}));
  EXPECT_TRUE(runTask(media().cachedOrFetchJob(QStringLiteral("j0"))).done());
  EXPECT_EQ(count("GET", "/v1/media/jobs/j0"), 1);
  EXPECT_FALSE(media().rememberedJob(QStringLiteral("j3")));
}

TEST_F(MediaApiTest, OriginalsKeepTheFourNewestAndFallBackToThePreview) {
  server.route("GET", "/o/*", [](const vtest::RecordedRequest& req) { return bytesReply("full:" + req.path); });
  for (int n = 0; n < 5; ++n)
    ASSERT_TRUE(runTask(media().loadOriginalBytes(pictureAt("/o/" + std::to_string(n), n), false, QStringLiteral("j"))));
  EXPECT_EQ(*runTask(media().loadOriginalBytes(pictureAt("/o/4", 4), false, QStringLiteral("j"))), "full:/o/4");
  EXPECT_EQ(count("GET", "/o/4"), 1);
  ASSERT_TRUE(runTask(media().loadOriginalBytes(pictureAt("/o/0", 0), false, QStringLiteral("j"))));
  EXPECT_EQ(count("GET", "/o/0"), 2);

  server.route("GET", "/gone", vtest::jsonReply(404, {{"detail", "not_found"}}));
  server.route("GET", "/gone-preview", bytesReply("small"));
  MediaFile gone = pictureAt("/gone", 7);
  gone.previewUrl = QStringLiteral("/gone-preview");
  EXPECT_FALSE(runTask(media().loadOriginalBytes(gone, true, QStringLiteral("j"))));
  ASSERT_TRUE(runTask(media().loadPreviewBytes(gone, QStringLiteral("j"))));
  EXPECT_EQ(*runTask(media().loadOriginalBytes(gone, true, QStringLiteral("j"))), "small");
  EXPECT_FALSE(runTask(media().loadOriginalBytes(gone, false, QStringLiteral("j"))));
}

TEST_F(MediaApiTest, JobFilesAreRememberedWithinABoundAndThumbnailsNeverHoldAVideo) {
  std::string big(MediaApi::kThumbFallbackBytes + 10, 'v');
  server.route("GET", "/v1/media/jobs/j/files/0", [](const vtest::RecordedRequest& req) {
    return req.query == "preview=1" ? vtest::jsonReply(404, {{"detail", "no_preview"}}) : bytesReply("small");
  });
  server.route("GET", "/v1/media/jobs/j/files/1", [big](const vtest::RecordedRequest& req) {
    return req.query == "preview=1" ? vtest::jsonReply(404, {{"detail", "no_preview"}}) : bytesReply(big);
  });
  server.route("GET", "/v1/media/jobs/..%2Fx/files/0", bytesReply("odd"));
  EXPECT_EQ(*runTask(media().loadJobPreview(QStringLiteral("j"), 0)), "small");
  EXPECT_EQ(*runTask(media().loadJobPreview(QStringLiteral("j"), 0)), "small");
  // The failed preview is asked again, the small file that stands in once.
  EXPECT_EQ(count("GET", "/v1/media/jobs/j/files/0"), 3);
  // A video's thumbnail never falls back to the video; a large file is not held.
  EXPECT_FALSE(runTask(media().loadJobPreview(QStringLiteral("j"), 1, true)));
  EXPECT_EQ(count("GET", "/v1/media/jobs/j/files/1"), 1);
  EXPECT_FALSE(runTask(media().loadJobPreview(QStringLiteral("j"), 1)));
  EXPECT_EQ(media().fileMemoBytes(), 5);
  EXPECT_EQ(*runTask(media().loadJobFile(QStringLiteral("../x"), 0)), "odd");
}

}  // namespace
