#include "core/link_target.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "api/files_api.h"
#include "app_state_test_fixture.h"
#include "state/roadmap_text.h"

namespace {

using Ref = std::optional<ProjectFileRef>;

ProjectFileRef ref(const char* root, const char* path) {
  return {QString::fromUtf8(root), QString::fromUtf8(path)};
}

TEST(LinkTarget, WebLinks) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a", true},
      {"  http://example.com ", true},
      {"HTTPS://Example.com", true},
      {"ftp://example.com/f", false},
      {"https:///path", false},
      {"example.com", false},
      {"http://exa mple.com", false},
      {"", false},
      {"https://example.com/a b?q=1", true},
      {"http://[::1]:8080/", true},
      {"https://example.com:99999/", false},
  };
  for (const auto& [text, web] : cases) EXPECT_EQ(isWebLink(QString::fromUtf8(text)), web) << text;
}

TEST(LinkTarget, SplitFileRoot) {
  const std::pair<const char*, Ref> cases[] = {
      {"/project", ref("project", ".")},
      {"/project/", ref("project", ".")},
      {"/project//a.md", ref("project", "a.md")},
      {"/parent/x/y.png", ref("parent", "x/y.png")},
      {"/projects/a.md", ref("work", "projects/a.md")},
      {"", ref("work", ".")},
      {"/work/", ref("work", ".")},
      {" //notes.txt ", ref("work", "notes.txt")},
      {"a..b/c", ref("work", "a..b/c")},
      // A path that climbs out of its root gives no target at all.
      {"/project/../x", std::nullopt},
      {"/legacy/a/../../b", std::nullopt},
      {"..", std::nullopt},
      {"/work/..", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(splitFileRoot(QString::fromUtf8(text)), want) << text;
  EXPECT_EQ(ref("parent", "c.png").toString(), QStringLiteral("ProjectFileRef(parent, c.png)"));
}

TEST(LinkTarget, ProjectFileRefOf) {
  const std::pair<const char*, Ref> cases[] = {
      {"sandbox:/mnt/data/report.pdf", ref("work", "mnt/data/report.pdf")},
      {"file:///project/a%20b.txt#p2", ref("project", "a b.txt")},
      {"./docs/x.md?raw=1", ref("work", "docs/x.md")},
      {" /legacy/old.csv ", ref("legacy", "old.csv")},
      {"/work/.//./a.txt", ref("work", "a.txt")},
      {"sandbox:a+b.txt", ref("work", "a+b.txt")},
      {"/parent", std::nullopt},
      {"docs/x.md", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://example.com/work/a.png", std::nullopt},
      {"/work/a/../b", std::nullopt},
      {"/work/dir/", std::nullopt},
      {"/work", std::nullopt},
      {"/work/a//b", std::nullopt},
      {"/work/a\\b", std::nullopt},
      {"/work/a%00b", std::nullopt},
      {"/work/a/%2E%2E/b", std::nullopt},
      {"/legacy/%E0", std::nullopt},
      {"/legacy/%zz", std::nullopt},
      {"/legacy/a%2", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(projectFileRefOf(QString::fromUtf8(text)), want) << text;

  const Ref raw = projectFileRefOf(QStringLiteral("/project/отчёт.md"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->path, QStringLiteral("отчёт.md"));
  EXPECT_EQ(projectFileRefOf(QString::fromLatin1(
                QUrl::toPercentEncoding(QStringLiteral("/project/отчёт.md"), "/"))),
            raw);

  EXPECT_EQ(projectFileOf(QStringLiteral("./a/b.txt")), QStringLiteral("a/b.txt"));
  EXPECT_EQ(projectFileOf(QStringLiteral("/parent/c.png")), QStringLiteral("/parent/c.png"));
  EXPECT_EQ(projectFileOf(QStringLiteral("docs/x.md")), std::nullopt);
}

TEST(LinkTarget, FileViewText) {
  EXPECT_EQ(toString(viewOf(QStringLiteral("x.gif"))), QStringLiteral("FileView.picture"));
  EXPECT_EQ(toString(viewOf(QStringLiteral("x.pdf"))), QStringLiteral("FileView.save"));
}

TEST(LinkTarget, LinkedPictures) {
  const std::pair<const char*, QStringList> cases[] = {
      {"See [a](/project/a.png) and [again](/project/a.png), [b](sandbox:/b.jpg).",
       {QStringLiteral("/project/a.png"), QStringLiteral("b.jpg")}},
      {"![shown](./c.png) and [link](./c.png) [d](<./d e.png>)", {QStringLiteral("d e.png")}},
      {"[doc](./report.pdf) [web](https://x.org/a.png) [rel](a.png)", {}},
      {"```\n[a](./fenced.png)\n```\n[b](./after.png)", {QStringLiteral("after.png")}},
      {"  ~~~md\n[a](./x.png)\n  ```\n[b](./y.png)\n~~~\n[c](./z.png)", {QStringLiteral("z.png")}},
      {"text\n```\n[a](./open.png)", {}},
      {"    ```\n[a](./indented.png)", {QStringLiteral("indented.png")}},
      {"`[a](./code.png)` [b](./b.png)", {QStringLiteral("b.png")}},
      {"[a]( ./spaced.png \"title\")", {QStringLiteral("spaced.png")}},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(linkedPictures(QString::fromUtf8(text)), want) << text;
}

TEST(LinkTarget, FilesOrder) {
  using S = FileSlot;
  EXPECT_EQ(filesOrder({5, std::nullopt, 2}, {3, 2}),
            (std::vector<S>{{false, 1}, {false, 2}, {true, 1}, {true, 0}, {false, 0}}));
  EXPECT_TRUE(filesOrder({}, {}).empty());
}

TEST(FilesRoute, QueryAndRefusedPaths) {
  EXPECT_EQ(
      FilesApi::route(QStringLiteral("list"), QStringLiteral("general"),
                      QStringLiteral("/project/docs/a.txt"), QStringLiteral("t1")),
      QStringLiteral("/v1/files?project=general&thread_id=t1&root=project&path=docs%2Fa.txt"));
  EXPECT_EQ(
      FilesApi::route(QStringLiteral("reset-box"), QStringLiteral("p 1"), QString(), QString()),
      QStringLiteral("/v1/files/reset-box?project=p%201"));
  EXPECT_EQ(
      FilesApi::route(QStringLiteral("download"), QStringLiteral("p1"), QStringLiteral("a&b.png")),
      QStringLiteral("/v1/files/download?project=p1&path=a%26b.png"));
  EXPECT_EQ(
      FilesApi::route(QStringLiteral("zip/all"), QStringLiteral("p1"), QStringLiteral("/work")),
      QStringLiteral("/v1/files/zip%2Fall?project=p1&path=."));
  EXPECT_EQ(FilesApi::route(QStringLiteral("download"), QStringLiteral("p1"),
                            QStringLiteral("/project/../x")),
            std::nullopt);
}

TEST(RoadmapText, ToggleTaskAndFileBody) {
  const std::pair<const char*, const char*> toggles[] = {
      {"  - [ ] buy", "  - [x] buy"}, {"* [X] done", "* [ ] done"},
      {"\t- [x]", "\t- [ ]"},         {"-[ ] tight", "-[ ] tight"},
      {"- [y] other", "- [y] other"}, {"text - [ ] x", "text - [ ] x"},
      {"- [ ] a\nb", "- [ ] a\nb"},
  };
  for (const auto& [line, want] : toggles)
    EXPECT_EQ(toggleTask(QString::fromUtf8(line)), QString::fromUtf8(want));

  EXPECT_EQ(fileBody(QString()), QString());
  EXPECT_EQ(fileBody(QStringLiteral("a")), QStringLiteral("a\n"));
  EXPECT_EQ(fileBody(QStringLiteral("a\n")), QStringLiteral("a\n"));
}

TEST(RoadmapText, FileSync) {
  const QString cur = QStringLiteral("- [x] a");
  struct Case {
    std::optional<QString> file;
    std::optional<QString> synced;
    FileSync want;
  } cases[] = {
      {std::nullopt, QStringLiteral("old"), FileSync::writeFile},
      {QStringLiteral("- [x] a \n\n"), std::nullopt, FileSync::same},
      {QStringLiteral("other"), std::nullopt, FileSync::conflict},
      {QStringLiteral("old\n"), QStringLiteral("old"), FileSync::writeFile},
      {QStringLiteral("new"), cur + QStringLiteral("\n"), FileSync::fileNewer},
      {QStringLiteral("new"), QStringLiteral("old"), FileSync::conflict},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toString(fileSync(c.file, cur, c.synced)), toString(c.want))
        << c.file.value_or("<none>").toStdString();
}

class FilesProject : public apptest::AppStateTest {};

TEST_F(FilesProject, OpenChatSelectionAndRows) {
  AppState& s = makeState();
  s.setThreads(Json::array(
      {Json{{"id", "c1"}, {"project_id", "p1"}}, Json{{"id", "c2"}, {"project_id", nullptr}}}));
  EXPECT_EQ(filesProjectOf(s), QStringLiteral("general"));
  AppStatePeer::sidebarFilter(s) = QStringLiteral("project:p7");
  EXPECT_EQ(filesProjectOf(s, QString()), QStringLiteral("p7"));
  EXPECT_EQ(filesProjectOf(s, QStringLiteral("c1")), QStringLiteral("p1"));
  EXPECT_EQ(filesProjectOf(s, QStringLiteral("c2")), QStringLiteral("general"));
  EXPECT_EQ(filesProjectOf(s, QStringLiteral("gone")), QStringLiteral("general"));
  s.currentThread = Json{{"id", "c9"}, {"project_id", "p3"}};
  EXPECT_EQ(filesProjectOf(s, QStringLiteral("c9")), QStringLiteral("p3"));
  EXPECT_EQ(filesProjectOf(s), QStringLiteral("p3"));
  s.currentThread = Json{{"id", "c9"}};
  EXPECT_EQ(filesProjectOf(s), QStringLiteral("general"));
}

// Texts that tell engines apart: line ends other than "\n", white space
// outside ASCII, surrogate pairs, nested brackets.
QStringList patternTexts() {
  return {
      QStringLiteral("See [a](/project/a.png) and ![b](./b.png) [c](<./c d.png>)"),
      QStringLiteral("```\n[a](./x.png)\n```\n[b](./y.png)"),
      QStringLiteral("a\r\n```js\r\n[a](./x.png)\r\n```\r\n[b](./y.png)\r\n"),
      QStringLiteral("  ~~~\n```\n~~~~ tail\n[x](./x.png)"),
      QStringLiteral("    ```\ncode\n```"),
      QStringLiteral("text ``` not a fence\n```"),
      QStringLiteral("x\r```\ny\r```\nz"),
      QStringLiteral("`a` ``b`` `c\nd` [e](./e.png)"),
      QStringLiteral("[a](\u00a0./nb.png) [b](./x\u00a0y.png) [c](./\u2028z.png) [d](\t./t.png)"),
      QStringLiteral("[лейбл](./отчёт.png) [😀](./😀.png) ![]() [a](<bad\n>)"),
      QStringLiteral("![a](./a.png)![b](./b.png)[c](./c.png)!![d](./d.png)"),
      QStringLiteral(
          "![[a](./x.png) [[[b]] [c]](./c.png) !x![y]z](./y.png) [[d](./d.png) [e\n](./e.png)"),
      QStringLiteral("!![[!](./a.png)]] ![[![b](./b.png)](./c.png) [a]([b](./z.png)"),
      QStringLiteral("  - [ ] buy"),
      QStringLiteral("\t* [X] done"),
      QStringLiteral("- [x] tail\n"),
      QStringLiteral("\u00a0- [ ] nbsp"),
      QStringLiteral("- [ ] a\u2028b"),
      QStringLiteral("-\u3000[x] wide"),
      QStringLiteral("- [ ] a\rb"),
      QStringLiteral("-[ ] tight"),
      QString(),
  };
}

Json describe(const QList<QRegularExpressionMatch>& list) {
  Json matches = Json::array();
  for (const auto& m : list) {
    Json groups = Json::array();
    for (int g = 1; g <= m.regularExpression().captureCount(); ++g)
      groups.push_back(m.capturedStart(g) < 0 ? Json() : Json(m.captured(g).toStdString()));
    matches.push_back(
        {{"index", m.capturedStart(0)}, {"end", m.capturedEnd(0)}, {"groups", groups}});
  }
  return matches;
}

QList<QRegularExpressionMatch> globalMatches(const QRegularExpression& re, const QString& text) {
  QList<QRegularExpressionMatch> all;
  for (auto it = re.globalMatch(text); it.hasNext();) all << it.next();
  return all;
}

TEST(LinkTarget, LinearLinkScanFindsTheGlobalMatches) {
  const LinkPatterns& p = linkPatterns();
  QStringList texts = patternTexts();
  texts << QString(2000, u'[') + QStringLiteral("](./a.png)")
        << QStringLiteral("![").repeated(500) + QStringLiteral("x](y)");
  for (const bool images : {true, false}) {
    const QRegularExpression re(images ? p.image : p.link);
    for (const auto& text : texts)
      EXPECT_EQ(describe(linkMatches(text, images)), describe(globalMatches(re, text)))
          << text.left(80).toStdString();
  }
}

// The patterns as a browser runs them must find what this engine finds.
TEST(LinkPatternsPeer, NodeAgreesWithThisEngine) {
  const QString node = QStringLiteral("/usr/bin/node");
  if (!QFile::exists(node)) GTEST_SKIP() << "nodejs is not installed";

  const LinkPatterns& p = linkPatterns();
  const QStringList patterns{p.fence, p.inlineCode, p.image, p.link, taskLinePattern()};

  Json cases = Json::array();
  for (const auto& pattern : patterns)
    for (const auto& text : patternTexts())
      cases.push_back({{"pattern", pattern.toStdString()}, {"text", text.toStdString()}});

  Json mine = Json::array();
  for (const auto& c : cases) {
    const QString pattern = QString::fromStdString(c["pattern"].get<std::string>());
    const QString text = QString::fromStdString(c["text"].get<std::string>());
    const QRegularExpression re(pattern);
    ASSERT_TRUE(re.isValid()) << re.errorString().toStdString();
    mine.push_back(describe(globalMatches(re, text)));
  }

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile in(dir.filePath(QStringLiteral("cases.json")));
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write(QByteArray::fromStdString(cases.dump()));
  in.close();

  QProcess proc;
  proc.start(node, {QStringLiteral(VELMORA_PEERS_DIR "/ecma_patterns.js"), in.fileName()});
  ASSERT_TRUE(proc.waitForFinished(60000));
  ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
  const Json theirs = jsonParse(proc.readAllStandardOutput());
  ASSERT_EQ(theirs.size(), mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i)
    EXPECT_EQ(theirs[i], mine[i]) << "pattern " << cases[i]["pattern"] << "\ntext "
                                  << cases[i]["text"];
}

}  // namespace
