#pragma once

// The reply caches that a left chat's texts filled drop those texts once its
// views have gone (platform/heap.h's leaving mark); the shown chat's stay.

#include "core/text_lru.h"
#include "platform/heap.h"

namespace rich {

// For a cache that lives as long as the process; true, to start a static with.
template <class V>
bool forgetWithLeftChat(TextLru<V>& cache) {
  cache.stampWith(&platform::leavingMark);
  platform::forgetOnLeaving(nullptr, [&cache](std::uint64_t mark) { cache.dropUsedBefore(mark); });
  return true;
}

}  // namespace rich
