#include "platform/heap.h"

#include <QCoreApplication>
#include <QPointer>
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
  freeAfterGiveBack = heldFree();
}

void giveBackFreedHeapSoon() {
  static bool queued = false;
  auto* app = QCoreApplication::instance();
  if (queued || !app) return;
  queued = true;
  QTimer::singleShot(0, app, [] {
    queued = false;
    giveBackFreedHeap();
  });
}

bool giveBackFreedHeapIfMuch(std::size_t atLeast) {
  const std::size_t held = heldFree();
  if (held < freeAfterGiveBack + atLeast) {
    freeAfterGiveBack = std::min(freeAfterGiveBack, held);
    return false;
  }
  giveBackFreedHeap();
  return true;
}

void giveBackFreedHeapLater(std::size_t atLeast) {
  static QPointer<QTimer> timer;
  static std::size_t least = 0;
  auto* app = QCoreApplication::instance();
  if (!app) return;
  if (!timer) {
    timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setInterval(500);
    QObject::connect(timer, &QTimer::timeout, [] { giveBackFreedHeapIfMuch(least); });
  }
  least = timer->isActive() ? std::min(least, atLeast) : atLeast;
  timer->start();
}

}  // namespace platform
