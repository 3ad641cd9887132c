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
#if defined(__linux__)
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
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
  // The left screen still holds what it took from the freed heap: what it
  // frees by the give-back is resident again, however little was free before.
  freeAfterGiveBack = std::min(freeAfterGiveBack, heldFree());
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

std::size_t pageOutLibrary(const char* library) {
  std::size_t asked = 0;
#if defined(__linux__) && defined(MADV_PAGEOUT)
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return 0;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != '-') continue;
    const char* path = std::strchr(line, '/');
    if (!path || !std::strstr(path, library) || to <= from) continue;
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_PAGEOUT) == 0) asked += to - from;
  }
  std::fclose(maps);
#else
  (void)library;
#endif
  return asked;
}

}  // namespace platform
