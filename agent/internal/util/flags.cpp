#include "internal/util/flags.h"

#include <limits>

#include "internal/util/format.h"

namespace util {

namespace {

class FlagCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "flag"; }
  std::string message(int c) const override {
    return static_cast<FlagErrc>(c) == FlagErrc::kHelp ? "flag: help requested"
                                                       : "flag: bad arguments";
  }
};

const Error kParseError("parse error");
const Error kRangeError("value out of range");

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// strconv's underscoreOK: "_" only between digits or after a base prefix.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char b = static_cast<char>(s[1] | 0x20);
    if (b == 'b' || b == 'o' || b == 'x') {
      hex = b == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

const std::error_category& FlagCategory() {
  static const FlagCategoryImpl category;
  return category;
}

Result<int64_t> ParseGoInt(std::string_view s) {
  if (s.empty()) return kParseError;
  const std::string_view whole = s;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '0') {
    if (s.size() >= 2 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 2 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 2 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
    }
  }
  if (s.empty()) return kParseError;  // a sign or a base prefix alone
  uint64_t value = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = DigitValue(c);
    if (d >= base) return kParseError;
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                    static_cast<uint64_t>(base)) {
      overflow = true;
      continue;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (underscores && !UnderscoreOK(whole)) return kParseError;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || value > limit) return kRangeError;
  if (neg)
    return value == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

Result<bool> ParseGoBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return kParseError;
}

void FlagSet::Add(std::string name, Flag flag) { flags_[std::move(name)] = std::move(flag); }

void FlagSet::String(std::string name, std::string* p, std::string def, std::string usage) {
  *p = def;
  Add(std::move(name), {Kind::kString, std::move(usage), std::move(def), [p](std::string_view v) {
                          *p = std::string(v);
                          return Result<void>(Ok());
                        }});
}

void FlagSet::Int(std::string name, int64_t* p, int64_t def, std::string usage) {
  *p = def;
  Add(std::move(name),
      {Kind::kInt, std::move(usage), std::to_string(def), [p](std::string_view v) -> Result<void> {
         auto n = ParseGoInt(v);
         if (!n) return n.error();
         *p = *n;
         return Ok();
       }});
}

void FlagSet::Bool(std::string name, bool* p, bool def, std::string usage) {
  *p = def;
  Add(std::move(name), {Kind::kBool, std::move(usage), def ? "true" : "false",
                        [p](std::string_view v) -> Result<void> {
                          auto b = ParseGoBool(v);
                          if (!b) return b.error();
                          *p = *b;
                          return Ok();
                        }});
}

void FlagSet::Var(std::string name, std::function<Result<void>(std::string_view)> set,
                  std::function<std::string()> text, std::string usage) {
  Add(std::move(name), {Kind::kVar, std::move(usage), text ? text() : "", std::move(set)});
}

bool FlagSet::Given(std::string_view name) const { return given_.contains(name); }

void FlagSet::Hide(std::string_view name) {
  if (const auto it = flags_.find(name); it != flags_.end()) it->second.hidden = true;
}

void FlagSet::PrintUsage(std::ostream& out) const {
  // The style of the program's own usage text: the command, then each flag
  // with its value's name and what it does.
  out << (program_.empty() ? std::string("velmora-agent") : program_) << " " << name_ << " [flags]:\n";
  for (const auto& [name, flag] : flags_) {
    if (flag.hidden) continue;
    std::string line = "  --" + name;
    // A name in back quotes inside the help is the value's name.
    std::string usage = flag.usage;
    std::string value;
    const size_t open = usage.find('`');
    const size_t close = open == std::string::npos ? open : usage.find('`', open + 1);
    if (close != std::string::npos) {
      value = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + value + usage.substr(close + 1);
    } else if (flag.kind == Kind::kString) {
      value = "TEXT";
    } else if (flag.kind == Kind::kInt) {
      value = "N";
    } else if (flag.kind == Kind::kVar) {
      value = "VALUE";
    }
    if (!value.empty()) line += " " + value;
    const bool zero = (flag.kind == Kind::kString && flag.def.empty()) ||
                      (flag.kind == Kind::kInt && flag.def == "0") ||
                      (flag.kind == Kind::kBool && flag.def == "false") ||
                      (flag.kind == Kind::kVar && (flag.def.empty() || flag.def == "[]"));
    if (!zero) usage += (usage.empty() ? "" : " ") + std::string("(default ") + flag.def + ")";
    if (!usage.empty()) {
      line += line.size() < 30 ? std::string(30 - line.size(), ' ') : "\n" + std::string(30, ' ');
      for (char c : usage) {
        line += c;
        if (c == '\n') line += std::string(30, ' ');
      }
    }
    out << line << "\n";
  }
}

Result<void> FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  rest_.clear();
  given_.clear();
  const auto fail = [&](std::string message) -> Result<void> {
    err << (program_.empty() ? "" : program_ + ": ") << message << "\n";
    PrintUsage(err);
    return Error(std::move(message), FlagErrc::kBad);
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool has_value = false;
    std::string value;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return Error("flag: help requested", FlagErrc::kHelp);
      }
      return fail("flag provided but not defined: -" + name);
    }
    const Flag& flag = it->second;
    if (flag.kind == Kind::kBool) {
      if (!has_value) value = "true";
      if (auto r = flag.set(value); !r) {
        return fail(has_value
                        ? Format("invalid boolean value %q for -%s: %v", value, name, r.error())
                        : Format("invalid boolean flag %s: %v", name, r.error()));
      }
    } else {
      if (!has_value && i < args.size()) {
        value = args[i++];
        has_value = true;
      }
      if (!has_value) return fail("flag needs an argument: -" + name);
      if (auto r = flag.set(value); !r)
        return fail(Format("invalid value %q for flag -%s: %v", value, name, r.error()));
    }
    given_[name] = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Ok();
}

}  // namespace util
