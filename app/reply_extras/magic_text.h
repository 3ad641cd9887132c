#pragma once

// The pure rules of a reply's formats menu and long picture: which entries a
// reply gets, how its numbers and languages are counted, where a tall
// picture is cut, how the parts are named, and the bounded cache of rewrites.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"

namespace reply_extras {

struct TransformItem {
  QString label;
  QString prompt;  // the chat message asking for this rewrite; empty for other entries
  QString id;      // "share:longimage", "widgets:my", "export:<format>", "magic:<action>"
  QString icon;
  QString hint;
  QString section;
  std::optional<QString> mark;
  bool needsSaved = false;
};

// The menu's entries for a reply text, in order.
std::vector<TransformItem> magicItems(const QString& replyText);
// The text with every code fence (to its closing fence or the end) made one space.
QString prose(const QString& text);
// A street word, a Chinese road character or a places block kind anywhere in the text.
bool mentionsPlace(const QString& text);
// Numbers in the prose that do not follow a letter or digit ("A4" holds none).
int numbersIn(const QString& text);
// More Latin, CJK, kana or Hangul letters than Cyrillic ones in the prose.
bool needsRussianTranslation(const QString& text);

// ---- The long picture ----

inline constexpr qreal kLongImageWidth = 390;
inline constexpr int kLongImageMaxPixels = 16000;
inline constexpr int kLongImageMaxParts = 12;

// 3, or 2 when three times the height exceeds 16,000 pixels.
int longImageRatio(qreal totalHeight);
// The whole part of 16,000 / ratio, at least 1.
qreal longImagePartHeight(int ratio);
// Boundaries from 0 to `total`: each cut at the lowest safe line in the upper
// half-open window (c + M/2, c + M], else at c + M; the last part takes the
// rest once it is at most M + 0.5.
std::vector<qreal> planLongImageCuts(const std::vector<qreal>& safe, qreal total, qreal maxPart);
QString longImageFileName(const QDateTime& date, int count, int number);
QString longImageDate(const QDateTime& date);
// "contact", "parcel", "form" in that order, those the reply's fences open.
QStringList personalKindsIn(const QString& replyText);
QString personalNote(const QStringList& kinds);
// Whitespace runs made one space and trimmed; longer than `limit`: cut with "…".
QString shortened(const QString& text, int limit);

// ---- Files ----

// A name from outside made safe to offer: its last plain segment, else `fallback`.
QString offeredFileName(const QString& name, const QString& fallback);
// "magic-" + the action with anything but [A-Za-z0-9_-] made "_" + ".md".
QString magicMarkdownName(const QString& action);

// ---- The rewrites' cache ----

inline constexpr int kMagicCacheSize = 100;
QString magicCacheKey(const QString& chatId, const QString& messageId, const QString& action);
// Reading does not move an entry.
std::optional<Json> magicCached(const QString& key);
// Puts the entry last, then drops the oldest while more than 100 are held.
void magicRemember(const QString& key, Json result);
void magicForget(const QString& key);

}  // namespace reply_extras
