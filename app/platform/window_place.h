#pragma once

// A window comes back where the user left it: its frame (size, position,
// maximised) is written to a preference as it changes and when it closes, and
// read back when this is installed. A frame that no longer fits any screen is
// brought onto one by Qt.
//
//   keepWindowPlace(window, Prefs::instance(), QStringLiteral("kavri.window"));

#include <QString>

class QWidget;

namespace platform {

class Prefs;

// Restores the window's kept frame now (nothing when none is kept or it is
// unreadable) and keeps it from then on. The preference store must outlive
// the window.
void keepWindowPlace(QWidget* window, Prefs& prefs, const QString& key);

}  // namespace platform
