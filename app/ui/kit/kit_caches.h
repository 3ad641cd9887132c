#pragma once

// The kit's caches of what screens drew (drawn icons, laid-out texts and
// their widths) note a use mark at each use, and drop on asking what was last
// used before a mark: a left screen's entries, which would else stay among
// the memory that screen freed. The kit keeps no mark of its own; whoever
// knows when a screen is left (the app's wiring) hands one down.
//
//   stampKitCachesWith(&leavingMark);
//   ... once the left screen's views went: forgetKitCachesUsedBefore(mark);

#include <QtGlobal>
#include <cstdint>

// Each entry notes `mark()` when made and at each use (0 until set).
void stampKitCachesWith(std::uint64_t (*mark)());
// Drops the entries made since the let-go before and not used since `mark`:
// what the left screen alone drew. What was used again after a let-go is the
// screens' that stay (the side bar's icons and titles), which a let-go keeps
// even when they were not painted since. The laid-out texts are kept per
// thread: the calling thread's go.
void forgetKitCachesUsedBefore(std::uint64_t mark);

// What the caches hold now (the calling thread's laid-out texts).
struct KitCacheSizes {
  qsizetype icons = 0, laidTexts = 0, widths = 0;
};
KitCacheSizes kitCacheSizes();

// For the caches' own files.
namespace kit_caches {
std::uint64_t markNow();
// An entry's marks when made and at its last use.
struct Use {
  std::uint64_t made = 0, used = 0;
};
// Whether an entry goes at the let-go under way.
bool goes(const Use& use);
void forgetIcons();
qsizetype iconCount();
void forgetTexts();
void countTexts(KitCacheSizes& sizes);
}  // namespace kit_caches
