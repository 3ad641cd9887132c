#pragma once

// Small shared routines that adapt views to the window and the desktop.

#include <QDateTime>
#include <QKeySequence>
#include <QString>
#include <optional>

class QWidget;

// The window of context is under 600 logical pixels wide.
bool isNarrow(const QWidget* context);
// The window of context is at least 1,100 logical pixels wide.
bool supportsSidePanel(const QWidget* context);
// Widths behind the two rules, for views that know their width already.
bool isNarrowWidth(double width);
bool supportsSidePanelWidth(double width);

// Ctrl plus the key, no other modifier (QShortcut repeats by default).
QKeySequence shortcut(Qt::Key key);
// "Ctrl+" and the key name, for tooltips and hints.
QString keyLabel(const QString& keyName);
// The word for this computer in user texts.
QString computerWord();

// The platform's setting to always use the 24-hour time format.
bool use24();
// Tests set this to pin the format; none follows the platform.
extern std::optional<bool> use24Override;
// Time of day: "07:05" in the 24-hour form, "7:05 AM" in the 12-hour one.
QString clockOf(const QDateTime& time);
// clockOf of an ISO 8601 date-time in local time; "" when it does not parse.
QString clockOfIso(const QString& text);
