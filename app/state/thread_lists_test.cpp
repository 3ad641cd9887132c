#include "state/thread_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "api/api_error.h"
#include "api/api_test_fixture.h"

using namespace std::chrono_literals;
using vtest::Reply;
using vtest::runTask;

namespace {

// Page queries as the client sends them.
const std::string kAll = "limit=50&all=true";
const std::string kTop = "limit=50&top=true";
const std::string kUnfiled = "limit=50";
const std::string kArchive = "limit=50&archived=true";

Json row(const char* id, Json fields = Json::object()) {
  Json r = {{"id", id}};
  r.update(fields);
  return r;
}

std::string pageBody(const std::vector<Json>& rows, std::optional<std::string> cursor = std::nullopt) {
  Json body = {{"items", rows}, {"next_cursor", cursor ? Json(*cursor) : Json()}};
  return body.dump();
}

std::vector<std::string> idsOf(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(jsonString(r, "id").value_or("?").toStdString());
  return out;
}

using Ids = std::vector<std::string>;

// What a task failed with; empty when it did not fail.
std::string failureOf(QCoro::Task<> task) {
  try {
    runTask(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::string messageOf(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "?";
}

// Keeps one request of the server waiting until the test lets it go.
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return open; });
  }
};

// The page endpoint of the fake server, answering by query.
class ThreadListsTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    api = std::make_unique<Api>(QString::fromStdString(server.baseUrl()), secrets);
    signIn(*api);
    ownerKey = OwnerKey{api->server, QStringLiteral("anna"), 1};
    lists = std::make_unique<ThreadLists>(
        api.get(), [this] { return alive; }, [this] { ++changes; }, [this] { return ownerKey; });
    auth->protectedRoute("GET", "/v1/threads/page",
                         [this](const vtest::RecordedRequest& req, const std::string&) { return serve(req.query); });
  }

  void TearDown() override {
    {
      std::lock_guard lock(mu);
      for (auto& h : everyHold) h->release();
    }
    vtest::spin(50ms);
    lists.reset();
    api.reset();
    ApiFixture::TearDown();
  }

  Reply serve(const std::string& query) {
    std::shared_ptr<Hold> hold;
    Reply reply;
    {
      std::lock_guard lock(mu);
      auto it = answers.find(query);
      if (it == answers.end()) {
        reply.status = 404;
        reply.body = "{}";
      } else {
        reply = it->second;
      }
      if (auto h = holds.find(query); h != holds.end()) {
        hold = h->second;
        holds.erase(h);
      }
    }
    if (hold) hold->wait();
    return reply;
  }

  void answer(const std::string& query, const std::vector<Json>& rows,
              std::optional<std::string> cursor = std::nullopt) {
    answerRaw(query, pageBody(rows, std::move(cursor)));
  }
  void answerRaw(const std::string& query, std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    std::lock_guard lock(mu);
    answers[query] = r;
  }
  // The next request with this query waits for release().
  std::shared_ptr<Hold> hold(const std::string& query) {
    auto h = std::make_shared<Hold>();
    std::lock_guard lock(mu);
    holds[query] = h;
    everyHold.push_back(h);
    return h;
  }

  std::vector<std::string> pageQueries() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path == "/v1/threads/page") out.push_back(r.query);
    return out;
  }
  bool waitForPageRequests(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (pageQueries().size() >= n) return true;
      vtest::spin(5ms);
    }
    return false;
  }

  ThreadListPage& page(const char* scope) { return lists->page(QString::fromLatin1(scope)); }
  std::shared_ptr<platform::Completion> start(QCoro::Task<> task) {
    return platform::Completion::start(std::move(task));
  }

  std::unique_ptr<Api> api;
  std::unique_ptr<ThreadLists> lists;
  bool alive = true;
  int changes = 0;
  OwnerKey ownerKey;

  std::mutex mu;
  std::map<std::string, Reply> answers;
  std::map<std::string, std::shared_ptr<Hold>> holds;
  std::vector<std::shared_ptr<Hold>> everyHold;
};

}  // namespace

