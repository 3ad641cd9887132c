#pragma once

// The process heap: how many malloc arenas pooled threads may make, how many
// threads the shared pool keeps, and handing freed memory back to the system.

#include <cstddef>

namespace platform {

// Caps glibc's malloc arenas at two (unless MALLOC_ARENA_MAX says otherwise).
// Every pooled thread would else get an arena of its own that keeps what it
// freed. Called once at start, before the pools run.
void boundHeapArenas();

// Caps Qt's shared thread pool at four threads. Qt's raster painting hands
// every large fill to that pool in parts, so a window's first paints would
// else start one thread per core, each idling on for half a minute. Called
// once at start.
void boundSharedPool();

// Returns the freed memory of every arena to the system. Takes a few
// milliseconds on a large heap: for moments like leaving a big chat.
void giveBackFreedHeap();

// Queues giveBackFreedHeap() on the event loop, once however often it is
// asked before it runs: what a left view frees goes when it is gone. With
// `atLeast` it gives back only when the heap then holds that many more freed
// bytes than after the last give-back (the least asked for wins).
void giveBackFreedHeapSoon(std::size_t atLeast = 0);

// How many times the freed heap was given back (tests read it).
int heapGiveBacks();

}  // namespace platform
