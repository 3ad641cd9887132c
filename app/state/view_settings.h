#pragma once

// The app-wide view settings kept in the preferences: the theme mode and
// the text scale.

#include <QCoroTask>
#include <QObject>
#include <QString>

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

// The kept text scale: a number or a text with a point or a comma, clamped
// to 0.8..1.5 and rounded to a step of 0.05; 1 when absent or unreadable.
qreal parseTextScale(const QString& text);

// Set the app-wide values from the preferences; failures are swallowed.
QCoro::Task<> loadThemeMode();
QCoro::Task<> loadTextScale();
