#include "platform/file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/hand_out.h"
#include "run_task.h"

namespace {

// A home of its own with Downloads and Documents; the real save and open
// dialogs are answered from a timer.
class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    savedHome = qgetenv("HOME");
    savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    for (const char* d : {"Downloads", "Documents", "Отчёты"}) QDir(home.path()).mkpath(d);
  }
  void TearDown() override {
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
  }
  // Answers the next file dialog: where it started goes to `started`, then it
  // takes `path` (empty: cancelled).
  void answerNext(QString path) {
    poll.disconnect();
    QObject::connect(&poll, &QTimer::timeout, [this, path] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        poll.stop();
        started = dialog->directory().absolutePath();
        acceptText = dialog->labelText(QFileDialog::Accept);
        if (path.isEmpty()) {
          dialog->reject();
        } else {
          dialog->selectFile(path);
          static_cast<QDialog*>(dialog)->accept();
        }
        return;
      }
    });
    poll.start(5);
  }

  QTimer poll;
  QTemporaryDir home;
  QByteArray savedHome, savedConfig;
  QString started, acceptText;
};

TEST_F(FileDialogsTest, DialogsStartInTheUsersFoldersThenWhereTheUserLastChose) {
  const QString downloads = home.path() + "/Downloads";
  EXPECT_EQ(platform::dialogFolder(platform::DialogUse::save), downloads);
  EXPECT_EQ(platform::dialogFolder(platform::DialogUse::open), home.path() + "/Documents");

  answerNext(home.path() + "/Отчёты/таблица-1.csv");
  const auto saved = vtest::runTask(saveBytes(QStringLiteral("таблица-1.csv"), QByteArray("a;b\n")));
  EXPECT_EQ(started, downloads) << "not the working directory";
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(QFile::exists(home.path() + "/Отчёты/таблица-1.csv"));

  // The next save starts where this one went; opening keeps its own folder.
  answerNext(QString());
  EXPECT_FALSE(vtest::runTask(saveBytes(QStringLiteral("b.csv"), QByteArray("x"))).has_value());
  EXPECT_EQ(started, home.path() + "/Отчёты");
  answerNext(QString());
  EXPECT_TRUE(vtest::runTask(pickFiles()).isEmpty());
  EXPECT_EQ(started, home.path() + "/Documents");

  // A remembered folder that is gone gives way to the default.
  QDir(home.path() + "/Отчёты").removeRecursively();
  EXPECT_EQ(platform::dialogFolder(platform::DialogUse::save), downloads);
  QDir(downloads).removeRecursively();
  EXPECT_EQ(platform::dialogFolder(platform::DialogUse::save), home.path());
}

TEST_F(FileDialogsTest, QtsOwnDialogsSpeakRussian) {
  ASSERT_TRUE(platform::installQtTranslations()) << "qt6-translations-l10n is installed by scripts/install-deps";
  EXPECT_TRUE(platform::installQtTranslations()) << "once is enough";
  answerNext(QString());
  vtest::runTask(saveBytes(QStringLiteral("a.txt"), QByteArray("x")));
  EXPECT_EQ(acceptText.remove(u'&'), "Сохранить");
}

}  // namespace
