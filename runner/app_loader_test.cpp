#include "app_loader.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <link.h>

TEST(AppLoader, ResolvesEntryOfBuiltLibrary) {
  LoadedApp app = loadApp(QStringLiteral(VELMORA_BIN_DIR));
  ASSERT_TRUE(app.error.isEmpty()) << app.error.toStdString();
  EXPECT_NE(app.entry, nullptr);
  ASSERT_NE(app.channels, nullptr);
  EXPECT_NE(app.channels(), nullptr);
}

TEST(AppLoader, MissingLibraryReportsError) {
  QTemporaryDir empty;
  LoadedApp app = loadApp(empty.path());
  EXPECT_EQ(app.entry, nullptr);
  EXPECT_FALSE(app.error.isEmpty());
}

// The web page's engine (and Chromium with it), the media player, the
// microphone and the script engine are loaded at their first use, not with
// the app.
TEST(AppLoader, TheAppLoadsWithoutQtWebEngineMultimediaOrQml) {
  LoadedApp app = loadApp(QStringLiteral(VELMORA_BIN_DIR));
  ASSERT_TRUE(app.error.isEmpty()) << app.error.toStdString();
  QStringList loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<QStringList*>(out)->append(QString::fromLocal8Bit(info->dlpi_name));
        return 0;
      },
      &loaded);
  ASSERT_FALSE(loaded.filter(QStringLiteral("velmora-app")).isEmpty()) << loaded.join(u' ').toStdString();
  for (const char* lazy : {"libQt6WebEngine", "libQt6Multimedia", "libQt6Qml", "libav"})
    EXPECT_TRUE(loaded.filter(QString::fromLatin1(lazy)).isEmpty()) << lazy << ": " << loaded.join(u' ').toStdString();
}
