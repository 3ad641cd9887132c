#pragma once

#include <QString>
#include <QStringView>
#include <utility>
#include <vector>

// Equal texts, the cheap ways first: the same buffer, then the length; then the code
// units at memcmp's pace (Qt's own comparison takes twice as long over the tens of
// kilobytes of a long reply).
bool sameUnits(QStringView a, QStringView b);

// Finished plain paragraphs kept as segments of their own: where each starts and its size.
using LiveTextSeals = std::vector<std::pair<qsizetype, qsizetype>>;

// A segment of the streamed text: where it starts, its size, and whether it is a seal.
struct LiveTextSpan {
  qsizetype from = 0, size = 0;
  bool sealed = false;
};

// Where a cutting made its last cut: the text before it, the segments finished there,
// where the open one started and how many of the seals (as they were then) it had
// passed.
struct LiveTextCutting {
  QString before;
  std::vector<LiveTextSpan> segments;
  qsizetype from = 0;
  std::size_t seal = 0;
  LiveTextSeals sealed;
};

// The streamed text cut where paragraphs end (outside code fences): the finished
// ones in segments of about 1,000 characters (so that a paragraph's end lays out
// little anew), then the growing rest. Each of `sealed` (in order) that still ends
// at a cut is a segment of its own. `last` holds where the cutting before made its
// last cut; while the text before that cut and the seals it passed stay, the
// cutting goes on from there.
std::vector<LiveTextSpan> cutLiveText(const QString& text, const LiveTextSeals& sealed, LiveTextCutting& last);
