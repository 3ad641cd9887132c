#include "media_studio/media_icon.h"

#include "ui/kit/lucide.h"

QString mediaIcon(const QString& icon, const QString& kind) {
  if (!icon.isEmpty() && !LucideIcon::pathOf(icon).isEmpty()) return icon;
  if (kind == QLatin1String("image")) return QStringLiteral("image");
  if (kind == QLatin1String("video")) return QStringLiteral("film");
  if (kind == QLatin1String("audio")) return QStringLiteral("music");
  return QStringLiteral("message-circle");
}

QString mediaKindLabel(const QString& kind) {
  if (kind == QLatin1String("image")) return QStringLiteral("Фото");
  if (kind == QLatin1String("video")) return QStringLiteral("Видео");
  if (kind == QLatin1String("audio")) return QStringLiteral("Музыка и звук");
  return QStringLiteral("Текст");
}

QString mediaKindOf(const QString& mode) {
  const QString kind = mode.section(u'.', 0, 0);
  return kind.isEmpty() ? QStringLiteral("text") : kind;
}

QString mediaBadgeIcon(const QString& kind) {
  if (kind == QLatin1String("text")) return QString();
  return mediaIcon(QString(), kind);
}
