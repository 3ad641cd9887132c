#include "net/sse_reader.h"

#include <cstring>

#include "core/errors.h"

namespace net {

namespace {

// Length of the strict UTF-8 character at p: > 0 when whole and valid, 0 when
// the `avail` bytes are a valid start that goes on, -1 when malformed
// (overlong forms, surrogates, past U+10FFFF, stray continuation bytes).
int utf8Char(const unsigned char* p, qsizetype avail) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (k >= avail) return 0;
    const unsigned char c = p[k];
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return -1;
  }
  return len;
}

// The end of the whole valid characters of [p, p + n). `bad` tells whether a
// malformed sequence starts there; otherwise what follows is the start of a
// character cut short.
qsizetype utf8Prefix(const unsigned char* p, qsizetype n, bool& bad) {
  bad = false;
  qsizetype i = 0;
  while (i < n) {
    // Runs of ASCII go eight bytes at a time.
    while (i + 8 <= n) {
      quint64 w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const int len = utf8Char(p + i, n - i);
    if (len < 0) {
      bad = true;
      return i;
    }
    if (len == 0) return i;
    i += len;
  }
  return i;
}

[[noreturn]] void malformedUtf8() { throw FormatError("event stream: malformed UTF-8"); }

bool startsWith(const char* p, std::size_t n, const char* prefix, std::size_t k) {
  return n >= k && std::memcmp(p, prefix, k) == 0;
}

}  // namespace

void SseFramer::push(QByteArrayView piece) {
  if (_badUtf8) return;  // nothing after a malformed sequence is framed
  if (_start > 0) {
    _buf.erase(0, _start);
    _scan -= _start;
    _start = 0;
  }
  auto p = reinterpret_cast<const unsigned char*>(piece.data());
  qsizetype n = piece.size();
  if (n == 0) return;
  if (_carryLen > 0) {
    // Complete the character the last piece began.
    unsigned char tmp[4];
    std::memcpy(tmp, _carry, std::size_t(_carryLen));
    const qsizetype take = std::min<qsizetype>(4 - _carryLen, n);
    std::memcpy(tmp + _carryLen, p, std::size_t(take));
    const int len = utf8Char(tmp, _carryLen + take);
    if (len < 0) {
      _badUtf8 = true;
      return;
    }
    if (len == 0) {  // still short: the whole piece belongs to it
      std::memcpy(_carry + _carryLen, p, std::size_t(n));
      _carryLen += int(n);
      return;
    }
    const qsizetype used = len - _carryLen;
    _carryLen = 0;
    append(reinterpret_cast<const char*>(tmp), len);
    p += used;
    n -= used;
  }
  const qsizetype whole = utf8Prefix(p, n, _badUtf8);
  append(reinterpret_cast<const char*>(p), whole);
  if (_badUtf8) return;
  _carryLen = int(n - whole);
  std::memcpy(_carry, p + whole, std::size_t(_carryLen));
}

bool SseFramer::frameNext() {
  for (;;) {
    const char* b = _buf.data();
    const std::size_t size = _buf.size();
    auto lf = static_cast<const char*>(std::memchr(b + _scan, '\n', size - _scan));
    while (lf && std::size_t(lf - b) + 1 < size && lf[1] != '\n')
      lf = static_cast<const char*>(std::memchr(lf + 1, '\n', std::size_t(b + size - lf - 1)));
    if (!lf || std::size_t(lf - b) + 1 >= size) {
      // No block end yet; a last LF may pair with the next piece's.
      _scan = lf ? std::size_t(lf - b) : size;
      if (_badUtf8) malformedUtf8();
      // The held text may end in the first LF of the block's end.
      if (qsizetype(size - _start) > _maxBlock + 1)
        throw FormatError("event stream: event block over the size limit");
      return false;
    }
    const std::size_t end = std::size_t(lf - b);
    const std::size_t start = _start;
    _start = end + 2;
    _scan = _start;
    if (frameBlock(b + start, end - start)) return true;
  }
}

void SseFramer::finish() {
  const bool cutShort = _carryLen > 0 || _badUtf8;
  reset();
  if (cutShort) malformedUtf8();
}

void SseFramer::reset() {
  _buf.clear();
  _start = 0;
  _scan = 0;
  _badUtf8 = false;
  _pendingCr = false;
  _carryLen = 0;
}

void SseFramer::append(const char* p, qsizetype n) {
  if (n <= 0) return;
  if (_pendingCr) {
    _pendingCr = false;
    if (*p == '\n') {
      _buf.push_back('\n');
      ++p;
      --n;
    } else {
      _buf.push_back('\r');
    }
  }
  const char* end = p + n;
  while (p < end) {
    auto cr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(end - p)));
    if (!cr) {
      _buf.append(p, std::size_t(end - p));
      break;
    }
    _buf.append(p, std::size_t(cr - p));
    if (cr + 1 == end) {
      _pendingCr = true;  // the next piece may begin with its LF
    } else if (cr[1] != '\n') {
      _buf.push_back('\r');
    }
    p = cr + 1;  // a CR before LF is dropped; the LF goes with the next run
  }
}

QString SseFramer::nameOf(const char* p, std::size_t n) {
  // Streams repeat a few names; the last one is shared instead of made again.
  if (_lastNameBytes.size() != n || std::memcmp(_lastNameBytes.data(), p, n) != 0) {
    _lastNameBytes.assign(p, n);
    _lastName = QString::fromUtf8(p, qsizetype(n));
  }
  return _lastName;
}

bool SseFramer::frameBlock(const char* b, std::size_t len) {
  if (qsizetype(len) > _maxBlock)
    throw FormatError("event stream: event block over the size limit");
  const char* nameP = nullptr;
  std::size_t nameLen = 0;
  // One data line is parsed where it stands; more are joined in _data.
  const char* dataP = nullptr;
  std::size_t dataLen = 0;
  bool joined = false;
  const char* end = b + len;
  for (const char* line = b; line <= end;) {
    auto lf = static_cast<const char*>(std::memchr(line, '\n', std::size_t(end - line)));
    const char* lineEnd = lf ? lf : end;
    const std::size_t n = std::size_t(lineEnd - line);
    if (startsWith(line, n, "event: ", 7)) {
      nameP = line + 7;
      nameLen = n - 7;
    } else if (startsWith(line, n, "data:", 5)) {
      const char* rest = line + 5;
      if (rest < lineEnd && *rest == ' ') ++rest;
      const std::size_t restLen = std::size_t(lineEnd - rest);
      if (restLen > 0) {
        if (!dataP) {
          dataP = rest;
          dataLen = restLen;
        } else {
          if (!joined) {
            _data.assign(dataP, dataLen);
            joined = true;
          }
          _data.push_back('\n');
          _data.append(rest, restLen);
        }
      }
    }
    if (!lf) break;
    line = lf + 1;
  }
  if (dataP) {
    const char* first = joined ? _data.data() : dataP;
    const char* last = joined ? _data.data() + _data.size() : dataP + dataLen;
    Json value = jsonParse(first, last);
    static const QString kMessage = QStringLiteral("message");
    _sink(nameP ? nameOf(nameP, nameLen) : QString(kMessage), std::move(value));
    return true;
  }
  if (len > 0 && b[0] == ':') {
    static const QString kPing = QStringLiteral("ping");
    _sink(QString(kPing), std::nullopt);
    return true;
  }
  return false;
}

}  // namespace net
