#include "media_studio/media_icon.h"

#include "media/media_composer.h"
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

MediaChatBadge::MediaChatBadge(const MediaComposer* composer, const QString& chatId, const QString& fallback) {
  const QString listed = mediaKindOf(fallback);
  kind = composer && !chatId.isEmpty() ? mediaKindOf(composer->kindFor(chatId, listed)) : listed;
}

QString MediaChatBadge::label() const {
  if (!shown()) return QString();
  const bool known = kind == QLatin1String("image") || kind == QLatin1String("video") || kind == QLatin1String("audio");
  // A kind this client does not know reads as the list sent it, cut short.
  return QStringLiteral("Режим: ") + (known ? mediaKindLabel(kind) : kind.left(32));
}
