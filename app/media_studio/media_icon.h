#pragma once

// The line icons and labels of the media kinds the whole studio shares: a
// mode's icon in menus and sheets, and the chat tile's badge of its kind.

#include <QString>

class MediaComposer;

// The mode's own icon when the line-icon set knows it, else its kind's.
QString mediaIcon(const QString& icon, const QString& kind);
// "Текст", "Фото", "Видео", "Музыка и звук".
QString mediaKindLabel(const QString& kind);
// The kind of a chat's media mode ("image.create" or "image"); "text" for none.
QString mediaKindOf(const QString& mode);
// The chat tile's badge: the kind's icon, none in text mode.
QString mediaBadgeIcon(const QString& kind);

// The chat tile's mark of its media mode: the kind of the chat's media space
// in this client, else the list's kind; nothing in text mode.
struct MediaChatBadge {
  static constexpr int kIconSize = 14;
  static constexpr int kGap = 5;  // after the icon, before the title

  MediaChatBadge() = default;
  // `fallback` is the list record's "media_mode" ("text" when absent).
  MediaChatBadge(const MediaComposer* composer, const QString& chatId, const QString& fallback);

  QString kind = QStringLiteral("text");
  bool shown() const { return kind != QLatin1String("text"); }
  // The line icon; empty when not shown.
  QString icon() const { return mediaBadgeIcon(kind); }
  // Tooltip and accessible label: "Режим: Фото".
  QString label() const;
  // The room it takes in the row.
  int width() const { return shown() ? kIconSize + kGap : 0; }

  bool operator==(const MediaChatBadge&) const = default;
};
