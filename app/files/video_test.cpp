// Video names and plans, and handing a video to the user's program: the
// per-user folder and its refusals, the file modes, hostile names reaching a
// handler registered with xdg-mime as one argument.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "files/video_open.h"
#include "platform/hand_out.h"
#include "run_task.h"

namespace {

class VideoOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    oldTmp = qgetenv("TMPDIR");
    oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", tmp.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (tmp.path() + QStringLiteral("/cache")).toUtf8());
    desktop.openExternal = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
  }
  void TearDown() override {
    qputenv("TMPDIR", oldTmp);
    if (oldCache.isNull())
      qunsetenv("XDG_CACHE_HOME");
    else
      qputenv("XDG_CACHE_HOME", oldCache);
  }
  QString folder() const { return tmp.path() + QStringLiteral("/velmora-open-") + QString::number(::getuid()); }
  QTemporaryDir tmp;
  QByteArray oldTmp, oldCache;
  // Opens a video the way the app does, on the test's desktop.
  bool open(const QString& name, const QByteArray& bytes) {
    return files::openVideoInProgramPlatform(name, bytes, desktop);
  }
  platform::Desktop desktop;
  std::vector<QUrl> opened;
};

TEST(VideoNames, PlansByExtension) {
  struct Case {
    const char* name;
    bool video;
  } cases[] = {{"a.MP4", true}, {"a.webm", true}, {"a.m4v", true}, {"a.mov", true},
               {"a.mkv", false}, {"a.avi", false}, {"mp4", false}, {"a.mp3", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(files::isVideoName(QString::fromLatin1(c.name)), c.video) << c.name;
    EXPECT_EQ(files::videoPlanOf(QString::fromLatin1(c.name)),
              c.video ? files::VideoPlan::program : files::VideoPlan::none);
  }
  EXPECT_EQ(files::handOutFileName(QStringLiteral("-rf a&calc&.mp4")), QStringLiteral("rf a&calc&.mp4"));
  EXPECT_EQ(files::handOutFileName(QString(10000, u'x') + QStringLiteral(".mp4")).size(), 120);
  EXPECT_TRUE(files::handOutFileName(QString(10000, u'x') + QStringLiteral(".mp4")).endsWith(QStringLiteral(".mp4")));
  EXPECT_FALSE(files::handOutFileName(QStringLiteral("\u202Eevil\\..mp4")).contains(QChar(0x202E)));
}

TEST_F(VideoOpenTest, PrivateFolderFreshFilesAndRefusals) {
  EXPECT_FALSE(open(QStringLiteral("notes.txt"), "x"));
  EXPECT_FALSE(QFileInfo::exists(folder()));

  ASSERT_TRUE(open(QStringLiteral("a&calc&.mp4"), "one"));
  ASSERT_TRUE(open(QStringLiteral("a&calc&.mp4"), "two"));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]);
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(folder()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const QUrl& url : opened) {
    ASSERT_TRUE(url.isLocalFile());
    const QString path = url.toLocalFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(u'v'));
    EXPECT_TRUE(path.endsWith(QStringLiteral("a&calc&.mp4")));
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  files::clearVideoHandOuts();
  EXPECT_TRUE(QDir(folder()).isEmpty());

  // A link in the folder's place, or a file, is refused: the video goes to
  // the user's own cache instead.
  QDir(folder()).removeRecursively();
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path(), folder()));
  const QString cached = files::videoHandOutFolder();
  EXPECT_TRUE(cached.startsWith(tmp.path() + QStringLiteral("/cache/velmora/open-"))) << cached.toStdString();
  ASSERT_TRUE(open(QStringLiteral("b.mp4"), "x"));
  EXPECT_TRUE(opened.back().toLocalFile().startsWith(cached + u'/'));
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
  QFile::remove(folder());
  QFile plain(folder());
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  EXPECT_EQ(files::videoHandOutFolder(), cached);
  // With the cache taken by a file too, nothing is handed out.
  qputenv("XDG_CACHE_HOME", plain.fileName().toUtf8());
  EXPECT_EQ(files::videoHandOutFolder(), QString());
  EXPECT_FALSE(open(QStringLiteral("c.mp4"), "x"));
  qputenv("XDG_CACHE_HOME", (tmp.path() + QStringLiteral("/cache")).toUtf8());
  QFile::remove(folder());

  // A folder open to others is closed again.
  ASSERT_TRUE(QDir().mkdir(folder()));
  ::chmod(QFile::encodeName(folder()).constData(), 0777);
  EXPECT_EQ(files::videoHandOutFolder(), folder());
  ASSERT_EQ(::lstat(QFile::encodeName(folder()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The real hand-out through xdg-open: a handler registered with xdg-mime in
// a test data folder gets the hostile name as one argument; nothing else runs.
TEST_F(VideoOpenTest, HandlerGetsTheNameAsOneArgument) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) GTEST_SKIP() << "no xdg-mime";
  QTemporaryDir home;
  const QString data = home.filePath(QStringLiteral("data")), config = home.filePath(QStringLiteral("config"));
  QDir().mkpath(data + QStringLiteral("/applications"));
  QDir().mkpath(config);
  const QString out = home.filePath(QStringLiteral("args.txt")), canary = home.filePath(QStringLiteral("ran"));
  const QString handler = home.filePath(QStringLiteral("handler.sh"));
  {
    QFile f(handler);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" > '%1'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n")
                .arg(out)
                .toUtf8());
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  {
    QFile f(data + QStringLiteral("/applications/velmora-test.desktop"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Test\nExec=%1 %f\nMimeType=video/mp4;\n")
                .arg(handler)
                .toUtf8());
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), data);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
  // xdg-open asks xdg-mime only when some display is named.
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":57"));
  for (const char* type : {"video/mp4", "application/octet-stream", "text/plain"}) {
    QProcess mime;
    mime.setProcessEnvironment(env);
    mime.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("velmora-test.desktop"),
                                            QString::fromLatin1(type)});
    ASSERT_TRUE(mime.waitForFinished(30000));
  }
  // Opened the way the app opens it, with the environment the handler sees.
  desktop.openExternal = [env](const QUrl& url) {
    QProcess open;
    open.setProcessEnvironment(env);
    open.start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    return open.waitForFinished(30000) && open.exitCode() == 0;
  };
  const QString hostile = QStringLiteral("a&touch %1&;$(touch %1)`touch %1`|x.mp4").arg(canary);
  const bool handed = open(hostile, "data");
  if (!handed) GTEST_SKIP() << "xdg-open found no handler here";
  QFile args(out);
  // xdg-open hands the file on without waiting for the handler.
  auto lineCount = [&] {
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
  };
  ASSERT_TRUE(vtest::spinUntil([&] { return lineCount() >= 2; }));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("1"));
  EXPECT_TRUE(lines[1].endsWith(files::handOutFileName(hostile))) << lines[1].toStdString();
  EXPECT_FALSE(QFileInfo::exists(canary));
}

}  // namespace
