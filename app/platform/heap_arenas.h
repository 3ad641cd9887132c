#pragma once

// Caps glibc's malloc arenas at two (unless MALLOC_ARENA_MAX says otherwise).
// Every thread that allocates would else get an arena of its own, up to eight
// a core, each keeping the pages of what it freed. The cap holds for arenas
// made after it: the program Velmora sets it first thing, before its first
// thread. Header only, without Qt: the program links none.

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

inline void boundHeapArenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX")) return;
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace platform
