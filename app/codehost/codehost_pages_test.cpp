// The code-host pages against the fake server: the GitHub and GitLab
// settings pages, the GitLab screen, and pulling a list to reload it.

#include <gtest/gtest.h>

#include <QTest>

#include <QDir>
#include <atomic>
#include <functional>
#include <vector>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "api/api_test_fixture.h"
#include "codehost/code_host_kit.h"
#include "codehost/code_host_section.h"
#include "codehost/github_screen.h"
#include "codehost/github_settings_page.h"
#include "codehost/gitlab_pages.h"
#include "codehost/pull_refresh.h"
#include "core/failure_kind.h"
#include "core/wiring.h"
#include "fake_codehost.h"
#include "held_route.h"
#include "platform/async.h"
#include "run_task.h"
#include "state/app_state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"

using namespace codehost;
using vtest::runTask;
using vtest::spinUntil;
using Json = nlohmann::ordered_json;

namespace {

class PagesTest : public ApiFixture {
 protected:
  // The server stops before the code host's routes go: a late request of a
  // page must not meet a destroyed fake.
  ~PagesTest() override { server.stop(); }
  void SetUp() override {
    ApiFixture::SetUp();
    shared = std::shared_ptr<Api>(makeApi().release());
    signIn(*shared);
    host = std::make_unique<vtest::FakeCodeHost>(*auth);
    state = std::make_unique<AppState>(shared, false, wiring);
    opened.clear();
    wiring->fill<CodeHostLinks>().openOutside = [this](const QString& u) { opened << u; };
  }
  void TearDown() override {
    if (state) state->dispose();
    state.reset();
    shared.reset();
    ApiFixture::TearDown();
  }
  int sent(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }
  void shoot(QWidget& w, const char* name) {
    QDir().mkpath(VELMORA_TEST_ARTIFACTS);
    w.resize(520, 760);
    w.show();
    QCoreApplication::processEvents();
    w.grab().save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/") + QString::fromLatin1(name) + ".png");
  }
  // The danger question, answered with `answer`.
  Ask ask() {
    return [this](QWidget*, QString title, QString, QString) -> QCoro::Task<bool> {
      asked << title;
      co_return answer;
    };
  }
  template <class T>
  T* child(QWidget& w, const char* key) {
    return w.findChild<T*>(QString::fromLatin1(key));
  }
  static void click(QWidget* w) {
    ASSERT_TRUE(w);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
  }

