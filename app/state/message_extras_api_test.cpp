// Bookmarks, branches and link previews against the fake server, with the
// previews kept on a real shelf.

#include "api/message_extras_api.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "fake_reply.h"
#include "state/app_state_test_fixture.h"

namespace {

using namespace apptest;

class ExtrasTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    auth->protectedRoute("GET", "/v1/threads/*/bookmarks", [](const vtest::RecordedRequest&, const std::string&) {
      return vtest::jsonReply(200, {{"bookmarks", FakeJson::array({{{"message_id", "m1"}, {"text", "Итог"},
                                                         {"created_at", "2026-03-01T10:00:00Z"}},
                                                        {{"message_id", "m2"}, {"role", "user"}}})}});
    });
    for (const char* method : {"PUT", "DELETE"})
      auth->protectedRoute(method, "/v1/messages/*/bookmark", [](const vtest::RecordedRequest& req, const std::string&) {
        return vtest::pathSegment(req, 2) == "m7" ? vtest::jsonReply(500, {{"detail", "failed"}}) : vtest::jsonReply(200, {});
      });
    auth->protectedRoute("POST", "/v1/threads/*/branch", [](const vtest::RecordedRequest& req, const std::string&) {
      return vtest::jsonReply(200, {{"thread", {{"id", "c9"}, {"from", FakeJson::parse(req.body)}}}});
    });
    // A preview per address: "t=<title>", "s=<status>", "hold" waits for release().
    auth->protectedRoute("GET", "/v1/rich/link-preview", [this](const vtest::RecordedRequest& req, const std::string&) {
      const std::string url = vtest::queryParam(req, "url");
      if (url.find("hold") != std::string::npos) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
      }
      if (auto s = url.find("s="); s != std::string::npos) return vtest::jsonReply(std::stoi(url.substr(s + 2)), {{"detail", "no"}});
      std::string title = url.find("t=") != std::string::npos ? url.substr(url.find("t=") + 2) : "";
      FakeJson body{{"url", url}, {"title", title}, {"site", "Пример"}};
      if (url.find("moved") != std::string::npos) body["final_url"] = "https://final.example/";
      return vtest::jsonReply(200, body);
    });
  }
  void TearDown() override {
    release();
    AppStateTest::TearDown();
  }
  void release() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
  }
  std::size_t previewCalls() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path == "/v1/rich/link-preview") ++n;
    return n;
  }
  static QString url(int i, const char* suffix = "") {
    return QStringLiteral("https://e.example/%1?t=T%1%2").arg(i).arg(QLatin1String(suffix));
  }

  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

TEST_F(ExtrasTest, BookmarksAreLearntFromTheListAndChangedOnlyWhenTheServerTakesThem) {
  auto& extras = MessageExtrasApi::of(api);
  EXPECT_EQ(&extras, &MessageExtrasApi::of(api));
  auto marks = runTask(extras.bookmarks(QStringLiteral("c/1")));
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].text, QStringLiteral("Итог"));
  EXPECT_TRUE(marks[0].createdAt);
  EXPECT_EQ(marks[1].role, QStringLiteral("user"));
  EXPECT_TRUE(extras.isMarked(QStringLiteral("c/1"), QStringLiteral("m2")));
  EXPECT_EQ(chats->hits("/v1/threads/c%2F1/bookmarks"), 1u);

  // A chat never listed gets its set from the first mark.
  runTask(extras.mark(QStringLiteral("c2"), QStringLiteral("m5"), true));
  EXPECT_TRUE(extras.isMarked(QStringLiteral("c2"), QStringLiteral("m5")));
  EXPECT_FALSE(extras.isMarked(QStringLiteral("c2"), QStringLiteral("m6")));
  runTask(extras.mark(QStringLiteral("c2"), QStringLiteral("m5"), false));
  EXPECT_FALSE(extras.isMarked(QStringLiteral("c2"), QStringLiteral("m5")));

  EXPECT_ANY_THROW(runTask(extras.mark(QStringLiteral("c2"), QStringLiteral("m7"), true)));
  EXPECT_FALSE(extras.isMarked(QStringLiteral("c2"), QStringLiteral("m7")));

  Json chat = runTask(extras.fork(QStringLiteral("c1"), QStringLiteral("m1")));
  EXPECT_EQ(chat["id"], "c9");
  EXPECT_EQ(chat["from"], (Json{{"message_id", "m1"}})) << "exactly one key";
}

