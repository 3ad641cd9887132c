#pragma once

// The texts and measures of a media job card that follow from the job alone:
// its title, who made it, its parameters, progress and cost lines, the save
// names and disk cache keys of its files, the tile shapes and decode width
// of the picture grid, and the times of a transcript's words.

#include <QString>
#include <optional>

#include "api/media_records.h"
#include "core/json.h"

// A number, or a trimmed text holding a whole or decimal number.
std::optional<double> mediaAmount(const Json& value);

namespace media_card {

// A fence body longer than this gives no card.
constexpr int kMaxBody = 2000;
constexpr int kPollEveryMs = 2000;
// Failed loads before the card gives up (one for 403 and 404).
constexpr int kMaxFailures = 4;

// The job a "velmora-media" fence names; none for a body the card cannot use.
std::optional<QString> jobIdOf(const QString& body);

QString title(const MediaJob& job);
// `chatModels`: the session's chat model list, for the prompt author's label.
QString whoLabel(const MediaJob& job, const Json& chatModels);
QString params(const MediaJob& job);
// "37 % · ≈$0,08"; empty without either.
QString progressText(const MediaJob& job);
QString costLabel(const MediaJob& job);
QString errorText(const MediaJob& job);
// "Пробовали: …"; empty when nothing was tried.
QString triedText(const MediaJob& job);

// "media-<job>-<n>": the key of a job file in the disk audio and video caches.
QString cacheKey(const QString& jobId, qint64 n);
QString saveName(const MediaFile& file);
// The picture grid decodes its tiles this wide: dpr × 520, within 320..1600.
int decodeWidth(qreal dpr);
// Width over height of a tile: one file's own (0.45..2.4, 4/3 unknown), several square.
double tileAspect(const MediaFile& file, bool single);
double videoAspect(const MediaFile& file);
// "1:15" for 75.4 s; empty for no, a negative or a non-finite time.
QString wordTime(const Json& start);
// The word list's line of one entry.
QString wordLine(const Json& entry);

}  // namespace media_card