TEST(ThreadListsBelongs, MembershipRule) {
  const Json archived = {{"archived", true}};
  struct Case {
    const char* scope;
    Json fields;
    bool belongs;
  } cases[] = {
      {"all", Json::object(), true},
      {"all", archived, false},
      {"archive", archived, true},
      {"archive", Json::object(), false},
      {"archive", {{"archived", "yes"}}, false},
      {"top", {{"pinned_top", true}}, true},
      {"top", Json::object(), false},
      {"top", {{"pinned_top", true}, {"archived", true}}, false},
      {"unfiled", Json::object(), true},
      {"unfiled", {{"project_id", nullptr}}, true},
      {"unfiled", {{"project_id", "p"}}, false},
      {"unfiled", {{"archived", true}}, false},
      {"project:p", {{"project_id", "p"}}, true},
      {"project:p", {{"project_id", "q"}}, false},
      {"project:p", Json::object(), false},
      {"project:p", {{"project_id", "p"}, {"archived", true}}, false},
      // Any other key is a project scope from its ninth character on.
      {"folders:p", {{"project_id", "p"}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ThreadLists::belongs(QString::fromLatin1(c.scope), row("a", c.fields)), c.belongs)
        << c.scope << " " << c.fields.dump();
}

TEST_F(ThreadListsTest, RequestsCarryScopeAndCursor) {
  answer(kUnfiled, {row("a")}, "c &=1");
  answer("limit=50&cursor=c%20%26%3D1", {row("b")});
  answer(kAll, {});
  answer(kTop, {});
  answer(kArchive, {});
  answer("limit=50&project_id=p%2F%C3%BC%201", {});

  runTask(lists->refresh("unfiled"));
  runTask(lists->more("unfiled"));
  for (const char* scope : {"all", "top", "archive", "project:p/ü 1"})
    runTask(lists->refresh(QString::fromUtf8(scope)));

  EXPECT_EQ(pageQueries(), (Ids{kUnfiled, "limit=50&cursor=c%20%26%3D1", kAll, kTop, kArchive,
                                "limit=50&project_id=p%2F%C3%BC%201"}));
  EXPECT_EQ(idsOf(page("unfiled").rows), (Ids{"a", "b"}));
  EXPECT_FALSE(page("unfiled").nextCursor);
  for (const auto& scope : lists->scopes()) EXPECT_TRUE(lists->page(scope).loaded) << scope.toStdString();
}

TEST_F(ThreadListsTest, BadAnswersFailAndKeepRows) {
  answer(kAll, {row("a"), row("b")}, "c1");
  runTask(lists->refresh("all"));

  Json many = Json::array();
  for (int i = 0; i < 51; ++i) many.push_back(row(std::to_string(i).c_str()));
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  } cases[] = {
      {"51 items", Json{{"items", many}}.dump(), "Invalid thread page"},
      {"not an object", "[]", "Invalid thread page"},
      {"items not a list", R"({"items":{}})", "Invalid thread page"},
      {"items missing", R"({"next_cursor":"c2"})", "Invalid thread page"},
      {"empty cursor", R"({"items":[{"id":"x"}],"next_cursor":""})", "Invalid thread page"},
      {"numeric cursor", R"({"items":[{"id":"x"}],"next_cursor":7})", "Invalid thread page"},
      {"row without id", R"({"items":[{"title":"x"}]})", "Invalid thread row"},
      {"empty id", R"({"items":[{"id":"x"},{"id":""}]})", "Invalid thread row"},
      {"numeric id", R"({"items":[{"id":5}]})", "Invalid thread row"},
      {"row not an object", R"({"items":["x"]})", "Invalid thread row"},
      {"no items but a cursor", R"({"items":[],"next_cursor":"c2"})", "Empty thread page with continuation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answerRaw(kAll, c.body);
    EXPECT_EQ(failureOf(lists->refresh("all")), c.message);
    auto& p = page("all");
    EXPECT_EQ(messageOf(p.error), c.message);
    try {
      std::rethrow_exception(p.error);
    } catch (const ThreadPageFormatError&) {
    } catch (...) {
      ADD_FAILURE() << "not a format error";
    }
    EXPECT_EQ(idsOf(p.rows), (Ids{"a", "b"}));
    EXPECT_EQ(p.nextCursor, QStringLiteral("c1"));
    EXPECT_FALSE(p.loading);
  }

  // A failed request takes the same way.
  answerRaw(kAll, R"({"detail":"boom"})", 500);
  try {
    runTask(lists->refresh("all"));
    ADD_FAILURE() << "no failure";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 500);
  }
  EXPECT_TRUE(page("all").error);

  // Fifty rows and a null cursor are fine; the next load clears the error.
  many.erase(many.size() - 1);
  answerRaw(kAll, Json{{"items", many}, {"next_cursor", nullptr}}.dump());
  runTask(lists->refresh("all"));
  EXPECT_EQ(page("all").rows.size(), 50u);
  EXPECT_FALSE(page("all").error);
  EXPECT_FALSE(page("all").nextCursor);
}

TEST_F(ThreadListsTest, NextPages) {
  answer(kAll, {row("a"), row("b")}, "c1");
  runTask(lists->refresh("all"));
  auto& p = page("all");

  // An answer that hands back its own cursor.
  answer(kAll + "&cursor=c1", {row("c")}, "c1");
  EXPECT_EQ(failureOf(lists->more("all")), "Repeated thread cursor");
  EXPECT_FALSE(p.loadingMore);
  EXPECT_TRUE(p.lastWasMore);
  EXPECT_EQ(messageOf(p.error), "Repeated thread cursor");
  EXPECT_EQ(idsOf(p.rows), (Ids{"a", "b"}));
  EXPECT_EQ(p.nextCursor, QStringLiteral("c1"));
  EXPECT_FALSE(p.moreTask);

  // Two callers share one next-page load; a repeated row keeps its place.
  answer(kAll + "&cursor=c1", {row("b", {{"title", "new"}}), row("c")}, "c2");
  auto h = hold(kAll + "&cursor=c1");
  auto first = start(lists->more("all"));
  auto second = start(lists->more("all"));
  ASSERT_TRUE(waitForPageRequests(3));
  EXPECT_TRUE(p.loadingMore);
  EXPECT_TRUE(p.moreTask);
  h->release();
  runTask(first->wait());
  runTask(second->wait());
  EXPECT_EQ(pageQueries().size(), 3u);
  EXPECT_EQ(idsOf(p.rows), (Ids{"a", "b", "c"}));
  EXPECT_EQ(jsonString(p.rows[1], "title"), QStringLiteral("new"));
  EXPECT_EQ(p.nextCursor, QStringLiteral("c2"));
  EXPECT_TRUE(p.extended);
  EXPECT_FALSE(p.error);
  EXPECT_FALSE(p.loadingMore);
  EXPECT_FALSE(p.moreTask);

  // A refresh started during a next-page load wins.
  answer(kAll + "&cursor=c2", {row("d")});
  h = hold(kAll + "&cursor=c2");
  auto more = start(lists->more("all"));
  ASSERT_TRUE(waitForPageRequests(4));
  auto refresh = start(lists->refresh("all"));
  EXPECT_FALSE(p.loadingMore);
  EXPECT_FALSE(p.moreTask);
  EXPECT_FALSE(p.lastWasMore);
  runTask(refresh->wait());
  h->release();
  runTask(more->wait());
  EXPECT_EQ(idsOf(p.rows), (Ids{"a", "b"}));
  EXPECT_EQ(p.nextCursor, QStringLiteral("c1"));
  EXPECT_FALSE(p.extended);
  EXPECT_FALSE(p.loadingMore);

  // Nothing to load: no request.
  runTask(lists->more("top"));
  answer(kAll, {row("a")});
  runTask(lists->refresh("all"));
  runTask(lists->more("all"));
  EXPECT_EQ(pageQueries().size(), 6u);
}

TEST_F(ThreadListsTest, PreservingRefreshKeepsFurtherPages) {
  answer(kAll, {row("a"), row("b")}, "c1");
  answer(kAll + "&cursor=c1", {row("c"), row("d")}, "c2");
  answer(kAll + "&cursor=c2", {row("e")});
  runTask(lists->refresh("all"));
  runTask(lists->more("all"));
  runTask(lists->more("all"));
  auto& p = page("all");
  ASSERT_EQ(idsOf(p.rows), (Ids{"a", "b", "c", "d", "e"}));
  ASSERT_FALSE(p.nextCursor);

  // Same first page apart from a title: rows refreshed, nothing flagged.
  answer(kAll, {row("a", {{"title", "renamed"}}), row("b")}, "c1");
  runTask(lists->refresh("all", true));
  EXPECT_EQ(idsOf(p.rows), (Ids{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(jsonString(p.rows[0], "title"), QStringLiteral("renamed"));
  EXPECT_FALSE(p.changed);
  EXPECT_FALSE(p.nextCursor);
  EXPECT_TRUE(p.extended);

  // A new chat on top.
  answer(kAll, {row("x"), row("a"), row("b")}, "c1");
  runTask(lists->refresh("all", true));
  EXPECT_EQ(idsOf(p.rows), (Ids{"x", "a", "b", "c", "d", "e"}));
  EXPECT_TRUE(p.changed);
  EXPECT_FALSE(p.nextCursor);

  // Stays flagged until the rows are replaced.
  runTask(lists->refresh("all", true));
  EXPECT_TRUE(p.changed);

  runTask(lists->refresh("all"));
  EXPECT_EQ(idsOf(p.rows), (Ids{"x", "a", "b"}));
  EXPECT_EQ(p.nextCursor, QStringLiteral("c1"));
  EXPECT_FALSE(p.changed);
  EXPECT_FALSE(p.extended);
  EXPECT_EQ(pageQueries().size(), 7u);
}

TEST_F(ThreadListsTest, ChangedFollowsIdsPinsAndActivity) {
  const Json a = row("a", {{"last_user_at", "t1"}, {"updated_at", "u1"}, {"pinned_top", false}, {"pinned_at", nullptr}});
  const Json b = row("b", {{"last_user_at", nullptr}, {"updated_at", "u1"}});
  auto with = [](Json r, const char* key, Json value) {
    r[key] = std::move(value);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<Json> rows;
    std::string cursor;
    bool changed;
  } cases[] = {
      {"same page", {a, b}, "c1", false},
      {"title", {with(a, "title", "t"), b}, "c1", false},
      {"updated_at behind last_user_at", {with(a, "updated_at", "u2"), b}, "c1", false},
      {"pinned_top", {with(a, "pinned_top", true), b}, "c1", true},
      {"pinned_at", {with(a, "pinned_at", "p"), b}, "c1", true},
      {"last_user_at", {with(a, "last_user_at", "t2"), b}, "c1", true},
      {"updated_at as activity", {a, with(b, "updated_at", "u2")}, "c1", true},
      {"order", {b, a}, "c1", true},
      {"row gone", {a}, "c1", true},
      {"cursor", {a, b}, "c9", true},
  };
  answer(kAll + "&cursor=c1", {row("z")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(kAll, {a, b}, "c1");
    runTask(lists->refresh("all"));
    runTask(lists->more("all"));
    ASSERT_TRUE(page("all").extended);
    answer(kAll, c.rows, c.cursor);
    runTask(lists->refresh("all", true));
    EXPECT_EQ(page("all").changed, c.changed);
  }
}

TEST_F(ThreadListsTest, LocalChangesBeatOlderAnswers) {
  answer(kAll, {row("a", {{"unread", true}})});
  runTask(lists->refresh("all"));
  const quint64 loaded = lists->revision("a");
  EXPECT_GT(loaded, 0u);
  EXPECT_EQ(lists->revision("nobody"), 0u);

  // Marked read while a load runs: the load shows the local row.
  answer(kAll, {row("a", {{"unread", true}}), row("b")});
  auto h = hold(kAll);
  auto load = start(lists->refresh("all"));
  ASSERT_TRUE(waitForPageRequests(2));
  lists->observe(row("a", {{"unread", false}}));
  EXPECT_FALSE(jsonTrue(page("all").rows[0], "unread")) << "carried at once";
  const quint64 local = lists->revision("a");
  EXPECT_GT(local, loaded);
  h->release();
  runTask(load->wait());
  EXPECT_EQ(idsOf(page("all").rows), (Ids{"a", "b"}));
  EXPECT_FALSE(jsonTrue(page("all").rows[0], "unread"));
  EXPECT_EQ(lists->revision("a"), local);

  // A load that began after the change takes the server's row.
  runTask(lists->refresh("all"));
  EXPECT_TRUE(jsonTrue(page("all").rows[0], "unread"));
  EXPECT_GT(lists->revision("a"), local);
}

TEST_F(ThreadListsTest, ForgottenChatLeavesPagesAndStaysGone) {
  answer(kAll, {row("a"), row("b")}, "c1");
  answer(kTop, {row("a", {{"pinned_top", true}})});
  runTask(lists->refresh("all"));
  runTask(lists->refresh("top"));

  answer(kAll + "&cursor=c1", {row("a"), row("c")});
  auto hMore = hold(kAll + "&cursor=c1");
  auto hTop = hold(kTop);
  auto more = start(lists->more("all"));
  auto top = start(lists->refresh("top"));
  ASSERT_TRUE(waitForPageRequests(4));

  lists->forget("a");
  EXPECT_EQ(idsOf(page("all").rows), (Ids{"b"}));
  EXPECT_TRUE(page("top").rows.empty());
  EXPECT_FALSE(page("all").loadingMore);
  EXPECT_FALSE(page("all").moreTask);
  EXPECT_FALSE(page("top").loading);

  const int before = changes;
  hMore->release();
  hTop->release();
  EXPECT_EQ(failureOf(more->wait()), "");
  EXPECT_EQ(failureOf(top->wait()), "");
  EXPECT_EQ(idsOf(page("all").rows), (Ids{"b"}));
  EXPECT_TRUE(page("top").rows.empty());
  for (const char* scope : {"all", "top"}) {
    EXPECT_FALSE(page(scope).error) << scope;
    EXPECT_FALSE(page(scope).loading) << scope;
    EXPECT_FALSE(page(scope).loadingMore) << scope;
  }
  EXPECT_EQ(changes, before) << "dropped answers change nothing";
}

TEST_F(ThreadListsTest, MovedChatLeavesPagesItNoLongerBelongsTo) {
  answer(kAll, {row("a"), row("b", {{"project_id", "p1"}})});
  answer(kUnfiled, {row("a")});
  answer("limit=50&project_id=p1", {row("b", {{"project_id", "p1"}})});
  answer("limit=50&project_id=p2", {row("c", {{"project_id", "p2"}})});
  answer(kArchive, {});
  for (const char* scope : {"all", "unfiled", "project:p1", "project:p2", "archive"})
    runTask(lists->refresh(scope));

  lists->observe(row("a", {{"project_id", "p2"}}));
  EXPECT_TRUE(page("unfiled").rows.empty());
  EXPECT_EQ(idsOf(page("all").rows), (Ids{"a", "b"}));
  EXPECT_EQ(jsonString(page("all").rows[0], "project_id"), QStringLiteral("p2"));
  EXPECT_EQ(idsOf(page("project:p2").rows), (Ids{"c"})) << "joins only by its own load";

  answer("limit=50&project_id=p2", {row("a", {{"project_id", "p2"}}), row("c", {{"project_id", "p2"}})});
  runTask(lists->refresh("project:p2"));
  EXPECT_EQ(idsOf(page("project:p2").rows), (Ids{"a", "c"}));

  lists->observe(row("b", {{"project_id", "p1"}, {"archived", true}}));
  EXPECT_EQ(idsOf(page("all").rows), (Ids{"a"}));
  EXPECT_TRUE(page("project:p1").rows.empty());
  EXPECT_TRUE(page("archive").rows.empty());

  // A load carries its rows into the other pages the same way.
  answer(kAll, {row("c", {{"project_id", "p3"}})});
  runTask(lists->refresh("all"));
  EXPECT_EQ(idsOf(page("project:p2").rows), (Ids{"a"}));

  EXPECT_EQ(idsOf(lists->active()), (Ids{"c", "a"}));
}

TEST_F(ThreadListsTest, AtMostThreeRequestsInFlight) {
  const std::pair<const char*, std::string> scopes[] = {
      {"all", kAll}, {"top", kTop}, {"unfiled", kUnfiled}, {"archive", kArchive}};
  std::map<std::string, std::shared_ptr<Hold>> h;
  for (const auto& [scope, query] : scopes) {
    answer(query, {row(scope, {{"archived", query == kArchive}, {"pinned_top", true}})});
    h[query] = hold(query);
  }
  std::vector<std::shared_ptr<platform::Completion>> loads;
  for (const auto& [scope, query] : scopes) loads.push_back(start(lists->refresh(scope)));

  ASSERT_TRUE(waitForPageRequests(3));
  vtest::spin(200ms);
  auto sent = pageQueries();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (Ids{kUnfiled, kAll, kTop}));
  EXPECT_TRUE(page("archive").loading) << "waits for a slot";

  h[kTop]->release();
  ASSERT_TRUE(waitForPageRequests(4));
  EXPECT_EQ(pageQueries().back(), kArchive);
  for (auto& [query, gate] : h) gate->release();
  for (auto& load : loads) runTask(load->wait());
  for (const auto& [scope, query] : scopes) EXPECT_EQ(idsOf(page(scope).rows), (Ids{scope}));

  // Slots came back: four more loads all go out.
  for (const auto& [scope, query] : scopes) runTask(lists->refresh(scope));
  EXPECT_EQ(pageQueries().size(), 8u);
}

TEST_F(ThreadListsTest, AnswersAfterOwnerChangeAreDropped) {
  answer(kAll, {row("a")});
  answerRaw(kTop, R"({"detail":"boom"})", 500);
  auto hAll = hold(kAll);
  auto hTop = hold(kTop);
  auto all = start(lists->refresh("all"));
  auto top = start(lists->refresh("top"));
  ASSERT_TRUE(waitForPageRequests(2));

  ++ownerKey.epoch;  // signed out
  const int before = changes;
  hAll->release();
  hTop->release();
  EXPECT_EQ(failureOf(all->wait()), "");
  EXPECT_EQ(failureOf(top->wait()), "") << "a stale failure is swallowed";
  EXPECT_TRUE(page("all").rows.empty());
  EXPECT_FALSE(page("all").loaded);
  EXPECT_FALSE(page("top").error);
  EXPECT_EQ(lists->revision("a"), 0u);
  EXPECT_EQ(changes, before);
}

TEST_F(ThreadListsTest, NothingRunsOnceDisposed) {
  answer(kAll, {row("a")}, "c1");
  runTask(lists->refresh("all"));
  alive = false;
  const int before = changes;
  runTask(lists->refresh("all"));
  runTask(lists->more("all"));
  lists->observe(row("b"));
  lists->forget("a");
  lists->seed({row("c")}, {});
  EXPECT_EQ(pageQueries().size(), 1u);
  EXPECT_EQ(idsOf(page("all").rows), (Ids{"a"}));
  EXPECT_EQ(lists->revision("b"), 0u);
  EXPECT_EQ(lists->revision("c"), 0u);
  EXPECT_EQ(lists->scopes(), (std::vector<QString>{"all"}));
  EXPECT_EQ(changes, before);
}

TEST_F(ThreadListsTest, SeedFillsPagesFromKeptRows) {
  answer(kArchive, {row("z", {{"archived", true}})});
  runTask(lists->refresh("archive"));
  answerRaw(kAll, "{}", 500);
  EXPECT_NE(failureOf(lists->refresh("all")), "");

  const std::vector<Json> rows = {
      row("a"),
      row("b", {{"project_id", "p1"}, {"pinned_top", true}}),
      row("c", {{"project_id", "p3"}, {"archived", true}}),
      row("d", {{"project_id", "p9"}}),
      row("", {{"title", "no id"}}),
      row("a", {{"title", "later"}}),
  };
  lists->seed(rows, {"p1", "p2"});

  EXPECT_EQ(lists->scopes(), (std::vector<QString>{"archive", "all", "top", "unfiled", "project:p1",
                                                   "project:p2", "project:p9"}));
  EXPECT_EQ(idsOf(page("all").rows), (Ids{"a", "b", "d"}));
  EXPECT_EQ(jsonString(page("all").rows[0], "title"), QStringLiteral("later"));
  EXPECT_EQ(idsOf(page("top").rows), (Ids{"b"}));
  EXPECT_EQ(idsOf(page("unfiled").rows), (Ids{"a"}));
  EXPECT_EQ(idsOf(page("project:p1").rows), (Ids{"b"}));
  EXPECT_TRUE(page("project:p2").rows.empty());
  EXPECT_EQ(idsOf(page("project:p9").rows), (Ids{"d"}));
  EXPECT_EQ(idsOf(page("archive").rows), (Ids{"z"})) << "the archive is not seeded";
  for (const auto& scope : lists->scopes()) {
    EXPECT_TRUE(lists->page(scope).loaded) << scope.toStdString();
    EXPECT_FALSE(lists->page(scope).error) << scope.toStdString();
  }
  EXPECT_GT(lists->revision("a"), lists->revision("z"));
  EXPECT_EQ(lists->revision("c"), lists->revision("a"));
  EXPECT_EQ(idsOf(lists->active()), (Ids{"a", "b", "d", "b", "a", "b", "d"}));
}
