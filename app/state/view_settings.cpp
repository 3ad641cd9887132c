#include "state/view_settings.h"

#include <QGuiApplication>
#include <QPalette>
#include <cmath>

#include "platform/prefs.h"
#include "ui/tokens/app_text_scale.h"

ThemeMode parseThemeMode(const QString& name) {
  if (name == QLatin1String("light")) return ThemeMode::light;
  if (name == QLatin1String("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

QString themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
  }
  return QStringLiteral("system");
}

AppThemeMode& AppThemeMode::instance() {
  static AppThemeMode* mode = new AppThemeMode;
  return *mode;
}

void AppThemeMode::setValue(ThemeMode mode) {
  if (mode == _value) return;
  _value = mode;
  Q_EMIT changed();
}

bool AppThemeMode::dark() const {
  if (_value != ThemeMode::system) return _value == ThemeMode::dark;
  // Qt 6.4 has no colour-scheme hint: the desktop's window colour tells.
  const QPalette p = QGuiApplication::palette();
  return p.color(QPalette::Window).lightness() < 128;
}

qreal parseTextScale(const QString& text) {
  QString t = text.trimmed();
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return 1.0;
  const double clamped = std::clamp(v, 0.8, 1.5);
  return std::round(clamped / 0.05) * 0.05;
}

QCoro::Task<> loadThemeMode() {
  try {
    auto& store = platform::Prefs::instance();
    if (auto mode = store.getString(QStringLiteral("kavri.theme_mode")))
      AppThemeMode::instance().setValue(parseThemeMode(*mode));
  } catch (...) {
  }
  co_return;
}

QCoro::Task<> loadTextScale() {
  try {
    auto& store = platform::Prefs::instance();
    qreal scale = 1.0;
    // Kept as a real number; whole numbers and texts are read too.
    if (auto n = store.getNumber(QStringLiteral("kavri.text_scale")))
      scale = parseTextScale(QString::number(*n, 'g', 17));
    else if (auto s = store.getString(QStringLiteral("kavri.text_scale")))
      scale = parseTextScale(*s);
    AppTextScale::instance().setValue(scale);
  } catch (...) {
  }
  co_return;
}
