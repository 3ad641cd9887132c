// The new MCP server form's rules: argument splitting (as a POSIX shell
// splits where both agree), environment lines, names and addresses.

#include "settings/tools_mcp_add.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

using settings::mcpNameError;
using settings::mcpUrlError;
using settings::parseEnv;
using settings::splitArgs;

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(McpAddRules, SplitArgs) {
  const std::pair<const char*, QStringList> cases[] = {
      {R"(-y @modelcontextprotocol/server-filesystem "/home/anna/Мои проекты")",
       {"-y", "@modelcontextprotocol/server-filesystem", q("/home/anna/Мои проекты")}},
      {R"(a\ b c)", {"a b", "c"}},
      {R"('a\b' "c\"d")", {R"(a\b)", R"(c"d)"}},
      {R"(x "" y)", {"x", "", "y"}},
      {R"(pre"quoted part"post)", {"prequoted partpost"}},
      {"  \t one \n  two  ", {"one", "two"}},
      {R"("unclosed arg)", {"unclosed arg"}},
      {R"(end\)", {R"(end\)"}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(splitArgs(q(text)), want) << text;
}

TEST(McpAddRules, ParseEnvKeepsFirstPlaceAndLastValue) {
  const Json env = parseEnv(q(" TOKEN = ${vault:github} \n=skipped\nno equals\n  = x\nMODE=a=b\nTOKEN=second\nEMPTY="));
  EXPECT_EQ(env.dump(), R"({"TOKEN":"second","MODE":"a=b","EMPTY":""})");
}

TEST(McpAddRules, NamesAndAddresses) {
  const QString rule = q("Строчные латинские буквы, цифры и «-», до 32 знаков");
  EXPECT_EQ(mcpNameError(QString()), std::nullopt);
  EXPECT_EQ(mcpNameError(QString(32, u'a')), std::nullopt);
  EXPECT_EQ(mcpNameError(QString(33, u'a')), rule);
  EXPECT_EQ(mcpNameError(q("GitHub")), rule);
  EXPECT_EQ(mcpNameError(q("<b>x</b>")), rule);
  EXPECT_EQ(mcpNameError(q("gh\u200f")), rule);
  EXPECT_EQ(mcpNameError(q("kavri")), q("Это название занято"));
  EXPECT_EQ(mcpNameError(q("zai-search")), q("Это название занято"));
  EXPECT_EQ(mcpNameError(q("my-docs-2")), std::nullopt);

  const QString https = q("Нужен адрес https://…");
  EXPECT_EQ(mcpUrlError(QString()), std::nullopt);
  EXPECT_EQ(mcpUrlError(q("https://mcp.example/mcp")), std::nullopt);
  for (const char* bad : {"http://mcp.example/mcp", "javascript:alert(1)", "ftp://mcp.example", "https://", "mcp.example"})
    EXPECT_EQ(mcpUrlError(q(bad)), https) << bad;
  EXPECT_EQ(mcpUrlError(q("https://anna:secret@mcp.example/mcp")), q("Адрес без имени и пароля: ключ выберите ниже"));
}

// Where a POSIX shell's rules and the form's agree (no unclosed quote, no
// trailing backslash, no backslash before an ordinary character inside
// double quotes, ASCII blanks), Python's shlex.split gives the same words.
TEST(McpAddRules, SplitArgsAgreesWithShlex) {
  const QStringList texts = {
      q(R"(-y @modelcontextprotocol/server-filesystem "/home/anna/My Docs")"),
      q(R"(a\ b c)"),
      q(R"('a\b' "c\"d")"),
      q(R"(x "" y '' z)"),
      q(R"(pre"quoted part"post)"),
      q("  one \t two\n three\r\n"),
      q(R"(--flag=value 'it'"'"'s')"),
      q(R"("a\\b" \"quoted\")"),
      q(R"(a#b #c $HOME ${vault:x})"),
      q(R"('mixed "double" inside' "mixed 'single' inside")"),
      q(R"(one\ttwo \\ \')"),
      q("ключ=значение \"путь с пробелом\""),
      q(""),
  };
  QProcess peer;
  peer.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QStringLiteral("import json, shlex, sys\n"
                                                   "print(json.dumps([shlex.split(t) for t in json.load(sys.stdin)]))\n")});
  ASSERT_TRUE(peer.waitForStarted()) << "no python3";
  peer.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
  peer.closeWriteChannel();
  ASSERT_TRUE(peer.waitForFinished(60000));
  ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
  const QJsonArray got = QJsonDocument::fromJson(peer.readAllStandardOutput()).array();
  ASSERT_EQ(got.size(), texts.size());
  for (int i = 0; i < texts.size(); ++i) {
    QStringList want;
    for (const auto& v : got[i].toArray()) want << v.toString();
    EXPECT_EQ(splitArgs(texts[i]), want) << texts[i].toStdString();
  }
}

}  // namespace
