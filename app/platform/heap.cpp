#include "platform/heap.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void boundHeapArenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX")) return;
  mallopt(M_ARENA_MAX, 2);
#endif
}

void boundSharedPool() {
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setMaxThreadCount(std::min(pool->maxThreadCount(), 4));
}

namespace {

int givenBack = 0;
// What the heap held freed after the last give-back, lowered as the heap
// reuses it: freed memory beyond it came since.
std::size_t freeAfterGiveBack = 0;

std::size_t heldFree() {
#if defined(__GLIBC__)
  return mallinfo2().fordblks;
#else
  return 0;
#endif
}

}  // namespace

void giveBackFreedHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  ++givenBack;
  freeAfterGiveBack = heldFree();
}

int heapGiveBacks() { return givenBack; }

void giveBackFreedHeapSoon(std::size_t atLeast) {
  static bool queued = false;
  static std::size_t least = 0;
  auto* app = QCoreApplication::instance();
  if (!app) return;
  least = queued ? std::min(least, atLeast) : atLeast;
  if (queued) return;
  queued = true;
  QTimer::singleShot(0, app, [] {
    queued = false;
    const std::size_t held = heldFree();
    if (least > 0 && held < freeAfterGiveBack + least) {
      freeAfterGiveBack = std::min(freeAfterGiveBack, held);
      return;
    }
    giveBackFreedHeap();
  });
}

}  // namespace platform
