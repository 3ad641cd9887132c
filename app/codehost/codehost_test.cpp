// The code-host clients against the fake server: GitHub's caches, gates and
// connection changes; GitLab's caches, settings and links in reply texts.

#include <gtest/gtest.h>

#include "api/api_test_fixture.h"
#include "codehost/github_api.h"
#include "codehost/gitlab_api.h"
#include "fake_codehost.h"
#include "run_task.h"

using namespace codehost;
using vtest::runTask;
using Json = nlohmann::ordered_json;

namespace {

class CodeHostTest : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    host = std::make_unique<vtest::FakeCodeHost>(*auth);
  }
  void TearDown() override {
    shared.reset();
    ApiFixture::TearDown();
  }
  GithubApi& github() {
    GithubApi& g = GithubApi::of(shared);
    g.now = [this] { return t0 + elapsed; };
    return g;
  }
  GitlabCache& gitlab() {
    GitlabCache& g = GitlabCache::of(shared);
    g.now = [this] { return t0 + elapsed; };
    return g;
  }
  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeCodeHost> host;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  std::chrono::seconds elapsed{0};
};

TEST_F(CodeHostTest, GithubStatusesLiveAsLongAsTheirStateSays) {
  host->connectGithub(true);
  struct Case {
    const char* link;
    Json answer;
    int ttl;
  };
  const Case cases[] = {
      {"https://github.com/a/b/actions/runs/1", {{"kind", "run"}, {"state", "queued"}}, 10},
      {"https://github.com/a/b/actions/runs/2", {{"kind", "run"}, {"state", "success"}}, 600},
      {"https://github.com/a/b/pull/3", {{"kind", "pr"}, {"state", "open"}, {"checks", {{"passed", 2}}}}, 60},
      {"https://github.com/a/b/pull/4", {{"kind", "pr"}, {"state", "merged"}}, 600},
      {"https://github.com/a/b/pull/5", {{"kind", "pr"}, {"state", "open"}, {"checks", {{"running", 1}}}}, 10},
  };
  for (const auto& c : cases) {
    host->setGithubStatus(c.link, c.answer);
    elapsed = std::chrono::seconds(0);
    const GhStatus s = runTask(github().status(c.link));
    EXPECT_EQ(GithubApi::_ttlOf(s).count(), c.ttl) << c.link;
    elapsed = std::chrono::seconds(c.ttl - 1);
    runTask(github().status(c.link));
    EXPECT_EQ(host->statusRequests(c.link), 1) << c.link;
    elapsed = std::chrono::seconds(c.ttl);
    runTask(github().status(c.link));
    EXPECT_EQ(host->statusRequests(c.link), 2) << c.link;
  }
}

TEST_F(CodeHostTest, GithubNotConfiguredIsKeptAMinuteAndAConnectionClearsIt) {
  const std::string link = "https://github.com/a/b/pull/9";
  host->setGithubStatus(link, {{"kind", "pr"}, {"title", 7}, {"number", "x"}, {"pr", {{"mergeable_state", "clean"}}}});
  EXPECT_THROW(runTask(github().status(QString::fromStdString(link))), GithubFail);
  const auto known = github().statusIfKnown(QString::fromStdString(link));
  ASSERT_TRUE(known && known->failure);
  EXPECT_TRUE(known->failure->notConfigured());
  EXPECT_THROW(runTask(github().status(QString::fromStdString(link))), GithubFail);
  EXPECT_EQ(host->statusRequests(link), 1);

  const int before = github().changes;
  EXPECT_THROW(runTask(github().connect("bad")), GithubFail);
  EXPECT_EQ(github().changes, before + 1);
  const auto [settings, check] = runTask(github().connect("ghp_secret"));
  EXPECT_TRUE(settings.configured);
  EXPECT_TRUE(check.ok());
  EXPECT_EQ(github().changes, before + 2);
  EXPECT_FALSE(github().statusIfKnown(QString::fromStdString(link)));
  const GhStatus s = runTask(github().status(QString::fromStdString(link)));
  EXPECT_EQ(s.title, "7");  // wrong types: the text form, or none
  EXPECT_FALSE(s.number);
  EXPECT_EQ(s.details.value("mergeable_state", ""), "clean");
}