  std::shared_ptr<Api> shared;
  std::unique_ptr<vtest::FakeCodeHost> host;
  std::shared_ptr<core::Wiring> wiring = std::make_shared<core::Wiring>();
  std::unique_ptr<AppState> state;
  QStringList asked, opened;
  bool answer = true;
};

TEST_F(PagesTest, GithubConnectsWithAPastedTokenOrAVaultEntry) {
  host->setVault(Json::array({{{"name", "gh_ci"}, {"kind", "token"}}, {{"name", "mail"}, {"kind", "password"}},
                              {{"name", 7}, {"kind", "token"}}}));
  GithubSettingsPage page(*state);
  ASSERT_TRUE(spinUntil([&] { return page.loaded(); }));
  ASSERT_FALSE(page.settings()->configured);
  EXPECT_EQ(page.entries(), QStringList{"gh_ci"});
  EXPECT_TRUE(child<QWidget>(page, "github-entry-gh_ci"));

  // A blank field sends nothing.
  page.setToken("   ");
  runTask(page.connectToken());
  EXPECT_EQ(page.tokenError(), "Вставьте токен");
  EXPECT_EQ(sent("POST", "/v1/github/token"), 0);

  // A refused token stays in the field with the server's reason under it.
  page.setToken("nope");
  runTask(page.connectToken());
  EXPECT_EQ(page.tokenError(), "Токен не подошёл");
  EXPECT_FALSE(page.settings()->configured);

  page.setToken(" ghp_abc ");
  runTask(page.connectToken());
  EXPECT_FALSE(page.tokenError());
  EXPECT_TRUE(page.settings()->configured);
  EXPECT_EQ(state->notice, "GitHub подключён: anna");
  EXPECT_TRUE(child<QWidget>(page, "github-open-screen"));
  // The chips are for the connect view only.
  EXPECT_FALSE(child<QWidget>(page, "github-entry-gh_ci"));
  shoot(page, "github_settings");

  runTask(page.useEntry("gh_ci"));
  ASSERT_TRUE(spinUntil([&] { return !page.checking(); }));
  EXPECT_EQ(page.settings()->effectiveVaultName, "gh_ci");
  EXPECT_TRUE(page.tokenCheck()->ok());
}

TEST_F(PagesTest, GithubTokenStatesShapeTheConnectedView) {
  host->connectGithub(true);
  struct Case {
    const char* name;
    Json check;
    QString title;
    bool replaceField, replaceButton, openScreen;
  };
  const std::vector<Case> cases = {
      {"ok", {{"state", "ok"}, {"login", "anna"}}, "Работает · вход как anna", false, true, true},
      {"rejected", {{"state", "rejected"}}, "GitHub не принял токен", true, false, false},
      {"off", {{"state", "off"}}, "Токен не найден", true, false, false},
      {"down", {{"state", "down"}, {"text", "GitHub молчит"}}, "Не удалось проверить", false, true, false},
      // Read as an empty answer: no token found.
      {"wrong types", {{"state", 5}, {"login", Json::array()}, {"repos", "all"}}, "Токен не найден", true, false, false},
      {"not an object", Json::array({1, 2}), "Токен не найден", true, false, false},
      {"error", {{"error", "timeout"}}, "Не удалось проверить", false, true, false},
  };
  for (const Case& c : cases) {
    host->setGithubCheck(c.check);
    GithubSettingsPage page(*state);
    ASSERT_TRUE(spinUntil([&] { return page.tokenCheck() && !page.checking(); })) << c.name;
    auto* row = child<QWidget>(page, "github-state");
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->accessibleName(), c.title) << c.name;
    EXPECT_EQ(child<QWidget>(page, "github-token") != nullptr, c.replaceField) << c.name;
    EXPECT_EQ(child<QWidget>(page, "github-replace") != nullptr, c.replaceButton) << c.name;
    EXPECT_EQ(child<QWidget>(page, "github-open-screen") != nullptr, c.openScreen) << c.name;
  }
}

TEST_F(PagesTest, GithubNotifySwitchReturnsOnFailureAndDisconnectAsksFirst) {
  host->connectGithub(true);
  host->setVault(Json::array({{{"name", "gh_ci"}, {"kind", "token"}}}));
  GithubSettingsPage page(*state);
  page.setAsk(ask());
  ASSERT_TRUE(spinUntil([&] { return page.tokenCheck().has_value(); }));
  ASSERT_TRUE(page.settings()->notify);

  host->failNextChange(503);
  runTask(page.setNotify(false));
  EXPECT_TRUE(page.settings()->notify);
  ASSERT_TRUE(page.error());
  EXPECT_TRUE(page.error()->startsWith("Не вышло. ")) << page.error()->toStdString();
  runTask(page.setNotify(false));
  EXPECT_FALSE(page.settings()->notify);
  EXPECT_FALSE(page.error());

  answer = false;
  runTask(page.disconnectGithub());
  EXPECT_EQ(asked, QStringList{"Отключить GitHub?"});
  EXPECT_EQ(sent("DELETE", "/v1/github/settings"), 0);
  EXPECT_TRUE(page.settings()->configured);

  answer = true;
  host->failNextChange(500);
  runTask(page.disconnectGithub());
  EXPECT_TRUE(page.settings()->configured);
  EXPECT_TRUE(page.error() && page.error()->startsWith("Не вышло. "));

  runTask(page.disconnectGithub());
  EXPECT_FALSE(page.settings()->configured);
  EXPECT_FALSE(page.tokenCheck());
  EXPECT_EQ(page.entries(), QStringList{"gh_ci"});
  EXPECT_TRUE(child<QWidget>(page, "github-connect"));
}

