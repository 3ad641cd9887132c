// Handle and the reading operations: list, read, search and get.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

#include <re2/re2.h>

#include "internal/bridge/files.h"
#include "internal/bridge/ops.h"
#include "internal/paths/paths.h"
#include "internal/stream/stream.h"
#include "internal/util/base64.h"
#include "internal/util/format.h"
#include "internal/util/strings.h"

namespace bridge {

namespace {

constexpr size_t kListMax = 500;
constexpr size_t kMatchMax = 300;
constexpr int64_t kSearchFileMax = 2000000;
constexpr size_t kBinaryProbe = 4096;
constexpr size_t kMatchLineRunes = 4000;
constexpr int64_t kImageMax = 3500000;
constexpr size_t kTextMax = 4194304;
constexpr int64_t kWindowMax = 2000;

const Json* Field(const Json& req, std::string_view key) {
  if (!req.is_object()) return nullptr;
  const auto it = req.find(key);
  return it == req.end() ? nullptr : &*it;
}

// The text under the key when it is a non-empty text, else "*".
std::string Glob(const Json& req) {
  const Json* v = Field(req, "glob");
  if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
    return v->get<std::string>();
  return "*";
}

// Up to `max` bytes of an open file.
util::Result<std::string> ReadUpTo(int fd, size_t max) {
  std::string data;
  char buf[65536];
  while (data.size() < max) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::SysError("read", "", errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// The media type of an image path, or "".
std::string ImageType(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view ext = path.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return "";
  const std::string lower = util::ToLower(ext);
  if (lower == ".png") return "image/png";
  if (lower == ".jpg" || lower == ".jpeg") return "image/jpeg";
  if (lower == ".gif") return "image/gif";
  if (lower == ".webp") return "image/webp";
  return "";
}

util::Result<Json> List(const paths::Root& root, const std::string& rel, const Json& req) {
  const std::string glob = Glob(req);
  Json files = Json::array();
  bool truncated = false;
  const bool cut = Walk(root, rel, [&](const Found& f) {
    if (paths::IsForbidden(f.full)) return true;
    if (paths::Match(glob, f.name) || paths::Match(glob, f.rel)) files.push_back(f.rel);
    if (files.size() >= kListMax) {
      truncated = true;
      return false;
    }
    return true;
  });
  return Json{{"files", std::move(files)}, {"truncated", truncated || cut}};
}

util::Result<Json> Read(const paths::Root& root, const std::string& rel, const Json& req) {
  auto fd = paths::OpenRegular(root, rel, O_RDONLY);
  if (!fd) return fd.error();
  if (const std::string mime = ImageType(rel); !mime.empty()) {
    struct ::stat st {};
    if (::fstat(fd->get(), &st) != 0) return util::SysError("stat", rel, errno);
    if (st.st_size > kImageMax) return paths::Refused("image too large");
    auto data = ReadUpTo(fd->get(), kImageMax + 1);
    if (!data) return data.error();
    if (static_cast<int64_t>(data->size()) > kImageMax) return paths::Refused("image too large");
    return Json{{"image", util::Base64Encode(*data, util::B64::kStd)}, {"mime", mime}};
  }
  auto data = ReadUpTo(fd->get(), kTextMax + 1);
  if (!data) return data.error();
  const bool cut = data->size() > kTextMax;
  if (cut) data->resize(kTextMax);
  const std::string text = stream::Valid(*data);

  auto start = Int(req, "offset", 1);
  if (!start) return start.error();
  auto count = Int(req, "limit", kWindowMax);
  if (!count) return count.error();
  const int64_t first = std::max<int64_t>(*start, 1);
  const int64_t n = std::clamp<int64_t>(*count, 1, kWindowMax);

  std::string raw;
  int64_t lines = 0;
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    ++lines;
    if (lines >= first && lines - first < n) {
      if (lines > first) raw += '\n';
      raw.append(text, at, end == std::string::npos ? std::string::npos : end - at);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return Json{{"raw", std::move(raw)},
              {"start", first},
              {"lines", lines},
              {"truncated", cut || lines - first >= n}};
}

util::Result<Json> Search(const paths::Root& root, const std::string& rel, const Json& req) {
  const Json* p = Field(req, "pattern");
  std::string pattern = p && p->is_string() ? p->get<std::string>() : "";
  if (Truthy(req, "ignore_case")) pattern = "(?i)" + pattern;
  RE2::Options opts;
  opts.set_log_errors(false);
  const RE2 re(pattern, opts);
  if (!re.ok()) return paths::Refused("bad pattern: " + re.error());
  const std::string glob = Glob(req);

  Json matches = Json::array();
  bool truncated = false;
  const bool dirCut = Walk(root, rel, [&](const Found& f) {
    if (!paths::Match(glob, f.name) && !paths::Match(glob, f.rel)) return true;
    // A link is read at its target, which must be a file the policy allows.
    auto real = paths::Resolve(root.Path(), f.root);
    if (!real) return true;
    auto inside = paths::Rel(root.Path(), *real);
    if (!inside) return true;
    auto data = paths::ReadFile(root, *inside, kSearchFileMax);
    if (!data) return true;
    if (std::string_view(*data).substr(0, kBinaryProbe).find('\0') != std::string_view::npos)
      return true;
    const std::string text = stream::Valid(*data);
    int64_t number = 0;
    for (size_t at = 0;;) {
      const size_t end = text.find('\n', at);
      std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
      ++number;
      if (RE2::PartialMatch(line, re)) {
        size_t cut = 0;
        for (size_t r = 0; r < kMatchLineRunes && cut < line.size(); ++r)
          cut += util::DecodeRune(line, cut).width;
        std::string m = f.rel;
        m += ':';
        m += std::to_string(number);
        m += ": ";
        m += line.substr(0, cut);
        matches.push_back(std::move(m));
        if (matches.size() >= kMatchMax) {
          truncated = true;
          return false;
        }
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return true;
  });
  return Json{{"matches", std::move(matches)}, {"truncated", truncated || dirCut}};
}

util::Result<Json> Get(const paths::Root& root, const std::string& rel) {
  auto data = paths::ReadFile(root, rel, kMaxWholeFile);
  if (!data) {
    if (data.error().Is(paths::Errc::kRefused) ||
        data.error().Is(std::errc::no_such_file_or_directory))
      return paths::Refused("not a file, or larger than 20 MB");
    return data.error();
  }
  return Json{{"data", util::Base64Encode(*data, util::B64::kStd)}};
}

bool IsOp(std::string_view op) {
  for (std::string_view k : {"list", "read", "search", "get", "write", "put", "edit"})
    if (op == k) return true;
  return false;
}

}  // namespace

bool Truthy(const Json& req, std::string_view key) {
  const Json* v = Field(req, key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_unsigned()) return v->get<uint64_t>() != 0;
  if (v->is_number_integer()) return v->get<int64_t>() != 0;
  if (v->is_number_float()) return v->get<double>() != 0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return false;
}

util::Result<int64_t> Int(const Json& req, std::string_view key, int64_t def) {
  const Json* v = Field(req, key);
  if (!v || v->is_null()) return def;
  if (v->is_boolean()) return v->get<bool>() ? 1 : def;
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return paths::Refused("bad number");
    return n == 0 ? def : static_cast<int64_t>(n);
  }
  if (v->is_number_integer()) {
    const int64_t n = v->get<int64_t>();
    return n == 0 ? def : n;
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d)) return paths::Refused("bad number");
    if (d == 0) return def;
    const double t = std::trunc(d);
    // 2^63 is the first value past the range; -2^63 is still inside it.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
      return paths::Refused("bad number");
    return static_cast<int64_t>(t);
  }
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    if (s.empty()) return def;
    std::string_view t = util::TrimSpace(s);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      negative = t[0] == '-';
      t.remove_prefix(1);
    }
    uint64_t u = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), u);
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative;
    if (t.empty() || t[0] < '0' || t[0] > '9' || ec != std::errc() || end != t.data() + t.size() ||
        u > limit)
      return paths::Refused("invalid literal for int(): " + util::Quote(s));
    const int64_t n = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    return n == 0 ? def : n;
  }
  return paths::Refused("bad number");
}

