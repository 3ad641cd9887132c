#include "steps/ansi.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QString E = QStringLiteral("\x1b");

struct Case {
  const char* name;
  QString raw;
  std::vector<AnsiSpan> spans;
};

TEST(ParseAnsi, RunsOfTheCases) {
  const std::vector<Case> cases = {
      {"bold red then reset", E + "[1;31mError" + E + "[0m done", {{"Error", 1, true}, {" done", {}, false}}},
      {"empty parameters reset", E + "[1;32mok" + E + "[mplain", {{"ok", 2, true}, {"plain", {}, false}}},
      {"256 colours skip two", E + "[31m" + E + "[38;5;196;1mx", {{"x", {}, true}}},
      {"24 bit skips four, 4 ignored", E + "[38;2;255;0;0;4mx", {{"x", {}, false}}},
      {"background changes nothing", E + "[41ma" + E + "[48;5;21mb", {{"ab", {}, false}}},
      {"bright colours", E + "[90ma" + E + "[97mb" + E + "[39mc", {{"a", 8, false}, {"b", 15, false}, {"c", {}, false}}},
      {"22 ends bold", E + "[1ma" + E + "[22mb", {{"a", {}, true}, {"b", {}, false}}},
      {"colon separators", E + "[1:33mx", {{"x", 3, true}}},
      {"unreadable code is 0", E + "[1;=ma", {{"a", {}, false}}},
      {"38;5 at the end", E + "[33ma" + E + "[38;5mb", {{"a", 3, false}, {"b", {}, false}}},
      {"cursor and erase removed", "a" + E + "[2K" + E + "[1Ab", {{"ab", {}, false}}},
      {"title to BEL", "a" + E + "]0;title\x07" + "b", {{"ab", {}, false}}},
      {"title to ST", "a" + E + "]0;t" + E + "\\b", {{"ab", {}, false}}},
      {"unterminated title", "a" + E + "]0;title", {{"a", {}, false}}},
      {"charset choice", "a" + E + "(Bb", {{"ab", {}, false}}},
      {"two-character escape", "a" + E + "Mb", {{"ab", {}, false}}},
      {"other two-character escape", "a" + E + "7b", {{"ab", {}, false}}},
      {"trailing ESC goes", "a" + E, {{"a", {}, false}}},
      {"ESC before a control goes", "a" + E + "\tb", {{"a\tb", {}, false}}},
      {"progress", "50%\r75%\r100%\n", {{"100%\n", {}, false}}},
      {"line erased whole", "abcdef\rxy", {{"xy", {}, false}}},
      {"CR LF is a break", "a\r\nb", {{"a\nb", {}, false}}},
      {"ending CR drops the line", "one\ntwo\r", {{"one\n", {}, false}}},
      {"controls stay", "a\bb\tc\x01", {{"a\bb\tc\x01", {}, false}}},
      {"erase across spans", "x\n" + E + "[31mred" + E + "[0mplain\rz",
       {{"x\n", {}, false}, {"z", {}, false}}},
      {"erase keeps colour of earlier line", E + "[32mok\nbar" + E + "[0m\rbaz",
       {{"ok\n", 2, false}, {"baz", {}, false}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    const std::vector<AnsiSpan> got = parseAnsi(c.raw);
    QStringList shown;
    for (const AnsiSpan& s : got) shown << s.toString();
    EXPECT_EQ(got, c.spans) << c.name << ": " << shown.join(u' ').toStdString();
  }
}

TEST(ParseAnsi, HostileInput) {
  // ESC[ with ten thousand parameters.
  QString many = E + "[";
  for (int i = 0; i < 10000; ++i) many += QStringLiteral("1;");
  many += QStringLiteral("31mx");
  EXPECT_EQ(parseAnsi(many), (std::vector<AnsiSpan>{{"x", 1, true}}));
  // Huge numbers and signs in parameters count as 0 or are ignored.
  EXPECT_EQ(parseAnsi(E + "[99999999999999999999;31mx"), (std::vector<AnsiSpan>{{"x", 1, false}}));
  // An introducer cut off by another sequence or the end goes, so stripping
  // twice strips nothing more and no ESC is left to show.
  for (const QString& cut : {E + "[" + E + "[1m22m", E + "[3" + E + "[1m22m", E + "[", E, E + "[12;" + E + "]0;t" + E + "\\x",
                             E + E + "[31m" + "m", "a" + E})
    EXPECT_EQ(stripAnsi(stripAnsi(cut)), stripAnsi(cut)) << cut.mid(1).toStdString();
  EXPECT_EQ(stripAnsi(E + "[" + E + "[1m22m"), QStringLiteral("22m"));
  EXPECT_EQ(stripAnsi("a" + E + "[12;"), QStringLiteral("a"));
  EXPECT_FALSE(stripAnsi(E + E + "[31m" + "m").contains(u'\x1B'));
  // Invalid UTF-8 comes in as replacement characters and stays text.
  const QString bad = QString::fromUtf8("\xff\xfe" "a");
  EXPECT_EQ(stripAnsi(bad), bad);
  // 50 MB of one colour run with carriage returns between lines.
  QString big;
  big.reserve(50'000'000);
  const QString line = E + "[32m" + QString(40, u'x') + "\r" + QString(40, u'y') + "\n";
  while (big.size() < 50'000'000) big += line;
  const std::vector<AnsiSpan> spans = parseAnsi(big);
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.front().text.left(41), QString(40, u'y') + "\n");
  EXPECT_EQ(spans.front().fg, 2);
}

TEST(AnsiSpan, TextAndHash) {
  const AnsiSpan a{QString(25, u'a'), 3, true};
  EXPECT_EQ(a.toString(), "AnsiSpan(" + QString(20, u'a') + "…, fg: 3, bold: true)");
  EXPECT_EQ((AnsiSpan{"x", {}, false}).toString(), "AnsiSpan(x, fg: null, bold: false)");
  EXPECT_EQ(qHash(a), qHash(AnsiSpan{QString(25, u'a'), 3, true}));
  EXPECT_NE(a, (AnsiSpan{QString(25, u'a'), 3, false}));
}

TEST(AnsiColor, BothPalettesAndClamp) {
  EXPECT_EQ(ansiColor(1, true), 0xFFFF6B5Eu);
  EXPECT_EQ(ansiColor(1, false), 0xFFC0392Bu);
  EXPECT_EQ(ansiColor(15, false), ansiColor(0, false));
  EXPECT_EQ(ansiColor(99, true), 0xFFF4F6F8u);
  EXPECT_EQ(ansiColor(-3, true), 0xFF8B949Eu);
}

// What ansi2txt (colorized-logs) makes of the same bytes.
std::optional<QByteArray> ansi2txt(const QByteArray& in) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("ansi2txt"));
  if (tool.isEmpty()) return std::nullopt;
  QProcess p;
  p.start(tool, {});
  p.write(in);
  p.closeWriteChannel();
  p.waitForFinished(-1);
  return p.readAllStandardOutput();
}

