#include "platform/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMutex>
#include <QStandardPaths>
#include <QTranslator>

namespace platform {

namespace {

QMutex& lastMutex() {
  static QMutex mu;
  return mu;
}

QString& lastFolder(DialogUse use) {
  static QString save, open;
  return use == DialogUse::save ? save : open;
}

}  // namespace

QString dialogFolder(DialogUse use) {
  {
    QMutexLocker lock(&lastMutex());
    const QString last = lastFolder(use);
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  }
  const auto kind = use == DialogUse::save ? QStandardPaths::DownloadLocation : QStandardPaths::DocumentsLocation;
  const QString home = QDir::homePath();
  const QString folder = QStandardPaths::writableLocation(kind);
  // Without a user-dirs file the location can fall back to home itself.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return home;
}

void rememberDialogFolder(DialogUse use, const QString& pickedPath) {
  if (pickedPath.isEmpty()) return;
  const QFileInfo picked(pickedPath);
  const QString folder = picked.isDir() ? picked.absoluteFilePath() : picked.absolutePath();
  QMutexLocker lock(&lastMutex());
  lastFolder(use) = folder;
}

void startIn(QFileDialog& dialog, DialogUse use) { dialog.setDirectory(dialogFolder(use)); }

QStringList askOpenFiles(QWidget* parent, const QString& title, const QString& filter) {
  QStringList paths = QFileDialog::getOpenFileNames(parent, title, dialogFolder(DialogUse::open), filter);
  paths.removeAll(QString());
  if (!paths.isEmpty()) rememberDialogFolder(DialogUse::open, paths.first());
  return paths;
}

bool installQtTranslations() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  static QTranslator* installed = nullptr;
  if (installed) return true;
  auto* translator = new QTranslator(app);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace platform
