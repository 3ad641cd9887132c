// GitHub link recognition: the canonical-link table, block bodies, links in
// reply prose, and the branch labels that name the comparison's base.

#include <gtest/gtest.h>

#include "codehost/code_host_labels.h"
#include "codehost/github_links.h"
#include "codehost/gitlab_api.h"

using namespace codehost;

namespace {

std::optional<QString> canon(const QString& s) {
  const auto l = GithubLink::parse(s);
  return l ? std::optional<QString>(l->url) : std::nullopt;
}

TEST(GithubLink, CanonicalTable) {
  const QString pr = "https://github.com/Owner/repo.x/pull/12";
  struct Row {
    const char* in;
    std::optional<QString> out;
  } rows[] = {
      {"https://github.com/Owner/repo.x/pull/12", pr},
      {"https://github.com/Owner/repo.x/pull/12/checks?tab=1", pr},
      {"https://github.com/Owner/repo.x/pull/12#issuecomment-9", pr},
      {"  https://WWW.GitHub.COM/Owner/repo.x/pull/12/files ", pr},
      {"https://github.com:443/Owner/repo.x/pull/12", pr},
      {"https://github.com:8443/Owner/repo.x/pull/12", {}},
      {"http://github.com/Owner/repo.x/pull/12", {}},
      {"https://me@github.com/Owner/repo.x/pull/12", {}},
      {"https://gitlab.com/Owner/repo.x/pull/12", {}},
      {"https://github.com.evil.ru/Owner/repo.x/pull/12", {}},
      {"https://github.com/Owner/repo.x", {}},
      {"https://github.com/Owner/repo.x/pulls/12", {}},
      {"https://github.com/Owner/repo.x/pull/x12", {}},
      {"https://github.com/Owner/repo.x/pull/123456789", "https://github.com/Owner/repo.x/pull/123456789"},
      {"https://github.com/Owner/repo.x/pull/1234567890", {}},
      {"https://github.com/o/r/issues/7", "https://github.com/o/r/issues/7"},
      {"https://github.com/-o/r/issues/7", {}},
      {"https://github.com/o/../issues/7", {}},
      {"https://github.com/o/%2E%2E/issues/7", {}},
      {"https://github.com/o/r/actions/runs/123456789012345678", "https://github.com/o/r/actions/runs/123456789012345678"},
      {"https://github.com/o/r/actions/runs/1234567890123456789", {}},
      {"https://github.com/o/r/actions/runs/5/attempts/2", "https://github.com/o/r/actions/runs/5"},
      {"https://github.com/o/r/actions/runs/5/job/77", "https://github.com/o/r/actions/runs/5/job/77"},
      {"https://github.com/o/r/actions/runs/5/job/abc", "https://github.com/o/r/actions/runs/5"},
      {"https://github.com/o/r/actions/5", {}},
      {"https://github.com/o/r/commit/abcdef0", "https://github.com/o/r/commit/abcdef0"},
      {"https://github.com/o/r/commit/ABCDEF0", {}},
      {"https://github.com/o/r/commit/abcdef", {}},
      {"https://github.com/o/r/tree/feature/login", "https://github.com/o/r/tree/feature/login"},
      {"https://github.com/o/r/tree/a..b", {}},
      {"https://github.com/o/r/tree/a/%2E%2E/b", {}},
      {"https://github.com/o/r/releases/tag/v1.2/rc", "https://github.com/o/r/releases/tag/v1.2/rc"},
      {"https://github.com/o/r/releases/tag/v..1", {}},
      {"https://github.com/o/r/releases/latest", {}},
      {"не ссылка", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(canon(QString::fromUtf8(r.in)), r.out) << r.in;
}

TEST(GithubLink, BlockBodies) {
  EXPECT_EQ(_blockCards(" https://github.com/o/r/pull/1 \n"), QStringList{"https://github.com/o/r/pull/1"});
  EXPECT_TRUE(_blockCards("https://github.com/o/r/pull/1 и ещё").isEmpty()) << "a bare link holds no space";
  EXPECT_TRUE(_blockCards("[1, 2]").isEmpty());
  const QString four = R"({"url": "https://github.com/o/r/pull/1", "urls": ["https://github.com/o/r/pull/1/files",
      7, "https://github.com/o/r/issues/2", "https://github.com/o/r/issues/3", "https://github.com/o/r/issues/4"]})";
  EXPECT_EQ(_blockCards(four), (QStringList{"https://github.com/o/r/pull/1", "https://github.com/o/r/issues/2",
                                            "https://github.com/o/r/issues/3"}));
  EXPECT_TRUE(_blockCards(four + QString(4001 - four.size(), u' ')).isEmpty());
  const QString longLink = "https://github.com/o/r/tree/" + QString(601 - 28, u'b');
  ASSERT_EQ(longLink.size(), 601);
  EXPECT_TRUE(_blockCards(R"({"url": ")" + longLink + R"("})").isEmpty()) << "too long, refused whole";
  EXPECT_EQ(_blockCards(R"({"url": 5, "urls": "https://github.com/o/r/pull/1"})"), QStringList{});
}

TEST(GithubLink, LinksInProse) {
  const QString text = QString::fromUtf8(
      "Смотрите (https://github.com/o/r/pull/1). И «https://github.com/o/r/issues/2» и **https://github.com/o/r/issues/3**\n"
      "В коде: `https://github.com/o/r/issues/9` и\n```\nhttps://github.com/o/r/issues/8\n```\n"
      "```velmora-github\n{\"url\": \"https://github.com/o/r/issues/4\"}\n```\n"
      "Ещё https://github.com/o/r/issues/4 и https://github.com/o/r/pull/1?x и https://github.com/o/r/issues/5\n");
  EXPECT_TRUE(mayHaveGithubLink(text));
  EXPECT_FALSE(mayHaveGithubLink("https://GITHUB.COM/o/r/pull/1"));
  const QStringList want{"https://github.com/o/r/pull/1", "https://github.com/o/r/issues/2",
                         "https://github.com/o/r/issues/3"};
  EXPECT_EQ(githubLinksIn(text), want);
  EXPECT_EQ(githubBlockUrls(text), QSet<QString>{"https://github.com/o/r/issues/4"});
  // Code, block links and repeats are left out; the fourth distinct one too.
  const QString rest = QString::fromUtf8(
      "`https://github.com/o/r/issues/9`\n~~~\nhttps://github.com/o/r/issues/8\n~~~\n"
      "```kavri-github\nhttps://github.com/o/r/issues/4\n```\n"
      "https://github.com/o/r/issues/4 https://github.com/o/r/issues/5 https://github.com/o/r/issues/5, "
      "https://github.com/o/r/issues/6; https://github.com/o/r/issues/7 https://github.com/o/r/issues/10");
  EXPECT_EQ(githubLinksIn(rest), (QStringList{"https://github.com/o/r/issues/5", "https://github.com/o/r/issues/6",
                                              "https://github.com/o/r/issues/7"}));
  const auto before = _ghLinksCacheSize();
  EXPECT_EQ(githubLinksIn(rest).size(), 3);
  EXPECT_EQ(_ghLinksCacheSize(), before) << "a repeat is a lookup";
  const QString huge = QString(200001, u'x') + " https://github.com/o/r/pull/3";
  EXPECT_EQ(githubLinksIn(huge), QStringList{"https://github.com/o/r/pull/3"});
  EXPECT_EQ(_ghLinksCacheSize(), before) << "long texts are not kept";
}

TEST(CodeHostLabels, BranchLabelsNameTheBase) {
  GhStatus s;
  s.kind = "branch";
  struct Row {
    Json compare;
    std::optional<Label> label;
  } rows[] = {
      {{{"ahead", 2}, {"behind", 5}, {"base", "develop"}}, Label{"Отстаёт от develop", GhTone::warn}},
      {{{"ahead", 2}, {"behind", 5}}, Label{"Отстаёт от main", GhTone::warn}},
      {{{"ahead", 2}, {"behind", 0}, {"base", "release/2"}}, Label{"Впереди release/2", GhTone::neutral}},
      {{{"status", "behind"}, {"base", "develop"}}, Label{"В develop", GhTone::ok}},
      {{{"status", "identical"}}, Label{"В main", GhTone::ok}},
      {{{"ahead", "2"}, {"behind", 5}}, std::nullopt},
      {{{"ahead", 0}, {"behind", 5}}, std::nullopt},
  };
  for (const Row& r : rows) {
    s.details = Json{{"compare", r.compare}};
    EXPECT_EQ(githubStateLabel(s), r.label) << r.compare.dump();
  }
  s.details = Json::object();
  EXPECT_FALSE(githubStateLabel(s));
  EXPECT_EQ(githubIcon("run"), "circle-play");
  EXPECT_EQ(githubIcon("commit"), "file-text");
}

TEST(CodeHostLabels, GitlabPhaseLabelsWin) {
  GlStatus s;
  s.kind = "mr";
  s.state = "opened";
  EXPECT_EQ(gitlabStatusLabel(s), (Label{"Открыт", GhTone::neutral}));
  s.phaseLabel = QString::fromUtf8("На проверке");
  s.phase = "checks";
  EXPECT_EQ(gitlabStatusLabel(s), (Label{"На проверке", GhTone::warn}));
  s.phase.reset();
  EXPECT_EQ(gitlabStatusLabel(s)->second, GhTone::neutral);
  EXPECT_EQ(gitlabPhaseTone("checks_failed"), GhTone::danger);
  EXPECT_EQ(gitlabPhaseTone("ready"), GhTone::ok);
  EXPECT_EQ(gitlabIcon("job"), "play");
}

}  // namespace
