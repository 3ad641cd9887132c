#include "platform/heap.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <string_view>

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

std::uint64_t leaving = 0;

struct Forgetter {
  bool owned;
  QPointer<const QObject> owner;
  std::function<void(std::uint64_t)> forget;
};

std::vector<Forgetter>& forgetters() {
  static std::vector<Forgetter> all;
  return all;
}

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
    QObject::connect(timer, &QTimer::timeout, [] {
      std::erase_if(forgetters(), [](const Forgetter& f) { return f.owned && !f.owner; });
      // A copy: a forgetter may add another.
      const std::vector<Forgetter> all = forgetters();
      for (const Forgetter& f : all)
        if (!f.owned || f.owner) f.forget(leaving);
      giveBackFreedHeapIfMuch(least);
    });
  }
  least = timer->isActive() ? std::min(least, atLeast) : atLeast;
  ++leaving;
  timer->start();
}

std::uint64_t leavingMark() { return leaving; }

void forgetOnLeaving(const QObject* owner, std::function<void(std::uint64_t since)> forget) {
  std::erase_if(forgetters(), [](const Forgetter& f) { return f.owned && !f.owner; });
  forgetters().push_back({owner != nullptr, owner, std::move(forget)});
}

namespace {

// Calls `each(from, to, path)` for every read-only mapping of a file.
template <typename Each>
void forReadOnlyFiles(Each&& each) {
#if defined(__linux__)
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != '-') continue;
    char* path = std::strchr(line, '/');
    if (!path || to <= from) continue;
    path[std::strcspn(path, "\n")] = '\0';
    each(from, to, path);
  }
  std::fclose(maps);
#else
  (void)each;
#endif
}

std::size_t pageOut(unsigned long from, unsigned long to) {
#if defined(__linux__) && defined(MADV_PAGEOUT)
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_PAGEOUT) == 0) return to - from;
#else
  (void)from;
  (void)to;
#endif
  return 0;
}

}  // namespace

std::size_t pageOutLibrary(const char* library) {
  std::size_t asked = 0;
  forReadOnlyFiles([&](unsigned long from, unsigned long to, const char* path) {
    if (std::strstr(path, library)) asked += pageOut(from, to);
  });
  return asked;
}

std::vector<std::string> mappedLibraries() {
  std::vector<std::string> paths;
  forReadOnlyFiles([&](unsigned long, unsigned long, const char* path) {
    if (std::strstr(path, ".so")) paths.emplace_back(path);
  });
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

std::size_t pageOutLibraries(const std::vector<std::string>& paths) {
  std::size_t asked = 0;
  if (paths.empty()) return 0;
  forReadOnlyFiles([&](unsigned long from, unsigned long to, const char* path) {
    if (std::binary_search(paths.begin(), paths.end(), std::string_view(path))) asked += pageOut(from, to);
  });
  return asked;
}

}  // namespace platform
