#include "steps/diff_parse.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

using K = DiffKind;
using N = std::optional<qint64>;

TEST(ParseDiff, KindsTextsAndNumbers) {
  const auto lines = parseDiff(
      "--- a/x.c\n+++ b/x.c\n@@ -10,3 +12,4 @@ fn main\n ctx\n+added\n-gone\n\\ No newline at end of file\n"
      "@@\nloose\n@@ nonsense @@ tail\n+late\n");
  const std::vector<DiffLine> want = {
      {K::del, "-- a/x.c", {}, {}},
      {K::add, "++ b/x.c", {}, {}},
      {K::hunk, "fn main", {}, {}},
      {K::context, "ctx", 10, 12},
      {K::add, "added", {}, 13},
      {K::del, "gone", 11, {}},
      {K::note, "No newline at end of file", {}, {}},
      {K::hunk, "", {}, {}},
      {K::context, "loose", {}, {}},
      {K::hunk, "tail", {}, {}},
      {K::add, "late", {}, {}},
      {K::context, "", {}, {}},
  };
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(parseDiff("").empty());
  // A final line feed gives a last empty context line, numbered while counters run.
  EXPECT_EQ(parseDiff("@@ -1 +1 @@\n+a\n").back(), (DiffLine{K::context, "", 1, 2}));
  // A lone plus is an added line with no text.
  EXPECT_EQ(parseDiff("@@ -1 +1 @@\n+")[1], (DiffLine{K::add, "", {}, 1}));
}

TEST(ParseDiff, HugeNumbersLeaveLinesUnnumbered) {
  const auto lines = parseDiff("@@ -123456789012345678901234567890 +9223372036854775807 @@\n x\n+y\n");
  EXPECT_EQ(lines[1], (DiffLine{K::context, "x", {}, 9223372036854775807LL}));
  EXPECT_EQ(lines[2], (DiffLine{K::add, "y", {}, {}}));
}

TEST(FirstLines, ThirtyNumberedLinesNotesKeptHunksDropped) {
  QString text = "@@ -0,0 +1,100 @@\n";
  for (int i = 1; i <= 100; ++i) text += QStringLiteral("+line %1\n").arg(i);
  text.chop(1);
  auto lines = parseDiff(text);
  lines.insert(lines.begin() + 5, DiffLine{K::note, "remark", {}, {}});
  const auto first = firstLines(lines);
  ASSERT_EQ(first.size(), 31u);
  EXPECT_EQ(first.front(), (DiffLine{K::add, "line 1", {}, 1}));
  EXPECT_EQ(first[4].kind, K::note);
  EXPECT_EQ(first.back(), (DiffLine{K::add, "line 30", {}, 30}));
}

QStringList linesOf(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  QStringList l = QString::fromUtf8(f.readAll()).split(u'\n');
  l.removeLast();  // the file ends with a line feed
  return l;
}

// Random small files, changed at random places: every added line's number
// points at its text in the new file and every deleted line's in the old.
TEST(ParseDiffPeer, NumbersPointAtTheFilesOfDiffAndGitDiff) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString a = dir.filePath("a.txt"), b = dir.filePath("b.txt");
  QRandomGenerator rng(54);
  for (int round = 0; round < 40; ++round) {
    QStringList oldLines, newLines;
    const int n = int(rng.bounded(1, 60));
    for (int i = 0; i < n; ++i) oldLines << QStringLiteral("w%1").arg(rng.bounded(8));
    for (const QString& l : oldLines) {
      const int r = int(rng.bounded(10));
      if (r == 0) continue;  // deleted
      if (r == 1) newLines << QStringLiteral("new%1").arg(rng.bounded(100));
      newLines << (r == 2 ? l + "x" : l);
    }
    for (auto [path, lines] : {std::pair{a, oldLines}, std::pair{b, newLines}}) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      for (const QString& l : lines) f.write((l + "\n").toUtf8());
    }
    const QStringList oldFile = linesOf(a), newFile = linesOf(b);
    for (const QStringList& cmd : {QStringList{"diff", "-u", a, b},
                                   QStringList{"git", "diff", "--no-index", "--no-color", "-U2", a, b}}) {
      QProcess p;
      p.start(cmd.front(), cmd.mid(1));
      p.waitForFinished(-1);
      const QString out = QString::fromUtf8(p.readAllStandardOutput());
      int checked = 0;
      for (const DiffLine& line : parseDiff(out)) {
        if (line.kind == K::add && line.newNo) {
          ASSERT_LE(*line.newNo, newFile.size()) << cmd.front().toStdString();
          EXPECT_EQ(newFile[*line.newNo - 1], line.text);
          ++checked;
        } else if (line.kind == K::del && line.oldNo) {
          ASSERT_LE(*line.oldNo, oldFile.size());
          EXPECT_EQ(oldFile[*line.oldNo - 1], line.text);
          ++checked;
        } else if (line.kind == K::context && line.oldNo && !line.text.isEmpty()) {
          EXPECT_EQ(oldFile[*line.oldNo - 1], line.text);
          EXPECT_EQ(newFile[*line.newNo - 1], line.text);
        }
      }
      if (oldFile != newFile) {
        EXPECT_GT(checked, 0) << out.toStdString();
      }
    }
  }
}

}  // namespace
