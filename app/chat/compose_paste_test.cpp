#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include "fake_attachments.h"
#include "platform/async.h"
#include "chat/chat_screen_test_fixture.h"
#include "composer/compose_paste.h"
#include "composer/compose_paste_io.h"
#include "chat/composer_box.h"
#include "ui/peer_test_util.h"
#include "chat_state_peer.h"

namespace {

using namespace std::chrono_literals;
using vtest::runTask;

QByteArray png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QByteArray fileUrl(const QString& path) { return QUrl::fromLocalFile(path).toEncoded(); }

TEST(ClipboardPaths, FileListsAreDecodedOnceAndBounded) {
  struct Case {
    const char* name;
    QByteArray uriList, gnome;
    QStringList want;
  } cases[] = {
      {"one file, encoded", "file:///tmp/a%20b.txt\r\n", {}, {"/tmp/a b.txt"}},
      {"comments, blanks and other schemes", "# from a browser\n\nhttps://x.test/a.png\nfile:///tmp/c\n", {},
       {"/tmp/c"}},
      {"file manager list with its verb", {}, "copy\nfile:///tmp/d\nfile:///tmp/e", {"/tmp/d", "/tmp/e"}},
      {"both lists name the same file", "file:///tmp/f\n", "cut\nfile:///tmp/f\nfile:///tmp/g", {"/tmp/f", "/tmp/g"}},
      {"a NUL in the name", "file:///tmp/h%00i\n", {}, {}},
      {"remote host", "file://elsewhere/tmp/j\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMimeData data;
    if (!c.uriList.isEmpty()) data.setData("text/uri-list", c.uriList);
    if (!c.gnome.isEmpty()) data.setData("x-special/gnome-copied-files", c.gnome);
    EXPECT_EQ(paste_io::clipboardPaths(&data), c.want);
  }
  QByteArray many;
  for (int i = 0; i < 500; ++i) many += "file:///tmp/n" + QByteArray::number(i) + "\n";
  QMimeData data;
  data.setData("text/uri-list", many);
  const QStringList paths = paste_io::clipboardPaths(&data);
  ASSERT_EQ(paths.size(), paste_io::kMaxClipboardPaths);
  EXPECT_EQ(paths.back(), "/tmp/n99");
  EXPECT_TRUE(paste_io::clipboardPaths(nullptr).isEmpty());
}

TEST(ClipboardPaths, OnlyRegularFilesExist) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("a.txt"), link = dir.filePath("link"), fifo = dir.filePath("pipe"),
                sub = dir.filePath("sub"), dangling = dir.filePath("dangling");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  ASSERT_TRUE(QFile::link(file, link));
  ASSERT_TRUE(QFile::link(dir.filePath("gone"), dangling));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(sub));
  const QStringList given = {file, "", link, fifo, sub, dangling, "/dev/zero", dir.filePath("missing"), file};
  EXPECT_EQ(paste_io::_existingFilePaths(given), QStringList({file, link, file}));
}

