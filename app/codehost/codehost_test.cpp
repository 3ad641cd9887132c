// The code-host clients against the fake server: GitHub's caches, gates and
// connection changes; GitLab's caches, settings and links in reply texts.

#include <gtest/gtest.h>

#include <QDir>

#include "api/api_test_fixture.h"
#include "codehost/github_api.h"
#include "codehost/gitlab_api.h"
#include "fake_codehost.h"
#include "held_route.h"
#include "run_task.h"

using namespace codehost;
using vtest::runTask;
using Json = nlohmann::ordered_json;

namespace {

class CodeHostTest : public ApiFixture {
 protected:
  // The server stops before the code host's routes go: a late request of a
  // page must not meet a destroyed fake.
  ~CodeHostTest() override { server.stop(); }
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

// An entry for no client would be dropped by the next lookup, under the
// caller that holds it: asking without a client throws instead.
TEST_F(CodeHostTest, CompanionsBelongToOneLiveClientAndNoneToNoClient) {
  EXPECT_THROW(GithubApi::of(nullptr), std::invalid_argument);
  EXPECT_THROW(GitlabCache::of(nullptr), std::invalid_argument);
  GithubApi& first = GithubApi::of(shared);
  auto other = std::shared_ptr<Api>(makeApi().release());
  EXPECT_NE(&GithubApi::of(other), &first);
  EXPECT_EQ(&GithubApi::of(shared), &first);
  other.reset();
  EXPECT_EQ(&GithubApi::of(shared), &first);
}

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

// A status load belongs to the cache: when the cache goes, the request is
// aborted at the server and its waiter ends.
TEST_F(CodeHostTest, GitlabLoadsEndWithTheCache) {
  vtest::HeldRoute held(server, "GET", "/v1/gitlab/status");
  auto cache = std::make_unique<GitlabCache>(shared);
  bool ended = false;
  auto waiting = [](GitlabCache& c, std::shared_ptr<Api> api, bool& ended) -> QCoro::Task<> {
    co_await c.status(api, QStringLiteral("https://gl.example.ru/g/p/-/jobs/1"));
    ended = true;
  }(*cache, shared, ended);
  ASSERT_TRUE(vtest::spinUntil([&] { return held.arrived(); }));
  cache.reset();
  EXPECT_TRUE(vtest::spinUntil([&] { return held.hungUp(); }));
  runTask(std::move(waiting));
  EXPECT_TRUE(ended);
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

#include "codehost/code_host_labels.h"

namespace {

TEST(GithubScreenRows, SectionsNotesPillsAndTappableRows) {
  const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00Z", Qt::ISODate);
  const GhOverview o = GhOverview::parse(Json{
      {"mine", Json::array({{{"number", 1}, {"title", "A"}, {"repo", "o/r"}, {"state", "open"}, {"url", "https://github.com/o/r/pull/1"}},
                            {{"number", 2}, {"title", "B"}, {"repo", "o/r"}, {"state", "merged"}, {"source", "f"}, {"target", "main"},
                             {"checks", {{"passed", 3}, {"running", 1}, {"total", 4}, {"state", "running"}}},
                             {"url", "https://evil.example/o/r/pull/2"}}})},
      {"review", Json::array({{{"number", 3}, {"title", "C"}, {"repo", "o/r"}, {"author", "ivan"}}})},
      {"repos", Json::array({{{"repo", "o/empty"}, {"runs", Json::array()}},
                             {{"repo", "o/r"}, {"runs", Json::array({{{"workflow", "CI"}, {"state", "failure"},
                                                                      {"updated_at", "2026-03-01T11:55:00Z"}}})}}})}});
  const auto rows = githubScreenRows(o, now);
  QStringList keys;
  for (const auto& r : rows) keys << (r.key.isEmpty() ? "[" + r.title + "]" : r.key);
  EXPECT_EQ(keys, (QStringList{"[Мои PR]", "github-mine-o/r-1", "github-mine-o/r-2", "[Ждут моего ревью]",
                               "github-review-o/r-3", "[Запуски Actions]", "repo", "github-run-at-0"}));
  EXPECT_TRUE(rows[1].pills.empty());  // open, no checks
  EXPECT_TRUE(rows[1].url);
  ASSERT_EQ(rows[2].pills.size(), 2u);
  EXPECT_EQ(rows[2].pills[0].first, "Влит");
  EXPECT_EQ(rows[2].pills[1], (Label{"Проверки ✓ 3 · ⏳ 1", GhTone::warn}));
  EXPECT_FALSE(rows[2].url);  // not on GitHub: shown, not tappable
  EXPECT_EQ(rows[2].subtitle, "o/r · f → main");
  EXPECT_EQ(rows[4].subtitle, "o/r · ivan");
  EXPECT_EQ(rows[7].title, "CI");
  EXPECT_EQ(rows[7].subtitle, "5 мин назад");
  EXPECT_EQ(rows[7].pills.front(), (Label{"Упал", GhTone::danger}));

  const auto empty = githubScreenRows(GhOverview{}, now);
  EXPECT_EQ(empty.back().title, "Запусков нет");
}

TEST(CodeHostLabels, SafeLinksAndStateWords) {
  for (const char* ok : {"https://github.com/a", " https://www.github.com/a "}) EXPECT_TRUE(githubSafeUrl(ok, true)) << ok;
  for (const char* bad : {"http://github.com/a", "https://u@github.com/a", "https://github.com.evil/a", "https:///a"})
    EXPECT_FALSE(githubSafeUrl(bad, true)) << bad;
  EXPECT_TRUE(githubSafeUrl("https://example.ru/x"));
  GhStatus s;
  s.kind = "branch";
  s.details = Json{{"compare", {{"ahead", 2}, {"behind", 0}}}};
  EXPECT_EQ(githubStateLabel(s)->first, "Впереди main");
  s.kind = "pr";
  s.state = "open";
  s.details = Json{{"mergeable_state", "dirty"}};
  EXPECT_EQ(githubStateLabel(s)->first, "Конфликт");
  EXPECT_EQ(gitlabStateLabel("pipeline", "manual")->first, "Ждёт запуска");
  EXPECT_FALSE(gitlabStateLabel("commit", "x"));
  const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00Z", Qt::ISODate);
  EXPECT_EQ(githubAgo(now.addDays(-3), now), "3 дн назад");
  EXPECT_EQ(githubAgo(now.addSecs(-3599), now), "59 мин назад");
  EXPECT_EQ(githubAgo(now.addSecs(30), now), "только что") << "a moment ahead of the clock";
}

}  // namespace

#include "codehost/github_screen.h"
#include "state/app_state.h"

namespace {

TEST_F(CodeHostTest, GithubScreenAsksToConnectThenListsTheOverview) {
  {
    AppState state(shared);
    GithubScreen screen(state);
    ASSERT_TRUE(vtest::spinUntil([&] { return !screen.loading(); }));
    EXPECT_TRUE(screen.needsSetup());
    EXPECT_TRUE(screen.findChild<QWidget*>("github-setup"));
    host->connectGithub(true);
    screen.load();
    ASSERT_TRUE(vtest::spinUntil([&] { return screen.findChild<QWidget*>("github-mine-velmora/app-12") != nullptr; }));
    EXPECT_FALSE(screen.needsSetup());
    EXPECT_TRUE(screen.findChild<QWidget*>("github-run-7"));
    QDir().mkpath(VELMORA_TEST_ARTIFACTS);
    screen.resize(480, 640);
    screen.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/github_screen.png"));
    state.dispose();
  }
}

}  // namespace

namespace {

TEST(GithubSettingsLines, ExpiryDotsAndAccessTexts) {
  const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00", Qt::ISODate);
  GhSettings settings = GhSettings::parse(Json{{"configured", true}, {"vault_name", "gh"}});
  auto ok = [&](std::optional<int> days) {
    GhCheck c;
    c.state = "ok";
    c.login = "anna";
    if (days) c.expiresAt = now.addDays(*days);
    return githubStatusLine(c, false, settings, now);
  };
  EXPECT_EQ(ok(13).dot, GhDot::amber);
  EXPECT_EQ(ok(14).dot, GhDot::green);
  EXPECT_EQ(ok(-1).dot, GhDot::amber);
  EXPECT_EQ(ok(14).subtitle, "Токен действует до 15.03.2026");
  EXPECT_EQ(ok(std::nullopt).dot, GhDot::green);
  EXPECT_EQ(ok(std::nullopt).subtitle, "Токен без срока");
  EXPECT_EQ(ok(std::nullopt).title, "Работает · вход как anna");
  EXPECT_EQ(githubStatusLine(std::nullopt, true, settings, now).title, "Проверяю токен…");
  EXPECT_EQ(githubStatusLine(std::nullopt, false, settings, now).title, "Токен: запись «gh»");
  EXPECT_EQ(githubStatusLine(GhCheck::parse({{"state", "off"}}), false, settings, now).subtitle,
            "Записи «gh» нет в «Ключах и паролях»");
  EXPECT_EQ(githubStatusLine(GhCheck::parse({{"error", "timeout"}}), false, settings, now).title, "Не удалось проверить");

  EXPECT_EQ(githubAccessText({"r", true, true, false, false, true}), "Видны PR, проверки; нет доступа: Actions, статусы коммитов");
  EXPECT_EQ(githubAccessText({"r", false}), "Нет доступа — добавьте репозиторий в токен на GitHub");
  EXPECT_EQ(githubAccessText({"r", true, false, false, false, false}), "Ничего не видно; нет доступа: PR, Actions, статусы коммитов");
  EXPECT_EQ(githubAccessText({"r", true, true, true, true, false}), "Видны PR, запуски Actions, статусы коммитов");
}

}  // namespace

namespace {

TEST(GitlabScreenRows, RowsOpenOnlySafeLinksOnTheConfiguredHost) {
  GlSettings settings;
  settings.baseUrl = "https://gl.example.ru";
  const Json overview = {
      {"projects", Json::array({
                       {{"project", "g/app"},
                        {"mrs", Json::array({{{"iid", 4}, {"title", "Терминал"}, {"state", "opened"}, {"source", "t"},
                                              {"target", "main"}, {"url", "https://gl.example.ru/g/app/-/merge_requests/4"},
                                              {"pipeline", {{"id", 9}, {"status", "failed"}}}},
                                             {{"iid", 5}, {"url", "javascript:alert(1)"}},
                                             {{"iid", 6}, {"url", "https://me@gl.example.ru/x"}},
                                             {{"iid", 7}, {"url", "http://gl.example.ru/x"}},
                                             {{"iid", 8}, {"url", 42}}})},
                        {"main", Json::array({{{"id", 11}, {"status", "success"}, {"sha", "ab12"}, {"done", 3},
                                               {"total", 3}, {"url", "https://evil.ru/p/11"}}})}},
                       "junk",
                       {{"project", "g/empty"}, {"mrs", Json::array()}, {"main", Json::array()}},
                   })}};
  const auto rows = gitlabScreenRows(overview, settings, false);
  QStringList keys;
  for (const auto& r : rows) keys << (r.key.isEmpty() ? "[" + r.title + "]" : r.key);
  EXPECT_EQ(keys, (QStringList{"[Мои открытые MR]", "project", "gitlab-mr-4", "gitlab-mr-5", "gitlab-mr-6", "gitlab-mr-7",
                               "gitlab-mr-8", "[Конвейеры main]", "project", "gitlab-main-11"}));
  EXPECT_EQ(rows[2].url, "https://gl.example.ru/g/app/-/merge_requests/4");
  for (int i : {3, 4, 5, 6, 9}) EXPECT_FALSE(rows[size_t(i)].url) << i;
  EXPECT_EQ(rows[2].pills, (std::vector<Label>{{"Открыт", GhTone::neutral}, {"Конвейер: упал", GhTone::danger}}));
  EXPECT_EQ(rows[9].title, "#11 · ab12");
  EXPECT_EQ(rows[9].subtitle, "3 из 3");
  EXPECT_EQ(gitlabScreenRows(Json::object(), settings, false).front().title, "Открытых MR нет");
  EXPECT_TRUE(gitlabScreenRows(Json::object(), settings, true).empty());
}

}  // namespace
