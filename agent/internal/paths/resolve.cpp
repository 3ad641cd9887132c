// Resolving request paths inside a shared folder, and the name checks.

#include <algorithm>
#include <array>
#include <string>

#include "internal/paths/paths.h"
#include "internal/util/filepath.h"

namespace paths {

namespace {

// A request path longer than this, or with more elements, is refused.
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxPathElems = 512;

bool IsSep(char c) { return c == '/' || c == '\\'; }

// `path` equals `root` or lies below it; both are real "/" paths.
bool Under(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty()) return false;
  if (path == root) return true;
  if (root.back() == '/') return path.starts_with(root);
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// A drive ("C:", "C:foo"), a share or device path (two leading separators),
// or a leading backslash: the path names a place outside the folder.
bool OutsideForm(std::string_view p) {
  if (p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
      p[1] == ':')
    return true;
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) return true;
  return !p.empty() && p[0] == '\\';
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool ReservedDevice(std::string_view seg) {
  std::string name = AsciiLower(seg.substr(0, seg.find('.')));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  static constexpr std::array<std::string_view, 7> kNames = {"con",    "prn",     "aux",   "nul",
                                                             "conin$", "conout$", "clock$"};
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return true;
  if (!name.starts_with("com") && !name.starts_with("lpt")) return false;
  const std::string_view digit = std::string_view(name).substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool ShortName(std::string_view seg) {
  const std::string_view stem = seg.substr(0, seg.find('.'));
  const size_t tilde = stem.rfind('~');
  if (tilde == std::string_view::npos) return false;
  const std::string_view tail = stem.substr(tilde + 1);
  return !tail.empty() &&
         std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
}

util::Result<void> CheckSegment(std::string_view seg) {
  if (seg.find(':') != std::string_view::npos)
    return Refused("a colon (alternate data stream) is not allowed in a name");
  for (char c : seg) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return Refused("invalid character in a name");
  }
  if (seg.back() == '.' || seg.back() == ' ')
    return Refused("a name must not end with a dot or a space");
  if (ReservedDevice(seg)) return Refused("reserved device name");
  if (ShortName(seg)) return Refused("8.3 short names are not allowed");
  return util::Ok();
}

}  // namespace

util::Result<void> unsafeWindowsName(std::string_view rel) {
  if (rel.size() >= 4 && (rel.starts_with("\\\\?\\") || rel.starts_with("\\\\.\\") ||
                          rel.starts_with("//?/") || rel.starts_with("//./")))
    return Refused("device paths are not allowed");
  size_t i = 0;
  while (i < rel.size()) {
    if (IsSep(rel[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < rel.size() && !IsSep(rel[j])) ++j;
    const std::string_view seg = rel.substr(i, j - i);
    i = j;
    if (seg == "." || seg == "..") continue;
    if (auto r = CheckSegment(seg); !r) return r;
  }
  return util::Ok();
}

util::Result<std::string> Resolve(std::string_view root, std::string_view path) {
  if (path.size() > kMaxPathBytes) return Refused("path too long");
  size_t elems = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (!IsSep(path[i]) && (i == 0 || IsSep(path[i - 1]))) ++elems;
  }
  if (elems > kMaxPathElems) return Refused("path too long");
  const std::string real_root = Real(root);
  if (path.empty()) path = ".";
  if (OutsideForm(path)) return Refused("path outside the folder");
  if (auto r = unsafeWindowsName(path); !r) return r.error();
  std::string rel(path);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const std::string target = Real(util::JoinPath({real_root, rel}));
  if (!Under(target, real_root)) return Refused("path outside the folder");
  if (IsForbidden(target)) return Refused("this location is never shared");
  return target;
}

util::Result<std::string> Rel(std::string_view root, std::string_view target) {
  const std::string r = Real(root);
  const std::string t = util::Clean(target);
  if (!util::IsAbs(t) || !Under(t, r)) return Refused("path outside the folder");
  if (t == r) return std::string(".");
  return t.substr(r.back() == '/' ? r.size() : r.size() + 1);
}

}  // namespace paths
