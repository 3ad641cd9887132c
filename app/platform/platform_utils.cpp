#include "platform/platform_utils.h"

#include <QLocale>
#include <QWidget>
#include <cmath>

std::optional<bool> use24Override;

bool isNarrowWidth(double width) { return std::isfinite(width) && width < 600; }

bool supportsSidePanelWidth(double width) { return std::isfinite(width) && width >= 1100; }

bool isNarrow(const QWidget* context) {
  const QWidget* w = context ? context->window() : nullptr;
  return w && isNarrowWidth(w->width());
}

bool supportsSidePanel(const QWidget* context) {
  const QWidget* w = context ? context->window() : nullptr;
  return w && supportsSidePanelWidth(w->width());
}

QKeySequence shortcut(Qt::Key key) { return QKeySequence(QKeyCombination(Qt::ControlModifier, key)); }

QString keyLabel(const QString& keyName) { return QStringLiteral("Ctrl+") + keyName; }

QString computerWord() { return QStringLiteral("компьютер"); }

bool use24() {
  if (use24Override) return *use24Override;
  const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
  return !format.contains(u'a', Qt::CaseInsensitive);
}

QString clockOf(const QDateTime& time) {
  const QTime t = time.time();
  const QString minutes = QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
  if (use24()) return QStringLiteral("%1:%2").arg(t.hour(), 2, 10, QLatin1Char('0')).arg(minutes);
  const int h = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  return QStringLiteral("%1:%2 %3").arg(h).arg(minutes, t.hour() >= 12 ? QStringLiteral("PM")
                                                                        : QStringLiteral("AM"));
}

QString clockOfIso(const QString& text) {
  QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  if (!parsed.isValid()) return {};
  return clockOf(parsed.toLocalTime());
}
