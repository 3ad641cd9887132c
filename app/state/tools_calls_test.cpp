// The tools calls against the fake server: what goes on the wire, which
// answers pass, and when the tools revision rises.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <functional>

#include "api/api_error.h"
#include "api/tools_api.h"
#include "fake_catalogue.h"
#include "fake_tools.h"
#include "state/app_state_test_fixture.h"

namespace {

using namespace apptest;

class ToolsCallsTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    tools = std::make_unique<vtest::FakeTools>(*auth, *chats);
    vtest::seedDemoTools(*tools);
    vault = std::make_unique<vtest::FakeVaultList>(*auth);
  }
  void TearDown() override {
    AppStateTest::TearDown();
    tools.reset();
    vault.reset();
  }

  // The last request the server saw.
  vtest::RecordedRequest last() const { return server.requests().back(); }
  FakeJson lastBody() const { return FakeJson::parse(last().body); }

  std::unique_ptr<vtest::FakeTools> tools;
  std::unique_ptr<vtest::FakeVaultList> vault;
};

QString q(const char* s) { return QString::fromUtf8(s); }

TEST_F(ToolsCallsTest, BodiesCarryOnlyWhatIsGiven) {
  const Json body = {{"name", "Docs"}, {"url", "https://docs.example/mcp"}};
  const Json made = runTask(ToolsApi::mcpCreate(api, body, QString()));
  EXPECT_FALSE(lastBody().contains("token_value"));
  EXPECT_EQ(made["name"], "Docs");

  runTask(ToolsApi::mcpCheckDraft(api, body, q("tok-1")));
  EXPECT_EQ(lastBody()["token_value"], "tok-1");
  EXPECT_FALSE(body.contains("token_value"));  // the caller's map stays

  runTask(ToolsApi::skillPreviewLink(api, q("https://github.com/velmora/skills")));
  EXPECT_EQ(lastBody(), FakeJson({{"url", "https://github.com/velmora/skills"}}));
  runTask(ToolsApi::skillAddLink(api, q("https://github.com/velmora/skills"), q("skills/deploy"), q("gitlab"), q("t")));
  EXPECT_EQ(last().body, R"({"url":"https://github.com/velmora/skills","path":"skills/deploy","token":"gitlab","token_value":"t"})");

  runTask(ToolsApi::mcpToolPatch(api, q("mcp-github"), q("run query"), std::nullopt, q("always")));
  EXPECT_EQ(last().path, "/v1/mcp/servers/mcp-github/tools/run%20query");
  EXPECT_EQ(lastBody(), FakeJson({{"permission", "always"}}));
  const Json tool = runTask(ToolsApi::mcpToolPatch(api, q("mcp-github"), q("search"), false));
  EXPECT_EQ(lastBody(), FakeJson({{"enabled", false}}));
  EXPECT_EQ(tool["enabled"], false);

  runTask(ToolsApi::vaultAddToken(api, q("gitlab"), q("glpat-1")));
  EXPECT_EQ(last().body, R"({"name":"gitlab","kind":"token","value":"glpat-1","note":""})");
}

TEST_F(ToolsCallsTest, FilePostsEncodeTheirQuery) {
  const Json preview = runTask(ToolsApi::skillPreviewFile(api, QByteArray("# Skill"), q("my skill.md")));
  EXPECT_EQ(last().query, "filename=my+skill.md");
  EXPECT_EQ(last().header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(last().body, "# Skill");
  ASSERT_EQ(preview["skills"].size(), 1u);

  runTask(ToolsApi::skillAddFile(api, QByteArray("# Skill"), q("pack&go.md"), q("a/b c")));
  EXPECT_EQ(last().query, "filename=pack%26go.md&path=a%2Fb+c");
}

TEST_F(ToolsCallsTest, IdsGoInAsPathSegments) {
  for (const char* id : {"a/b", "..", "x?y#z"}) {
    EXPECT_THROW(runTask(ToolsApi::mcpGet(api, q(id))), ApiError) << id;
    EXPECT_EQ(vtest::splitPath(last().path).size(), 4u) << last().path;
    EXPECT_EQ(vtest::pathSegment(last(), 3), id);
  }
  EXPECT_THROW(runTask(ToolsApi::skillDelete(api, q("../mcp"))), ApiError);
  EXPECT_EQ(last().path, "/v1/skills/..%2Fmcp");
}

TEST_F(ToolsCallsTest, RevisionRisesOnlyAfterSuccessfulChanges) {
  using Call = std::function<void()>;
  const std::vector<std::pair<const char*, Call>> changing = {
      {"create", [&] { runTask(ToolsApi::mcpCreate(api, Json{{"name", "N"}, {"url", "http://n.example"}})); }},
      {"patch", [&] { runTask(ToolsApi::mcpPatch(api, q("mcp-github"), Json{{"enabled", false}})); }},
      {"delete", [&] { runTask(ToolsApi::mcpDelete(api, q("mcp-playwright"))); }},
      {"enable", [&] { runTask(ToolsApi::skillSetEnabled(api, q("sk-brand"), false)); }},
      {"file", [&] { runTask(ToolsApi::skillAddFile(api, QByteArray("x"), q("x.md"))); }},
      {"link", [&] { runTask(ToolsApi::skillAddLink(api, q("https://g.example/r"), q("skills/changelog"))); }},
      {"update", [&] { runTask(ToolsApi::skillUpdate(api, q("sk-release"))); }},
      {"remove", [&] { runTask(ToolsApi::skillDelete(api, q("sk-brand"))); }},
  };
  for (const auto& [name, call] : changing) {
    const quint64 before = ToolsApi::toolsRevision();
    call();
    EXPECT_EQ(ToolsApi::toolsRevision(), before + 1) << name;
  }

  const quint64 before = ToolsApi::toolsRevision();
  tools->failRoute(vtest::FakeTools::kSkillPatch, 403, "forbidden");
  EXPECT_THROW(runTask(ToolsApi::skillSetEnabled(api, q("sk-review"), false)), ApiError);
  EXPECT_THROW(runTask(ToolsApi::mcpPatch(api, q("mcp-sentry"), Json{{"enabled", false}})), ApiError);
  EXPECT_THROW(runTask(ToolsApi::mcpCreate(api, Json{{"name", "N"}, {"url", "ftp://n"}})), ApiError);
  runTask(ToolsApi::mcpToolPatch(api, q("mcp-github"), q("search"), true));
  runTask(ToolsApi::mcpCheck(api, q("mcp-github")));
  runTask(ToolsApi::skillCheckUpdate(api, q("sk-review")));
  runTask(ToolsApi::mcpOauthStart(api, q("mcp-sentry")));
  runTask(ToolsApi::mcpOauthLogout(api, q("mcp-sentry")));
  runTask(ToolsApi::vaultNames(api));
  EXPECT_EQ(ToolsApi::toolsRevision(), before);
}

TEST_F(ToolsCallsTest, AnswersOfTheWrongKindAreRefused) {
  EXPECT_EQ(ToolsApi::_maps(Json(), "x"), Json::array());
  EXPECT_EQ(ToolsApi::_maps(Json::array({1, "a", {{"k", 1}}, nullptr, {{"k", 2}}}), "x"),
            Json::array({{{"k", 1}}, {{"k", 2}}}));
  EXPECT_THROW(ToolsApi::_maps(Json{{"k", 1}}, "x"), ToolsTypeError);
  EXPECT_THROW(ToolsApi::_maps(Json(3), "x"), ToolsTypeError);

  EXPECT_EQ(ToolsApi::_fileAnswer(QByteArray(R"({"name":"Ёж"})"))["name"], "Ёж");
  for (const QByteArray& bad : {QByteArray("{\"name\":\"\xff\"}"), QByteArray("{\"name\":"), QByteArray()})
    EXPECT_THROW(ToolsApi::_fileAnswer(bad), FormatError) << bad.toStdString();
  EXPECT_THROW(ToolsApi::_fileAnswer(QByteArray("[1]")), ToolsTypeError);

  const Json calls = runTask(ToolsApi::mcpCalls(api, q("mcp-github")));
  EXPECT_EQ(last().query, "limit=20");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["error"], "Нет прав на запись");
  EXPECT_EQ(runTask(ToolsApi::mcpCalls(api, q("mcp-sentry"))), Json::array());
}

TEST_F(ToolsCallsTest, FieldErrorsComeAsTheServerSentThem) {
  try {
    runTask(ToolsApi::mcpCheckDraft(api, Json{{"url", "javascript:alert(1)"}}));
    FAIL() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_TRUE(e.message.startsWith(q("url: "))) << e.message.toStdString();
  }
}

TEST_F(ToolsCallsTest, ACheckStampsTheServerAndASignInPageSignsItIn) {
  const Json check = runTask(ToolsApi::mcpCheck(api, q("mcp-github")));
  EXPECT_EQ(check["status"], "ok");
  EXPECT_EQ(check["tools"].size(), 8u);
  EXPECT_NE(runTask(ToolsApi::mcpGet(api, q("mcp-github")))["checked_at"], "2026-12-31T18:00:00Z");

  const QString url = runTask(ToolsApi::mcpOauthStart(api, q("mcp-sentry")));
  EXPECT_TRUE(url.startsWith(QString::fromStdString(server.baseUrl()) + q("/fake/mcp/oauth?server=mcp-sentry")));
}

// Python's urllib.parse.quote and quote_plus (nothing kept but the
// unreserved characters) encode as the wire shows: tool names in the path,
// file names and paths in the query, ids in a query value.
TEST_F(ToolsCallsTest, EncodingsMatchPythonsQuote) {
  const QStringList names = {q("run query"), q("a/b"),       q("x?y#z&k=v"), q("100%"),   q("+plus ~tilde._-"),
                             q("'()*!"),     q("ёж и ёлка"), q("😀 emoji"),  q("\u200fbidi\u202e")};
  QProcess peer;
  peer.start(q("/usr/bin/python3"),
             {q("-c"), q("import json, sys, urllib.parse as u\n"
                         "for s in json.load(sys.stdin):\n"
                         "    print(u.quote(s, safe=''), u.quote_plus(s, safe=''))\n")});
  ASSERT_TRUE(peer.waitForStarted()) << "no python3";
  peer.write(QJsonDocument(QJsonArray::fromStringList(names)).toJson());
  peer.closeWriteChannel();
  ASSERT_TRUE(peer.waitForFinished(60000));
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  const QList<QByteArray> lines = peer.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(lines.size(), names.size());
  for (int i = 0; i < names.size(); ++i) {
    const QList<QByteArray> want = lines[i].split(' ');
    ASSERT_EQ(want.size(), 2);
    const QString& name = names[i];
    try {
      runTask(ToolsApi::mcpToolPatch(api, q("mcp-github"), name, true));
    } catch (const ApiError&) {  // an unknown tool: only the path matters here
    }
    EXPECT_EQ(last().path, "/v1/mcp/servers/mcp-github/tools/" + want[0].toStdString()) << name.toStdString();
    runTask(ToolsApi::skillAddFile(api, QByteArray("# Skill"), name, name));
    EXPECT_EQ(last().query, "filename=" + want[1].toStdString() + "&path=" + want[1].toStdString())
        << name.toStdString();
    try {
      runTask(ToolsApi::chatTools(api, name));
    } catch (const ApiError&) {  // no such chat
    }
    EXPECT_EQ(last().query, "thread_id=" + want[0].toStdString()) << name.toStdString();
  }
}

}  // namespace
