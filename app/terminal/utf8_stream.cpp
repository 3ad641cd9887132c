#include "terminal/utf8_stream.h"

namespace terminal {

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of a well-formed sequence starting at s (n bytes available):
// >0 complete, 0 incomplete so far, -1 malformed (one byte to replace).
int sequenceAt(const unsigned char* s, qsizetype n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    if (i >= n) return 0;
    const unsigned char b = s[i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return -1;
  }
  return len;
}
}  // namespace

QByteArray Utf8Stream::feed(const QByteArray& bytes) {
  QByteArray in = _pending.isEmpty() ? bytes : _pending + bytes;
  _pending.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(in.constData());
  const qsizetype n = in.size();
  // Fast path: plain ASCII runs are copied as they are.
  QByteArray out;
  out.reserve(n);
  qsizetype run = 0;
  for (qsizetype i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int len = sequenceAt(s + i, n - i);
    if (len > 0) {
      i += len;
      continue;
    }
    out.append(in.constData() + run, i - run);
    if (len == 0) {
      _pending = in.mid(i);
      return out;
    }
    out.append(kReplacement, 3);
    ++i;
    run = i;
  }
  out.append(in.constData() + run, n - run);
  return out;
}

}  // namespace terminal
