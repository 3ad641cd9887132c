#pragma once

// Handing things to the desktop and taking them from it: saving bytes where
// the user picks, safe file names, opening web and contact links with the
// system's handler, how a downloaded file is offered, content handed in by
// other programs, and the clean-up of the former sibling app's leftovers.
//
//   if (!openUrl(link)) say(QStringLiteral("Не удалось открыть ссылку"));
//   auto path = co_await saveBytes(safeFileName(name), bytes);  // none: cancelled
//   QStringList picked = co_await pickFiles();  // empty: cancelled

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/file_names.h"

namespace platform {
class Prefs;

// What the routines below hand to the desktop. A default one is the
// system's; tests hand their own to the object that uses it. The save and
// pick routines read it before they first wait.
struct Desktop {
  Desktop();
  // The system save dialog: the chosen path, or none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)> pickSavePath;
  // The system picker of existing files, several at once: their paths, empty
  // when cancelled.
  std::function<QCoro::Task<QStringList>()> pickOpenPaths;
  // Starts the system's handler for the link, without a shell; false when
  // it could not be started.
  std::function<bool(const QUrl&)> openExternal;
  // The office-documents link handler, offered web links first; on the
  // desktop it takes none.
  std::function<bool(const QUrl&)> openGoogleWorkspaceMobile;
  // The app's support folder.
  std::function<QString()> supportFolder;
};

// The system's desktop.
const Desktop& systemDesktop();

}  // namespace platform

// Asks where to save with the system dialog (the name suggested, no type
// filter) and writes the bytes there, replacing a file in the way. Completes
// with the chosen path, or none when the user cancelled; throws FileError
// when writing fails.
QCoro::Task<std::optional<QString>> saveBytes(QString fileName, QByteArray bytes,
                                              const platform::Desktop& desktop = platform::systemDesktop());
// Asks only where to save: the save dialog proposes safeFileName(name).
// Completes with the chosen path, or none when the user cancelled.
QCoro::Task<std::optional<QString>> pickSavePlace(QString name,
                                                  const platform::Desktop& desktop = platform::systemDesktop());
// The system file picker for several existing files: their local paths in
// the order given, empty when the user cancelled.
QCoro::Task<QStringList> pickFiles(const platform::Desktop& desktop = platform::systemDesktop());

// Opens an http(s) link with a host in the system's handler; false for any
// other text or when the handler could not be started. Never throws.
bool openUrl(const QString& text, const platform::Desktop& desktop = platform::systemDesktop());
// No file is handed to another app on this platform.
bool openInApp();

// The digits (and a leading "+") of a phone number written with spaces,
// brackets, dashes or dots, when 5 to 17 digits remain; none otherwise.
std::optional<QString> dialNumber(const QString& text);
// A tel: or mailto: link written out, when it has at most 300 characters and
// its form is a plain number or address; none otherwise.
std::optional<QString> contactUriString(const QUrl& link);
// Opens a link that contactUriString accepts; false otherwise or when the
// handler could not be started. Never throws.
bool openContactUri(const QUrl& link, const platform::Desktop& desktop = platform::systemDesktop());

// Content another program shared into the app. Never made on this platform.
struct Shared {
  QString text;
  QStringList paths;
};

// Text handed to the composer from outside, taken once; none on this
// platform.
struct ComposeIn {
  static std::optional<QString> take();
};

// Content shared into the app from outside, taken once; none on this
// platform, and an arrival callback is never called.
struct ShareIn {
  static std::optional<Shared> take();
  static void onArrival(std::function<void(Shared)> callback);
};

// Removes the folder "ostrel-packs" in the app's support folder and every
// preference whose key begins with "ostrel."; every failure is ignored. A
// link in the folder's place is removed as a link, never followed.
void dropOstrelLeftovers(const QString& supportFolder, platform::Prefs& prefs);
// The same for the desktop's support folder (emptied on a worker) and the
// app's preference store.
void dropOstrelLeftovers(const platform::Desktop& desktop, platform::Prefs& prefs);

