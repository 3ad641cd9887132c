#include "internal/stream/stream.h"

#include <algorithm>

namespace stream {

namespace {

bool Continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The leading continuation bytes among the first min(len, 3).
size_t SkipContinuation(std::string_view b) {
  size_t n = 0;
  const size_t lim = std::min<size_t>(b.size(), 3);
  while (n < lim && Continuation(static_cast<unsigned char>(b[n]))) ++n;
  return n;
}

// The length of the valid UTF-8 sequence at b[i], 0 when none starts there.
size_t SequenceAt(std::string_view b, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > b.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (!Continuation(at(i + k))) return 0;
  }
  return len;
}

// The bytes of an unfinished character at the end, 0 to 3.
size_t Incomplete(std::string_view b) {
  size_t n = 0;
  while (n < 3 && n < b.size() && Continuation(static_cast<unsigned char>(b[b.size() - 1 - n])))
    ++n;
  if (n == 3 || n == b.size()) return 0;
  const auto lead = static_cast<unsigned char>(b[b.size() - 1 - n]);
  if (lead < 0x80) return 0;
  size_t len = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
  } else {
    return 0;
  }
  const size_t have = n + 1;
  return have < len ? have : 0;
}

}  // namespace

std::string Valid(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = SequenceAt(bytes, i);
    if (n == 0) break;
    i += n;
  }
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    const size_t n = SequenceAt(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string DecodeTail(std::string_view bytes, bool truncated) {
  if (truncated) bytes.remove_prefix(SkipContinuation(bytes));
  return Valid(bytes);
}

void Pending::Add(std::string_view bytes) {
  // The rest of a character cut by a Skip may come over several calls.
  if (cut_ > 0 && !bytes.empty()) {
    const size_t n = std::min(SkipContinuation(bytes), cut_);
    bytes.remove_prefix(n);
    skipped_ += static_cast<int64_t>(n);
    cut_ = bytes.empty() ? cut_ - n : 0;
  }
  buf_.append(bytes);
  const int64_t cap = std::max<int64_t>(Cap, 0);
  if (static_cast<int64_t>(buf_.size()) > cap) {
    size_t drop = buf_.size() - static_cast<size_t>(cap);
    std::string_view rest(buf_);
    rest.remove_prefix(drop);
    drop += SkipContinuation(rest.substr(0, std::min<size_t>(rest.size(), cap)));
    buf_ = std::string(buf_.substr(drop));
    skipped_ += static_cast<int64_t>(drop);
  }
}

void Pending::Skip(int64_t n) {
  skipped_ += static_cast<int64_t>(buf_.size()) + std::max<int64_t>(n, 0);
  buf_.clear();
  cut_ = 3;
}

std::string Pending::Take(bool final) {
  const size_t hold = final ? 0 : Incomplete(buf_);
  std::string text = Valid(std::string_view(buf_).substr(0, buf_.size() - hold));
  buf_ = buf_.substr(buf_.size() - hold);
  const int64_t skipped = skipped_;
  skipped_ = 0;
  if (skipped > 0)
    return "\n[\xE2\x80\xA6 " + std::to_string(skipped) + " bytes skipped \xE2\x80\xA6]\n" + text;
  return text;
}

void Tail::Add(std::string_view bytes) {
  Data.append(bytes);
  const int64_t limit = std::max<int64_t>(Limit, 0);
  if (static_cast<int64_t>(Data.size()) > limit) {
    Data.erase(0, Data.size() - static_cast<size_t>(limit));
    Truncated = true;
  }
}

Throttle::Throttle(Clock clock) : clock_(std::move(clock)), last_(clock_()) {}

bool Throttle::Due(int64_t waiting) const {
  if (waiting >= kBurst) return true;
  if (waiting <= 0) return false;
  return clock_() - last_ >= kEvery;
}

void Throttle::Sent() { last_ = clock_(); }

Clock SteadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace stream
