#pragma once

#include <QString>
#include <QStringView>
#include <utility>
#include <vector>

#include "chat/live_clock.h"

// Equal texts, the cheap ways first: the same buffer, then the length; then the code
// units at memcmp's pace (Qt's own comparison takes twice as long over the tens of
// kilobytes of a long reply).
bool sameUnits(QStringView a, QStringView b);

// Finished plain paragraphs kept as pieces of their own: where each starts and its size.
using LiveTextSeals = std::vector<std::pair<qsizetype, qsizetype>>;

// The streamed text cut where paragraphs end (outside code fences): the
// finished ones in pieces of about 1,000 characters (so that a paragraph's
// end lays out little anew), then the growing rest. Each of `sealed` (in
// order) that still ends at a cut is a piece of its own. `last` holds where
// the cutting before made its last cut; while the text before that cut and
// the seals it passed stay, the cutting goes on from there.
std::vector<LiveRowParts::Span> liveTextPieces(const QString& text, const LiveTextSeals& sealed,
                                               LiveRowParts::Cutting& last);
