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

void giveBackFreedHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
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

}  // namespace platform
