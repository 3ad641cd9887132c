#include "internal/util/strings.h"

namespace util {

Rune DecodeRune(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  size_t n;
  char32_t r;
  char32_t min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, r = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, r = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, r = c0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (i + n > s.size()) return {kRuneError, 1};
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = b(i + k);
    if ((c & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (c & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, n};
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const Rune d = DecodeRune(s, start);
    if (!IsSpace(d.r)) break;
    start += d.width;
  }
  size_t end = s.size();
  while (end > start) {
    // Find the rune that ends at `end`; a lone invalid byte ends the trim.
    bool trimmed = false;
    for (size_t w = 1; w <= 4 && w <= end - start; ++w) {
      const Rune d = DecodeRune(s, end - w);
      if (d.width != w || (d.r == kRuneError && static_cast<unsigned char>(s[end - w]) >= 0x80))
        continue;
      if (IsSpace(d.r)) end -= w, trimmed = true;
      break;
    }
    if (!trimmed) break;
  }
  return s.substr(start, end - start);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  const size_t a = s.find_first_not_of(cutset);
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(cutset);
  return s.substr(a, b - a + 1);
}

namespace {

char32_t LowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
  if (r >= 0x100 && r <= 0x17F) {
    if (r == 0x130) return 'i';
    if (r == 0x178) return 0xFF;
    if ((r <= 0x137) || (r >= 0x14A && r <= 0x177)) return (r % 2 == 0) ? r + 1 : r;
    if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r % 2 == 1) ? r + 1 : r;
    return r;
  }
  if (r >= 0x370 && r <= 0x3FF) {
    if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
    if (r == 0x386) return 0x3AC;
    if (r >= 0x388 && r <= 0x38A) return r + 37;
    if (r == 0x38C) return 0x3CC;
    if (r == 0x38E || r == 0x38F) return r + 63;
    return r;
  }
  if (r >= 0x400 && r <= 0x52F) {
    if (r <= 0x40F) return r + 80;
    if (r <= 0x42F) return r + 32;
    if (r == 0x4C0) return 0x4CF;
    if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0))
      return (r % 2 == 0) ? r + 1 : r;
    if (r >= 0x4C1 && r <= 0x4CE) return (r % 2 == 1) ? r + 1 : r;
    return r;
  }
  switch (r) {
    case 0x2126:
      return 0x3C9;
    case 0x212A:
      return 'k';
    case 0x212B:
      return 0xE5;
    default:
      return r;
  }
}

char32_t FoldRune(char32_t r) {
  r = LowerRune(r);
  if (r == 0x17F) return 's';
  if (r == 0x3C2) return 0x3C3;
  return r;
}

template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Rune d = DecodeRune(s, i);
    if (d.r == kRuneError && d.width == 1) {
      out += s[i];  // invalid bytes pass unchanged
    } else {
      AppendRune(out, f(d.r));
    }
    i += d.width;
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) { return MapRunes(s, LowerRune); }

bool EqualFold(std::string_view a, std::string_view b) {
  return MapRunes(a, FoldRune) == MapRunes(b, FoldRune);
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace util