TEST(PastedNames, FollowTheTypeAndTheAddress) {
  const QTime at(9, 5, 7);
  EXPECT_EQ(paste_io::_screenshotName(at), "screenshot-090507.png");
  struct Case {
    const char* address;
    const char* type;
    QString want;
  } cases[] = {
      {"content://media/external/images/1234", "IMAGE/JPEG; q=0.9", "1234.jpg"},
      {"", "IMAGE/JPEG; q=0.9", "screenshot-090507.jpg"},
      {"", "application/zip", "pasted-090507.bin"},
      {"", "image/x-icon", "screenshot-090507.png"},
      {"", " text/plain ;charset=utf-8", "pasted-090507.txt"},
      {"content://docs/report.pdf", "application/pdf", "report.pdf"},
      {"content://docs/tail/%20%20/", "image/webp", "tail.webp"},
      {"content://docs/with space", "image/webp", "screenshot-090507.webp"},
      {"content://x/a%3Ab%5Cc", "image/gif", "a_b_c.gif"},
      {"content://x/..", "image/heic", "screenshot-090507.heic"},
      {"content://x/", "application/pdf", "pasted-090507.pdf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChatStatePeer::_pastedContentName(c.address, c.type, at), c.want) << c.address << " " << c.type;
}

class PasteTest : public chattest::ChatScreenTest {
 protected:
  void SetUp() override {
    ChatScreenTest::SetUp();
    ASSERT_TRUE(folder.isValid());
    files = std::make_unique<vtest::FakeAttachments>(server, *auth);
  }
  void TearDown() override {
    QGuiApplication::clipboard()->clear();
    files->releaseAll();
    ChatScreenTest::TearDown();
    files.reset();
  }
  AppState& opened() {
    AppState& s = started();
    show(s);
    screen->clock = [] { return QDateTime(QDate::currentDate(), QTime(9, 5, 7)); };
    runTask(s.openThread(apptest::chatRow("c1")));
    vtest::spin(0ms);
    screen->build();
    return s;
  }
  ComposerField* field() const { return screen->composerView()->box()->field(); }
  QString fileOf(const QString& name, const QByteArray& bytes = "data") {
    const QString path = folder.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  static void put(QMimeData* data) { QGuiApplication::clipboard()->setMimeData(data); }
  static QMimeData* uris(const QStringList& paths, const QString& text = {}) {
    auto* data = new QMimeData;
    QByteArray list;
    for (const QString& p : paths) list += fileUrl(p) + "\r\n";
    data->setData("text/uri-list", list);
    if (!text.isEmpty()) data->setText(text);
    return data;
  }
  void ctrlV() {
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    uitest::settle();
  }
  static QStringList names(AppState& s) {
    QStringList out;
    for (const Json& r : s.composerAttachments) out << jsonString(r, "name").value_or("?");
    for (const UploadPtr& u : s.composerUploads) out << u->name;
    return out;
  }
  bool pasteAs(bool fileFlag) { return runTask(ChatStatePeer::_pasteFromClipboard(*screen, fileFlag)); }
  // Every attach the state started has ended.
  bool settled(AppState& s) {
    return eventually([&] {
      if (AppStatePeer::choosingCount(s) > 0) return false;
      for (const UploadPtr& u : s.composerUploads)
        if (!u->failed) return false;
      return true;
    });
  }

  QTemporaryDir folder;
  std::unique_ptr<vtest::FakeAttachments> files;
};

TEST_F(PasteTest, FilesWinOverTextAndPicturesOverTextOnlyWhenAsked) {
  AppState& s = opened();
  const QString doc = fileOf("doc.txt");
  put(uris({doc}, doc));
  ctrlV();
  ASSERT_TRUE(eventually([&] { return names(s) == QStringList{"doc.txt"}; }));
  EXPECT_EQ(field()->toPlainText(), "");
  ASSERT_TRUE(settled(s));

  // Text and a picture, as copied from a web page.
  auto* both = new QMimeData;
  both->setText("подпись");
  both->setData("image/png", png(4, 4));
  put(both);
  ctrlV();
  EXPECT_EQ(field()->toPlainText(), "подпись");
  EXPECT_EQ(names(s), QStringList{"doc.txt"});
  EXPECT_TRUE(pasteAs(true));
  ASSERT_TRUE(eventually([&] { return names(s).contains("screenshot-090507.png"); }));
  EXPECT_EQ(field()->toPlainText(), "подпись");
  ASSERT_TRUE(settled(s));
}

TEST_F(PasteTest, NothingToPasteIsSaidOnlyWhenAFileWasAsked) {
  AppState& s = opened();
  const QString gone = fileOf("gone.txt");
  ASSERT_TRUE(QFile::remove(gone));
  put(uris({gone}));
  s.notice.clear();
  ctrlV();
  EXPECT_TRUE(s.notice.isEmpty());
  EXPECT_TRUE(names(s).isEmpty());
  EXPECT_FALSE(pasteAs(true));
  EXPECT_EQ(s.notice, "Буфер обмена пуст");
  EXPECT_FALSE(s.noticeBad);
}

TEST_F(PasteTest, TextGoesInAtTheSelectionInOneChange) {
  opened();
  field()->setValue("hello world");
  QTextCursor c = field()->textCursor();
  c.setPosition(6);
  c.setPosition(11, QTextCursor::KeepAnchor);
  field()->setTextCursor(c);
  int changes = 0;
  QObject::connect(field()->document(), &QTextDocument::contentsChange, field(), [&](int, int, int) { ++changes; });
  put([] {
    auto* d = new QMimeData;
    d->setText("abc");
    return d;
  }());
  ctrlV();
  EXPECT_EQ(field()->toPlainText(), "hello abc");
  EXPECT_EQ(field()->textCursor().position(), 9);
  EXPECT_FALSE(field()->textCursor().hasSelection());
  EXPECT_EQ(changes, 1);
}

TEST_F(PasteTest, KeyboardContentIsIgnoredWhileRecording) {
  AppState& s = opened();
  ChatStatePeer::_recording(*screen) = true;
  ChatStatePeer::_onKeyboardContentInserted(*screen, png(3, 3), "content://media/images/77", "image/png");
  uitest::settle();
  EXPECT_TRUE(names(s).isEmpty());
  ChatStatePeer::_recording(*screen) = false;
  ChatStatePeer::_onKeyboardContentInserted(*screen, png(3, 3), "content://media/images/77", "image/png");
  ASSERT_TRUE(eventually([&] { return names(s) == QStringList{"77.png"}; }));
  ASSERT_TRUE(settled(s));
}

TEST_F(PasteTest, HostileFileListsEndInNoticesOrNothing) {
  AppState& s = opened();
  const QString fifo = folder.filePath("pipe");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // Pipes and devices are not files: nothing is read, nothing hangs.
  put(uris({"/dev/zero", fifo}));
  s.notice.clear();
  ctrlV();
  EXPECT_TRUE(names(s).isEmpty());
  EXPECT_TRUE(s.notice.isEmpty());

  // A sparse file past 4 GB is refused by its size, never read.
  const QString huge = folder.filePath("disk.img");
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(5'000'000'000LL));
  }
  put(uris({huge}));
  ctrlV();
  ASSERT_TRUE(eventually([&] { return s.notice == "«disk.img» больше 4 ГБ"; }));
  EXPECT_TRUE(names(s).isEmpty());

  if (::geteuid() != 0) {
    const QString locked = fileOf("locked.txt");
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    put(uris({locked}));
    ctrlV();
    ASSERT_TRUE(eventually([&] { return s.notice == "«locked.txt» не прочитан"; }));
  }

  // 500 names, each twice: 20 files once each and one notice of the cap.
  QStringList many;
  for (int i = 0; i < 500; ++i) many << fileOf(QStringLiteral("f%1.txt").arg(i, 3, 10, QChar('0')), "x");
  put(uris(many + many));
  ctrlV();
  ASSERT_TRUE(eventually([&] { return names(s).size() >= 20; }));
  ASSERT_TRUE(settled(s));
  const QStringList got = names(s);
  EXPECT_EQ(got.size(), 20);
  EXPECT_EQ(QSet<QString>(got.begin(), got.end()).size(), 20);
  EXPECT_EQ(s.notice, "Можно приложить до 20 файлов к одному сообщению");
  EXPECT_TRUE(s.noticeBad);
}

// ---- the clipboard filled by another program ------------------------------------------

// The child half: a chat screen on a real X display. "read" and "readfile"
// answer what the clipboard readers see; "paste" presses Ctrl+V in the
// composer and answers the names attached.
TEST_F(PasteTest, PeerChild) {
  if (qEnvironmentVariableIsEmpty("VELMORA_PASTE_PEER_CHILD")) GTEST_SKIP() << "run by the peer test";
  AppState& s = opened();
  auto read = [&](bool fileFlag) {
    const ClipboardAttachmentResult r = runTask(readClipboardAttachments(fileFlag, screen->clock));
    QStringList files;
    for (const auto& [bytes, name] : r.files) files << name + ":" + QString::number(QImage::fromData(bytes).width());
    return "paths=" + r.paths.join('|') + " files=" + files.join('|') + " text=" + QString::number(r.hasPlainText);
  };
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    if (line == "read") return read(false);
    if (line == "readfile") return read(true);
    if (line == "text") return QGuiApplication::clipboard()->text();
    if (line.startsWith("has ")) {
      // Until the owner change reaches this process, Qt answers from the old
      // owner's list of types.
      const QString type = line.mid(4);
      return eventually([&] {
               const QMimeData* data = QGuiApplication::clipboard()->mimeData();
               return data && data->formats().contains(type);
             }, 30s)
                 ? QStringLiteral("yes")
                 : QStringLiteral("no");
    }
    if (line == "paste") {
      ctrlV();
      eventually([&] { return !names(s).isEmpty(); }, 20s);
      settled(s);
      return names(s).join('|');
    }
    return "?";
  });
  commands.run(240s);
}

class PastePeer : public uitest::XvfbPeer {
 protected:
  // Puts `bytes` on the clipboard under one type through xclip, and waits
  // until xclip's background child holds the selection and the child sees it.
  bool offer(const QString& type, const QByteArray& bytes) {
    return held(type, bytes) && ask("has " + type) == QStringLiteral("yes");
  }
  bool held(const QString& type, const QByteArray& bytes) {
    const QString path = dir.filePath("offer-" + QString::number(++offers));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(bytes);
    f.close();
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start("sh", {"-c", "xclip -selection clipboard -t \"$1\" -i \"$2\" >/dev/null 2>&1", "sh", type, path});
    if (!p.waitForFinished(20000)) return false;
    return vtest::spinUntil(
        [&] {
          QProcess q;
          q.setProcessEnvironment(displayEnv());
          q.start("xclip", {"-o", "-selection", "clipboard", "-t", type});
          return q.waitForFinished(10000) && q.exitCode() == 0 && q.readAllStandardOutput() == bytes;
        },
        30s);
  }
  QTemporaryDir dir;
  int offers = 0;
};

TEST_F(PastePeer, ClipboardOfAnotherProgram) {
  if (!qEnvironmentVariableIsEmpty("VELMORA_PASTE_PEER_CHILD")) GTEST_SKIP();
  if (!have({"Xvfb", "xclip"})) GTEST_SKIP() << "Xvfb or xclip missing";
  ASSERT_TRUE(dir.isValid());
  const QString a = dir.filePath("отчёт 1.txt"), b = dir.filePath("b.txt");
  for (const QString& p : {a, b}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("peer");
  }
  ASSERT_TRUE(startXvfb());
  ASSERT_TRUE(startChild("PasteTest.PeerChild", "VELMORA_PASTE_PEER_CHILD"));

  ASSERT_TRUE(offer("text/uri-list", fileUrl(a) + "\r\n" + fileUrl(dir.filePath("gone.txt")) + "\r\n"));
  EXPECT_EQ(ask("read").value_or("").toStdString(), ("paths=" + a + " files= text=0").toStdString());

  ASSERT_TRUE(offer("x-special/gnome-copied-files", "copy\n" + fileUrl(b) + "\n" + fileUrl(a)));
  EXPECT_EQ(ask("read").value_or("").toStdString(), ("paths=" + b + "|" + a + " files= text=0").toStdString());

  ASSERT_TRUE(offer("text/plain", QStringLiteral("просто текст").toUtf8()));
  EXPECT_EQ(ask("read").value_or("").toStdString(), "paths= files= text=1");
  EXPECT_EQ(ask("text").value_or("").toStdString(), "просто текст");

  ASSERT_TRUE(offer("image/png", png(12, 7)));
  EXPECT_EQ(ask("read").value_or("").toStdString(), "paths= files=screenshot-090507.png:12 text=0");
  EXPECT_EQ(ask("paste").value_or("").toStdString(), "screenshot-090507.png");
  ASSERT_TRUE(say("quit"));
  EXPECT_TRUE(child.waitForFinished(60000));
}

}  // namespace
