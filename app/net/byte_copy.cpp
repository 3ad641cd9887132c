#include "net/byte_copy.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace net {

namespace {

// Short memcpy blocks, which memcpy copies with vector moves when called (the
// compiler inlines a known short size as `rep movsq` only where it sees it).
void copyBlocks(char* to, const char* from, std::size_t n) {
  static void* (*const volatile copy)(void*, const void*, std::size_t) = &std::memcpy;
  for (; n > kShortCopyBlock; n -= kShortCopyBlock, to += kShortCopyBlock, from += kShortCopyBlock)
    copy(to, from, kShortCopyBlock);
  std::memcpy(to, from, n);
}

using CopyFn = void (*)(char*, const char*, std::size_t);

#if defined(__x86_64__)

// 128 bytes a step; what is left, under 128 bytes, goes through memcpy,
// which copies that little with vector moves too.
__attribute__((target("avx2"))) void copyAvx2(char* to, const char* from, std::size_t n) {
  for (; n >= 128; n -= 128, to += 128, from += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 96), d);
  }
  std::memcpy(to, from, n);
}

const CopyFn kCopy = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &copyAvx2 : &copyBlocks;
}();

#else

const CopyFn kCopy = &copyBlocks;

#endif

}  // namespace

void vectorCopy(char* to, const char* from, std::size_t n) { kCopy(to, from, n); }

}  // namespace net
