// Lone file links of replies becoming "velmora-file" blocks, and the block
// body read back.

#include <gtest/gtest.h>

#include "files/file_links.h"

#include <QStringList>

namespace {

using files::fileLinksToBlocks;

QString block(const char* path, const char* name) {
  return QStringLiteral("\n```velmora-file\n{\"path\":\"%1\",\"name\":\"%2\"}\n```\n")
      .arg(QString::fromUtf8(path), QString::fromUtf8(name));
}

TEST(FileLinks, RewritesLoneLinksOnly) {
  struct Case {
    const char* in;
    QString want;
  } cases[] = {
      {"См. [отчёт](report.pdf) здесь", QStringLiteral("См. [отчёт](report.pdf) здесь")},
      {"- **[отчёт](./report.pdf)**", block("/work/report.pdf", "отчёт")},
      {"1) [`data.csv`](</project/data.csv> \"t\")", block("/project/data.csv", "data.csv")},
      {"[](/project/docs/a.md)", block("/project/docs/a.md", "a.md")},
      {"[снимок](/project/shot.PNG)", QStringLiteral("[снимок](/project/shot.PNG)")},
      {"![x](/project/a.pdf)", QStringLiteral("![x](/project/a.pdf)")},
      {"[сайт](https://example.com/a.pdf)", QStringLiteral("[сайт](https://example.com/a.pdf)")},
      {"[x](../../etc/passwd)", QStringLiteral("[x](../../etc/passwd)")},
  };
  for (const auto& c : cases) EXPECT_EQ(fileLinksToBlocks(QString::fromUtf8(c.in)), c.want) << c.in;
}

TEST(FileLinks, FencesKeepTheirLines) {
  const QString link = QStringLiteral("[a](/project/a.txt)");
  const QString text = QStringLiteral("```\n") + link + QStringLiteral("\n```\n~~~~\n") + link +
                       QStringLiteral("\n~~~\n") + link + QStringLiteral("\n~~~~ \n") + link;
  // Inside the backtick fence: kept; "~~~" does not close the fence of four
  // tildes; "~~~~ " (trimmed "~~~~") does; afterwards links are rewritten.
  const QStringList lines = fileLinksToBlocks(text).split(u'\n');
  EXPECT_EQ(lines[1], link);
  EXPECT_EQ(lines[4], link);
  EXPECT_EQ(lines[6], link);
  EXPECT_TRUE(fileLinksToBlocks(text).endsWith(block("/project/a.txt", "a")));
  EXPECT_EQ(lines.count(link), 3);

  const QString none = QString::fromUtf8("no links at all");
  EXPECT_TRUE(fileLinksToBlocks(none).isSharedWith(none));
}

TEST(FileLinks, BlockBodies) {
  auto b = files::readFileBlockBody(QStringLiteral(R"({"path":"/work/a.mp4","name":""})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path, QStringLiteral("/work/a.mp4"));
  EXPECT_FALSE(b->name);
  for (const char* bad : {R"({"path":""})", R"({"name":"x"})", "not json", "[1]", R"({"path":3})"})
    EXPECT_FALSE(files::readFileBlockBody(QString::fromUtf8(bad))) << bad;
  EXPECT_FALSE(files::blockFilePath(QStringLiteral("../../etc/passwd")));
  EXPECT_EQ(files::blockFilePath(QStringLiteral("/project/docs/a.md")), QStringLiteral("/project/docs/a.md"));
}

}  // namespace
