// GitHub status cards: detail lines, the order of checks, and the card's
// life against the fake server (seeding, the connection, quiet polls that
// count only on screen in an active app, at most 20 until a refresh).

#include "reply_cards/github_card.h"

#include <gtest/gtest.h>

#include "reply/reply_slots.h"
#include "reply_cards/code_card_test_fixture.h"
#include "run_task.h"
#include "ui/theme/app_theme.h"

using namespace reply_cards;
using codehost::GhStatus;
using codehost::GhTone;

namespace {

TEST(GithubCardLines, ByKind) {
  const auto lines = [](const char* kind, Json detail) {
    GhStatus s;
    s.kind = kind;
    s.details = std::move(detail);
    QStringList out;
    for (const GhLine& l : githubDetailLines(s)) out << l.text;
    return out;
  };
  EXPECT_EQ(lines("pr", {{"source", "f"}, {"target", "main"}, {"commits", 1}, {"changed_files", 21}}),
            (QStringList{"f → main", "1 коммит · 21 файл"}));
  EXPECT_EQ(lines("pr", {{"commits", 3.9}, {"changed_files", 12}}), QStringList{"3 коммита · 12 файлов"});
  EXPECT_EQ(lines("pr", {{"commits", "3"}, {"changed_files", 1e308}}), QStringList{"1000000000000000 файлов"});
  EXPECT_EQ(lines("run", {{"workflow", "CI"}, {"event", "push"}, {"attempt", 2}, {"job", {{"name", "build"}}}}),
            (QStringList{"CI · push · попытка 2", "Задача: build"}));
  EXPECT_EQ(lines("issue", {{"labels", {"bug", 5}}, {"comments", 2}}), (QStringList{"bug, 5", "2 комментария"}));
  EXPECT_EQ(lines("release", {{"tag", "v1"}}), QStringList{"Тег v1"});
  EXPECT_TRUE(lines("commit", {{"sha", 7}}).isEmpty());
}

TEST(GithubCardLines, Branches) {
  using L = std::vector<GhLine>;
  EXPECT_EQ(githubBranchLines({{"compare", {{"ahead", 0}}}}), (L{{"Всё уже в main", GhTone::ok}}));
  EXPECT_EQ(githubBranchLines({{"compare", {{"ahead", 2}, {"behind", 5}, {"base", "develop"}}}}),
            (L{{"2 коммита сверх develop", std::nullopt}, {"develop ушёл вперёд на 5 коммитов", GhTone::warn}}));
  EXPECT_EQ(githubBranchLines({{"compare", {{"ahead", 1}, {"files", 300}, {"files_more", true}, {"additions", 10},
                                            {"deletions", 4}}},
                               {"protected", true},
                               {"last", " fix "},
                               {"sha", "abc1234"}}),
            (L{{"1 коммит сверх main · 300+ файлов · +10 \u22124 (по первым 300)", std::nullopt},
               {"Защищённая ветка", std::nullopt},
               {"Последний коммит: fix · abc1234", std::nullopt}}));
  EXPECT_TRUE(githubBranchLines(Json::array()).empty());
}

class GithubCardTest : public CodeCardTest {
 protected:
  void SetUp() override {
    CodeCardTest::SetUp();
    env.turnId = QStringLiteral("t-gh");
  }
  void TearDown() override {
    if (AppTheme::application()) AppTheme::uninstall();
    CodeCardTest::TearDown();
  }
  std::shared_ptr<GithubCard> settled(const QString& link, bool placeholder = true) {
    auto card = GithubCard::create(env, link, placeholder);
    EXPECT_TRUE(vtest::spinUntil([&] { return !card->loading(); }));
    card->size(720);
    return card;
  }
  void onScreen(GithubCard& card, bool shown) {
    card.place(&viewport, shown ? std::optional<QRectF>(QRectF(0, 100, 720, 200))
                                : std::optional<QRectF>(QRectF(0, 900, 720, 200)));
  }
  // The client's status requests have all been answered, and the card took the answers.
  bool answered(GithubCard& card) const {
    return codehost::GithubApi::of(env.api).running() == 0 && !card.loading();
  }
  // One tick; a counted one waits for its load's answer, not only its request.
  void pollOnce(GithubCard& card) {
    const int before = host->statusRequests(kRun.toStdString());
    const int counted = card.polls();
    card.tick();
    if (card.polls() > counted) {
      EXPECT_TRUE(vtest::spinUntil(
          [&] { return answered(card) && host->statusRequests(kRun.toStdString()) > before; }));
    }
  }

