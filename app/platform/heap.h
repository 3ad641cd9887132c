#pragma once

// The process heap: how many malloc arenas pooled threads may make, how many
// threads the shared pool keeps, and handing freed memory back to the system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/heap_arenas.h"

class QObject;

namespace platform {

// Caps Qt's shared thread pool at four threads. Qt's raster painting hands
// every large fill to that pool in parts, so a window's first paints would
// else start one thread per core, each idling on for half a minute. Called
// once at start.
void boundSharedPool();

// Returns the freed memory of every arena to the system. Takes a few
// milliseconds on a large heap: for moments like leaving a big chat.
void giveBackFreedHeap();

// Queues giveBackFreedHeap() on the event loop, once however often it is
// asked before it runs: what a left view frees goes when it is gone.
void giveBackFreedHeapSoon();

// Gives the freed heap back when it holds at least `atLeast` more freed bytes
// than after the last give-back; whether it did.
bool giveBackFreedHeapIfMuch(std::size_t atLeast);

// giveBackFreedHeapIfMuch half a second after the last ask, the least asked
// for winning: a left screen's views have let go of what they held by then.
// What they took from the heap's freed memory counts as freed again.
void giveBackFreedHeapLater(std::size_t atLeast);

// Moves on at each giveBackFreedHeapLater ask: a cache notes it at each use.
std::uint64_t leavingMark();

// Adds `forget` to what runs before that later give-back, with the mark of
// the last ask: a cache drops what it has not used since, which the left
// screen alone needed. It goes with `owner` (none: for the process's life).
// UI thread only.
void forgetOnLeaving(const QObject* owner, std::function<void(std::uint64_t since)> forget);

// Lets go of the resident pages of the read-only mappings of the libraries
// whose file path holds `library`: code a closed view ran, read again from
// the page cache or the file when it next runs. Pages the process wrote
// (relocated data) stay. Pages other processes map too stay resident for
// them. Returns the bytes let go of (0 where the system cannot).
std::size_t pageOutLibrary(const char* library);

// The paths of the shared libraries mapped now, sorted and each once.
std::vector<std::string> mappedLibraries();

// pageOutLibrary for each library of `paths` (whole paths, sorted).
std::size_t pageOutLibraries(const std::vector<std::string>& paths);

}  // namespace platform