TEST_F(PagesTest, GitlabSettingsSaveTrimsTheAddressAndNeedsAnEntry) {
  GitlabSettingsPage page(*state);
  page.setAsk(ask());
  ASSERT_TRUE(spinUntil([&] { return page.settings().has_value(); }));
  EXPECT_EQ(page.address(), "https://gitlab.example.ru");
  auto* go = child<AppButton>(page, "gitlab-save");
  ASSERT_TRUE(go);
  EXPECT_EQ(go->label(), "Подключить");

  for (std::optional<QString> entry : {std::optional<QString>(), std::optional<QString>("")}) {
    if (entry) page.setEntry(*entry);
    runTask(page.save());
    EXPECT_EQ(page.error(), "Выберите запись с токеном GitLab");
  }
  EXPECT_EQ(host->changes("PUT /v1/gitlab/settings"), 0);

  page.setAddress("  https://gl.example.ru  ");
  page.setEntry("gitlab_token");
  host->failNextChange(503);
  runTask(page.save());
  EXPECT_TRUE(page.error() && page.error()->startsWith("Не вышло. "));
  EXPECT_EQ(page.address(), "  https://gl.example.ru  ");

  runTask(page.save());
  EXPECT_FALSE(page.error());
  ASSERT_TRUE(page.settings()->configured);
  EXPECT_EQ(page.settings()->baseUrl, "https://gl.example.ru");
  EXPECT_EQ(page.address(), "https://gl.example.ru");
  EXPECT_EQ(state->notice, "GitLab подключён");
  EXPECT_EQ(child<AppButton>(page, "gitlab-save")->label(), "Сохранить");
  EXPECT_TRUE(child<QWidget>(page, "gitlab-open-screen"));
  // The cache reads the new settings.
  EXPECT_TRUE(runTask(GitlabCache::of(shared).settings(shared)).configured);
  shoot(page, "gitlab_settings");

  answer = false;
  runTask(page.forget());
  EXPECT_EQ(asked, QStringList{"Отключить GitLab?"});
  EXPECT_EQ(host->changes("DELETE /v1/gitlab/settings"), 0);
  answer = true;
  runTask(page.forget());
  EXPECT_FALSE(page.settings()->configured);
  EXPECT_EQ(child<AppButton>(page, "gitlab-save")->label(), "Подключить");
  EXPECT_FALSE(runTask(GitlabCache::of(shared).settings(shared)).configured);
}

TEST_F(PagesTest, GitlabSettingsFormStaysAfterAFailedLoad) {
  host->setGitlabSettings(Json::array());
  // A list is not settings: read as not connected, with the default address.
  {
    GitlabSettingsPage page(*state);
    ASSERT_TRUE(spinUntil([&] { return page.settings() || page.loadFailed(); }));
    EXPECT_TRUE(child<QWidget>(page, "gitlab-url"));
  }
  auto tries = std::make_shared<std::atomic<int>>(0);
  const int gate = server.addGate([tries](const vtest::RecordedRequest& r) -> std::optional<vtest::Reply> {
    if (r.path != "/v1/gitlab/settings" || (*tries)++ > 0) return std::nullopt;
    return vtest::Reply{.status = 500, .body = "{}"};
  });
  GitlabSettingsPage page(*state);
  ASSERT_TRUE(spinUntil([&] { return page.loadFailed(); }));
  EXPECT_TRUE(page.error()->startsWith(failureLine(FailureKind::loadFailed)));
  EXPECT_TRUE(child<QWidget>(page, "gitlab-url"));
  EXPECT_TRUE(child<QWidget>(page, "gitlab-save"));
  server.removeGate(gate);
}

