#include "ui/kit/kit_caches.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t (*)()> stamp{nullptr};

// The marks of the let-go before and of the one under way.
std::uint64_t letGoBefore = 0, letGo = 0;

}  // namespace

void stampKitCachesWith(std::uint64_t (*mark)()) { stamp.store(mark, std::memory_order_relaxed); }

void forgetKitCachesUsedBefore(std::uint64_t mark) {
  letGo = mark;
  kit_caches::forgetIcons();
  kit_caches::forgetTexts();
  letGoBefore = mark;
}

KitCacheSizes kitCacheSizes() {
  KitCacheSizes sizes;
  sizes.icons = kit_caches::iconCount();
  kit_caches::countTexts(sizes);
  return sizes;
}

namespace kit_caches {

std::uint64_t markNow() {
  auto* mark = stamp.load(std::memory_order_relaxed);
  return mark ? mark() : 0;
}

bool goes(const Use& use) { return use.used < letGo && use.made >= letGoBefore; }

}  // namespace kit_caches
