#pragma once

// Replaces the running build in place on Linux. The app must run as unpacked
// from its release archive: the runner "Velmora" in a folder named "Velmora"
// that holds only the program and the other parts of the release layout
// (core/install_layout.h: data, fonts, mathjax, shared libraries), inside a
// folder the user may write to. The new build is downloaded next to
// it into a staging folder (same file system, so the swap is two renames),
// checked (SHA-256, size, release signature), listed and unpacked with
// bsdtar, and a small sh script started in its own session swaps the folders
// once the app has quit and starts the new program.

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/json.h"

// A refusal of the update with its Russian text.
class UpdateRefused : public std::runtime_error {
 public:
  explicit UpdateRefused(const QString& text) : std::runtime_error(text.toStdString()) {}
};

namespace update_text {
inline const QString kCorrupt = QStringLiteral("Скачанная сборка повреждена — попробуйте ещё раз.");
inline const QString kUnpack = QStringLiteral("Не удалось распаковать сборку.");
inline const QString kCut =
    QStringLiteral("Не удалось скачать обновление: оборвалась связь. Попробуйте ещё раз");
QString noRights(const QString& parent);
extern const QString kNotABuild;
}  // namespace update_text

// The hooks of one attempt, given by the updater.
struct DesktopUpdateHooks {
  // (server path, local file) -> lower-case hex SHA-256 of the written file.
  std::function<QCoro::Task<QString>(QString, QString)> download;
  std::function<bool()> isCurrent;
  std::function<void()> onChecking;
  std::function<void()> onDone;
  std::function<void(QString)> onError;
  std::function<void()> onRestarting;
  // (record, platform, sha256Hex, actual size); throws UpdateRefused.
  std::function<void(const Json&, const QString&, const QString&, qint64)> verify;
};

// The platform side: where the running program is, which process the swap
// waits for, how the script is started and how the app quits. Defaults are
// the running process; tests point them elsewhere.
struct DesktopUpdateHost {
  QString programPath;            // empty: the running program
  std::optional<qint64> waitPid;  // none: this process
  std::function<void(int)> quit;  // none: QCoreApplication::exit
  // Starts the swap script; none: startDetached.
  std::function<bool(const QStringList&)> startScript;
  // Starts "sh" with the arguments in a session of its own, not waited for.
  bool startDetached(const QStringList& arguments) const;
};

// One attempt; completes when it ended without quitting the app.
QCoro::Task<> installDesktopUpdate(DesktopUpdateHooks hooks, Json record, DesktopUpdateHost host);

// The program folder holds "Velmora" and otherwise only the parts of the
// release layout (core/install_layout.h). Links are not followed.
bool _isKavriBuildDir(const QString& folder);
// An empty probe file can be made and removed in the folder.
bool _writable(const QString& folder);
// Removes the staging folder unless the attempt succeeded, then on-done.
void _finishDesktop(const std::optional<QString>& staging, bool success,
                    const std::function<void()>& onDone);
// The swap script written into the staging folder.
QString _swapScript();