util::Result<Json> Handle(const std::map<std::string, std::string>& folders, const Json& req,
                          Running& running) {
  const Json* opv = Field(req, "op");
  const std::string op = opv && opv->is_string() ? opv->get<std::string>() : "";

  const Json* fv = Field(req, "folder");
  if (!fv || !fv->is_string()) return paths::Refused("unknown folder");
  const auto folder = folders.find(fv->get<std::string>());
  if (folder == folders.end()) return paths::Refused("unknown folder");

  const Json* pv = Field(req, "path");
  if (pv && !pv->is_string() && !pv->is_null()) return paths::Refused("path must be a string");
  const std::string path = pv && pv->is_string() ? pv->get<std::string>() : "";

  auto target = paths::Resolve(folder->second, path);
  if (!target) return target.error();

  if (op == "run") return Run(folder->second, *target, req, running);
  if (op == "open") return Open(*target, running);
  if (!IsOp(op)) return paths::Refused("unknown op");

  auto root = paths::OpenRoot(folder->second);
  if (!root) return root.error();
  auto rel = paths::Rel(root->Path(), *target);
  if (!rel) return rel.error();

  if (op == "list") return List(*root, *rel, req);
  if (op == "read") return Read(*root, *rel, req);
  if (op == "search") return Search(*root, *rel, req);
  if (op == "get") return Get(*root, *rel);
  if (op == "write") return Write(*root, *rel, req);
  if (op == "put") return Put(*root, *rel, req);
  return Edit(*root, *rel, req);
}

}  // namespace bridge
