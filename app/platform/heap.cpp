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
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#endif

namespace platform {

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

// Whether the pagemap entry is of a page the mapping may drop: one of the
// file's own (refilled from it on the next read) or none at all. A page the
// process wrote (relocated data) or one swapped out holds what only it has.
bool fileOrAbsent(std::uint64_t entry) {
  constexpr std::uint64_t present = 1ull << 63, swapped = 1ull << 62, file = 1ull << 61;
  return (entry & present) ? (entry & file) != 0 : (entry & swapped) == 0;
}

// Lets go of the file's pages in [from, to) (their page table entries: a page
// another process maps stays resident for it, one only this process mapped
// stays in the page cache). A page the process wrote stays. Returns the bytes
// let go of.
std::size_t pageOut(int pagemap, unsigned long from, unsigned long to) {
#if defined(__linux__)
  static const unsigned long kPage = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kBatch = 512;
  std::uint64_t entries[kBatch];
  std::size_t dropped = 0;
  unsigned long run = from;  // the start of the droppable pages before `at`
  auto drop = [&](unsigned long end) {
    if (end > run && madvise(reinterpret_cast<void*>(run), end - run, MADV_DONTNEED) == 0) dropped += end - run;
  };
  for (unsigned long at = from; at < to;) {
    const std::size_t n = std::min<std::size_t>(kBatch, (to - at) / kPage);
    const ssize_t got = pread(pagemap, entries, n * sizeof *entries, off_t(at / kPage * sizeof *entries));
    if (got <= 0 || std::size_t(got) % sizeof *entries) return dropped;
    for (std::size_t i = 0; i < std::size_t(got) / sizeof *entries; ++i, at += kPage) {
      if (fileOrAbsent(entries[i])) continue;
      drop(at);
      run = at + kPage;
    }
  }
  drop(to);
  return dropped;
#else
  (void)pagemap;
  (void)from;
  (void)to;
  return 0;
#endif
}

// Calls `each(pagemap, from, to, path)` for every read-only mapping of a
// file, with /proc/self/pagemap open; none where it cannot be read.
template <typename Each>
void forReadOnlyPages(Each&& each) {
#if defined(__linux__)
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return;
  forReadOnlyFiles([&](unsigned long from, unsigned long to, const char* path) { each(pagemap, from, to, path); });
  ::close(pagemap);
#else
  (void)each;
#endif
}

}  // namespace

std::size_t pageOutLibrary(const char* library) {
  std::size_t asked = 0;
  forReadOnlyPages([&](int pagemap, unsigned long from, unsigned long to, const char* path) {
    if (std::strstr(path, library)) asked += pageOut(pagemap, from, to);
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
  forReadOnlyPages([&](int pagemap, unsigned long from, unsigned long to, const char* path) {
    if (std::binary_search(paths.begin(), paths.end(), std::string_view(path))) asked += pageOut(pagemap, from, to);
  });
  return asked;
}

}  // namespace platform