QByteArray run(const QString& program, const QStringList& args, const QString& dir = {}) {
  QProcess p;
  if (!dir.isEmpty()) p.setWorkingDirectory(dir);
  p.start(program, args);
  p.waitForFinished(-1);
  return p.readAllStandardOutput();
}

TEST(StripAnsiPeer, AgreesWithAnsi2txtOnRealColourOutput) {
  if (!ansi2txt("x")) GTEST_SKIP() << "ansi2txt (colorized-logs) is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString d = dir.path();
  run("git", {"init", "-q", d});
  for (int i = 0; i < 6; ++i) {
    QFile f(d + QStringLiteral("/file%1.txt").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("alpha beta\ngamma alpha\n").repeated(i + 1));
    f.close();
    QFile::setPermissions(f.fileName(), i % 2 ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              : QFile::ReadOwner | QFile::WriteOwner);
    run("git", {"-C", d, "add", "."});
    run("git", {"-C", d, "-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "-m",
                QStringLiteral("change %1").arg(i)});
  }
  QDir(d).mkdir("sub");
  const std::vector<QByteArray> outputs = {
      run("ls", {"-la", "--color=always", d, "/usr/bin", "/dev"}),
      run("grep", {"-rn", "--color=always", "alpha", d}),
      run("git", {"-C", d, "log", "--color", "--graph", "--decorate", "--stat"}),
      run("git", {"-C", d, "log", "--color", "-p"}),
  };
  for (const QByteArray& raw : outputs) {
    ASSERT_TRUE(raw.contains('\x1b'));
    ASSERT_FALSE(raw.contains('\r'));
    const std::optional<QByteArray> peer = ansi2txt(raw);
    ASSERT_TRUE(peer);
    EXPECT_EQ(stripAnsi(QString::fromUtf8(raw)).toUtf8(), *peer) << raw.left(200).toStdString();
  }
}

}  // namespace
