#include "internal/agent/readers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/util/strings.h"

namespace agent {

namespace {

// strconv.FormatFloat(v, 'g', -1, 64).
std::string ShortestG(double v) {
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string s(sci, r.ptr);
  const size_t e = s.find('e');
  const int exp = e == std::string::npos ? 0 : std::atoi(s.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return s;
  char fixed[400];
  r = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
  return std::string(fixed, r.ptr);
}

}  // namespace

const Json* Field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

double Number(const Json* v, double def, double lo, double hi) {
  const auto clamp = [&](double x) { return x < lo ? lo : (x > hi ? hi : x); };
  double x = def;
  if (v && v->is_number()) {
    x = v->get<double>();
  } else if (v && v->is_string()) {
    std::string s;
    for (char c : v->get_ref<const std::string&>()) {
      if (c != '_') s += c;
    }
    const std::string t(util::TrimSpace(s));
    char* end = nullptr;
    const double parsed = t.empty() ? def : std::strtod(t.c_str(), &end);
    if (!t.empty() && end == t.c_str() + t.size()) x = parsed;
  }
  if (!std::isfinite(x)) x = def;
  return clamp(x);
}

std::string text(const Json* v) {
  if (!v || v->is_null()) return "None";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
      return std::to_string(static_cast<int64_t>(d));
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    return ShortestG(d);
  }
  return util::CompactJSON(*v);
}

std::pair<int64_t, bool> int64Field(const Json& obj, std::string_view key) {
  const Json* v = Field(obj, key);
  if (!v) return {0, false};
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return {static_cast<int64_t>(u), true};
    return {0, false};
  }
  if (v->is_number_integer()) return {v->get<int64_t>(), true};
  if (v->is_number_float()) {
    const double d = std::trunc(v->get<double>());
    if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return {static_cast<int64_t>(d), true};
  }
  return {0, false};
}

bool ValidDeviceID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

bool Truthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;
}

std::string Cut(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += util::DecodeRune(s, i).width;
  return std::string(s.substr(0, i));
}

std::string OpOf(const Json& req) {
  const Json* op = Field(req, "op");
  return op && op->is_string() ? op->get<std::string>() : std::string();
}

std::string Describe(const Json& req) {
  std::string out = text(Field(req, "op"));
  const Json* folder = Field(req, "folder");
  const Json* path = Field(req, "path");
  if (folder || path) {
    const std::string place =
        (Truthy(folder) ? text(folder) : "work") + ":" + (Truthy(path) ? text(path) : ".");
    out += ' ';
    out += Cut(place, 200);
  }
  for (const char* key : {"job", "timeout"}) {
    if (const Json* v = Field(req, key)) {
      out += ' ';
      out += key;
      out += '=';
      out += Cut(text(v), 80);
    }
  }
  return out;
}

std::string PoolOf(const Json& req) {
  const std::string op = OpOf(req);
  if (op == "exec") return Number(Field(req, "timeout"), 120, 1, 3600) <= 120 ? "quick" : "long";
  if (op == "mcp_stdio") return Number(Field(req, "timeout"), 60, 1, 600) <= 120 ? "quick" : "long";
  return LongPoolOps().contains(op) ? "long" : "quick";
}

const std::set<std::string, std::less<>>& SharedMachineOps() {
  static const std::set<std::string, std::less<>> set = {
      "exec",      "read",      "write",    "edit",       "list",     "search",  "get_chunk",
      "put_chunk", "job_start", "job_list", "job_status", "job_wait", "job_stop"};
  return set;
}

const std::set<std::string, std::less<>>& LongPoolOps() {
  static const std::set<std::string, std::less<>> set = {
      "job_wait",           "get_chunk",  "put_chunk", "run",
      "checkpoint_restore", "screenshot", "browser",   "update"};
  return set;
}

const std::set<std::string, std::less<>>& ChangingOps() {
  static const std::set<std::string, std::less<>> set = {"write", "put",       "edit",     "run",
                                                         "exec",  "job_start", "put_chunk"};
  return set;
}

const std::set<std::string, std::less<>>& FileOps() {
  static const std::set<std::string, std::less<>> set = {"list", "read", "search", "write", "edit",
                                                         "get",  "put",  "open",   "run"};
  return set;
}

const std::set<std::string, std::less<>>& NativeOps() {
  static const std::set<std::string, std::less<>> set = {"run", "exec", "open", "job_start",
                                                         "mcp_stdio"};
  return set;
}

}  // namespace agent
