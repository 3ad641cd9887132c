#pragma once

// Opening the settings window: the catalogue of this opening, the start
// section, the prefetch, then the two-pane dialog or, on narrow windows, the
// list page (and the start section over it) on the window's page stack.

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "settings/settings_registry.h"

class QWidget;

namespace settings {

struct OpenOptions {
  bool facts = false;
  QString section;  // none: the section last shown, else models
  int toolsTab = 0;
  QString last{};  // the section last shown in this run; openSettings fills it
};

// The start section for a catalogue: section (usage → models, account →
// profile), memory with facts, else the last one shown, else models, else the
// first entry.
QString startSection(const QList<SettingsItem>& items, const OpenOptions& options);

// Completes when the window closes (wide) or its list page is popped (narrow).
QCoro::Task<> openSettings(QWidget* context, SettingsContext settingsContext, OpenOptions options = {});

// The dialog's content box for a window of this size: 92 % of it, at most 960 × 680.
QSize windowBox(QSize window);

// Who opens the settings from a home view: its session, found from the view.
using SessionOf = std::function<std::optional<SettingsContext>(QWidget* context)>;
using Opener = std::function<void(QWidget* context, bool facts, QString section, int toolsTab)>;
// Adds the sections built here to `registry` and gives the home view's settings action,
// which opens the sections of `registry`.
Opener registerSettings(SettingsRegistry& registry, SessionOf sessionOf);

}  // namespace settings
