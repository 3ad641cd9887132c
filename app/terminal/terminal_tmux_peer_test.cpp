// The emulator model against tmux: the same bytes shown in a detached tmux
// pane of the same size give the same screen text.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "terminal/term_model.h"

namespace {

QString tmux(const QString& socket, const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("tmux"), QStringList{"-L", socket, "-f", "/dev/null"} + args);
  if (!p.waitForFinished(30000)) return QStringLiteral("<tmux hung>");
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Screens of cursor moves, erases, scroll regions, inserts and deletes,
// wrapping, tabs and Cyrillic text.
QByteArray screens() {
  QByteArray b;
  b += "\x1b[2J\x1b[Hfirst line\r\nsecond\tTAB\tx\r\n";
  b += "\x1b[5;10HAT(5,10)\x1b[2;3H\x1b[Kcut\x1b[10;1H";
  for (int i = 0; i < 30; ++i) b += "scroll " + QByteArray::number(i) + "\r\n";
  b += "\x1b[3;8r\x1b[8;1H" + QByteArray("in region\n\n\n") + "\x1b[r";
  b += "\x1b[12;1HПривет, мир — строка кириллицы\x1b[12;5H\x1b[2P\x1b[12;1H\x1b[3@";
  b += "\x1b[14;1H" + QByteArray(100, 'w');
  b += "\x1b[18;1Hline a\r\nline b\r\nline c\x1b[19;1H\x1b[L\x1b[21;1H\x1b[M";
  b += "\x1b[23;1H\x1b[31mred\x1b[0m \x1b[7mrev\x1b[0m end\x1b[1J";
  return b;
}

TEST(TmuxPeer, SameBytesGiveTheSameScreen) {
  if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()) GTEST_SKIP() << "no tmux";
  QTemporaryDir dir;
  const QByteArray bytes = screens();
  QFile f(dir.filePath("out.bin"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  const QString socket = QStringLiteral("velmora-peer-%1").arg(QCoreApplication::applicationPid());
  tmux(socket, {"new-session", "-d", "-x", "80", "-y", "24", "-s", "p",
                QStringLiteral("stty raw -echo; cat '%1'; tmux -L %2 wait-for -S shown; sleep 60").arg(f.fileName(), socket)});
  tmux(socket, {"wait-for", "shown"});
  const QStringList want = tmux(socket, {"capture-pane", "-p", "-t", "p"}).split(u'\n');
  tmux(socket, {"kill-server"});

  terminal::TermModel model(80, 24);
  model.write(QString::fromUtf8(bytes));
  for (int r = 0; r < 24; ++r) {
    QString w = r < want.size() ? want[r] : QString();
    while (w.endsWith(u' ')) w.chop(1);
    EXPECT_EQ(model.lineText(model.scrollbackLines() + r), w) << "row " << r;
  }
}

}  // namespace