TEST_F(CodeHostTest, GithubRecordsFromOddAnswers) {
  EXPECT_EQ((GhChecks{3, 0, 1, 4, "running"}).summary(), "✓ 3 · ⏳ 1");
  EXPECT_EQ(GhChecks::parse(Json("x")).summary(), "");
  const GhCheck down = GhCheck::parse({{"error", "нет связи"}});
  EXPECT_EQ(down.state, "down");
  EXPECT_EQ(down.text, "нет связи");
  const GhCheck off = GhCheck::parse(Json::object());
  EXPECT_EQ(off.state, "off");
  EXPECT_EQ(off.expiry, "none");
  const GhSettings s = GhSettings::parse(Json::array());
  EXPECT_FALSE(s.configured);
  EXPECT_EQ(s.effectiveVaultName, "github_status");
  EXPECT_TRUE(s.notify);
  EXPECT_FALSE(GhStatus::parse({{"kind", 5}}));

  host->connectGithub(true);
  const GhOverview o = runTask(github().overview());
  ASSERT_EQ(o.mine.size(), 1u);  // the entry without a number is left out
  EXPECT_EQ(o.mine[0].number, 12);
  host->setVault(Json::array({{{"kind", "token"}, {"name", "github_status"}},
                              {{"kind", "password"}, {"name", "mail"}},
                              {{"kind", "token"}, {"name", 5}},
                              {{"kind", "token"}, {"name", "gitlab"}}}));
  EXPECT_EQ(runTask(github().tokenEntries()), (QStringList{"github_status", "gitlab"}));
}

TEST_F(CodeHostTest, GithubRunsAtMostFourStatusRequestsAtOnce) {
  host->connectGithub(true);
  std::vector<std::shared_ptr<platform::Completion>> all;
  int most = 0;
  for (int i = 0; i < 9; ++i) {
    const QString link = QStringLiteral("https://github.com/a/b/pull/%1").arg(100 + i);
    host->setGithubStatus(link.toStdString(), {{"kind", "pr"}, {"state", "open"}});
    all.push_back(platform::Completion::start([](GithubApi& g, QString l) -> QCoro::Task<> {
      co_await g.status(l);
    }(github(), link)));
    most = std::max(most, github().running());
  }
  // The same link asked twice shares one request.
  all.push_back(platform::Completion::start([](GithubApi& g) -> QCoro::Task<> {
    co_await g.status("https://github.com/a/b/pull/100");
  }(github())));
  EXPECT_EQ(most, 4);
  runTask(platform::whenAll(all));
  EXPECT_EQ(host->statusRequests("https://github.com/a/b/pull/100"), 1);
  EXPECT_EQ(github().running(), 0);
}

TEST_F(CodeHostTest, GitlabCachesErrorsButNotSilence) {
  const QString link = "https://gl.example.ru/g/p/-/pipelines/5";
  host->setGitlabStatus(link.toStdString(), {{"kind", "pipeline"}, {"pipeline", {{"id", 5}, {"active", true}, {"done", 2}, {"total", 5}, {"duration", 3900}}}});
  GlResult r = runTask(gitlab().status(shared, link));
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->ref(), "#5");
  EXPECT_EQ(r.status->pipeline->summary(), "2 из 5 · 1 ч 5 мин");
  EXPECT_EQ(GitlabCache::_ttlOf(r).count(), 8);
  elapsed = std::chrono::seconds(7);
  EXPECT_TRUE(runTask(gitlab().status(shared, link)).cached);
  elapsed = std::chrono::seconds(8);
  EXPECT_FALSE(runTask(gitlab().status(shared, link)).cached);

  const QString missing = "https://gl.example.ru/g/p/-/issues/1";
  r = runTask(gitlab().status(shared, missing));
  EXPECT_EQ(r.error, "нет такой страницы");
  EXPECT_TRUE(gitlab().statusIfKnown(missing));
  elapsed += std::chrono::seconds(30);
  EXPECT_FALSE(gitlab().statusIfKnown(missing));

  // An answer of the wrong shape is "GitLab не отвечает", asked again at once.
  const QString odd = "https://gl.example.ru/g/p/-/jobs/3";
  host->setGitlabStatus(odd.toStdString(), Json::array({1}));
  EXPECT_EQ(runTask(gitlab().status(shared, odd)).error, "GitLab не отвечает");
  EXPECT_FALSE(gitlab().statusIfKnown(odd));
  EXPECT_EQ(GlStatus::parse({{"kind", "issue"}})->ref(), "");
  EXPECT_EQ(GlStatus::parse({{"kind", "mr"}, {"mr", {{"iid", 4}}}})->ref(), "!4");
}

