#pragma once

// The app-wide view settings kept in the preferences: the theme mode and
// the text scale. The store is the caller's: the process's as the wiring
// hands it down, or the session's.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>

#include "core/json.h"

namespace platform {
class Prefs;
}

enum class ThemeMode { system, light, dark };

// "system", "light" or "dark"; anything else is system.
ThemeMode parseThemeMode(const QString& name);
QString themeModeName(ThemeMode mode);

// The app-wide theme mode; views follow `changed`.
class AppThemeMode : public QObject {
  Q_OBJECT
 public:
  static AppThemeMode& instance();
  ThemeMode value() const { return _value; }
  void setValue(ThemeMode mode);
  // Light or dark as shown now (system follows the desktop's palette).
  bool dark() const;

 Q_SIGNALS:
  void changed();

 private:
  AppThemeMode() = default;
  ThemeMode _value = ThemeMode::system;
};

// The text scale the user chose, as kept: parseTextScale's values. The
// shell makes the kit's text scale follow it; `changed` fires on every set,
// also of the same value, so that a follower always catches up.
class KeptTextScale : public QObject {
  Q_OBJECT
 public:
  static KeptTextScale& instance();
  qreal value() const { return _value; }
  void setValue(qreal scale);

 Q_SIGNALS:
  void changed();

 private:
  KeptTextScale() = default;
  qreal _value = 1.0;
};

// A text scale: a number, or a text with a point or a comma, clamped to
// 0.8..1.5, rounded to a step of 0.05 and held with two decimals; 1 for
// anything else (a bool, null, a text that is no number, NaN, infinities).
qreal parseTextScale(const Json& value);
qreal parseTextScale(const QString& text);
// The scale as a whole percentage, for display: 1.15 is 115.
int textScalePercent(qreal scale);

// The longest wait between two polls of a pending transcription.
inline std::chrono::milliseconds transcribePoll{3000};

// Set the app-wide values from the preferences; failures are swallowed.
QCoro::Task<> loadThemeMode(const platform::Prefs& prefs);
QCoro::Task<> loadTextScale(const platform::Prefs& prefs);

// Change the app-wide values and keep them in `keep`; the value in memory
// changes first and a refused write is ignored; a null store keeps them for
// this run only. The scale is written also when it stays the same.
void setThemeMode(platform::Prefs* keep, ThemeMode mode);
void setTextScale(platform::Prefs* keep, qreal scale);
void stepTextScale(platform::Prefs* keep, int steps);
void resetTextScale(platform::Prefs* keep);