// Closing a page or screen while its load is held aborts it at the server,
// and the load never resumes into the page.
TEST_F(PagesTest, ClosingAPageAbortsItsLoadAtTheServer) {
  struct Case {
    const char* path;
    std::function<QWidget*()> open;
  };
  const std::vector<Case> cases{
      {"/v1/github/settings", [&] { return new GithubSettingsPage(*state); }},
      {"/v1/github/overview", [&] { return new GithubScreen(*state); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vtest::HeldRoute held(server, "GET", c.path);
    QWidget* page = c.open();
    page->show();
    ASSERT_TRUE(spinUntil([&] { return held.arrived(); }));
    delete page;
    EXPECT_TRUE(spinUntil([&] { return held.hungUp(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(sent("GET", c.path), 1);
    server.clearRequests();
  }
}

TEST_F(PagesTest, GitlabScreenListsProjectsAndOpensOnlySafeLinks) {
  {
    GitlabScreen screen(*state);
    ASSERT_TRUE(spinUntil([&] { return !screen.loading(); }));
    EXPECT_TRUE(child<QWidget>(screen, "gitlab-setup"));
  }
  host->setGitlabSettings({{"configured", true}, {"base_url", "https://gl.example.ru"}, {"vault_name", "t"}});
  host->setGitlabOverview(
      {{"projects", Json::array({{{"project", "g/app"},
                                  {"mrs", Json::array({{{"iid", 4}, {"title", "Терминал"}, {"state", "opened"},
                                                        {"url", "https://gl.example.ru/g/app/-/merge_requests/4"}},
                                                       {{"iid", 5}, {"url", "https://evil.example/x"}}})},
                                  {"main", Json::array()}}})}});
  GitlabScreen screen(*state);
  ASSERT_TRUE(spinUntil([&] { return !screen.loading(); }));
  EXPECT_FALSE(screen.error());
  click(child<QWidget>(screen, "gitlab-mr-5"));
  click(child<QWidget>(screen, "gitlab-mr-4"));
  EXPECT_EQ(opened, QStringList{"https://gl.example.ru/g/app/-/merge_requests/4"});
  // A row that opens its item answers the keyboard too; one without a safe link takes no focus.
  auto* row = child<QWidget>(screen, "gitlab-mr-4");
  EXPECT_NE(row->focusPolicy() & Qt::TabFocus, 0);
  EXPECT_EQ(child<QWidget>(screen, "gitlab-mr-5")->focusPolicy() & Qt::TabFocus, 0);
  row->setFocus(Qt::TabFocusReason);
  QTest::keyClick(row, Qt::Key_Return);
  EXPECT_EQ(opened.size(), 2);
  shoot(screen, "gitlab_screen");

  struct Case {
    const char* name;
    Json overview;
    bool errorLine;
  };
  const std::vector<Case> cases = {
      {"server error", {{"error", "GitLab не отвечает"}}, true},
      {"not an object", Json::array({1}), true},
      {"projects of wrong types", {{"projects", Json::array({1, "x", {{"mrs", "many"}, {"main", 3}}})}}, false},
  };
  for (const Case& c : cases) {
    host->setGitlabOverview(c.overview);
    runTask(screen.load());
    EXPECT_EQ(screen.error().has_value(), c.errorLine) << c.name;
    EXPECT_EQ(child<QWidget>(screen, "code-host-note") != nullptr, !c.errorLine) << c.name;
  }
  EXPECT_EQ(screen.error(), std::nullopt);
  host->setGitlabOverview({{"error", "GitLab не отвечает"}});
  runTask(screen.load());
  EXPECT_EQ(screen.error(), "GitLab не отвечает");
  EXPECT_FALSE(screen.overview());
}

TEST_F(PagesTest, IntegrationRowsPushTheSettingsPages) {
  host->connectGithub(true);
  QWidget window;
  auto* section = new CodeHostSection(*state, &window);
  window.resize(600, 400);
  ASSERT_TRUE(spinUntil([&] { return section->known(); }));
  EXPECT_TRUE(child<QWidget>(window, "integration-github"));
  section->open("gitlab");
  auto* gitlab = window.findChild<GitlabSettingsPage*>();
  ASSERT_TRUE(gitlab);
  section->open("github");
  auto* github = window.findChild<GithubSettingsPage*>();
  ASSERT_TRUE(github);
  ASSERT_TRUE(spinUntil([&] { return gitlab->settings() && github->tokenCheck(); }));
}

TEST_F(PagesTest, PagesThatOutliveTheSessionNeitherSayNorSend) {
  QWidget window;
  auto* section = new CodeHostSection(*state, &window);
  ASSERT_TRUE(spinUntil([&] { return section->known(); }));
  GithubSettingsPage github(*state);
  GitlabSettingsPage gitlab(*state);
  ASSERT_TRUE(spinUntil([&] { return github.loaded() && gitlab.settings(); }));

  // Signed out while the token is being checked: the answer still reaches
  // the page, and its notice goes nowhere.
  github.setToken("ghp_abc");
  auto connecting = platform::Completion::start(github.connectToken());
  state->dispose();
  state.reset();
  ASSERT_TRUE(spinUntil([&] { return connecting->finished(); }));
  EXPECT_TRUE(github.settings()->configured);

  const size_t before = server.requests().size();
  runTask(github.setNotify(false));
  runTask(github.load());
  gitlab.setAddress("https://gitlab.example.org");
  gitlab.setEntry("gl_token");
  runTask(gitlab.save());
  section->reload();
  section->open("gitlab");
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests().size(), before);
}

// ---- pull to refresh ----

struct Pull {
  PullRefresh list;
  int fired = 0;
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  Pull() {
    list.onRefresh = [this] { ++fired; };
    list.now = [this] { return t; };
    for (int i = 0; i < 40; ++i) {
      AppRow::Options o;
      o.title = QStringLiteral("Строка %1").arg(i);
      o.onTap = [this] { ++taps; };
      list.column()->addWidget(new AppRow(o));
    }
    list.resize(300, 400);
    list.show();
    QCoreApplication::processEvents();
  }
  int taps = 0;
  void wheel(int angle) {
    QWheelEvent e(QPointF(10, 10), list.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, angle),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.viewport(), &e);
  }
  void mouse(QEvent::Type type, QWidget* w, qreal y, Qt::MouseButtons buttons) {
    const QPointF at(10, y);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
};

TEST(PullRefresh, WheelPastTheTopReloadsOnceAndAShortPullSpringsBack) {
  Pull p;
  p.wheel(120);
  EXPECT_EQ(p.list.pulled(), 40);
  EXPECT_EQ(p.fired, 0);
  // Idle short of the settle time: the pull stays; past it, it springs back.
  p.t += PullRefresh::kSettle / 2;
  p.list.settle();
  EXPECT_EQ(p.list.pulled(), 40);
  p.t += PullRefresh::kSettle;
  p.list.settle();
  EXPECT_EQ(p.list.pulled(), 0);

  p.wheel(120);
  p.wheel(120);
  EXPECT_EQ(p.fired, 1);
  EXPECT_TRUE(p.list.refreshing());
  p.wheel(120);
  p.wheel(120);
  EXPECT_EQ(p.fired, 1);
  p.list.finish();
  EXPECT_FALSE(p.list.refreshing());

  // Away from the top the wheel scrolls the list instead.
  p.list.verticalScrollBar()->setValue(200);
  p.wheel(120);
  EXPECT_EQ(p.list.pulled(), 0);
  EXPECT_LT(p.list.verticalScrollBar()->value(), 200);
  EXPECT_EQ(p.fired, 1);
}

TEST(PullRefresh, DragDownFromTheTopReloadsWithoutTappingTheRow) {
  Pull p;
  auto* row = p.list.findChild<AppRow*>();
  ASSERT_TRUE(row);
  // A short drag springs back and taps nothing.
  p.mouse(QEvent::MouseButtonPress, row, 5, Qt::LeftButton);
  p.mouse(QEvent::MouseMove, row, 5 + 60, Qt::LeftButton);
  EXPECT_EQ(p.list.pulled(), 30);
  p.mouse(QEvent::MouseButtonRelease, row, 5 + 60, Qt::NoButton);
  EXPECT_EQ(p.list.pulled(), 0);
  EXPECT_EQ(p.fired, 0);
  EXPECT_EQ(p.taps, 0);

  p.mouse(QEvent::MouseButtonPress, row, 5, Qt::LeftButton);
  p.mouse(QEvent::MouseMove, row, 5 + 200, Qt::LeftButton);
  p.mouse(QEvent::MouseButtonRelease, row, 5 + 200, Qt::NoButton);
  EXPECT_EQ(p.fired, 1);
  EXPECT_EQ(p.taps, 0);

  // A plain click still taps.
  p.list.finish();
  p.mouse(QEvent::MouseButtonPress, row, 5, Qt::LeftButton);
  p.mouse(QEvent::MouseButtonRelease, row, 5, Qt::NoButton);
  EXPECT_EQ(p.taps, 1);
  EXPECT_EQ(p.fired, 1);
}

TEST_F(PagesTest, PullingTheGithubListReloadsItWithoutTheSkeleton) {
  host->connectGithub(true);
  GithubScreen screen(*state);
  ASSERT_TRUE(spinUntil([&] { return !screen.loading(); }));
  ASSERT_TRUE(screen.list());
  const int before = sent("GET", "/v1/github/overview");
  host->setGithubOverview({{"mine", Json::array({{{"number", 3}, {"repo", "a/b"}, {"title", "Новый"},
                                                   {"url", "https://github.com/a/b/pull/3"}}})}});
  screen.list()->onRefresh();
  EXPECT_FALSE(child<QWidget>(screen, "list-skeleton"));
  ASSERT_TRUE(spinUntil([&] { return child<QWidget>(screen, "github-mine-a/b-3") != nullptr; }));
  EXPECT_EQ(sent("GET", "/v1/github/overview"), before + 1);
  click(child<QWidget>(screen, "github-mine-a/b-3"));
  EXPECT_EQ(opened, QStringList{"https://github.com/a/b/pull/3"});
}

}  // namespace
