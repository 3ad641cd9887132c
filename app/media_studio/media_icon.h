#pragma once

// The line icons and labels of the media kinds the whole studio shares: a
// mode's icon in menus and sheets, and the chat tile's badge of its kind.

#include <QString>

// The mode's own icon when the line-icon set knows it, else its kind's.
QString mediaIcon(const QString& icon, const QString& kind);
// "Текст", "Фото", "Видео", "Музыка и звук".
QString mediaKindLabel(const QString& kind);
// The kind of a chat's media mode ("image.create" or "image"); "text" for none.
QString mediaKindOf(const QString& mode);
// The chat tile's badge: the kind's icon, none in text mode.
QString mediaBadgeIcon(const QString& kind);
