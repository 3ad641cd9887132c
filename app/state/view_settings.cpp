#include "state/view_settings.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "platform/prefs.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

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

KeptTextScale& KeptTextScale::instance() {
  static KeptTextScale* scale = new KeptTextScale;
  return *scale;
}

void KeptTextScale::setValue(qreal scale) {
  _value = scale;
  Q_EMIT changed();
}

qreal parseTextScale(const Json& value) {
  double v = 1.0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string()) {
    QString t = QString::fromStdString(value.get<std::string>()).trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    v = t.toDouble(&ok);
    if (!ok) return 1.0;
  } else {
    return 1.0;
  }
  if (!std::isfinite(v)) return 1.0;
  const double stepped = std::clamp(std::round(std::clamp(v, 0.8, 1.5) / 0.05) * 0.05, 0.8, 1.5);
  return QString::number(stepped, 'f', 2).toDouble();
}

qreal parseTextScale(const QString& text) { return parseTextScale(Json(text.toStdString())); }

int textScalePercent(qreal scale) { return static_cast<int>(std::lround(scale * 100)); }

QCoro::Task<> loadThemeMode(const platform::Prefs& store) {
  try {
    if (auto mode = store.getString(QStringLiteral("kavri.theme_mode")))
      AppThemeMode::instance().setValue(parseThemeMode(*mode));
  } catch (...) {
    logDropped(lcArea(), "reading the theme mode");
  }
  co_return;
}

QCoro::Task<> loadTextScale(const platform::Prefs& store) {
  try {
    const QString key = QStringLiteral("kavri.text_scale");
    // Kept as a real number; texts are read too, anything else is 1.
    Json stored;
    if (auto n = store.getNumber(key))
      stored = *n;
    else if (auto s = store.getString(key))
      stored = s->toStdString();
    KeptTextScale::instance().setValue(parseTextScale(stored));
  } catch (...) {
    logDropped(lcArea(), "reading the text scale");
  }
  co_return;
}

void setThemeMode(platform::Prefs* keep, ThemeMode mode) {
  AppThemeMode::instance().setValue(mode);
  if (keep) keep->setString(QStringLiteral("kavri.theme_mode"), themeModeName(mode));
}

void setTextScale(platform::Prefs* keep, qreal scale) {
  const qreal value = parseTextScale(Json(scale));
  KeptTextScale::instance().setValue(value);
  if (keep) keep->setNumber(QStringLiteral("kavri.text_scale"), value);
}

void stepTextScale(platform::Prefs* keep, int steps) {
  setTextScale(keep, KeptTextScale::instance().value() + steps * 0.05);
}

void resetTextScale(platform::Prefs* keep) { setTextScale(keep, 1.0); }
