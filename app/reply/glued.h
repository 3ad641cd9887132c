#pragma once

// Reply text passes that need no markdown parse: glued sentences split into
// paragraphs (`gluedTextTransform`, declared in reply_slots.h) and runs of web
// pictures on lines of their own turned into one gallery fence.

#include <QString>
#include <utility>
#include <vector>

namespace rich {

// Runs of two or more web pictures on lines of their own, outside code
// fences, become one "velmora-gallery" fence of the first 20 addresses. A text
// without "![" comes back as it is.
QString groupWebImages(const QString& text);

namespace glued_detail {
// The quick test run before the split of one line.
bool mayHaveGluedSentence(const QString& line);
// The glued joins of a line, left to right: [start, end) of each run of marks.
std::vector<std::pair<qsizetype, qsizetype>> joins(const QString& line);
// The line with paragraph breaks after each glued join; the same object when none.
QString splitLine(const QString& line);
}  // namespace glued_detail

}  // namespace rich
