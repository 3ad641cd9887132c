#include "app_loader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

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
