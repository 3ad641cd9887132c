#include "app_loader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <dlfcn.h>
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

// The libraries a loaded library names as its own dependencies.
QStringList neededBy(const QString& file) {
  QStringList out;
  void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOLOAD | RTLD_LAZY);
  link_map* map = nullptr;
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return out;
  const char* strings = nullptr;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
  for (const ElfW(Dyn)* d = map->l_ld; strings && d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_NEEDED) out.append(QString::fromLatin1(strings + d->d_un.d_val));
  dlclose(handle);
  return out;
}

// The web page's engine (and Chromium with it), the media player, the
// microphone, the script engine, the sockets (Qt Network), the formulas'
// drawings and the terminal emulator are loaded at their first use, not with
// the app.
TEST(AppLoader, TheAppLoadsWithoutQtWebEngineMultimediaQmlOrNetwork) {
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
  // This test program links Qt Network itself: the app library must not need it.
  const QStringList needed = neededBy(app.library->fileName());
  ASSERT_FALSE(needed.isEmpty());
  for (const char* lazy : {"libQt6Network", "libQt6WebSockets", "libQt6Svg", "libvterm"})
    EXPECT_TRUE(needed.filter(QString::fromLatin1(lazy)).isEmpty()) << lazy << ": " << needed.join(u' ').toStdString();
}
