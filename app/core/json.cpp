#include "core/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

qsizetype jsonTooDeepAt(const char* first, const char* last, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (const char* p = first; p < last; ++p) {
    const char c = *p;
    if (inString) {
      if (c == '\\') {
        if (last - p > 1) ++p;
      } else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return p - first;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to refuse.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return -1;
}

namespace {

// One pass over well-formed JSON straight into the values, as nlohmann's parser
// would build them: the same types, key order and last-wins duplicate keys, and
// the same doubles (from_chars rounds as strtod does). It answers false for
// whatever it does not take (bad syntax, invalid UTF-8, lone surrogates, numbers
// out of range, nesting beyond the limit), and that text goes to nlohmann,
// which gives the value or the error.
class QuickParse {
 public:
  QuickParse(const char* first, const char* last) : _p(first), _end(last) {}

  bool parse(Json& out) {
    space();
    if (!value(out, 0)) return false;
    space();
    return _p == _end;
  }

 private:
  const char* _p;
  const char* _end;

  void space() {
    while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
  }

  bool take(char c) {
    if (_p < _end && *_p == c) {
      ++_p;
      return true;
    }
    return false;
  }

  bool word(const char* w, std::size_t n) {
    if (std::size_t(_end - _p) < n || std::memcmp(_p, w, n) != 0) return false;
    _p += n;
    return true;
  }

  bool value(Json& out, int depth) {
    if (_p >= _end) return false;
    switch (*_p) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return word("true", 4);
      case 'f':
        out = false;
        return word("false", 5);
      case 'n':
        out = nullptr;
        return word("null", 4);
      default:
        return number(out);
    }
  }

  bool object(Json& out, int depth) {
    if (depth > kJsonMaxDepth) return false;
    ++_p;
    out = Json::object();
    auto& members = *out.get_ptr<Json::object_t*>();
    space();
    if (take('}')) return true;
    std::string key;
    for (;;) {
      if (_p >= _end || *_p != '"') return false;
      key.clear();
      if (!string(key)) return false;
      space();
      if (!take(':')) return false;
      space();
      // A repeated key keeps its first place and takes the last value.
      Json& slot = members.emplace(key, Json()).first->second;
      if (!value(slot, depth)) return false;
      space();
      if (take('}')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  bool array(Json& out, int depth) {
    if (depth > kJsonMaxDepth) return false;
    ++_p;
    out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    space();
    if (take(']')) return true;
    for (;;) {
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hex digits after "\u", or -1.
  int hex4() {
    if (_end - _p < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(_p[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    _p += 4;
    return v;
  }

  static void appendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6));
      s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | (c >> 12));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | (c >> 18));
      s += char(0x80 | ((c >> 12) & 0x3F));
      s += char(0x80 | ((c >> 6) & 0x3F));
      s += char(0x80 | (c & 0x3F));
    }
  }

  bool escape(std::string& s) {
    if (_p >= _end) return false;
    const char c = *_p++;
    switch (c) {
      case '"': s += '"'; return true;
      case '\\': s += '\\'; return true;
      case '/': s += '/'; return true;
      case 'b': s += '\b'; return true;
      case 'f': s += '\f'; return true;
      case 'n': s += '\n'; return true;
      case 'r': s += '\r'; return true;
      case 't': s += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    const int unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit < 0xD800 || unit > 0xDBFF) {
      appendUtf8(s, char32_t(unit));
      return true;
    }
    // A high surrogate needs its low half right after it.
    if (_end - _p < 2 || _p[0] != '\\' || _p[1] != 'u') return false;
    _p += 2;
    const int low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) return false;
    appendUtf8(s, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    return true;
  }

  // The length of the well-formed UTF-8 sequence at _p (its lead byte at or
  // above 0x80), or 0.
  int utf8Length() const {
    const auto* u = reinterpret_cast<const unsigned char*>(_p);
    const std::ptrdiff_t left = _end - _p;
    const auto cont = [&](int i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return i < left && u[i] >= lo && u[i] <= hi;
    };
    const unsigned char b = u[0];
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // From the opening quote to past the closing one.
  bool string(std::string& s) {
    ++_p;
    const char* run = _p;
    while (_p < _end) {
      const auto c = static_cast<unsigned char>(*_p);
      if (c == '"') {
        s.append(run, _p);
        ++_p;
        return true;
      }
      if (c == '\\') {
        s.append(run, _p);
        ++_p;
        if (!escape(s)) return false;
        run = _p;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++_p;
      } else {
        const int n = utf8Length();
        if (n == 0) return false;
        _p += n;
      }
    }
    return false;
  }

  static bool digit(const char* p, const char* end) { return p < end && *p >= '0' && *p <= '9'; }

  bool number(Json& out) {
    const char* start = _p;
    const bool negative = take('-');
    if (take('0')) {
    } else if (digit(_p, _end)) {
      while (digit(_p, _end)) ++_p;
    } else {
      return false;
    }
    bool whole = true;
    if (take('.')) {
      if (!digit(_p, _end)) return false;
      while (digit(_p, _end)) ++_p;
      whole = false;
    }
    if (_p < _end && (*_p == 'e' || *_p == 'E')) {
      ++_p;
      if (_p < _end && (*_p == '+' || *_p == '-')) ++_p;
      if (!digit(_p, _end)) return false;
      while (digit(_p, _end)) ++_p;
      whole = false;
    }
    // Out of range, each form goes to nlohmann: a big whole number becomes a
    // double there, a huge double an error, a tiny one a subnormal or zero.
    if (whole && negative) {
      Json::number_integer_t v = 0;
      const auto r = std::from_chars(start, _p, v);
      if (r.ec != std::errc() || r.ptr != _p) return false;
      out = v;
    } else if (whole) {
      Json::number_unsigned_t v = 0;
      const auto r = std::from_chars(start, _p, v);
      if (r.ec != std::errc() || r.ptr != _p) return false;
      out = v;
    } else {
      Json::number_float_t v = 0;
      const auto r = std::from_chars(start, _p, v);
      if (r.ec != std::errc() || r.ptr != _p || !std::isfinite(v)) return false;
      out = v;
    }
    return true;
  }
};

}  // namespace

Json jsonParse(const char* first, const char* last) {
  if (Json quick; QuickParse(first, last).parse(quick)) return quick;
  if (const qsizetype at = jsonTooDeepAt(first, last); at >= 0)
    throw Json::parse_error::create(101, std::size_t(at) + 1, "nesting too deep", nullptr);
  return Json::parse(first, last);
}

Json jsonParseOrDiscarded(const char* first, const char* last) {
  if (Json quick; QuickParse(first, last).parse(quick)) return quick;
  if (jsonTooDeepAt(first, last) >= 0) return Json(Json::value_t::discarded);
  // Without exceptions a number out of range ("1e999") leaves a garbage value
  // in place instead of refusing the text.
  try {
    return Json::parse(first, last);
  } catch (const Json::exception&) {
    // A broken text reads as discarded, which callers test for.
    return Json(Json::value_t::discarded);
  }
}
