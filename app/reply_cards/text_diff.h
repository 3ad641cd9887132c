#pragma once

// A word-level diff of two texts: the kept, inserted and deleted stretches in
// reading order, a changed stretch read as one deletion then one insertion,
// and the counts of inserted and deleted words. Words are runs of letters,
// numbers, marks and "_"; CJK characters are words of their own.
//
//   text_diff::TextDiff d = text_diff::diffText(u"one two three"_s, u"one three"_s);  // equal, delete "two ", equal

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace reply_cards::text_diff {

inline constexpr long kWorkBudget = 2000000;

enum class DiffKind { equal, insert, del };

struct DiffSeg {
  DiffKind kind;
  QString text;
  bool operator==(const DiffSeg&) const = default;
  // "equal(a⏎b)": the kind's name and the text with line feeds as "⏎".
  QString toString() const;
};

struct TextDiff {
  std::vector<DiffSeg> segs;
  int added = 0, removed = 0;
};

// Never fails; a pair past the word budget compares by lines, then whole.
TextDiff diffText(const QString& before, const QString& after);
// The tokens of a text, in order; they concatenate to the text.
QStringList diffTokens(const QString& text);
// A word, as the counts see it.
bool isDiffWord(const QString& token);
// The alignment of two unit lists before segments are made: 0 keep, 1 insert,
// -1 delete per step; none when the work budget is spent.
std::optional<std::vector<signed char>> alignUnits(const QStringList& a, const QStringList& b);

}  // namespace reply_cards::text_diff
