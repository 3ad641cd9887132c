// The artifact records, the line diff (its examples, its limit, and GNU diff
// keeping as many lines), and the ask text.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QRandomGenerator>

#include "files/artifacts_api.h"

namespace {

using files::DiffLine;
using files::DiffOp;
using files::lineDiff;

QString ops(const std::vector<DiffLine>& d) {
  QString out;
  for (const auto& l : d)
    out += (l.op == DiffOp::same ? u'=' : l.op == DiffOp::add ? u'+' : u'-') + l.text + u' ';
  return out.trimmed();
}

TEST(LineDiff, Examples) {
  struct Case {
    const char *a, *b, *want;
  } cases[] = {
      {"", "", ""},
      {"", "x", "+x"},
      {"a\nb", "a\nb", "=a =b"},
      {"a\nb\nc", "a\nx\nc", "=a -b +x =c"},
      {"a\nb", "b\na", "-a =b +a"},
      {"a\nb\nc", "a\nb\nc\nd", "=a =b =c +d"},
      {"a\n", "a\n", "=a ="},  // a final break makes a last, empty line
      {"a\r\nb", "a\nb", "-a\r +a =b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ops(lineDiff(QString::fromUtf8(c.a), QString::fromUtf8(c.b))), QString::fromUtf8(c.want)) << c.a;
}

TEST(LineDiff, LongTextsAndTheLimit) {
  QStringList a, b;
  for (int i = 0; i < 3000; ++i) a << QStringLiteral("line %1").arg(i);
  b = a;
  b[1500] = QStringLiteral("changed");
  const auto d = lineDiff(a.join(u'\n'), b.join(u'\n'));
  ASSERT_EQ(d.size(), 3001u);
  EXPECT_EQ(d[1500], (DiffLine{DiffOp::del, QStringLiteral("line 1500")}));
  EXPECT_EQ(d[1501], (DiffLine{DiffOp::add, QStringLiteral("changed")}));

  QStringList x, y;
  for (int i = 0; i < 2500; ++i) x << QStringLiteral("x%1").arg(i), y << QStringLiteral("y%1").arg(i);
  const auto far = lineDiff(x.join(u'\n'), y.join(u'\n'));
  ASSERT_EQ(far.size(), 5000u);
  EXPECT_EQ(far[2499].op, DiffOp::del);
  EXPECT_EQ(far[2500].op, DiffOp::add);
}

// GNU diff --minimal finds a longest common subsequence too: it keeps as
// many lines unchanged.
TEST(LineDiff, KeepsAsManyLinesAsGnuDiff) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QRandomGenerator rng(57);
  for (int round = 0; round < 6; ++round) {
    const int n = 200 + int(rng.bounded(1500));
    QStringList a, b;
    for (int i = 0; i < n; ++i) {
      a << QString::number(rng.bounded(12));
      b << QString::number(rng.bounded(12));
    }
    const QString at = dir.filePath(QStringLiteral("a")), bt = dir.filePath(QStringLiteral("b"));
    for (auto [path, lines] : {std::pair{at, a}, std::pair{bt, b}}) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write((lines.join(u'\n') + u'\n').toUtf8());
    }
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("--minimal"), QStringLiteral("--unchanged-line-format=="),
                                        QStringLiteral("--old-line-format=-"), QStringLiteral("--new-line-format=+"),
                                        at, bt});
    ASSERT_TRUE(diff.waitForFinished(60000));
    const int gnuSame = int(diff.readAllStandardOutput().count('='));
    int same = 0;
    for (const auto& l : lineDiff(a.join(u'\n'), b.join(u'\n'))) same += l.op == DiffOp::same;
    EXPECT_EQ(same, gnuSame) << "round " << round;
  }
}

TEST(Artifacts, RecordsReadAsTheirKeysSay) {
  using files::Artifact;
  using files::ArtifactKind;
  auto a = Artifact::fromJson(Json::parse(R"({"id":"a1","key":"notes.md","kind":"markdown"})"));
  EXPECT_EQ(a.title, QStringLiteral("notes.md"));
  EXPECT_EQ(a.kind, ArtifactKind::markdown);
  EXPECT_EQ(a.version, 1);
  EXPECT_EQ(a.versions, 1);
  auto b = Artifact::fromJson(Json::parse(R"({"id":"b","title":7,"kind":"poem","version":3.9,"versions":4})"));
  EXPECT_EQ(b.title, QStringLiteral("7"));
  EXPECT_EQ(b.kind, ArtifactKind::code);
  EXPECT_EQ(b.version, 3);
  EXPECT_EQ(Artifact::fromJson(Json::parse(R"({"id":"c","kind":null})")).title, QString());

  for (const char* bad : {R"({"title":"x"})", R"({"id":5})", R"({"id":"x","message_id":3})",
                          R"({"id":"x","version":"2"})", R"([1])"})
    EXPECT_THROW(Artifact::fromJson(Json::parse(bad)), files::ArtifactFormatError) << bad;

  auto v = files::ArtifactVersion::fromJson(Json::parse(R"({"version":2,"size":2.9,"attachment_id":"f1"})"));
  EXPECT_EQ(v.size, 2);
  EXPECT_EQ(v.attachmentId, QStringLiteral("f1"));
  EXPECT_FALSE(v.content);
  EXPECT_THROW(files::ArtifactVersion::fromJson(Json::parse(R"({"name":3})")), files::ArtifactFormatError);
  EXPECT_THROW(files::ArtifactVersion::fromJson(Json::parse(R"({"mime":[]})")), files::ArtifactFormatError);

  EXPECT_EQ(files::artifactAskText(a, 2),
            QStringLiteral("[Артефакт «notes.md», версия 2, id a1]\nИзмени: "));
}

}  // namespace
