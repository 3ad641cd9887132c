#pragma once

// The system's file dialogs as the app opens them: in the folder the user
// last chose, else in Downloads (saving) or Documents (opening), else home,
// and with Qt's own texts in Russian.
//
//   installQtTranslations();  // once, at start
//   QStringList paths = askOpenFiles(window, QStringLiteral("Приложить файлы"));

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace platform {

enum class DialogUse { save, open };

// Where a dialog of this use starts.
QString dialogFolder(DialogUse use);
// The folder of a picked path becomes where the next dialog of this use starts.
void rememberDialogFolder(DialogUse use, const QString& pickedPath);
// Points a dialog at its start folder.
void startIn(QFileDialog& dialog, DialogUse use);
// The system picker for several existing files (modal, a filter like
// "Изображения (*.png *.jpg)"); empty when cancelled.
QStringList askOpenFiles(QWidget* parent, const QString& title, const QString& filter = QString());
// Loads Qt's Russian texts for its own dialogs; false when they are not installed.
bool installQtTranslations();

}  // namespace platform
