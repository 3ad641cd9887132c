#pragma once

// Copies of received and sent pieces. memcpy copies large blocks with
// `rep movsb`, which on some CPUs (AMD Zen among them) runs about ten times
// slower when the target lies just above the source modulo a page, as it does
// between two heap buffers whose headers differ by 16 bytes. Such copies go
// through a loop of vector moves (`rep movsq`, which the compiler makes of a
// short memcpy of known size, shares the fault).

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace net {

inline constexpr std::size_t kShortCopyBlock = 2048;

inline bool shortCopyDistance(const char* to, const char* from) {
  return ((reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from)) & 4095u) < 64u;
}

// Copies n bytes with vector moves only.
void vectorCopy(char* to, const char* from, std::size_t n);

inline void copyBytes(char* to, const char* from, std::size_t n) {
  if (n > kShortCopyBlock && shortCopyDistance(to, from))
    vectorCopy(to, from, n);
  else
    std::memcpy(to, from, n);
}

// QByteArray::append with the copy above; grows the way append does.
inline void appendBytes(QByteArray& to, const char* from, qsizetype n) {
  if (n <= qsizetype(kShortCopyBlock)) {
    to.append(from, n);
    return;
  }
  const qsizetype at = to.size();
  if (to.capacity() - at < n) to.reserve(std::max(at + n, 2 * at));
  to.resize(at + n);
  copyBytes(to.data() + at, from, std::size_t(n));
}

}  // namespace net