TEST_F(ExtrasTest, PreviewsShareARequestUseFourSlotsAndRememberMisses) {
  auto& extras = MessageExtrasApi::of(api);
  std::vector<std::shared_ptr<platform::Completion>> waits;
  std::vector<std::optional<LinkPreview>> got(6);
  auto ask = [&](int slot, QString u) {
    auto task = [](MessageExtrasApi* e, QString u, std::optional<LinkPreview>* out) -> QCoro::Task<> {
      *out = co_await e->preview(u);
    };
    waits.push_back(platform::Completion::start(task(&extras, u, &got[slot])));
  };
  for (int i = 0; i < 4; ++i) ask(i, url(i, "&hold"));
  ask(4, url(0, "&hold"));  // the same address: no second request
  ask(5, url(9));           // a fifth address waits for a slot
  ASSERT_TRUE(eventually([&] { return previewCalls() == 4; }));
  vtest::spin(50ms);
  EXPECT_EQ(previewCalls(), 4u);
  release();
  runTask(platform::whenAll(waits));
  EXPECT_EQ(previewCalls(), 5u);
  ASSERT_TRUE(got[4]);
  EXPECT_EQ(got[4]->title, QStringLiteral("T0&hold"));
  EXPECT_EQ(got[0]->title, got[4]->title) << "both callers get the preview";

  // An empty title and a refusal are misses; a rate limit leaves no trace.
  const QString empty = QStringLiteral("https://e.example/none");
  EXPECT_FALSE(runTask(extras.preview(empty)));
  EXPECT_TRUE(extras.hasPreview(empty));
  EXPECT_FALSE(extras.previewIfKnown(empty));
  for (auto [status, known] : {std::pair{404, true}, std::pair{429, false}, std::pair{408, false}}) {
    const QString u = QStringLiteral("https://e.example/x?s=%1").arg(status);
    EXPECT_FALSE(runTask(extras.preview(u)));
    EXPECT_EQ(extras.hasPreview(u), known) << status;
  }

  // The final address is the preview's; the cache keeps the asked one.
  const QString moved = QStringLiteral("https://e.example/moved?t=M");
  auto p = runTask(extras.preview(moved));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url, QStringLiteral("https://final.example/"));
  EXPECT_TRUE(extras.hasPreview(moved));
}

TEST_F(ExtrasTest, TheCacheDropsTheLeastRecentlyUsedAndTheShelfKeepsTheNewest150) {
  auto shelf = shelfOf();
  auto& extras = MessageExtrasApi::of(api);
  extras.bindShelf(shelf);
  extras.bindShelf(shelf);  // one load
  runTask(extras.shelfLoaded());
  for (int i = 0; i < 240; ++i) runTask(extras.preview(url(i)));
  extras.previewIfKnown(url(0));  // used now: not the one to go
  runTask(extras.preview(url(240)));
  EXPECT_TRUE(extras.hasPreview(url(0)));
  EXPECT_FALSE(extras.hasPreview(url(1)));
  runTask(extras.flushed());
  runTask(shelf->flush());

  Json kept = runTask(shelf->read(QString::fromLatin1(MessageExtrasApi::kShelfName)));
  ASSERT_TRUE(kept.is_object());
  ASSERT_EQ(kept.size(), 150u);
  EXPECT_EQ(kept.begin().key(), url(92).toStdString()) << "oldest first";
  EXPECT_EQ((--kept.end()).key(), url(240).toStdString());

  // A new sign-in reads them back without asking; what it fetched first wins.
  auto other = std::make_shared<Api>(api->server, secrets);
  signIn(*other);
  auto& again = MessageExtrasApi::of(other);
  const std::size_t before = previewCalls();
  again.bindShelf(shelf);
  auto p = runTask(again.preview(url(200)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, QStringLiteral("T200"));
  EXPECT_EQ(previewCalls(), before);
}

TEST_F(ExtrasTest, OnlyMissesInMemoryWriteNothing) {
  auto shelf = shelfOf();
  auto& extras = MessageExtrasApi::of(api);
  extras.bindShelf(shelf);
  runTask(extras.preview(QStringLiteral("https://e.example/none")));
  runTask(extras.flushed());
  runTask(shelf->flush());
  EXPECT_TRUE(runTask(shelf->read(QString::fromLatin1(MessageExtrasApi::kShelfName))).is_null());
}

}  // namespace
