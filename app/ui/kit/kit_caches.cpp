#include "ui/kit/kit_caches.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t (*)()> stamp{nullptr};

}  // namespace

void stampKitCachesWith(std::uint64_t (*mark)()) { stamp.store(mark, std::memory_order_relaxed); }

void forgetKitCachesUsedBefore(std::uint64_t mark) {
  kit_caches::forgetIconsBefore(mark);
  kit_caches::forgetTextsBefore(mark);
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

}  // namespace kit_caches
