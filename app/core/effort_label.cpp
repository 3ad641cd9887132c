#include "core/effort_label.h"

#include <QHash>

QString effortLabel(const QString& effort) {
  static const QHash<QString, QString> labels = {
      {QStringLiteral("off"), QStringLiteral("Без размышлений")},
      {QStringLiteral("none"), QStringLiteral("Без размышлений")},
      {QStringLiteral("minimal"), QStringLiteral("Минимум")},
      {QStringLiteral("low"), QStringLiteral("Быстро")},
      {QStringLiteral("on"), QStringLiteral("С размышлениями")},
      {QStringLiteral("medium"), QStringLiteral("Обычно")},
      {QStringLiteral("high"), QStringLiteral("Глубоко")},
      {QStringLiteral("xhigh"), QStringLiteral("Глубже")},
      {QStringLiteral("max"), QStringLiteral("Максимум")},
      {QStringLiteral("ultra"), QStringLiteral("Ультра")},
  };
  return labels.value(effort, effort);
}
