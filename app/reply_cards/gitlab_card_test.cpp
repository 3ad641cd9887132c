// GitLab status cards: block bodies, detail lines, the pipeline strip with
// its stages and jobs, the poll period by state, links below a reply only
// for the configured host, and openers that take only safe links.

#include "reply_cards/gitlab_card.h"

#include <gtest/gtest.h>

#include "reply/reply_slots.h"
#include "reply_cards/code_card_test_fixture.h"
#include "run_task.h"
#include "settings_kit/tools_common.h"

using namespace reply_cards;

namespace {

TEST(GitlabBlock, BodiesGiveAtMostThreeSafeLinks) {
  const QString mr = "https://gitlab.example.ru/infra/deploy/-/merge_requests/42";
  const QString longLink = "https://gitlab.example.ru/a/-/tree/" + QString(601 - 35, u'b');
  ASSERT_EQ(longLink.size(), 601);
  struct Row {
    QString body;
    QStringList links;
  } rows[] = {
      {" " + mr + "\n", {mr}},
      {mr + " x", {}},
      {QString(R"({"url": "%1", "urls": ["%1", "http://gitlab.example.ru/a/-/jobs/1", "%2", 5,
          "https://g.ru/a/-/jobs/1", "https://g.ru/a/-/jobs/2", "https://g.ru/a/-/jobs/3"]})").arg(mr, longLink),
       {mr, "https://g.ru/a/-/jobs/1", "https://g.ru/a/-/jobs/2"}},
      {R"({"url": "https:///x"})", {}},
      {QString(R"({"url": "%1"})").arg(mr) + QString(4001 - 11 - mr.size(), u' '), {}},
      {"[1]", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(gitlabBlockLinks(r.body), r.links) << r.body.left(80).toStdString();
}

class GitlabCardTest : public CodeCardTest {
 protected:
  void SetUp() override {
    CodeCardTest::SetUp();
    host->setGitlabSettings({{"configured", true}, {"base_url", "https://gitlab.example.ru"}});
    env.turnId = QStringLiteral("t-gl");
  }
  std::shared_ptr<GitlabCard> settled(const QString& link, bool placeholder = true) {
    auto card = GitlabCard::create(env, link, placeholder);
    EXPECT_TRUE(vtest::spinUntil([&] { return !card->loading(); }));
    card->size(720);
    card->place(&viewport, QRectF(0, 50, 720, 300));
    // In front, whatever the platform says; the load that may bring is answered first.
    card->setActive(false);
    card->setActive(true);
    EXPECT_TRUE(vtest::spinUntil([&] { return codehost::GitlabCache::of(env.api).running() == 0; }));
    return card;
  }
  static Json pipeline(const char* status, bool active) {
    return {{"id", 3052}, {"status", status}, {"ref", "main"}, {"active", active}, {"done", 3}, {"total", 5},
            {"duration", 3660},
            {"stages", {{{"name", "build"}, {"status", "success"},
                         {"jobs", {{{"name", "compile"}, {"status", "success"}, {"duration", 75},
                                    {"url", "https://gitlab.example.ru/infra/deploy/-/jobs/1"}},
                                   {{"name", "lint"}, {"status", "success"}, {"url", "https://me:pw@gitlab.example.ru/j/2"}}}}},
                        {{"name", "test"}, {"status", status},
                         {"jobs", {{{"name", "unit"}, {"status", status}, {"duration", 3660}}}}}}}};
  }
};

// The card's status labels are the settings' pill, pixel for pixel.
TEST(GitlabPill, DrawnAsTheSettingsStatusPill) {
  for (const auto& [text, tone, settingsTone] :
       {std::tuple{QStringLiteral("Идёт"), codehost::GhTone::warn, settings::Tone::warn},
        std::tuple{QStringLiteral("Успешно"), codehost::GhTone::ok, settings::Tone::ok},
        std::tuple{QStringLiteral("Ждёт запуска"), codehost::GhTone::neutral, settings::Tone::neutral}}) {
    settings::StatusPill widget(text, settingsTone, true);
    widget.resize(widget.sizeHint());
    auto block = reply_cards::code_parts::statusPill(text, tone);
    const QSizeF size = block->size(400);
    ASSERT_EQ(size.toSize(), widget.size()) << text.toStdString();
    QImage got(widget.size(), QImage::Format_ARGB32);
    const AppTokens& t = AppTokens::of(&widget);
    got.fill(t.bg);
    QPainter p(&got);
    feed::PaintEnv pe;
    pe.tokens = &t;
    block->paint(p, QPointF(0, 0), pe);
    p.end();
    QImage under(widget.size(), QImage::Format_ARGB32);
    under.fill(t.bg);
    widget.render(&under, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(got, under) << text.toStdString();
  }
}

TEST_F(GitlabCardTest, MergeRequestWithRunningPipeline) {
  const std::string mr = "https://gitlab.example.ru/infra/deploy/-/merge_requests/42";
  Json answer = {{"kind", "mr"}, {"title", "Переезд на новый кластер"}, {"state", "opened"}, {"url", mr},
                 {"project", "infra/deploy"}, {"author", "ivan"},
                 {"mr", {{"iid", 42}, {"source", "cluster-move"}, {"target", "main"},
                         {"approvals", {{"required", 2}, {"given", 1}}}, {"diverged", 3}}},
                 {"pipeline", pipeline("running", true)}};
  host->setGitlabStatus(mr, answer);
  auto card = settled(QString::fromStdString(mr));
  ASSERT_EQ(card->look(), "gitlab-card");
  const QStringList& texts = card->texts();
  for (const char* want : {"!42 · Переезд на новый кластер", "Открыт", "cluster-move → main", "Одобрено 1 из 2",
                           "отстаёт на 3", "Конвейер #3052", "Идёт", "3 из 5 · 1 ч 1 мин"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(want))) << want;
  EXPECT_EQ(card->period(), GitlabCard::kFastSeconds);

  // Stages unfold their jobs; a second tap folds them; another switches.
  EXPECT_FALSE(card->texts().contains("compile"));
  ASSERT_TRUE(card->press("gitlab-stage-build"));
  EXPECT_TRUE(card->texts().contains("compile"));
  EXPECT_TRUE(card->texts().contains("1 мин"));
  EXPECT_TRUE(card->press("gitlab-job-compile"));
  EXPECT_EQ(opened, QStringList{"https://gitlab.example.ru/infra/deploy/-/jobs/1"});
  EXPECT_FALSE(card->press("gitlab-job-lint")) << "a link with a user part stays shut";
  save(*card, "gitlab_card_mr.png");
  ASSERT_TRUE(card->press("gitlab-stage-test"));
  EXPECT_FALSE(card->texts().contains("compile"));
  EXPECT_TRUE(card->texts().contains("1 ч 1 мин"));
  EXPECT_FALSE(card->pressKeys().contains("gitlab-job-unit")) << "no link, not pressable";
  ASSERT_TRUE(card->press("gitlab-stage-test"));
  EXPECT_FALSE(card->selectedStage());

  // On screen, each tick asks afresh; off screen, none.
  const int before = host->statusRequests(mr);
  card->tick();
  EXPECT_TRUE(vtest::spinUntil([&] { return host->statusRequests(mr) == before + 1; }));
  card->place(&viewport, QRectF(0, 700, 720, 300));
  card->tick();
  // The pipeline ends, the merge request stays open: polling stops.
  answer["pipeline"] = pipeline("success", false);
  host->setGitlabStatus(mr, answer);
  card->place(&viewport, QRectF(0, 50, 720, 300));
  card->tick();
  EXPECT_TRUE(vtest::spinUntil([&] { return card->period() == 0; }));
  EXPECT_EQ(host->statusRequests(mr), before + 2) << "the off-screen tick asked nothing";
  EXPECT_TRUE(card->texts().contains("Успешно"));
}

// The cards of a chat shown again join the loads of the cards that went
// with the chat left; those going abort nothing.
TEST_F(GitlabCardTest, ACardShownAgainKeepsTheSharedLoad) {
  const std::string mr = "https://gitlab.example.ru/infra/deploy/-/merge_requests/43";
  host->setGitlabStatus(mr, {{"kind", "mr"}, {"title", "Кластер"}, {"state", "opened"}, {"url", mr},
                             {"pipeline", pipeline("running", true)}});
  auto left = GitlabCard::create(env, QString::fromStdString(mr), true);
  auto shown = GitlabCard::create(env, QString::fromStdString(mr), true);
  left.reset();
  ASSERT_TRUE(vtest::spinUntil([&] { return !shown->loading(); }));
  EXPECT_EQ(shown->look(), "gitlab-card");
  EXPECT_FALSE(shown->texts().contains("GitLab не отвечает"));
}

TEST_F(GitlabCardTest, JobsPhasesAndErrors) {
  const std::string job = "https://gitlab.example.ru/infra/deploy/-/jobs/7";
  host->setGitlabStatus(job, {{"kind", "job"}, {"title", "deploy"}, {"state", "manual"}, {"url", "http://insecure/x"},
                              {"job", {{"id", 7}}}, {"pipeline", pipeline("manual", false)}, {"live", true}});
  auto card = settled(QString::fromStdString(job));
  EXPECT_EQ(card->texts().count("Ждёт запуска"), 1) << "the head pill only";
  EXPECT_EQ(card->period(), GitlabCard::kSlowSeconds);
  EXPECT_FALSE(card->press("gitlab-open"));

  const std::string released = "https://gitlab.example.ru/infra/deploy/-/merge_requests/9";
  host->setGitlabStatus(released, {{"kind", "mr"}, {"title", "Готово"}, {"state", "merged"}, {"url", released},
                                   {"phase", "checks_failed"}, {"phase_label", "Проверки упали"}});
  card = settled(QString::fromStdString(released));
  EXPECT_TRUE(card->texts().contains("Проверки упали"));
  EXPECT_FALSE(card->texts().contains("Влит"));
  card->setActive(false);
  const int before = host->statusRequests(released);
  card->setActive(true);
  EXPECT_TRUE(vtest::spinUntil([&] { return host->statusRequests(released) == before + 1; }))
      << "back in front, a phase not yet done asks again";

  const std::string missing = "https://gitlab.example.ru/infra/deploy/-/issues/404";
  host->setGitlabStatus(missing, {{"error", "Нет доступа к проекту"}});
  card = settled(QString::fromStdString(missing));
  EXPECT_EQ(card->look(), "gitlab-plain");
  EXPECT_TRUE(card->texts().contains("Нет доступа к проекту"));
  EXPECT_TRUE(card->press("gitlab-open"));
  EXPECT_EQ(opened.back(), QString::fromStdString(missing));
  auto below = settled(QString::fromStdString(missing), false);
  EXPECT_EQ(below->lastSize().height(), 0);
}

TEST_F(GitlabCardTest, BelowReplyOnlyForTheConfiguredHost) {
  rich::ReplyInfo info;
  info.env = env;
  info.text = "См. https://gitlab.example.ru/infra/deploy/-/merge_requests/42 и "
              "https://gitlab.other.ru/x/y/-/merge_requests/1.";
  auto view = std::dynamic_pointer_cast<GitlabLinks>(rich::gitlabBelow(nullptr, info));
  ASSERT_TRUE(view);
  EXPECT_TRUE(vtest::spinUntil([&] { return !view->links().isEmpty(); }));
  EXPECT_EQ(view->links(), QStringList{"https://gitlab.example.ru/infra/deploy/-/merge_requests/42"});
  EXPECT_EQ(rich::gitlabBelow(nullptr, info), view) << "a rebuilt reply keeps its cards";
  info.env.live = true;
  EXPECT_FALSE(rich::gitlabBelow(nullptr, info));
}

}  // namespace