TEST_F(CodeHostTest, GitlabSettingsAreKeptFiveMinutes) {
  GlSettings s = runTask(gitlab().settings(shared));
  EXPECT_FALSE(s.configured);
  EXPECT_EQ(s.defaultUrl, "https://gitlab.example.ru");
  s = runTask(gitlabSave(shared, "https://gl.example.ru", "gitlab"));
  EXPECT_EQ(s.host(), "gl.example.ru");
  EXPECT_FALSE(runTask(gitlab().settings(shared)).configured);  // still the kept one
  elapsed = std::chrono::seconds(300);
  EXPECT_TRUE(runTask(gitlab().settings(shared)).configured);
  runTask(gitlabForget(shared));
  gitlab().forget();
  EXPECT_FALSE(gitlab().settingsIfKnown());
  EXPECT_FALSE(runTask(gitlab().settings(shared)).configured);
}

TEST(GitlabLinks, FoundOnTheConfiguredHostOnly) {
  const QString h = "gl.example.ru";
  struct Case {
    const char* text;
    QStringList links;
  };
  const Case cases[] = {
      {"См. https://gl.example.ru/g/p/-/merge_requests/4.", {"https://gl.example.ru/g/p/-/merge_requests/4"}},
      {"«https://GL.example.ru/g/p/-/issues/2»", {"https://GL.example.ru/g/p/-/issues/2"}},
      {"https://gl.example.ru/g/p/-/jobs/1#L5 и https://gl.example.ru/g/p/-/jobs/1",
       {"https://gl.example.ru/g/p/-/jobs/1"}},
      {"http://gl.example.ru/g/p/-/jobs/1 https://other.ru/g/p/-/jobs/1", {}},
      {"```velmora-gitlab\nhttps://gl.example.ru/g/p/-/jobs/1\n``` https://gl.example.ru/g/p/-/jobs/2",
       {"https://gl.example.ru/g/p/-/jobs/2"}},
      {"```velmora-gitlab\nhttps://gl.example.ru/g/p/-/jobs/1 never closed https://gl.example.ru/g/p/-/jobs/2", {}},
      {"https://gl.example.ru/a/-/jobs/1 https://gl.example.ru/a/-/jobs/2 https://gl.example.ru/a/-/jobs/3 "
       "https://gl.example.ru/a/-/jobs/4 https://gl.example.ru/a/-/jobs/5",
       {"https://gl.example.ru/a/-/jobs/1", "https://gl.example.ru/a/-/jobs/2", "https://gl.example.ru/a/-/jobs/3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gitlabLinksIn(QString::fromUtf8(c.text), h), c.links) << c.text;
    EXPECT_EQ(gitlabLinksIn(QString::fromUtf8(c.text), h), c.links) << c.text;  // from the cache
  }
  EXPECT_FALSE(mayHaveGitlabLink("https://gl.example.ru/g/p/merge_requests/4"));
  EXPECT_TRUE(mayHaveGitlabLink("x https://gl.example.ru/g/p/-/tree/main"));
  GlSettings s;
  s.baseUrl = "https://gl.example.ru";
  for (const char* bad : {"http://gl.example.ru/a", "https://user@gl.example.ru/a", "https://evil.ru/a", "javascript:x",
                          "https://gl.example.ru.evil.ru/a", ""})
    EXPECT_FALSE(gitlabRowUrl(bad, s)) << bad;
  EXPECT_TRUE(gitlabRowUrl("https://GL.example.ru/g/p/-/merge_requests/1", s));
  EXPECT_FALSE(gitlabRowUrl("https://gl.example.ru/a", GlSettings{}));
  EXPECT_EQ(gitlabDuration(45), "45 с");
  EXPECT_EQ(gitlabDuration(150), "2 мин");
  EXPECT_EQ(gitlabDuration(7200), "2 ч");
}

}  // namespace