  inline static const QString kRun = QStringLiteral("https://github.com/o/r/actions/runs/42");
};

TEST_F(GithubCardTest, NotConnectedThenConnectedWithoutTouchingTheCard) {
  const QString pr = QStringLiteral("https://github.com/o/r/pull/7");
  auto card = settled(pr);
  EXPECT_EQ(card->look(), "github-off");
  EXPECT_TRUE(card->texts().contains("Подключите GitHub в Настройках → Интеграции"));
  EXPECT_FALSE(card->pressKeys().contains("github-retry"));
  auto below = settled(pr, false);
  EXPECT_EQ(below->look(), "");
  EXPECT_EQ(below->lastSize().height(), 0) << "a below-reply card without status takes no space";

  host->connectGithub(true);
  host->setGithubStatus(pr.toStdString(), {{"kind", "pr"}, {"title", "Новый вход"}, {"number", 7}, {"repo", "o/r"},
                                           {"state", "open"}, {"url", pr.toStdString()},
                                           {"pr", {{"commits", 1}, {"changed_files", 21}}}});
  vtest::runTask(codehost::GithubApi::of(env.api).saveNotify(true));
  EXPECT_TRUE(vtest::spinUntil([&] { return card->look() == "github-card"; }));
  EXPECT_TRUE(card->texts().contains("1 коммит · 21 файл"));
  EXPECT_TRUE(card->texts().contains("Открыт"));
  EXPECT_TRUE(card->press("github-open"));
  EXPECT_EQ(opened, QStringList{pr});
  save(*card, "github_card_pr.png");
  EXPECT_TRUE(vtest::spinUntil([&] { return below->look() == "github-card"; }));
}

TEST_F(GithubCardTest, FailuresAndBadAnswers) {
  host->connectGithub(true);
  const std::string bad = "https://github.com/o/r/issues/1";
  host->setGithubStatus(bad, {{"kind", 5}});
  auto card = settled(QString::fromStdString(bad));
  EXPECT_EQ(card->look(), "github-plain");
  EXPECT_TRUE(card->texts().contains("GitHub: у этой страницы GitHub нет статуса"));

  // Wrong types and 10,000 checks: five rows, the failed first.
  Json items = Json::array();
  for (int i = 0; i < 10000; ++i) items.push_back({{"name", i == 7000 ? "lint" : "test"}, {"state", i == 7000 ? "failure" : "success"}});
  const std::string many = "https://github.com/o/r/pull/2";
  host->setGithubStatus(many, {{"kind", "pr"}, {"title", 12}, {"state", {1, 2}}, {"number", "x"}, {"items", items},
                               {"checks", {{"total", "many"}}}, {"url", "https://evil.example/x"}});
  card = settled(QString::fromStdString(many));
  ASSERT_EQ(card->look(), "github-card");
  const QStringList& texts = card->texts();
  EXPECT_EQ(texts.indexOf("lint"), texts.indexOf("Упал") - 1);
  EXPECT_LT(texts.indexOf("lint"), texts.indexOf("test"));
  EXPECT_TRUE(texts.contains("и ещё 9995"));
  EXPECT_TRUE(card->pressKeys().contains("github-refresh"));
  EXPECT_FALSE(card->press("github-open")) << "only GitHub's own host opens";
  for (const char* key : {"github-item-test-0", "github-item-test-1"}) EXPECT_FALSE(card->press(key)) << "no link";
}

TEST_F(GithubCardTest, RunningRunPollsOnScreenOnlyAndStopsAfterTwenty) {
  host->connectGithub(true);
  Json running = {{"kind", "run"}, {"title", "CI"}, {"state", "running"}, {"url", kRun.toStdString()},
                  {"items", {{{"name", "build"}, {"state", "success"}, {"url", "https://github.com/o/r/runs/1"}},
                             {{"name", "test"}, {"state", "running"}},
                             {{"name", "test"}, {"state", "failure"}}}}};
  host->setGithubStatus(kRun.toStdString(), running);
  auto card = settled(kRun);
  card->setActive(false);
  card->setActive(true);  // in front: one fresh load, answered before counting starts
  EXPECT_TRUE(vtest::spinUntil([&] { return answered(*card); }));
  EXPECT_TRUE(card->polling());
  EXPECT_EQ(card->texts().mid(card->texts().indexOf("Идёт") + 1, 6),
            (QStringList{"CI", "test", "Упал", "test", "Идёт", "build"}));
  EXPECT_TRUE(card->press("github-item-build-0"));
  EXPECT_EQ(opened, QStringList{"https://github.com/o/r/runs/1"});
  save(*card, "github_card_run.png");

  const int first = host->statusRequests(kRun.toStdString());
  onScreen(*card, false);
  for (int i = 0; i < 3; ++i) pollOnce(*card);
  EXPECT_EQ(card->polls(), 0);
  EXPECT_EQ(host->statusRequests(kRun.toStdString()), first) << "scrolled away: no requests";
  onScreen(*card, true);
  card->setActive(false);
  pollOnce(*card);
  EXPECT_EQ(card->polls(), 0) << "in the background: skipped";
  card->setActive(true);  // back in front: one load at once, not counted
  EXPECT_TRUE(vtest::spinUntil([&] { return host->statusRequests(kRun.toStdString()) == first + 1 && answered(*card); }));
  for (int i = 0; i < 25; ++i) pollOnce(*card);
  EXPECT_EQ(card->polls(), 20);
  EXPECT_EQ(host->statusRequests(kRun.toStdString()), first + 21);
  EXPECT_FALSE(card->polling());

  // A refresh starts over; the run finishing ends the polls.
  ASSERT_TRUE(card->press("github-refresh"));
  EXPECT_TRUE(vtest::spinUntil([&] { return !card->loading() && card->polling(); }));
  EXPECT_EQ(card->polls(), 0);
  running["state"] = "success";
  running["items"] = Json::array();
  host->setGithubStatus(kRun.toStdString(), running);
  pollOnce(*card);
  EXPECT_TRUE(vtest::spinUntil([&] { return card->texts().contains("Успешно"); }));
  EXPECT_FALSE(card->polling());
}

// A chat left and shown again: the new cards join the load the old ones
// started, and the old ones going must not abort it. A card that failed
// loads again when it comes back on screen.
TEST_F(GithubCardTest, ACardShownAgainKeepsTheSharedLoadAndRetriesWhenBackOnScreen) {
  host->connectGithub(true);
  host->setGithubStatus(kRun.toStdString(), {{"kind", "run"}, {"title", "CI"}, {"state", "running"}, {"url", kRun.toStdString()}});
  auto left = GithubCard::create(env, kRun, true);
  auto shown = GithubCard::create(env, kRun, true);
  left.reset();
  ASSERT_TRUE(vtest::spinUntil([&] { return !shown->loading(); }));
  EXPECT_EQ(shown->look(), "github-card");
  EXPECT_EQ(host->statusRequests(kRun.toStdString()), 1);

  const QString pr = QStringLiteral("https://github.com/o/r/pull/8");
  host->setGithubStatus(pr.toStdString(), {{"kind", "pr"}, {"title", "Вход"}, {"state", "open"}, {"url", pr.toStdString()}});
  const int refuse = server.addGate([](const vtest::RecordedRequest& r) -> std::optional<vtest::Reply> {
    if (r.path == "/v1/github/status") return vtest::Reply{.status = 503, .body = "{}"};
    return std::nullopt;
  });
  auto card = settled(pr);
  EXPECT_TRUE(card->texts().contains("Статус не загрузился"));
  server.removeGate(refuse);
  onScreen(*card, false);
  EXPECT_EQ(host->statusRequests(pr.toStdString()), 0);
  onScreen(*card, true);
  ASSERT_TRUE(vtest::spinUntil([&] { return card->look() == "github-card"; }));
  EXPECT_EQ(host->statusRequests(pr.toStdString()), 1);
}

TEST_F(GithubCardTest, BlockAndBelowReplyCards) {
  host->connectGithub(true);
  const md::BuildContext context{};
  EXPECT_FALSE(buildGithubBlock(context, env, "https://github.com/o/r"));
  auto column = std::dynamic_pointer_cast<feed::ColumnBlock>(
      buildGithubBlock(context, env, R"({"urls": ["https://github.com/o/r/pull/1", "https://github.com/o/r/issues/2"]})"));
  ASSERT_TRUE(column);
  ASSERT_EQ(column->children().size(), 2u);
  EXPECT_EQ(std::static_pointer_cast<GithubCard>(column->children()[1])->key(), "gh|https://github.com/o/r/issues/2");

  rich::ReplyInfo info;
  info.env = env;
  info.text = "```velmora-github\nhttps://github.com/o/r/pull/1\n```\nСм. https://github.com/o/r/pull/1 и https://github.com/o/r/issues/3.";
  auto below = std::dynamic_pointer_cast<feed::ColumnBlock>(rich::githubBelow(nullptr, info));
  ASSERT_TRUE(below);
  ASSERT_EQ(below->children().size(), 1u);
  auto card = std::static_pointer_cast<GithubCard>(below->children()[0]);
  EXPECT_EQ(card->link(), "https://github.com/o/r/issues/3");
  auto again = std::dynamic_pointer_cast<feed::ColumnBlock>(rich::githubBelow(nullptr, info));
  EXPECT_EQ(again->children()[0], card) << "a rebuilt reply keeps its card";
  info.env.live = true;
  EXPECT_FALSE(rich::githubBelow(nullptr, info));
}

TEST_F(GithubCardTest, AKeptCardIsBuiltAgainInTheThemeInForce) {
  // A rebuilt reply gets its card back; after a switch of theme it shows the new colours.
  AppTheme::install(kavriTheme(Brightness::light));
  host->connectGithub(true);
  const md::BuildContext context{};
  const QString body = R"({"urls": ["https://github.com/o/r/pull/1"]})";
  const auto cardOf = [&] {
    auto column = std::dynamic_pointer_cast<feed::ColumnBlock>(buildGithubBlock(context, env, body));
    return column ? std::static_pointer_cast<GithubCard>(column->children()[0]) : nullptr;
  };
  const auto inks = [](GithubCard& card, const AppTokens& t) {
    card.size(720);
    QImage image(720, int(card.lastSize().height()) + 1, QImage::Format_ARGB32);
    image.fill(QColor(0, 255, 0));
    QPainter p(&image);
    feed::PaintEnv pe;
    pe.tokens = &t;
    card.paint(p, QPointF(), pe);
    p.end();
    std::pair<int, int> n;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y) & 0xFFFFFF;
        n.first += c == (AppTokens::light().text.rgb() & 0xFFFFFF);
        n.second += c == (AppTokens::dark().text.rgb() & 0xFFFFFF);
      }
    return n;
  };
  auto card = cardOf();
  ASSERT_TRUE(card);
  EXPECT_TRUE(vtest::spinUntil([&] { return !card->loading(); }));
  EXPECT_GT(inks(*card, AppTokens::light()).first, 20);

  AppTheme::install(kavriTheme(Brightness::dark));
  EXPECT_EQ(cardOf(), card);
  const auto [light, dark] = inks(*card, AppTokens::dark());
  EXPECT_EQ(light, 0);
  EXPECT_GT(dark, 20);
}

}  // namespace
