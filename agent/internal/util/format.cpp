#include "internal/util/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal/util/strings.h"

namespace util {

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += SysError(err).message();
  return Error(std::move(msg), std::error_code(err, std::generic_category()));
}

Error SysError(int err) {
  std::string text = std::generic_category().message(err);
  // Go words errno texts in lower case ("no such file or directory").
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] + 32);
  return Error(std::move(text), std::error_code(err, std::generic_category()));
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// unicode.IsPrint for runes past ASCII, without the tables of unassigned code
// points: controls, format characters, separators other than the blank,
// private use and noncharacters are not printable.
bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA0 || r == 0xAD) return false;
  if (IsSpace(r)) return false;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x890 ||
      r == 0x891 || r == 0x8E2 || r == 0x180E)
    return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F))
    return false;
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r == 0x110BD || r == 0x110CD || (r >= 0x13430 && r <= 0x1343F) ||
      (r >= 0x1BCA0 && r <= 0x1BCA3) || (r >= 0x1D173 && r <= 0x1D17A))
    return false;
  if (r >= 0xE0000 && r <= 0xE0FFF && !(r >= 0xE0100 && r <= 0xE01EF)) return false;
  if (r >= 0xF0000) return false;
  return true;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
}

std::string_view CutRunes(std::string_view s, long limit) {
  if (limit < 0) return s;
  size_t i = 0;
  for (long n = 0; n < limit && i < s.size(); ++n) i += DecodeRune(s, i).width;
  return s.substr(0, i);
}

const char* KindName(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::kText:
      return "string";
    case FmtArg::Kind::kInt:
      return "int";
    case FmtArg::Kind::kUint:
      return "uint";
    case FmtArg::Kind::kBool:
      return "bool";
    case FmtArg::Kind::kDouble:
      return "float64";
    case FmtArg::Kind::kError:
      return "error";
  }
  return "?";
}

std::string Plain(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::kText:
      return std::string(a.text);
    case FmtArg::Kind::kInt:
      return std::to_string(a.i);
    case FmtArg::Kind::kUint:
      return std::to_string(a.u);
    case FmtArg::Kind::kBool:
      return a.i ? "true" : "false";
    case FmtArg::Kind::kDouble: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.d);
      return buf;
    }
    case FmtArg::Kind::kError:
      return a.error->message();
  }
  return {};
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const Rune d = DecodeRune(s, i);
    const unsigned char b = static_cast<unsigned char>(s[i]);
    i += d.width;
    if (d.r == kRuneError && d.width == 1) {
      out += "\\x";
      AppendHex(out, b, 2);
      continue;
    }
    const char32_t r = d.r;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      AppendRune(out, r);
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

std::string FormatArgs(std::string_view format, std::span<const FmtArg> args,
                       std::error_code* wrapped) {
  std::string out;
  size_t next = 0;
  bool wrapped_set = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    ++i;
    bool plus = false;
    if (format[i] == '+') {
      plus = true;
      if (++i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
    }
    long precision = -1;
    if (format[i] == '.') {
      precision = 0;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        precision = precision * 10 + (format[i++] - '0');
      if (i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
    }
    const char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    const auto bad = [&] {
      out += "%!";
      out += verb;
      out += '(';
      out += KindName(a);
      out += '=';
      out += Plain(a);
      out += ')';
    };
    const bool texty = a.kind == FmtArg::Kind::kText || a.kind == FmtArg::Kind::kError;
    switch (verb) {
      case 's':
        if (texty) {
          out += CutRunes(Plain(a), precision);
        } else {
          bad();
        }
        break;
      case 'v':
        out += texty ? std::string(CutRunes(Plain(a), precision)) : Plain(a);
        break;
      case 'q':
        if (texty) {
          out += Quote(CutRunes(Plain(a), precision));
        } else {
          bad();
        }
        break;
      case 'd':
        if (a.kind == FmtArg::Kind::kInt || a.kind == FmtArg::Kind::kUint) {
          if (plus && (a.kind == FmtArg::Kind::kUint || a.i >= 0)) out += '+';
          out += Plain(a);
        } else {
          bad();
        }
        break;
      case 'f':
        if (a.kind == FmtArg::Kind::kDouble) {
          char buf[400];
          std::snprintf(buf, sizeof buf, plus ? "%+.*f" : "%.*f",
                        static_cast<int>(precision < 0 ? 6 : std::min(precision, 100L)), a.d);
          out += buf;
        } else {
          bad();
        }
        break;
      case 'w':
        if (a.kind == FmtArg::Kind::kError) {
          out += a.error->message();
          if (wrapped && !wrapped_set) {
            *wrapped = a.error->code();
            wrapped_set = true;
          }
        } else {
          bad();
        }
        break;
      default:
        bad();
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += KindName(args[k]);
      out += '=';
      out += Plain(args[k]);
    }
    out += ')';
  }
  return out;
}

std::string DurationString(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  // The magnitude as unsigned, so that the smallest value does not overflow.
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  // A value with `digits` decimals: the integer part, then the fraction
  // without its trailing zeros.
  const auto fixed = [](uint64_t v, int digits) {
    uint64_t scale = 1;
    for (int k = 0; k < digits; ++k) scale *= 10;
    std::string text = std::to_string(v / scale);
    std::string frac = std::to_string(v % scale);
    frac.insert(0, static_cast<size_t>(digits) - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) text += "." + frac;
    return text;
  };
  if (u < 1000000000) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      out = fixed(u, 3) + "\u00b5s";
    } else {
      out = fixed(u, 6) + "ms";
    }
  } else {
    const uint64_t secs = u / 1000000000;
    const uint64_t nanos = u % 1000000000;
    std::string s = fixed((secs % 60) * 1000000000 + nanos, 9) + "s";
    const uint64_t mins = secs / 60;
    if (mins > 0) {
      s = std::to_string(mins % 60) + "m" + s;
      if (mins >= 60) s = std::to_string(mins / 60) + "h" + s;
    }
    out = s;
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace util
