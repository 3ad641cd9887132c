// Glob patterns compiled to RE2 expressions, cached by pattern.

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/paths/paths.h"
#include "internal/util/strings.h"

namespace paths {

namespace {

// Distinct patterns kept compiled; the cache starts afresh when full.
constexpr size_t kCacheSize = 256;
// Memory of one compiled pattern; a glob needs far less, and a larger
// pattern fails to compile.
constexpr int64_t kPatternMemory = 1 << 20;

std::mutex cache_mu;
std::unordered_map<std::string, std::shared_ptr<const RE2>>& Cache() {
  static std::unordered_map<std::string, std::shared_ptr<const RE2>> cache;
  return cache;
}

// The compiled glob; null when the expression does not compile.
std::shared_ptr<const RE2> Compile(std::string_view pattern) {
  std::lock_guard lock(cache_mu);
  auto& cache = Cache();
  const std::string key(pattern);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  RE2::Options opt;
  opt.set_log_errors(false);
  opt.set_max_mem(kPatternMemory);
  auto re = std::make_shared<const RE2>(GlobExpression(pattern), opt);
  std::shared_ptr<const RE2> entry = re->ok() ? std::move(re) : nullptr;
  if (cache.size() >= kCacheSize) cache.clear();
  cache.emplace(key, entry);
  return entry;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const util::Rune r = util::DecodeRune(s, i);
    if (r.r == util::kRuneError && r.width == 1) return false;
    i += r.width;
  }
  return true;
}

// Invalid bytes read as U+FFFD, so that "?" and "*" still match them.
std::string Repaired(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const util::Rune r = util::DecodeRune(s, i);
    util::AppendRune(out, r.r);
    i += r.width;
  }
  return out;
}

}  // namespace

std::string GlobExpression(std::string_view p) {
  std::string out = "(?is)^(?:";
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) out += RE2::QuoteMeta(literal);
    literal.clear();
  };
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '*') {
      flush();
      out += ".*";
    } else if (c == '?') {
      flush();
      out += ".";
    } else if (c == '[') {
      size_t j = i + 1;
      const bool negate = j < p.size() && p[j] == '!';
      if (negate) ++j;
      const size_t start = j;
      if (j < p.size() && p[j] == ']') ++j;  // a member, not the end
      const size_t end = p.find(']', j);
      if (end == std::string_view::npos) {
        literal += '[';
        continue;
      }
      flush();
      out += negate ? "[^" : "[";
      for (size_t k = start; k < end; ++k) {
        const char m = p[k];
        if (m == '\\' || m == ']' || (m == '^' && k == start)) out += '\\';
        out += m;
      }
      out += ']';
      i = end;
    } else {
      literal += c;
    }
  }
  flush();
  out += ")$";
  return out;
}

bool Match(std::string_view pattern, std::string_view name) {
  const std::shared_ptr<const RE2> re = Compile(pattern);
  if (!re) return false;
  if (!ValidUtf8(name)) return RE2::FullMatch(Repaired(name), *re);
  return RE2::FullMatch(name, *re);
}

}  // namespace paths
